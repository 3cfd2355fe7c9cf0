#pragma once
// Moves the manual sign-in choice of the earlier presence-server keys into
// the current keys once, or only clears the old keys, then marks the work
// done with "ManualConnectionSettingsUpgradeCheckPerformed". Dispatcher
// thread; short-lived.

#include <memory>

namespace DraxelUnified {

class ConfigurationServiceProvider;

class ManualConnectionSettingsMigration {
public:
    explicit ManualConnectionSettingsMigration(std::shared_ptr<ConfigurationServiceProvider> provider);
    ~ManualConnectionSettingsMigration();

    // Upgrades the old keys unless the marker says it was done.
    void MigratePreviousConfigurationSettings();
    // Clears the old keys without moving them, unless the marker says done.
    void ResetPreviousManualSettings();

    class Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace DraxelUnified
