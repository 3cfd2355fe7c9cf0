/*
 * Gives one Credentials object the shape of draxel::CredentialsInterface. Getters pass straight
 * through on the caller's thread, while anything with side effects elsewhere is posted as a task.
 * A change of the Verified property runs the function connected in registerObserver, which turns
 * it into one background task per live observer. The observer list sits in its own shared
 * Observers object, so the connected function can hold it weakly and does not depend on the
 * adapter still existing.
 */
#include "CredentialsInterfaceImpl.h"

#include <exception>
#include <utility>

#include "draxel/TaskSafety.h"
#include "draxellogger/DraxelLogger.h"
#include "servicesframework/ServiceFactory.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/TaskDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "systemservice_interface/SystemService.h"

namespace DraxelUnified {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("credentials-interface");

// Yields an empty pointer when the process-wide factory is not a ServiceFactoryImpl. The
// destructor and Observers::notify check for that case.
std::shared_ptr<UnifiedFactory> processFactory() {
    auto impl = std::dynamic_pointer_cast<ServiceFactoryImpl>(ServiceFactory::getInstance());
    return impl ? impl->getUnifiedFactory() : std::shared_ptr<UnifiedFactory>();
}

}  // namespace

// Nothing an observer throws leaves this method: it is logged and the task ends normally, so one
// failing observer cannot disturb the dispatcher that runs the tasks.
void NotificationTask::execute() {
    try {
        observer_->onCredentialsChanged();
    } catch (const std::exception& e) {
        DLOG_ERROR(kLog, "Credentials observer threw: " << e.what());
    } catch (...) {
        DLOG_ERROR(kLog, "Credentials observer threw an unknown exception");
    }
}

CredentialsInterfaceImpl::CredentialsInterfaceImpl(std::shared_ptr<Credentials> credentials)
    : credentials_(std::move(credentials)), factory_(processFactory()), observers_(std::make_shared<Observers>()) {}

CredentialsInterfaceImpl::~CredentialsInterfaceImpl() {
    // Emptied before the disconnection, which may only be queued below: a Verified change arriving
    // in between then finds no observer to notify.
    observers_->list.clear();
    if (verifiedConnection_.expired()) {
        return;
    }
    // Notifier connections belong to the services dispatcher thread.
    std::weak_ptr<PropertyNotifierConnection> connection = verifiedConnection_;
    auto dispatcher = factory_ ? factory_->getServicesDispatcher() : std::shared_ptr<ServicesDispatcher>();
    // Without a dispatcher, or already on its thread, the connection is cut at once; queueing is
    // needed only from other threads.
    if (!dispatcher || dispatcher->checkForUpdateAccess()) {
        if (auto live = connection.lock()) {
            live->disconnect();
        }
        return;
    }
    try {
        // The task holds the connection weakly and nothing of this adapter, which is gone by the
        // time it runs. Posting may throw, and an exception must not leave a destructor, hence the
        // catch.
        dispatcher->enqueue(draxel::safeTask(connection, [](PropertyNotifierConnection& live) { live.disconnect(); }),
                            "CredentialsInterfaceImpl::disconnect");
    } catch (const std::exception& e) {
        DLOG_ERROR(kLog, "Could not post the disconnection: " << e.what());
    }
}

std::int32_t CredentialsInterfaceImpl::mapCredentialsAuthorizationMode(
    CredentialsAuthorizationModeEnum::CredentialsAuthorizationMode mode) {
    // Switching on the plain integer sends values outside the named enumerators to kModeOther as
    // well.
    switch (static_cast<std::int32_t>(mode)) {
        case CredentialsAuthorizationModeEnum::Password:
            return kModePassword;
        case CredentialsAuthorizationModeEnum::Nubra_SSO:
            return kModeNubraSSO;
        case CredentialsAuthorizationModeEnum::OAuth_SSO:
            return kModeOAuthSSO;
        default:
            return kModeOther;
    }
}

std::uint32_t CredentialsInterfaceImpl::getAuthenticatorId() { return credentials_->getAuthenticatorId(); }
std::uint32_t CredentialsInterfaceImpl::getUseCredentialsFrom() { return credentials_->getUseCredentialsFrom(); }
std::string CredentialsInterfaceImpl::getUsername() { return credentials_->getUsername(); }
draxel::SecureString CredentialsInterfaceImpl::getSecurePassword() { return credentials_->getSecurePassword(); }
draxel::SecureString CredentialsInterfaceImpl::getSecureOAuthToken() { return credentials_->getSecureOAuthToken(); }
draxel::SecureString CredentialsInterfaceImpl::getSecureNubraToken() { return credentials_->getSecureNubraToken(); }
draxel::SecureString CredentialsInterfaceImpl::getSecureSIPToken() { return credentials_->getSecureSIPToken(); }
bool CredentialsInterfaceImpl::getIsSSOEnabled() { return credentials_->getIsSSOEnabled(); }
std::int32_t CredentialsInterfaceImpl::getAuthorizationMode() {
    return mapCredentialsAuthorizationMode(credentials_->getAuthorizationMode());
}
draxel::SecureString CredentialsInterfaceImpl::getSecureAuthorizationValue() {
    return credentials_->getSecureAuthorizationValue();
}
draxel::SecureString CredentialsInterfaceImpl::getSecureSecondaryAuthorizationValue() {
    return credentials_->getSecureSecondaryAuthorizationValue();
}
bool CredentialsInterfaceImpl::getIsEditable() { return credentials_->getIsEditable(); }
bool CredentialsInterfaceImpl::getSynced() { return credentials_->getSynced(); }
bool CredentialsInterfaceImpl::getVerified() { return credentials_->getVerified(); }
bool CredentialsInterfaceImpl::getUserNameVerified() { return credentials_->getUserNameVerified(); }
bool CredentialsInterfaceImpl::getNonLocal() { return credentials_->getNonLocal(); }
void CredentialsInterfaceImpl::setNonLocal(bool nonLocal) { credentials_->setNonLocal(nonLocal); }
bool CredentialsInterfaceImpl::getIsEmpty() { return credentials_->getIsEmpty(); }

// The id is read now and captured by value together with the service, so the queued task needs
// neither this adapter nor its credentials.
void CredentialsInterfaceImpl::VerifyCredentials(bool verified) {
    const std::uint32_t authenticatorId = credentials_->getAuthenticatorId();
    auto service = factory_->getService<SystemService>();
    if (!service) {
        DLOG_ERROR(kLog, "VerifyCredentials: no system service, verification of " << authenticatorId << " dropped");
        return;
    }
    factory_->getServicesDispatcher()->enqueue(
        [service, authenticatorId, verified]() { service->VerifyCredentials(authenticatorId, verified); },
        "CredentialsInterfaceImpl::VerifyCredentials");
}

void CredentialsInterfaceImpl::registerObserver(std::shared_ptr<draxel::CredentialsInterfaceObserver> observer) {
    if (!observer) {
        return;
    }
    // True before the first registration and again once the connection has gone, so several
    // observers share one connection and a Verified change is not announced twice.
    if (verifiedConnection_.expired()) {
        // The connected function gets a weak reference to the observers but its own strong copy of
        // the factory, because it cannot reach the adapter's members.
        std::weak_ptr<Observers> target = observers_;
        std::shared_ptr<UnifiedFactory> factory = factory_;
        verifiedConnection_ = credentials_->getCredentialsNotifiers()->getVerifiedNotifier()->connect(
            draxel::safeTask(target, [factory](Observers& live) { live.notify(factory); }));
    }
    observers_->list.add(observer);
}

void CredentialsInterfaceImpl::notifyObservers() { observers_->notify(factory_); }

// Works on a snapshot of the list, so observers added or removed meanwhile do not affect this
// round. Each task owns its observer until it has run.
void CredentialsInterfaceImpl::Observers::notify(const std::shared_ptr<UnifiedFactory>& factory) {
    if (!factory) {
        return;
    }
    for (auto& observer : list.snapshot()) {
        factory->getBackgroundDispatcher()->enqueue(std::make_shared<NotificationTask>(std::move(observer)));
    }
}

}  // namespace DraxelUnified
