#pragma once
// The guest-call engine: the one implementation of the guest-call service
// (type id 100001, registered by InjectQueltoCService). It checks the
// server's API version, fetches the call settings, allocates a call on the
// guest-call server, drives the media facade (ICommonMedia) through the
// server's long-poll wait channel and tears the call down again. Everything
// the application sees is a property of the generated base.
//
// Threads:
// - The services dispatcher: every property change and state decision, the
//   checked operations (they throw DispatcherAccessExceptionImpl elsewhere),
//   every answer handler of a server request (posted as
//   "VynCallImpl::dispatched").
// - The engine's task thread (VynCallTaskQueue): every call into the media
//   facade and every task the media layer posts. From there property changes
//   are only posted to the dispatcher.
// - HTTP worker threads: onHttpResponse, which holds the request lock and
//   only posts, re-sends a failed wait request, or forgets the request.
// - Timer threads (auto call) and the media engine's threads (render sinks,
//   media callbacks): they only post.
// Values that these other threads need (the call state, the outgoing mute
// states, whether video control is enabled, the call record, the server
// name and client type and id, the orientation and the video policy) are
// read from thread-safe copies written wherever the properties are set.
//
// startCall, endCall, updateNetworkStatus and cancelAutoCallAfterSecs may be
// called on any thread (they re-post themselves to the dispatcher); the media
// controls and the render-sink setters may be called on any thread (they
// only post or queue); setOrientation and every other accessor are checked.
//
// Lifetime: always made by std::make_shared. The destructor queues
// "VynCallImpl::handleTerm" and joins the task thread, so every task queued
// before it still runs; posted dispatcher tasks, HTTP completions and timer
// callbacks hold the engine weakly and do nothing once it is gone.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "commonmedia/ICommonMedia.h"
#include "draxel/Condition.h"
#include "draxel/FastMutex.h"
#include "draxel/Mutex.h"
#include "draxel/RequestScope.h"
#include "draxel/Runnable.h"
#include "draxel/Task.h"
#include "draxel/Thread.h"
#include "draxel/ThreadAnnotations.h"
#include "draxel/TimeSource.h"
#include "draxel/Timer.h"
#include "queltocservice/VynCallBaseImpl.h"

// The three video streams of a call, also the render type handed to the
// application's sink.
class VynStreamTypeEnum {
public:
    enum VynStreamType : std::int32_t {
        Self = 0,    // the local camera preview
        Remote = 1,  // the far end's video
        Share = 2,   // the received presentation
    };
};

namespace DraxelUnified {

class JSONObject;
class QueltoCRestHelper;
class UnifiedFactory;
class VynCallSystemMonitor;

// The engine's task thread: a first-in first-out queue of named tasks, run
// one at a time by run() (the thread body) without the lock held. A task
// that throws is logged and the loop goes on with the next one.
class VynCallTaskQueue : public draxel::Runnable, public ICommonMedia::TaskQueue {
public:
    VynCallTaskQueue() = default;
    ~VynCallTaskQueue() override = default;

    // Any thread. After stop() a task is still queued but never runs.
    void addTask(std::shared_ptr<draxel::Task> task) EXCLUDES(lock_);
    // The media layer's entry: wrapped in "VynCallTaskQueue::executeDraxelTask".
    void addTask(std::shared_ptr<ICommonMedia::Task> task) override EXCLUDES(lock_);
    // Whether a queued task (not the running one) has exactly that name. Any
    // thread.
    bool contains(const std::string& name) EXCLUDES(lock_);
    // Ends the loop after the running task; queued tasks never run. Any
    // thread.
    void stop() EXCLUDES(lock_);
    // The task thread's loop; returns once stopped.
    void run() override EXCLUDES(lock_);

private:
    static void executeDraxelTask(const std::shared_ptr<ICommonMedia::Task>& task);

    bool stopped_ GUARDED_BY(lock_) = false;
    std::deque<std::shared_ptr<draxel::Task>> tasks_ GUARDED_BY(lock_);
    draxel::Mutex lock_;
    draxel::Condition wakeUp_;
};

class VynCallImpl : public VynCallBaseImpl,
                    public ICommonMedia::RequestEvents,
                    public ICommonMedia::VideoEvents,
                    public std::enable_shared_from_this<VynCallImpl> {
public:
    // Forwards one stream's frames to the application's VynRenderSink,
    // converted to ARGB8888 when its layout asks for it. Made on the task
    // thread; render() is called on the media engine's frame thread, one
    // frame at a time per sink.
    class VynCallRenderSink final : public Draxel::media::rtp::RenderSink {
    public:
        explicit VynCallRenderSink(std::weak_ptr<VynCallImpl> engine) : engine_(std::move(engine)) {}
        ~VynCallRenderSink() = default;
        VynCallRenderSink(const VynCallRenderSink&) = delete;
        VynCallRenderSink& operator=(const VynCallRenderSink&) = delete;

        // A frame converts only when its crop rectangle lies inside it
        // (0 <= left <= right < width, 0 <= top <= bottom < height); other
        // frames are dropped with the unknown-size warning.
        void render(Draxel::media::rtp::MediaFormat* format, const void* buffer, unsigned size) override;

    private:
        std::weak_ptr<VynCallImpl> engine_;
        std::int32_t cropTop_ = 0;
        std::int32_t cropBottom_ = 0;
        std::int32_t cropLeft_ = 0;
        std::int32_t cropRight_ = 0;
        std::vector<std::uint32_t> buffer_;  // the converted frame, render() only
    };

    // The auto-call timer's callback: posts the auto start to the dispatcher.
    class VynCallTimerCallback final : public draxel::TimerCallback {
    public:
        explicit VynCallTimerCallback(std::weak_ptr<VynCallImpl> engine) : engine_(std::move(engine)) {}
        void onTimerFired(draxel::TimerHelper* timer) override;

    private:
        std::weak_ptr<VynCallImpl> engine_;
    };

    // On the services dispatcher thread (the base checks).
    explicit VynCallImpl(std::shared_ptr<UnifiedFactory> factory);
    VynCallImpl(std::shared_ptr<UnifiedFactory> factory, bool detached);
    ~VynCallImpl() override;
    VynCallImpl(const VynCallImpl&) = delete;
    VynCallImpl& operator=(const VynCallImpl&) = delete;

    std::string getInterfaceName() const override { return "VynCall"; }

    // Checked setters with the engine's behaviour.
    void setServerName(const std::string& name) override;
    void setFullServerUrl(const std::string& url) override;
    void setClientType(const std::string& value) override;
    void setClientId(const std::string& value) override;
    void setVideoControlEnabled(bool value) override;
    void setOrientation(VynOrientationEnum::VynOrientation orientation) override;

    // Any thread.
    void startCall() override;
    void endCall() override;
    void updateNetworkStatus(VynNetworkStatusEnum::VynNetworkStatus status) override;
    void cancelAutoCallAfterSecs() override;
    // Checked.
    void registerAutoCallCallback(std::shared_ptr<VynAutoCallCallback> callback) override;
    void unregisterAutoCallCallback(std::shared_ptr<VynAutoCallCallback> callback) override;

    // Media controls; any thread, they only post or queue.
    void startSelfView() override;
    void stopSelfView() override;
    void switchCamera() override;
    void sendDTMF(const std::string& digits) override;
    void setScreenResolution(int type, unsigned int width, unsigned int height) override;
    void holdAudio() override;
    void resumeAudio() override;
    void muteAudioOut(bool mute) override;
    void muteVideoOut(bool mute) override;
    void muteAudioIn(bool mute) override;
    void muteVideoIn(bool mute) override;

    // Any thread: stores the sink (null allowed) and its layout, then queues
    // "VynCallImpl::handleRenderSink( VynStreamTypeEnum::... )".
    void setSelfRenderSink(std::shared_ptr<VynRenderSink> sink, VynVideoLayoutEnum::VynVideoLayout layout) override;
    void setRemoteRenderSink(std::shared_ptr<VynRenderSink> sink, VynVideoLayoutEnum::VynVideoLayout layout) override;
    void setRemotePresoRenderSink(std::shared_ptr<VynRenderSink> sink,
                                  VynVideoLayoutEnum::VynVideoLayout layout) override;

    // Checked: a new snapshot per read; null until media is set up or while
    // the facade has no record.
    std::shared_ptr<VynAudioStatistics> getAudioStatistics() const override;
    std::shared_ptr<VynVideoStatistics> getVideoStatistics() const override;
    std::shared_ptr<VynVideoStatistics> getShareStatistics() const override;

    // Derived from the mute states (checked).
    bool getAudioOutMuted() const override;
    bool getAudioOutUnmuted() const override;
    bool getVideoOutMuted() const override;
    bool getVideoOutUnmuted() const override;
    bool getAudioInMuted() const override;
    bool getAudioInUnmuted() const override;
    bool getVideoInMuted() const override;
    bool getVideoInUnmuted() const override;

    // Property setters that store and fire on change (or always, see the
    // implementation). Checked.
    void setCall(const std::shared_ptr<QueltoCRestCall>& value) override;
    void setCallState(VynCallStateEnum::VynCallState value) override;
    void setAudioOutMuteState(VynMuteStateEnum::VynMuteState value) override;
    void setVideoOutMuteState(VynMuteStateEnum::VynMuteState value) override;
    void setAudioInMuteState(VynMuteStateEnum::VynMuteState value) override;
    void setVideoInMuteState(VynMuteStateEnum::VynMuteState value) override;
    void setServerVersion(const std::string& value) override;
    void setRemoteDisplayName(const std::string& value) override;
    void setSentDTMF(const std::string& value) override;
    void setRemotePresoVideoActive(bool value) override;
    void setCameraSwitched(bool value) override;

    // Publishes (category, code, message) as an "error" event; off the
    // dispatcher it re-posts itself.
    void generateError(std::int32_t category, std::int32_t code, const std::string& message);
    // Builds the stream's VynVideoSize and sets its size property (raised
    // unless width and height are unchanged). Checked.
    void setVideoSize(VynStreamTypeEnum::VynStreamType stream, std::uint32_t width, std::uint32_t height);

    // ICommonMedia::RequestEvents and VideoEvents (task thread or media
    // engine threads; they only post or queue).
    void OnRequestKeyFrame() override;
    void OnRequestReInvite() override;
    void OnRequestDTMFDigit(const char* digit) override;
    void OnAudioOnly() override;
    void OnStartVideoReceive() override;
    void OnStopReceiveVideo() override;
    void OnStartVideoPresoReceive() override;
    void OnStopReceiveVideoPreso() override;
    void OnStartVideoPresoTransmit() override {}
    void OnStopTransmitVideoPreso() override {}

    // Tests and hosts: the clock of the wait-error window (null: real time).
    // Any thread.
    void setTimeSource(std::shared_ptr<draxel::TimeSource> time) EXCLUDES(requestLock_);
    // The engine's task queue (tests look into it). Any thread.
    const std::shared_ptr<VynCallTaskQueue>& taskQueue() const { return taskQueue_; }
    // The media facade the engine drives (tests inspect it on the task
    // thread). Any thread.
    const std::shared_ptr<ICommonMedia>& media() const { return media_; }
    // The stream's current render sink (null when none), for tests that feed
    // it frames. Any thread.
    std::shared_ptr<VynCallRenderSink> streamRenderSink(VynStreamTypeEnum::VynStreamType stream) EXCLUDES(sinkLock_);
    // Whether the preview or the call has initialised the media facade. Any
    // thread.
    bool isCommonMediaInitialized() const { return selfViewMedia_.load() || callMedia_.load(); }
    // Whether an auto-call timer is armed (tests). Dispatcher.
    bool isAutoCallArmed() const { return autoCallTimer_ != nullptr; }

private:
    using Answer = std::shared_ptr<JSONObject>;
    using Handler = void (VynCallImpl::*)(std::uint32_t, Answer);
    static constexpr std::uint32_t kNoRequest = 0xFFFFFFFFu;

    struct HelperSettings {
        std::string server;
        std::string clientType;
        std::string clientId;
    };
    struct AppSink {
        std::shared_ptr<VynRenderSink> sink;
        VynVideoLayoutEnum::VynVideoLayout layout = VynVideoLayoutEnum::AsGiven;
    };
    // What render() needs of one stream, copied under the sink lock.
    struct StreamView {
        VynStreamTypeEnum::VynStreamType stream = VynStreamTypeEnum::Self;
        AppSink app;
    };

    void init();
    // Posting and queueing.
    void post(const std::string& name, std::function<void(VynCallImpl&)> fn);
    void queue(const std::string& name, std::function<void()> fn);
    bool onDispatcher() const;

    // Requests (Completion: HTTP worker; the rest: any thread). A request of
    // a slot (`slot`: the version, server-version or wait scope) begins that
    // slot's scope: its answer, posted to the dispatcher, does nothing once a
    // newer request of the slot was sent or the slot was cancelled.
    template <typename Send>
    std::uint32_t send(Handler handler, bool isRelease, Send&& start, draxel::RequestScope* slot = nullptr)
        REQUIRES(requestLock_);
    void onHttpResponse(std::uint32_t requestId, std::uint32_t code, const std::string& text, bool failed,
                        Handler handler, const draxel::RequestScope::Token* slot) EXCLUDES(requestLock_);
    void cancelQueltoCRestHelper(std::uint32_t requestId) REQUIRES(requestLock_);
    void releaseQueltoCRestHelper(std::uint32_t requestId) REQUIRES(requestLock_);
    // Takes the (recursive) request lock; also called with it held.
    void sendWaitRequest(const std::shared_ptr<QueltoCRestCall>& call);
    void sendVersionRequest();
    void sendServerVersionRequest();
    void sendAllocation(Handler handler, bool keepId);
    using Action =
        std::function<std::uint32_t(QueltoCRestHelper&, const std::string&,
                                    std::function<void(std::uint32_t, std::uint32_t, const std::string&, bool)>)>;
    // Posts an action to the call's resource URI (answer ignored), or nothing
    // when the record names no server path.
    void sendAction(const Action& action);
    std::shared_ptr<QueltoCRestCall> currentCall() EXCLUDES(requestLock_);
    std::string videoPolicy() EXCLUDES(requestLock_);

    // Answer handlers (dispatcher).
    void dispatchedVersion(std::uint32_t id, Answer answer);
    void dispatchedServerVersion(std::uint32_t id, Answer answer);
    void dispatchedRequestConfigTo(std::uint32_t id, Answer answer);
    void dispatchedAllocateCallTo(std::uint32_t id, Answer answer);
    void dispatchedWait(std::uint32_t id, Answer answer);
    void dispatchedHangupCall(std::uint32_t id, Answer answer);
    void dispatchedReleaseCall(std::uint32_t id, Answer answer);
    void dispatchedIgnore(std::uint32_t id, Answer answer);
    void dispatchedError(std::uint32_t requestId, std::int32_t category, std::uint32_t code);
    bool decodeConfig(std::uint32_t requestId, const Answer& answer);
    void notifyEvent(const std::shared_ptr<QueltoCRestWaitEvent>& event, bool added);

    // Dispatcher steps.
    void requestConfig();
    void configAutoStartCall();
    void notifyAutoCallPrepared(std::int32_t seconds);
    void notifyServerConfigurationPrepared();
    void notifyAutoCallExecuted();
    void armAutoCallTimer(std::int32_t seconds);
    void dropAutoCallTimer();
    void applyVideoPolicyOnPrefetch(const std::string& policy);

    // Task thread.
    void handleConnect();
    bool handleCommonMedia(std::atomic<bool>& initialised);
    void handleOffer(const std::shared_ptr<std::string>& contact, const std::string& sdp);
    void handleAnswer(const std::shared_ptr<std::string>& contact, const std::string& sdp);
    bool connectForRemoteDescription(const std::shared_ptr<std::string>& contact);
    void handleOfferRequest(const std::shared_ptr<std::string>& contact);
    // False for an empty local description: publishes a BLANK_SDP error and
    // ends the call, so that nothing is sent for `purpose`.
    bool usableLocalSdp(const std::string& sdp, const char* purpose);
    void handleKeyFrame();
    void handleHangup();
    void handleRelease();
    void handleRenderSink(VynStreamTypeEnum::VynStreamType stream) EXCLUDES(sinkLock_);
    void clearMediaSinksAndTerm();
    void handleMute(bool audio, bool mute);
    void handleSelfView(bool start);
    void initCameraSettings();
    void setVideoCaptureDevice(int index);
    void handleSwitchCamera();
    void handleOrientation(VynOrientationEnum::VynOrientation orientation);
    void handleAddDigits(const std::string& digits);
    void handleDoDTMF();
    void handleSetScreenResolution(int type, unsigned width, unsigned height);
    void postCallState(VynCallStateEnum::VynCallState state);

    // Render sinks (frame threads).
    StreamView streamFor(const VynCallRenderSink* sink) EXCLUDES(sinkLock_);
    friend class VynCallRenderSink;
    friend class VynCallTimerCallback;

    std::shared_ptr<VynCallTaskQueue> taskQueue_;
    draxel::Thread taskThread_{"VynCallTaskQueue"};
    std::shared_ptr<VynCallSystemMonitor> systemMonitor_;
    std::shared_ptr<ICommonMedia> media_;

    std::map<std::uint32_t, std::shared_ptr<QueltoCRestHelper>> pendingRequests_ GUARDED_BY(requestLock_);
    mutable draxel::Mutex requestLock_;
    std::uint32_t waitRequestId_ GUARDED_BY(requestLock_) = kNoRequest;
    std::uint32_t versionRequestId_ GUARDED_BY(requestLock_) = kNoRequest;
    std::uint32_t serverVersionRequestId_ GUARDED_BY(requestLock_) = kNoRequest;
    // The slots' scopes, begun by each request of the slot and cancelled
    // with it (under requestLock_, which the scopes do not need: they are
    // thread-safe). The answers are checked on the dispatcher, where the
    // version requests are cancelled too; the wait request is also cancelled
    // on the task thread (a wait answer already past its check then still
    // runs, and finds the call disconnecting).
    draxel::RequestScope versionRequest_;
    draxel::RequestScope serverVersionRequest_;
    draxel::RequestScope waitRequest_;
    // The latest allocation request (started by startCall); an answer to any
    // other id, or one that finds the state moved on, does not connect.
    std::uint32_t allocationRequestId_ GUARDED_BY(requestLock_) = kNoRequest;
    std::set<std::uint32_t> releaseRequestIds_ GUARDED_BY(requestLock_);
    // Configuration and allocation requests: their answers' URIs are checked
    // on arrival.
    std::set<std::uint32_t> callRequestIds_ GUARDED_BY(requestLock_);
    std::optional<draxel::TimeSource::SteadyClock::time_point> waitErrorStart_ GUARDED_BY(requestLock_);
    std::shared_ptr<draxel::TimeSource> time_ GUARDED_BY(requestLock_);
    // Copies of properties for the other threads, written where they are set.
    HelperSettings helperSettings_ GUARDED_BY(requestLock_);
    std::shared_ptr<QueltoCRestCall> callCopy_ GUARDED_BY(requestLock_);
    std::string videoPolicy_ GUARDED_BY(requestLock_);
    std::atomic<std::int32_t> callState_{VynCallStateEnum::NotInitialized};
    std::atomic<std::int32_t> audioOutMuteState_{VynMuteStateEnum::Unmuted};
    std::atomic<std::int32_t> videoOutMuteState_{VynMuteStateEnum::Unmuted};
    std::atomic<bool> videoControlEnabled_{false};
    std::atomic<std::int32_t> orientation_{VynOrientationEnum::Portrait};

    std::atomic<bool> selfViewMedia_{false};
    std::atomic<bool> callMedia_{false};
    std::atomic<bool> startRequested_{false};
    bool configurationPrefetched_ = false;  // dispatcher

    std::vector<std::shared_ptr<VynAutoCallCallback>> autoCallCallbacks_;  // dispatcher

    draxel::FastMutex sinkLock_;
    std::shared_ptr<VynCallRenderSink> streamSinks_[3] GUARDED_BY(sinkLock_);
    AppSink appSinks_[3] GUARDED_BY(sinkLock_);

    // Dispatcher (and the destructor): the armed auto-call timer and the
    // callback it calls, released together once fired, replaced or
    // invalidated.
    draxel::TimerHelper* autoCallTimer_ = nullptr;
    std::unique_ptr<VynCallTimerCallback> autoCallTimerCallback_;
};

}  // namespace DraxelUnified

// Module entry: registers the guest-call engine under 100001.
extern "C" __attribute__((visibility("default"))) void InjectQueltoCService(
    std::shared_ptr<DraxelUnified::UnifiedFactory> factory);
