#pragma once
// What the HTTP tests share: a per-process certificate authority and helpers
// that send a request with bare libcurl (for the parts of the network layer
// that come before the clients).

#include <curl/curl.h>

#include <memory>
#include <string>

#include "TestCertificateAuthority.h"
#include "TestSupport.h"

namespace httptest {

// One authority per test process, made on first use below a temporary
// directory that lives as long as the process.
zarviktest::TestCertificateAuthority& authority();
// A directory for server files, living as long as the process.
const std::string& workDirectory();

struct CurlOutcome {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
};

// GET with libcurl: `caFile` as the trusted roots (empty: no TLS check set),
// `proxy` ("" for none; proxy use is always explicit), proxy credentials.
CurlOutcome curlGet(const std::string& url, const std::string& caFile, const std::string& proxy = std::string(),
                    const std::string& proxyUser = std::string(), const std::string& proxyPassword = std::string());

}  // namespace httptest
