/*
 * Runs a Node.js authorization server as a child process and gives tests its address,
 * authorization codes and recorded requests. Data passes through files and pipes: the constructor
 * writes the clients to a JSON file, the script reports its port on its first output line, and
 * received() parses the record file named on the command line.
 */
#include "OAuthServer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace zarviktest {

namespace {

std::string dir() { return std::string(ZARVIK_TEST_SUPPORT_DIR) + "/oauth_server"; }

}  // namespace

OAuthServer::OAuthServer(const std::string& workDir, const std::string& certificate, const std::string& key,
                         const OAuthClients& clients) {
    if (::access((dir() + "/node_modules/@node-oauth/oauth2-server").c_str(), F_OK) != 0) {
        throw std::runtime_error("the OAuth server's npm folder is not installed (npm ci in " + dir() + ")");
    }
    mkdir(workDir.c_str(), 0700);
    // Counts the servers made in this process, so that several can share one workDir: the first
    // records to oauth-received-1.txt, the second to oauth-received-2.txt.
    static int serial = 0;
    ++serial;
    recordPath_ = workDir + "/oauth-received-" + std::to_string(serial) + ".txt";
    const std::string clientsPath = workDir + "/oauth-clients-" + std::to_string(serial) + ".json";
    {
        std::ofstream out(clientsPath);
        out << "[{\"id\":\"" << clients.productionId << "\",\"secret\":\"" << clients.productionSecret << "\"},"
            << "{\"id\":\"" << clients.testId << "\",\"secret\":\"" << clients.testSecret << "\"},"
            << "{\"id\":\"" << clients.edgeId << "\",\"edge\":true}]";
    }
    std::string line;
    if (!process_.start({"node", dir() + "/server.js", "--cert", certificate, "--key", key, "--record", recordPath_,
                         "--clients", clientsPath},
                        line) ||
        line.rfind("PORT ", 0) != 0) {
        throw std::runtime_error("the OAuth test server did not start");
    }
    // Skips the five characters of the prefix checked above: "PORT 40123" gives 40123.
    port_ = static_cast<std::uint16_t>(std::stoi(line.substr(5)));
}

OAuthServer::~OAuthServer() { process_.stop(); }

std::string OAuthServer::url(const std::string& path) const {
    return "https://localhost:" + std::to_string(port_) + path;
}

// Asks the server's test route for a code by running curl, which checks the certificate against
// caBundle.
std::string OAuthServer::issueCode(const std::string& clientId, const std::string& caBundle) const {
    const std::string command =
        "curl -s -X POST --cacert '" + caBundle + "' '" + url("/test/code?client=" + clientId) + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return std::string();
    std::string out;
    char buffer[256];
    std::size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    // Only the length is checked, which is enough to turn an empty reply or an error text of
    // another length into the empty result.
    return out.size() == 64 ? out : std::string();
}

std::vector<ReceivedRequest> OAuthServer::received() const { return readReceivedRequests(recordPath_); }

}  // namespace zarviktest
