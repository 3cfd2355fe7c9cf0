#pragma once
// The update file an administrator publishes at "UpdateUrl": one "App"
// element per application (attribute "name") holding the latest build
// number, version, message, download URL and two flags; a file without a
// matching "App" is read from the elements directly under its root.
//
// Pure functions over outside input: any thread.

#include <cstdint>
#include <string>

namespace DraxelUnified {

struct UpdateInfo {
    std::int32_t latestBuildNumber = -1;
    std::string latestVersion;
    std::string message;
    std::string downloadUrl;
    bool mandatory = false;
    bool allowUpdatesViaEdge = false;
    // A build number of 0 or more, a version and a download URL.
    bool available() const { return latestBuildNumber >= 0 && !latestVersion.empty() && !downloadUrl.empty(); }
};

// False when `body` is not a well-formed XML document. A document without
// a root element gives the start values (nothing available).
[[nodiscard]] bool parseUpdateInfo(const std::string& body, const std::string& applicationName, UpdateInfo& info);

// Whether `latestVersion` is newer than the running version: the texts are
// compared number by number (one separator character between numbers); when
// one of them runs out with all numbers so far equal, the build numbers
// decide.
[[nodiscard]] bool isNewerVersion(const std::string& currentVersion, std::int32_t currentBuildNumber,
                                  const std::string& latestVersion, std::int32_t latestBuildNumber);

}  // namespace DraxelUnified
