/*
 * Translates an older set of configuration keys into the current ones and then deletes the old
 * ones. The upgrade reads the old values, turns the server type into an authenticator id, copies
 * the server where the default was switched off, and ends in the reset step, which removes the old
 * keys and writes the marker. Calling the reset directly skips the translation. Progress is kept
 * in the configuration, so a new object picks up where the marker says.
 */
#include "ManualConnectionSettingsMigration.h"

#include <string>
#include <utility>

#include "draxellogger/DraxelLogger.h"
#include "systemservice/records/ConfigurationServiceProvider.h"
#include "zarvikcoreutils/StringUtils.h"

namespace DraxelUnified {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("ManualConnectionSettingsMigration");

// Any text that is not empty counts as done.
const wchar_t kMarkerKey[] = L"ManualConnectionSettingsUpgradeCheckPerformed";
const wchar_t kOldTypeKey[] = L"PresenceServerType";
const wchar_t kOldServerKey[] = L"PresenceServer";
const wchar_t kOldDomainKey[] = L"PresenceDomain";
const wchar_t kOldUseDefaultKey[] = L"USEDEFAULTSERVER";
const wchar_t kSelectedAuthenticatorKey[] = L"ManuallySelectedAuthenticator";
const wchar_t kPresenceServerAddressKey[] = L"PresenceServerAddress";
const wchar_t kPresenceServerUrlKey[] = L"PresenceServerUrl";

// Old type names, compared without regard to case, so "lorvik" matches as well.
const char kPresenceType[] = "LORVIK";
const char kCloudType[] = "Nubra";
// Ids are written as positive decimal text, the form getSelectedAuthenticator accepts as a
// selection.
const char kPresenceAuthenticator[] = "1200";
const char kCloudAuthenticator[] = "1201";

}  // namespace

class ManualConnectionSettingsMigration::Impl : public std::enable_shared_from_this<Impl> {
public:
    explicit Impl(std::shared_ptr<ConfigurationServiceProvider> provider) : provider_(std::move(provider)) {}

    bool isConnectionSettingsUpgradeOrResetRequired() {
        // Without a provider nothing is required. Both public operations rely on this answer to
        // stay away from the null pointer.
        if (!provider_) {
            return false;
        }
        const bool required = provider_->getConfigValue(kMarkerKey).empty();
        if (required) {
            DLOG_DEBUG(kLog, "Manual config settings haven't been upgraded or reseted.");
        } else {
            DLOG_DEBUG(kLog, "Manual config settings were already upgraded or reseted.");
        }
        return required;
    }

    void ResetPreviousManualSettings() {
        if (!isConnectionSettingsUpgradeOrResetRequired()) {
            return;
        }
        provider_->removeConfigKey(kOldTypeKey);
        provider_->removeConfigKey(kOldServerKey);
        // Removed without being carried over; the upgrade does not read the domain.
        provider_->removeConfigKey(kOldDomainKey);
        provider_->removeConfigKey(kOldUseDefaultKey);
        // Written after the removals, so the marker is not set while old keys are still waiting to
        // be removed.
        provider_->setConfigValue(kMarkerKey, "done");
        DLOG_INFO(kLog, "Previous manual configuration settings sucessfully cleared");
    }

    // Needs a provider and an unset marker; the caller checks both.
    void upgradeManualConnectionSettings() {
        DLOG_INFO(kLog, "Upgrading any manual connection setting config keys");
        const std::string type = provider_->getConfigValue(kOldTypeKey);
        const std::string server = provider_->getConfigValue(kOldServerKey);
        const std::string useDefault = provider_->getConfigValue(kOldUseDefaultKey);
        if (type.empty()) {
            // No old type means there was no manual choice to carry over, so the selection is
            // cleared.
            provider_->removeConfigKey(kSelectedAuthenticatorKey);
        } else {
            // A type that matches neither name leaves the current selection as it is, yet the old
            // keys are still removed below.
            const bool presence = ZarvikCoreUtils::caseInsensitiveStringEquals(type, kPresenceType);
            const bool cloud = !presence && ZarvikCoreUtils::caseInsensitiveStringEquals(type, kCloudType);
            if (presence) {
                provider_->setConfigValue(kSelectedAuthenticatorKey, kPresenceAuthenticator);
            } else if (cloud) {
                provider_->setConfigValue(kSelectedAuthenticatorKey, kCloudAuthenticator);
            }
            // An empty flag keeps the default server just as "true" does.
            if (!useDefault.empty() && !ZarvikCoreUtils::toBool(useDefault) && !server.empty()) {
                // With type "Nubra", flag "false" and server "s1", the selection becomes 1201 and
                // PresenceServerUrl becomes "s1". With flag "true" only the selection is written.
                if (presence) {
                    provider_->setConfigValue(kPresenceServerAddressKey, server);
                } else if (cloud) {
                    provider_->setConfigValue(kPresenceServerUrlKey, server);
                }
            }
        }
        // Has to stay last, since it deletes the keys read above. The marker is still unset here,
        // so its own check lets it through.
        ResetPreviousManualSettings();
    }

private:
    std::shared_ptr<ConfigurationServiceProvider> provider_;
};

ManualConnectionSettingsMigration::ManualConnectionSettingsMigration(
    std::shared_ptr<ConfigurationServiceProvider> provider)
    : impl_(std::make_shared<Impl>(std::move(provider))) {}

ManualConnectionSettingsMigration::~ManualConnectionSettingsMigration() = default;

void ManualConnectionSettingsMigration::MigratePreviousConfigurationSettings() {
    if (impl_->isConnectionSettingsUpgradeOrResetRequired()) {
        impl_->upgradeManualConnectionSettings();
    }
}

void ManualConnectionSettingsMigration::ResetPreviousManualSettings() { impl_->ResetPreviousManualSettings(); }

}  // namespace DraxelUnified
