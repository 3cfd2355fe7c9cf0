#pragma once
// CommonMedia: the media facade behind ICommonMedia (made by
// createCommonMedia()). It owns the engine handle, the engine's session
// group, the SDP handler with the local and remote description records, the
// connection manager (ICE, TURN and BFCP), the TURN credential decryptor and
// the platform factory's timers.
//
// Threads:
// - The client's media task thread calls every ICommonMedia operation and
//   runs every posted task. The sessions, the SDP records, the connection
//   manager and the stream flags are read and written on that thread only,
//   without a lock. Every change of a session handle is also published
//   under `mutex` to the copies the statistics getters and
//   IsVideoInitialized read.
// - CachedProps operations may be called on any thread. The presentation
//   flags and the published session handles are guarded by `mutex`; the
//   usage count, shared by every facade of the process, by its own
//   process-wide lock. The other queries read single flags.
// - Engine threads call the session-group observer and the capture widget;
//   timer threads call onTimerFired; the BFCP handler's threads call the
//   BfcpEvents operations.
// - Callbacks to the client go through weak references; a client that is
//   gone is skipped. Every posted task holds the facade weakly and does
//   nothing once the facade is gone.
//
// Errors: an error out parameter is set only on failure; a null one is never
// written.

#include <atomic>
#include <list>
#include <memory>
#include <string>

#include "commonmedia/AESEncrypt.h"
#include "commonmedia/ConnectionManager.h"
#include "commonmedia/ICMOSFactory.h"
#include "commonmedia/ICommonMedia.h"
#include "commonmedia/SDPHandler.h"
#include "commonmedia/SDPRecords.h"
#include "draxel/Mutex.h"
#include "draxel/Thread.h"
#include "draxel/ThreadAnnotations.h"
#include "draxel/TimeSource.h"
#include "draxel/Timer.h"
#include "mediaengine/Engine.h"

// One name-to-path record of a device list. Contract: the name is the media
// interface's own (the leading underscore included).
struct _cm_deviceMapping {  // NOLINT(bugprone-reserved-identifier): the interface's name
    std::string name;
    std::string path;
};

// A device chosen on the engine. Immutable; any thread.
class CommonMediaSelectedDevice : public ICommonMedia::SelectedDevice {
public:
    CommonMediaSelectedDevice(std::string name, int deviceNumber, int deviceNumberMax)
        : name_(std::move(name)), deviceNumber_(deviceNumber), deviceNumberMax_(deviceNumberMax) {}
    std::string getName() override { return name_; }
    int getDeviceNumber() override { return deviceNumber_; }
    int getDeviceNumberMax() override { return deviceNumberMax_; }

private:
    std::string name_;
    int deviceNumber_;
    int deviceNumberMax_;
};

// The engine observer the facade registers at OnInit. Every callback does
// nothing; the destructor takes it off the engine.
class MivexCaptureWidget : public Draxel::media::rtp::EngineObserver {
public:
    explicit MivexCaptureWidget(Draxel::media::rtp::SharedPtr<Draxel::media::rtp::Engine> engine)
        : engine_(std::move(engine)) {}
    ~MivexCaptureWidget() override;
    MivexCaptureWidget(const MivexCaptureWidget&) = delete;
    MivexCaptureWidget& operator=(const MivexCaptureWidget&) = delete;

    void onCaptureBegin() override {}
    void onCaptureEnd() override {}
    void onSessionGroupCreated(Draxel::media::rtp::SessionGroup*) override {}
    void onSessionGroupDestroyed(Draxel::media::rtp::SessionGroup*) override {}
    void onInputDeviceNotFound(Draxel::media::rtp::DeviceType) override {}
    void onInputDeviceCapture(Draxel::media::rtp::DeviceType, const std::string&) override {}
    void onInputDeviceBusy(Draxel::media::rtp::DeviceType, const std::string&) override {}
    void onInputDeviceLost(Draxel::media::rtp::DeviceType, const std::string&) override {}
    void onOutputDeviceNotFound(Draxel::media::rtp::DeviceType) override {}
    void onDeviceError(Draxel::media::rtp::DeviceType, int) override {}

private:
    // The capture sink is empty on this platform, so none is kept.
    Draxel::media::rtp::SharedPtr<Draxel::media::rtp::Engine> engine_;
};

class CommonMedia;

// The statistics tick: the timer thread posts this object to the facade's
// task queue, which runs it on the media task thread. Holds the facade
// weakly; both steps do nothing once the facade is gone.
class CMediaStatsTimer : public draxel::TimerCallback,
                         public ICommonMedia::Task,
                         public std::enable_shared_from_this<CMediaStatsTimer> {
public:
    explicit CMediaStatsTimer(std::weak_ptr<CommonMedia> media);
    ~CMediaStatsTimer() override;
    // Timer thread.
    void onTimerFired(draxel::TimerHelper* timer) override;
    // Media task thread.
    void execute() override;

private:
    std::weak_ptr<CommonMedia> media_;
};

// The body of the CPU score thread OnInit starts. Holds the facade weakly,
// only while it copies the engine handle.
class CpuScoreRunnable : public draxel::Runnable {
public:
    explicit CpuScoreRunnable(std::weak_ptr<CommonMedia> media) : media_(std::move(media)) {}
    void run() override;

private:
    std::weak_ptr<CommonMedia> media_;
};

class CommonMedia : public Draxel::media::rtp::SessionGroupObserver,
                    public ICommonMedia,
                    public ICommonMedia::CachedProps,
                    public ICommonMedia::BfcpEvents,
                    public draxel::TimerCallback,
                    public std::enable_shared_from_this<CommonMedia> {
public:
    using EnginePtr = Draxel::media::rtp::SharedPtr<Draxel::media::rtp::Engine>;
    using SessionPtr = Draxel::media::rtp::SharedPtr<Draxel::media::rtp::Session>;

    // Use createCommonMedia(): the facade must live in a shared control block.
    CommonMedia();
    // Runs OnTerm while an engine is held.
    ~CommonMedia() override;
    CommonMedia(const CommonMedia&) = delete;
    CommonMedia& operator=(const CommonMedia&) = delete;

    // SessionGroupObserver (engine threads).
    void onSessionCreated(Draxel::media::rtp::SessionGroup*, Draxel::media::rtp::Session*) override {}
    void onSessionDestroyed(Draxel::media::rtp::SessionGroup*, Draxel::media::rtp::Session*) override {}
    void onKeyFrameRequest(Draxel::media::rtp::SessionGroup* group, Draxel::media::rtp::Session* session) override;
    void onBitrateAdaptationChange(int reason, int oldBitrate, int newBitrate) override;
    void onVideoTransmitStoppingRequest(Draxel::media::rtp::SessionGroup*, Draxel::media::rtp::Session*) override {}
    void onMediaTransmitStatusUpdate(Draxel::media::rtp::SessionGroup*, Draxel::media::rtp::Session*, int) override {}
    void onPelornError(Draxel::media::rtp::SessionGroup*, int) override {}

    // ICommonMedia (media task thread).
    bool OnInit(const DraxelLogger* logger, std::shared_ptr<TaskQueue> queue,
                std::shared_ptr<SystemMonitor> monitor) override;
    void OnTerm() override;
    void AddDTMFDigits(const char* digits) override;
    void DoDTMF() override;
    std::shared_ptr<SelectedDevice> GetDevice(const char* deviceType, ErrorPtr* error) override;
    std::shared_ptr<SelectedDevice> SetDevice(const char* deviceType, const char* deviceName, ErrorPtr* error) override;
    std::shared_ptr<std::list<std::string>> EnumAllDevice(const char* deviceType, ErrorPtr* error) override;
    std::shared_ptr<std::string> EnumDevice(const char* deviceType, int index, ErrorPtr* error) override;
    std::shared_ptr<SelectedDevice> SwitchToNextDevice(const char* deviceType, ErrorPtr* error) override;
    void MuteAudio(bool mute) override;
    void MuteVideo(bool mute) override;
    bool StartScreenShare() override;
    bool StopScreenShare() override;
    bool StartTxAudio(ErrorPtr* error) override;
    bool StopTxAudio(ErrorPtr* error) override;
    bool StartRxAudio(ErrorPtr* error) override;
    bool StopRxAudio(ErrorPtr* error) override;
    bool SendKeyFrame(ErrorPtr* error) override;
    bool UpdateStreams(const std::string& remoteSdp, ErrorPtr* error) override;
    bool Hangup(ErrorPtr* error) override;
    bool OnConnect(ErrorPtr* error) override;
    bool InitializeIceMachine(const std::string& iv, const std::string& creds, const std::string& iceOption) override;
    std::string GetLocalSdp() override;
    void SetRemoteSdp(const std::string& sdp) override;
    void ResetRemoteSdp() override;
    void SetLocalRenderSink(RenderSink* sink, MediaFormat* format) override;
    void SetRemoteRenderSink(RenderSink* sink, MediaFormat* format) override;
    void SetRemotePresoRenderSink(RenderSink* sink, MediaFormat* format) override;
    void StartSelfView() override;
    void StopSelfView() override;
    void SetCaptureOrientation(DeviceOrientation orientation) override;
    void GetCaptureOrientation(DeviceOrientation& orientation) override;
    std::shared_ptr<ICommonMedia::CachedProps> getCachedProps() override;
    void EnableSRTP(bool enable) override;
    void EnableScreenShare(bool enable) override;
    bool IsRemoteBfcpSupported() override;
    void SetScreenResolution(int width, int height) override;
    bool AreYouTooBusyForHardwareChange() override;

    // CachedProps (any thread).
    bool IsAudioMuted() override { return audioMuted; }
    bool IsVideoMuted() override { return videoMuted; }
    bool IsConnected() override { return connected; }
    bool IsVideoPresoReceiving() override;
    bool IsVideoPresoTxPrepareOrOngoing() override;
    bool IsVideoInitialized() override;
    bool IsSelfViewEnabled() override { return selfViewEnabled; }
    bool IsDTMFInQueue() override { return dtmfInQueue; }
    std::string GetUniqueID() override { return uniqueId; }
    bool GetShowStats() override { return showStats; }
    void SetShowStats(bool show) override;
    void SetClientType(const std::string& type) override { clientType = type; }
    void SetStartingTransmitBandwidth(long bitsPerSecond) override;
    void SetStartingReceiveBandwidth(long bitsPerSecond) override;
    void SetMinG711Bandwidth(long bitsPerSecond) override;
    std::string SetProfileLevel(const char* level) override;
    int IncrementUsageCount() override;
    int DecrementUsageCount() override;
    Draxel::media::rtp::SharedPtr<Draxel::media::rtp::MediaStatistics> GetMivexMediaStatistics() override;
    Draxel::media::rtp::SharedPtr<Draxel::media::rtp::AudioStatistics> GetMivexAudioStatistics() override;
    Draxel::media::rtp::SharedPtr<Draxel::media::rtp::VideoStatistics> GetMivexVideoStatistics() override;
    Draxel::media::rtp::SharedPtr<Draxel::media::rtp::VideoStatistics> GetMivexShareStatistics() override;
    void RegisterRequestEventsCallback(std::shared_ptr<RequestEvents> events) override;
    void RegisterVideoEventsCallback(std::shared_ptr<VideoEvents> events) override;
    void SetContactHeader(const std::string& contact) override;

    // BfcpEvents (BFCP handler and timer threads).
    void OnScreenShareStart() override;
    void OnScreenShareStop() override;
    void OnReceiveBfcpData(const void* bytes, unsigned length) override;
    void OnBfcpTimerFired() override;
    void OnToggleVideoPresoTransmit() override;

    // The presentation prepare timer (timer thread).
    void onTimerFired(draxel::TimerHelper* timer) override;

    // Media task thread: posts an ICEConcludedReInvite task.
    void ICEConcludedReInviteCB();
    void RequestReInviteForICEConclusion();
    // Posted as a StopRenderingTask: stops the preview and takes the local
    // sink off the engine while the usage count is 0 or less.
    void StopRendering();

    // Device types by name: false for a name outside the table (the Error
    // form also sets error 0 "Invalid device type").
    static bool GetDeviceType(const char* name, Draxel::media::rtp::DeviceType& type);
    static bool GetDeviceTypeError(const char* name, Draxel::media::rtp::DeviceType& type, ErrorPtr* error);
    bool getDeviceList(Draxel::media::rtp::DeviceType type, std::list<std::string>& list,
                       Draxel::media::rtp::MivexError& error);
    std::list<_cm_deviceMapping>& getCachedDeviceList(Draxel::media::rtp::DeviceType type);
    const char* getDevicePathByName(Draxel::media::rtp::DeviceType type, const std::string& name);

    // Send-resolution rules and the H.264 transmit codecs (media task thread).
    static int H264ToMivexCodecLevel(int index);
    static int MivexToH264CodecLevel(int level);
    static int ConvertToProfile(const std::string& name);
    static const char* LevelName(int index);
    bool isRemoteEndpointMivexBased() const;
    bool IsRemoteEndpointTevra() const { return remoteIsTelepresence; }
    void ParseContactHeader();
    std::list<Draxel::media::rtp::VideoResolution> getTxResolutionWhitelistMain(const VideoParms& video) const;
    std::list<Draxel::media::rtp::VideoResolution> getTxResolutionWhitelistPreso(const VideoParms& video) const;
    bool CreateTxVideoCodec(ErrorPtr* error);
    bool CreateTxVideoPresoCodec(ErrorPtr* error);

    // Sessions and streams (media task thread).
    bool InitMediaSessions(ErrorPtr* error);
    bool DestroyMediaSessions(ErrorPtr* error);
    bool StartTxVideo(ErrorPtr* error);
    bool StopTxVideo(ErrorPtr* error);
    bool StartRxVideo(ErrorPtr* error);
    bool StopRxVideo(ErrorPtr* error);
    void RequestReInvite();
    void UpdateTransmitBandwidth(long bitsPerSecond);
    void UpdateReceiveBandwidth(long bitsPerSecond);
    void HandleTransmitBandwidthChange();
    void UpdateCurrentBandwithsToStarting();
    void UpdateRtcpFbAttributes();

    // Screen share and the presentation streams (media task thread).
    // StartBfcpSession acts only with screen share enabled, no session
    // started and a peer offering BFCP; StopBfcpSession ends the local share
    // and both presentation directions first.
    bool StartBfcpSession();
    void StopBfcpSession();
    bool StartTxVideoPreso(ErrorPtr* error);
    bool StopTxVideoPreso(ErrorPtr* error);
    bool StartRxVideoPreso(ErrorPtr* error);
    bool StopRxVideoPreso(ErrorPtr* error);
    // Any thread.
    bool IsVideoPresoTxOngoing();
    // Tests: the presentation prepare period (default 3000 ms), before the
    // first StartScreenShare.
    void setPresoPreparePeriodForTest(unsigned milliseconds) { presoPreparePeriodMs = milliseconds; }
    bool isBfcpStarted() const { return bfcpStarted; }

    // DTMF: the event number of a character ("0".."9", "#" 11, any other 10).
    static int GetDTMFDigit(char digit);
    // Media task thread: drops the queued digits, the queue flag and the
    // tone state, stopping a tone that is on (Hangup, DestroyMediaSessions,
    // OnTerm, and DoDTMF without an audio session).
    void ClearDTMF();
    // The monotonic millisecond count DTMF deadlines are taken from; wraps
    // at 2^32 and is compared wrap-safely.
    uint32_t GetTickCount() const;
    // Tests: the clock the DTMF player reads (default the real one). Media
    // task thread, before the first DoDTMF.
    void setTimeSourceForTest(std::shared_ptr<draxel::TimeSource> source) { timeSource = std::move(source); }

    // Statistics (media task thread): writes the blocks due (all at
    // `final`) and keeps the main video statistics for GetMivexMediaStatistics.
    void LogMediaStats(bool final);
    // Timer thread: posts a tick to the task queue.
    void postStatsTick(std::shared_ptr<CMediaStatsTimer> tick);
    // The process-wide tick counter (tests).
    static int statsTickCount();
    // Tests: the statistics period (default 1000 ms), before OnConnect.
    void setStatsPeriodForTest(int milliseconds) { statsPeriodMs = milliseconds; }

    // The ceiling of the starting bandwidths, bit/s.
    static constexpr long kMaxStartingBandwidth = 3000000;

    // The process-wide usage count (tests).
    static int usageCount();

    // Inspection (media task thread).
    ConnectionManager* getConnectionManager() const { return connectionManager.get(); }
    const EnginePtr& getEngine() const { return engine; }
    const RemoteSDP& getRemoteRecord() const { return remoteSdp; }
    const SDPHandler& getSdpHandler() const { return sdpHandler; }
    std::string getProfileLevel() const { return profileLevel; }
    const SessionPtr& getAudioSession() const { return audioSession; }
    const SessionPtr& getVideoSession() const { return videoSession; }
    const SessionPtr& getPresoSession() const { return presoSession; }
    const Draxel::media::rtp::SharedPtr<Draxel::media::rtp::SessionGroup>& getSessionGroup() const {
        return sessionGroup;
    }
    bool isAudioTx() const { return audioTx; }
    bool isAudioRx() const { return audioRx; }
    bool isVideoTx() const { return videoTx; }
    bool isVideoRx() const { return videoRx; }
    int getVideoMuteStatePending() const { return videoMuteStatePending; }
    int getNextVideoMuteState() const { return nextVideoMuteState; }
    int32_t getCurrentTxAudioCodec() const { return currentTxAudioCodec; }
    long getStartingTxBandwidth() const { return startingTxBandwidth; }
    long getCurrentRxBandwidth() const { return currentRxBandwidth; }
    long getCurrentTxBandwidth() const { return currentTxBandwidth; }
    LocalSDP& getLocalRecordForTest() { return localSdp; }
    bool isRemoteHasCandidates() const { return remoteHasCandidates; }
    bool isCameraKnown() const { return cameraKnown; }
    bool isSelfViewStartPending() const { return selfViewStartPending; }
    RenderSink* getRemoteRenderSink() const { return remoteRenderSink; }
    const MediaFormat& getRemoteFormat() const { return remoteFormat; }
    RenderSink* getPresoRenderSink() const { return presoRenderSink; }
    const MediaFormat& getPresoFormat() const { return presoFormat; }
    // Sets the remote description record directly (tests of the rules).
    void setRemoteRecordForTest(const RemoteSDP& remote) { remoteSdp = remote; }
    void setVideoSessionsForTest(SessionPtr video, SessionPtr preso) {
        videoSession = std::move(video);
        presoSession = std::move(preso);
        publishSessions();
    }

private:
    template <class Fn>
    void postTask(Fn&& fn);
    void assignEngineError(ErrorPtr* error, const Draxel::media::rtp::MivexError& engineError);
    std::shared_ptr<std::list<std::string>> EnumAllDeviceOfType(Draxel::media::rtp::DeviceType type, ErrorPtr* error);
    bool CreateH264Codec(bool preso, ErrorPtr* error);
    void startStatsTimer();
    void startCpuScore();
    void joinCpuScore();
    std::shared_ptr<RequestEvents> lockRequestEvents();
    std::shared_ptr<VideoEvents> lockVideoEvents();
    // Media task thread: copies the three session handles, under `mutex`, to
    // the published handles that other threads read.
    void publishSessions();

    SDPHandler sdpHandler;
    LocalSDP localSdp;
    RemoteSDP remoteSdp;
    std::string clientType;
    std::atomic<bool> showStats{true};
    bool cameraKnown = false;
    bool selfViewStartPending = true;
    std::atomic<bool> busyForHardwareChange{false};
    std::atomic<bool> dtmfInQueue{false};
    std::atomic<bool> audioMuted{false};
    std::atomic<bool> videoMuted{false};
    int32_t startingTxBandwidth = 2000000;
    int32_t startingRxBandwidth = 2000000;
    int32_t currentTxBandwidth = 2000000;
    int32_t currentRxBandwidth = 2000000;
    int32_t minG711Bandwidth = 256000;
    std::string profileLevel = "3.1";
    const int32_t h264Mode0Payload = 97;
    const int32_t h264Mode1Payload = 126;
    EnginePtr engine;
    Draxel::media::rtp::SharedPtr<Draxel::media::rtp::SessionGroup> sessionGroup;
    SessionPtr videoSession;
    SessionPtr presoSession;
    SessionPtr audioSession;
    std::unique_ptr<ConnectionManager> connectionManager;
    // Recursive; guards the presentation flags and the published handles.
    draxel::Mutex mutex;
    // The session handles as the media task thread last published them;
    // read by the statistics getters and IsVideoInitialized on any thread.
    SessionPtr publishedAudio GUARDED_BY(mutex);
    SessionPtr publishedVideo GUARDED_BY(mutex);
    SessionPtr publishedPreso GUARDED_BY(mutex);
    std::shared_ptr<ICMTimer> statsTimer;
    std::shared_ptr<ICMTimer> presoPrepareTimer;
    unsigned presoPreparePeriodMs = 3000;
    bool screenShareEnabled = false;
    bool bfcpStarted = false;
    std::atomic<bool> connected{false};
    bool presoTxOngoing GUARDED_BY(mutex) = false;
    bool presoTxPrepareOrOngoing GUARDED_BY(mutex) = false;
    bool presoRx GUARDED_BY(mutex) = false;
    bool videoRx = false;
    bool videoTx = false;
    bool audioTx = false;
    bool audioRx = false;
    std::string boundAudioAddress;
    int32_t remoteAudioPort = 0;
    std::string boundVideoAddress;
    int32_t remoteVideoPort = 0;
    std::string boundPresoAddress;
    int32_t remotePresoPort = 0;
    int32_t currentTxAudioCodec = PAYLOAD_NONE;
    int32_t currentDtmfPayload = 0;
    std::string dtmfDigits GUARDED_BY(mutex);
    // Media task thread only (DoDTMF, ClearDTMF).
    int32_t dtmfState = 0;
    uint32_t dtmfDeadline = 0;
    std::shared_ptr<draxel::TimeSource> timeSource;
    Draxel::media::rtp::SharedPtr<Draxel::media::rtp::VideoStatistics> cachedVideoStats GUARDED_BY(mutex);
    int statsPeriodMs = 1000;
    // Started by OnInit, joined by OnTerm and the destructor.
    std::unique_ptr<CpuScoreRunnable> cpuScoreRunnable;
    draxel::Thread cpuScoreThread{"CMCpuScore"};
    bool remoteHasCandidates = false;
    AESEncrypt turnCredentialDecryptor;
    std::atomic<bool> selfViewEnabled{true};
    RenderSink* remoteRenderSink = nullptr;
    MediaFormat remoteFormat;
    RenderSink* presoRenderSink = nullptr;
    MediaFormat presoFormat;
    std::string contactHeader;
    bool remoteIsTelepresence = false;
    int32_t videoMuteStatePending = 0;
    int32_t nextVideoMuteState = 0;
    int32_t screenWidth = 1920;
    int32_t screenHeight = 1080;
    std::list<_cm_deviceMapping> audioCaptureDevices;
    std::list<_cm_deviceMapping> audioPlayoutDevices;
    std::list<_cm_deviceMapping> videoCaptureDevices;
    std::shared_ptr<MivexCaptureWidget> captureWidget;
    std::string uniqueId;
    draxel::Mutex eventsMutex_;
    // The client's callbacks, read by engine and timer threads.
    std::weak_ptr<RequestEvents> requestEvents GUARDED_BY(eventsMutex_);
    std::weak_ptr<VideoEvents> videoEvents GUARDED_BY(eventsMutex_);
    std::weak_ptr<TaskQueue> taskQueue;
    std::weak_ptr<SystemMonitor> systemMonitor;
};
