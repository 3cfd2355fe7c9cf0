#pragma once
// The manual connection settings: the authenticators the start-up
// configuration lists as selectable and the one the user picked. The choice
// lives in the configuration key "ManuallySelectedAuthenticator", the
// settings in the keys each authenticator names.

#include <memory>
#include <vector>

#include "servicesframework/UnifiedBusinessObjectImpl.h"
#include "systemservice/ManualConnectionSettings.h"

namespace DraxelUnified {

class StartupHandler;
class StartupHandlerImpl;
class UnifiedFactory;

class ManualConnectionSettingsImpl : public UnifiedBusinessObjectImpl, public virtual ManualConnectionSettings {
public:
    static constexpr const char className[] = "ManualConnectionSettingsImpl";
    using InfoList = std::shared_ptr<std::vector<std::shared_ptr<AuthenticatorInfo>>>;

    // Keeps `startupHandler` only when it is a StartupHandlerImpl.
    ManualConnectionSettingsImpl(std::shared_ptr<UnifiedFactory> factory,
                                 std::shared_ptr<StartupHandler> startupHandler);

    void initNotifiers() override;
    using UnifiedBusinessObjectImpl::commitToServicesDispatcher;

    // The listed (or, for an id no longer listed, a new) object of the
    // selected id; empty when nothing is selected.
    std::shared_ptr<AuthenticatorInfo> getSelectedAuthenticator() const override;
    // Selects `info` (clearing the settings of a different authenticator
    // selected before) or, with an empty pointer, clears the selection and the
    // settings of every listed authenticator. Always notifies.
    void setSelectedAuthenticator(const std::shared_ptr<AuthenticatorInfo>& info) override;
    // Rebuilds the list from the start-up handler: ids listed before keep
    // their objects. The object's own list, shared with the caller.
    InfoList getSelectableAuthenticators() const override;

    using UnifiedBusinessObjectImpl::addObserver;
    using UnifiedBusinessObjectImpl::removeObserver;
    void addObserver(std::weak_ptr<ManualConnectionSettingsObserver> observer) override;
    void removeObserver(std::weak_ptr<ManualConnectionSettingsObserver> observer) override;
    std::shared_ptr<ManualConnectionSettingsNotifiers> getManualConnectionSettingsNotifiers() override;

    std::shared_ptr<AuthenticatorInfo> findOrCreateAuthenticatorInfo(const InfoList& list, unsigned int id) const;
    std::shared_ptr<AuthenticatorInfo> getAuthenticatorInfo(unsigned int id) const;
    void fireOnSelectedAuthenticatorChanged();

private:
    std::shared_ptr<StartupHandlerImpl> startupHandler_;
    mutable InfoList selectable_;
};

}  // namespace DraxelUnified
