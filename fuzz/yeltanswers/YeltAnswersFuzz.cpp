// The answers of the Yelt REST service: the version answer through the
// response parser, the servers answer through the servers response (its
// name look-ups answered without DNS, so the run stays off the network), and
// the home Yelt answers (9.x device list and device resource, 10.x user
// resource and device list) through their readers, and the locator's
// cluster-user answer through its response and the user-id parser.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "dnsutils/DnsHostResolver.h"
#include "draxel/SecureString.h"
#include "kelvo-config/yelt/HomeYelt100Query.h"
#include "kelvo-config/yelt/HomeYelt90Query.h"
#include "kelvo-config/yelt/LocatorYeltQuery.h"
#include "kelvo-config/yelt/YeltServersQuery.h"
#include "yelt/YeltVersionQuery.h"

namespace {

// Every completed name "resolves" when its first label has an even length.
class OfflineResolver : public draxel::dns::DnsHostResolver {
public:
    // The parity of the first dot's position decides: "cucm.cc.lan" has it at 4 and resolves,
    // "abc.lan" at 3 does not. A name without a dot does not resolve either, because npos is odd.
    bool isResolvable(const std::string& host) override { return host.find('.') % 2 == 0; }
};

// The names the version parser is asked for; the check on its map accepts no others.
const std::vector<std::string> kNames = {"version", "capabilities/usersResourceAuthEnabled"};

// Relies on the enum's order: a result value placed outside these two bounds fails the checks.
bool homeResult(draxel::kelvo90::HomeYeltResult::Result result) {
    return result >= draxel::kelvo90::HomeYeltResult::SUCCESS &&
           result <= draxel::kelvo90::HomeYeltResult::NO_SOFTPHONE_DEVICE_AVAILABLE;
}

// Gives the same text to each home reader in turn, since a reader must also cope with an answer
// meant for another.
void homeYeltAnswers(const std::string& text) {
    using namespace draxel::kelvo90;
    const draxel::SecureString secure(text);
    // The old entry shows whether parse() clears its output: a failure that left it there would
    // make urls non-empty without SUCCESS and fail the check below. Only XML_DOCUMENT_EMPTY is
    // exempt from that.
    std::vector<std::string> urls = {"stale"};
    std::string version = "9.1";
    std::string deviceUri;
    const HomeYeltResult::Result list = HomeYelt90Response(secure).parse(urls, version, deviceUri);
    FUZZ_CHECK(homeResult(list), "9.x list result out of range");
    FUZZ_CHECK((list == HomeYeltResult::SUCCESS) == !urls.empty() || list == HomeYeltResult::XML_DOCUMENT_EMPTY,
               "9.x URIs and result");
    for (const auto& url : urls) FUZZ_CHECK(!url.empty(), "an empty provisioning URI");
    // urls still holds the list reader's output when it is passed in, and only the result is
    // checked afterwards.
    const HomeYeltResult::Result device = HomeYelt90DeviceResponse(secure).parse(urls);
    FUZZ_CHECK(homeResult(device), "9.x device result out of range");

    for (const char* userVersion : {"10.5", "12.5"}) {
        // Made anew for each version, so a URL found under "10.5" cannot satisfy the success check
        // for "12.5".
        XmlConfiguration configuration;
        const HomeYeltResult::Result user = HomeYelt100Response(secure).parse(configuration, userVersion);
        FUZZ_CHECK(homeResult(user), "10.x user result out of range");
        FUZZ_CHECK(user != HomeYeltResult::SUCCESS || !configuration.urls.empty(), "10.x success without a URL");
    }
    std::vector<HomeYeltDevice> devices;
    const HomeYeltResult::Result parsed = HomeYelt100DeviceResponse(secure).parseYeltDeviceDocument(devices);
    FUZZ_CHECK(homeResult(parsed), "10.x device list result out of range");
    FUZZ_CHECK(parsed == HomeYeltResult::SUCCESS || devices.empty(), "devices without success");
    HomeYelt100DeviceSelector selector;
    // The length picks the platform and the iPad flag: 8 bytes give platform value 2 with the flag
    // on, 9 bytes give 3 with it off.
    selector.setPlatform(static_cast<Platform::Type>(text.size() % 6));
    selector.setIPad(text.size() % 2 == 0);
    HomeYeltDevice chosen;
    // Runs after a failed parse too, with the empty list that the check above demands in that
    // case.
    const HomeYeltResult::Result selected = selector.selectDefaultDevice(devices, chosen);
    FUZZ_CHECK(selected == HomeYeltResult::SUCCESS || selected == HomeYeltResult::NO_SOFTPHONE_DEVICE_AVAILABLE,
               "selection result out of range");
}

void locatorAnswer(const std::string& text) {
    using draxel::kelvo90::LocatorYeltResult;
    std::string uri;
    std::string version;
    std::string host;
    std::string serversUri;
    const LocatorYeltResult::Result result =
        draxel::kelvo90::LocatorYeltResponse(text).parse(uri, version, host, serversUri);
    FUZZ_CHECK(result == LocatorYeltResult::SUCCESS || result == LocatorYeltResult::NO_HOME_YELT_FOUND ||
                   result == LocatorYeltResult::FAILED_TO_PARSE_RESPONSE_ERROR,
               "locator result out of range");
    // Without success the home cluster's two outputs must be empty; uri and version are left open
    // by this check.
    FUZZ_CHECK(result == LocatorYeltResult::SUCCESS || (host.empty() && serversUri.empty()),
               "home cluster read without success");
    // Parsed whatever the result was, so the id parser may also meet an empty URI.
    const std::string id = draxel::kelvo90::HomeYeltUrlParser::getCorvixUserId(uri);
    FUZZ_CHECK(id.find('/') == std::string::npos, "a user id with a slash");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zarvikfuzz::quietLogs();
    // Set through a static call before libFuzzer runs the first input, as each YeltServersResponse
    // is made later without being handed a resolver of its own.
    draxel::kelvo90::YeltServersResponse::setDnsHostResolver(std::make_shared<OfflineResolver>());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t length) {
    const std::string text(reinterpret_cast<const char*>(data), length);

    std::map<std::string, std::string> values;
    const DraxelUnified::Yelt::Result version =
        DraxelUnified::YeltResponseParser().parseXmlDocument(text, kNames, values);
    // SUCCESS is tested apart from the range of errors, so the range need not begin right after
    // it.
    FUZZ_CHECK(
        version == DraxelUnified::Yelt::SUCCESS || (version >= DraxelUnified::Yelt::XML_DOCUMENT_EMPTY_ERROR &&
                                                    version <= DraxelUnified::Yelt::XML_DOCUMENT_UNABLE_TO_PARSE_ERROR),
        "version result out of range");
    FUZZ_CHECK(version == DraxelUnified::Yelt::SUCCESS || values.empty(), "values without success");
    for (const auto& entry : values) {
        FUZZ_CHECK(entry.first == kNames[0] || entry.first == kNames[1], "a name nobody searched for");
    }

    std::vector<std::string> servers = {"stale"};
    const draxel::kelvo90::YeltServersResult::Result result =
        draxel::kelvo90::YeltServersResponse(text).parse(servers, "https://cucm.cc.lan:8443/corvix-yelt/servers");
    FUZZ_CHECK(result == draxel::kelvo90::YeltServersResult::SUCCESS ||
                   result == draxel::kelvo90::YeltServersResult::FAILED_TO_PARSE_RESPONSE_ERROR ||
                   result == draxel::kelvo90::YeltServersResult::NO_SERVER_URI_CONTAINED_IN_XML_RESPONSE_ERROR,
               "servers result out of range");
    // An empty text is the one case where the old "stale" entry may remain after a failure.
    FUZZ_CHECK(result == draxel::kelvo90::YeltServersResult::SUCCESS || servers.empty() || text.empty(),
               "servers without success");
    for (const auto& server : servers) FUZZ_CHECK(!server.empty(), "an empty server");

    homeYeltAnswers(text);
    locatorAnswer(text);
    return 0;
}
