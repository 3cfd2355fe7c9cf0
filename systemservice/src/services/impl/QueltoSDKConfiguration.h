#pragma once
// Whether the library runs embedded as a software development kit, where it
// keeps no user data across runs. Read from configuration at every call, so a
// change of "Quelto_SDK_Mode" is seen by the next one. Any thread where the
// configuration accessor may be used.

#include <memory>
#include <string>

namespace DraxelUnified {

class ConfigurationServiceProvider;

class QueltoSDKConfiguration {
public:
    // "Quelto_SDK_Mode".
    static const std::wstring& queltoSDKModeKey;

    QueltoSDKConfiguration();
    virtual ~QueltoSDKConfiguration();

    // "true" in any letter case gives true; anything else, an empty or a
    // missing value included, false.
    bool getQueltoSDKModeEnabled() const;

private:
    std::shared_ptr<ConfigurationServiceProvider> configurationProvider;
};

}  // namespace DraxelUnified
