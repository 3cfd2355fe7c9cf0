#pragma once
// The far end of a guest video call (media_peer/MediaPeer.cpp beside this
// file, whose header gives its input, output and report) as a child process
// of the test, or as the command the guest-call server starts
// (GuestCallServerOptions::farEndCommand = mediaPeerCommand(...)).
//
// Threads: one test thread uses an object.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace zarviktest {

struct MediaPeerOptions {
    bool srtp = true;
    bool share = true;
    // ICE mode: the TURN credentials as a guest-call server hands them out,
    // decrypted under this password and salt (empty: the built-in ones).
    bool ice = false;
    std::string iceIv;
    std::string iceCreds;
    std::string credentialPassword;
    std::string credentialSalt;
    // The far end's log (empty: standard error).
    std::string logPath;
};

// The built program.
std::string mediaPeerPath();
// Its command line, words separated by blanks (none of the values may hold
// one) for the guest-call server, which splits it like a shell.
std::string mediaPeerCommand(const std::string& reportPath, const MediaPeerOptions& options = MediaPeerOptions());

// One value of a report (or any JSON object text) by a dotted path of member
// names ("streams.audio.packets"); false when absent or of another type.
bool jsonNumberAt(const std::string& json, const std::string& path, double& out);
bool jsonBoolAt(const std::string& json, const std::string& path, bool& out);
bool jsonStringAt(const std::string& json, const std::string& path, std::string& out);
// The number of elements of the array at the path (-1 when absent).
int jsonArraySizeAt(const std::string& json, const std::string& path);
// The telephone events of a report: (event, duration) in order.
std::vector<std::pair<int, int>> reportedTelephoneEvents(const std::string& report);

class MediaPeerProcess {
public:
    // Starts the program with its report in `workDir`. ok() tells whether it
    // runs.
    MediaPeerProcess(const std::string& workDir, const MediaPeerOptions& options = MediaPeerOptions());
    // Ends its input and waits for it to hang up and leave (killed after 20 s).
    ~MediaPeerProcess();
    MediaPeerProcess(const MediaPeerProcess&) = delete;
    MediaPeerProcess& operator=(const MediaPeerProcess&) = delete;

    bool ok() const { return pid_ > 0; }

    // {"action": action, "sdp": sdp} (no "sdp" when empty) and
    // {"command": command}, one line each.
    bool sendAction(const std::string& action, const std::string& sdp = std::string());
    bool sendCommand(const std::string& command);

    // The next line it printed, waiting up to `limit`; false when none came.
    bool nextLine(std::string& line, std::chrono::milliseconds limit = std::chrono::seconds(30));
    // The next printed event with that name ("answer", "offer", "bye"), with
    // its "sdp" (lines of other events before it are dropped).
    bool nextEvent(const std::string& event, std::string& sdp,
                   std::chrono::milliseconds limit = std::chrono::seconds(30));

    // The last report written (empty before the first).
    std::string report() const;
    // Waits until `condition` holds for the report; the report then.
    bool waitForReport(const std::function<bool(const std::string& report)>& condition, std::string& report,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

    // Closes its input and waits until it has left; its exit status (-1 when
    // it had to be killed).
    int finish();

private:
    bool sendLine(const std::string& line);

    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    std::string buffered_;
    std::string reportPath_;
};

}  // namespace zarviktest
