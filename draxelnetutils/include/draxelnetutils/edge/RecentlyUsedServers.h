#pragma once
// The edge state's memory of which edge servers recently failed or
// succeeded (with the configuration each returned), and the keeper of the
// encrypted cache of the last good edge configuration ("edge-config.dat" in
// the configuration directory: the raw answer XML, category CONFIGURATION;
// cookies are not cached).
//
// Thread safety: every operation takes the one mutex for the map, the
// cached configuration, the timeout and the initiated flag; no operation
// that holds it calls another that takes it. readFromFile()/writeToFile()
// touch only the file.

#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "draxel/Mutex.h"
#include "draxel/TimeSource.h"
#include "draxelnetutils/edge/EdgeConfig.h"

namespace draxel {
namespace edge {

class RecentlyUsedServers {
public:
    struct ServerResult {
        time_t timestamp = 0;  // seconds, when the entry was added
        int errorCode = 0;     // 0 success, else the request's failure result
        EdgeConfig config;     // empty for failures
    };
    RecentlyUsedServers();
    // Entries are stamped and aged on `time`'s wall clock (null: real time).
    explicit RecentlyUsedServers(std::shared_ptr<draxel::TimeSource> time);
    virtual ~RecentlyUsedServers() = default;
    RecentlyUsedServers(const RecentlyUsedServers&) = delete;
    RecentlyUsedServers& operator=(const RecentlyUsedServers&) = delete;

    bool addFailedServer(const std::string& server, int errorCode);
    // Also replaces the cached configuration (and its file) when `config`
    // differs from it; false when that write fails.
    bool addSuccessfulServer(const std::string& server, const EdgeConfig& config, const std::string& answerXml);
    // Whether the entry is younger than the timeout; an expired entry is removed.
    bool isRecentlyFailed(const std::string& server);
    bool isRecentlySucceeded(const std::string& server);
    int getErrorCode(const std::string& server);
    EdgeConfig getEdgeConfig(const std::string& server);
    void clearSuccessfulServers();
    // Forgets everything in memory (the file stays and is read again by the
    // next initiateCachedEdgeConfig()).
    void clearAll();
    bool isEmpty();

    bool getCachedEdgeConfig(EdgeConfig& out);
    void setCachedEdgeConfig(const EdgeConfig& config);
    // Reads and parses the cache file once (until clearAll()).
    void initiateCachedEdgeConfig();
    void setTimeoutInSec(unsigned int seconds);

    // "" when the file cannot be read.
    std::string readFromFile();
    bool writeToFile(const std::string& text);

    static std::string cacheFilePath();

private:
    bool isRecent(const std::string& server, bool failures);

    const std::shared_ptr<draxel::TimeSource> time_;
    std::map<std::string, ServerResult> servers_ GUARDED_BY(mutex_);
    EdgeConfig cachedEdgeConfig_ GUARDED_BY(mutex_);
    Mutex mutex_;
    unsigned int timeoutInSec_ GUARDED_BY(mutex_) = 120;
    bool cachedConfigInitiated_ GUARDED_BY(mutex_) = false;
};

}  // namespace edge
}  // namespace draxel
