/*
 * Answers what single sign-on needs to know about an authenticator by combining the store's
 * entries with the edge state, and builds the authorize URLs from them. A URL request first
 * collects base locations, then takes one of two builders: token-reuse entries get the code flow
 * with a state value, the others the older rules. When the client is connected through an
 * SSO-enabled edge, on-premises ids receive the edge's URLs instead of their own. Observers are
 * wrapped before they reach the store, and a mutex-guarded map keeps those wrappers alive.
 */
#include "sso/SSODiscoverySource.h"

#include <utility>

#include "draxellogger/DraxelLogger.h"
#include "sso/EdgeAuthorizeUrlTransform.h"
#include "system/SingleSignOnClientSettings.h"
#include "systemservice/records/ConfigurationServiceProvider.h"
#include "systemservice/records/SingleSignOnAuthenticationInfoStore.h"
#include "zarvikcoreutils/LogMasking.h"
#include "zarvikcoreutils/StringUtils.h"

namespace DraxelUnified {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("sso-discovery-source");

// Authenticator ids as they appear in the store's entries. The two call control ids and presence
// are consulted here just for the embedded browser question; the others also steer how URLs are
// built.
const unsigned int kCallControl = 1000;
const unsigned int kEdge = 1001;
const unsigned int kPresence = 1200;
const unsigned int kMessenger = 1201;
const unsigned int kVoicemail = 1404;
const unsigned int kCloudIdentity = 1800;
const unsigned int kCallControlBefore9 = 2100;

// Both flow strings begin with "?" and end with "client_id=", so the location in front must carry
// no query of its own and the client id must follow directly. response_type=code asks for an
// authorization code, response_type=token for the token itself.
const char* const kCodeFlow = "?scope=ZizodudEdavirivovorud:readwrite&response_type=code&client_id=";
const char* const kImplicitFlow = "?scope=ZizodudEdavirivovorud:readwrite&response_type=token&client_id=";
// Already percent-encoded, like the scope below, and appended as it stands; encoding it again
// would turn %3A into %253A.
const char* const kCloudRedirectUri = "urn%3Aietf%3Awg%3Aoauth%3A2.0%3Aoob";
const char* const kCloudScope =
    "scope=nubra-messenger%3Aget_nubratoken%20Identity%3ASCIM%20velmor--media%3Aall&zuqsService=messenger";

}  // namespace

SSOAuthenticationInfoStoreObserverWrapper::SSOAuthenticationInfoStoreObserverWrapper(
    std::shared_ptr<SSODiscoverySourceObserver> observer)
    : observer_(std::move(observer)) {}

// Runs on the thread that notifies the store and takes no lock here, so the observer may call back
// into the source. A wrapper built around a null observer drops the notification.
void SSOAuthenticationInfoStoreObserverWrapper::onSSOAuthenticationInfoUpdated(unsigned int authenticatorId) {
    if (observer_) {
        observer_->onAuthenticatorUpdated(authenticatorId);
    }
}

// Holds the collaborators and the URL rules. A null collaborator is tolerated: each helper turns
// it into an empty or false answer, so callers need no checks of their own.
class SSODiscoverySource::Impl {
public:
    Impl(std::shared_ptr<SingleSignOnAuthenticationInfoStore> store,
         std::shared_ptr<EdgeAuthorizeUrlTransform> transform, std::shared_ptr<EdgeUtilsAdapter> adapter,
         std::shared_ptr<ConfigurationServiceProvider> configuration)
        : store_(std::move(store)),
          transform_(std::move(transform)),
          adapter_(std::move(adapter)),
          configuration_(std::move(configuration)) {}

    std::shared_ptr<SSOAuthenticationInfo> ssoEnabled(unsigned int id) {
        return store_ ? store_->getSSOEnabledServiceById(id) : nullptr;
    }
    std::shared_ptr<SSOAuthenticationInfo> tokenReuse(unsigned int id) {
        return store_ ? store_->getTokenReuseEnabledServiceById(id) : nullptr;
    }
    // The token-reuse entry wins when an id has both kinds. These are two separate store lookups,
    // so an update between them can be seen by the second one.
    std::shared_ptr<SSOAuthenticationInfo> entry(unsigned int id) {
        auto found = tokenReuse(id);
        return found ? found : ssoEnabled(id);
    }
    bool inEdgeMode() { return adapter_ && adapter_->isInEdgeMode(); }

    // Says only that the store knows the edge under either kind of entry, not that the client is
    // connected through it; connectedThroughSsoEdge adds that condition.
    bool isEdgeInSSOMode() {
        const bool sso = tokenReuse(kEdge) || ssoEnabled(kEdge);
        DLOG_INFO(kLog, (sso ? "Edge is in SSO Mode" : "Edge is not in SSO Mode"));
        return sso;
    }
    bool connectedThroughSsoEdge() { return inEdgeMode() && isEdgeInSSOMode(); }

    // An entry without locations counts the same as no entry. The cloud identity id then falls
    // back to the production authorize URL, so its base list is never empty; other ids get an
    // empty list.
    std::vector<std::string> baseUrls(unsigned int id) {
        auto found = entry(id);
        if (found && !found->getLocations().empty()) {
            return found->getLocations();
        }
        if (id == kCloudIdentity) {
            return {SingleSignOnClientSettings::production().authorizeUrl};
        }
        return {};
    }

    // One input URL may expand into several, since the transform returns a list; the expansions
    // are appended in input order, which is the order in which the browser tries them. State is
    // added after the user, to each expanded URL. Without a transform the result is empty.
    std::vector<std::string> edgeUrlsWithParams(const std::vector<std::string>& urls, bool addState,
                                                unsigned int state) {
        std::vector<std::string> out;
        if (!transform_) {
            return out;
        }
        for (const auto& url : urls) {
            auto withUser = transform_->addUserToEdgeAuthUrl(url);
            if (addState) {
                withUser = transform_->addStateToEdgeAuthUrl(withUser, state);
            }
            out.insert(out.end(), withUser.begin(), withUser.end());
        }
        return out;
    }

    // Code flow for entries whose token may be reused. The branch order matters: the three cloud
    // and voicemail ids leave before the edge check, so they never receive edge URLs here. For id
    // 1000 with one base location and state 7, the result is the edge's URLs when connected
    // through an SSO edge, otherwise one URL ending in "&state=7".
    std::vector<std::string> buildAuthorizeUrlsOAuth20(unsigned int id, const std::vector<std::string>& base,
                                                       unsigned int state) {
        DLOG_DEBUG(kLog, "buildAuthorizeUrlsOAuth20");
        if (id == kMessenger || id == kVoicemail || id == kCloudIdentity) {
            DLOG_DEBUG(kLog, "Returning empty url for AuthID: " << id);
            return {};
        }
        const bool throughEdge = connectedThroughSsoEdge();
        if (id == kEdge) {
            if (throughEdge) {
                DLOG_DEBUG(kLog, "Returning url for EDGE with user identifier");
                return edgeUrlsWithParams(base, true, state);
            }
            DLOG_DEBUG(kLog, "Returning no url for EDGE as not connected via an SSO enabled edge");
            return {};
        }
        if (throughEdge) {
            DLOG_DEBUG(kLog, "Returning url for Edge instead of on prem auth url.");
            // The id's own locations are dropped and the edge's are looked up afresh, so the
            // number of URLs depends on the edge entry and not on base.
            return edgeUrlsWithParams(baseUrls(kEdge), true, state);
        }
        DLOG_DEBUG(kLog, "Returning url for AuthID: " << id << " with oauth request and client id.");
        std::vector<std::string> out;
        out.reserve(base.size());
        for (const auto& url : base) {
            out.push_back(url + kCodeFlow + SingleSignOnClientSettings::onPremClientId() +
                          "&state=" + std::to_string(state));
        }
        return out;
    }

    // The configured user name takes precedence over the transform's email address; when both are
    // empty the URLs go out without an email parameter. The address is masked in both log lines
    // because it identifies the user.
    std::vector<std::string> cloudIdentityUrls() {
        std::string email = configuration_ ? configuration_->getConfigValue(L"nubrausername") : std::string();
        if (email.empty()) {
            email = transform_ ? transform_->getEmailAddress() : std::string();
            DLOG_DEBUG(kLog, "Didn't find a nubra username in the Local Config File! Using default email address:"
                                 << ZarvikCoreUtils::maskUserIdentifier(email));
        } else {
            DLOG_DEBUG(kLog, "Using nubra username from Local Config File:"
                                 << ZarvikCoreUtils::maskUserIdentifier(email) << " as email address.");
        }
        const auto production = SingleSignOnClientSettings::production();
        const auto test = SingleSignOnClientSettings::test();
        std::vector<std::string> out;
        for (const auto& url : baseUrls(kCloudIdentity)) {
            // Exact string comparison: a location differing from the production URL even by a
            // trailing slash gets the test client id.
            const std::string& clientId = url == production.authorizeUrl ? production.clientId : test.clientId;
            std::string built = url + "?response_type=code" + "&client_id=" + clientId +
                                "&redirect_uri=" + kCloudRedirectUri + "&" + kCloudScope;
            if (!email.empty()) {
                // Encoding keeps characters of the address from being read as query syntax:
                // "a+b&c@d" becomes "a%2Bb%26c@d", with "@" left readable.
                built += "&email=" + ZarvikCoreUtils::percentEncode(email, "@");
            }
            out.push_back(built);
        }
        return out;
    }

    // Rules for entries without token reuse. Voicemail must be tested before the general edge
    // branch, or it would receive the edge's URLs instead of its transformed ones; messenger and
    // cloud identity also return earlier, so the edge state does not affect them.
    std::vector<std::string> buildAuthorizeUrls(unsigned int id, const std::vector<std::string>& base) {
        // Read once and used for both decisions below, so a mode change during the call cannot
        // make them disagree.
        const bool edgeMode = inEdgeMode();
        const bool throughEdge = edgeMode && isEdgeInSSOMode();
        if (id == kVoicemail && throughEdge) {
            DLOG_DEBUG(kLog, "Transforming voicemail url for edge");
            std::vector<std::string> out;
            for (const auto& url : base) {
                const auto transformed =
                    transform_ ? transform_->transformVoicemailAuthUrl(url) : std::vector<std::string>();
                // Just the first transformed URL is kept, and a location that transforms to
                // nothing is skipped, so the result can be shorter than base.
                if (!transformed.empty()) {
                    out.push_back(transformed.front());
                }
            }
            return out;
        }
        if (id == kMessenger) {
            DLOG_DEBUG(kLog, "Returning url for AuthID: " << id << " as is.");
            return base;
        }
        if (id == kEdge) {
            if (throughEdge) {
                DLOG_DEBUG(kLog, "Returning url for EDGE with user identifier");
                return edgeUrlsWithParams(base, false, 0);
            }
            DLOG_DEBUG(kLog, "Returning no url for EDGE as not connected via an SSO enabled edge");
            return {};
        }
        if (id == kCloudIdentity) {
            DLOG_DEBUG(kLog, "Returning url for Quandel.");
            return cloudIdentityUrls();
        }
        if (throughEdge) {
            DLOG_DEBUG(kLog, "Returning url for Edge instead of on prem auth url.");
            return edgeUrlsWithParams(baseUrls(kEdge), false, 0);
        }
        // What remains is edge mode with an edge that is not SSO-enabled: the on-premises ids then
        // get no URL at all, because neither their own nor the edge's is used.
        if (!edgeMode) {
            DLOG_DEBUG(kLog, "Returning url for AuthID: " << id << " with oauth request and client id.");
            std::vector<std::string> out;
            out.reserve(base.size());
            for (const auto& url : base) {
                out.push_back(url + kImplicitFlow + SingleSignOnClientSettings::onPremClientId());
            }
            return out;
        }
        DLOG_DEBUG(kLog, "only in Edge mode, without authId.");
        return {};
    }

    // These four pointers are set in the constructor and never reseated, so they are read without
    // the mutex; the mutex covers the observer map alone.
    const std::shared_ptr<SingleSignOnAuthenticationInfoStore> store_;
    const std::shared_ptr<EdgeAuthorizeUrlTransform> transform_;
    const std::shared_ptr<EdgeUtilsAdapter> adapter_;
    const std::shared_ptr<ConfigurationServiceProvider> configuration_;
    draxel::Mutex mutex_;
    // Owns both sides: an observer added here stays alive until it is removed or the source is
    // destroyed. Keys compare by pointer, so one observer has at most one wrapper.
    std::map<std::shared_ptr<SSODiscoverySourceObserver>, std::shared_ptr<SSOAuthenticationInfoStoreObserverWrapper>>
        observers_ GUARDED_BY(mutex_);
};

SSODiscoverySource::SSODiscoverySource(std::shared_ptr<SingleSignOnAuthenticationInfoStore> store,
                                       std::shared_ptr<EdgeAuthorizeUrlTransform> transform,
                                       std::shared_ptr<EdgeUtilsAdapter> adapter,
                                       std::shared_ptr<ConfigurationServiceProvider> configuration)
    : impl_(std::make_shared<Impl>(std::move(store), std::move(transform), std::move(adapter),
                                   std::move(configuration))) {}

SSODiscoverySource::SSODiscoverySource(std::shared_ptr<SingleSignOnAuthenticationInfoStore> store,
                                       std::shared_ptr<ConfigurationServiceProvider> configuration)
    : SSODiscoverySource(std::move(store), std::make_shared<EdgeAuthorizeUrlTransform>(),
                         std::make_shared<EdgeUtilsAdapter>(), std::move(configuration)) {}

// Four null arguments select the full constructor, so no default transform or adapter is created.
SSODiscoverySource::SSODiscoverySource() : SSODiscoverySource(nullptr, nullptr, nullptr, nullptr) {}

SSODiscoverySource::~SSODiscoverySource() = default;

bool SSODiscoverySource::isAuthenticatorSSOEnabled(unsigned int authenticatorId) {
    return static_cast<bool>(impl_->ssoEnabled(authenticatorId));
}

bool SSODiscoverySource::isAuthenticatorTokenReuseEnabled(unsigned int authenticatorId) {
    return static_cast<bool>(impl_->tokenReuse(authenticatorId));
}

std::vector<unsigned int> SSODiscoverySource::getSSOEnabledAuthenticatorIds() {
    std::vector<unsigned int> ids;
    if (!impl_->store_) {
        return ids;
    }
    // Taken once before the loop so that the whole list is judged by the same mode.
    const bool edgeMode = impl_->inEdgeMode();
    for (const auto& info : impl_->store_->getSSOEnabledServicesInfo()) {
        if (!info) {
            continue;
        }
        if (info->getAuthenticatorId() == kEdge && !edgeMode) {
            DLOG_DEBUG(kLog, "When Quelto is on prem, EDGE should be excluded from the SSO enabled list.");
            continue;
        }
        ids.push_back(info->getAuthenticatorId());
    }
    return ids;
}

std::vector<std::string> SSODiscoverySource::getAllBaseSSOUrls(unsigned int authenticatorId) {
    return impl_->baseUrls(authenticatorId);
}

// An empty base list ends the request at once, even for an id that would be redirected to the
// edge: an on-premises authenticator needs a location of its own before the edge's URLs can stand
// in for it.
std::vector<std::string> SSODiscoverySource::getAllAuthenticatorSSOUrls(unsigned int authenticatorId) {
    auto base = getAllBaseSSOUrls(authenticatorId);
    if (base.empty()) {
        return base;
    }
    if (isAuthenticatorTokenReuseEnabled(authenticatorId)) {
        const unsigned int state = impl_->store_ ? impl_->store_->getSsoStateInfo() : 0;
        return impl_->buildAuthorizeUrlsOAuth20(authenticatorId, base, state);
    }
    return impl_->buildAuthorizeUrls(authenticatorId, base);
}

// An SSO-enabled messenger entry decides alone, even when it says no. Otherwise one consenting
// entry among the four ids is enough; the loop goes on after a hit so that each consenting id is
// logged.
bool SSODiscoverySource::getAllowEmbeddedSafariOnIos() {
    if (auto messenger = impl_->ssoEnabled(kMessenger)) {
        const bool allow = messenger->getAllowEmbeddedSafariOnIos();
        DLOG_INFO(kLog,
                  "nubraAuthInfo is present and AllowEmbeddedSafariOnIos is set to: " << (allow ? "true" : "false"));
        return allow;
    }
    bool allow = false;
    for (const unsigned int id : {kEdge, kCallControl, kCallControlBefore9, kPresence}) {
        auto found = impl_->entry(id);
        if (found && found->getAllowEmbeddedSafariOnIos()) {
            DLOG_INFO(kLog, "AllowEmbeddedSafariOnIos is true for serviceId:" << id);
            allow = true;
        }
    }
    if (!allow) {
        DLOG_INFO(kLog, "AllowEmbeddedSafariOnIos is false");
    }
    return allow;
}

void SSODiscoverySource::addObserver(std::shared_ptr<SSODiscoverySourceObserver> observer) {
    if (!observer || !impl_->store_) {
        return;
    }
    auto wrapper = std::make_shared<SSOAuthenticationInfoStoreObserverWrapper>(observer);
    // Declared outside the locked scope so that the old wrapper, and whatever its release
    // triggers, is destroyed after the mutex is free.
    std::shared_ptr<SSOAuthenticationInfoStoreObserverWrapper> replaced;
    {
        draxel::ScopedLock lock(impl_->mutex_);
        // Registration with the store and the map change share one lock, so a concurrent
        // removeObserver cannot find the one without the other.
        impl_->store_->addObserver(wrapper);
        auto& slot = impl_->observers_[observer];
        replaced = std::move(slot);
        slot = wrapper;
    }
    // The store keeps weak references only: the replaced wrapper stops
    // hearing once it is released here, outside the mutex.
}

void SSODiscoverySource::removeObserver(std::shared_ptr<SSODiscoverySourceObserver> observer) {
    if (!impl_->store_) {
        return;
    }
    // Keeps the wrapper alive past the erase and beyond the lock. An observer that was never
    // added, null included, is not found and nothing happens.
    std::shared_ptr<SSOAuthenticationInfoStoreObserverWrapper> removed;
    {
        draxel::ScopedLock lock(impl_->mutex_);
        auto found = impl_->observers_.find(observer);
        if (found == impl_->observers_.end()) {
            return;
        }
        removed = found->second;
        impl_->store_->removeObserver(removed);
        impl_->observers_.erase(found);
    }
}

// Empties the store but leaves the observer map alone, so registered observers stay registered.
void SSODiscoverySource::clearSSOInfoStore() {
    if (impl_->store_) {
        impl_->store_->clear();
    }
}

}  // namespace DraxelUnified
