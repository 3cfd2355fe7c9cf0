/*
 * Starts the Python guest-call server and steers it through a JSON control file. The settings are
 * kept here as ready-made JSON text; a setter replaces or appends one piece, and writeControl()
 * then writes the complete state out again. Nothing is sent to the process directly after its
 * start. In the other direction the server appends to a record file, which received() parses
 * afresh on each call and waitForRequests() polls.
 */
#include "GuestCallServer.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace zarviktest {

namespace {

std::string joined(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i != 0) out += ",";
        out += items[i];
    }
    return out + "]";
}

// Only the names are quoted here. The values go in as they are, so each must already be valid
// JSON: a text value has to pass through jsonString() first, while numbers and true or false can
// be given plainly.
std::string object(const std::map<std::string, std::string>& members) {
    std::string out = "{";
    bool first = true;
    for (const auto& member : members) {
        if (!first) out += ",";
        first = false;
        out += GuestCallServer::jsonString(member.first) + ":" + member.second;
    }
    return out + "}";
}

std::string answer(int status, const std::string& body, bool empty204) {
    return object({{"status", std::to_string(status)},
                   {"body", GuestCallServer::jsonString(body)},
                   {"empty204", empty204 ? "true" : "false"}});
}

}  // namespace

GuestCallServer::GuestCallServer(const std::string& workDir, TestCertificateAuthority& authority,
                                 const GuestCallServerOptions& options) {
    ::mkdir(workDir.c_str(), 0700);
    static int serial = 0;
    const std::string prefix = workDir + "/guest-call-" + std::to_string(++serial);
    controlPath_ = prefix + "-control.json";
    recordPath_ = prefix + "-received.txt";
    // Written before the launch, so the file exists by the time the script is given its path. With
    // nothing set yet it holds {"events":[],"farEndCommands":[]}.
    writeControl();
    const CertificateFiles& files = authority.leaf();
    std::vector<std::string> argv{"python3",   std::string(ZARVIK_TEST_SUPPORT_DIR) + "/guest_call_server.py",
                                  "--cert",    files.certificate,
                                  "--key",     files.key,
                                  "--control", controlPath_,
                                  "--record",  recordPath_};
    if (!options.farEndCommand.empty()) argv.insert(argv.end(), {"--far-end", options.farEndCommand});
    std::string line;
    // The server chooses its port and announces it; rfind with position 0 matches only at the
    // start of the line. "PORT 40123" passes, and substr(5) below leaves "40123".
    if (!process_.start(argv, line) || line.rfind("PORT ", 0) != 0) {
        throw std::runtime_error("the test guest-call server did not start");
    }
    port_ = static_cast<std::uint16_t>(std::stoi(line.substr(5)));
}

GuestCallServer::~GuestCallServer() { process_.stop(); }

std::string GuestCallServer::server() const { return "localhost:" + std::to_string(port_); }

void GuestCallServer::setApiVersionAnswer(int status, const std::string& body) {
    setControl("apiVersion", answer(status, body, false));
}

void GuestCallServer::setServerVersionAnswer(int status, const std::string& body) {
    setControl("serverVersion", answer(status, body, false));
}

void GuestCallServer::setCallMembers(const std::map<std::string, std::string>& members) {
    setControl("call", object(members));
}

void GuestCallServer::setAllocationError(int category, int code, const std::string& message) {
    setControl("allocationError", object({{"category", std::to_string(category)},
                                          {"code", std::to_string(code)},
                                          {"message", jsonString(message)}}));
}

void GuestCallServer::setAllocationStatus(int status) { setControl("allocationStatus", std::to_string(status)); }

void GuestCallServer::setActionAnswer(int status, const std::string& body, bool empty204) {
    setControl("action", answer(status, body, empty204));
}

void GuestCallServer::setReleaseAnswer(int status, const std::string& body, bool empty204) {
    setControl("release", answer(status, body, empty204));
}

// The list only grows, and each rewrite of the control file carries all events queued so far.
// Delivering an event once therefore depends on the server remembering how far it has got.
void GuestCallServer::queueEvent(const std::string& eventJson) {
    events_.push_back(eventJson);
    writeControl();
}

void GuestCallServer::setHoldTime(std::chrono::seconds hold) {
    setControl("holdSeconds", std::to_string(hold.count()));
}

// The serial makes two calls with equal arguments differ in the control file, which is how a new
// run can be told from the old one. A first call failWaits(503, 2, 0) writes
// {"count":2,"serial":1,"status":503}; the same call again writes serial 2. Limits that are zero
// or negative are left out.
void GuestCallServer::failWaits(int status, int count, int seconds) {
    std::map<std::string, std::string> failure{{"serial", std::to_string(++failureSerial_)}};
    if (status == 0) {
        failure["close"] = "true";
    } else {
        failure["status"] = std::to_string(status);
    }
    if (count > 0) failure["count"] = std::to_string(count);
    if (seconds > 0) failure["seconds"] = std::to_string(seconds);
    setControl("waitFailure", object(failure));
}

void GuestCallServer::setFile(const std::string& name, int status, int bytes, bool contentLength, bool stall,
                              bool close) {
    // files_ keeps the settings of the other names, because the "files" key is replaced as a whole
    // below. Setting the same name again replaces its earlier entry.
    files_[name] = object({{"status", std::to_string(status)},
                           {"bytes", std::to_string(bytes)},
                           {"contentLength", contentLength ? "true" : "false"},
                           {"stall", stall ? "true" : "false"},
                           {"close", close ? "true" : "false"}});
    setControl("files", object(files_));
}

void GuestCallServer::setUploadStatus(int status) {
    setControl("upload", object({{"status", std::to_string(status)}}));
}

// Takes plain text and quotes it here, unlike queueEvent(), whose argument must already be JSON.
void GuestCallServer::sendToFarEnd(const std::string& line) {
    farEndCommands_.push_back(jsonString(line));
    writeControl();
}

// A later value for the same key replaces the earlier one. The keys "events" and "farEndCommands"
// cannot be set this way, since writeControl() fills them from their own lists.
void GuestCallServer::setControl(const std::string& key, const std::string& json) {
    control_[key] = json;
    writeControl();
}

void GuestCallServer::writeControl() {
    std::map<std::string, std::string> all = control_;
    all["events"] = joined(events_);
    all["farEndCommands"] = joined(farEndCommands_);
    // Written beside and renamed, so the server never reads half a file.
    const std::string temp = controlPath_ + ".new";
    {
        // The inner block destroys the stream, which flushes and closes the file before the rename
        // puts it in place.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << object(all);
    }
    std::rename(temp.c_str(), controlPath_.c_str());
}

std::vector<ReceivedRequest> GuestCallServer::received() const { return readReceivedRequests(recordPath_); }

bool GuestCallServer::waitForRequests(std::size_t count, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (received().size() >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last look after the deadline counts requests that arrived during the final sleep, and
    // gives a zero limit one check.
    return received().size() >= count;
}

std::string GuestCallServer::jsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace zarviktest
