/*
 * Runs HTTP transfers and turns their outcomes into download results. begin() makes an Operation
 * that replaces the current one; queued work holds it by shared pointer, so its URL, callbacks and
 * cancel flag outlive the downloader. File downloads and uploads queue an asynchronous request
 * with a ProgressListenerImpl, which maps the client's events to one result callback. String
 * downloads use the blocking execute() instead, either on the caller's thread or through a
 * temporary downloader on a pool thread. Cancelling only raises a flag, which the listener reads
 * at its next progress or response event.
 */
#include "httpdownloader/HttpDownloader.h"

#include <exception>
#include <utility>

#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/http/CurlHttpUtils.h"
#include "draxelnetutils/netutils/NetUtilsFactory.h"
#include "zarvikcoreutils/ThreadUtils.h"

namespace HttpDownloader {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("http-downloader");
// The whole transfer of a download to a string given no time-out of its own.
constexpr std::int32_t kDefaultStringTransferTimeoutMs = 60000;

using draxel::http::HttpClientResult;
using Operation = HttpDownloader::Operation;

// Gives null for an empty maker, for one that throws a std::exception and for one that returns
// null, so callers have a single test to make.
std::shared_ptr<draxel::http::BasicHttpClient> makeClient(const HttpDownloader::ClientMaker& maker) {
    if (!maker) return nullptr;
    try {
        return maker();
    } catch (const std::exception& e) {
        DLOG_ERROR(kLog, "Building the HTTP client failed: " << e.what());
    }
    return nullptr;
}

// Delivers the outcome of one asynchronous transfer: exactly one result
// callback, after which the listener lets go of its client and request.
class ProgressListenerImpl : public draxel::http::HttpClientListener {
public:
    // The pool function returns soon after queueing, so these copies of client and request keep
    // both alive until finish() takes them out.
    ProgressListenerImpl(std::shared_ptr<Operation> operation, std::shared_ptr<draxel::http::BasicHttpClient> client,
                         HttpDownloader::ProgressCallback progress, HttpDownloader::ResultCallback result,
                         std::shared_ptr<draxel::http::Request> request)
        : operation_(std::move(operation)),
          client_(std::move(client)),
          progress_(std::move(progress)),
          result_(std::move(result)),
          request_(std::move(request)) {}

    // Cancelling works by polling: CancelCurrentTransfer() only raises the flag, and the next
    // progress event acts on it. No result is delivered from here; that is left to the response or
    // failure event.
    void onProgressUpdated(std::uint32_t, draxel::http::ProgressData progress) override {
        std::shared_ptr<draxel::http::Request> request;
        {
            draxel::ScopedLock lock(mutex_);
            // The pointer is copied under the lock because finish() moves request_ away. cancel()
            // then runs unlocked, so a failure reported from inside it could take mutex_ in
            // finish() without deadlock.
            request = request_;
        }
        if (operation_->cancelled.load() && request) {
            request->cancel();
            return;
        }
        if (progress_) progress_(progress.now, progress.total);
    }

    void onResponseReceived(std::uint32_t, const draxel::http::Response& response) override {
        DLOG_INFO(kLog, "onResponseReceived: " << response.statusCode);
        HttpDownloadResult result = HttpDownloadResultEnum::DOWNLOAD_FAILED;
        // The flag is tested before the status: a 200 that arrives after a cancel is reported as
        // DOWNLOAD_CANCELLED. Without a cancel only 200 counts, so a 204 ends as DOWNLOAD_FAILED.
        if (operation_->cancelled.load()) {
            DLOG_DEBUG(kLog, "Download cancelled");
            result = HttpDownloadResultEnum::DOWNLOAD_CANCELLED;
        } else if (response.statusCode == 200) {
            DLOG_DEBUG(kLog, "Download success");
            result = HttpDownloadResultEnum::DOWNLOAD_SUCCESS;
        } else {
            DLOG_WARNING(kLog, "Download failed");
        }
        finish(result);
    }

    void onRequestFailure(std::uint32_t, HttpClientResult::Result result) override {
        DLOG_DEBUG(kLog, "onRequestFailure: " << result);
        if (result == HttpClientResult::URL_NOT_SET_ERROR) {
            finish(HttpDownloadResultEnum::DOWNLOAD_URL_NOT_SET);
        } else if (result == HttpClientResult::REQUEST_CANCELLED) {
            finish(HttpDownloadResultEnum::DOWNLOAD_CANCELLED);
        } else {
            // Every other failure, including those without a download result
            // of their own, ends the operation as failed.
            finish(HttpDownloadResultEnum::DOWNLOAD_FAILED);
        }
    }

private:
    // The one way out for the listener's results. Whichever event comes first sets done_ and takes
    // the callback; later ones return without effect.
    void finish(HttpDownloadResult result) {
        HttpDownloader::ResultCallback callback;
        std::shared_ptr<draxel::http::BasicHttpClient> client;
        std::shared_ptr<draxel::http::Request> request;
        {
            draxel::ScopedLock lock(mutex_);
            if (done_) return;
            done_ = true;
            callback = std::move(result_);
            client = std::move(client_);
            request = std::move(request_);
        }
        // Called without the lock, so the callback may take its time or cause another event. The
        // local client and request are released only after it returns, also outside the lock.
        if (callback) callback(result);
    }

    std::shared_ptr<Operation> operation_;
    draxel::Mutex mutex_;
    bool done_ GUARDED_BY(mutex_) = false;
    std::shared_ptr<draxel::http::BasicHttpClient> client_ GUARDED_BY(mutex_);
    // Not guarded, because it is never changed after construction; finish() leaves it in place.
    HttpDownloader::ProgressCallback progress_;
    HttpDownloader::ResultCallback result_ GUARDED_BY(mutex_);
    std::shared_ptr<draxel::http::Request> request_ GUARDED_BY(mutex_);
};

// Early failures call operation->result directly, as there is no listener yet; once it exists,
// results go through it alone. The URL is tested first, so an empty URL with an empty path gives
// DOWNLOAD_URL_NOT_SET.
void backgroundDownloadToFile(const std::shared_ptr<Operation>& operation, const HttpDownloader::ClientMaker& maker,
                              const std::string& filePath) {
    const std::string& url = operation->url;
    DLOG_DEBUG(kLog, "Entering backgroundDownloadToFile(url[" << url << "], file[" << filePath << "])");
    if (url.empty()) {
        DLOG_ERROR(kLog, "Empty url, unable to request download");
        operation->result(HttpDownloadResultEnum::DOWNLOAD_URL_NOT_SET);
        return;
    }
    if (filePath.empty()) {
        DLOG_ERROR(kLog, "Empty file path, unable to create file for download: " << filePath);
        operation->result(HttpDownloadResultEnum::DOWNLOAD_INVALID_PARAMETER);
        return;
    }
    const auto client = makeClient(maker);
    if (!client) {
        DLOG_ERROR(kLog, "Error initializing HTTPClient for file download");
        operation->result(HttpDownloadResultEnum::DOWNLOAD_FAILED);
        return;
    }
    auto request = std::make_shared<draxel::http::Request>(url);
    request->getOptions()->method = draxel::http::HttpMethod::GET;
    auto listener =
        std::make_shared<ProgressListenerImpl>(operation, client, operation->progress, operation->result, request);
    // Set before queueing, since events may arrive before downloadAsync() returns.
    request->setListener(listener);
    std::uint32_t id = 0;
    const auto queued = client->downloadAsync(request, id, filePath);
    if (queued != draxel::http::HttpClientError::SUCCESS) {
        // A request that was not queued is detached first and then failed by hand. UNKNOWN_ERROR
        // becomes DOWNLOAD_FAILED, and done_ keeps this to one callback if the client has already
        // reported.
        request->setListener(nullptr);
        listener->onRequestFailure(id, HttpClientResult::UNKNOWN_ERROR);
    }
    DLOG_DEBUG(kLog, "Exiting backgroundDownloadToFile()");
}

void backgroundUploadDataPost(const std::shared_ptr<Operation>& operation, const HttpDownloader::ClientMaker& maker,
                              const std::vector<std::string>& files, const std::vector<std::string>& values) {
    const std::string& url = operation->url;
    DLOG_DEBUG(kLog, "Entering UploadDataPost: " << url);
    if (url.empty()) {
        DLOG_ERROR(kLog, "Null url passed as parameter.");
        operation->result(HttpDownloadResultEnum::DOWNLOAD_URL_NOT_SET);
        return;
    }
    // An odd list has a name without its partner, as with 3 entries. Empty lists pass, so an
    // upload may carry a file only, a value only or no part.
    if (files.size() % 2 != 0 || values.size() % 2 != 0) {
        DLOG_ERROR(kLog, "Invalid number of parameter pairs. File pairs: " << files.size()
                                                                           << ", Value pairs: " << values.size());
        operation->result(HttpDownloadResultEnum::DOWNLOAD_INVALID_PARAMETER);
        return;
    }
    const auto client = makeClient(maker);
    if (!client) {
        DLOG_ERROR(kLog, "Error initializing HTTPClient for upload");
        operation->result(HttpDownloadResultEnum::DOWNLOAD_FAILED);
        return;
    }
    auto request = std::make_shared<draxel::http::MultiformRequest>(url);
    if (files.size() >= 2) {
        request->addPartFromFile(files[0], files[1],
                                 std::make_shared<draxel::http::HeaderList>(
                                     draxel::http::HeaderList{{"Content-Type", "application/octet-stream"}}));
    }
    if (values.size() >= 2) request->addPartFromString(values[0], values[1]);
    auto listener =
        std::make_shared<ProgressListenerImpl>(operation, client, operation->progress, operation->result, request);
    request->setListener(listener);
    request->getOptions()->method = draxel::http::HttpMethod::POST;
    std::uint32_t id = 0;
    if (client->uploadAsync(request, id, "") != draxel::http::HttpClientError::SUCCESS) {
        request->setListener(nullptr);
        listener->onRequestFailure(id, HttpClientResult::UNKNOWN_ERROR);
    }
    DLOG_DEBUG(kLog, "Exiting UploadDataPost() ");
}

}  // namespace

// Stores a recipe, not a client: the factory and the client are made when an operation asks for
// one, on the thread that does the transfer work.
HttpDownloader::HttpDownloader()
    : clientMaker_([] { return draxel::netutils::NetUtilsFactory().createBasicHttpClient(); }) {}

HttpDownloader::HttpDownloader(ClientMaker clientMaker) : clientMaker_(std::move(clientMaker)) {}

// Neither cancels nor waits. Work already queued holds its own operation and maker, so it goes on
// and still calls back; whatever the callbacks refer to must live that long.
HttpDownloader::~HttpDownloader() = default;

// The operation gets its URL and progress callback before it becomes current under the lock. The
// one it replaces is not cancelled, and its flag can no longer be reached through this downloader.
// An ended operation stays current until the next call.
std::shared_ptr<Operation> HttpDownloader::begin(const std::string& url, ProgressCallback progress) {
    auto operation = std::make_shared<Operation>();
    operation->url = url;
    operation->progress = std::move(progress);
    draxel::ScopedLock lock(mutex_);
    current_ = operation;
    return operation;
}

void HttpDownloader::CancelCurrentTransfer() {
    draxel::ScopedLock lock(mutex_);
    if (current_) current_->cancelled.store(true);
}

// Tells whether a cancel was asked for, not whether a transfer is running: false before the first
// operation and again after each begin().
bool HttpDownloader::getCurrentTransferState() const {
    draxel::ScopedLock lock(mutex_);
    return current_ && current_->cancelled.load();
}

void HttpDownloader::DownloadToString(const std::string& url, ProgressCallback progressCallback,
                                      StringResultCallback resultCallback, int timeoutSeconds) {
    DownloadToString(url, std::move(progressCallback), std::move(resultCallback), timeoutSeconds, timeoutSeconds);
}

void HttpDownloader::DownloadToString(const std::string& url, ProgressCallback progressCallback,
                                      StringResultCallback resultCallback, int connectTimeoutSeconds,
                                      int transferTimeoutSeconds) {
    // The lambda captures copies and not this, because the downloader may be gone when the pool
    // runs it.
    auto maker = clientMaker_;
    auto operation = begin(url, progressCallback);
    ZarvikCoreUtils::ThreadUtils::runInThreadPool(
        [maker, operation, resultCallback, connectTimeoutSeconds, transferTimeoutSeconds] {
            HttpDownloader worker(maker);
            worker.SynchronousDownloadToString(operation->url, operation->progress, resultCallback,
                                               connectTimeoutSeconds, transferTimeoutSeconds);
        },
        "HttpDownloader::DownloadToString");
}

void HttpDownloader::SynchronousDownloadToString(const std::string& url, ProgressCallback progressCallback,
                                                 StringResultCallback resultCallback, int timeoutSeconds) {
    SynchronousDownloadToString(url, std::move(progressCallback), std::move(resultCallback), timeoutSeconds,
                                timeoutSeconds);
}

void HttpDownloader::SynchronousDownloadToString(const std::string& url, ProgressCallback progressCallback,
                                                 StringResultCallback resultCallback, int connectTimeoutSeconds,
                                                 int transferTimeoutSeconds) {
    begin(url, std::move(progressCallback));
    DLOG_DEBUG(kLog, "Entering SequentialDownloadToString: " << url);
    HttpDownloadResult result = HttpDownloadResultEnum::DOWNLOAD_FAILED;
    std::string body;
    if (url.empty()) {
        DLOG_ERROR(kLog, "Null url passed as parameter.");
        result = HttpDownloadResultEnum::DOWNLOAD_URL_NOT_SET;
    } else if (const auto client = makeClient(clientMaker_)) {
        auto options = std::make_shared<draxel::http::HttpRequestOptions>(url);
        // The transfer limit bounds the whole transfer, also against a server
        // that accepts the connection and never answers; without one, the
        // downloader's own limit does.
        options->connectionTimeout = connectTimeoutSeconds > 0 ? connectTimeoutSeconds * 1000 : 0;
        // Seconds become milliseconds, so 5 gives 5000; 0 or -1 gives 60000 here, while the
        // connection limit above is then set to 0.
        options->transferTimeout =
            transferTimeoutSeconds > 0 ? transferTimeoutSeconds * 1000 : kDefaultStringTransferTimeoutMs;
        auto request = std::make_shared<draxel::http::Request>(options);
        draxel::http::Response response;
        const HttpClientResult::Result executed = client->execute(request, response);
        DLOG_INFO(kLog, "HTTPClient response: " << response.statusCode);
        // A file URL brings no HTTP status, so for it the outcome of execute() decides alone; for
        // others the status must also be 200.
        const bool fileUrl = draxel::http::CurlHttpUtils::isFileProtocol(url);
        if (executed == HttpClientResult::URL_NOT_SET_ERROR) {
            result = HttpDownloadResultEnum::DOWNLOAD_URL_NOT_SET;
        } else if (executed != HttpClientResult::SUCCESS || (!fileUrl && response.statusCode != 200)) {
            DLOG_WARNING(kLog, "Download failed");
        } else {
            DLOG_DEBUG(kLog, "Download success");
            // Copied only on success, so with a failure the callback gets an empty body and not
            // the server's error page.
            body = response.body;
            result = HttpDownloadResultEnum::DOWNLOAD_SUCCESS;
        }
        draxel::SecureStringUtils::DraxelZeroString(response.body);
    } else {
        DLOG_ERROR(kLog, "Error initializing HTTPClient for string download");
    }
    DLOG_DEBUG(kLog, "Exiting backgroundDownloadToString() " << static_cast<int>(result));
    // The callback gets the local string by reference and may move it out; what it wants to keep
    // it must take now, because body ends with this function.
    if (resultCallback) resultCallback(body, result);
    draxel::SecureStringUtils::DraxelZeroString(body);
}

void HttpDownloader::DownloadToFile(const std::string& url, const std::string& filePath,
                                    ProgressCallback progressCallback, ResultCallback resultCallback, int) {
    auto operation = begin(url, std::move(progressCallback));
    // Set before the work is queued, because the pool thread reads it without a lock.
    operation->result = std::move(resultCallback);
    auto maker = clientMaker_;
    ZarvikCoreUtils::ThreadUtils::runInThreadPool(
        [operation, maker, filePath] { backgroundDownloadToFile(operation, maker, filePath); },
        "HttpDownloader::DownloadToFile");
}

void HttpDownloader::UploadDataPost(const std::string& url, const std::vector<std::string>& fileParameters,
                                    const std::vector<std::string>& valueParameters, ProgressCallback progressCallback,
                                    ResultCallback resultCallback) {
    auto operation = begin(url, std::move(progressCallback));
    operation->result = std::move(resultCallback);
    auto maker = clientMaker_;
    // Both lists are copied into the lambda, since the caller's vectors may be gone when it runs.
    ZarvikCoreUtils::ThreadUtils::runInThreadPool(
        [operation, maker, fileParameters, valueParameters] {
            backgroundUploadDataPost(operation, maker, fileParameters, valueParameters);
        },
        "HttpDownloader::UploadDataPost");
}

}  // namespace HttpDownloader
