#pragma once
// Voicemail single sign-on discovery: whether the voicemail server takes
// part in single sign-on the way the user's primary service does. The
// handler reads the voicemail server names from configuration, splits a
// DNS-balanced cluster name into its members and picks one at random (kept
// in the coordinated key, so the voicemail service uses the same member),
// then runs the SSO-enabled query against the chosen servers with the
// voicemail request policy deciding per host and recording the answers as
// the store entry of the voicemail authenticator 1404.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "draxel/Mutex.h"
#include "draxel/ThreadAnnotations.h"
#include "locationdiscovery/DiscoverySession.h"
#include "systemservice/records/SSODiscoveryRequestPolicy.h"
#include "systemservice/records/SSOEnabledConfiguration.h"

namespace draxel {
namespace dns {
class DnsUtilsInterface;
}  // namespace dns
namespace kelvo90 {
class SSOEnabledQueryDirector;
}  // namespace kelvo90
}  // namespace draxel

namespace DraxelUnified {

class ConfigFeatureSet;
class PropertyNotifierConnection;
class SingleSignOnAuthenticationInfoStoreImpl;
class UnifiedFactory;

// The per-host gate and result sink of the voicemail SSO-enabled queries.
// Threads: every member may be called on any thread (the query director on
// discovery threads, the session reset, the on-premises SSO director). The
// results have their own lock, never held while the store is called; the
// store's observers may call back into the policy on the same thread.
class VoicemailSSORequestPolicy : public draxel::kelvo90::SSODiscoveryRequestPolicy, public DiscoverySessionObserver {
public:
    VoicemailSSORequestPolicy(std::shared_ptr<UnifiedFactory> factory,
                              std::shared_ptr<SingleSignOnAuthenticationInfoStoreImpl> store);
    ~VoicemailSSORequestPolicy() override;

    void inhibitOnPremSSO() override;
    void allowOnPremSSO() override;
    void inhibitOnPremAndEdgeSSO() override;
    void allowOnPremAndEdgeSSO() override;
    void inhibitOAuthLocalAuthentication() override {}
    void allowOAuthLocalAuthentication() override {}

    // False without voicemail, with SSO disabled, for an empty host (which
    // removes 1404) and for a host answered this session (whose answer is
    // re-applied to the store).
    [[nodiscard]] bool shouldSSOEnabledRequestBeMade(const std::string& host) override;
    // Records the answer for the host and sets or removes 1404; an answer
    // unlike every stored way of signing in counts as voicemail without SSO.
    void saveSSOEnabledResult(const draxel::kelvo90::SSOEnabledConfiguration& result, const std::string& host) override;
    void disableSSOEnabledRequest() override;
    // Forgets every recorded answer; the SSO-disabled switch is kept.
    void onSessionReset() override;

    // "Voicemail_Enabled" read as a boolean (false with a warning when unset).
    [[nodiscard]] bool isVoicemailEnabled();
    [[nodiscard]] bool isInMap(const std::string& host);
    // Whether the store has a token-reuse or an SSO-enabled entry for the id.
    [[nodiscard]] bool isPrimaryServiceSsoEnabled(unsigned authenticatorId);

private:
    void applyToStore(const draxel::kelvo90::SSOEnabledConfiguration& result);

    const std::shared_ptr<UnifiedFactory> factory_;
    const std::shared_ptr<SingleSignOnAuthenticationInfoStoreImpl> store_;
    std::atomic<bool> ssoDisabled_{false};
    draxel::Mutex resultsMutex_;
    std::map<std::string, draxel::kelvo90::SSOEnabledConfiguration> results_ GUARDED_BY(resultsMutex_);
};

// Splits a DNS-balanced cluster name into the names of its members through
// A and PTR lookups. Calls run synchronously on the caller's thread; any
// thread.
class VoicemailDNSSplitter {
public:
    explicit VoicemailDNSSplitter(std::shared_ptr<draxel::dns::DnsUtilsInterface> dns);
    virtual ~VoicemailDNSSplitter();

    // The members' names in sorted order; the host unchanged when it has
    // fewer than two addresses or no member name could be found.
    [[nodiscard]] std::set<std::string> splitDNSRecord(const std::string& host);

private:
    class Impl;
    std::shared_ptr<Impl> impl_;
};

// Runs the voicemail discovery for the primary service and watches the
// voicemail server keys. Threads: voicemailSSOEnabledDiscovery from any
// thread, whole runs serialised by the handler's recursive lock, which is
// held while the handler calls the system service, the configuration, DNS
// and the query director (and through it the policy and the store); none
// of them may wait for a thread that needs the handler. The notifier
// connections are made and dropped on the services dispatcher only; the
// register calls wait for it when called elsewhere.
class VoicemailSSOEnabledDiscoveryHandler {
public:
    VoicemailSSOEnabledDiscoveryHandler(std::shared_ptr<UnifiedFactory> factory,
                                        std::shared_ptr<VoicemailSSORequestPolicy> policy,
                                        std::shared_ptr<draxel::kelvo90::SSOEnabledQueryDirector> director,
                                        std::shared_ptr<draxel::dns::DnsUtilsInterface> dns = nullptr);
    VoicemailSSOEnabledDiscoveryHandler(const VoicemailSSOEnabledDiscoveryHandler&) = delete;
    VoicemailSSOEnabledDiscoveryHandler& operator=(const VoicemailSSOEnabledDiscoveryHandler&) = delete;

    void voicemailSSOEnabledDiscovery(unsigned primaryAuthenticatorId) EXCLUDES(mutex_);

    void registerForConfigChangeForVoicemailServer(std::function<void()> callback);
    void unregisterForConfigChangeForVoicemailServer();
    // Dispatcher thread only.
    void registerForConfigChangeForVoicemailServerOnDispatcherThread(std::function<void()> callback)
        EXCLUDES(connectionsMutex_);
    void unregisterForConfigChangeForVoicemailServerOnDispatcherThread() EXCLUDES(connectionsMutex_);

    [[nodiscard]] std::vector<std::string> getVoicemailServersFromConfig();
    void getVoicemailServerFromConfig(const std::wstring& coordinatedKey, const std::wstring& serverKey,
                                      std::vector<std::string>& servers,
                                      const std::shared_ptr<ConfigFeatureSet>& configFeatureSet);

private:
    const std::shared_ptr<UnifiedFactory> factory_;
    const std::shared_ptr<VoicemailSSORequestPolicy> policy_;
    const std::shared_ptr<draxel::kelvo90::SSOEnabledQueryDirector> director_;
    const std::shared_ptr<VoicemailDNSSplitter> splitter_;
    draxel::Mutex mutex_;
    // Touched on the dispatcher thread only; the lock keeps the annotations.
    draxel::Mutex connectionsMutex_;
    std::array<std::weak_ptr<PropertyNotifierConnection>, 3> connections_ GUARDED_BY(connectionsMutex_);
};

}  // namespace DraxelUnified
