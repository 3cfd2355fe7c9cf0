#pragma once
// The home Yelt query of 9.x servers: the user's device list names the
// provisioning URIs of the device configuration; failing that, the first
// device's own resource, and failing that, the device list searched for the
// desktop client's model (whose URIs are the default service profile).
// Threading and failures as HomeYeltQuery.

#include <memory>
#include <string>
#include <vector>

#include "draxel/SecureString.h"
#include "kelvo-config/yelt/HomeYeltQuery.h"

namespace draxel {
namespace kelvo90 {

class HomeYelt90Query : public HomeYeltQuery, public HomeYeltHttpRequest {
public:
    HomeYelt90Query(const std::string& homeUserUrl, const std::string& homeDomain, const std::string& kelvoVersion);

    HomeYeltResult::Result run(HttpUtils httpUtils, AuthenticationInformation& authentication) override;
    std::shared_ptr<KelvoUserConfiguration> getKelvoUserConfiguration() override { return userConfiguration; }

    // The version text starts with "9.".
    static bool compareKelvoVersion(const std::string& version);

private:
    std::string homeUserUrl;
    std::string homeDomain;
    std::string kelvoVersion;
    std::shared_ptr<KelvoUserConfiguration> userConfiguration;
};

// A device list answer ("/devices", or "/user/devices").
class HomeYelt90Response {
public:
    explicit HomeYelt90Response(const draxel::SecureString& answer);
    // `urls`: the provisioning URIs of the first device that lists any; a
    // "version" attribute of the list replaces `version`; without URIs, the
    // first device's "uri" attribute goes to `deviceUri` and the answer is
    // NO_PROVISION_URI.
    HomeYeltResult::Result parse(std::vector<std::string>& urls, std::string& version, std::string& deviceUri) const;

private:
    draxel::SecureString answer;
};

// A device resource answer ("/device").
class HomeYelt90DeviceResponse {
public:
    explicit HomeYelt90DeviceResponse(const draxel::SecureString& answer);
    // `urls`: the first run of provisioning URIs; NO_PROVISION_URI without.
    HomeYeltResult::Result parse(std::vector<std::string>& urls) const;

private:
    draxel::SecureString answer;
};

}  // namespace kelvo90
}  // namespace draxel
