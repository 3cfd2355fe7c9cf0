#pragma once
// One selectable authenticator of the manual connection settings. Only the
// id is kept; display name, settings and the use-default answer are
// computed on every read from the factory and the configuration.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "servicesframework/UnifiedBusinessObjectImpl.h"
#include "systemservice/AuthenticatorInfo.h"

namespace DraxelUnified {

class UnifiedFactory;

class AuthenticatorInfoImpl : public UnifiedBusinessObjectImpl, public virtual AuthenticatorInfo {
public:
    static constexpr const char className[] = "AuthenticatorInfoImpl";
    using EntryList = std::shared_ptr<std::vector<std::shared_ptr<ConnectionSettingEntry>>>;

    AuthenticatorInfoImpl(std::shared_ptr<UnifiedFactory> factory, unsigned int authenticatorId);

    void initNotifiers() override;
    using UnifiedBusinessObjectImpl::commitToServicesDispatcher;

    std::uint32_t getAuthenticatorId() const override;
    std::string getDisplayName() const override;
    // True while every key of the authenticator is at its default (also
    // without an authenticator or keys).
    bool getUseDefaultConnectionSettings() const override;
    // True resets every key; false writes each value in effect back as the
    // user's own. Always notifies.
    void setUseDefaultConnectionSettings(bool useDefault) override;
    // New entry objects on every call, in the authenticator's order.
    EntryList getConnectionSettings() const override;

    using UnifiedBusinessObjectImpl::addObserver;
    using UnifiedBusinessObjectImpl::removeObserver;
    void addObserver(std::weak_ptr<AuthenticatorInfoObserver> observer) override;
    void removeObserver(std::weak_ptr<AuthenticatorInfoObserver> observer) override;
    std::shared_ptr<AuthenticatorInfoNotifiers> getAuthenticatorInfoNotifiers() override;

    void fireOnUseDefaultConnectionSettingsChanged();

private:
    const std::uint32_t authenticatorId_;
};

}  // namespace DraxelUnified
