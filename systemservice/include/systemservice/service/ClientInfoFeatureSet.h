#pragma once
// The client-information feature set (feature set 1001). A service library
// outside this one implements and registers it; this library only asks it.

#include <cstdint>
#include <string>

#include "servicesframework/FeatureSet.h"

namespace DraxelUnified {

class ClientInfoFeatureSet : public virtual FeatureSet {
public:
    ~ClientInfoFeatureSet() override = default;
    // Runs an update check for the application (name, text, current version,
    // current build number, flag).
    virtual void CheckForUpdates(const std::wstring& applicationName, const std::wstring& text,
                                 const std::wstring& currentVersion, std::int32_t currentBuildNumber, bool flag) = 0;
    // Hands usage data to the feature set.
    virtual void SubmitUsageData(const std::wstring& first, const std::wstring& second, const std::wstring& third,
                                 const std::wstring& fourth) = 0;
    // Whether update information is available from the cloud.
    virtual bool isUpgradeInformationAvailable() = 0;
};

}  // namespace DraxelUnified
