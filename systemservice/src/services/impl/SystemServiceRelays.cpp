// The system service's edge configuration wait and edge helpers, update
// check and usage data, password management relay and encryption relay.

#include <utility>

#include "configservice/ConfigService.h"
#include "draxel/Base64.h"
#include "draxel/TaskSafety.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/edge/EdgeUtils.h"
#include "draxelnetutils/netutils/GlobalEdgeStateController.h"
#include "draxelnetutils/netutils/NetUtilsFactory.h"
#include "draxelnetutils/netutils/NetworkEventReporter.h"
#include "httpdownloader/HttpDownloader.h"
#include "locationdiscovery/ssodiscovery/EdgeStateWrapper.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "systemservice/DecryptionResultBaseImpl.h"
#include "systemservice/EncryptionResultBaseImpl.h"
#include "systemservice/PasswordPolicyBaseImpl.h"
#include "systemservice/records/CheckForUpdatesCallback.h"
#include "systemservice/records/EdgeConfigurationRetrievedCallback.h"
#include "systemservice/service/ClientInfoFeatureSet.h"
#include "systemservice/service/EdgeConfigurationAvailable.h"
#include "systemservice/service/PasswordResetFeatureSet.h"
#include "systemservice/service/SystemServiceImpl.h"
#include "update/UpdateInfo.h"
#include "zarvikcoreutils/EncryptionUtils.h"
#include "zarvikcoreutils/StringUtils.h"

namespace DraxelUnified {

namespace {
const draxellogger::Logger& kLog = draxellogger::getLogger("draxel-unified.services.SystemServiceImpl");

// IsFeatureSetStarted goes by these numbers while getFeatureSet goes by type, so a check for one
// feature set names it twice, and both names have to mean the same one.
constexpr unsigned int kClientInfoFeatureSetId = 1001;
constexpr unsigned int kPasswordResetFeatureSetId = 1002;

using EdgeResult = draxel::edge::GlobalEdgeState::GetEdgeConfigurationResult;
}  // namespace

// The cast carries the number over unchanged, so the two enums have to agree value by value from
// SUCCESS to CREDENTIALS_NOT_SET. A result outside that range becomes INTERNAL_ERROR; a code added
// after CREDENTIALS_NOT_SET would end up there too until the bound is moved.
EdgeConfigRetrieveResultEnum::EdgeConfigRetrieveResult transformToEdgeConfigRetrievalEnum(EdgeResult::Result result) {
    if (result >= EdgeResult::SUCCESS && result <= EdgeResult::CREDENTIALS_NOT_SET) {
        return static_cast<EdgeConfigRetrieveResultEnum::EdgeConfigRetrieveResult>(result);
    }
    return EdgeConfigRetrieveResultEnum::INTERNAL_ERROR;
}

// The factory is held weakly, so a request that is still under way does not keep the factory
// alive.
EdgeConfigurationAvailable::EdgeConfigurationAvailable(const std::shared_ptr<UnifiedFactory>& factory)
    : factory_(factory) {}

// Looks the service up when the outcome arrives, not when the request is made. If the factory is
// gone, or its SystemService is not a SystemServiceImpl, the outcome is dropped with a warning.
// Standard exceptions end here as a log line instead of reaching the code that reports the
// outcome.
void EdgeConfigurationAvailable::onEdgeConfigurationRetrieved(unsigned int requestId, const EdgeResult& result) {
    try {
        auto factory = factory_.lock();
        auto service =
            factory ? std::dynamic_pointer_cast<SystemServiceImpl>(factory->getService<SystemService>()) : nullptr;
        if (!service) {
            DLOG_WARNING(kLog, "No system service for the edge configuration request [" << requestId << "]");
            return;
        }
        service->onEdgeConfigurationRetrieved(requestId, result);
    } catch (const std::exception& e) {
        DLOG_ERROR(kLog, "Edge configuration outcome not delivered: " << e.what());
    }
}

// --- edge configuration wait ---------------------------------------------------

bool SystemServiceImpl::isEdgeConfigurationRetrievedOrNotOnEdge(
    std::shared_ptr<EdgeConfigurationRetrievedCallback> callback) {
    // True means the caller can go on at once, and its callback is not kept. False means there is
    // no configuration yet; the callback is stored when a request is already pending or has just
    // been submitted, and is then called from onEdgeConfigurationRetrievedImpl.
    EnsureUpdateAccess(true);
    using draxel::netutils::GlobalEdgeStateController;
    // Together with the next test this leaves one case to go on: edge connectivity without
    // internal connectivity. Neither kind, or internal connectivity with or without edge, returns
    // true before a lock is taken or a request is made.
    if (!GlobalEdgeStateController::getGlobalEdgeState()->isInternalConnectivityAvailable() &&
        !GlobalEdgeStateController::getGlobalEdgeState()->isEdgeConnectivityAvailable()) {
        DLOG_DEBUG(kLog, "Not on EDGE, return true");
        return true;
    }
    if (GlobalEdgeStateController::getGlobalEdgeState()->isInternalConnectivityAvailable()) {
        DLOG_DEBUG(kLog, "internal connectivity is available, no edge configuration, return true");
        return true;
    }
    // Held across the request itself, not just the list access. onEdgeConfigurationRetrievedImpl
    // takes the same mutex, so a fast answer cannot be handed out before the callback and the
    // request id are stored; without this the waiter could be added after its outcome had passed.
    draxel::ScopedLock lock(edgeCallbacksMutex_);
    // One request serves every waiter that arrives while it is pending. The id stays set during
    // the calling pass too, so a waiter that joins from inside another waiter's callback is
    // appended and reached later in that same pass.
    if (pendingEdgeRequestId_ != 0) {
        DLOG_DEBUG(kLog, "edgeConfigurationAvailable: Adding listener for existing asynchronous request ["
                             << pendingEdgeRequestId_ << "]");
        edgeCallbacks_->push_back(std::move(callback));
        return false;
    }
    auto listener = std::make_shared<EdgeConfigurationAvailable>(getFactory());
    // Zero stands for no request pending, the same meaning it has in pendingEdgeRequestId_.
    unsigned int requestId = 0;
    const EdgeResult answer =
        GlobalEdgeStateController::getGlobalEdgeState()->getEdgeConfigurationAsync(requestId, listener);
    switch (answer.result) {
        // The configuration was at hand, so nothing is stored and the pending id stays 0; the next
        // caller asks again.
        case EdgeResult::SUCCESS:
            DLOG_DEBUG(kLog, "edgeConfigurationAvailable: Success! Config available");
            return true;
        case EdgeResult::REQUEST_SUBMITTED:
            DLOG_DEBUG(kLog, "edgeConfigurationAvailable: asynchronous request submitted");
            edgeCallbacks_->push_back(std::move(callback));
            pendingEdgeRequestId_ = requestId;
            return false;
        // Here false comes back with neither the callback nor the id stored: no later call follows
        // from this attempt, and the next caller starts a new request.
        default:
            DLOG_DEBUG(kLog, "edgeConfigurationAvailable: Failure! Result Code: [" << answer.result << "]");
            return false;
    }
}

void SystemServiceImpl::removeEdgeConfigurationRetrievedCallback(
    const std::shared_ptr<EdgeConfigurationRetrievedCallback>& callback) {
    // Takes out the first entry that matches, so a callback registered twice keeps its second
    // entry. A null argument matches nothing, because emptied slots are passed over before the
    // comparison.
    draxel::ScopedLock lock(edgeCallbacksMutex_);
    auto& list = *edgeCallbacks_;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (*it && *it == callback) {
            DLOG_DEBUG(kLog, "Removing edge Configuration retrieved callback.");
            // The pass walks the list by index outside the lock. With waiters A, B and C and B
            // being called at index 1, erasing A would move C to index 1, and the pass would go on
            // to index 2 and miss it. An emptied slot keeps C at 2.
            if (drainingEdgeCallbacks_) {
                it->reset();  // the pass in progress keeps its positions
            } else {
                list.erase(it);
            }
            return;
        }
    }
}

void SystemServiceImpl::onEdgeConfigurationRetrieved(unsigned int requestId, const EdgeResult& result) {
    // The reference belongs to the caller and may be gone by the time the queued task runs, so the
    // task carries its own copy.
    EdgeResult copy = result;
    // Waiters are called from the dispatcher's task and not inside the call that reports the
    // outcome.
    getFactory()->getServicesDispatcher()->enqueue(
        draxel::safeTask(this,
                         [requestId, copy = std::move(copy)](SystemServiceImpl& service) {
                             service.onEdgeConfigurationRetrievedImpl(requestId, copy);
                         }),
        "SystemServiceImpl::onEdgeConfigurationRetrievedImpl");
}

// Hands one outcome to all waiters in the list, in the order they joined. The request id goes to
// the log only; it does not select waiters.
void SystemServiceImpl::onEdgeConfigurationRetrievedImpl(unsigned int requestId, const EdgeResult& result) {
    EnsureUpdateAccess(true);
    const auto code = transformToEdgeConfigRetrievalEnum(result.result);
    DLOG_DEBUG(kLog,
               "Edge Configuration Retrieved Callback. Request Id: [" << requestId << "], Result: [" << code << "]");
    {
        // The flag is tested and set under one lock, so two outcomes cannot both start a pass over
        // the same list.
        draxel::ScopedLock lock(edgeCallbacksMutex_);
        if (drainingEdgeCallbacks_) {
            return;  // a waiter's callback let another outcome in: the pass covers it
        }
        drainingEdgeCallbacks_ = true;
    }
    // Each waiter is called outside the lock; the list may grow (called in
    // this pass) or lose entries (emptied, skipped) meanwhile.
    for (std::size_t i = 0;; ++i) {
        // This copy keeps the waiter alive during its call, even if it removes itself and its slot
        // is emptied meanwhile.
        std::shared_ptr<EdgeConfigurationRetrievedCallback> next;
        {
            draxel::ScopedLock lock(edgeCallbacksMutex_);
            // The end test and the reset share one lock. A new waiter either gets into the list
            // before the test and is called in this pass, or comes after the reset, finds id 0 and
            // makes its own request. Splitting the two would let clear() discard a waiter that was
            // never called.
            if (i >= edgeCallbacks_->size()) {
                edgeCallbacks_->clear();
                pendingEdgeRequestId_ = 0;
                drainingEdgeCallbacks_ = false;
                break;
            }
            next = (*edgeCallbacks_)[i];
        }
        // The slot was emptied by removeEdgeConfigurationRetrievedCallback during this pass.
        if (!next) {
            continue;
        }
        // A throwing waiter must not end the pass: those behind it would not be called, and
        // drainingEdgeCallbacks_ would stay true, making later outcomes return at once.
        try {
            next->OnEdgeConfigurationRetrieved(code);
        } catch (const std::exception& e) {
            DLOG_ERROR(kLog, "Edge configuration waiter threw: " << e.what());
        }
    }
}

// --- edge helpers --------------------------------------------------------------

bool SystemServiceImpl::isEdgeAvailable() {
    auto wrapper = std::make_shared<EdgeStateWrapper>(getFactory());
    return wrapper->isEdgeInitialized();
}

std::string SystemServiceImpl::TransformUrlForEdge(const std::string& url) {
    // The original URL is the fallback both when edge is not available and when the transformation
    // yields no URL. If it yields several, the first is used.
    if (isEdgeAvailable()) {
        const auto transformed = draxel::edge::EdgeUtils::getInstance()->transformHttpUrl(url);
        if (!transformed.urls.empty()) {
            DLOG_DEBUG(kLog, "Transforming url for Edge");
            return transformed.urls.front();
        }
    }
    DLOG_DEBUG(kLog, "Return original url");
    return url;
}

std::shared_ptr<std::vector<std::string>> SystemServiceImpl::getEdgeCookies() {
    // Callers get an empty vector, not null, when edge is not available. Each entry has the form
    // name=value.
    auto cookies = std::make_shared<std::vector<std::string>>();
    if (!isEdgeAvailable()) {
        return cookies;
    }
    for (const auto& cookie : draxel::edge::EdgeUtils::getInstance()->getHttpCookies().cookies) {
        std::string value = cookie.getValue();
        std::string joined = cookie.getName() + "=" + value;
        // push_back copies the string, so wiping the two locals below leaves the returned entry
        // intact. Moving joined into the vector would change what the wipe acts on.
        cookies->push_back(joined);
        draxel::SecureStringUtils::DraxelZeroString(value);
        draxel::SecureStringUtils::DraxelZeroString(joined);
    }
    return cookies;
}

std::string SystemServiceImpl::getEdgeUserAgent() {
    if (!isEdgeAvailable()) {
        return std::string();
    }
    const std::string agent = draxel::edge::EdgeUtils::getInstance()->getHttpUserAgent();
    // The result is a whole header line, so an empty agent gives an empty string and not a header
    // name without a value.
    return agent.empty() ? std::string() : "User-Agent: " + agent;
}

void SystemServiceImpl::NotifyIpInterfaceChangedEvent() {
    DLOG_INFO(kLog, "NotifyIpInterfaceChangedEvent");
    draxel::netutils::NetUtilsFactory netUtils;
    if (auto reporter = netUtils.createNetworkEventReporter()) {
        reporter->hintHostOsIpInterfaceChanged("systemservice.ipInterfaceChanged");
    }
}

// --- update check and usage data ---------------------------------------------------

void SystemServiceImpl::CheckForUpdates(const std::wstring& applicationName, const std::wstring& text,
                                        const std::wstring& currentVersion, std::int32_t currentBuildNumber, bool flag,
                                        std::shared_ptr<CheckForUpdatesCallback> callback) {
    {
        // The check is stored before either route starts, because the outcome is reported from
        // what is stored: directCheckUpdateInfo and UpdateInfoFailedCallback both read it through
        // latestUpdateCheck. A later call replaces the stored callback and version. The lock ends
        // with this block, since latestUpdateCheck takes the same mutex further down.
        draxel::ScopedLock lock(updateMutex_);
        updateCheck_.callback = std::move(callback);
        updateCheck_.currentVersion = ZarvikCoreUtils::toString(currentVersion);
        updateCheck_.currentBuildNumber = currentBuildNumber;
    }
    std::wstring url;
    if (auto config = getFactory()->getService<ConfigService>()) {
        url = config->getConfig(L"UpdateUrl")->getValue();
    }
    // A configured UpdateUrl takes precedence over the feature set. On that route text and flag
    // play no part; they are passed on to ClientInfoFeatureSet only.
    if (!url.empty()) {
        directCheckUpdateInfo(applicationName, currentBuildNumber, url);
        return;
    }
    auto clientInfo = getFactory()->getFeatureSet<ClientInfoFeatureSet>();
    if (clientInfo && getFactory()->IsFeatureSetStarted(kClientInfoFeatureSetId)) {
        clientInfo->CheckForUpdates(applicationName, text, currentVersion, currentBuildNumber, flag);
    } else {
        // With neither a URL nor a started feature set, the caller still gets an answer: the
        // failure callback is queued.
        UpdateInfoFailedCallback();
    }
}

void SystemServiceImpl::directCheckUpdateInfo(const std::wstring& applicationName, std::int32_t currentBuildNumber,
                                              const std::wstring& updateUrl) {
    // A private copy ties the download to the callback and version stored at this moment. A second
    // CheckForUpdates during the download replaces updateCheck_ but not this copy.
    UpdateCheck check = latestUpdateCheck();
    // The build number handed in here is the one this check compares with.
    check.currentBuildNumber = currentBuildNumber;
    if (updateUrl.empty()) {
        DLOG_ERROR(kLog, "Unable to load update url");
        reportUpdateFailed(getFactory()->getServicesDispatcher(), check);
        return;
    }
    const std::string url = ZarvikCoreUtils::toString(updateUrl);
    DLOG_DEBUG(kLog, "Downloading update XML: " << url);
    // The completion handler captures the dispatcher, the check and the name by value, and not
    // this. It therefore needs nothing from the service object when the download ends, and the
    // functions it goes through have to remain static.
    auto dispatcher = getFactory()->getServicesDispatcher();
    const std::string application = ZarvikCoreUtils::toString(applicationName);
    httpDownloader_->DownloadToString(
        url, nullptr,
        [dispatcher, check, application](std::string& body, HttpDownloader::HttpDownloadResult result) {
            // Standard exceptions from parsing or queueing are logged here and do not run into the
            // downloader.
            try {
                onUpdateComplete(dispatcher, check, body, result, application);
            } catch (const std::exception& e) {
                DLOG_ERROR(kLog, "Update check outcome not delivered: " << e.what());
            }
        },
        0);
}

void SystemServiceImpl::onUpdateComplete(const std::shared_ptr<ServicesDispatcher>& dispatcher,
                                         const UpdateCheck& check, const std::string& body, int downloadResult,
                                         const std::string& applicationName) {
    // A failed download and a body that parseUpdateInfo rejects end the same way for the caller:
    // one OnUpdateCheckFailed.
    if (downloadResult != HttpDownloader::HttpDownloadResultEnum::DOWNLOAD_SUCCESS) {
        DLOG_ERROR(kLog, "Downloading update XML failed");
        reportUpdateFailed(dispatcher, check);
        return;
    }
    UpdateInfo info;
    if (!parseUpdateInfo(body, applicationName, info)) {
        reportUpdateFailed(dispatcher, check);
        return;
    }
    // The text argument is left empty on this route; message carries what the parsed data says.
    reportUpdate(dispatcher, check, info.available(), info.mandatory, info.latestBuildNumber, info.latestVersion,
                 info.message, info.downloadUrl, std::string(), info.allowUpdatesViaEdge);
}

SystemServiceImpl::UpdateCheck SystemServiceImpl::latestUpdateCheck() const {
    // Returns a copy, so callers work on it without holding updateMutex_, and the copied shared
    // pointer keeps the callback alive.
    draxel::ScopedLock lock(updateMutex_);
    return updateCheck_;
}

void SystemServiceImpl::UpdateInfoCallback(bool updateAvailable, bool mandatory, std::int32_t latestBuildNumber,
                                           const std::string& latestVersion, const std::string& message,
                                           const std::string& downloadUrl, const std::string& text,
                                           bool allowUpdatesViaEdge) {
    // Unlike the direct download, this entry uses whichever check is stored when the outcome
    // arrives, so after two calls to CheckForUpdates the outcome goes to the second callback.
    reportUpdate(getFactory()->getServicesDispatcher(), latestUpdateCheck(), updateAvailable, mandatory,
                 latestBuildNumber, latestVersion, message, downloadUrl, text, allowUpdatesViaEdge);
}

void SystemServiceImpl::UpdateInfoFailedCallback() {
    reportUpdateFailed(getFactory()->getServicesDispatcher(), latestUpdateCheck());
}

void SystemServiceImpl::reportUpdate(const std::shared_ptr<ServicesDispatcher>& dispatcher, const UpdateCheck& check,
                                     bool updateAvailable, bool mandatory, std::int32_t latestBuildNumber,
                                     const std::string& latestVersion, const std::string& message,
                                     const std::string& downloadUrl, const std::string& text,
                                     bool allowUpdatesViaEdge) {
    // The offer counts only if it is also newer than the version and build of the check. An offer
    // of the build already installed is meant to reach the callback as false, with the other
    // details unchanged; the callback is called either way.
    const bool newer = updateAvailable &&
                       isNewerVersion(check.currentVersion, check.currentBuildNumber, latestVersion, latestBuildNumber);
    DLOG_DEBUG(kLog, "Update succeed - calling back plugin.");
    auto callback = check.callback;
    // A check made without a callback ends quietly, as it does in reportUpdateFailed.
    if (!callback) {
        return;
    }
    // The strings are captured by value, because the references may not outlive this call while
    // the task waits in the queue. The captured pointer keeps the callback alive until then.
    dispatcher->enqueue(
        [callback, newer, mandatory, latestBuildNumber, latestVersion, message, downloadUrl, text,
         allowUpdatesViaEdge] {
            callback->OnUpdateChecked(newer, mandatory, latestBuildNumber, latestVersion, message, downloadUrl, text,
                                      allowUpdatesViaEdge);
        },
        "CheckForUpdatesCallback::OnUpdateChecked");
}

void SystemServiceImpl::reportUpdateFailed(const std::shared_ptr<ServicesDispatcher>& dispatcher,
                                           const UpdateCheck& check) {
    DLOG_ERROR(kLog, "Update failed - calling back plugin.");
    auto callback = check.callback;
    if (!callback) {
        return;
    }
    // The check itself is not captured; its callback is all the task needs.
    dispatcher->enqueue([callback] { callback->OnUpdateCheckFailed(); },
                        "CheckForUpdatesCallback::OnUpdateCheckedFailed");
}

void SystemServiceImpl::SubmitUsageData(const std::wstring& first, const std::wstring& second,
                                        const std::wstring& third, const std::wstring& fourth) {
    // Absence of the feature set is the one reason to drop the data here, and the caller learns of
    // it through the log only.
    auto clientInfo = getFactory()->getFeatureSet<ClientInfoFeatureSet>();
    if (!clientInfo) {
        DLOG_WARNING(kLog, "Unable to send usage information, feature set has not started.");
        return;
    }
    clientInfo->SubmitUsageData(first, second, third, fourth);
}

// --- password management relay ------------------------------------------------------

void SystemServiceImpl::AddPWResetObserver(const std::shared_ptr<PasswordResetCallback>& callback) {
    passwordResetObservers_.append(callback);
}

void SystemServiceImpl::RemovePWResetObserver(const std::shared_ptr<PasswordResetCallback>& callback) {
    if (callback) passwordResetObservers_.remove(callback);
}

std::shared_ptr<PasswordPolicy> SystemServiceImpl::createPasswordPolicyObject() {
    return std::make_shared<PasswordPolicyBaseImpl>(getFactory());
}

namespace {
// Gives the feature set only if it exists and has been started, otherwise null after logging the
// caller's warning. The password methods below test the result and do nothing on null, so in that
// case no observer is told either.
std::shared_ptr<PasswordResetFeatureSet> startedPasswordReset(const std::shared_ptr<UnifiedFactory>& factory,
                                                              const char* warning) {
    auto featureSet = factory->getFeatureSet<PasswordResetFeatureSet>();
    if (featureSet && factory->IsFeatureSetStarted(kPasswordResetFeatureSetId)) {
        return featureSet;
    }
    DLOG_WARNING(kLog, warning);
    return nullptr;
}
}  // namespace

void SystemServiceImpl::RetrievePasswordPolicyRules() {
    if (auto featureSet =
            startedPasswordReset(getFactory(), "Unable to Retreive Password Rules - Feature Set Unavailable")) {
        featureSet->RetrievePasswordPolicyRules();
    }
}

void SystemServiceImpl::VerifyOldPassword(const std::string& password) {
    if (auto featureSet =
            startedPasswordReset(getFactory(), "Unable to Verify Old Password - Feature Set Unavailable")) {
        // The feature set takes a SecureString, hence the conversion. The method returns no
        // verdict; observers hear of one through OnOldPasswordVerified.
        featureSet->VerifyOldPassword(draxel::SecureString(password));
    }
}

void SystemServiceImpl::VerifyNewPassword(const std::string& password) {
    if (auto featureSet =
            startedPasswordReset(getFactory(), "Unable to Verify New Password - Feature Set Unavailable")) {
        featureSet->VerifyNewPassword(draxel::SecureString(password));
    }
}

void SystemServiceImpl::ChangeUserPassword(const std::string& oldPassword, const std::string& newPassword) {
    if (auto featureSet =
            startedPasswordReset(getFactory(), "Unable to Verify Change User Password - Feature Set Unavailable")) {
        featureSet->ChangeUserPassword(draxel::SecureString(oldPassword), draxel::SecureString(newPassword));
    }
}

std::vector<std::shared_ptr<PasswordResetCallback>> SystemServiceImpl::livePasswordObservers() const {
    // The vector is separate from the observer list. An observer may add or remove entries while
    // it is being called without disturbing the loop; one removed during a pass can still get that
    // event, and one added waits for the next.
    return passwordResetObservers_.snapshot();
}

void SystemServiceImpl::OnPasswordExpired(const std::shared_ptr<PasswordPolicy>& policy,
                                          PasswordStateEnum::PasswordState state, const std::string& text) {
    // Leaves early to save the log line and the snapshot. An observer that goes away after this
    // test is no problem, since the loop runs over the snapshot.
    if (passwordResetObservers_.size() == 0) {
        return;
    }
    DLOG_DEBUG(kLog, "Password Expired/Expiring Event calling back observers.");
    // Observers are called directly on the caller's thread, one after another, and not through the
    // dispatcher as the update callbacks are. A slow observer holds up the ones behind it and the
    // caller.
    for (const auto& callback : livePasswordObservers()) {
        callback->OnPasswordExpired(policy, state, text);
    }
}

void SystemServiceImpl::OnPasswordPolicyRulesRetrieved(const std::shared_ptr<PasswordPolicy>& policy) {
    if (passwordResetObservers_.size() == 0) {
        return;
    }
    DLOG_DEBUG(kLog, "Password Policy Retrieved - calling back observers.");
    for (const auto& callback : livePasswordObservers()) {
        callback->OnPasswordPolicyRulesRetrieved(policy);
    }
}

void SystemServiceImpl::OnOldPasswordVerified(bool ok, const std::string& text) {
    if (passwordResetObservers_.size() == 0) {
        return;
    }
    DLOG_DEBUG(kLog, "OnOldPasswordVerified Response - calling back observers.");
    for (const auto& callback : livePasswordObservers()) {
        // Only the log wording depends on ok; observers are called for a failed verification as
        // well and get the same flag and text.
        DLOG_DEBUG(kLog, (ok ? "Old Password Verified - calling back observers."
                             : "Old Password Incorrect - calling back observers."));
        callback->OnOldPasswordVerified(ok, text);
    }
}

void SystemServiceImpl::OnNewPasswordVerified(bool ok, const std::string& text) {
    if (passwordResetObservers_.size() == 0) {
        return;
    }
    DLOG_DEBUG(kLog, "OnNewPasswordVerified Response - calling back observers.");
    for (const auto& callback : livePasswordObservers()) {
        DLOG_DEBUG(kLog, (ok ? "New Password Verified - calling back observers."
                             : "New Password Incorrect - calling back observers."));
        callback->OnNewPasswordVerified(ok, text);
    }
}

void SystemServiceImpl::OnUserPasswordChanged(bool ok, const std::string& text) {
    if (passwordResetObservers_.size() == 0) {
        return;
    }
    DLOG_DEBUG(kLog, "UserPasswordChanged Response - calling back observers.");
    for (const auto& callback : livePasswordObservers()) {
        DLOG_DEBUG(kLog, (ok ? "OnUserPasswordChanged Succeeded - calling back observers."
                             : "OnUserPasswordChanged Failed - calling back observers."));
        callback->OnUserPasswordChanged(ok, text);
    }
}

// --- encryption relay ------------------------------------------------------------

std::shared_ptr<EncryptionResult> SystemServiceImpl::Encrypt(const std::string& context,
                                                             const draxel::SecureString& key, const std::string& iv,
                                                             const draxel::SecureString& secret) {
    std::vector<unsigned char> ivBytes;
    (void)draxel::base64_decode(iv, ivBytes);  // a malformed text keeps what was decoded
    std::vector<unsigned char> out;
    const bool ok = ZarvikCoreUtils::EncryptionUtils::encrypt(context, key, ivBytes, secret, out);
    // A result object is returned for failure too, so callers have to look at its result flag and
    // not test for null.
    auto result = std::make_shared<EncryptionResultBaseImpl>(getFactory());
    result->setResult(ok);
    // The encrypted bytes are handed out as base64 text; on failure the text is empty whatever out
    // holds.
    result->setBase64EncryptedData(ok ? draxel::base64_encode(out.data(), out.size(), false) : std::string());
    return result;
}

std::shared_ptr<DecryptionResult> SystemServiceImpl::Decrypt(const std::string& context,
                                                             const draxel::SecureString& key, const std::string& iv,
                                                             const std::string& data) {
    std::vector<unsigned char> dataBytes;
    std::vector<unsigned char> ivBytes;
    (void)draxel::base64_decode(data, dataBytes);
    (void)draxel::base64_decode(iv, ivBytes);
    draxel::SecureString plain;
    const bool ok = ZarvikCoreUtils::EncryptionUtils::decrypt(context, key, ivBytes, dataBytes, plain);
    auto result = std::make_shared<DecryptionResultBaseImpl>(getFactory());
    result->setResult(ok);
    // After a failed decryption the caller gets an empty SecureString, not what may have been
    // written to plain before the failure.
    result->setDecryptedData(ok ? plain : draxel::SecureString());
    return result;
}

}  // namespace DraxelUnified
