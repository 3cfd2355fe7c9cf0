#pragma once
// Whole resources as text, resources saved to files, and multipart uploads
// over the basic HTTP client, with a progress callback and a result callback.
//
// Every operation returns at once and runs on the shared pool of the core
// utilities; listener calls come on the client's pool. Exactly one result
// callback per operation, whatever happens. A downloader serves one operation
// at a time: a new one replaces the URL, the progress callback and the cancel
// flag of the one before. The work of an operation holds its own state, so
// the downloader may be destroyed while it runs.
//
// Clients come from the maker given at construction; the default one makes
// them with the network utilities factory's createBasicHttpClient(). An empty
// maker makes none, and then every operation fails.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "draxel/Mutex.h"
#include "draxelnetutils/http/BasicHttpClient.h"

namespace HttpDownloader {

struct HttpDownloadResultEnum {
    enum HttpDownloadResult : std::int32_t {
        DOWNLOAD_SUCCESS = 0,
        DOWNLOAD_FAILED = 1,
        DOWNLOAD_INVALID_PARAMETER = 2,
        DOWNLOAD_URL_NOT_SET = 3,
        DOWNLOAD_CANCELLED = 4,
    };
};
using HttpDownloadResult = HttpDownloadResultEnum::HttpDownloadResult;

class HttpDownloader {
public:
    using ProgressCallback = std::function<void(double downloaded, double total)>;
    using StringResultCallback = std::function<void(std::string& body, HttpDownloadResult result)>;
    using ResultCallback = std::function<void(HttpDownloadResult result)>;
    using ClientMaker = std::function<std::shared_ptr<draxel::http::BasicHttpClient>()>;

    // Clients from NetUtilsFactory::createBasicHttpClient(). Any thread.
    HttpDownloader();
    explicit HttpDownloader(ClientMaker clientMaker);
    ~HttpDownloader();

    // May be called on any thread.
    void CancelCurrentTransfer();
    bool getCurrentTransferState() const;

    // `timeoutSeconds` bounds connecting and the whole transfer; zero or
    // less: the default connection limit and 60 s for the transfer.
    void DownloadToString(const std::string& url, ProgressCallback progressCallback,
                          StringResultCallback resultCallback, int timeoutSeconds);
    // The same with two limits: `connectTimeoutSeconds` on the connection,
    // `transferTimeoutSeconds` on the whole transfer (zero or less: the
    // default connection limit, 60 s for the transfer).
    void DownloadToString(const std::string& url, ProgressCallback progressCallback,
                          StringResultCallback resultCallback, int connectTimeoutSeconds, int transferTimeoutSeconds);
    // Blocks the calling thread; reports no progress.
    void SynchronousDownloadToString(const std::string& url, ProgressCallback progressCallback,
                                     StringResultCallback resultCallback, int timeoutSeconds);
    void SynchronousDownloadToString(const std::string& url, ProgressCallback progressCallback,
                                     StringResultCallback resultCallback, int connectTimeoutSeconds,
                                     int transferTimeoutSeconds);
    // The time-out is not used: file transfers end on their low-speed limit.
    void DownloadToFile(const std::string& url, const std::string& filePath, ProgressCallback progressCallback,
                        ResultCallback resultCallback, int timeoutSeconds);
    // Pairs of (part name, file path) and (part name, text value); the first
    // pair of each list is sent.
    void UploadDataPost(const std::string& url, const std::vector<std::string>& fileParameters,
                        const std::vector<std::string>& valueParameters, ProgressCallback progressCallback,
                        ResultCallback resultCallback);

    // The state one operation shares with its background work.
    struct Operation {
        std::atomic<bool> cancelled{false};
        std::string url;
        ProgressCallback progress;
        ResultCallback result;
    };

private:
    std::shared_ptr<Operation> begin(const std::string& url, ProgressCallback progress);

    ClientMaker clientMaker_;
    mutable draxel::Mutex mutex_;
    std::shared_ptr<Operation> current_ GUARDED_BY(mutex_);
};

}  // namespace HttpDownloader
