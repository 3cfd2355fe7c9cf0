#pragma once
// Finds out, once per discovery session, whether the users of the edge
// gateway sign in by single sign-on: asks the gateway whether it supports
// single sign-on, runs the SSO-enabled query through it for the user's
// identifier, records the answer as the entry of the edge authenticator 1001
// in the SSO information store, and steers the on-premises SSO director and
// the edge usage policy. The previous session's answer is used when the
// gateway cannot be asked.
//
// Threads: every member may be called on any thread (discovery and edge
// detection threads). One recursive lock serialises detection and session
// reset; it is held while the detector calls the SSO server discoverer, the
// configuration provider, the SSO information store (and so its observers),
// the on-premises SSO director (and so its components) and the edge policy
// configurator. Those may call back into the detector on the same thread,
// but must not wait for another thread that needs the detector.

#include <iosfwd>
#include <memory>
#include <vector>

#include "draxelnetutils/edge/EdgeDetectionRecords.h"
#include "locationdiscovery/DiscoverySession.h"

namespace draxel {
namespace kelvo90 {
class SSOServerDiscoverer;
}  // namespace kelvo90
}  // namespace draxel

namespace DraxelUnified {

class ConfigurationServiceProvider;
class DiscoveryConfigurationInterface;
class EdgePolicyConfigurator;
class OnPremSSOAwareDirector;
class SingleSignOnAuthenticationInfoStoreImpl;

struct EdgeSSODetectorResult {
    enum Code : int { Success = 0, EmailRequired = 1, ConnectionFailure = 2 };
};
// "Success", "EmailRequired", "ConnectionFailure", any other value as its number.
std::ostream& operator<<(std::ostream& out, EdgeSSODetectorResult::Code code);

class EdgeSSODetector : public DiscoverySessionObserver {
public:
    EdgeSSODetector(std::shared_ptr<SingleSignOnAuthenticationInfoStoreImpl> store,
                    std::shared_ptr<draxel::kelvo90::SSOServerDiscoverer> discoverer,
                    std::shared_ptr<ConfigurationServiceProvider> configuration,
                    std::shared_ptr<OnPremSSOAwareDirector> director,
                    std::shared_ptr<EdgePolicyConfigurator> edgePolicy);
    ~EdgeSSODetector() override;
    EdgeSSODetector(const EdgeSSODetector&) = delete;
    EdgeSSODetector& operator=(const EdgeSSODetector&) = delete;

    // Detection for a new session; `records` are the gateway's SRV targets
    // (only their host names, in order, are used).
    [[nodiscard]] EdgeSSODetectorResult::Code initialize(std::vector<draxel::edge::EdgeServiceRecordData> records,
                                                         std::shared_ptr<DiscoveryConfigurationInterface> config);
    // The same when the connection moves from the internal network onto the
    // gateway.
    [[nodiscard]] EdgeSSODetectorResult::Code transitionIntoEdgeDetected(
        std::vector<draxel::edge::EdgeServiceRecordData> records,
        std::shared_ptr<DiscoveryConfigurationInterface> config);
    [[nodiscard]] bool hasDetectionCompleted();
    // Whether the store holds a token-reuse or an SSO-enabled entry of 1001.
    [[nodiscard]] bool isEdgeInSSOMode();
    // Forgets this session's findings; this session's SSO answer becomes the
    // previous one.
    void onSessionReset() override;

    class Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace DraxelUnified
