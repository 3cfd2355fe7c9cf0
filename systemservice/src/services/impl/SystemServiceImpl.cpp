#include "systemservice/SystemServiceImpl.h"

#include <utility>

#include "draxellogger/DraxelLogger.h"
#include "servicesframework/AccessGuard.h"
#include "servicesframework/UnifiedFactory.h"
#include "servicesframework/VersionNumberBaseImpl.h"
#include "systemservice/AuthenticationHandlerImpl.h"
#include "systemservice/ConfigurationServiceProviderImpl.h"
#include "systemservice/CredentialsStorePersister.h"
#include "systemservice/CredentialsSyncer.h"
#include "systemservice/FeatureSetsImpl.h"
#include "systemservice/HealthManager.h"
#include "systemservice/LifeCycleImpl.h"
#include "systemservice/ProductInformationImpl.h"
#include "systemservice/ServiceEventImpl.h"
#include "systemservice/ServiceEventManager.h"
#include "systemservice/StartupHandlerImpl.h"
#include "systemservice/StringManager.h"
#include "systemservice/SystemServiceMulticastObserver.h"
#include "systemservice/UserProfileBuilder.h"
#include "systemservice/UserProfileManager.h"
#include "zarvikcoreutils/SystemUtils.h"

namespace DraxelUnified {

namespace {
const draxellogger::Logger& kLog = draxellogger::getLogger("system-service");
}

SystemServiceImpl::SystemServiceImpl(std::shared_ptr<UnifiedFactory> factory)
    : UnifiedServiceImpl(factory, "SystemServiceImpl") {
    productInformation_ = createProductInformation();
    accessGuard_ = std::make_shared<AccessGuard>(factory->getServicesDispatcher());
    multicastObserver_ =
        std::make_shared<SystemServiceMulticastObserver>(&observers(), accessGuard_, &observersMutex());
    healthManager_ = std::make_shared<HealthManager>(multicastObserver_, accessGuard_);
    stringManager_ = std::make_shared<StringManager>(factory);
    eventManager_ = std::make_shared<ServiceEventManager>(factory, multicastObserver_, accessGuard_);
    featureSets_ = std::make_shared<FeatureSetsImpl>(factory);
    authenticationHandler_ = std::make_shared<AuthenticationHandlerImpl>(factory);
    startupHandler_ = std::make_shared<StartupHandlerImpl>(factory);
}

SystemServiceImpl::~SystemServiceImpl() = default;

std::shared_ptr<ProductInformation> SystemServiceImpl::createProductInformation() {
    const ZarvikCoreUtils::QueltoVersion current = ZarvikCoreUtils::SystemUtils::getQueltoVersion();
    auto version = std::make_shared<VersionNumberBaseImpl>(getFactory());
    version->setMajor(current.major);
    version->setMiddle(current.middle);
    version->setMinor(current.minor);
    version->setBuild(current.build);
    auto info = std::make_shared<ProductInformationImpl>(getFactory());
    info->setVersion(version);
    return info;
}

std::shared_ptr<AuthenticationHandler> SystemServiceImpl::getAuthenticationHandler() const {
    return authenticationHandler_;
}

std::shared_ptr<FeatureSets> SystemServiceImpl::getFeatureSets() const { return featureSets_; }

std::shared_ptr<StartupHandler> SystemServiceImpl::getStartupHandler() const { return startupHandler_; }

std::vector<std::string> SystemServiceImpl::getPrimaryConfigStores() const {
    EnsureUpdateAccess(true);
    return primaryConfigStores_;
}

void SystemServiceImpl::setPrimaryConfigStores(std::vector<std::string> stores) {
    EnsureUpdateAccess(true);
    primaryConfigStores_ = std::move(stores);
}

std::shared_ptr<UserProfileManager> SystemServiceImpl::getUserProfileManager() {
    EnsureUpdateAccess(true);
    if (!userProfileManager_) {
        // The parts the system service gives its manager on first use.
        auto configurationProvider = std::make_shared<ConfigurationServiceProviderImpl>();
        userProfileManager_ = std::make_shared<UserProfileManager>(
            configurationProvider, std::make_shared<UserProfileGenerator>(configurationProvider),
            std::make_shared<CredentialsStorePersister>(), std::make_shared<DefaultSyncProvider>(startupHandler_));
    }
    return userProfileManager_;
}

void SystemServiceImpl::VerifyCredentials(unsigned int authenticatorId, bool verified) {
    EnsureUpdateAccess(true);
    DLOG_DEBUG(kLog, "VerifyCredentials authenticatorId = " << authenticatorId);
    getUserProfileManager()->verifyCredentials(authenticatorId, verified);
}

std::shared_ptr<LifeCycle> SystemServiceImpl::getLifeCycle() {
    EnsureUpdateAccess(true);
    if (!lifeCycle_) {
        lifeCycle_ = std::make_shared<LifeCycleImpl>(getFactory());
    }
    return lifeCycle_;
}

void SystemServiceImpl::AddServiceEvent(unsigned int code, unsigned int serviceId,
                                        ServiceEventSeverityEnum::ServiceEventSeverity severity) {
    EnsureUpdateAccess(true);
    eventManager_->addEvent(std::make_shared<ServiceEventImpl>(getFactory(), code, serviceId, severity, false, false));
}

}  // namespace DraxelUnified
