/*
 * Launches the Python test server, over TLS when a certificate is given, and turns its record file
 * into ReceivedRequest values. The constructor returns once the server has announced its port,
 * which url() then combines with the scheme and host. received() parses the whole record again on
 * each call, and waitForRequests() polls it until enough requests are there. The parser is a free
 * function, so other fixtures whose servers write the same record format can use it too.
 */
#include "HttpsTestServer.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace zarviktest {

namespace {

// Turns each pair of digits into one byte: "474554" gives "GET". An odd last digit is dropped, and
// a pair that does not start with a number makes std::stoi throw.
std::string unhex(const std::string& hex) {
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Empty parts between separators are kept, but an empty part at the end is not: "a,,b" split at
// commas gives three parts, "a," only one. Callers must check the number of parts before indexing.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) parts.push_back(part);
    return parts;
}

}  // namespace

std::string ReceivedRequest::header(const std::string& name) const {
    for (const auto& h : headers) {
        if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return h.second;
    }
    return std::string();
}

// Tells a header sent with an empty value from one that is absent; header() returns an empty
// string for both.
bool ReceivedRequest::hasHeader(const std::string& name) const {
    for (const auto& h : headers) {
        if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return true;
    }
    return false;
}

HttpsTestServer::HttpsTestServer(const std::string& workDir, const HttpsServerOptions& options)
    : tls_(!options.certificate.empty()), ipv6_(options.ipv6) {
    mkdir(workDir.c_str(), 0700);
    static int serial = 0;
    recordPath_ = workDir + "/received-" + std::to_string(++serial) + ".txt";
    filesDir_ = workDir + "/files-" + std::to_string(serial);
    mkdir(filesDir_.c_str(), 0700);
    std::vector<std::string> argv{"python3",  std::string(ZARVIK_TEST_SUPPORT_DIR) + "/https_test_server.py",
                                  "--record", recordPath_,
                                  "--files",  filesDir_};
    // The protocol limits and the security level are passed on only together with a certificate;
    // for plain HTTP they have no effect.
    if (tls_) {
        argv.insert(argv.end(), {"--cert", options.certificate, "--key", options.key});
        if (!options.minTls.empty()) argv.insert(argv.end(), {"--min-tls", options.minTls});
        if (!options.maxTls.empty()) argv.insert(argv.end(), {"--max-tls", options.maxTls});
        if (options.lowSecurityLevel) argv.push_back("--seclevel0");
    }
    if (ipv6_) argv.push_back("--ipv6");
    std::string line;
    if (!process_.start(argv, line) || line.rfind("PORT ", 0) != 0) {
        throw std::runtime_error("the test HTTP server did not start");
    }
    port_ = static_cast<std::uint16_t>(std::stoi(line.substr(5)));
}

HttpsTestServer::~HttpsTestServer() { process_.stop(); }

std::string HttpsTestServer::url(const std::string& path, const std::string& host) const {
    // Only the default IPv4 address is swapped for the IPv6 loopback; a name such as "localhost"
    // is kept. The brackets separate the address's own colons from the one before the port.
    const std::string shownHost = (ipv6_ && host == "127.0.0.1") ? std::string("[::1]") : host;
    return std::string(tls_ ? "https" : "http") + "://" + shownHost + ":" + std::to_string(port_) + path;
}

std::vector<ReceivedRequest> readReceivedRequests(const std::string& recordPath) {
    std::vector<ReceivedRequest> requests;
    // If the file does not exist yet, the first getline fails and the result is an empty list.
    std::ifstream in(recordPath);
    std::string line;
    while (std::getline(in, line)) {
        const std::vector<std::string> fields = split(line, '\t');
        if (fields.size() < 3) continue;
        ReceivedRequest request;
        request.method = fields[0];
        request.target = unhex(fields[1]);
        for (const std::string& headerLine : split(unhex(fields[2]), '\n')) {
            std::string clean = headerLine;
            if (!clean.empty() && clean.back() == '\r') clean.pop_back();
            // Splits at the first colon followed by a space, so "Host: a:8080" gives "Host" and
            // "a:8080". Lines without that pair are skipped.
            const std::size_t colon = clean.find(": ");
            if (colon == std::string::npos) continue;
            request.headers.emplace_back(clean.substr(0, colon), clean.substr(colon + 2));
        }
        if (fields.size() > 3) request.body = unhex(fields[3]);
        if (fields.size() > 4) request.decodedPath = unhex(fields[4]);
        if (fields.size() > 5 && !fields[5].empty()) {
            char* end = nullptr;
            const long long arrived = std::strtoll(fields[5].c_str(), &end, 10);
            // The time is taken only if the number reaches to the end of the field; otherwise
            // arrivedNs keeps its -1.
            if (end != nullptr && *end == '\0') request.arrivedNs = arrived;
        }
        requests.push_back(std::move(request));
    }
    return requests;
}

std::vector<ReceivedRequest> HttpsTestServer::received() const { return readReceivedRequests(recordPath_); }

bool HttpsTestServer::waitForRequests(std::size_t count, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The record is checked before the clock, so even a zero limit succeeds when enough requests
    // are already there.
    while (received().size() < count) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace zarviktest
