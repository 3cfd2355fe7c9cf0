// The media facade's life cycle, state queries, usage count and tasks.

#include "commonmedia/CommonMedia.h"

#include "FacadeTask.h"
#include "draxel/Immortal.h"
#include "os/shared/CMLog.h"

using namespace Draxel::media::rtp;

namespace {

// The usage count guards the process's one engine, so it is shared by every
// facade and has its own lock.
struct UsageCount {
    draxel::Mutex mutex;
    int count GUARDED_BY(mutex) = 0;
};

// Function-local, so the count is constructed on first use, whichever thread or facade comes
// first.
UsageCount& usage() {
    static draxel::Immortal<UsageCount> instance;
    return *instance.get();
}

// Carries a weak pointer, so queuing the task does not count as owning the facade. StopRendering
// checks the usage count again when it runs.
class StopRenderingTask final : public FacadeTask {
public:
    explicit StopRenderingTask(std::weak_ptr<CommonMedia> media)
        : FacadeTask(std::move(media), [](CommonMedia& m) { m.StopRendering(); }) {}
};

class ICEConcludedReInvite final : public FacadeTask {
public:
    explicit ICEConcludedReInvite(std::weak_ptr<CommonMedia> media)
        : FacadeTask(std::move(media), [](CommonMedia& m) { m.RequestReInviteForICEConclusion(); }) {}
};

// "Method entered" / "Method exited" around an operation.
class AutoLogInfo {
public:
    AutoLogInfo(const char* file, const char* function, int line) : file_(file), function_(function), line_(line) {
        commonmedia::cmTrace(file_, function_, line_, "Method entered");
    }
    ~AutoLogInfo() { commonmedia::cmTrace(file_, function_, line_, "Method exited"); }
    AutoLogInfo(const AutoLogInfo&) = delete;
    AutoLogInfo& operator=(const AutoLogInfo&) = delete;

private:
    // The pointers are stored without copying the text, so they must outlive the object; __FILE__
    // and __func__ have static storage.
    const char* file_;
    const char* function_;
    int line_;
};

// Declares a named object that lives to the end of the enclosing scope, so the exit trace comes on
// every return path. Use it once per scope at most.
#define CM_AUTO_LOG() AutoLogInfo autoLogInfo_(__FILE__, __func__, __LINE__)

// Sets a flag for the life of a scope.
class BusyScope {
public:
    explicit BusyScope(std::atomic<bool>& flag) : flag_(flag) { flag_ = true; }
    ~BusyScope() { flag_ = false; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    std::atomic<bool>& flag_;
};

}  // namespace

// The facade has to be owned by a shared_ptr, because OnConnect and getCachedProps obtain pointers
// to it through weak_from_this and shared_from_this.
std::shared_ptr<ICommonMedia> createCommonMedia() { return std::make_shared<CommonMedia>(); }

MivexCaptureWidget::~MivexCaptureWidget() {
    if (engine_) {
        engine_->removeObserver(this);
    }
}

CommonMedia::CommonMedia() : statsTimer(getOSFactory()->createTimer()) {
    localSdp.Reset();
    remoteSdp.Reset();
}

// The engine is still set if OnTerm never ran, or ran while the usage count was above zero; OnTerm
// then runs from here.
CommonMedia::~CommonMedia() {
    if (engine) {
        OnTerm();
    }
    // No CPU score thread outlives the facade's members.
    joinCpuScore();
}

// A snapshot: another facade may change the count as soon as the lock is released.
int CommonMedia::usageCount() {
    UsageCount& shared = usage();
    draxel::ScopedLock lock(shared.mutex);
    return shared.count;
}

void CommonMedia::assignEngineError(ErrorPtr* error, const MivexError& engineError) {
    if (error != nullptr) {
        *error = std::make_shared<MivexError>(engineError);
    }
}

// Sets the logger first so that the following traces have it. If no engine can be created it
// returns false before the queue, monitor and capture widget are set.
bool CommonMedia::OnInit(const DraxelLogger* logger, std::shared_ptr<TaskQueue> queue,
                         std::shared_ptr<SystemMonitor> monitor) {
    commonmedia::setMediaLogger(logger);
    CM_TRACE("CommonMedia::OnInit");
    CM_TRACE("Creating Engine.");
    engine = Engine::create();
    if (!engine) {
        CM_TRACE("Failed to initialize video engine.");
        return false;
    }
    CM_TRACE("End Creating Engine.");
    captureWidget = std::make_shared<MivexCaptureWidget>(engine);
    engine->addObserver(captureWidget);
    taskQueue = queue;
    systemMonitor = monitor;
    // Selects the engine's current devices once more. Types with no selected device are skipped,
    // and a refusal is traced without failing the initialisation.
    for (DeviceType type : {AudioCapture, AudioPlayout, VideoCapture}) {
        const std::string name = engine->getSelectedDevice(type);
        if (!name.empty()) {
            MivexError error;
            if (!engine->selectDevice(type, name, &error)) {
                CM_TRACE("Alert! selecting %s again failed with: %s", name.c_str(), error.getDescription().c_str());
            }
        }
    }
    startCpuScore();
    return true;
}

// The result reflects only the creation of the session group and its RAPID_ADAPT mode; later
// settings that fail are traced. The connected flag is set up front, so after a failed connect
// Hangup still gets past its connected check.
bool CommonMedia::OnConnect(ErrorPtr* error) {
    CM_TRACE("OnConnect entered");
    connected = true;
    audioMuted = false;
    videoMuted = false;
    MivexError engineError;
    bool success = false;
    if (engine) {
        sessionGroup = engine->createSessionGroup(&engineError);
    }
    if (sessionGroup) {
        // Hangup removes this registration before it destroys the group.
        sessionGroup->registerObserver(weak_from_this());
        success = sessionGroup->setBitrateAdaptationMode(RAPID_ADAPT, &engineError);
    }
    CM_TRACE("session group RAPID_ADAPT success = %d.", success ? 1 : 0);
    if (sessionGroup) {
        MivexError settingError;
        // If the payload size is refused, the || skips the mux setting; either failure is only
        // traced.
        if (!sessionGroup->setMaxRtpPayloadSize(512, &settingError) ||
            !sessionGroup->setRtcpMuxMode(0, &settingError)) {
            CM_TRACE("Alert! session group settings failed with: %s", settingError.getDescription().c_str());
        }
    }
    UpdateTransmitBandwidth(currentTxBandwidth);
    UpdateReceiveBandwidth(currentRxBandwidth);
    if (engine) {
        CM_TRACE("Audio Playout = %s.", engine->getSelectedDevice(AudioPlayout).c_str());
        CM_TRACE("Audio Capture = %s.", engine->getSelectedDevice(AudioCapture).c_str());
        CM_TRACE("Video Capture = %s.", engine->getSelectedDevice(VideoCapture).c_str());
    }
    startStatsTimer();
    if (!success) {
        // Without an engine no call has filled engineError, so a general error is reported
        // instead.
        if (!engine && error != nullptr) {
            *error = createCommonMediaError(CommonMediaUnknownError);
        } else {
            assignEngineError(error, engineError);
        }
    }
    return success;
}

// Ends the call in a fixed order: timers, final statistics, media sessions, ICE, the four media
// directions, presentation state, session group. Returns true at once if there is no connection
// manager or no connected call, so a repeated call does no further teardown.
bool CommonMedia::Hangup(ErrorPtr* error) {
    CM_AUTO_LOG();
    BusyScope busy(busyForHardwareChange);
    // Digits of this call never play into the next one.
    ClearDTMF();
    {
        // Held only for this check, as the teardown takes the same mutex again further down.
        draxel::ScopedLock lock(mutex);
        if (!connectionManager || !connected) {
            CM_TRACE("Nothing to hangup. no-op");
            return true;
        }
    }
    connectionManager->ResetSRTPKeys();
    // Cleared early, so that another Hangup, such as the one in OnTerm, finds nothing left to do.
    connected = false;
    if (statsTimer) {
        statsTimer->killTimer();
    }
    if (presoPrepareTimer) {
        presoPrepareTimer->killTimer();
    }
    // Has to come before the sessions are destroyed, while there is still something to report on.
    LogMediaStats(true);
    (void)DestroyMediaSessions(nullptr);
    if (connectionManager->GetIsIced()) {
        connectionManager->ResetIceMachine(true);
    }
    bool result = StopTxVideo(error);
    // The call stands to the left of &&, so each stop runs even after an earlier one failed. With
    // the operands swapped, the first failure would leave the remaining directions running.
    result = StopRxVideo(error) && result;
    result = StopTxAudio(error) && result;
    result = StopRxAudio(error) && result;
    sdpHandler.ClearRemoteMediaSession();
    UpdateCurrentBandwithsToStarting();
    bool stopPresoTransmit = false;
    {
        draxel::ScopedLock lock(mutex);
        audioMuted = false;
        videoMuted = false;
        presoRx = false;
        presoTxOngoing = false;
        // Remembered and cleared under one lock, so only one caller can see it set. The listener
        // is called after the lock is released, because it may call back into methods that take
        // the same mutex.
        stopPresoTransmit = presoTxPrepareOrOngoing;
        presoTxPrepareOrOngoing = false;
    }
    if (stopPresoTransmit) {
        std::shared_ptr<VideoEvents> events;
        {
            draxel::ScopedLock lock(eventsMutex_);
            // The shared pointer taken here keeps the listener alive during the callback, even if
            // its owner drops it meanwhile.
            events = videoEvents.lock();
        }
        if (events) {
            events->OnStopTransmitVideoPreso();
        }
    }
    videoMuteStatePending = 0;
    nextVideoMuteState = 0;
    if (sessionGroup) {
        // Unregistered before the group is destroyed, so the teardown does not report to this
        // object. The pointer is dropped even if the engine refuses to destroy the group.
        sessionGroup->unregisterObserver(this);
        MivexError engineError;
        if (engine && !engine->destroySessionGroup(sessionGroup, &engineError)) {
            CM_TRACE("Alert! destroySessionGroup failed with: %s", engineError.getDescription().c_str());
        }
        sessionGroup.reset();
    }
    remoteHasCandidates = false;
    contactHeader.clear();
    remoteIsTelepresence = false;
    StopBfcpSession();
    return result;
}

// Releases the connection at once but the engine only when the usage count is zero or below. With
// other users left, the engine pointer stays set and the destructor calls this method again.
void CommonMedia::OnTerm() {
    CM_TRACE("OnTerm() - enter. this=%p", static_cast<void*>(this));
    // Has to run before the connection manager is destroyed, since Hangup does nothing without
    // one.
    if (connected) {
        Hangup(nullptr);
    }
    ClearDTMF();
    if (connectionManager) {
        connectionManager->Destroy();
        connectionManager.reset();
        CM_TRACE("connectionManager->Destroy() - done.");
    }
    if (statsTimer) {
        statsTimer->killTimer();
    }
    if (presoPrepareTimer) {
        presoPrepareTimer->killTimer();
    }
    const int count = usageCount();
    CM_TRACE("OnTerm() - s_nUseCount=%d.", count);
    // The score thread must have ended before the engine is destroyed below.
    joinCpuScore();
    if (count <= 0) {
        // Goes first because the widget's destructor removes itself from the engine, which must
        // still exist then.
        captureWidget.reset();
        Engine::destroy();
        engine.reset();
    }
    CM_TRACE("OnTerm() - exit.");
}

int CommonMedia::IncrementUsageCount() {
    int count = 0;
    {
        UsageCount& shared = usage();
        draxel::ScopedLock lock(shared.mutex);
        count = ++shared.count;
    }
    CM_TRACE("CommonMedia::IncrementUsageCount(). New count=%d", count);
    return count;
}

int CommonMedia::DecrementUsageCount() {
    int count = 0;
    {
        UsageCount& shared = usage();
        draxel::ScopedLock lock(shared.mutex);
        count = --shared.count;
    }
    // Rendering is stopped by a task, not here. If the count goes from 1 to 0 and back to 1 before
    // the task runs, StopRendering sees the 1 and leaves the self view on.
    if (count < 1) {
        postTask([](std::weak_ptr<CommonMedia> self) { return std::make_shared<StopRenderingTask>(std::move(self)); });
    }
    CM_TRACE("CommonMedia::DecrementUsageCount(). New count=%d", count);
    return count;
}

void CommonMedia::ICEConcludedReInviteCB() {
    postTask([](std::weak_ptr<CommonMedia> self) { return std::make_shared<ICEConcludedReInvite>(std::move(self)); });
}

std::shared_ptr<ICommonMedia::CachedProps> CommonMedia::getCachedProps() {
    // An aliasing pointer: it points to the CachedProps base but shares ownership of the whole
    // facade, so holding the properties keeps the facade alive.
    return std::shared_ptr<ICommonMedia::CachedProps>(shared_from_this(),
                                                      static_cast<ICommonMedia::CachedProps*>(this));
}

bool CommonMedia::IsVideoPresoReceiving() {
    // Hangup resets this flag under the same mutex.
    draxel::ScopedLock lock(mutex);
    return presoRx;
}

bool CommonMedia::IsVideoPresoTxPrepareOrOngoing() {
    draxel::ScopedLock lock(mutex);
    return presoTxPrepareOrOngoing;
}

void CommonMedia::SetShowStats(bool show) {
    CM_TRACE("SetShowStats(%s) entered", show ? "true" : "false");
    showStats = show;
}

void CommonMedia::SetMinG711Bandwidth(long bitsPerSecond) {
    CM_TRACE("Min Bandwidth required to prefer G711 (%ld)", bitsPerSecond);
    // Stored in 32 bits, so callers must pass a value that fits.
    minG711Bandwidth = static_cast<int32_t>(bitsPerSecond);
}

void CommonMedia::RegisterRequestEventsCallback(std::shared_ptr<RequestEvents> events) {
    draxel::ScopedLock lock(eventsMutex_);
    // Only a weak reference is kept: the caller must hold on to the listener, and callbacks end
    // quietly once it is gone. Passing null unregisters it.
    requestEvents = events;
}

void CommonMedia::RegisterVideoEventsCallback(std::shared_ptr<VideoEvents> events) {
    draxel::ScopedLock lock(eventsMutex_);
    videoEvents = events;
}

void CommonMedia::SetContactHeader(const std::string& contact) {
    // An empty contact is ignored and the previous one stays, until Hangup clears it.
    if (!contact.empty()) {
        contactHeader = contact;
        ParseContactHeader();
    }
}

void CommonMedia::EnableSRTP(bool enable) { sdpHandler.fUseSRTP = enable; }

void CommonMedia::EnableScreenShare(bool enable) { screenShareEnabled = enable; }

void CommonMedia::SetScreenResolution(int width, int height) {
    screenWidth = width;
    screenHeight = height;
}

// True while Hangup is running, through its BusyScope.
bool CommonMedia::AreYouTooBusyForHardwareChange() { return busyForHardwareChange; }

void CommonMedia::onKeyFrameRequest(SessionGroup* /*group*/, Session* /*session*/) {
    std::shared_ptr<RequestEvents> events;
    {
        // The lock covers only the copy of the pointer, so a listener may register another one
        // from inside the callback without blocking on this mutex.
        draxel::ScopedLock lock(eventsMutex_);
        events = requestEvents.lock();
    }
    if (events) {
        events->OnRequestKeyFrame();
    }
}

// Only traced; the facade changes none of its own settings in response.
void CommonMedia::onBitrateAdaptationChange(int reason, int oldBitrate, int newBitrate) {
    CM_TRACE("onBitrateAdaptationChange: reason(%i), oldBitrate(%i), newBitrate(%i)", reason, oldBitrate, newBitrate);
}
