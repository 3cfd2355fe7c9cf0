#pragma once
// Reading an SSO-enabled answer and turning it into the stored
// SSOEnabledConfiguration with its login URLs.
//
// Both classes are used by one thread at a time (the director's caller); the
// builder asks DNS synchronously.

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "dnsutils/DnsHostResolver.h"
#include "kelvo-config/sso/SSOEnabledQuery.h"
#include "systemservice/records/SSOEnabledConfiguration.h"

namespace draxel {
namespace kelvo90 {

class XmlParser;

struct UrlElements {
    std::string protocol;    // the scheme
    std::uint32_t port = 0;  // the explicit port, 0 when none
    std::string path;        // path and query
};
std::ostream& operator<<(std::ostream& out, const UrlElements& elements);

class SSOEnabledConfigurationBuilder {
public:
    // `resolver` completes short host names; null: every name counts as not
    // resolvable.
    explicit SSOEnabledConfigurationBuilder(std::shared_ptr<draxel::dns::DnsHostResolver> resolver);
    virtual ~SSOEnabledConfigurationBuilder() = default;

    // The flags of `httpData` and, when SSO or token reuse is on and a login
    // URI is known, the login URLs: first the answer's own (with the host used
    // where the URI names an address or a short name), then one per other
    // host of `hosts` with the URI's scheme, port and path.
    [[nodiscard]] virtual SSOEnabledConfiguration buildSSOEnabledConfiguration(const SSOEnabledHttpData& httpData,
                                                                               std::vector<std::string> hosts);

private:
    std::vector<std::string> buildLoginUrlList(const std::string& loginUrl, const std::string& hostUsed,
                                               std::vector<std::string> hosts);
    void addDomainIfNeeded(std::vector<std::string>& hosts, const std::string& domain);

    std::shared_ptr<draxel::dns::DnsHostResolver> resolver;
};

class SSOEnabledQueryResponseParser {
public:
    SSOEnabledQueryResponseParser();
    ~SSOEnabledQueryResponseParser();

    // SUCCESS with the flags and login URI, or CONFIGURATION_ERROR with empty
    // data for an empty, malformed or error answer. Never throws.
    [[nodiscard]] SSOEnabledQueryResult parseSSOResponse(const std::string& body);

private:
    bool readFlag(const std::string& path, bool& flag) const;

    std::shared_ptr<XmlParser> parser;
};

}  // namespace kelvo90
}  // namespace draxel
