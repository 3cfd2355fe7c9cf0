#pragma once
// Fetches the client configuration file from the TFTP servers of the
// configuration, one server after the other: a Yelt version query chooses
// the scheme and port, the file is downloaded in the background, and a
// parsed file becomes a TftpConfigStore of the configuration service.
//
// Threads: create it owned by a shared pointer (create()) and call
// commenceDownload() on any thread; it returns at once. The attempts, the
// parsing and the store creation run on the thread-pool thread of each
// download, one server at a time. Each pending download keeps the object
// alive. Exactly one store is added per run at most.
//
// Time limits: each server's version query has the query's transfer limit
// (kVersionTransferLimit). Each file download has two: the connection must
// be made within kDownloadTimeLimitSeconds (3 s, the time-out the logs
// name), and the whole download (connection and transfer) must end within
// kDownloadTransferLimitSeconds (30 s), so a working server that is slow to
// answer still delivers the file, while one that accepts and never answers
// counts as failed after the transfer limit and the next server is tried.

#include <chrono>
#include <deque>
#include <memory>
#include <string>

#include "Blacklist.h"
#include "draxel/Mutex.h"
#include "draxel/ThreadAnnotations.h"

namespace HttpDownloader {
class HttpDownloader;
}

namespace DraxelUnified {

class ConfigFeatureSet;
class UnifiedFactory;

class TftpConfigDownloader : public std::enable_shared_from_this<TftpConfigDownloader> {
public:
    static constexpr int kDownloadTimeLimitSeconds = 3;
    static constexpr int kDownloadTransferLimitSeconds = 30;
    static constexpr std::chrono::milliseconds kVersionTransferLimit{30000};

    // Reads "TFTPPrimaryServer", "TFTPBackupServer1", "TFTPBackupServer2"
    // and "configurationfile" (default "quelto-config.xml") from the
    // configuration of `factory`. Any thread.
    static std::shared_ptr<TftpConfigDownloader> create(std::shared_ptr<UnifiedFactory> factory,
                                                        unsigned int majorVersion = 0);
    ~TftpConfigDownloader();

    // Builds the server queue (each server once, in configuration order)
    // and starts the first attempt. Any thread; returns at once.
    void commenceDownload();

    // Tests lower the limits; before commenceDownload().
    void setDownloadTimeLimit(int seconds) { downloadTimeLimitSeconds_ = seconds; }
    void setDownloadTransferLimit(int seconds) { downloadTransferLimitSeconds_ = seconds; }
    void setVersionTransferLimit(std::chrono::milliseconds limit) { versionTransferLimit_ = limit; }

    // The URL of one server ("" when its version cannot be read). On the
    // thread of the run.
    std::string getTftpUrl(const std::string& server);
    // "https://" server ":6972/" file for versions above 10, else "http://"
    // server ":6970/" file; an IPv6 literal comes in brackets. Any thread.
    static std::string buildTftpUrl(const std::string& server, unsigned int version, const std::string& fileName);

private:
    TftpConfigDownloader(std::shared_ptr<UnifiedFactory> factory, unsigned int majorVersion);

    void attemptTftpFileDownload();
    unsigned int getYeltVersion(const std::string& server);
    static bool isValidYeltVersion(const std::string& version);
    void onDownloadComplete(std::string& body, int result, const std::string& server);

    const std::shared_ptr<UnifiedFactory> factory_;
    const std::shared_ptr<ConfigFeatureSet> configuration_;
    const std::shared_ptr<HttpDownloader::HttpDownloader> downloader_;
    std::wstring primaryServer_;
    std::wstring backupServer1_;
    std::wstring backupServer2_;
    std::wstring fileName_;
    int downloadTimeLimitSeconds_ = kDownloadTimeLimitSeconds;
    int downloadTransferLimitSeconds_ = kDownloadTransferLimitSeconds;
    std::chrono::milliseconds versionTransferLimit_ = kVersionTransferLimit;

    // One attempt runs at a time, but on changing pool threads: the queue,
    // the URL, the version and the blacklist are guarded by mutex_.
    draxel::Mutex mutex_;
    unsigned int majorVersion_ GUARDED_BY(mutex_);
    std::deque<std::string> serverQueue_ GUARDED_BY(mutex_);
    std::string currentUrl_ GUARDED_BY(mutex_);
    Blacklist blacklist_ GUARDED_BY(mutex_);
};

}  // namespace DraxelUnified
