#pragma once
// Builds the sign-in life cycle with its single sign-on engine: the engine
// (with a new WhoAmI) over the given SSO discovery source and credentials
// provider, the discovery and start-up handlers of the factory's system
// service, a new configuration provider; then setupSso.
//
// Threads: services dispatcher thread (the business object checks it),
// inside the system service's getLifeCycle.

#include <memory>

namespace draxel {
class TimeSource;
}

namespace DraxelUnified {

class CredentialsProvider;
class LifeCycleImpl;
class ServiceEventManager;
class SingleSignOn;
class SSODiscoverySource;
class UnifiedFactory;

// Empty when the factory holds no system service of this library (the
// handlers come from it). `ssoTimerTime`: see setupSso.
[[nodiscard]] std::shared_ptr<LifeCycleImpl> LifeCycleImplFactory(
    std::shared_ptr<UnifiedFactory> factory, std::shared_ptr<SSODiscoverySource> ssoDiscoverySource,
    std::shared_ptr<CredentialsProvider> credentialsProvider, std::shared_ptr<ServiceEventManager> serviceEventManager,
    std::shared_ptr<draxel::TimeSource> ssoTimerTime = nullptr);

// Installs the engine's three session notifications, each holding the life
// cycle weakly (skipped once it is gone), and a new OAuth timer on
// `timerTime` (tests; empty: the process's time source).
void setupSso(const std::shared_ptr<UnifiedFactory>& factory, const std::shared_ptr<SingleSignOn>& singleSignOn,
              const std::shared_ptr<LifeCycleImpl>& lifeCycle, std::shared_ptr<draxel::TimeSource> timerTime = nullptr);

}  // namespace DraxelUnified
