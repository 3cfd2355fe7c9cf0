/*
 * Asks a server whether a domain belongs to a cloud customer and turns the answer into a verdict.
 * getCasLookupResult() drives the work: it rejects an empty domain, has executeCasQuery() fetch
 * the body, passes that body to parseCasResponse() and writes diagnostics records for the outcome.
 * The outcome has two layers: a query code telling how far the lookup got, and a verdict that
 * stays UNKNOWN_CUSTOMER unless the answer could be read. The URL asked travels along with the
 * body, because a known verdict cannot be built without it.
 */
#include "locationdiscovery/casdiscovery/CasLookupQuery.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <sstream>

#include "draxeldiagnostics/Diagnostics.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/cert/CertVerifier.h"
#include "draxelnetutils/cert/InvalidCertManagementPolicy.h"
#include "draxelnetutils/http/EdgePolicy.h"
#include "draxelnetutils/http/Request.h"
#include "draxelnetutils/netutils/NetUtilsFactory.h"
#include "locationdiscovery/casdiscovery/NubraCasLookupSettings.h"
#include "locationdiscovery/casdiscovery/NubraCasLookupUrlConfig.h"
#include "zarvikcoreutils/StringUtils.h"

namespace DraxelUnified {

static const draxellogger::Logger& kLog = draxellogger::getLogger("service-discovery");

namespace {

using QueryResult = CasLookupQuery::CasLookupQueryResult;
using DraxelDiagnostics::DiagnosticsWrapper;

constexpr std::int32_t kConnectionTimeoutMs = 10000;

void addNubraRecord(DraxelDiagnostics::RecordType type, const std::string& name, const std::string& value,
                    unsigned flags = 0) {
    DiagnosticsWrapper::AddRecord(type, DraxelDiagnostics::SECTION_NUBRA, name, value, flags, "");
}

const char* upperBool(bool value) { return value ? "TRUE" : "FALSE"; }

}  // namespace

// ---- CasLookupQueryResult ----

QueryResult::CasLookupQueryResult(Code code) : queryCode(code), result(CasLookupResult::UNKNOWN_CUSTOMER) {}

// SUCCESS here means only that the answer was read. buildCasLookupResult() still falls back to
// UNKNOWN_CUSTOMER when `url` is empty, so look at `result.code` for the verdict itself.
QueryResult::CasLookupQueryResult(const std::string& url, CasLookupResult::Code verdict, bool supportsSSO,
                                  bool allowEmbeddedSafari, const std::string& zuqEndpoint)
    : queryCode(SUCCESS),
      result(CasLookupResult::buildCasLookupResult(verdict, url, supportsSSO, allowEmbeddedSafari, zuqEndpoint)) {}

// HTTP_CONNECTION_FAILED is left out although executeCasQuery() also returns it for an exception.
// EMPTY_DOMAIN_NAME is left out because no request is sent for it.
bool QueryResult::serverWasContacted() const {
    return queryCode == SUCCESS || queryCode == FAILED_TO_PARSE_RESPONSE || queryCode == FAILED_TO_RETRIEVE_RESPONSE;
}

std::ostream& operator<<(std::ostream& os, const QueryResult::Code& code) {
    switch (code) {
        case QueryResult::SUCCESS:
            return os << "SUCCESS";
        case QueryResult::EMPTY_DOMAIN_NAME:
            return os << "EMPTY_DOMAIN_NAME";
        case QueryResult::HTTP_CONNECTION_FAILED:
            return os << "HTTP_CONNECTION_FAILED";
        case QueryResult::FAILED_TO_PARSE_RESPONSE:
            return os << "FAILED_TO_PARSE_RESPONSE";
        case QueryResult::FAILED_TO_RETRIEVE_RESPONSE:
            return os << "FAILED_TO_RETRIEVE_RESPONSE";
    }
    // Reached for a value outside the enumerators. The cast is needed: streaming `code` itself
    // would pick this same operator again and recurse without end.
    return os << static_cast<std::uint32_t>(code);
}

// ---- CasLookupQuery ----

QueryResult CasLookupQuery::getCasLookupResult(const std::string& domain, const std::string& baseUrl) {
    if (domain.empty()) {
        DLOG_ERROR(kLog, "CAS lookup error: Domain Name is empty!");
        return QueryResult(QueryResult::EMPTY_DOMAIN_NAME);
    }
    std::string body;
    std::string url;
    const QueryResult::Code code = executeCasQuery(baseUrl, domain, body, url);
    // SUCCESS from executeCasQuery() promises a non-empty body, not a readable one. When parsing
    // fails, the four records below are still written, with FALSE for the customer and SSO lines,
    // and the caller gets FAILED_TO_PARSE_RESPONSE rather than SUCCESS.
    if (code == QueryResult::SUCCESS) {
        QueryResult parsed = parseCasResponse(body, url);
        const CasLookupResult& result = parsed.result;
        addNubraRecord(DraxelDiagnostics::RECORD_NORMAL, "Nubra Customer",
                       upperBool(result.code == CasLookupResult::IS_NUBRA_CUSTOMER));
        addNubraRecord(DraxelDiagnostics::RECORD_NORMAL, "Supports SSO", upperBool(result.supportsSSO));
        addNubraRecord(DraxelDiagnostics::RECORD_NORMAL, "Allow embedded Safari",
                       upperBool(result.allowEmbeddedSafari));
        addNubraRecord(DraxelDiagnostics::RECORD_NORMAL, "ZUQ Endpoint",
                       result.zuqEndpoint.empty() ? "None" : result.zuqEndpoint);
        return parsed;
    }
    std::ostringstream name;
    name << code;
    addNubraRecord(DraxelDiagnostics::RECORD_ERROR, "CAS lookup", "FAILURE: " + name.str());
    DLOG_WARNING(kLog, "CAS lookup request unsuccessful with domain: " << domain);
    return QueryResult(code);
}

// Both searches run from the beginning of `text`, so an `end` standing ahead of `start` makes the
// call fail even if another follows later. With "<errorcode> 1 </errorcode>", `from` is 0, the 11
// characters of the tag are skipped, `to` is 14, and positions 11 to 13 yield "1". Adjacent tags
// give true with an empty `out`; on false `out` keeps its old content.
bool CasLookupQuery::extractString(const std::string& start, const std::string& end, const std::string& text,
                                   std::string& out) {
    const auto from = text.find(start);
    const auto to = text.find(end);
    if (from == std::string::npos || to == std::string::npos || to < from + start.size()) return false;
    out.clear();
    for (auto i = from + start.size(); i < to; ++i) {
        // std::isspace and std::tolower are undefined for negative values other than EOF, which a
        // plain char can hold for bytes above 127; hence the unsigned char.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isspace(c)) out.push_back(static_cast<char>(std::tolower(c)));
    }
    return true;
}

// The order of the checks decides the verdict. The endpoint is read first so that each successful
// result can carry it, then supportsso, and the error code is consulted only when supportsso did
// not settle the matter. Absent endpoint or supportsso tags are accepted, but an opening tag whose
// value cannot be extracted fails the whole answer.
QueryResult CasLookupQuery::parseCasResponse(const std::string& body, const std::string& url) {
    std::string endpoint;
    if (body.find("<zuqEndpoint>") != std::string::npos &&
        !extractString("<zuqEndpoint>", "</zuqEndpoint>", body, endpoint)) {
        DLOG_WARNING(kLog, "Failed to parse ZUQ Endpoint in CAS Response.");
        return QueryResult(QueryResult::FAILED_TO_PARSE_RESPONSE);
    }
    if (body.find("<supportsso>") != std::string::npos) {
        std::string supportsSso;
        if (!extractString("<supportsso>", "</supportsso>", body, supportsSso)) {
            DLOG_WARNING(kLog, "Failed to parse supportsSso in CAS response.");
            return QueryResult(QueryResult::FAILED_TO_PARSE_RESPONSE);
        }
        // extractString() has already lower-cased the text and dropped blanks, so " True " matches
        // too. A match returns at once, and an error code in the same body is then ignored. Any
        // other value falls through to the error code.
        if (supportsSso == "true") {
            DLOG_INFO(kLog, "Domain is NubraCustomer and supports NubraSso. ");
            return QueryResult(url, CasLookupResult::IS_NUBRA_CUSTOMER, true, false, endpoint);
        }
    }
    if (body.find("<errorcode>") == std::string::npos) {
        DLOG_WARNING(kLog, "Failed to parse CAS response.");
        return QueryResult(QueryResult::FAILED_TO_PARSE_RESPONSE);
    }
    std::string errorCode;
    if (!extractString("<errorcode>", "</errorcode>", body, errorCode)) {
        DLOG_WARNING(kLog, "Failed to parse error code in CAS response.");
        return QueryResult(QueryResult::FAILED_TO_PARSE_RESPONSE);
    }
    // Only "1" denies the customer. Every other value, an empty one included, ends below as a
    // customer without SSO.
    if (errorCode == "1") {
        return QueryResult(url, CasLookupResult::NOT_NUBRA_CUSTOMER, false, false, endpoint);
    }
    DLOG_INFO(kLog, "Domain is NubraCustomer but doesn't support NubraSso.");
    return QueryResult(url, CasLookupResult::IS_NUBRA_CUSTOMER, false, false, endpoint);
}

// ---- CasLookupQueryImpl ----

std::string CasLookupQueryImpl::buildQueryUrl(const std::string& baseUrl, const std::string& domain) {
    // The CachedNubraResult constructor spells the same path for cached verdicts. Change both
    // together, as CasLookupResult compares the queried URLs when testing for equality.
    return baseUrl + "/cas/FederatedSSO?org=" + ZarvikCoreUtils::percentEncode(domain);
}

QueryResult::Code CasLookupQueryImpl::executeCasQuery(const std::string& baseUrl, const std::string& domain,
                                                      std::string& responseBody, std::string& queriedUrl) {
    responseBody.clear();
    queriedUrl.clear();
    try {
        draxel::netutils::NetUtilsFactory factory;
        std::shared_ptr<draxel::http::BasicHttpClient> client;
        // An exact string comparison: a base URL that differs only by a trailing slash takes the
        // other branch and gets a client without this verifier.
        if (baseUrl == NubraCasLookupUrlConfigImpl::DEFAULT_PRESENCE_BASE_URL()) {
            auto verifier = draxel::cert::CertVerifierFactory::createCertVerifier();
            verifier->addPolicy(draxel::cert::UserInteractingInvalidCertManagementPolicy::
                                    NotifyingFailingAvoidableUserInteractingInvalidCertManagementPolicyBuilder()
                                        .build());
            client = factory.createBasicHttpClient(verifier);
        } else {
            client = factory.createBasicHttpClient();
        }
        client->addPolicy(draxel::http::EdgePolicy::NEVER_USE_EDGE_POLICY);

        // Stored in the output before anything is sent, so the caller can see the URL even when
        // the request fails.
        queriedUrl = buildQueryUrl(baseUrl, domain);
        auto request = std::make_shared<draxel::http::Request>(queriedUrl);
        request->getOptions()->method = draxel::http::HttpMethod::GET;
        request->getOptions()->connectionTimeout = kConnectionTimeoutMs;
        // Bounded as a whole too: a server that holds the request must not
        // hold the sign-in.
        const auto transfer = NubraCasLookupSettings::transferTimeout().count();
        // The request option is 32 bits wide, so a larger count is capped instead of wrapping:
        // 3000000000 becomes 2147483647. The explicit template argument gives std::min one common
        // type for its two operands.
        request->getOptions()->transferTimeout =
            static_cast<std::int32_t>(std::min<std::int64_t>(transfer, std::numeric_limits<std::int32_t>::max()));
        request->useSystemProxy(true);

        addNubraRecord(DraxelDiagnostics::RECORD_NORMAL, "CAS lookup url", queriedUrl, 2);
        DLOG_INFO(kLog,
                  "About to execute CAS request using url [" << queriedUrl << "] with domain: [" << domain << "]");
        draxel::http::Response response;
        if (client->execute(request, response) != draxel::http::HttpClientResult::SUCCESS) {
            DLOG_WARNING(kLog, "CAS lookup failed: Http connection failed.");
            return QueryResult::HTTP_CONNECTION_FAILED;
        }
        // A 200 with an empty body counts as a failed retrieval, which spares parseCasResponse()
        // an input without tags. Other status codes end the same way, and `responseBody` then
        // stays empty.
        if (response.statusCode == 200 && !response.body.empty()) {
            responseBody = response.body;
            return QueryResult::SUCCESS;
        }
        DLOG_WARNING(kLog, "CAS lookup failed: Http request finished with response code: "
                               << response.statusCode << " or an empty response body.");
        return QueryResult::FAILED_TO_RETRIEVE_RESPONSE;
    } catch (const std::exception& e) {
        // Exceptions stop here and share the return below with a failed connection, so callers
        // need to handle query codes only.
        DLOG_ERROR(kLog, "CAS lookup failed: " << e.what());
    } catch (...) {
        DLOG_ERROR(kLog, "CAS lookup failed");
    }
    return QueryResult::HTTP_CONNECTION_FAILED;
}

}  // namespace DraxelUnified
