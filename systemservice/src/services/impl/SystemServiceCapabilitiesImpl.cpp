/*
 * Answers what the client may offer, from three stored flags and an update check worked out afresh
 * on every call. The flag getters and setters and the update check begin with
 * EnsureUpdateAccess(true), so the plain bool members need no lock. Storing and announcing are
 * separate steps: for the two sign-on flags the caller stores first and then calls the matching
 * fire method, while the password-reset setter does both itself. Observers and notifiers are kept
 * by the base class, and the methods here only convert between its types and the capability types.
 */
#include "SystemServiceCapabilitiesImpl.h"

#include <utility>

#include "configservice/ConfigService.h"
#include "draxellogger/DraxelLogger.h"
#include "servicesframework/UnifiedFactory.h"
#include "systemservice/service/ClientInfoFeatureSet.h"

namespace DraxelUnified {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("draxel-unified.services.SystemServiceCapabilitiesImpl");

// The started state is asked by this id but the object is fetched by type, so the two must mean
// the same feature set.
constexpr unsigned int kClientInfoFeatureSetId = 1001;

}  // namespace

SystemServiceCapabilitiesImpl::SystemServiceCapabilitiesImpl(std::shared_ptr<UnifiedFactory> factory)
    : UnifiedBusinessObjectImpl(std::move(factory), false, className) {}

bool SystemServiceCapabilitiesImpl::getPasswordResetEnabled() const {
    EnsureUpdateAccess(true);
    return passwordResetEnabled_;
}

bool SystemServiceCapabilitiesImpl::getCorvixSSOEnabled() const {
    EnsureUpdateAccess(true);
    return corvixSSOEnabled_;
}

void SystemServiceCapabilitiesImpl::setCorvixSSOEnabled(bool enabled) {
    EnsureUpdateAccess(true);
    corvixSSOEnabled_ = enabled;
}

bool SystemServiceCapabilitiesImpl::getLdapSSOEnabled() const {
    EnsureUpdateAccess(true);
    return ldapSSOEnabled_;
}

void SystemServiceCapabilitiesImpl::setLdapSSOEnabled(bool enabled) {
    EnsureUpdateAccess(true);
    ldapSSOEnabled_ = enabled;
}

void SystemServiceCapabilitiesImpl::setPasswordResetEnabled(bool enabled) {
    EnsureUpdateAccess(true);
    passwordResetEnabled_ = enabled;
    // Fired after the store, so an observer that reads the flag back sees the new value.
    fireOnPasswordResetEnabledChanged();
}

bool SystemServiceCapabilitiesImpl::getCheckForUpdatesEnabled() const {
    EnsureUpdateAccess(true);
    std::wstring url;
    // Without a configuration service the address stays empty and the feature set decides.
    if (auto service = getFactory()->getService<ConfigService>()) {
        url = service->getConfig(L"UpdateUrl")->getValue();
    }
    // Both are asked before deciding.
    auto clientInfo = getFactory()->getFeatureSet<ClientInfoFeatureSet>();
    const bool started = getFactory()->IsFeatureSetStarted(kClientInfoFeatureSetId);
    if (!url.empty()) {
        DLOG_DEBUG(kLog, "UpdateUrl is available, return true");
        return true;
    }
    // The feature set must be both present and started. One that is found but stopped gives false,
    // as does a missing one.
    if (clientInfo && started) {
        DLOG_DEBUG(kLog, "ClientInfoFeatureSet is started, checking if upgrade information is available from cloud");
        return clientInfo->isUpgradeInformationAvailable();
    }
    DLOG_DEBUG(kLog, "UpdateUrl is empty and ClientInfoFeatureSet is not started, return false");
    return false;
}

void SystemServiceCapabilitiesImpl::fireOnPasswordResetEnabledChanged() {
    fireObservers(&SystemServiceCapabilitiesObserver::OnPasswordResetEnabledChanged);
}

void SystemServiceCapabilitiesImpl::fireOnCorvixSSOEnabledChanged() {
    fireObservers(&SystemServiceCapabilitiesObserver::OnCorvixSSOEnabledChanged);
}

void SystemServiceCapabilitiesImpl::fireOnLdapSSOEnabledChanged() {
    fireObservers(&SystemServiceCapabilitiesObserver::OnLdapSSOEnabledChanged);
}

std::shared_ptr<SystemServiceCapabilitiesNotifiers>
SystemServiceCapabilitiesImpl::getSystemServiceCapabilitiesNotifiers() {
    initNotifiers();
    // Gives null if the stored notifiers are of another type.
    return std::dynamic_pointer_cast<SystemServiceCapabilitiesNotifiers>(notifiers());
}

void SystemServiceCapabilitiesImpl::addObserver(std::weak_ptr<SystemServiceCapabilitiesObserver> observer) {
    // The conversion to the base type goes through lock(), so an observer that has already expired
    // is passed on as an empty weak pointer.
    UnifiedBusinessObjectImpl::addObserver(std::weak_ptr<UnifiedBusinessObjectObserver>(observer.lock()));
}

void SystemServiceCapabilitiesImpl::removeObserver(std::weak_ptr<SystemServiceCapabilitiesObserver> observer) {
    UnifiedBusinessObjectImpl::removeObserver(std::weak_ptr<UnifiedBusinessObjectObserver>(observer.lock()));
}

}  // namespace DraxelUnified
