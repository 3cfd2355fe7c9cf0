// The guest-call engine: construction, the server name and link, the call's
// life cycle and its exchanges with the guest-call server.

#include "queltocservice/VynCallImpl.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <utility>

#include "VynCallInternal.h"
#include "VynCallSystemMonitor.h"
#include "commonmedia/SDPHandler.h"
#include "draxel/EntryPoint.h"
#include "draxel/TaskSafety.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/http/HttpClientResult.h"
#include "queltocservice/JSONObject.h"
#include "queltocservice/QueltoCRestCallImpl.h"
#include "queltocservice/QueltoCRestErrorCategoryEnum.h"
#include "queltocservice/QueltoCRestHelper.h"
#include "queltocservice/QueltoCRestWaitErrorImpl.h"
#include "queltocservice/QueltoCRestWaitEventImpl.h"
#include "queltocservice/VynCallLink.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"

namespace DraxelUnified {

using State = VynCallStateEnum;
using Mute = VynMuteStateEnum;
using Category = QueltoCRestErrorCategoryEnum;
using NetEvent = LocalDraxelSystemMonitor::NetworkEventTypeEnum;

// The logger reference is bound on the first call, so it can be used while the program's static
// objects are still being set up. kLog below relies on that, because it calls this function during
// that phase.
const draxellogger::Logger& vynCallLog() {
    static const draxellogger::Logger& log = draxellogger::getLogger("VynCall-Impl");
    return log;
}

namespace {

const draxellogger::Logger& kLog = vynCallLog();

// Contract: the network error code of a server name the call cannot use.
constexpr std::int32_t kInvalidServerName = 21;
// Contract: wait-event errors fail the call once more than 14999999
// microseconds have passed since the first one (from 15 s on), not before.
constexpr std::int64_t kWaitErrorLimitMicros = 14999999;

// Names the task queue is searched for, built once.
const std::string kHandleOffer = "VynCallImpl::handleOffer";
const std::string kHandleOfferRequest = "VynCallImpl::handleOfferRequest";
const std::string kHandleAnswer = "VynCallImpl::handleAnswer";
const std::string kOnRequestReInvite = "VynCallImpl::OnRequestReInvite";

}  // namespace

namespace {

// JSON members: a member of another type than expected reads as missing.

std::string jsonText(const JSONObject& object, const std::string& key, const std::string& fallback) {
    // Three cases lead to two results: a key that is absent and a key whose value is not text both
    // give the fallback, while text that is present but empty is returned as the empty string. A
    // caller that has to tell absent from empty asks jsonHasText first.
    const auto found = object.find(key);
    if (found == object.end()) return fallback;
    const auto* text = std::get_if<std::string>(&found->second);
    return text != nullptr ? *text : fallback;
}

bool jsonHasText(const JSONObject& object, const std::string& key) {
    const auto found = object.find(key);
    return found != object.end() && std::holds_alternative<std::string>(found->second);
}

// No conversion is tried. A "code" sent as the text "491" gives the fallback, so the comparison
// with 491 in dispatchedWait would not match it.
int jsonInt(const JSONObject& object, const std::string& key, int fallback) {
    const auto found = object.find(key);
    if (found == object.end()) return fallback;
    const auto* value = std::get_if<int>(&found->second);
    return value != nullptr ? *value : fallback;
}

bool jsonBool(const JSONObject& object, const std::string& key, bool fallback) {
    const auto found = object.find(key);
    if (found == object.end()) return fallback;
    const auto* value = std::get_if<bool>(&found->second);
    return value != nullptr ? *value : fallback;
}

// The pointer leads into the object passed in, so it must not outlive that object. The callers
// here keep the answer alive through its shared pointer while they read the nested "error" object.
const JSONObject* jsonObject(const JSONObject& object, const std::string& key) {
    const auto found = object.find(key);
    if (found == object.end()) return nullptr;
    const auto* box = std::get_if<JSONBox<JSONObject>>(&found->second);
    return box != nullptr ? &box->get() : nullptr;
}

}  // namespace

using vynlink::isServerPath;
using vynlink::urlDecode;

// ---- Construction.

VynCallImpl::VynCallImpl(std::shared_ptr<UnifiedFactory> factory) : VynCallImpl(std::move(factory), false) {}

// The object is not yet owned by a shared pointer while init() runs, so nothing called from there
// may depend on weak_from_this(). The places that need it, arming the timer and registering media
// callbacks, run later.
VynCallImpl::VynCallImpl(std::shared_ptr<UnifiedFactory> factory, bool detached)
    : VynCallBaseImpl(std::move(factory), detached),
      taskQueue_(std::make_shared<VynCallTaskQueue>()),
      systemMonitor_(std::make_shared<VynCallSystemMonitor>()),
      media_(createCommonMedia()) {
    init();
}

// Starting values go through the base class setters, because this class's own setters would fire
// change events during construction. The members audioOutMuteState_, videoOutMuteState_ and
// orientation_ repeat the values for the task thread, which reads them instead of the properties,
// so each must be written before that thread is started.
void VynCallImpl::init() {
    VynCallBaseImpl::setCallState(State::NotInitialized);
    const auto props = media_->getCachedProps();
    // The outgoing mute states follow what the media layer has cached, and count as unmuted when
    // there are no cached properties. Incoming video starts muted whatever the media says.
    const Mute::VynMuteState audioOut = props && props->IsAudioMuted() ? Mute::Muted : Mute::Unmuted;
    const Mute::VynMuteState videoOut = props && props->IsVideoMuted() ? Mute::Muted : Mute::Unmuted;
    VynCallBaseImpl::setAudioOutMuteState(audioOut);
    VynCallBaseImpl::setAudioInMuteState(Mute::Unmuted);
    VynCallBaseImpl::setVideoOutMuteState(videoOut);
    VynCallBaseImpl::setVideoInMuteState(Mute::Muted);
    VynCallBaseImpl::setOrientation(VynOrientationEnum::Portrait);
    audioOutMuteState_ = audioOut;
    videoOutMuteState_ = videoOut;
    orientation_ = VynOrientationEnum::Portrait;
    // A failed start is logged and construction goes on.
    if (taskThread_.start(*taskQueue_) != 0) DLOG_ERROR(kLog, "Could not start the task thread");
    queue("VynCallImpl::handleInit", [] {});
}

// The order of teardown matters. The stop request is itself a task, so it takes its place behind
// work queued earlier, and the join then waits for the thread. Only after that are the timer and
// the open requests dropped, when no task can arm or send anything more. The local shared pointer,
// also captured by the stop task, keeps the queue alive while it stops itself.
VynCallImpl::~VynCallImpl() {
    const std::shared_ptr<VynCallTaskQueue> tasks = taskQueue_;
    tasks->addTask(
        std::make_shared<ZarvikCoreUtils::FunctionTask>([tasks] { tasks->stop(); }, "VynCallImpl::handleTerm"));
    if (taskThread_.join() != 0) DLOG_ERROR(kLog, "Could not join the task thread");
    dropAutoCallTimer();
    std::map<std::uint32_t, std::shared_ptr<QueltoCRestHelper>> pending;
    {
        // The map is swapped out under the lock and the helpers are cancelled after it is
        // released, so cancel() does not run with requestLock_ held.
        draxel::ScopedLock lock(requestLock_);
        pending.swap(pendingRequests_);
    }
    for (auto& entry : pending) entry.second->cancel(entry.first);
}

// ---- Posting.

bool VynCallImpl::onDispatcher() const { return getFactory()->getServicesDispatcher()->checkForUpdateAccess(); }

// Functions posted here receive the engine as an argument instead of capturing this, since
// safeTask ties them to it. That is the difference from queue(), whose tasks may capture this.
// Work that changes properties or fires events from another thread comes through here.
void VynCallImpl::post(const std::string& name, std::function<void(VynCallImpl&)> fn) {
    getFactory()->getServicesDispatcher()->enqueue(draxel::safeTask(this, std::move(fn)), name);
}

// The queue belongs to the engine and is drained before the destructor
// returns (handleTerm), so its tasks may use the engine directly.
void VynCallImpl::queue(const std::string& name, std::function<void()> fn) {
    // The name is more than a label: OnRequestReInvite asks the queue whether a task with a given
    // name is waiting. Offers, offer requests, answers and re-invites must therefore be queued
    // under the constants at the top.
    taskQueue_->addTask(std::make_shared<ZarvikCoreUtils::FunctionTask>(std::move(fn), name));
}

// The state changes when the dispatcher runs the function, not when this returns. After
// handleConnect posts Connecting, for example, callState_ can still read Allocated for a while.
void VynCallImpl::postCallState(State::VynCallState state) {
    post("VynCallImpl::setCallState(" + State::toString(state) + ")",
         [state](VynCallImpl& self) { self.setCallState(state); });
}

void VynCallImpl::setTimeSource(std::shared_ptr<draxel::TimeSource> time) {
    // The same lock covers the read in onHttpResponse, which uses this time source to measure how
    // long wait errors have lasted.
    draxel::ScopedLock lock(requestLock_);
    time_ = std::move(time);
}

// ---- Property setters.

void VynCallImpl::setCall(const std::shared_ptr<QueltoCRestCall>& value) {
    // The comparison is by pointer, so a new record with equal contents still counts as a change.
    // callCopy_ is the copy other threads read through currentCall(). The event is fired after the
    // lock is released, so listeners do not run under it.
    const bool changed = getCall() != value;
    VynCallBaseImpl::setCall(value);
    {
        draxel::ScopedLock lock(requestLock_);
        callCopy_ = value;
    }
    if (changed) fireCall();
}

void VynCallImpl::setCallState(State::VynCallState value) {
    // The old value has to be compared before the base setter overwrites it. callState_ is the
    // copy that startCall, handleAnswer and the timer callback read off the dispatcher. It is
    // written before the event fires, so a listener sees the new state in both places.
    const bool changed = getCallState() != value;
    VynCallBaseImpl::setCallState(value);
    callState_ = value;
    if (changed) fireCallState();
}

void VynCallImpl::setAudioOutMuteState(Mute::VynMuteState value) {
    const bool changed = getAudioOutMuteState() != value;
    VynCallBaseImpl::setAudioOutMuteState(value);
    // handleAnswer reads this copy on the task thread to apply the user's mute choice once the
    // call connects.
    audioOutMuteState_ = value;
    if (changed) fireAudioOutMuteState();
}

void VynCallImpl::setVideoOutMuteState(Mute::VynMuteState value) {
    const bool changed = getVideoOutMuteState() != value;
    VynCallBaseImpl::setVideoOutMuteState(value);
    videoOutMuteState_ = value;
    if (changed) fireVideoOutMuteState();
}

void VynCallImpl::setAudioInMuteState(Mute::VynMuteState value) {
    const bool changed = getAudioInMuteState() != value;
    VynCallBaseImpl::setAudioInMuteState(value);
    if (changed) fireAudioInMuteState();
}

void VynCallImpl::setVideoInMuteState(Mute::VynMuteState value) {
    const bool changed = getVideoInMuteState() != value;
    VynCallBaseImpl::setVideoInMuteState(value);
    if (changed) fireVideoInMuteState();
}

void VynCallImpl::setVideoControlEnabled(bool value) {
    const bool changed = getVideoControlEnabled() != value;
    VynCallBaseImpl::setVideoControlEnabled(value);
    videoControlEnabled_ = value;
    if (changed) fireVideoControlEnabled();
}

void VynCallImpl::setServerVersion(const std::string& value) {
    const bool changed = getServerVersion() != value;
    VynCallBaseImpl::setServerVersion(value);
    if (changed) fireServerVersion();
}

void VynCallImpl::setRemoteDisplayName(const std::string& value) {
    const bool changed = getRemoteDisplayName() != value;
    VynCallBaseImpl::setRemoteDisplayName(value);
    if (changed) fireRemoteDisplayName();
}

void VynCallImpl::setSentDTMF(const std::string& value) {
    // The event fires even when the value is unchanged, so sending the same tone twice in a row is
    // reported twice.
    VynCallBaseImpl::setSentDTMF(value);
    fireSentDTMF();
}

void VynCallImpl::setRemotePresoVideoActive(bool value) {
    // This one also fires without a comparison. startCall avoids the event by calling the base
    // setter directly when it clears the flag.
    VynCallBaseImpl::setRemotePresoVideoActive(value);
    fireRemotePresoVideoActive();
}

void VynCallImpl::setCameraSwitched(bool value) {
    VynCallBaseImpl::setCameraSwitched(value);
    fireCameraSwitched();
}

void VynCallImpl::setClientType(const std::string& value) {
    // The copy in helperSettings_ is what send() hands to a new request helper, and send() may run
    // on another thread, hence the lock. Requests already started were built with the earlier
    // value.
    VynCallBaseImpl::setClientType(value);
    draxel::ScopedLock lock(requestLock_);
    helperSettings_.clientType = value;
}

void VynCallImpl::setClientId(const std::string& value) {
    VynCallBaseImpl::setClientId(value);
    draxel::ScopedLock lock(requestLock_);
    helperSettings_.clientId = value;
}

bool VynCallImpl::getAudioOutMuted() const { return getAudioOutMuteState() == Mute::Muted; }
bool VynCallImpl::getAudioOutUnmuted() const { return getAudioOutMuteState() == Mute::Unmuted; }
bool VynCallImpl::getVideoOutMuted() const { return getVideoOutMuteState() == Mute::Muted; }
bool VynCallImpl::getVideoOutUnmuted() const { return getVideoOutMuteState() == Mute::Unmuted; }
bool VynCallImpl::getAudioInMuted() const { return getAudioInMuteState() == Mute::Muted; }
bool VynCallImpl::getAudioInUnmuted() const { return getAudioInMuteState() == Mute::Unmuted; }
bool VynCallImpl::getVideoInMuted() const { return getVideoInMuteState() == Mute::Muted; }
bool VynCallImpl::getVideoInUnmuted() const { return getVideoInMuteState() == Mute::Unmuted; }

std::shared_ptr<QueltoCRestCall> VynCallImpl::currentCall() {
    // The returned shared pointer keeps the call record alive for the task using it, even if the
    // dispatcher clears the call in the meantime.
    draxel::ScopedLock lock(requestLock_);
    return callCopy_;
}

std::string VynCallImpl::videoPolicy() {
    draxel::ScopedLock lock(requestLock_);
    return videoPolicy_;
}

// ---- Errors and events.

void VynCallImpl::generateError(std::int32_t category, std::int32_t code, const std::string& message) {
    // Off the dispatcher the method posts itself and returns, so the error is published later. On
    // the dispatcher it builds an "error" event, adds it to the event list and then notifies, in
    // that order, so a listener finds the event in the list.
    if (!onDispatcher()) {
        post("VynCallImpl::generateError",
             [category, code, message](VynCallImpl& self) { self.generateError(category, code, message); });
        return;
    }
    auto error = std::make_shared<QueltoCRestWaitErrorImpl>(getFactory());
    error->setCategory(static_cast<Category::QueltoCRestErrorCategory>(category));
    error->setCode(code);
    error->setMessage(message);
    auto event = std::make_shared<QueltoCRestWaitEventImpl>(getFactory());
    event->setEvent("error");
    event->setError(error);
    getEvent()->push_back(event);
    notifyEvent(event, true);
}

void VynCallImpl::notifyEvent(const std::shared_ptr<QueltoCRestWaitEvent>& event, bool added) {
    // Listeners get an added list and a removed list. Exactly one of them holds the event and the
    // other is empty, but neither is null.
    auto addedList = std::make_shared<std::vector<std::shared_ptr<QueltoCRestWaitEvent>>>();
    auto removedList = std::make_shared<std::vector<std::shared_ptr<QueltoCRestWaitEvent>>>();
    (added ? addedList : removedList)->push_back(event);
    fireEvent(addedList, removedList);
}

// ---- Server name and link.

void VynCallImpl::setServerName(const std::string& name) {
    EnsureUpdateAccess(true);
    const State::VynCallState state = getCallState();
    // This depends on the numeric order of the state values: with a state above Disconnected, the
    // request is ignored without an error, and the name in use stays. Reordering the enum would
    // change which states accept a new server.
    if (state > State::Disconnected) return;
    // Both cancellations are needed. Cancelling the helper stops a request that is still pending,
    // while cancelling the slot voids an answer that onHttpResponse has already posted to the
    // dispatcher and taken off the pending list.
    const auto clearServer = [this] {
        VynCallBaseImpl::setServerName(std::string());
        {
            draxel::ScopedLock lock(requestLock_);
            helperSettings_.server.clear();
            cancelQueltoCRestHelper(versionRequestId_);
            versionRequestId_ = kNoRequest;
            versionRequest_.cancel();
        }
        setCallState(State::NotInitialized);
    };
    if (name.empty()) {
        clearServer();
        return;
    }
    if (name == getServerName()) {
        // Setting the same name again acts as a retry: it repeats the version check, unless one is
        // already running in the Initializing state.
        if (state != State::Initializing) sendVersionRequest();
        return;
    }
    std::string host;
    unsigned port = 0;
    const bool valid = vynlink::splitServerName(name, host, port);
    if (valid) {
        VynCallBaseImpl::setServerName(name);
        {
            draxel::ScopedLock lock(requestLock_);
            // The copied name must be in place before sendVersionRequest below, because send()
            // builds the helper from helperSettings_.
            helperSettings_.server = name;
        }
        systemMonitor_->setRemoteAddress(host, port);
    } else {
        clearServer();
        generateError(Category::NET_ERROR, kInvalidServerName, "Server name contains invalid characters.");
    }
    // The address called stands in as the display name until a better one is known.
    // setFullServerUrl replaces it with the "name" parameter, if there is one, and decodeConfig
    // with the name in the server's answer.
    setRemoteDisplayName(getToAddress());
    if (valid) sendVersionRequest();
}

void VynCallImpl::sendVersionRequest() {
    {
        // An earlier version request is withdrawn first, both as a pending request and as a posted
        // answer, so only the newest server's answer can move the state on.
        draxel::ScopedLock lock(requestLock_);
        cancelQueltoCRestHelper(versionRequestId_);
        versionRequestId_ = kNoRequest;
        versionRequest_.cancel();
    }
    // A start requested while an earlier check was running is forgotten here. startCall sets the
    // flag again if it is called during the new check.
    startRequested_ = false;
    setCallState(State::Initializing);
    const std::string server = getServerName();
    // The lock is held from before the request starts until its id is stored. onHttpResponse takes
    // the same lock, so a very fast completion cannot be handled before the id is known.
    draxel::ScopedLock lock(requestLock_);
    versionRequestId_ = send(
        &VynCallImpl::dispatchedVersion, false,
        [&](QueltoCRestHelper& helper, QueltoCRestHelper::Completion done) {
            return helper.getAPIVersion(server, std::move(done));
        },
        &versionRequest_);
}

// dispatchedVersion calls this whether or not the API version was accepted. The result only fills
// the server version property, and a 404 is turned into the text "Unknown" by onHttpResponse.
void VynCallImpl::sendServerVersionRequest() {
    const std::string server = getServerName();
    draxel::ScopedLock lock(requestLock_);
    serverVersionRequestId_ = send(
        &VynCallImpl::dispatchedServerVersion, false,
        [&](QueltoCRestHelper& helper, QueltoCRestHelper::Completion done) {
            return helper.getServerVersion(server, std::move(done));
        },
        &serverVersionRequest_);
}

void VynCallImpl::setFullServerUrl(const std::string& url) {
    EnsureUpdateAccess(true);
    VynCallBaseImpl::setFullServerUrl(url);
    const vynlink::FullServerUrl parts = vynlink::parseFullServerUrl(url);
    // The caller name is cleared first, so a name from an earlier URL does not carry over when the
    // new one has none. The address called, by contrast, stays as it was when the URL brings no
    // new one.
    VynCallBaseImpl::setCustomizedCallerName(std::string());
    if (parts.hasUri) VynCallBaseImpl::setToAddress(parts.uri);
    if (parts.hasCallerName) VynCallBaseImpl::setCustomizedCallerName(parts.callerName);
    const std::map<std::string, std::string>& parameters = parts.parameters;
    const std::string& server = parts.server;
    // The address has to be set before this call, because setServerName uses it as the display
    // name and the version answer later checks it to decide whether to ask for the configuration.
    setServerName(server);
    const auto name = parameters.find("name");
    setRemoteDisplayName(name != parameters.end() ? name->second : getToAddress());
    // The query names the callee and the caller: only its length is logged.
    const std::size_t query = url.rfind('?');
    DLOG_INFO(kLog,
              "setFullServerUrl: " << url.substr(0, query)
                                   << (query == std::string::npos
                                           ? std::string()
                                           : "?<query of " + std::to_string(url.size() - query - 1) + " characters>"));

    // This parameter decides where the configuration comes from. Without it the server is asked
    // once the version check has passed. With it the settings are taken from the URL, and
    // configurationPrefetched_ tells dispatchedVersion to skip that request.
    const auto autoCall = parameters.find("autocallaftersecs");
    if (autoCall == parameters.end()) return;
    auto record = std::make_shared<QueltoCRestCallImpl>(getFactory());
    configurationPrefetched_ = true;
    setAutoCallAfterSecs(vynlink::parseAutoCallSeconds(autoCall->second));
    const auto policy = parameters.find("videopolicy");
    applyVideoPolicyOnPrefetch(policy != parameters.end() ? policy->second : std::string("sendrecv"));
    setCall(record);
    // The version check is normally still running at this point. With a delay of 0 and a callback
    // registered, the queued startCall finds Initializing and only sets startRequested_.
    // dispatchedVersion then posts the real start after it has posted Disconnected.
    configAutoStartCall();
}

void VynCallImpl::applyVideoPolicyOnPrefetch(const std::string& policy) {
    {
        // The policy is stored under the lock because handleRelease reads it on the task thread to
        // restore the video settings after a call.
        draxel::ScopedLock lock(requestLock_);
        videoPolicy_ = policy;
    }
    if (policy == "sendrecv") {
        setSelfVideoActive(true);
        setVideoControlEnabled(true);
        setVideoOutMuteState(Mute::Unmuted);
    } else if (policy == "recvonlyinitially") {
        // The camera picture is shown locally but not sent, and the user cannot switch it on yet.
        // dispatchedAllocateCallTo enables the control for this policy once a call is allocated.
        setSelfVideoActive(true);
        setVideoControlEnabled(false);
        setVideoOutMuteState(Mute::Muted);
    } else {
        // Every other policy text, including one this code does not know, ends here with self view
        // off, control off and outgoing video muted.
        setVideoControlEnabled(false);
        setSelfVideoActive(false);
        setVideoOutMuteState(Mute::Muted);
    }
}

// ---- Network status.

void VynCallImpl::updateNetworkStatus(VynNetworkStatusEnum::VynNetworkStatus status) {
    if (!onDispatcher()) {
        post("VynCallImpl::updateNetworkStatus", [status](VynCallImpl& self) { self.updateNetworkStatus(status); });
        return;
    }
    // Only Online goes on past the switch; the other values are just recorded. The recorded status
    // matters later, since handleHangup and dispatchedHangupCall contact the server only while it
    // says the interface is online.
    switch (status) {
        case VynNetworkStatusEnum::NetworkChanged:
            systemMonitor_->setNetworkStatus(NetEvent::NETWORK_INTERFACE_CHANGED);
            return;
        case VynNetworkStatusEnum::Offline:
            systemMonitor_->setNetworkStatus(NetEvent::NETWORK_EVENT_INTERFACE_OFFLINE);
            return;
        case VynNetworkStatusEnum::Online:
            break;
        default:
            systemMonitor_->setNetworkStatus(NetEvent::NETWORK_EVENT_INTERFACE_UNKNOWN);
            return;
    }
    systemMonitor_->setNetworkStatus(NetEvent::NETWORK_EVENT_INTERFACE_ONLINE);
    const State::VynCallState state = getCallState();
    // Being online again restarts the version check only when no call is in progress and a server
    // is known. Initializing is left out because a check is already running there, and a live call
    // is not disturbed.
    if ((state == State::NotInitialized || state == State::Disconnected) && !getServerName().empty()) {
        startRequested_ = false;
        setCallState(State::Initializing);
        const std::string server = getServerName();
        draxel::ScopedLock lock(requestLock_);
        versionRequestId_ = send(
            &VynCallImpl::dispatchedVersion, false,
            [&](QueltoCRestHelper& helper, QueltoCRestHelper::Completion done) {
                return helper.getAPIVersion(server, std::move(done));
            },
            &versionRequest_);
    }
}

// ---- Auto call.

void VynCallImpl::registerAutoCallCallback(std::shared_ptr<VynAutoCallCallback> callback) {
    EnsureUpdateAccess(true);
    if (!callback) {
        DLOG_ERROR(kLog, "registerAutoCallCallback: callback is NULL, cannot register it.");
        return;
    }
    autoCallCallbacks_.push_back(std::move(callback));
}

void VynCallImpl::unregisterAutoCallCallback(std::shared_ptr<VynAutoCallCallback> callback) {
    EnsureUpdateAccess(true);
    // One entry is removed for each call, so a callback registered twice has to be unregistered
    // twice. An unknown callback is ignored.
    const auto found = std::find(autoCallCallbacks_.begin(), autoCallCallbacks_.end(), callback);
    if (found != autoCallCallbacks_.end()) autoCallCallbacks_.erase(found);
}

void VynCallImpl::notifyAutoCallPrepared(std::int32_t seconds) {
    DLOG_INFO(kLog, "Report auto call prepared");
    // The loop runs over a copy, so a callback may register or unregister during the notification
    // without invalidating the iteration. The copy also keeps each callback alive until the loop
    // ends.
    const auto callbacks = autoCallCallbacks_;
    for (const auto& callback : callbacks) callback->onAutoCallPrepared(seconds);
}

void VynCallImpl::notifyServerConfigurationPrepared() {
    DLOG_INFO(kLog, "Report server configuration prepared");
    const auto callbacks = autoCallCallbacks_;
    for (const auto& callback : callbacks) callback->onServerConfigurationPrepared();
}

void VynCallImpl::notifyAutoCallExecuted() {
    DLOG_INFO(kLog, "Report auto call executed");
    const auto callbacks = autoCallCallbacks_;
    for (const auto& callback : callbacks) callback->onAutoCallExecuted();
}

// This turns the configured delay into one of several outcomes. A start already requested goes
// first and is reported as -1. With no callback registered no automatic call is made, even for a
// delay of 0. Otherwise 0 starts at once, a negative value is only reported, and a positive one
// such as 5 is reported and arms the timer for 5000 ms.
void VynCallImpl::configAutoStartCall() {
    DLOG_INFO(kLog, "Setting the call state");
    if (startRequested_) {
        notifyAutoCallPrepared(-1);
        queue("VynCallImpl::startCall", [this] { startCall(); });
        return;
    }
    if (autoCallCallbacks_.empty()) {
        notifyAutoCallPrepared(-1);
        return;
    }
    const std::int32_t seconds = getAutoCallAfterSecs();
    if (seconds == 0) {
        DLOG_INFO(kLog, "Auto call immediately");
        notifyAutoCallPrepared(0);
        queue("VynCallImpl::startCall", [this] { startCall(); });
    } else if (seconds < 0) {
        notifyAutoCallPrepared(seconds);
    } else {
        DLOG_INFO(kLog, "Auto call in " << seconds << " secs");
        notifyAutoCallPrepared(seconds);
        armAutoCallTimer(seconds);
    }
}

void VynCallImpl::armAutoCallTimer(std::int32_t seconds) {
    // In 64 bits: a delay the timer's unsigned milliseconds cannot hold is
    // refused, never armed as a shorter one.
    const std::int64_t milliseconds = static_cast<std::int64_t>(seconds) * 1000;
    // With a 32-bit unsigned the longest accepted delay is 4294967 seconds, which is 4294967000 ms
    // and still below 4294967295. One second more gives 4294968000 and is refused.
    if (milliseconds <= 0 || milliseconds > static_cast<std::int64_t>(std::numeric_limits<unsigned>::max())) {
        DLOG_ERROR(kLog, "Auto call after " << seconds << " secs is beyond the timer's range; not armed");
        return;
    }
    // The callback holds a weak reference, so an armed timer does not keep the engine alive. The
    // timer itself gets only a raw pointer, which is why autoCallTimerCallback_ must own the
    // callback for as long as the timer can fire.
    auto callback = std::make_unique<VynCallTimerCallback>(weak_from_this());
    if (draxel::TimerHelper::scheduleTimer(autoCallTimer_, callback.get(), static_cast<unsigned>(milliseconds),
                                           false) != 0) {
        DLOG_ERROR(kLog, "Could not arm the auto-call timer");
    }
    // The replaced helper is gone (scheduleTimer deleted it), so its callback
    // may go too.
    autoCallTimerCallback_ = std::move(callback);
}

void VynCallImpl::dropAutoCallTimer() {
    // The timer goes first and its callback second, because the timer still holds the raw pointer.
    draxel::TimerHelper::invalidateTimer(autoCallTimer_);
    autoCallTimerCallback_.reset();
}

void VynCallImpl::VynCallTimerCallback::onTimerFired(draxel::TimerHelper* /*timer*/) {
    try {
        const auto engine = engine_.lock();
        if (!engine) return;
        // The pointer is captured only to be compared. By the time the posted function runs the
        // callback may have been replaced, so it must not be dereferenced there.
        const VynCallTimerCallback* fired = this;
        // While the version check is still running, the report is left to dispatchedVersion, which
        // makes it just before the delayed start. Sending it here as well would announce the same
        // call twice.
        if (engine->callState_.load() != State::Initializing) {
            engine->post("VynCallImpl::notifyAutoCallExecuted",
                         [](VynCallImpl& self) { self.notifyAutoCallExecuted(); });
        }
        engine->post("VynCallImpl::startCall", [fired](VynCallImpl& self) {
            // A fired one-shot timer is released with its callback, unless a
            // newer one took its place meanwhile.
            if (self.autoCallTimerCallback_.get() == fired) self.dropAutoCallTimer();
            self.startCall();
        });
    } catch (const std::exception& e) {
        DLOG_ERROR(kLog, "Auto-call timer callback failed: " << e.what());
    }
}

void VynCallImpl::cancelAutoCallAfterSecs() {
    if (!onDispatcher()) {
        DLOG_INFO(kLog, "Dispatching cancelAutoCallAfterSecs to the main thread.");
        post("VynCallImpl::cancelAutoCallAfterSecs", [](VynCallImpl& self) { self.cancelAutoCallAfterSecs(); });
        return;
    }
    DLOG_INFO(kLog, "cancelAutoCallAfterSecs immediately.");
    // Only the timer is dropped. A start already noted in startRequested_ is not withdrawn here;
    // endCall does that.
    dropAutoCallTimer();
}

// ---- Starting and ending a call.

void VynCallImpl::startCall() {
    // The atomic copy is read instead of the property because this method runs on the task thread
    // as well as on the dispatcher. Only the Disconnected case really starts a call; the states
    // from Allocating to Connected fall through to the default and do nothing.
    const auto state = static_cast<State::VynCallState>(callState_.load());
    switch (state) {
        case State::NotInitialized:
            generateError(Category::NET_ERROR, kInvalidServerName, "Invalid server name");
            return;
        case State::Initializing:
            DLOG_DEBUG(kLog, "Delaying startCall until initialization is complete.");
            // dispatchedVersion or configAutoStartCall picks this flag up and starts the call when
            // the check is done.
            startRequested_ = true;
            return;
        case State::Disconnected:
            if (!onDispatcher()) {
                DLOG_DEBUG(kLog, "Dispatching startCall to the main thread.");
                post("VynCallImpl::startCall", [](VynCallImpl& self) { self.startCall(); });
                return;
            }
            // A waiting automatic call is cancelled, since this start takes its place. The state
            // then moves to Allocating before the request is sent, so a second startCall does
            // nothing.
            cancelAutoCallAfterSecs();
            setCallState(State::Allocating);
            VynCallBaseImpl::setRemotePresoVideoActive(false);
            sendAllocation(&VynCallImpl::dispatchedAllocateCallTo, true);
            return;
        case State::Disconnecting:
            DLOG_DEBUG(kLog, "Attempting to start call while disconnecting, requeuing startCall");
            // The attempt goes to the back of the task queue and is repeated until the state has
            // left Disconnecting, which happens when the Disconnected posted by handleRelease is
            // applied.
            queue("VynCallImpl::startCall", [this] { startCall(); });
            return;
        default:
            return;
    }
}

// Both the configuration query and the real call use the same server request and differ in their
// handler. Only the real call stores its id in allocationRequestId_, by which
// dispatchedAllocateCallTo recognises the current attempt. Ids in callRequestIds_ get the URI
// check in onHttpResponse.
void VynCallImpl::sendAllocation(Handler handler, bool keepId) {
    const std::string to = getToAddress();
    const std::string caller = getCustomizedCallerName();
    draxel::ScopedLock lock(requestLock_);
    const std::uint32_t id = send(handler, false, [&](QueltoCRestHelper& helper, QueltoCRestHelper::Completion done) {
        return helper.allocateCallTo(to, caller, std::move(done));
    });
    callRequestIds_.insert(id);
    if (keepId) allocationRequestId_ = id;
}

void VynCallImpl::requestConfig() { sendAllocation(&VynCallImpl::dispatchedRequestConfigTo, false); }

// What ending means depends on how far the call has come. During the version check the check is
// cancelled; during allocation the state simply returns to Disconnected; from Allocated on, the
// media and the server must be told, so the state becomes Disconnecting and the rest runs through
// handleHangup. With no call the method only clears a delayed start.
void VynCallImpl::endCall() {
    if (!onDispatcher()) {
        post("VynCallImpl::endCall", [](VynCallImpl& self) { self.endCall(); });
        return;
    }
    const State::VynCallState state = getCallState();
    DLOG_DEBUG(kLog, "Current state: " << State::toString(state));
    startRequested_ = false;
    switch (state) {
        case State::Initializing: {
            {
                draxel::ScopedLock lock(requestLock_);
                cancelQueltoCRestHelper(versionRequestId_);
                versionRequestId_ = kNoRequest;
                versionRequest_.cancel();
            }
            setCallState(State::NotInitialized);
            return;
        }
        case State::Allocating:
            // The allocation's id stays: its answer finds the state moved on
            // and releases what it brought.
            setCallState(State::Disconnected);
            setCall(nullptr);
            return;
        case State::Allocated:
        case State::Connecting:
        case State::Connected:
            setCallState(State::Disconnecting);
            queue("VynCallImpl::handleHangup", [this] { handleHangup(); });
            return;
        case State::Disconnecting:
            // Ending again while disconnecting skips to the step after the hang-up. A failed
            // hang-up request takes this way too: dispatchedError calls endCall, and the release
            // goes on from here. The handler uses neither argument.
            dispatchedHangupCall(kNoRequest, nullptr);
            return;
        default:
            return;
    }
}

// ---- Requests.

template <typename Send>
std::uint32_t VynCallImpl::send(Handler handler, bool isRelease, Send&& start, draxel::RequestScope* slot) {
    // The caller must hold requestLock_, because this reads the shared settings and changes the
    // request tables without locking. A slot is passed for requests where only the newest answer
    // may count: the version, server version and wait requests.
    auto helper = std::make_shared<QueltoCRestHelper>(helperSettings_.server, helperSettings_.clientType,
                                                      helperSettings_.clientId);
    // A plain token and a flag rather than an optional token: GCC 12 reads
    // the optional's moved copy in the lambda as maybe uninitialised.
    const bool scoped = slot != nullptr;
    draxel::RequestScope::Token token = scoped ? slot->begin() : draxel::RequestScope::Token();
    const std::uint32_t id = start(
        *helper,
        draxel::safeTask(this, [handler, scoped, token](VynCallImpl& self, std::uint32_t requestId, std::uint32_t code,
                                                        const std::string& text, bool failed) {
            self.onHttpResponse(requestId, code, text, failed, handler, scoped ? &token : nullptr);
        }));
    // The table keeps the helper alive until its answer has been handled or it is cancelled.
    // Adding it after the start is in order because the completion needs the lock that the caller
    // still holds.
    pendingRequests_.emplace(id, helper);
    if (isRelease) releaseRequestIds_.insert(id);
    return id;
}

// The caller must hold requestLock_. Once the id is gone from the table, onHttpResponse drops a
// completion that arrives late. An id that is not pending changes nothing, so callers may pass one
// that has already finished. They reset their own copy of the id themselves.
void VynCallImpl::cancelQueltoCRestHelper(std::uint32_t requestId) {
    const auto found = pendingRequests_.find(requestId);
    if (found != pendingRequests_.end()) {
        found->second->cancel(requestId);
        pendingRequests_.erase(found);
    }
    releaseRequestIds_.erase(requestId);
    callRequestIds_.erase(requestId);
}

void VynCallImpl::releaseQueltoCRestHelper(std::uint32_t requestId) {
    // Unlike cancelling, this just forgets a request that has finished. onHttpResponse calls it
    // last, because the id sets erased here decide how the answer is treated.
    pendingRequests_.erase(requestId);
    releaseRequestIds_.erase(requestId);
    callRequestIds_.erase(requestId);
}

void VynCallImpl::onHttpResponse(std::uint32_t requestId, std::uint32_t code, const std::string& text, bool failed,
                                 Handler handler, const draxel::RequestScope::Token* slot) {
    try {
        // The answer is classified here under the lock, but handlers and errors are posted to the
        // dispatcher and run later. When failed is true, code is a client result and not an HTTP
        // status, which is why such errors are reported as NET_ERROR. The lock must be re-entrant,
        // since sendWaitRequest takes it again below.
        draxel::ScopedLock lock(requestLock_);
        DLOG_DEBUG(kLog, "onHttpResponse entry");
        if (pendingRequests_.count(requestId) == 0) {
            // Cancelled while its completion was on its way: no answer.
            DLOG_DEBUG(kLog, "Dropping the completion of request " << requestId << ", no longer pending");
            return;
        }
        // A slot's answer (and its failure) does nothing once the slot has
        // moved on by the time it runs.
        const auto deliver = [&](const std::string& name, std::function<void(VynCallImpl&)> fn) {
            post(name, slot ? slot->bind(std::move(fn)) : std::move(fn));
        };
        const auto dispatchAnswer = [&](Answer answer) {
            deliver("VynCallImpl::dispatched",
                    [handler, requestId, answer](VynCallImpl& self) { (self.*handler)(requestId, answer); });
        };
        const auto dispatchError = [&](std::int32_t category) {
            deliver("VynCallImpl::dispatchedError", [requestId, category, code](VynCallImpl& self) {
                self.dispatchedError(requestId, category, code);
            });
        };
        const bool isRelease = releaseRequestIds_.count(requestId) != 0;
        if (!failed && code >= 200 && code <= 299) {
            JSONValue value = JSONParser::parse(text);
            auto* object = std::get_if<JSONBox<JSONObject>>(&value);
            if (object != nullptr) {
                auto answer = std::make_shared<JSONObject>(std::move(object->get()));
                // An answer carrying an "error" object passes without URIs, so that decodeConfig
                // can report the server's own error. Otherwise both URIs must be server paths,
                // because later requests are sent to them: the long poll to one, the offer, answer
                // and hang-up to the other.
                if (callRequestIds_.count(requestId) != 0 && jsonObject(*answer, "error") == nullptr &&
                    (!isServerPath(jsonText(*answer, "resource-uri", std::string())) ||
                     !isServerPath(jsonText(*answer, "longpoll-uri", std::string())))) {
                    DLOG_ERROR(kLog, "The call object of request " << requestId << " does not name server paths");
                    dispatchError(Category::UNKNOWN_ERROR);
                } else {
                    dispatchAnswer(std::move(answer));
                }
            } else if (isRelease) {
                // Any 2xx answer to a release is its success, body or none.
                dispatchAnswer(nullptr);
            } else {
                dispatchError(Category::UNKNOWN_ERROR);
            }
        } else if (!failed && code == 404 && requestId == serverVersionRequestId_) {
            auto answer = std::make_shared<JSONObject>();
            (*answer)["vynServerVersion"] = std::string("Unknown");
            dispatchAnswer(std::move(answer));
        } else if (isRelease) {
            DLOG_WARNING(kLog, "Ignoring error (" << code << ") from release request " << requestId);
            // A failed release is handed on as an empty answer. For a normal hang-up this lets
            // dispatchedReleaseCall queue the local clean-up, so the call can reach Disconnected
            // even if the server never confirmed.
            dispatchAnswer(nullptr);
        } else if (requestId == waitRequestId_ && waitRequestId_ != kNoRequest) {
            const auto now = draxel::steadyNow(time_.get());
            // A failed long poll is tolerated for a while. The first error notes the time and
            // polls again. An error 14999999 microseconds later is not above the limit and polls
            // once more, while one at 15000000 ends the call. dispatchedWait clears the noted time
            // on a successful answer, so only an unbroken run of errors counts.
            if (!waitErrorStart_) {
                DLOG_WARNING(kLog, "Received first wait event error (" << code << ") from request " << requestId
                                                                       << ", noting current time");
                waitErrorStart_ = now;
                sendWaitRequest(callCopy_);
            } else {
                const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(now - *waitErrorStart_);
                if (elapsed.count() > kWaitErrorLimitMicros) {
                    DLOG_ERROR(kLog, "Wait event error (" << code << ") from request " << requestId
                                                          << " detected over wait event threshold");
                    dispatchError(failed ? Category::NET_ERROR : Category::HTTP_ERROR);
                } else {
                    DLOG_WARNING(kLog, "Wait event error (" << code << ") from request " << requestId
                                                            << " detected but wait event threshold not exceeded yet, "
                                                            << elapsed.count());
                    sendWaitRequest(callCopy_);
                }
            }
        } else {
            dispatchError(failed ? Category::NET_ERROR : Category::HTTP_ERROR);
        }
        releaseQueltoCRestHelper(requestId);
        DLOG_DEBUG(kLog, "onHttpResponse exit");
    } catch (const std::exception& e) {
        DLOG_ERROR(kLog, "Handling the answer of request " << requestId << " failed: " << e.what());
    }
}

// The long poll is a chain: each answer or tolerated error sends the next request. A null call
// ends the chain, which is how polling stops once the call record has been cleared.
void VynCallImpl::sendWaitRequest(const std::shared_ptr<QueltoCRestCall>& call) {
    if (!call) return;
    const std::string uri = call->getLongpollUri();
    draxel::ScopedLock lock(requestLock_);
    if (!isServerPath(uri)) {
        DLOG_ERROR(kLog, "The call's long-poll URI is not a server path; no wait request sent");
        return;
    }
    waitRequestId_ = send(
        &VynCallImpl::dispatchedWait, false,
        [&](QueltoCRestHelper& helper, QueltoCRestHelper::Completion done) {
            return helper.wait(uri, std::move(done));
        },
        &waitRequest_);
}

// ---- Answer handlers.

void VynCallImpl::dispatchedError(std::uint32_t requestId, std::int32_t category, std::uint32_t code) {
    DLOG_DEBUG(kLog, "dispatchedError entry");
    std::string message;
    // For network errors the code is a client result, and its printed name becomes the message.
    // For the other categories the message stays empty and the code is the HTTP status that came
    // back.
    if (category == Category::NET_ERROR) {
        std::ostringstream name;
        name << static_cast<draxel::http::HttpClientResult::Result>(code);
        message = name.str();
    }
    (void)requestId;
    generateError(category, static_cast<std::int32_t>(code), message);
    {
        draxel::ScopedLock lock(requestLock_);
        waitErrorStart_.reset();
    }
    // The state decides what a failure does. A failed version check returns to NotInitialized, a
    // failed allocation to Disconnected, and a failed request during a live call starts the
    // hang-up.
    endCall();
    DLOG_DEBUG(kLog, "dispatchedError exit");
}

void VynCallImpl::dispatchedIgnore(std::uint32_t id, Answer /*answer*/) {
    DLOG_DEBUG(kLog, "dispatchedIgnore entry/exit(" << id << ")");
}

void VynCallImpl::dispatchedVersion(std::uint32_t /*id*/, Answer answer) {
    {
        // Only the current version request answers (versionRequest_).
        draxel::ScopedLock lock(requestLock_);
        versionRequestId_ = kNoRequest;
    }
    const std::string text = answer ? jsonText(*answer, "apiVersion", std::string()) : std::string();
    unsigned numbers[4] = {0, 0, 0, 0};
    if (text.empty() || !vynlink::parseApiVersion(text, numbers)) {
        DLOG_ERROR(kLog, "Invalid version string: " << text);
        generateError(Category::INVALID_API_VERSION_ERROR, 0, "Invalid API version: " + text);
        setCallState(State::NotInitialized);
    } else if (numbers[0] != 1 || numbers[1] != 0) {
        DLOG_ERROR(kLog, "This library is not compatible with the server.");
        generateError(Category::UNSUPPORTED_API_VERSION_ERROR, 0, "Incompatible API version: " + text);
        setCallState(State::NotInitialized);
    } else {
        // The state change is posted, not made directly, so that it comes ahead of the functions
        // posted below. startCall needs to find Disconnected; if it still saw Initializing it
        // would only set startRequested_ again.
        post("VynCallImpl::setCallState", [](VynCallImpl& self) { self.setCallState(State::Disconnected); });
        if (configurationPrefetched_) {
            post("VynCallImpl::notifyServerConfigurationPrepared",
                 [](VynCallImpl& self) { self.notifyServerConfigurationPrepared(); });
            DLOG_DEBUG(kLog,
                       "Proper configuration is prefeteched from full server url, no need to requestConfig again!");
            if (startRequested_) {
                post("VynCallImpl::notifyAutoCallExecuted", [](VynCallImpl& self) { self.notifyAutoCallExecuted(); });
                post("VynCallImpl::startCall", [](VynCallImpl& self) { self.startCall(); });
            }
        } else if (!getToAddress().empty()) {
            // The configuration depends on who is called, so it is requested only when an address
            // is set. A delayed start is then picked up by configAutoStartCall when the answer
            // arrives.
            post("VynCallImpl::requestConfig", [](VynCallImpl& self) { self.requestConfig(); });
        } else {
            DLOG_ERROR(kLog, "toURL is not set, cannot use feature starting call automatically!");
        }
    }
    sendServerVersionRequest();
}

void VynCallImpl::dispatchedServerVersion(std::uint32_t /*id*/, Answer answer) {
    {
        // Only the latest server-version request answers (serverVersionRequest_).
        draxel::ScopedLock lock(requestLock_);
        serverVersionRequestId_ = kNoRequest;
    }
    const std::string text = answer ? jsonText(*answer, "vynServerVersion", std::string()) : std::string();
    // Everything up to the first underscore is cut off: "abc_2.5" becomes "2.5" and "a_b_c"
    // becomes "b_c". Text without an underscore is kept whole, and a missing answer gives an empty
    // version.
    const std::size_t underscore = text.find('_');
    setServerVersion(underscore == std::string::npos ? text : text.substr(underscore + 1));
}

// Both the configuration query and the allocation pass their answers through here. True means that
// a call record has been stored and the video settings applied. On false the caller must not go
// on: for an error object, the error has already been published and endCall has run.
bool VynCallImpl::decodeConfig(std::uint32_t requestId, const Answer& answer) {
    DLOG_DEBUG(kLog, "decodeConfig entry");
    if (!answer) {
        DLOG_ERROR(kLog, "Decode config returned a NULL object.");
        return false;
    }
    if (const JSONObject* error = jsonObject(*answer, "error")) {
        const int category = jsonInt(*error, "category", 0);
        const int code = jsonInt(*error, "code", 0);
        const std::string message = jsonText(*error, "message", std::string());
        DLOG_ERROR(kLog, "Decode config returned an error.");
        DLOG_ERROR(kLog, "decodeConfig: error - "
                             << Category::toString(static_cast<Category::QueltoCRestErrorCategory>(category)) << ", "
                             << code << ", " << message);
        generateError(category, code, message);
        endCall();
        return false;
    }
    DLOG_INFO(kLog, "Processing call object");
    // Without a value from the server the delay is -1, which configAutoStartCall treats as no
    // automatic call.
    setAutoCallAfterSecs(jsonInt(*answer, "autoCallAfterSecs", -1));
    auto record = std::make_shared<QueltoCRestCallImpl>(getFactory());
    record->setRequestID(static_cast<std::int32_t>(requestId));
    record->setCallID(jsonText(*answer, "id", std::string()));
    record->setType(jsonText(*answer, "type", std::string()));
    record->setLongpollUri(jsonText(*answer, "longpoll-uri", std::string()));
    record->setResourceUri(jsonText(*answer, "resource-uri", std::string()));
    record->setIv(jsonText(*answer, "iv", std::string()));
    record->setCreds(jsonText(*answer, "creds", std::string()));
    record->setUseSRTP(jsonBool(*answer, "useSRTP", false));
    DLOG_INFO(kLog, "Setting the call object");
    setCall(record);
    const std::string policy = jsonText(*answer, "videoPolicy", "sendrecv");
    {
        draxel::ScopedLock lock(requestLock_);
        videoPolicy_ = policy;
    }
    // Here sendrecv leaves the outgoing mute state alone, so a choice the user made beforehand
    // survives. applyVideoPolicyOnPrefetch differs in that it unmutes for the same policy.
    if (policy == "sendrecv") {
        setSelfVideoActive(true);
    } else if (policy == "recvonlyinitially") {
        setSelfVideoActive(true);
        setVideoOutMuteState(Mute::Muted);
    } else {
        setSelfVideoActive(false);
        setVideoOutMuteState(Mute::Muted);
    }
    setRemoteDisplayName(urlDecode(jsonText(*answer, "name", getToAddress())));
    DLOG_DEBUG(kLog, "decodeConfig exit");
    return true;
}

void VynCallImpl::dispatchedRequestConfigTo(std::uint32_t id, Answer answer) {
    if (decodeConfig(id, answer)) {
        configAutoStartCall();
        // Before a call only sendrecv gives the user the video control; recvonlyinitially gets it
        // after allocation. The policy read here is the one decodeConfig has just stored.
        setVideoControlEnabled(videoPolicy() == "sendrecv");
    }
    // The callbacks are told even when the answer was an error, so anyone waiting for the
    // configuration is not left waiting.
    post("VynCallImpl::notifyServerConfigurationPrepared",
         [](VynCallImpl& self) { self.notifyServerConfigurationPrepared(); });
}

void VynCallImpl::dispatchedAllocateCallTo(std::uint32_t id, Answer answer) {
    bool current = false;
    {
        draxel::ScopedLock lock(requestLock_);
        // Two things must hold for the answer to count: it belongs to the latest allocation, and
        // the call is still being allocated. If the user ended the call and started another, the
        // state is Allocating again but the id differs, so the old answer is turned away.
        current = id == allocationRequestId_ && getCallState() == State::Allocating;
        if (id == allocationRequestId_) allocationRequestId_ = kNoRequest;
    }
    if (!current) {
        // Ended (or superseded) while allocating: the call the server made is
        // released and nothing connects.
        const std::string uri = answer && jsonObject(*answer, "error") == nullptr
                                    ? jsonText(*answer, "resource-uri", std::string())
                                    : std::string();
        DLOG_INFO(kLog, "Allocation answer " << id << " arrived after the call ended");
        if (isServerPath(uri)) {
            draxel::ScopedLock lock(requestLock_);
            // Marking this as a release means a failure is logged and ignored. Sent as an ordinary
            // request, its failure would reach dispatchedError, whose endCall could end a newer
            // call.
            send(&VynCallImpl::dispatchedIgnore, true,
                 [&](QueltoCRestHelper& helper, QueltoCRestHelper::Completion done) {
                     return helper.releaseCall(uri, std::move(done));
                 });
        }
        return;
    }
    if (!decodeConfig(id, answer)) return;
    DLOG_INFO(kLog, "Setting the call state");
    // decodeConfig has already stored the call record by now, and handleConnect reads it through
    // currentCall() on the task thread, so the task must be queued after both steps.
    setCallState(State::Allocated);
    const std::string policy = videoPolicy();
    setVideoControlEnabled(policy == "sendrecv" || policy == "recvonlyinitially");
    DLOG_INFO(kLog, "Queuing the handleConnect call");
    queue("VynCallImpl::handleConnect", [this] { handleConnect(); });
}

void VynCallImpl::dispatchedWait(std::uint32_t id, Answer answer) {
    DLOG_DEBUG(kLog, "dispatchedWait entry");
    (void)id;
    {
        draxel::ScopedLock lock(requestLock_);
        // A successful poll ends any run of wait errors, so the next error starts a new time
        // limit.
        waitRequestId_ = kNoRequest;
        waitErrorStart_.reset();
    }
    const JSONObject empty;
    const JSONObject& object = answer ? *answer : empty;
    auto error = std::make_shared<QueltoCRestWaitErrorImpl>(getFactory());
    auto event = std::make_shared<QueltoCRestWaitEventImpl>(getFactory());
    const std::string name = jsonText(object, "event", std::string());
    const std::string sdp = jsonText(object, "sdp", std::string());
    event->setEvent(name);
    event->setSdp(sdp);
    const JSONObject* errorObject = jsonObject(object, "error");
    if (errorObject != nullptr) {
        error->setCategory(static_cast<Category::QueltoCRestErrorCategory>(jsonInt(*errorObject, "category", 0)));
        error->setCode(jsonInt(*errorObject, "code", 0));
        error->setMessage(jsonText(*errorObject, "message", std::string()));
    }
    event->setError(error);
    std::shared_ptr<std::string> contact;
    // The pointer stays null when the server sent no contact, and the handlers then leave the
    // media's contact header as it is. An empty text, in contrast, is passed on and set.
    if (jsonHasText(object, "contact")) contact = std::make_shared<std::string>(jsonText(object, "contact", ""));

    // The state is read once, before the event is handled. After a "bye" in a live call it still
    // holds the earlier value although endCall has moved the call to Disconnecting, so the last
    // branch polls again, and dispatchedHangupCall cancels that poll later.
    const State::VynCallState state = getCallState();
    std::string taskName;
    std::function<void()> task;
    const auto publish = [&] {
        getEvent()->push_back(event);
        notifyEvent(event, true);
    };
    if (name == "bye") {
        DLOG_INFO(kLog, "dispatchedWait: bye");
        // An ordinary "bye" is not published. Only one that carries an error with a category other
        // than 0 reaches the listeners.
        if (errorObject != nullptr && error->getCategory() != 0) publish();
        if (state == State::Disconnecting) {
            DLOG_DEBUG(kLog, "Call is disconnecting");
            return;
        }
        if (state == State::Disconnected) {
            DLOG_DEBUG(kLog, "Call is disconnected");
            setCall(nullptr);
            return;
        }
        endCall();
    } else if (name == "offerrequest") {
        DLOG_INFO(kLog, "dispatchedWait: offerrequest");
        // The event handlers touch the media, so they run on the task thread. They are only chosen
        // here, and queued at the end if the call was live when the event arrived.
        taskName = kHandleOfferRequest;
        task = [this, contact] { handleOfferRequest(contact); };
    } else if (name == "offer") {
        DLOG_INFO(kLog, "dispatchedWait: offer");
        taskName = kHandleOffer;
        task = [this, contact, sdp] { handleOffer(contact, sdp); };
    } else if (name == "answer") {
        DLOG_INFO(kLog, "dispatchedWait: answer");
        taskName = kHandleAnswer;
        task = [this, contact, sdp] { handleAnswer(contact, sdp); };
    } else if (name == "keyframe") {
        DLOG_INFO(kLog, "dispatchedWait: keyframe");
        taskName = "VynCallImpl::handleKeyFrame";
        task = [this] { handleKeyFrame(); };
    } else if (name == "timeout") {
        // The server had nothing to report within its time. No task is chosen, so the method just
        // polls again.
        DLOG_INFO(kLog, "dispatchedWait: timeout");
    } else if (name == "error") {
        const int category = error->getCategory();
        // In SIP, 491 means that both sides made a request at the same moment. The call can go on,
        // so this is logged and not published, and the same holds for an invalid call state. Other
        // errors are published, but they do not end the call here either.
        if (category == Category::SIP_ERROR && error->getCode() == 491) {
            DLOG_WARNING(kLog, "dispatchedWait: Glare condition detected - " << error->getMessage());
        } else if (category == Category::INVALID_CALL_STATE) {
            DLOG_WARNING(kLog, "dispatchedWait: Ignoring invalid call state - " << error->getCode() << ", "
                                                                                << error->getMessage());
        } else {
            DLOG_ERROR(kLog, "dispatchedWait: error - " << Category::toString(error->getCategory()) << ", "
                                                        << error->getCode() << ", " << error->getMessage());
            publish();
        }
    } else {
        DLOG_WARNING(kLog, "dispatchedWait: Unknown Event (" << name << ")");
    }

    if (state == State::Disconnected) {
        DLOG_DEBUG(kLog, "Call is disconnected");
        setCall(nullptr);
    } else if (state == State::Disconnecting) {
        DLOG_DEBUG(kLog, "Call is disconnecting");
    } else {
        if (task) queue(taskName, std::move(task));
        sendWaitRequest(getCall());
    }
    DLOG_DEBUG(kLog, "dispatchedWait exit");
}

void VynCallImpl::dispatchedHangupCall(std::uint32_t /*id*/, Answer /*answer*/) {
    {
        // The long poll is stopped first, both the pending request and an answer already posted,
        // so no further event is handled for a call that is being released.
        draxel::ScopedLock lock(requestLock_);
        cancelQueltoCRestHelper(waitRequestId_);
        waitRequestId_ = kNoRequest;
        waitRequest_.cancel();
    }
    if (systemMonitor_->getNetworkStatus() == NetEvent::NETWORK_EVENT_INTERFACE_ONLINE) {
        const auto call = getCall();
        const std::string uri = call ? call->getResourceUri() : std::string();
        if (isServerPath(uri)) {
            draxel::ScopedLock lock(requestLock_);
            // The local clean-up waits for the answer to this request. As it is marked as a
            // release, any outcome leads to dispatchedReleaseCall, which queues handleRelease. The
            // lines after this branch queue it directly when the server cannot be asked.
            send(&VynCallImpl::dispatchedReleaseCall, true,
                 [&](QueltoCRestHelper& helper, QueltoCRestHelper::Completion done) {
                     return helper.releaseCall(uri, std::move(done));
                 });
            return;
        }
        DLOG_ERROR(kLog, "No server path to release the call at; releasing locally");
    } else {
        DLOG_DEBUG(kLog, "Device status not currently online, only performing local call cleanup tasks");
    }
    queue("VynCallImpl::handleRelease", [this] { handleRelease(); });
}

void VynCallImpl::dispatchedReleaseCall(std::uint32_t /*id*/, Answer /*answer*/) {
    queue("VynCallImpl::handleRelease", [this] { handleRelease(); });
}

// ---- Task thread: connecting, offers and answers, hang-up and release.

namespace {

std::string describe(const ICommonMedia::ErrorPtr& error) {
    // The result has the form (code,domain,description), and an error the media layer did not fill
    // in prints as zero with two empty fields.
    if (!error) return "(0,,)";
    std::ostringstream text;
    text << "(" << error->getCode() << "," << error->getDomain() << "," << error->getDescription() << ")";
    return text.str();
}

}  // namespace

// The answers to these requests are ignored, but their failures are not: they are sent as ordinary
// requests, so an error reaches dispatchedError and ends the call. The URI is read before the lock
// is taken and is checked before each use.
void VynCallImpl::sendAction(const Action& action) {
    const auto call = currentCall();
    const std::string uri = call ? call->getResourceUri() : std::string();
    if (!isServerPath(uri)) {
        DLOG_ERROR(kLog, "The call's resource URI is not a server path; nothing sent");
        return;
    }
    draxel::ScopedLock lock(requestLock_);
    send(&VynCallImpl::dispatchedIgnore, false, [&](QueltoCRestHelper& helper, QueltoCRestHelper::Completion done) {
        return action(helper, uri, std::move(done));
    });
}

// This does more than test: on an empty description it has already reported the error and begun to
// end the call when it returns false, so the caller just returns.
bool VynCallImpl::usableLocalSdp(const std::string& sdp, const char* purpose) {
    if (!sdp.empty()) return true;
    // No description could be made (the connection manager is not ready):
    // nothing is sent, the call fails.
    DLOG_ERROR(kLog, "No local SDP for the " << purpose << "; ending the call");
    generateError(Category::BLANK_SDP, 0, "The local SDP is empty");
    endCall();
    return false;
}

void VynCallImpl::handleConnect() {
    // If self view is already running, the media is initialised and must not be initialised again;
    // the call then only marks that it uses it too. Otherwise handleCommonMedia sets it up.
    // handleRelease relies on both flags to know who is still using the media.
    if (selfViewMedia_ || handleCommonMedia(callMedia_)) {
        DLOG_INFO(kLog, "OnInit succeeded");
        callMedia_ = true;
    } else {
        DLOG_ERROR(kLog, "OnInit failed before starting the call");
        postCallState(State::Disconnected);
        return;
    }
    const auto call = currentCall();
    if (!call) return;
    media_->EnableSRTP(call->getUseSRTP());
    media_->EnableScreenShare(true);
    const std::string iv = call->getIv();
    const std::string creds = call->getCreds();
    // ICE credentials are optional: the step is skipped if either value is empty. If they are
    // present but cannot be used, the call is given up, and handleRelease is queued to shut down
    // the media that was just started.
    if (!iv.empty() && !creds.empty() && !media_->InitializeIceMachine(iv, creds, "ice")) {
        generateError(Category::TURN_CRED_ACQUIRE_FAILED, 0, "Initialize IceMachine failed ");
        DLOG_ERROR(kLog, "Failed to initialize the ice machine");
        postCallState(State::Disconnected);
        queue("VynCallImpl::handleRelease", [this] { handleRelease(); });
        return;
    }
    // Polling begins before the offer goes out, so a request is already waiting at the server when
    // the "answer" event comes. handleAnswer then completes the connection.
    sendWaitRequest(call);
    postCallState(State::Connecting);
    std::string clientType;
    {
        draxel::ScopedLock lock(requestLock_);
        clientType = helperSettings_.clientType;
    }
    // The client type is passed to the media before the local description is requested from it.
    if (const auto props = media_->getCachedProps()) props->SetClientType(clientType);
    const std::string sdp = media_->GetLocalSdp();
    if (!usableLocalSdp(sdp, "offer")) return;
    DLOG_DEBUG(kLog, "Offering a call with SDP:\n" << SDPHandler::MaskSecretsForLog(sdp));
    sendAction([&](QueltoCRestHelper& helper, const std::string& uri, QueltoCRestHelper::Completion done) {
        return helper.offerCall(uri, sdp, std::move(done));
    });
}

// The flag passed in says whether its owner has set up the media. If it is already true only the
// callbacks, camera, orientation and self view are applied again. On failure it stays false and
// nothing is registered.
bool VynCallImpl::handleCommonMedia(std::atomic<bool>& initialised) {
    if (!initialised) {
        if (!media_->OnInit(&draxellogger::getLogger("CommonMedia"), taskQueue_, systemMonitor_)) return false;
    }
    initialised = true;
    const auto self = weak_from_this().lock();
    if (const auto props = media_->getCachedProps()) {
        props->RegisterRequestEventsCallback(self);
        props->RegisterVideoEventsCallback(self);
    }
    initCameraSettings();
    handleOrientation(static_cast<VynOrientationEnum::VynOrientation>(orientation_.load()));
    handleRenderSink(VynStreamTypeEnum::Self);
    return true;
}

// The contact header is updated on each remote description, but connecting happens only once. The
// sinks for remote and shared video are attached after a successful connect. The result is asked
// for anew at the end, so it is true both for a fresh connection and for one made earlier, and
// false without cached properties.
bool VynCallImpl::connectForRemoteDescription(const std::shared_ptr<std::string>& contact) {
    const auto props = media_->getCachedProps();
    if (contact && props) props->SetContactHeader(*contact);
    if (props && !props->IsConnected()) {
        ICommonMedia::ErrorPtr error;
        if (media_->OnConnect(&error)) {
            DLOG_INFO(kLog, "OnConnect completed successfully.");
            handleRenderSink(VynStreamTypeEnum::Remote);
            handleRenderSink(VynStreamTypeEnum::Share);
        } else {
            DLOG_ERROR(kLog, "Failed to connect " << describe(error));
        }
    }
    return props && props->IsConnected();
}

void VynCallImpl::handleOffer(const std::shared_ptr<std::string>& contact, const std::string& sdp) {
    if (!isCommonMediaInitialized()) return;
    if (!connectForRemoteDescription(contact)) return;
    DLOG_DEBUG(kLog, "Offered a call with SDP:\n" << SDPHandler::MaskSecretsForLog(sdp));
    // The order carries the exchange: the remote description is stored, the streams are updated
    // from it, and only then is the local description requested for the answer. If the update
    // fails no answer is sent and the call is left as it is.
    media_->SetRemoteSdp(sdp);
    ICommonMedia::ErrorPtr error;
    if (media_->UpdateStreams(sdp, &error)) {
        const std::string local = media_->GetLocalSdp();
        if (!usableLocalSdp(local, "answer")) return;
        DLOG_DEBUG(kLog, "Answering a call with SDP:\n" << SDPHandler::MaskSecretsForLog(local));
        sendAction([&](QueltoCRestHelper& helper, const std::string& uri, QueltoCRestHelper::Completion done) {
            return helper.answerCall(uri, local, std::move(done));
        });
    } else {
        DLOG_ERROR(kLog, "Failed to update streams " << describe(error));
    }
}

void VynCallImpl::handleAnswer(const std::shared_ptr<std::string>& contact, const std::string& sdp) {
    if (!isCommonMediaInitialized()) return;
    if (!connectForRemoteDescription(contact)) return;
    DLOG_DEBUG(kLog, "Accepting a call with SDP:\n" << SDPHandler::MaskSecretsForLog(sdp));
    media_->SetRemoteSdp(sdp);
    ICommonMedia::ErrorPtr error;
    if (media_->UpdateStreams(sdp, &error)) {
        DLOG_INFO(kLog, "Updated streams on answer response.");
        // Only the first answer completes the call: the stored mute choices are applied to the
        // media and Connected is posted. An answer to a later re-offer arrives in Connected and
        // just updates the streams.
        if (callState_.load() == State::Connecting) {
            handleMute(true, audioOutMuteState_.load() == Mute::Muted);
            handleMute(false, videoOutMuteState_.load() == Mute::Muted);
            postCallState(State::Connected);
        }
    } else {
        DLOG_ERROR(kLog, "Failed to update streams " << describe(error));
    }
}

void VynCallImpl::handleOfferRequest(const std::shared_ptr<std::string>& contact) {
    if (!isCommonMediaInitialized()) return;
    // The old remote description is dropped before the local one is made, so the new offer does
    // not build on the previous exchange.
    media_->ResetRemoteSdp();
    const auto props = media_->getCachedProps();
    if (contact && props) props->SetContactHeader(*contact);
    const std::string sdp = media_->GetLocalSdp();
    if (!usableLocalSdp(sdp, "re-offer")) return;
    DLOG_DEBUG(kLog, "Reset remote SDP and offering a call with SDP:\n" << SDPHandler::MaskSecretsForLog(sdp));
    sendAction([&](QueltoCRestHelper& helper, const std::string& uri, QueltoCRestHelper::Completion done) {
        return helper.reofferCall(uri, sdp, std::move(done));
    });
}

void VynCallImpl::handleKeyFrame() {
    // This serves the server's wish for a full picture, so the media sends one. OnRequestKeyFrame
    // is the opposite direction: the media needs one from the other side and asks through the
    // server.
    if (!isCommonMediaInitialized()) return;
    ICommonMedia::ErrorPtr error;
    if (media_->SendKeyFrame(&error)) {
        DLOG_INFO(kLog, "Sent key frame.");
    } else {
        DLOG_ERROR(kLog, "Failed to send key frame " << describe(error));
    }
}

// The media layer asks here for a new offer. It is skipped when an offer, an offer request or
// another re-invite is already queued, as that work will exchange descriptions anyway. The checks
// go by task name, so they see only work queued under those constants.
void VynCallImpl::OnRequestReInvite() {
    if (taskQueue_->contains(kHandleOffer)) {
        DLOG_WARNING(kLog, "Squelching reinvite due to pending offer");
        return;
    }
    if (taskQueue_->contains(kHandleOfferRequest)) {
        DLOG_WARNING(kLog, "Squelching reinvite due to pending offer request");
        return;
    }
    if (taskQueue_->contains(kOnRequestReInvite)) {
        DLOG_WARNING(kLog, "Squelching reinvite due to pending reinvite");
        return;
    }
    if (taskQueue_->contains(kHandleAnswer)) {
        // A waiting answer must be applied first, so the re-invite is queued behind it. The state
        // check ends this delay when the call is over; otherwise the request could be queued again
        // for a call that no longer exists.
        const int state = callState_.load();
        if (state == State::Disconnecting || state == State::Disconnected) return;
        DLOG_WARNING(kLog, "Delaying reinvite due to pending answer");
        queue(kOnRequestReInvite, [this] { OnRequestReInvite(); });
        return;
    }
    const std::string sdp = media_->GetLocalSdp();
    if (!usableLocalSdp(sdp, "re-offer")) return;
    DLOG_DEBUG(kLog, "Reoffering call with SDP:\n" << SDPHandler::MaskSecretsForLog(sdp));
    sendAction([&](QueltoCRestHelper& helper, const std::string& uri, QueltoCRestHelper::Completion done) {
        return helper.reofferCall(uri, sdp, std::move(done));
    });
}

void VynCallImpl::OnRequestKeyFrame() {
    DLOG_DEBUG(kLog, "OnRequestKeyFrame");
    sendAction([](QueltoCRestHelper& helper, const std::string& uri, QueltoCRestHelper::Completion done) {
        return helper.requestKeyFrame(uri, std::move(done));
    });
}

// The media hangs up first and the server is told second. Online, the rest is a chain: the answer
// leads to dispatchedHangupCall, which sends the release, whose answer queues handleRelease.
// Offline, or without a usable URI, the chain is skipped and handleRelease is queued at once.
void VynCallImpl::handleHangup() {
    if (!isCommonMediaInitialized()) return;
    ICommonMedia::ErrorPtr error;
    if (!media_->Hangup(&error)) {
        DLOG_ERROR(kLog, "Failed to hang up call " << describe(error));
        return;
    }
    if (systemMonitor_->getNetworkStatus() == NetEvent::NETWORK_EVENT_INTERFACE_ONLINE) {
        const auto call = currentCall();
        const std::string uri = call ? call->getResourceUri() : std::string();
        if (isServerPath(uri)) {
            draxel::ScopedLock lock(requestLock_);
            // This is sent as an ordinary request, so a failure is published. The release still
            // follows, because dispatchedError calls endCall and that continues from
            // Disconnecting.
            send(&VynCallImpl::dispatchedHangupCall, false,
                 [&](QueltoCRestHelper& helper, QueltoCRestHelper::Completion done) {
                     return helper.hangup(uri, std::move(done));
                 });
            return;
        }
    }
    DLOG_DEBUG(kLog, "Device status not currently online, only performing local call cleanup tasks");
    {
        draxel::ScopedLock lock(requestLock_);
        if (waitRequestId_ != kNoRequest) cancelQueltoCRestHelper(waitRequestId_);
        waitRequestId_ = kNoRequest;
        waitRequest_.cancel();
    }
    queue("VynCallImpl::handleRelease", [this] { handleRelease(); });
}

void VynCallImpl::clearMediaSinksAndTerm() {
    // The media lets go of the sinks before the references in streamSinks_ are dropped, and the
    // callbacks are unregistered before OnTerm, so the media does not hold on to the engine after
    // it has shut down.
    media_->SetLocalRenderSink(nullptr, nullptr);
    media_->SetRemoteRenderSink(nullptr, nullptr);
    media_->SetRemotePresoRenderSink(nullptr, nullptr);
    {
        draxel::FastScopedLock lock(sinkLock_);
        for (auto& sink : streamSinks_) sink.reset();
    }
    if (const auto props = media_->getCachedProps()) {
        props->RegisterRequestEventsCallback(nullptr);
        props->RegisterVideoEventsCallback(nullptr);
    }
    media_->OnTerm();
}

void VynCallImpl::handleRelease() {
    // The media is shut down only if the call was using it. If self view shared it, both flags are
    // cleared before handleSelfView(true) runs, so that self view is started afresh instead of
    // appearing to be active already.
    if (callMedia_) {
        clearMediaSinksAndTerm();
        if (selfViewMedia_) {
            selfViewMedia_ = false;
            callMedia_ = false;
            handleSelfView(true);
        }
    }
    callMedia_ = false;
    handleMute(true, false);
    // Video returns to what the policy gives before a call: for sendrecv the control is enabled
    // and outgoing video unmuted, for any other policy the control is off and video muted. A
    // choice made during the call is not kept.
    const bool sendrecv = videoPolicy() == "sendrecv";
    post("VynCallImpl::setVideoInMuteState(Muted)", [](VynCallImpl& self) { self.setVideoInMuteState(Mute::Muted); });
    post("VynCallImpl::setVideoControlEnabled",
         [sendrecv](VynCallImpl& self) { self.setVideoControlEnabled(sendrecv); });
    post("VynCallImpl::setVideoOutMuteState",
         [sendrecv](VynCallImpl& self) { self.setVideoOutMuteState(sendrecv ? Mute::Unmuted : Mute::Muted); });
    // These run on the dispatcher after this task has ended. Disconnected is posted first, which
    // also lets a startCall that was put off during Disconnecting go ahead, and the call record is
    // cleared after it.
    postCallState(State::Disconnected);
    post("VynCallImpl::setCall", [](VynCallImpl& self) { self.setCall(nullptr); });
}

}  // namespace DraxelUnified

// C linkage and default visibility let the function be found by its plain name in the built
// library. A null factory registers nothing. The engine is created in a shared pointer, which
// weak_from_this() needs when the timer is armed and the media callbacks are registered.
extern "C" __attribute__((visibility("default"))) void InjectQueltoCService(
    std::shared_ptr<DraxelUnified::UnifiedFactory> factory) {
    draxel::runEntryPoint("InjectQueltoCService", [&] {
        if (factory) {
            factory->setService<DraxelUnified::VynCall>(100001, std::make_shared<DraxelUnified::VynCallImpl>(factory));
        }
    });
}
