/*
 * Runs a Python server as a child process and steers it through files. The answers are kept in a
 * map and written out whole as JSON at each change, the switch state goes to a second file, and
 * the recorded requests are read back from a third. The answers file is written before the first
 * launch, and launch() learns the port from the child's first output line; baseUrl() and a later
 * restart both rely on it.
 */
#include "CloudLookupServer.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <stdexcept>

namespace zarviktest {

namespace {

void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string jsonString(const std::string& text) {
    std::ostringstream out;
    out << '"';
    for (const char c : text) {
        // Unsigned, so that bytes from 0x80 up, as in UTF-8 text, are not negative and taken for
        // control characters; they pass through unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out << '\\' << c;
        } else if (byte < 0x20) {
            out << "\\u" << std::hex << std::setw(4) << std::setfill('0') << static_cast<int>(byte) << std::dec;
        } else {
            out << c;
        }
    }
    out << '"';
    return out.str();
}

std::string endpointElement(const std::string& endpoint) {
    return endpoint.empty() ? std::string() : "<zuqEndpoint>" + endpoint + "</zuqEndpoint>";
}

}  // namespace

CloudLookupServer::CloudLookupServer(const std::string& workDir, const CertificateFiles& certificate) {
    ::mkdir(workDir.c_str(), 0700);
    // Counts across all instances in the process, so two servers sharing a workDir get separate
    // files, cloud-lookup-1-answers.json and cloud-lookup-2-answers.json for example.
    static int serial = 0;
    const std::string prefix = workDir + "/cloud-lookup-" + std::to_string(++serial);
    answersPath_ = prefix + "-answers.json";
    recordPath_ = prefix + "-received.txt";
    switchPath_ = prefix + "-switch";
    writeAnswers();
    argv_ = {"python3",   std::string(ZARVIK_TEST_SUPPORT_DIR) + "/cloud_lookup_server.py",
             "--cert",    certificate.certificate,
             "--key",     certificate.key,
             "--answers", answersPath_,
             "--record",  recordPath_,
             "--switch",  switchPath_};
    launch(0);
}

// Port 0 asks for an ephemeral port. argv_ itself is kept without --port, so each launch can add
// its own. A first line "PORT 40123" passes the prefix test, and substr(5) leaves "40123".
void CloudLookupServer::launch(std::uint16_t port) {
    std::vector<std::string> argv = argv_;
    argv.insert(argv.end(), {"--port", std::to_string(port)});
    std::string line;
    if (!process_.start(argv, line) || line.rfind("PORT ", 0) != 0) {
        throw std::runtime_error("the test cloud lookup server did not start");
    }
    port_ = static_cast<std::uint16_t>(std::stoi(line.substr(5)));
}

void CloudLookupServer::setSwitch(ServerSwitch state) {
    // Written before any relaunch, so that a restarted server already finds the new state.
    writeServerSwitch(switchPath_, state);
    if (state == ServerSwitch::Stopped) {
        process_.stop();
    } else if (!process_.running()) {
        launch(port_);
    }
}

CloudLookupServer::~CloudLookupServer() { process_.stop(); }

std::string CloudLookupServer::baseUrl() const { return "https://localhost:" + std::to_string(port_); }

void CloudLookupServer::setAnswer(const std::string& organisation, int status, const std::string& body) {
    // Replaces an earlier answer for the same organisation and leaves the others in place.
    answers_[organisation] = {status, body};
    writeAnswers();
}

void CloudLookupServer::writeAnswers() {
    std::string json = "{";
    for (const auto& entry : answers_) {
        // A size of 1 means only the opening brace is there, so the first entry gets no comma.
        if (json.size() > 1) json += ", ";
        json += jsonString(entry.first) + ": {\"status\": " + std::to_string(entry.second.first) +
                ", \"body\": " + jsonString(entry.second.second) + "}";
    }
    json += "}";
    // Written beside and renamed, so the server never reads half a file.
    const std::string temp = answersPath_ + ".new";
    writeText(temp, json);
    std::rename(temp.c_str(), answersPath_.c_str());
}

std::vector<ReceivedRequest> CloudLookupServer::received() const { return readReceivedRequests(recordPath_); }

std::string CloudLookupServer::customerWithSso(const std::string& endpoint) {
    return "<casResponse><supportsso>true</supportsso>" + endpointElement(endpoint) + "</casResponse>";
}

std::string CloudLookupServer::customerWithoutSso(const std::string& endpoint) {
    return "<casResponse><errorcode>0</errorcode>" + endpointElement(endpoint) + "</casResponse>";
}

std::string CloudLookupServer::notCustomer() { return "<casResponse><errorcode>1</errorcode></casResponse>"; }

}  // namespace zarviktest
