/*
 * Takes the system through start, login, logout and stop, using a state field that decides which
 * request is accepted and what an asynchronous answer means. An accepted request stores its
 * callback, moves to an in-between state and hands the work to the feature-set registry or the
 * authentication handler. The answers come back through the On... methods, which settle the state
 * before they call the stored callback. The feature sets, modes and authenticators come from an
 * XML deployment file, read on first need and then kept. State, callback and loaded lists are
 * shared by these steps without a lock here.
 */
#include "StartupHandlerImpl.h"

#include <cctype>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlversion.h>

#include <cctype>
#include <exception>
#include <utility>

#include "ServiceEventImpl.h"
#include "configservice/ConfigService.h"
#include "draxel/Task.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/cert/CertCacheInterface.h"
#include "draxelnetutils/netutils/GlobalEdgeStateController.h"
#include "locationdiscovery/DiscoverySession.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "systemservice/AuthenticationHandler.h"
#include "systemservice/FeatureSets.h"
#include "systemservice/SystemServiceEventCodesEnum.h"
#include "systemservice/SystemServiceIdsEnum.h"
#include "systemservice/system/SystemServiceParts.h"
#include "zarvikcoreutils/FileUtils.h"
#include "zarvikcoreutils/ScopedTimer.h"
#include "zarvikcoreutils/StringUtils.h"
#include "zarvikcoreutils/ThreadUtils.h"
#include "zarvikcoreutils/XmlParse.h"

namespace DraxelUnified {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("startup-handler");

const char kConfigFileName[] = "StartupHandlerConfig.xml";
// Stands in when the ProductMode setting is missing or empty. It is looked up like a configured
// mode, so the deployment file needs a mode element of this name for it to have any effect.
const char kDefaultMode[] = "default";

// These names go into log lines and dispatcher task names. Which callback method runs is decided
// in the code, not by these strings.
const char kOnSystemStarted[] = "OnSystemStarted";
const char kOnSystemStopped[] = "OnSystemStopped";
const char kOnSystemLoggedIn[] = "OnSystemLoggedIn";
const char kOnSystemLoggedOut[] = "OnSystemLoggedOut";
const char kOnSystemStartFailed[] = "OnSystemStartFailed";
const char kOnSystemLoginFailed[] = "OnSystemLoginFailed";

// Accepts a null node, so callers can test without a check of their own. The comparison is
// case-sensitive and looks at the local name, without a namespace prefix.
bool isElement(xmlNodePtr node, const char* name) {
    return node != nullptr && node->type == XML_ELEMENT_NODE && node->name != nullptr &&
           xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

// The text and CDATA children of an element (or attribute), concatenated.
std::string textOf(xmlNodePtr node) {
    std::string text;
    for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
        // Text inside nested elements is not collected: <store>a<x>b</x>c</store> gives "ac".
        if ((child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) && child->content != nullptr) {
            text += reinterpret_cast<const char*>(child->content);
        }
    }
    return text;
}

// Gives the first match. A missing attribute and an empty one both come back as an empty string,
// so a caller cannot tell them apart.
std::string attributeText(xmlNodePtr node, const char* name) {
    for (xmlAttrPtr attribute = node->properties; attribute != nullptr; attribute = attribute->next) {
        if (attribute->name != nullptr && xmlStrcmp(attribute->name, reinterpret_cast<const xmlChar*>(name)) == 0) {
            // libxml2 lays out the leading fields of xmlAttr like those of xmlNode, children
            // included, which is what lets textOf walk an attribute's value through this cast.
            return textOf(reinterpret_cast<xmlNodePtr>(attribute));
        }
    }
    return {};
}

// Every `name` attribute of the element, in order (an element may repeat it
// only in a tree built by hand; a parsed one has at most one).
std::vector<std::string> attributeTexts(xmlNodePtr node, const char* name) {
    std::vector<std::string> texts;
    for (xmlAttrPtr attribute = node->properties; attribute != nullptr; attribute = attribute->next) {
        if (attribute->name != nullptr && xmlStrcmp(attribute->name, reinterpret_cast<const xmlChar*>(name)) == 0) {
            texts.push_back(textOf(reinterpret_cast<xmlNodePtr>(attribute)));
        }
    }
    return texts;
}

// Leading decimal digits (after white space); anything else, or a value too
// large for 32 bits, gives 0. A sign is not a digit: "-5" is 0, never a
// wrapped-around number.
std::uint32_t featureSetId(xmlNodePtr node) {
    const std::string text = textOf(node);
    std::size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])) != 0) ++at;
    std::uint64_t value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        value = value * 10 + static_cast<std::uint64_t>(text[at] - '0');
        // Checked after each digit, so the 64-bit value itself cannot overflow: 4294967295 is
        // kept, 4294967296 gives 0. Characters after the digits are ignored, so " 42x" gives 42.
        if (value > 0xFFFFFFFFull) return 0;
    }
    return static_cast<std::uint32_t>(value);
}

// Appends to ids in document order and keeps duplicates. With dropZero, entries without a usable
// number are left out; without it they stay in the list as 0. Start sets are read with dropZero,
// login sets without.
void readFeatureSets(xmlNodePtr list, std::vector<std::uint32_t>& ids, bool dropZero) {
    for (xmlNodePtr entry = list->children; entry != nullptr; entry = entry->next) {
        if (!isElement(entry, "featureSet")) {
            continue;
        }
        const std::uint32_t id = featureSetId(entry);
        if (dropZero && id == 0) {
            continue;
        }
        if (dropZero) {
            DLOG_INFO(kLog, "Adding startFeatureSets " << id);
        }
        ids.push_back(id);
    }
}

}  // namespace

StartupHandlerImpl::StartupHandlerImpl(std::shared_ptr<UnifiedFactory> factory,
                                       std::shared_ptr<DiscoverySession> discoverySession)
    : UnifiedBusinessObjectImpl(std::move(factory), true, "StartupHandlerImpl"),
      startFeatureSets_(std::make_shared<std::vector<std::uint32_t>>()),
      discoverySession_(std::move(discoverySession)) {
    // Comes after the member initialisers, so the empty start list and the discovery session are
    // in place before the object is committed.
    commitToServicesDispatcher();
}

void StartupHandlerImpl::addObserver(std::weak_ptr<StartupHandlerObserver> observer) {
    // The weak pointer is locked to convert it to the base observer type. An observer that is
    // already gone is passed on as an empty weak pointer.
    UnifiedBusinessObjectImpl::addObserver(std::weak_ptr<UnifiedBusinessObjectObserver>(observer.lock()));
}

void StartupHandlerImpl::removeObserver(std::weak_ptr<StartupHandlerObserver> observer) {
    UnifiedBusinessObjectImpl::removeObserver(std::weak_ptr<UnifiedBusinessObjectObserver>(observer.lock()));
}

std::shared_ptr<StartupHandlerNotifiers> StartupHandlerImpl::getStartupHandlerNotifiers() {
    // Must come before notifiers() is read. The cast below gives null if the notifiers are of
    // another type.
    initNotifiers();
    return std::dynamic_pointer_cast<StartupHandlerNotifiers>(notifiers());
}

// --- helpers -------------------------------------------------------------------

std::shared_ptr<SystemServiceParts> StartupHandlerImpl::systemService() const {
    // Null when the factory has no such service or when it does not implement SystemServiceParts;
    // the callers in this code test for that.
    return std::dynamic_pointer_cast<SystemServiceParts>(
        getFactory()->getService(SystemServiceParts::kSystemServiceTypeId));
}

std::shared_ptr<FeatureSets> StartupHandlerImpl::featureSets() const {
    auto service = systemService();
    return service ? service->getFeatureSets() : nullptr;
}

// Hands out the stored callback and leaves callback_ empty, so one request is answered at most
// once. As the member is free again before the call, the callback may itself begin the next
// request.
std::shared_ptr<StartupHandlerCallback> StartupHandlerImpl::takeCallback(const char* operation) {
    if (!callback_) {
        DLOG_INFO(kLog, "The StartupHandlerCallback set was null so cannot call " << operation);
        return nullptr;
    }
    DLOG_INFO(kLog, "Calling startupHandlerCallback." << operation);
    return std::move(callback_);
}

// Reports a refused request with a single detached event. The callback comes as a parameter and
// callback_ is not touched, so refusing a second request does not disturb the one still in
// progress.
void StartupHandlerImpl::refuse(const std::shared_ptr<StartupHandlerCallback>& callback, std::uint32_t code,
                                bool loginFailure) {
    auto events = std::make_shared<ServiceEventVector>();
    events->push_back(std::make_shared<ServiceEventImpl>(getFactory(), code, SystemServiceIdsEnum::SystemService,
                                                         static_cast<ServiceEventSeverityEnum::ServiceEventSeverity>(3),
                                                         true, true));
    if (!callback) {
        DLOG_INFO(kLog, "The StartupHandlerCallback set was null so cannot call "
                            << (loginFailure ? kOnSystemLoginFailed : kOnSystemStartFailed));
        return;
    }
    const std::string name =
        std::string("StartupHandlerCallback::") + (loginFailure ? kOnSystemLoginFailed : kOnSystemStartFailed);
    // The answer goes through the dispatcher's queue instead of being called from within the
    // request. The lambda shares ownership of callback and events, which keeps both alive until it
    // runs.
    getFactory()->getServicesDispatcher()->enqueue(
        [callback, events, loginFailure]() {
            if (loginFailure) {
                callback->OnSystemLoginFailed(events);
            } else {
                callback->OnSystemStartFailed(events);
            }
        },
        name);
}

// The flag loginFailure picks the method that is called: true for OnSystemLoginFailed, false for
// OnSystemStartFailed. Stop and Logout pass false, so their refusals arrive through
// OnSystemStartFailed too. The state itself is not changed.
void StartupHandlerImpl::refuseState(const std::shared_ptr<StartupHandlerCallback>& callback, const char* operation,
                                     bool loginFailure) {
    DLOG_INFO(kLog, "Error: The current startup handler state is not ready to " << operation << " - currently in state "
                                                                                << StartupStateEnum::toString(state_));
    refuse(callback, SystemServiceEventCodesEnum::InvalidStartupHandlerState, loginFailure);
}

// --- start and stop --------------------------------------------------------------

void StartupHandlerImpl::Start(std::shared_ptr<StartupHandlerCallback> callback) {
    ZarvikCoreUtils::ScopedTimer timer("StartupHandler.Start");
    DLOG_INFO(kLog, "Starting...");
    if (state_ != StartupStateEnum::STOPPED) {
        refuseState(callback, "start", false);
        return;
    }
    // Loaded before the state changes, so a file that cannot be read leaves the handler STOPPED
    // and Start can be called again.
    if (!loadConfig()) {
        refuse(callback, SystemServiceEventCodesEnum::ErrorReadingConfig, false);
        return;
    }
    auto registry = featureSets();
    if (!registry) {
        DLOG_ERROR(kLog, "No feature-set registry, cannot start");
        refuse(callback, SystemServiceEventCodesEnum::UnknownStartFeatureSetFailure, false);
        return;
    }
    // Each begin tag is closed by an end tag with the same name in the method that finishes the
    // operation; rename both together.
    ZarvikCoreUtils::ScopedTimer::TagBeginAsyncFlow("StartupHandler.Start");
    // State and callback are set before the registry is called. If it answered during the call,
    // OnFeatureSetsStarted would otherwise not find STARTING and would drop the answer.
    state_ = StartupStateEnum::STARTING;
    callback_ = std::move(callback);
    DLOG_INFO(kLog, "Starting featuresets (" << startFeatureSets_->size() << ")");
    // The registry gets its own copy of the ids, so nothing it does to the vector reaches
    // startFeatureSets_. Because of shared_from_this, the handler must be owned by a shared
    // pointer.
    registry->Start(shared_from_this(), std::make_shared<std::vector<std::uint32_t>>(*startFeatureSets_));
}

void StartupHandlerImpl::OnFeatureSetsStarted(std::shared_ptr<std::vector<std::uint32_t>>) {
    ZarvikCoreUtils::ScopedTimer timer("StartupHandler.OnFeatureSetsStarted");
    // An answer that arrives in another state is dropped, and a callback stored for a different
    // operation stays where it is.
    if (state_ != StartupStateEnum::STARTING) {
        return;
    }
    // Set before the callback runs, so OnSystemStarted can call Login directly and be accepted.
    state_ = StartupStateEnum::STARTED;
    if (auto callback = takeCallback(kOnSystemStarted)) {
        ZarvikCoreUtils::ScopedTimer callTimer("StartupHandler.OnFeatureSetsStarted_Callback_OnSystemStarted");
        callback->OnSystemStarted();
    }
    ZarvikCoreUtils::ScopedTimer::TagEndAsyncFlow("StartupHandler.Start");
}

void StartupHandlerImpl::OnFeatureSetsStartFailed(std::shared_ptr<std::vector<std::uint32_t>>,
                                                  ServiceEventVectorPtr events) {
    ZarvikCoreUtils::ScopedTimer timer("StartupHandler.OnFeatureSetsStartFailed");
    if (state_ != StartupStateEnum::STARTING) {
        return;
    }
    // Back to STOPPED, which is the state Start requires, so the caller can try again, even from
    // within the callback.
    state_ = StartupStateEnum::STOPPED;
    if (auto callback = takeCallback(kOnSystemStartFailed)) {
        ZarvikCoreUtils::ScopedTimer callTimer("StartupHandler.OnFeatureSetsStartFailed_Callback_OnSystemStartFailed");
        callback->OnSystemStartFailed(std::move(events));
    }
    ZarvikCoreUtils::ScopedTimer::TagEndAsyncFlow("StartupHandler.Start");
}

void StartupHandlerImpl::Stop(std::shared_ptr<StartupHandlerCallback> callback) {
    ZarvikCoreUtils::ScopedTimer timer("StartupHandler.Stop");
    DLOG_INFO(kLog, "Stopping...");
    auto registry = featureSets();
    // Only STARTED is accepted: a logged-in system has to complete a logout first. A missing
    // registry is reported as a state refusal as well.
    if (state_ != StartupStateEnum::STARTED || !registry) {
        refuseState(callback, "stop", false);
        return;
    }
    ZarvikCoreUtils::ScopedTimer::TagBeginAsyncFlow("StartupHandler.Stop");
    state_ = StartupStateEnum::STOPPING;
    callback_ = std::move(callback);
    // Works from the present startFeatureSets_, so the list must still hold the ids that Start
    // used. ResetConfig replaces it with an empty one.
    registry->Stop(shared_from_this(), std::make_shared<std::vector<std::uint32_t>>(*startFeatureSets_));
}

// Serves two operations, and the state tells them apart: in STOPPING this is the end of Stop, in
// LOGGING_OUT it is the middle of Logout, with the authenticator cleanup still to come. In other
// states the answer is ignored.
void StartupHandlerImpl::OnFeatureSetsStopped(std::shared_ptr<std::vector<std::uint32_t>>) {
    ZarvikCoreUtils::ScopedTimer timer("StartupHandler.OnFeatureSetsStopped");
    if (state_ == StartupStateEnum::STOPPING) {
        state_ = StartupStateEnum::STOPPED;
        if (auto callback = takeCallback(kOnSystemStopped)) {
            ZarvikCoreUtils::ScopedTimer callTimer("StartupHandler.OnFeatureSetsStopped_Callback_OnSystemStopped");
            callback->OnSystemStopped();
        }
        ZarvikCoreUtils::ScopedTimer::TagEndAsyncFlow("StartupHandler.Stop");
    } else if (state_ == StartupStateEnum::LOGGING_OUT) {
        auto service = systemService();
        auto handler = service ? service->getAuthenticationHandler() : nullptr;
        if (handler) {
            // Uses the id remembered at login. The logout goes on in OnAuthenticatorCleanedup.
            handler->AuthenticatorCleanup(loginAuthenticator_, shared_from_this());
        } else {
            // Nothing to clean up through: finish the logout here.
            OnAuthenticatorCleanedup(std::make_shared<ServiceEventVector>());
        }
    }
}

// --- login -------------------------------------------------------------------------

void StartupHandlerImpl::Login(std::uint32_t authenticatorId, std::shared_ptr<StartupHandlerCallback> callback) {
    DLOG_INFO(kLog, "Logging in...");
    commonLogin(authenticatorId, std::move(callback), false);
}

void StartupHandlerImpl::FastLogin(std::uint32_t authenticatorId, std::shared_ptr<StartupHandlerCallback> callback) {
    DLOG_INFO(kLog, "Fast Logging in...");
    commonLogin(authenticatorId, std::move(callback), true);
}

// The shared part of both logins. A normal login goes through the authentication handler; a fast
// one skips authentication and goes straight to loginExitFlow.
void StartupHandlerImpl::commonLogin(std::uint32_t authenticatorId, std::shared_ptr<StartupHandlerCallback> callback,
                                     bool fast) {
    ZarvikCoreUtils::ScopedTimer timer("StartupHandler.commonLogin");
    std::shared_ptr<AuthenticationHandler> handler;
    // Looked up for the normal login alone, so a fast login is possible without an authentication
    // handler.
    if (!fast) {
        auto service = systemService();
        handler = service ? service->getAuthenticationHandler() : nullptr;
    }
    if (state_ != StartupStateEnum::STARTED || (!fast && !handler)) {
        // OnAuthenticationFailed clears the same cache before it reports a failed login.
        draxel::cert::CertCacheInterface::clearInvalidCertificateCache();
        refuseState(callback, "login", true);
        return;
    }
    ZarvikCoreUtils::ScopedTimer::TagBeginAsyncFlow(fast ? "StartupHandler.FastLogin" : "StartupHandler.Login");
    state_ = StartupStateEnum::LOGGING_IN;
    callback_ = std::move(callback);
    // Kept until the logout has finished, because the authenticator cleanup needs it.
    loginAuthenticator_ = authenticatorId;
    if (fast) {
        // The captured pointer keeps the handler alive until the task runs. The state is already
        // LOGGING_IN, so another login requested in the meantime is refused.
        const std::shared_ptr<StartupHandlerImpl> self = shared_from_this();
        getFactory()->getServicesDispatcher()->enqueue([self]() { self->loginExitFlow(true); },
                                                       "StartupHandlerImpl::loginExitFlow");
        return;
    }
    handler->Authenticate(authenticatorId, shared_from_this());
}

void StartupHandlerImpl::OnAuthenticated() { loginExitFlow(false); }

void StartupHandlerImpl::OnAuthenticationFailed(ServiceEventVectorPtr events) {
    ZarvikCoreUtils::ScopedTimer timer("StartupHandler.OnAuthenticationFailed");
    // The feature sets started by Start are still running, so a failed login returns to STARTED
    // and not to STOPPED.
    state_ = StartupStateEnum::STARTED;
    if (callback_) {
        {
            ZarvikCoreUtils::ScopedTimer clearTimer(
                "StartupHandler.OnAuthenticationFailed_clearInvalidCertificateCache");
            draxel::cert::CertCacheInterface::clearInvalidCertificateCache();
        }
        auto callback = takeCallback(kOnSystemLoginFailed);
        ZarvikCoreUtils::ScopedTimer callTimer("StartupHandler.OnAuthenticated_Callback_OnSystemLoginFailed");
        callback->OnSystemLoginFailed(std::move(events));
    } else {
        // Without a callback this call does no more than log that there was nobody to tell.
        takeCallback(kOnSystemLoginFailed);
    }
    ZarvikCoreUtils::ScopedTimer::TagEndAsyncFlow("StartupHandler.Login");
}

// Completes both kinds of login: it settles the product mode, starts that mode's feature sets,
// sets the primary config stores and then reports success.
void StartupHandlerImpl::loginExitFlow(bool fast) {
    ZarvikCoreUtils::ScopedTimer timer("StartupHandler.LoginExitFlow");
    std::wstring mode;
    if (auto config = getFactory()->getService<ConfigService>()) {
        if (auto value = config->getConfig(L"ProductMode")) {
            mode = value->getValue();
        }
    }
    // Stored in a member because Logout needs the same mode to know which feature sets to stop.
    // The value is lower-cased, so "Desktop" becomes "desktop", while the file's mode names are
    // compared as written and must be lower case to match.
    productMode_ = ZarvikCoreUtils::toLowercase(ZarvikCoreUtils::toString(mode));
    if (productMode_.empty()) {
        productMode_ = kDefaultMode;
        DLOG_ERROR(kLog, "Product mode not found in config, using default mode: " << productMode_);
    }
    auto found = productModes_.find(productMode_);
    // A mode that the deployment file does not have is no error: no login feature sets are
    // started, the config stores stay as they are, and the login still succeeds.
    if (found != productModes_.end()) {
        if (auto registry = featureSets()) {
            for (std::uint32_t id : *found->second.loginFeatureSets) {
                // Each id goes in a list of its own and with a null listener. No answer comes back
                // to this handler, so the login does not depend on how a feature set fares.
                registry->StartIfProvisioned(nullptr, std::make_shared<std::vector<std::uint32_t>>(1, id));
            }
        }
        setPrimaryConfigStores(*found->second.primaryConfigStores);
    }
    DLOG_INFO(kLog, "Setting state to LOGGED_IN");
    state_ = StartupStateEnum::LOGGED_IN;
    if (auto callback = takeCallback(kOnSystemLoggedIn)) {
        ZarvikCoreUtils::ScopedTimer callTimer("StartupHandler.OnAuthenticated_Callback_OnSystemLoggedIn");
        callback->OnSystemLoggedIn();
    }
    ZarvikCoreUtils::ScopedTimer::TagEndAsyncFlow(fast ? "StartupHandler.FastLogin" : "StartupHandler.Login");
}

// --- logout --------------------------------------------------------------------------

void StartupHandlerImpl::Logout(std::shared_ptr<StartupHandlerCallback> callback) {
    ZarvikCoreUtils::ScopedTimer timer("StartupHandler.Logout");
    DLOG_INFO(kLog, "Logging out...");
    auto registry = featureSets();
    if (state_ != StartupStateEnum::LOGGED_IN || !registry) {
        refuseState(callback, "logout", false);
        return;
    }
    ZarvikCoreUtils::ScopedTimer::TagBeginAsyncFlow("StartupHandler.Logout");
    state_ = StartupStateEnum::LOGGING_OUT;
    callback_ = std::move(callback);
    auto ids = std::make_shared<std::vector<std::uint32_t>>();
    auto found = productModes_.find(productMode_);
    // With an unknown mode the list stays empty. The registry is called all the same, since its
    // answer to OnFeatureSetsStopped is what moves the logout on.
    if (found != productModes_.end()) {
        *ids = *found->second.loginFeatureSets;
    }
    registry->Stop(shared_from_this(), ids);
}

// Last step of the logout. The events passed in are not looked at, so the logout completes
// whatever the cleanup reported.
void StartupHandlerImpl::OnAuthenticatorCleanedup(ServiceEventVectorPtr) {
    ZarvikCoreUtils::ScopedTimer timer("StartupHandler.OnAuthenticatorCleanedup");
    if (auto service = systemService()) {
        service->cleanupDiscoveryConfigListeners();
    }
    if (discoverySession_) {
        discoverySession_->resetSession();
    }
    terminateEdgeSession();
    clearInvalidCertCache();
    setPrimaryConfigStores({});
    // The login's remaining traces go before the state becomes STARTED and the callback runs, so a
    // login begun from OnSystemLoggedOut does not have its values wiped afterwards.
    loginAuthenticator_ = 0;
    productMode_.clear();
    state_ = StartupStateEnum::STARTED;
    if (auto callback = takeCallback(kOnSystemLoggedOut)) {
        ZarvikCoreUtils::ScopedTimer callTimer("StartupHandler.OnAuthenticatorCleanedup_Callback_OnSystemLoggedOut");
        callback->OnSystemLoggedOut();
    }
    ZarvikCoreUtils::ScopedTimer::TagEndAsyncFlow("StartupHandler.Logout");
}

void StartupHandlerImpl::terminateEdgeSession() {
    // With dispatcher access the work moves to the thread pool, so that ending the session does
    // not hold up the dispatcher. The logout does not wait for it then, and OnSystemLoggedOut may
    // come before the session has ended. Otherwise it runs right here.
    if (getFactory()->getServicesDispatcher()->checkForUpdateAccess()) {
        DLOG_INFO(kLog, "About to terminate edge session in new thread");
        ZarvikCoreUtils::ThreadUtils::runInThreadPool(&StartupHandlerImpl::terminateEdgeSessionImpl,
                                                      "terminateEdgeSession");
    } else {
        terminateEdgeSessionImpl();
    }
}

void StartupHandlerImpl::terminateEdgeSessionImpl() {
    ZarvikCoreUtils::ScopedTimer timer("StartupHandler.OnAuthenticated_terminateEdgeSession");
    // No exception leaves this method: run inline, one would cut the logout short before the state
    // is back at STARTED.
    try {
        if (!draxel::netutils::GlobalEdgeStateController::isInitialized()) {
            DLOG_WARNING(kLog, "No edge subsystem, no edge session to end");
            return;
        }
        if (auto state = draxel::netutils::GlobalEdgeStateController::getGlobalEdgeState()) {
            const auto ended = state->terminateEdgeSession();
            // The result is logged and has no other effect; a session that could not be ended does
            // not fail the logout.
            if (ended != draxel::edge::GlobalEdgeState::TerminateEdgeSessionResult::SUCCESS) {
                DLOG_INFO(kLog, "Ending the edge session answered " << static_cast<int>(ended));
            }
        }
    } catch (const std::exception& e) {
        DLOG_ERROR(kLog, "Ending the edge session failed: " << e.what());
    } catch (...) {
        DLOG_ERROR(kLog, "Ending the edge session failed");
    }
}

void StartupHandlerImpl::clearInvalidCertCache() {
    ZarvikCoreUtils::ScopedTimer timer("StartupHandler.OnAuthenticated_clearInvalidCertificateCache");
    draxel::cert::CertCacheInterface::clearInvalidCertificateCache();
}

void StartupHandlerImpl::setPrimaryConfigStores(const std::vector<std::string>& stores) {
    if (auto service = systemService()) {
        // The service receives a fresh copy, so the mode's own list is not shared with it. An
        // empty list, as passed at logout, replaces the login's stores.
        service->setPrimaryConfigStores(std::make_shared<std::vector<std::string>>(stores));
    }
}

// --- queries ---------------------------------------------------------------------------

std::shared_ptr<std::vector<std::uint32_t>> StartupHandlerImpl::GetSelectableAuthenticators() {
    auto ids = std::make_shared<std::vector<std::uint32_t>>();
    // The result is not used. If the file cannot be read, the list held so far is used, which is
    // empty before the first successful load.
    loadConfig();
    for (const auto& entry : selectableAuthenticators_) {
        if (entry.empty()) {
            continue;
        }
        // An entry may be a number or a name. "7" gives 7 directly; text that gives 0 is looked up
        // as a name in the factory. Entries that still give 0 are left out, and the file's order
        // is kept.
        std::uint32_t id = ZarvikCoreUtils::toUnsignedInt(entry, 0);
        if (id == 0) {
            id = getFactory()->getAuthenticatorId(entry);
        }
        if (id != 0) {
            ids->push_back(id);
        }
    }
    return ids;
}

std::uint32_t StartupHandlerImpl::GetCredentialSyncDefault(std::uint32_t authenticatorId) {
    loadConfig();
    // The file may key a default by id or by name. For id 7 the key "7" is tried first, so it wins
    // over an entry under the authenticator's name.
    auto found = credentialSyncDefaults_.find(std::to_string(authenticatorId));
    if (found == credentialSyncDefaults_.end()) {
        // Asked by the credentials syncer under the profile manager's lock:
        // the lookups never wait for the dispatcher.
        found = credentialSyncDefaults_.find(getFactory()->getAuthenticatorNameWithoutWaiting(authenticatorId));
    }
    // 0 tells the caller that there is no default for this authenticator.
    if (found == credentialSyncDefaults_.end() || found->second.empty()) {
        return 0;
    }
    const std::uint32_t id = ZarvikCoreUtils::toUnsignedInt(found->second, 0);
    // The target, too, may be written as a number or as a name.
    return id != 0 ? id : getFactory()->getAuthenticatorIdWithoutWaiting(found->second);
}

// --- deployment file -----------------------------------------------------------------------

bool StartupHandlerImpl::loadConfig() { return loadConfig(kConfigFileName); }

bool StartupHandlerImpl::loadConfig(const std::string& fileName) {
    // Once a configuration is loaded, this returns at once and fileName is not considered. To read
    // again, configLoaded_ has to be cleared first.
    if (configLoaded_) {
        return true;
    }
    ZarvikCoreUtils::ScopedTimer timer("StartupHandler.loadConfig");
    DLOG_DEBUG(kLog, "Loading Config");
    const std::string path = ZarvikCoreUtils::FileUtils::getResourcesDirectory() +
                             ZarvikCoreUtils::FileUtils::FileSeparator() +
                             ZarvikCoreUtils::FileUtils::getFilePrefixForTests() + fileName;
    DLOG_INFO(kLog, "StartupHandlerConfig File " << path);
    ZarvikCoreUtils::XmlParseResult parsed = ZarvikCoreUtils::parseXmlFile(path);
    if (!parsed.doc) {
        DLOG_ERROR(kLog, "Not read: " << parsed.error);
    }
    // A failed parse is not returned early: the null document goes on to loadConfigFromDOM, which
    // answers false. Ownership passes along with release().
    return loadConfigFromDOM(parsed.doc.release());
}

bool StartupHandlerImpl::loadConfigFromXML(const std::string& text) {
    ZarvikCoreUtils::ScopedTimer timer("StartupHandler.loadConfigFromXML");
    DLOG_INFO(kLog, "Entering loadConfigFromXML");
    if (configLoaded_) {
        return true;
    }
    ZarvikCoreUtils::XmlParseOptions options;
    options.name = "config.xml";
    ZarvikCoreUtils::XmlParseResult parsed = ZarvikCoreUtils::parseXml(text, options);
    if (!parsed.doc) {
        DLOG_ERROR(kLog, "Not read: " << parsed.error);
    }
    return loadConfigFromDOM(parsed.doc.release());
}

bool StartupHandlerImpl::loadConfigFromDOM(xmlDocPtr document) {
    ZarvikCoreUtils::ScopedTimer timer("StartupHandler.loadConfigFromDOM");
    DLOG_INFO(kLog, "Entering loadConfigFromDOM");
    // Takes over the document at once, so it is freed on every return below. The caller must not
    // free it or use it afterwards.
    ZarvikCoreUtils::XmlDocPtr owner(document);
    // Has libxml2 compare the given version with the loaded library. The call returns nothing, so
    // the load goes on either way.
    xmlCheckVersion(20904);
    if (document == nullptr) {
        DLOG_ERROR(kLog, "Error while loading configuration xml");
        // Through the two loaders this is false, as they come here only while nothing is loaded. A
        // failed read leaves the earlier lists untouched.
        return configLoaded_;
    }
    xmlNodePtr root = xmlDocGetRootElement(document);
    if (root == nullptr) {
        DLOG_ERROR(kLog, "Error Reading XML Config");
        return configLoaded_;
    }
    DLOG_INFO(kLog, "Parsing Dom");
    processDeploymentXml(root);
    // Set for any document with a root element, even if none of the expected sections were in it.
    configLoaded_ = true;
    return configLoaded_;
}

void StartupHandlerImpl::processDeploymentXml(xmlNodePtr root) {
    ZarvikCoreUtils::ScopedTimer timer("StartupHandler.processDeploymentXml");
    DLOG_DEBUG(kLog, "Entering processDeploymentXml ");
    // Filled aside and swapped in at the end: the vector handed out before
    // stays as it was.
    auto startFeatureSets = std::make_shared<std::vector<std::uint32_t>>();
    // Emptied first, so a reload replaces the old entries and does not add to them.
    selectableAuthenticators_.clear();
    credentialSyncDefaults_.clear();
    productModes_.clear();
    // Unknown elements are skipped. Sections may appear more than once: authenticators and start
    // feature sets add up, while a repeated sync default or mode name replaces the earlier one.
    for (xmlNodePtr child = root->children; child != nullptr; child = child->next) {
        if (isElement(child, "selectableAuthenticators")) {
            for (xmlNodePtr entry = child->children; entry != nullptr; entry = entry->next) {
                if (isElement(entry, "authenticator")) {
                    selectableAuthenticators_.push_back(ZarvikCoreUtils::trim(textOf(entry)));
                }
            }
        } else if (isElement(child, "credentialSyncDefaults")) {
            for (xmlNodePtr entry = child->children; entry != nullptr; entry = entry->next) {
                if (!isElement(entry, "default")) {
                    continue;
                }
                const std::string auth = ZarvikCoreUtils::trim(attributeText(entry, "auth"));
                const std::string sync = ZarvikCoreUtils::trim(attributeText(entry, "sync"));
                // Both sides are needed; an entry with one missing or blank is ignored.
                if (!auth.empty() && !sync.empty()) {
                    DLOG_INFO(kLog, "Authenticator: " << auth << " synch with :" << sync);
                    credentialSyncDefaults_[auth] = sync;
                }
            }
        } else if (isElement(child, "startFeatureSets")) {
            readFeatureSets(child, *startFeatureSets, true);
        } else if (isElement(child, "mode")) {
            ProductModeConfig mode;
            for (xmlNodePtr part = child->children; part != nullptr; part = part->next) {
                if (isElement(part, "loginFeatureSets")) {
                    readFeatureSets(part, *mode.loginFeatureSets, false);
                } else if (isElement(part, "primaryConfigStores")) {
                    for (xmlNodePtr store = part->children; store != nullptr; store = store->next) {
                        if (isElement(store, "store")) {
                            mode.primaryConfigStores->push_back(ZarvikCoreUtils::trim(textOf(store)));
                        }
                    }
                }
            }
            for (const std::string& name : attributeTexts(child, "name")) {
                // A mode without a name attribute is stored nowhere.
                productModes_[name] = mode;
            }
        }
    }
    startFeatureSets_ = std::move(startFeatureSets);
}

void StartupHandlerImpl::ResetConfig() {
    DLOG_INFO(kLog, "ResetConfig");
    configLoaded_ = false;
    // A new vector is made and the old one is not cleared, so anyone still holding it keeps its
    // contents. Authenticators, sync defaults and modes stay until the next load replaces them.
    startFeatureSets_ = std::make_shared<std::vector<std::uint32_t>>();
}

void StartupHandlerImpl::Reset() {
    ResetConfig();
    ResetState();
}

bool StartupHandlerImpl::loadTestConfig(const std::string& fileName) {
    // Refused unless STOPPED, so the lists that a running system needs for its stop and logout are
    // not exchanged under it.
    if (state_ != StartupStateEnum::STOPPED) {
        return false;
    }
    // Without this, loadConfig would return true without opening the file. If the read fails, the
    // flag stays false and the next Start reads the standard file.
    configLoaded_ = false;
    return loadConfig(fileName);
}

bool StartupHandlerImpl::loadTestConfigFromXML(const std::string& text) {
    // Forces the text to be parsed even if a configuration is already loaded.
    configLoaded_ = false;
    return loadConfigFromXML(text);
}

bool StartupHandlerImpl::clearTestConfig() {
    if (state_ != StartupStateEnum::STOPPED) {
        return false;
    }
    configLoaded_ = false;
    // Reads the standard file again right away; the result tells whether that worked.
    return loadConfig();
}

}  // namespace DraxelUnified
