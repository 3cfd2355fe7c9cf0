#pragma once
// One manual setting of one authenticator, bound to the configuration key
// the authenticator names for it. Holds no value of its own: every read and
// write goes to the configuration service (which checks dispatcher access).

#include <memory>
#include <string>

#include "servicesframework/Authenticator.h"
#include "servicesframework/UnifiedBusinessObjectImpl.h"
#include "systemservice/ConnectionSettingEntry.h"

namespace DraxelUnified {

class UnifiedFactory;

class ConnectionSettingsEntryImpl : public UnifiedBusinessObjectImpl, public virtual ConnectionSettingEntry {
public:
    static constexpr const char className[] = "ConnectionSettingsEntryImpl";

    ConnectionSettingsEntryImpl(std::shared_ptr<UnifiedFactory> factory, AuthenticatorKeyInfo keyInfo);

    void initNotifiers() override;
    using UnifiedBusinessObjectImpl::commitToServicesDispatcher;

    std::string getDisplayName() const override;
    // The key's effective value as UTF-8; empty when no store holds it.
    std::string getValue() const override;
    // Writes the key through the configuration service, then fires OnInfoChanged.
    void setValue(const std::string& value) override;
    bool getMandatory() const override;

    using UnifiedBusinessObjectImpl::addObserver;
    using UnifiedBusinessObjectImpl::removeObserver;
    void addObserver(std::weak_ptr<ConnectionSettingEntryObserver> observer) override;
    void removeObserver(std::weak_ptr<ConnectionSettingEntryObserver> observer) override;
    std::shared_ptr<ConnectionSettingEntryNotifiers> getConnectionSettingEntryNotifiers() override;

    // Resets the key in the configuration; notifies nobody.
    void clearValue();
    // True while no writable store overrides the key.
    bool isDefaultValue();

    const std::string& getConfigKey() const { return configKey_; }

private:
    std::string displayName_;
    std::string configKey_;
    bool mandatory_;
};

}  // namespace DraxelUnified
