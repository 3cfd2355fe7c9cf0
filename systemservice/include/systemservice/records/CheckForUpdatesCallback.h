#pragma once
// What the user interface hears about one update check
// (SystemServiceImpl::CheckForUpdates): exactly one of the two operations,
// on the services dispatcher thread.

#include <cstdint>
#include <string>

#include "servicesframework/UnifiedBusinessObject.h"

namespace DraxelUnified {

class CheckForUpdatesCallback : public UnifiedCallback {
public:
    ~CheckForUpdatesCallback() override = default;
    std::string getInterfaceName() const override { return "CheckForUpdatesCallback"; }
    // updateAvailable: an update is offered and it is newer than the running
    // version.
    virtual void OnUpdateChecked(bool updateAvailable, bool mandatory, std::int32_t latestBuildNumber,
                                 std::string latestVersion, std::string message, std::string downloadUrl,
                                 std::string text, bool allowUpdatesViaEdge) = 0;
    virtual void OnUpdateCheckFailed() = 0;
};

}  // namespace DraxelUnified
