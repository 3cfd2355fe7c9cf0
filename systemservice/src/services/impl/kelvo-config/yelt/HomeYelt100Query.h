#pragma once
// The home Yelt query of servers of version 10 and later: the user resource
// names the service profile (and becomes the home-cluster file); the user's
// device list gives the softphone device, whose name names its device
// configuration file on each service-profile host. Only the first request
// and the argument checks decide the answer; a missing service profile or
// device is logged and the query still answers SUCCESS with what it could
// store. Threading and failures as HomeYeltQuery.

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "draxel/SecureString.h"
#include "kelvo-config/XmlConfiguration.h"
#include "kelvo-config/xml/XmlParser.h"
#include "kelvo-config/yelt/HomeYeltQuery.h"

namespace draxel {
namespace kelvo90 {

class HomeYelt100Query : public HomeYeltQuery, public HomeYeltHttpRequest {
public:
    HomeYelt100Query(const std::string& homeUserUrl, const std::string& homeDomain, const std::string& kelvoVersion);

    HomeYeltResult::Result run(HttpUtils httpUtils, AuthenticationInformation& authentication) override;
    std::shared_ptr<KelvoUserConfiguration> getKelvoUserConfiguration() override { return userConfiguration; }

    // url + "/devices".
    static std::string constructDeviceUrl(const std::string& url);
    // The version text starts with "10.".
    static bool compareKelvoVersion(const std::string& version);

private:
    std::string homeUserUrl;
    std::string homeDomain;
    std::string kelvoVersion;
    std::shared_ptr<KelvoUserConfiguration> userConfiguration;
};

// The user resource, without a leading XML declaration.
class HomeYelt100Response {
public:
    explicit HomeYelt100Response(const draxel::SecureString& answer);

    // Appends the service-profile URLs to the configuration's URLs: a "uri"
    // attribute of the serviceProfile element first, then the text of its
    // uri children (or its own text). Above version 10 each becomes
    // "https://host:6972/file". FAILED_TO_FIND_URI_ERROR without any.
    HomeYeltResult::Result parse(XmlConfiguration& configuration, const std::string& version) const;
    // "https://" host ":6972/" file; empty when no host can be taken.
    static void convertServiceProfileUriToHttps(std::string& uri);
    // Inserts the "uri" attribute of /user/<element> at the front of the
    // URLs when the element is the serviceProfile; true when one was added.
    static bool searchAttributesForUri(const XmlParser& parser, const std::string& elementName,
                                       XmlConfiguration& configuration, const std::string& version);
    // The searched names: serviceProfile/uri, then serviceProfile.
    static std::vector<std::string> buildSearchedElements();

    const draxel::SecureString& getAnswer() const { return answer; }

private:
    draxel::SecureString answer;
};

struct HomeYeltDevice {
    std::string model;  // the product model text
    std::string name;   // names the device configuration file
};

struct Platform {
    enum Type : int { Windows = 0, OSX = 1, iOS = 2, Android = 3, Linux = 4, Unknown = 5 };
};

// The enumerator's name; another value as its number.
std::ostream& operator<<(std::ostream& out, Platform::Type type);

// Picks the softphone device this client uses from a device list, trying
// in order: the iPhone model on iOS (not an iPad), the tablet model on an
// iPad, the Android model on Android, and the desktop model
// "Morvane Unified Draxelworks" on any platform. One thread at a time.
class HomeYelt100DeviceSelector {
public:
    static const std::string IPHONE_MODEL;
    static const std::string TABLET_MODEL;
    static const std::string ANDROID_MODEL;
    static const std::string DESKTOP_MODEL;

    void setIPad(bool value) { iPad = value; }
    bool isIPad() const { return iPad; }
    void setPlatform(Platform::Type type) { platform = type; }
    // Unknown on this system.
    static Platform::Type getCurrentPlatform() { return Platform::Unknown; }

    // False when `forPlatform` is not the selector's platform; otherwise
    // the first device whose model equals `model` byte for byte goes to
    // `device` and the answer is true.
    bool usePlatformSpecificDevice(Platform::Type forPlatform, const std::string& model,
                                   const std::vector<HomeYeltDevice>& devices, HomeYeltDevice& device) const;
    // An Unknown platform first becomes the current platform. SUCCESS or
    // NO_SOFTPHONE_DEVICE_AVAILABLE.
    HomeYeltResult::Result selectDefaultDevice(const std::vector<HomeYeltDevice>& devices, HomeYeltDevice& device);

private:
    Platform::Type platform = Platform::Unknown;
    bool iPad = false;
};

class HomeYelt100DeviceRequest {
public:
    explicit HomeYelt100DeviceRequest(const std::string& url) : url(url) {}
    HomeYeltResult::Result executeRequest(HttpUtils httpUtils, AuthenticationInformation& authentication,
                                          std::string& body) const;

private:
    std::string url;
};

class HomeYelt100DeviceResponse {
public:
    explicit HomeYelt100DeviceResponse(const draxel::SecureString& answer);
    // One device per "/devices/device": the last "model" and "name"
    // descendants (empty when absent).
    HomeYeltResult::Result parseYeltDeviceDocument(std::vector<HomeYeltDevice>& devices) const;
    static HomeYeltResult::Result toHomeYeltResult(XmlParserResult::Result result);
    static std::vector<HomeYeltDevice> toHomeYeltDevices(const std::vector<SingleXmlObject>& objects);

private:
    draxel::SecureString answer;
};

// Fetches the device list with copies of the utilities and authentication
// and derives the device configuration URLs.
class HomeYelt100DeviceWrapper {
public:
    HomeYelt100DeviceWrapper(const HttpUtils& httpUtils, const AuthenticationInformation& authentication);
    // The chosen device's name + ".cnf.xml" on each service-profile host and
    // its model; NO_SOFTPHONE_DEVICE_AVAILABLE when the list cannot be
    // fetched or read or holds no usable device.
    HomeYeltResult::Result retrieveDevice(const std::string& listUrl,
                                          const std::vector<std::string>& serviceProfileUrls,
                                          std::vector<std::string>& deviceUrls, std::string& model);

private:
    HttpUtils httpUtils;
    AuthenticationInformation authentication;
};

}  // namespace kelvo90
}  // namespace draxel
