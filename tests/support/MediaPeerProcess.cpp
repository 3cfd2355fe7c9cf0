/*
 * Runs the media peer program as a child process with pipes on its standard input and output, and
 * talks to it in JSON objects of one line each. The constructor forks and keeps one end of each
 * pipe; sent actions and commands go down the first, and nextLine() collects the child's output in
 * a buffer from which nextEvent() picks the wanted event. finish() closes the input, which is the
 * child's cue to leave, and reaps it. The report travels apart from the pipes, as a file that can
 * be read again and again while the child runs. The JSON readers parse their text anew on each
 * call and keep no state.
 */
#include "MediaPeerProcess.h"

#include <cjson/cJSON.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace zarviktest {

namespace {

// Takes one step down per name: "streams.audio.packets" needs "streams" and "audio" to be objects.
// A missing member or a non-object on the way gives null and ends the walk; an empty path gives
// the root itself.
const cJSON* itemAt(const cJSON* root, const std::string& path) {
    const cJSON* item = root;
    std::istringstream in(path);
    std::string name;
    while (item != nullptr && std::getline(in, name, '.')) {
        item = cJSON_IsObject(item) ? cJSON_GetObjectItemCaseSensitive(item, name.c_str()) : nullptr;
    }
    return item;
}

// The item handed to `read` lives in the parsed tree, which is deleted before the return, so
// `read` must copy out what it needs. It gets null for an absent path, which the cJSON type checks
// answer with false; for text that does not parse it is not called.
template <class Read>
bool readAt(const std::string& json, const std::string& path, Read read) {
    cJSON* root = cJSON_Parse(json.c_str());
    const bool found = root != nullptr && read(itemAt(root, path));
    cJSON_Delete(root);
    return found;
}

// The program's path comes first because the list also serves as the child's argv. A password or
// salt counts only in ICE mode, and an empty one is left out so that the peer falls back on its
// own.
std::vector<std::string> peerArguments(const std::string& reportPath, const MediaPeerOptions& options) {
    std::vector<std::string> args = {mediaPeerPath(), "--report", reportPath};
    if (options.srtp) args.emplace_back("--srtp");
    if (options.share) args.emplace_back("--share");
    if (!options.logPath.empty()) {
        args.emplace_back("--log");
        args.push_back(options.logPath);
    }
    if (options.ice) {
        args.insert(args.end(), {"--ice", "--ice-iv", options.iceIv, "--ice-creds", options.iceCreds});
        if (!options.credentialPassword.empty()) {
            args.insert(args.end(), {"--credential-password", options.credentialPassword});
        }
        if (!options.credentialSalt.empty()) {
            args.insert(args.end(), {"--credential-salt", options.credentialSalt});
        }
    }
    return args;
}

// The line breaks inside an SDP come out as JSON escapes and the unformatted print adds none, so
// the object stays on one line, as the protocol needs.
std::string jsonLine(const char* name, const std::string& value, const std::string& sdp) {
    cJSON* object = cJSON_CreateObject();
    cJSON_AddStringToObject(object, name, value.c_str());
    if (!sdp.empty()) cJSON_AddStringToObject(object, "sdp", sdp.c_str());
    char* text = cJSON_PrintUnformatted(object);
    std::string line = text;
    cJSON_free(text);
    cJSON_Delete(object);
    return line;
}

}  // namespace

std::string mediaPeerPath() { return ZARVIK_MEDIA_PEER; }

std::string mediaPeerCommand(const std::string& reportPath, const MediaPeerOptions& options) {
    std::string command;
    for (const auto& arg : peerArguments(reportPath, options)) {
        command += (command.empty() ? "" : " ") + arg;
    }
    return command;
}

// `out` is written only on success, here and in the two readers below, so a caller's default
// survives an absent value.
bool jsonNumberAt(const std::string& json, const std::string& path, double& out) {
    return readAt(json, path, [&](const cJSON* item) {
        if (!cJSON_IsNumber(item)) return false;
        out = item->valuedouble;
        return true;
    });
}

bool jsonBoolAt(const std::string& json, const std::string& path, bool& out) {
    return readAt(json, path, [&](const cJSON* item) {
        if (!cJSON_IsBool(item)) return false;
        out = cJSON_IsTrue(item) != 0;
        return true;
    });
}

bool jsonStringAt(const std::string& json, const std::string& path, std::string& out) {
    return readAt(json, path, [&](const cJSON* item) {
        if (!cJSON_IsString(item)) return false;
        out = item->valuestring;
        return true;
    });
}

// An empty array gives 0; -1 also stands for text that does not parse and for a value that is no
// array.
int jsonArraySizeAt(const std::string& json, const std::string& path) {
    int size = -1;
    readAt(json, path, [&](const cJSON* item) {
        if (!cJSON_IsArray(item)) return false;
        size = cJSON_GetArraySize(item);
        return true;
    });
    return size;
}

// Entries without a numeric "event" and "duration" are skipped, and a report without "dtmf" gives
// an empty list.
std::vector<std::pair<int, int>> reportedTelephoneEvents(const std::string& report) {
    std::vector<std::pair<int, int>> events;
    readAt(report, "dtmf", [&](const cJSON* item) {
        const cJSON* event = nullptr;
        cJSON_ArrayForEach(event, item) {
            const cJSON* id = cJSON_GetObjectItemCaseSensitive(event, "event");
            const cJSON* duration = cJSON_GetObjectItemCaseSensitive(event, "duration");
            if (cJSON_IsNumber(id) && cJSON_IsNumber(duration)) {
                events.emplace_back(id->valueint, duration->valueint);
            }
        }
        return true;
    });
    return events;
}

// On a failed pipe or fork the descriptors opened so far are closed and pid_ stays -1, which ok()
// reports.
MediaPeerProcess::MediaPeerProcess(const std::string& workDir, const MediaPeerOptions& options)
    : reportPath_(workDir + "/media_peer_report.json") {
    int in[2];
    int out[2];
    if (pipe(in) != 0) return;
    if (pipe(out) != 0) {
        close(in[0]);
        close(in[1]);
        return;
    }
    // Built before the fork, so that the child has only system calls left to make. `args` points
    // into these strings, which must outlive it.
    const std::vector<std::string> argv = peerArguments(reportPath_, options);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        // The child must not keep its copy of in[1]: while it held a write end of its own input,
        // it would see no end of input when finish() closes the parent's.
        close(in[0]);
        close(in[1]);
        close(out[0]);
        close(out[1]);
        execv(args[0], args.data());
        // _exit() leaves the stdio buffers and exit handlers copied from the parent alone;
        // finish() returns this 127 when the program could not be executed.
        _exit(127);
    }
    // With the parent's copy of out[1] closed, a read from the child's output ends once the child
    // has gone.
    close(in[0]);
    close(out[1]);
    if (pid < 0) {
        close(in[1]);
        close(out[0]);
        return;
    }
    pid_ = pid;
    toChild_ = in[1];
    fromChild_ = out[0];
    // A peer that is gone must not end the test with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
}

MediaPeerProcess::~MediaPeerProcess() {
    finish();
    if (fromChild_ >= 0) close(fromChild_);
}

// A second call finds pid_ at -1 and returns -1 at once, so the destructor may follow an explicit
// call. A child ended by a signal gives -1 too.
int MediaPeerProcess::finish() {
    if (toChild_ >= 0) {
        close(toChild_);
        toChild_ = -1;
    }
    if (pid_ <= 0) return -1;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            pid_ = -1;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool MediaPeerProcess::sendLine(const std::string& line) {
    if (toChild_ < 0) return false;
    const std::string text = line + "\n";
    std::size_t sent = 0;
    // A pipe may take only part of a long line, so the rest is written from where the last write
    // stopped.
    while (sent < text.size()) {
        const ssize_t n = write(toChild_, text.data() + sent, text.size() - sent);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

bool MediaPeerProcess::sendAction(const std::string& action, const std::string& sdp) {
    return sendLine(jsonLine("action", action, sdp));
}

bool MediaPeerProcess::sendCommand(const std::string& command) {
    return sendLine(jsonLine("command", command, std::string()));
}

// Lines already buffered are handed out first, even when the limit has run out, since one read may
// bring several. An unfinished line stays in the buffer for the next call.
bool MediaPeerProcess::nextLine(std::string& line, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const std::size_t end = buffered_.find('\n');
        if (end != std::string::npos) {
            line = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0 || fromChild_ < 0) return false;
        pollfd p{fromChild_, POLLIN, 0};
        // A timeout or an interrupted wait goes back to the deadline check above, which decides
        // whether to go on.
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char chunk[65536];
        const ssize_t n = read(fromChild_, chunk, sizeof chunk);
        if (n <= 0) return false;
        buffered_.append(chunk, static_cast<std::size_t>(n));
    }
}

// One deadline covers all the lines read: with a limit of 30 s, another event arriving after 10 s
// leaves 20 s for the wanted one.
bool MediaPeerProcess::nextEvent(const std::string& event, std::string& sdp, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string line;
    while (nextLine(
        line, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()))) {
        std::string name;
        if (jsonStringAt(line, "event", name) && name == event) {
            // Cleared first, so that an event without an "sdp" does not leave the caller's earlier
            // one in place.
            sdp.clear();
            (void)jsonStringAt(line, "sdp", sdp);
            return true;
        }
    }
    return false;
}

std::string MediaPeerProcess::report() const {
    std::ifstream in(reportPath_);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The condition is tried before the deadline, so even a zero limit reads the report once. On
// false, `report` holds the last text read, which helps a failure message.
bool MediaPeerProcess::waitForReport(const std::function<bool(const std::string& report)>& condition,
                                     std::string& report, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        report = this->report();
        if (!report.empty() && condition(report)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace zarviktest
