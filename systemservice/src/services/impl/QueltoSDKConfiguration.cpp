#include "QueltoSDKConfiguration.h"

#include "draxel/Immortal.h"
#include "systemservice/records/ConfigurationServiceProviderImpl.h"
#include "zarvikcoreutils/StringUtils.h"

namespace DraxelUnified {

// Kept until the process ends: pool threads may read it while static objects
// are destroyed.
static const std::wstring& sdkModeKeyText() {
    static const draxel::Immortal<std::wstring> value(L"Quelto_SDK_Mode");
    return *value;
}
const std::wstring& QueltoSDKConfiguration::queltoSDKModeKey = sdkModeKeyText();

QueltoSDKConfiguration::QueltoSDKConfiguration()
    : configurationProvider(std::make_shared<ConfigurationServiceProviderImpl>()) {}

QueltoSDKConfiguration::~QueltoSDKConfiguration() = default;

bool QueltoSDKConfiguration::getQueltoSDKModeEnabled() const {
    return ZarvikCoreUtils::toBool(configurationProvider->getConfigValue(queltoSDKModeKey));
}

}  // namespace DraxelUnified
