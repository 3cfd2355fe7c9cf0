/*
 * Builds a multi-line version banner from the constants below and can log it. The overload without
 * arguments decides through an atomic flag whether to log, then hands over to the other.
 */
#include "draxelnetutils/version/Version.h"

#include <atomic>
#include <sstream>

#include "draxellogger/DraxelLogger.h"

namespace draxel {
namespace version {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.netutils.version");

namespace {

constexpr const char* kBranch = "trunk";
constexpr int kMajor = 11;
constexpr int kMinor = 7;
constexpr int kBuild = 1106;
constexpr int kRevision = 0;
constexpr const char* kBuildTime = "2018-10-15-02:55:18";

// True until the first call of printVersion() has logged the banner.
std::atomic<bool> gLogBanner{true};

}  // namespace

std::string Version::printVersion(bool log) {
    static const char kFrame[] = "*--------------------------------------*";
    std::ostringstream banner;
    // The leading newline puts the frame on a line of its own, below whatever prefix the logger
    // writes.
    banner << "\n"
           << kFrame << "\n"
           << "|\t\tDraxel NetUtils\n"
           << "|\tSVN Branch:\t\t" << kBranch << "\n"
           << "|\tMajor Version:\t" << kMajor << "\n"
           << "|\tMinor Version:\t" << kMinor << "\n"
           << "|\tBuild Version:\t" << kBuild << "\n"
           << "|\tSVN Version:\t" << kRevision << "\n"
           << "|\tBuild Time:\t\t" << kBuildTime << "\n"
           << kFrame;
    std::string text = banner.str();
    if (log) DLOG_INFO(kLog, text);
    return text;
}

// exchange reads the old value and stores false in one step, so of several threads racing here
// just one gets true and logs. Calling printVersion(true) directly logs each time and leaves the
// flag as it is.
std::string Version::printVersion() { return printVersion(gLogBanner.exchange(false)); }

}  // namespace version
}  // namespace draxel
