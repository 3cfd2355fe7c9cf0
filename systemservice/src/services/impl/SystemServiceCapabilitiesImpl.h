#pragma once
// What the user interface may offer: password reset, single sign-on for the
// call-control server and for the directory (flags other modules set), and
// whether the client can check for updates (computed on every read).
// Services dispatcher thread only.

#include <memory>

#include "servicesframework/UnifiedBusinessObjectImpl.h"
#include "systemservice/SystemServiceCapabilities.h"

namespace DraxelUnified {

class UnifiedFactory;

class SystemServiceCapabilitiesImpl : public UnifiedBusinessObjectImpl,
                                      public virtual SystemServiceCapabilities,
                                      public std::enable_shared_from_this<SystemServiceCapabilitiesImpl> {
public:
    static constexpr const char className[] = "SystemServiceCapabilitiesImpl";

    explicit SystemServiceCapabilitiesImpl(std::shared_ptr<UnifiedFactory> factory);

    void initNotifiers() override;
    using UnifiedBusinessObjectImpl::commitToServicesDispatcher;

    bool getPasswordResetEnabled() const override;
    bool getCorvixSSOEnabled() const override;
    // Stores only; the caller fires when observers must hear.
    virtual void setCorvixSSOEnabled(bool enabled);
    bool getLdapSSOEnabled() const override;
    // Stores only; the caller fires when observers must hear.
    virtual void setLdapSSOEnabled(bool enabled);
    // "UpdateUrl" set: true; else the started client-information feature set
    // (1001) decides; else false.
    bool getCheckForUpdatesEnabled() const override;
    std::shared_ptr<SystemServiceCapabilitiesNotifiers> getSystemServiceCapabilitiesNotifiers() override;
    using UnifiedBusinessObjectImpl::addObserver;
    using UnifiedBusinessObjectImpl::removeObserver;
    void addObserver(std::weak_ptr<SystemServiceCapabilitiesObserver> observer) override;
    void removeObserver(std::weak_ptr<SystemServiceCapabilitiesObserver> observer) override;

    // Stores and always notifies.
    void setPasswordResetEnabled(bool enabled);
    void fireOnPasswordResetEnabledChanged();
    void fireOnCorvixSSOEnabledChanged();
    void fireOnLdapSSOEnabledChanged();

private:
    bool passwordResetEnabled_ = false;
    bool corvixSSOEnabled_ = false;
    bool ldapSSOEnabled_ = false;
};

}  // namespace DraxelUnified
