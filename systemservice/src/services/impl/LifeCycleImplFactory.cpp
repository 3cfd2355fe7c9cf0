/*
 * Builds the life cycle and its single sign-on engine and joins them in two steps, because each
 * needs the other. The engine is made first and handed to LifeCycleImpl::create; setupSso then
 * gives the engine callbacks that lead back to the finished life cycle. Ownership runs one way,
 * from life cycle to engine, and the callbacks lock a weak pointer on each call. Nothing is built
 * when the factory yields no usable system service.
 */
#include "LifeCycleImplFactory.h"

#include <utility>

#include "LifeCycleImpl.h"
#include "draxel/TimeSource.h"
#include "draxellogger/DraxelLogger.h"
#include "servicesframework/UnifiedFactory.h"
#include "sso/SingleSignOn.h"
#include "system/OAuthTimer.h"
#include "system/WhoAmI.h"
#include "systemservice/records/ConfigurationServiceProviderImpl.h"
#include "systemservice/system/SystemServiceParts.h"
#include "systemservice_interface/SystemService.h"

namespace DraxelUnified {

namespace {
const draxellogger::Logger& kLog = draxellogger::getLogger("Life-Cycle-Logger");
}

std::shared_ptr<LifeCycleImpl> LifeCycleImplFactory(std::shared_ptr<UnifiedFactory> factory,
                                                    std::shared_ptr<SSODiscoverySource> ssoDiscoverySource,
                                                    std::shared_ptr<CredentialsProvider> credentialsProvider,
                                                    std::shared_ptr<ServiceEventManager> serviceEventManager,
                                                    std::shared_ptr<draxel::TimeSource> ssoTimerTime) {
    auto systemService = factory->getService<SystemService>();
    auto parts = std::dynamic_pointer_cast<SystemServiceParts>(systemService);
    // Null in two cases: the factory returned no system service, or one that does not implement
    // SystemServiceParts, which getDiscoveryHandler below needs.
    if (!parts) {
        DLOG_ERROR(kLog, "No system service: the life cycle cannot be built");
        return nullptr;
    }
    auto configurationProvider = std::make_shared<ConfigurationServiceProviderImpl>();
    auto whoAmI = std::make_shared<WhoAmI>(factory);
    auto singleSignOn = std::make_shared<SingleSignOn>(factory, std::move(ssoDiscoverySource), credentialsProvider);
    singleSignOn->setWhoAmI(whoAmI);
    // The null argument is the telemetry service. The credentials provider is moved here, after
    // the engine took its own copy, so both share one provider.
    auto lifeCycle = LifeCycleImpl::create(
        factory, systemService, std::move(configurationProvider), nullptr, singleSignOn, parts->getDiscoveryHandler(),
        systemService->getStartupHandler(), std::move(credentialsProvider), std::move(serviceEventManager));
    // Has to follow create: the callbacks capture a weak pointer to the life cycle, which does not
    // exist earlier.
    setupSso(factory, singleSignOn, lifeCycle, std::move(ssoTimerTime));
    return lifeCycle;
}

void setupSso(const std::shared_ptr<UnifiedFactory>& factory, const std::shared_ptr<SingleSignOn>& singleSignOn,
              const std::shared_ptr<LifeCycleImpl>& lifeCycle, std::shared_ptr<draxel::TimeSource> timerTime) {
    // Weak: the life cycle owns the engine, and a timer of the engine may
    // fire after the life cycle was replaced.
    const std::weak_ptr<LifeCycleImpl> weak = lifeCycle;
    singleSignOn->setOnSSOSessionExpiredCallback([weak] {
        if (const auto target = weak.lock()) {
            target->singleSignOnSessionExpired();
        }
    });
    singleSignOn->setOnSSOSessionEstablishedCallback([weak](std::shared_ptr<SingleSignOn::ServiceEventList> events) {
        if (const auto target = weak.lock()) {
            target->ssoSessionRestablishedCallback(std::move(events));
        }
    });
    singleSignOn->setOnRefreshTokenAboutToExpirePromptCallback([weak] {
        if (const auto target = weak.lock()) {
            target->singleSignOnRefreshTokenAboutToExpire();
        }
    });
    // Each call makes a new timer, so two life cycles do not share one.
    singleSignOn->setOAuthTimer(std::make_shared<OAuthTimer>(factory, std::move(timerTime)));
}

}  // namespace DraxelUnified
