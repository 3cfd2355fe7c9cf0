// The answers of the Yelt REST service: the version answer through the
// response parser and the servers answer through the servers response (its
// name look-ups answered without DNS, so the run stays off the network).

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "dnsutils/DnsHostResolver.h"
#include "systemservice/kelvo-config/yelt/YeltServersQuery.h"
#include "systemservice/yelt/YeltVersionQuery.h"

namespace {

// Every completed name "resolves" when its first label has an even length.
class OfflineResolver : public draxel::dns::DnsHostResolver {
public:
    bool isResolvable(const std::string& host) override { return host.find('.') % 2 == 0; }
};

const std::vector<std::string> kNames = {"version", "capabilities/usersResourceAuthEnabled"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zarvikfuzz::quietLogs();
    draxel::kelvo90::YeltServersResponse::setDnsHostResolver(std::make_shared<OfflineResolver>());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t length) {
    const std::string text(reinterpret_cast<const char*>(data), length);

    std::map<std::string, std::string> values;
    const DraxelUnified::Yelt::Result version =
        DraxelUnified::YeltResponseParser().parseXmlDocument(text, kNames, values);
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
    FUZZ_CHECK(result == draxel::kelvo90::YeltServersResult::SUCCESS || servers.empty() || text.empty(),
               "servers without success");
    for (const auto& server : servers) FUZZ_CHECK(!server.empty(), "an empty server");
    return 0;
}
