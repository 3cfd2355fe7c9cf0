#pragma once
// ICommonMedia: the one interface through which a guest call runs its media,
// with the interfaces around it. The implementation comes from
// createCommonMedia().
//
// Threads: the client calls every ICommonMedia operation, and runs every Task
// the facade posts, on its one media task thread. CachedProps operations may
// be called on any thread. The facade calls RequestEvents and VideoEvents on
// its own and the engine's threads, only through weak references, so a client
// that has gone is skipped.
//
// Errors: an operation with an error out parameter sets it on failure and
// leaves it alone on success; a null out parameter is never written. Errors
// of the facade itself have the domain "CommonMedia" (CommonMediaErrorType);
// engine errors are MivexError objects.
//
// Calling order: OnInit once; getCachedProps, RegisterRequestEventsCallback
// and RegisterVideoEventsCallback; per call EnableSRTP, EnableScreenShare,
// InitializeIceMachine, SetClientType, GetLocalSdp (offer); on the peer's
// description SetContactHeader, OnConnect (first time), SetRemoteSdp,
// UpdateStreams and, for an answer, GetLocalSdp; during the call the stream,
// mute, device, DTMF, key frame and screen share operations; at the end
// Hangup, then the render sinks set to null and OnTerm.

#include <list>
#include <memory>
#include <string>

#include "draxel/Error.h"
#include "draxellogger/DraxelLogger.h"
#include "mediaengine/MediaTypes.h"

// The logger handle the client gives to OnInit.
using DraxelLogger = draxellogger::Logger;

// Codes of the errors the facade makes itself (domain "CommonMedia").
enum CommonMediaErrorType : int {
    CommonMediaInvalidDeviceType = 0,  // "Invalid device type"
    CommonMediaNotConnected = 1,       // "Not Connected"
    CommonMediaUnknownError = 2,       // "Unknown error" (any other code too)
};

class ICommonMedia {
public:
    using Error = draxel::Error;
    using ErrorPtr = std::shared_ptr<draxel::Error>;
    using RenderSink = Draxel::media::rtp::RenderSink;
    using MediaFormat = Draxel::media::rtp::MediaFormat;
    using DeviceOrientation = Draxel::media::rtp::DeviceOrientation;

    // Requests of the facade to its client.
    class RequestEvents {
    public:
        virtual void OnRequestKeyFrame() = 0;
        virtual void OnRequestReInvite() = 0;
        // `digit`: a one-character text.
        virtual void OnRequestDTMFDigit(const char* digit) = 0;

    protected:
        ~RequestEvents() = default;
    };

    class VideoEvents {
    public:
        virtual void OnAudioOnly() = 0;
        virtual void OnStartVideoReceive() = 0;
        virtual void OnStopReceiveVideo() = 0;
        virtual void OnStartVideoPresoReceive() = 0;
        virtual void OnStopReceiveVideoPreso() = 0;
        virtual void OnStartVideoPresoTransmit() = 0;
        virtual void OnStopTransmitVideoPreso() = 0;

    protected:
        ~VideoEvents() = default;
    };

    // Deferred work of the facade, run on the client's media task thread.
    class Task {
    public:
        virtual ~Task() = default;
        virtual void execute() = 0;
    };

    // The client's media task thread: runs the tasks in the order added.
    // addTask may be called on any thread. The client supplies the queue to
    // OnInit (the guest call hands over its own task thread); the facade holds
    // it weakly and never owns it. Every task runs on that one thread, never on
    // the caller's. A task may outlive the facade: one queued before OnTerm or
    // the facade's destruction still runs later, so a task holds the facade
    // weakly and does nothing once it is gone.
    class TaskQueue {
    public:
        virtual ~TaskQueue() = default;
        virtual void addTask(std::shared_ptr<Task> task) = 0;
    };

    // Local addresses, asked by the connection manager.
    class SystemMonitor {
    public:
        virtual std::string getLocalAddressToUse() = 0;
        virtual std::string getLocalIPv6AddressToUse() { return std::string(); }
        virtual std::string getLocalAddressToUse(const std::string& destination) = 0;
        virtual std::string getLocalIPv6AddressToUse(const std::string& /*destination*/) { return std::string(); }

    protected:
        ~SystemMonitor() = default;
    };

    // A device chosen on the engine: its name, its index in the engine's list
    // of its type and the size of that list.
    class SelectedDevice {
    public:
        virtual ~SelectedDevice() = default;
        virtual std::string getName() = 0;
        virtual int getDeviceNumber() = 0;
        virtual int getDeviceNumberMax() = 0;
    };

    // Floor-control events between the BFCP handler and the facade. Called on
    // the BFCP handler's and the timer's threads; the facade only posts tasks.
    class BfcpEvents {
    public:
        virtual ~BfcpEvents() = default;
        virtual void OnScreenShareStart() = 0;
        virtual void OnScreenShareStop() = 0;
        virtual void OnReceiveBfcpData(const void* bytes, unsigned length) = 0;
        virtual void OnBfcpTimerFired() = 0;
        virtual void OnToggleVideoPresoTransmit() = 0;
    };

    // State queries and settings; any thread.
    class CachedProps {
    public:
        virtual bool IsAudioMuted() = 0;
        virtual bool IsVideoMuted() = 0;
        virtual bool IsConnected() = 0;
        virtual bool IsVideoPresoReceiving() = 0;
        virtual bool IsVideoPresoTxPrepareOrOngoing() = 0;
        virtual bool IsVideoInitialized() = 0;
        virtual bool IsSelfViewEnabled() = 0;
        virtual bool IsDTMFInQueue() = 0;
        virtual std::string GetUniqueID() = 0;
        virtual bool GetShowStats() = 0;
        virtual void SetShowStats(bool show) = 0;
        virtual void SetClientType(const std::string& clientType) = 0;
        // Bandwidths in bit/s.
        virtual void SetStartingTransmitBandwidth(long bitsPerSecond) = 0;
        virtual void SetStartingReceiveBandwidth(long bitsPerSecond) = 0;
        virtual void SetMinG711Bandwidth(long bitsPerSecond) = 0;
        virtual std::string SetProfileLevel(const char* level) = 0;
        virtual int IncrementUsageCount() = 0;
        virtual int DecrementUsageCount() = 0;
        virtual Draxel::media::rtp::SharedPtr<Draxel::media::rtp::MediaStatistics> GetMivexMediaStatistics() = 0;
        virtual Draxel::media::rtp::SharedPtr<Draxel::media::rtp::AudioStatistics> GetMivexAudioStatistics() = 0;
        virtual Draxel::media::rtp::SharedPtr<Draxel::media::rtp::VideoStatistics> GetMivexVideoStatistics() = 0;
        virtual Draxel::media::rtp::SharedPtr<Draxel::media::rtp::VideoStatistics> GetMivexShareStatistics() = 0;
        // Kept weakly; replaces the previous one (null clears).
        virtual void RegisterRequestEventsCallback(std::shared_ptr<RequestEvents> events) = 0;
        virtual void RegisterVideoEventsCallback(std::shared_ptr<VideoEvents> events) = 0;
        // An empty text keeps the previous header.
        virtual void SetContactHeader(const std::string& contact) = 0;

    protected:
        ~CachedProps() = default;
    };

    virtual ~ICommonMedia() = default;

    virtual bool OnInit(const DraxelLogger* logger, std::shared_ptr<TaskQueue> queue,
                        std::shared_ptr<SystemMonitor> monitor) = 0;
    virtual void OnTerm() = 0;
    virtual void AddDTMFDigits(const char* digits) = 0;
    virtual void DoDTMF() = 0;
    // Device type names: "audioCapture", "audioPlayout", "videoCapture".
    virtual std::shared_ptr<SelectedDevice> GetDevice(const char* deviceType, ErrorPtr* error) = 0;
    virtual std::shared_ptr<SelectedDevice> SetDevice(const char* deviceType, const char* deviceName,
                                                      ErrorPtr* error) = 0;
    virtual std::shared_ptr<std::list<std::string>> EnumAllDevice(const char* deviceType, ErrorPtr* error) = 0;
    virtual std::shared_ptr<std::string> EnumDevice(const char* deviceType, int index, ErrorPtr* error) = 0;
    virtual std::shared_ptr<SelectedDevice> SwitchToNextDevice(const char* deviceType, ErrorPtr* error) = 0;
    virtual void MuteAudio(bool mute) = 0;
    virtual void MuteVideo(bool mute) = 0;
    virtual bool StartScreenShare() = 0;
    virtual bool StopScreenShare() = 0;
    virtual bool StartTxAudio(ErrorPtr* error) = 0;
    virtual bool StopTxAudio(ErrorPtr* error) = 0;
    virtual bool StartRxAudio(ErrorPtr* error) = 0;
    virtual bool StopRxAudio(ErrorPtr* error) = 0;
    virtual bool SendKeyFrame(ErrorPtr* error) = 0;
    virtual bool UpdateStreams(const std::string& remoteSdp, ErrorPtr* error) = 0;
    virtual bool Hangup(ErrorPtr* error) = 0;
    virtual bool OnConnect(ErrorPtr* error) = 0;
    virtual bool InitializeIceMachine(const std::string& iv, const std::string& creds,
                                      const std::string& iceOption) = 0;
    virtual std::string GetLocalSdp() = 0;
    virtual void SetRemoteSdp(const std::string& sdp) = 0;
    virtual void ResetRemoteSdp() = 0;
    virtual void SetLocalRenderSink(RenderSink* sink, MediaFormat* format) = 0;
    virtual void SetRemoteRenderSink(RenderSink* sink, MediaFormat* format) = 0;
    virtual void SetRemotePresoRenderSink(RenderSink* sink, MediaFormat* format) = 0;
    virtual void StartSelfView() = 0;
    virtual void StopSelfView() = 0;
    virtual void SetCaptureOrientation(DeviceOrientation orientation) = 0;
    virtual void GetCaptureOrientation(DeviceOrientation& orientation) = 0;
    virtual std::shared_ptr<CachedProps> getCachedProps() = 0;
    virtual void EnableSRTP(bool enable) = 0;
    virtual void EnableScreenShare(bool enable) = 0;
    virtual bool IsRemoteBfcpSupported() = 0;
    virtual void SetScreenResolution(int width, int height) = 0;
    virtual bool AreYouTooBusyForHardwareChange() = 0;
};

// The media layer's factory: a new facade on every call.
std::shared_ptr<ICommonMedia> createCommonMedia();

// The facade's own error of that type: domain "CommonMedia", code `type`, and
// "Invalid device type", "Not Connected" or "Unknown error".
std::shared_ptr<draxel::Error> createCommonMediaError(int type);
