#pragma once
// The start-up state machine under the sign-in life cycle. It owns the
// deployment file "StartupHandlerConfig.xml" (resources directory): the
// feature sets started with the system, the product modes (login feature
// sets and primary configuration stores), the authenticators the user may
// choose and the authenticator each takes its credential defaults from.
//
// Threads: every operation and every callback it receives runs on the
// services dispatcher thread; the handler has no lock. Each operation
// answers its own callback exactly once, on the dispatcher: refusals (wrong
// state: code 7; deployment file not readable: code 6) are posted and name
// the callback passed to the refused call. The only work done elsewhere is
// ending the edge session at logout, on the shared utility pool.
// Ownership: always owned by a shared pointer; it hands itself to the
// registry, the authentication handler and posted tasks as a strong
// reference.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "servicesframework/ServiceEventTypes.h"
#include "servicesframework/UnifiedBusinessObjectImpl.h"
#include "systemservice/StartupHandler.h"
#include "systemservice/StartupStateEnum.h"
#include "systemservice/records/AuthenticationHandlerCallback.h"
#include "systemservice/records/FeatureSetLifecycleCallback.h"

// libxml2's own tags, declared ahead.
struct _xmlDoc;   // NOLINT(bugprone-reserved-identifier)
struct _xmlNode;  // NOLINT(bugprone-reserved-identifier)

namespace DraxelUnified {

class DiscoverySession;
class FeatureSets;
class SystemServiceParts;
class UnifiedFactory;

// The feature sets and primary configuration stores of one product mode.
struct ProductModeConfig {
    ProductModeConfig()
        : loginFeatureSets(std::make_shared<std::vector<std::uint32_t>>()),
          primaryConfigStores(std::make_shared<std::vector<std::string>>()) {}
    std::shared_ptr<std::vector<std::uint32_t>> loginFeatureSets;
    std::shared_ptr<std::vector<std::string>> primaryConfigStores;
};

class StartupHandlerImpl : public UnifiedBusinessObjectImpl,
                           public virtual StartupHandler,
                           public FeatureSetLifecycleCallback,
                           public AuthenticationHandlerCallback,
                           public std::enable_shared_from_this<StartupHandlerImpl> {
public:
    using State = StartupStateEnum::StartupState;

    // Any thread (built detached). `discoverySession` may be null (nothing
    // to reset at logout).
    StartupHandlerImpl(std::shared_ptr<UnifiedFactory> factory,
                       std::shared_ptr<DiscoverySession> discoverySession = nullptr);

    void initNotifiers() override;
    using UnifiedBusinessObjectImpl::addObserver;
    using UnifiedBusinessObjectImpl::commitToServicesDispatcher;
    using UnifiedBusinessObjectImpl::removeObserver;
    void addObserver(std::weak_ptr<StartupHandlerObserver> observer) override;
    void removeObserver(std::weak_ptr<StartupHandlerObserver> observer) override;
    std::shared_ptr<StartupHandlerNotifiers> getStartupHandlerNotifiers() override;
    std::string getInterfaceName() const override { return StartupHandler::getInterfaceName(); }

    State getCurrentState() const override { return state_; }

    // STOPPED and the file readable: STARTING, the start feature sets are
    // started, then OnSystemStarted (or OnSystemStartFailed with the
    // registry's events, back to STOPPED).
    void Start(std::shared_ptr<StartupHandlerCallback> callback) override;
    // STARTED: STOPPING, the start feature sets are stopped, OnSystemStopped.
    // Refused (OnSystemStartFailed, code 7) in any other state.
    void Stop(std::shared_ptr<StartupHandlerCallback> callback) override;
    // STARTED: LOGGING_IN, authenticates through the authentication handler,
    // then starts the product mode's login feature sets (without waiting)
    // and answers OnSystemLoggedIn; a failed authentication answers
    // OnSystemLoginFailed and returns to STARTED. Refused with
    // OnSystemLoginFailed (code 7) in any other state.
    void Login(std::uint32_t authenticatorId, std::shared_ptr<StartupHandlerCallback> callback) override;
    // As Login() without authenticating.
    void FastLogin(std::uint32_t authenticatorId, std::shared_ptr<StartupHandlerCallback> callback) override;
    // LOGGED_IN: LOGGING_OUT, stops the login feature sets, cleans the
    // authenticator up, resets discovery, ends the edge session (on the
    // utility pool), clears the invalid-certificate cache and the primary
    // stores, back to STARTED and OnSystemLoggedOut. Refused
    // (OnSystemStartFailed, code 7) in any other state.
    void Logout(std::shared_ptr<StartupHandlerCallback> callback) override;

    // The selectable authenticators as ids (entries that are not numbers are
    // resolved as names, case-blind; unknown ones are dropped). Empty when
    // the deployment file cannot be read.
    std::shared_ptr<std::vector<std::uint32_t>> GetSelectableAuthenticators() override;
    std::uint32_t GetLoginAuthenticator() override { return loginAuthenticator_; }
    void SetLoginAuthenticator(std::uint32_t id) { loginAuthenticator_ = id; }
    // The lower-cased product mode of the current login; empty before a
    // login completes and after a logout.
    std::string GetProductMode() override { return productMode_; }
    // The authenticator whose credentials `authenticatorId` takes its
    // defaults from (entry under the id first, then under its name); 0 for none.
    std::uint32_t GetCredentialSyncDefault(std::uint32_t authenticatorId);

    // --- FeatureSetLifecycleCallback / AuthenticationHandlerCallback --------
    void OnFeatureSetsStarted(std::shared_ptr<std::vector<std::uint32_t>> ids) override;
    void OnFeatureSetsStartFailed(std::shared_ptr<std::vector<std::uint32_t>> ids,
                                  ServiceEventVectorPtr events) override;
    void OnFeatureSetsStopped(std::shared_ptr<std::vector<std::uint32_t>> ids) override;
    void OnAuthenticated() override;
    void OnAuthenticationFailed(ServiceEventVectorPtr events) override;
    void OnAuthenticatorCleanedup(ServiceEventVectorPtr events) override;

    // --- deployment file ------------------------------------------------------
    // True when the file is (or already was) read; a missing, unreadable or
    // malformed file gives false and leaves everything as it was.
    bool loadConfig();
    bool loadConfig(const std::string& fileName);
    // Reads `text` in place of the file (unless already loaded).
    bool loadConfigFromXML(const std::string& text);
    // Forgets what was read (and the start feature sets); the next use reads
    // the file again.
    void ResetConfig();
    void ResetState() { state_ = StartupStateEnum::STOPPED; }
    void Reset();
    // Test hooks. The file ones work only in STOPPED (else false).
    bool loadTestConfig(const std::string& fileName);
    bool loadTestConfigFromXML(const std::string& text);
    bool clearTestConfig();

    // What was read, for the system service and tests.
    std::shared_ptr<std::vector<std::uint32_t>> getStartFeatureSets() const { return startFeatureSets_; }
    const std::map<std::string, ProductModeConfig>& getProductModes() const { return productModes_; }

    // Called by the posted fast-login exit.
    void loginExitFlow(bool fast);

private:
    // Takes ownership of `document` (may be null).
    bool loadConfigFromDOM(_xmlDoc* document);
    void processDeploymentXml(_xmlNode* root);
    void commonLogin(std::uint32_t authenticatorId, std::shared_ptr<StartupHandlerCallback> callback, bool fast);
    // Posts `operation` with one event of `code` to `callback`.
    void refuse(const std::shared_ptr<StartupHandlerCallback>& callback, std::uint32_t code, bool loginFailure);
    void refuseState(const std::shared_ptr<StartupHandlerCallback>& callback, const char* operation, bool loginFailure);
    // Takes the stored callback out and returns it (null with a log line).
    std::shared_ptr<StartupHandlerCallback> takeCallback(const char* operation);
    std::shared_ptr<SystemServiceParts> systemService() const;
    std::shared_ptr<FeatureSets> featureSets() const;
    void terminateEdgeSession();
    static void terminateEdgeSessionImpl();
    void clearInvalidCertCache();
    void setPrimaryConfigStores(const std::vector<std::string>& stores);

    State state_ = StartupStateEnum::STOPPED;
    std::map<std::string, ProductModeConfig> productModes_;
    std::shared_ptr<std::vector<std::uint32_t>> startFeatureSets_;
    std::vector<std::string> selectableAuthenticators_;
    std::string productMode_;
    std::uint32_t loginAuthenticator_ = 0;
    std::shared_ptr<StartupHandlerCallback> callback_;
    std::map<std::string, std::string> credentialSyncDefaults_;
    bool configLoaded_ = false;
    std::shared_ptr<DiscoverySession> discoverySession_;
};

}  // namespace DraxelUnified
