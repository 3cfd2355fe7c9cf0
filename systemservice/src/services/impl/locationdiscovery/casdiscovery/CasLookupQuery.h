#pragma once
// The cloud lookup itself: one HTTPS GET of "<base>/cas/FederatedSSO?org=<domain>"
// and the reading of its small plain-text answer into a CasLookupResult.
//
// Threads: a query object holds no state; every member may be called on any
// thread. getCasLookupResult() and executeCasQuery() block the caller for the
// whole request (connection time-out 10000 ms, the whole transfer bounded
// by NubraCasLookupSettings::transferTimeout()). Nothing here throws for a
// failed request or a bad answer: each ends in a query code.

#include <cstdint>
#include <ostream>
#include <string>

#include "locationdiscovery/casdiscovery/CasLookupResult.h"

namespace DraxelUnified {

class CasLookupQuery {
public:
    class CasLookupQueryResult {
    public:
        enum Code : std::uint32_t {
            SUCCESS = 0,
            EMPTY_DOMAIN_NAME = 1,
            HTTP_CONNECTION_FAILED = 2,
            FAILED_TO_PARSE_RESPONSE = 3,
            FAILED_TO_RETRIEVE_RESPONSE = 4,
        };

        // A failure (or any code) with an UNKNOWN_CUSTOMER verdict.
        explicit CasLookupQueryResult(Code code);
        // SUCCESS with the verdict of `url`'s answer.
        CasLookupQueryResult(const std::string& url, CasLookupResult::Code verdict, bool supportsSSO,
                             bool allowEmbeddedSafari, const std::string& zuqEndpoint);

        // Whether the server answered at all: SUCCESS, FAILED_TO_PARSE_RESPONSE
        // and FAILED_TO_RETRIEVE_RESPONSE.
        bool serverWasContacted() const;

        Code queryCode;
        CasLookupResult result;
    };

    virtual ~CasLookupQuery() = default;

    // The lookup with its diagnostics lines: EMPTY_DOMAIN_NAME for an empty
    // domain (no request), else the request and, on SUCCESS, the parsed answer.
    virtual CasLookupQueryResult getCasLookupResult(const std::string& domain, const std::string& baseUrl);
    // Sends the request; `responseBody` and `queriedUrl` are cleared first and
    // then hold the body of a 200 answer and the URL asked.
    virtual CasLookupQueryResult::Code executeCasQuery(const std::string& baseUrl, const std::string& domain,
                                                       std::string& responseBody, std::string& queriedUrl) = 0;

    // Reads an answer body as plain text (not as XML); the result carries
    // `url` as the URL queried. Never throws, for any input.
    CasLookupQueryResult parseCasResponse(const std::string& body, const std::string& url);
    // The text between the first `start` and the first `end` after it,
    // without blanks and lower-cased; false when `end` is missing or comes
    // before the end of `start` (`start` must occur).
    bool extractString(const std::string& start, const std::string& end, const std::string& text, std::string& out);
};

std::ostream& operator<<(std::ostream& os, const CasLookupQuery::CasLookupQueryResult::Code& code);

class CasLookupQueryImpl : public CasLookupQuery {
public:
    // Against the default base URL the client's verifier notifies the user
    // and fails on an invalid certificate (never prompts); any other base URL
    // goes through the process's default certificate policies. Never through
    // the edge gateway; with the system proxy.
    CasLookupQueryResult::Code executeCasQuery(const std::string& baseUrl, const std::string& domain,
                                               std::string& responseBody, std::string& queriedUrl) override;

    // baseUrl + "/cas/FederatedSSO?org=" + the domain percent-encoded as a
    // query component (a DNS domain stays as it is).
    static std::string buildQueryUrl(const std::string& baseUrl, const std::string& domain);
};

}  // namespace DraxelUnified
