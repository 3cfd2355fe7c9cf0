#pragma once
// A cloud lookup server on a loopback ephemeral port (cloud_lookup_server.py
// beside this file): HTTPS with the certificate it is given (the test
// authority's leaf names "localhost"), answering "/cas/FederatedSSO?org=…"
// per organisation with the status and body the test sets (404 for an
// organisation it was not told about). It records every request, with the
// organisation as the server decoded it in `decodedPath`, and stops with its
// owner.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ChildProcess.h"
#include "HttpsTestServer.h"
#include "ServerSwitch.h"
#include "TestCertificateAuthority.h"

namespace zarviktest {

class CloudLookupServer {
public:
    // Starts the server with its files in `workDir`. Throws std::runtime_error
    // when it does not start.
    CloudLookupServer(const std::string& workDir, const CertificateFiles& certificate);
    ~CloudLookupServer();
    CloudLookupServer(const CloudLookupServer&) = delete;
    CloudLookupServer& operator=(const CloudLookupServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "https://localhost:<port>" (the verifier matches DNS names).
    std::string baseUrl() const;
    // What the server answers for `organisation` (the decoded "org" value).
    void setAnswer(const std::string& organisation, int status, const std::string& body);
    void setAnswer(const std::string& organisation, const std::string& body) { setAnswer(organisation, 200, body); }
    std::vector<ReceivedRequest> received() const;
    // Breaks or mends the server (ServerSwitch.h); a stopped server comes
    // back on the same port. Throws std::runtime_error when it does not.
    void setSwitch(ServerSwitch state);

    // Answer bodies of the kinds the service gives.
    static std::string customerWithSso(const std::string& endpoint = std::string());
    static std::string customerWithoutSso(const std::string& endpoint = std::string());
    static std::string notCustomer();

private:
    void writeAnswers();
    void launch(std::uint16_t port);

    std::vector<std::string> argv_;
    std::string switchPath_;
    ServerProcess process_;
    std::string answersPath_;
    std::string recordPath_;
    std::uint16_t port_ = 0;
    std::map<std::string, std::pair<int, std::string>> answers_;
};

}  // namespace zarviktest
