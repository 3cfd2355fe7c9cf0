#pragma once
// Adapts one Credentials business object to draxel::CredentialsInterface:
// reads are forwarded, a change of the credential's Verified property reaches
// the interface's observers on the background dispatcher, and a verification
// goes to the system service on the services dispatcher.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "draxel/ObserverList.h"
#include "draxel/Task.h"
#include "servicesframework/PropertyNotifier.h"
#include "systemservice/Credentials.h"
#include "systemservice/service/CredentialsInterface.h"

namespace DraxelUnified {

class UnifiedFactory;

// Calls one observer's onCredentialsChanged().
class NotificationTask : public draxel::Task {
public:
    explicit NotificationTask(std::shared_ptr<draxel::CredentialsInterfaceObserver> observer)
        : observer_(std::move(observer)) {}
    void execute() override;

private:
    std::shared_ptr<draxel::CredentialsInterfaceObserver> observer_;
};

class CredentialsInterfaceImpl : public draxel::CredentialsInterface {
public:
    explicit CredentialsInterfaceImpl(std::shared_ptr<Credentials> credentials);
    // Disconnects from the Verified notifier; from then on no observer of
    // this adapter hears anything.
    ~CredentialsInterfaceImpl() override;
    CredentialsInterfaceImpl(const CredentialsInterfaceImpl&) = delete;
    CredentialsInterfaceImpl& operator=(const CredentialsInterfaceImpl&) = delete;

    static std::int32_t mapCredentialsAuthorizationMode(
        CredentialsAuthorizationModeEnum::CredentialsAuthorizationMode mode);

    std::uint32_t getAuthenticatorId() override;
    std::uint32_t getUseCredentialsFrom() override;
    std::string getUsername() override;
    draxel::SecureString getSecurePassword() override;
    draxel::SecureString getSecureOAuthToken() override;
    draxel::SecureString getSecureNubraToken() override;
    draxel::SecureString getSecureSIPToken() override;
    bool getIsSSOEnabled() override;
    std::int32_t getAuthorizationMode() override;
    draxel::SecureString getSecureAuthorizationValue() override;
    draxel::SecureString getSecureSecondaryAuthorizationValue() override;
    bool getIsEditable() override;
    bool getSynced() override;
    bool getVerified() override;
    bool getUserNameVerified() override;
    bool getNonLocal() override;
    void setNonLocal(bool nonLocal) override;
    bool getIsEmpty() override;
    // Returns at once; the system service verifies on the services dispatcher.
    void VerifyCredentials(bool verified) override;
    // The first registration connects to the credential's Verified notifier
    // and must run on the services dispatcher thread. No duplicates.
    void registerObserver(std::shared_ptr<draxel::CredentialsInterfaceObserver> observer) override;
    // Posts one notification task per live observer to the background dispatcher.
    void notifyObservers();

private:
    // What the connected function reaches; it outlives the adapter only as
    // long as a queued notification still refers to it, and is emptied first.
    struct Observers {
        draxel::WeakObserverList<draxel::CredentialsInterfaceObserver> list;
        void notify(const std::shared_ptr<UnifiedFactory>& factory);
    };

    std::shared_ptr<Credentials> credentials_;
    std::shared_ptr<UnifiedFactory> factory_;
    std::weak_ptr<PropertyNotifierConnection> verifiedConnection_;
    std::shared_ptr<Observers> observers_;
};

}  // namespace DraxelUnified
