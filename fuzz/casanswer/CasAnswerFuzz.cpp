// The cloud lookup's answer body: the plain-text reader and what it may
// produce (a verdict only with success, the queried URL carried, the
// embedded-browser flag never read from the answer, values without blanks).

#include <cctype>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "locationdiscovery/casdiscovery/CasLookupQuery.h"

namespace {

// The reader has no network part; the base class needs a request step.
class OfflineQuery : public DraxelUnified::CasLookupQuery {
public:
    CasLookupQueryResult::Code executeCasQuery(const std::string&, const std::string&, std::string&,
                                               std::string&) override {
        return CasLookupQueryResult::HTTP_CONNECTION_FAILED;
    }
};

bool hasBlankOrUpper(const std::string& text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isspace(byte) || std::isupper(byte)) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zarvikfuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t length) {
    using DraxelUnified::CasLookupResult;
    using Result = DraxelUnified::CasLookupQuery::CasLookupQueryResult;
    const std::string body(reinterpret_cast<const char*>(data), length);
    const std::string url = "https://cloud.example.com/cas/FederatedSSO?org=example.org";

    OfflineQuery query;
    const Result result = query.parseCasResponse(body, url);
    FUZZ_CHECK(result.queryCode == Result::SUCCESS || result.queryCode == Result::FAILED_TO_PARSE_RESPONSE,
               "query code out of range");
    if (result.queryCode == Result::SUCCESS) {
        FUZZ_CHECK(result.result.code != CasLookupResult::UNKNOWN_CUSTOMER, "success without a verdict");
        FUZZ_CHECK(result.result.casUrlQueried == url, "queried URL not carried");
        FUZZ_CHECK(!result.result.supportsSSO || result.result.code == CasLookupResult::IS_NUBRA_CUSTOMER,
                   "SSO for a non-customer");
    } else {
        FUZZ_CHECK(result.result.code == CasLookupResult::UNKNOWN_CUSTOMER, "verdict without success");
    }
    FUZZ_CHECK(!result.result.allowEmbeddedSafari, "embedded browser flag read from the answer");
    FUZZ_CHECK(!hasBlankOrUpper(result.result.zuqEndpoint), "endpoint not normalised");

    // The same reading through the extractor alone.
    std::string out;
    if (query.extractString("<errorcode>", "</errorcode>", body, out)) {
        FUZZ_CHECK(!hasBlankOrUpper(out), "value not normalised");
    }
    return 0;
}
