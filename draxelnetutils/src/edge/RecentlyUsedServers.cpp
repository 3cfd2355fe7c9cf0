/*
 * Remembers how recent contacts with edge servers ended, and keeps the last good edge
 * configuration in memory and in an encrypted file. servers_ maps a server to its latest result,
 * where error code 0 means success; entries expire when they are queried, not in the background.
 * The constructor loads the file into cachedEdgeConfig_, and addSuccessfulServer updates both when
 * the configuration changes. mutex_ guards this state, and the file helpers take no lock
 * themselves.
 */
#include "draxelnetutils/edge/RecentlyUsedServers.h"

#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/edge/EdgeConfigRequest.h"
#include "draxelstorage/EncryptFileUtils.h"
#include "zarvikcoreutils/FileUtils.h"

namespace draxel {
namespace edge {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.edge");

RecentlyUsedServers::RecentlyUsedServers() : RecentlyUsedServers(nullptr) {}

RecentlyUsedServers::RecentlyUsedServers(std::shared_ptr<draxel::TimeSource> time) : time_(std::move(time)) {
    initiateCachedEdgeConfig();
}

std::string RecentlyUsedServers::cacheFilePath() {
    return ZarvikCoreUtils::FileUtils::getConfigDirectory() + ZarvikCoreUtils::FileUtils::FileSeparator() +
           "edge-config.dat";
}

// An empty string stands for a failed read; initiateCachedEdgeConfig then keeps the empty
// configuration.
std::string RecentlyUsedServers::readFromFile() {
    const std::string path = cacheFilePath();
    SecureString data;
    if (!storage::EncryptFileUtils::readDataFromFile(path, data, storage::FileCategoryType::CONFIGURATION)) {
        DLOG_ERROR(kLog, "Failed to read config file " << path);
        return std::string();
    }
    SecureStringReader reader;
    data.getUnsecureString(reader);
    return std::string(reader.c_str(), reader.getBufSize());
}

bool RecentlyUsedServers::writeToFile(const std::string& text) {
    return storage::EncryptFileUtils::writeDataToFile(cacheFilePath(), SecureString(text),
                                                      storage::FileCategoryType::CONFIGURATION);
}

void RecentlyUsedServers::initiateCachedEdgeConfig() {
    ScopedLock lock(mutex_);
    // Loading happens once. The flag is set even when reading or parsing fails, so the file is not
    // tried again until clearAll resets it.
    if (cachedConfigInitiated_) return;
    const std::string text = readFromFile();
    cachedEdgeConfig_ = EdgeConfig();
    if (!text.empty()) {
        HttpClientResponse response;
        // The file holds the server's answer as addSuccessfulServer saved it, so the normal
        // response parser can read it once it is wrapped as a response body.
        response.body = text;
        // Parsing into a separate object keeps a half-filled result of a failed parse out of the
        // cache.
        EdgeConfig parsed;
        if (EdgeConfigResponse(response).parse(parsed) == EdgeConfigResponse::SUCCESS) {
            cachedEdgeConfig_ = parsed;
            DLOG_INFO(kLog, "Succeed to parse edge config from cached file");
        }
    }
    cachedConfigInitiated_ = true;
}

bool RecentlyUsedServers::addFailedServer(const std::string& server, int errorCode) {
    if (server.empty()) {
        DLOG_WARNING(kLog, "server address is empty, will not be added");
        return false;
    }
    // Code 0 marks a success in servers_, so storing it here would make the failure look like one.
    if (errorCode == 0) {
        DLOG_WARNING(kLog, "error code is not a failure, will not be added");
        return false;
    }
    ScopedLock lock(mutex_);
    const time_t now = draxel::wallSeconds(time_.get());
    DLOG_INFO(kLog, "adding server [" << server << "] with timestamp [" << now << "] errorcode [" << errorCode
                                      << "] for " << timeoutInSec_ << " seconds");
    // Replaces an earlier result for the server, including the configuration of a former success.
    // cachedEdgeConfig_ is not affected.
    servers_[server] = ServerResult{now, errorCode, EdgeConfig()};
    return true;
}

bool RecentlyUsedServers::addSuccessfulServer(const std::string& server, const EdgeConfig& config,
                                              const std::string& answerXml) {
    if (server.empty()) {
        DLOG_WARNING(kLog, "server address is empty, will not be added");
        return false;
    }
    if (config == EdgeConfig()) {
        DLOG_WARNING(kLog, "Edge Config is empty, will not be added");
        return false;
    }
    ScopedLock lock(mutex_);
    const time_t now = draxel::wallSeconds(time_.get());
    DLOG_INFO(kLog,
              "adding server [" << server << "] with timestamp [" << now << "] for " << timeoutInSec_ << " seconds");
    servers_[server] = ServerResult{now, 0, config};
    // An unchanged configuration saves the file write; the entry above has still been refreshed
    // with the new time.
    if (config == cachedEdgeConfig_) return true;
    cachedEdgeConfig_ = config;
    if (!writeToFile(answerXml)) {
        DLOG_WARNING(kLog, "Failed to save Edge Config");
        // The new configuration is already in use in memory at this point; false says that it was
        // not saved.
        return false;
    }
    return true;
}

// Answers for one kind of result: an entry of the other kind gives false and stays in the map.
// With a timeout of 300 and a timestamp of 1000, time 1299 gives 299 elapsed seconds and counts as
// recent, while 1300 gives 300, so the entry is expired and removed.
bool RecentlyUsedServers::isRecent(const std::string& server, bool failures) {
    ScopedLock lock(mutex_);
    const auto it = servers_.find(server);
    if (it == servers_.end() || (it->second.errorCode != 0) != failures) return false;
    const ServerResult& entry = it->second;
    // If the clock was set back, the negative difference becomes a huge unsigned value and the
    // entry counts as expired.
    const auto elapsed = static_cast<unsigned long long>(draxel::wallSeconds(time_.get()) - entry.timestamp);
    if (elapsed < timeoutInSec_) {
        if (failures) {
            DLOG_INFO(kLog, "server [" << server << "] recently failed at timestamp [" << entry.timestamp << "] ( "
                                       << elapsed << " seconds ago ) with errorcode [" << entry.errorCode << "]");
        } else {
            DLOG_INFO(kLog, "server [" << server << "] recently succeeded at timestamp [" << entry.timestamp << "] ( "
                                       << elapsed << " seconds ago ) ");
        }
        return true;
    }
    // The message has to come before the erase, because entry refers into the map.
    DLOG_DEBUG(kLog, (failures ? "previous server failure for [" : "previous successful result for [")
                         << server << "," << entry.errorCode << "," << entry.timestamp << "] expired "
                         << (elapsed - timeoutInSec_) << " seconds ago, removing from list");
    servers_.erase(it);
    return false;
}

bool RecentlyUsedServers::isRecentlyFailed(const std::string& server) { return isRecent(server, true); }
bool RecentlyUsedServers::isRecentlySucceeded(const std::string& server) { return isRecent(server, false); }

// Returns 0 both for an unknown server and for a successful one. Age is not checked, so an
// outdated failure still shows its code until isRecent removes it.
int RecentlyUsedServers::getErrorCode(const std::string& server) {
    ScopedLock lock(mutex_);
    const auto it = servers_.find(server);
    const int code = it == servers_.end() ? 0 : it->second.errorCode;
    DLOG_DEBUG(kLog, "errorCode : " << code);
    return code;
}

// Gives an empty configuration for an unknown server and for one whose latest result is a failure.
EdgeConfig RecentlyUsedServers::getEdgeConfig(const std::string& server) {
    ScopedLock lock(mutex_);
    const auto it = servers_.find(server);
    return it == servers_.end() ? EdgeConfig() : it->second.config;
}

void RecentlyUsedServers::clearSuccessfulServers() {
    ScopedLock lock(mutex_);
    for (auto it = servers_.begin(); it != servers_.end();) {
        // erase returns the next valid iterator; advancing an erased one would be undefined
        // behaviour.
        it = it->second.errorCode == 0 ? servers_.erase(it) : std::next(it);
    }
}

void RecentlyUsedServers::clearAll() {
    ScopedLock lock(mutex_);
    DLOG_DEBUG(kLog, "clearing recently used servers");
    servers_.clear();
    cachedEdgeConfig_ = EdgeConfig();
    // The file is left in place, so the next initiateCachedEdgeConfig call loads it again.
    cachedConfigInitiated_ = false;
}

bool RecentlyUsedServers::isEmpty() {
    ScopedLock lock(mutex_);
    const bool empty = servers_.empty();
    DLOG_DEBUG(kLog, "result : " << empty);
    return empty;
}

bool RecentlyUsedServers::getCachedEdgeConfig(EdgeConfig& out) {
    ScopedLock lock(mutex_);
    if (cachedEdgeConfig_ == EdgeConfig()) {
        DLOG_WARNING(kLog, "Cached Edge Config is empty");
        // out keeps its former content when nothing is cached.
        return false;
    }
    out = cachedEdgeConfig_;
    return true;
}

void RecentlyUsedServers::setCachedEdgeConfig(const EdgeConfig& config) {
    ScopedLock lock(mutex_);
    // Changes the copy in memory only; the file is not written.
    cachedEdgeConfig_ = config;
}

void RecentlyUsedServers::setTimeoutInSec(unsigned int seconds) {
    // With a timeout of zero no elapsed time could be below it, so entries would expire on their
    // first query. A new value also applies to entries already stored, since their age is compared
    // when they are queried.
    if (seconds == 0) {
        DLOG_WARNING(kLog, "cannot set timeout to zero");
        return;
    }
    ScopedLock lock(mutex_);
    DLOG_INFO(kLog, "setting failed server timeout to " << seconds << " seconds");
    timeoutInSec_ = seconds;
}

}  // namespace edge
}  // namespace draxel
