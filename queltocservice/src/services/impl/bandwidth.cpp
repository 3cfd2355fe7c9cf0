/*
 * Measures the bandwidth to a server by timing HTTPS transfers of test files. A sequence runs
 * three transfers one after another on a single BandwidthTest: a warm-up download, a measured
 * download and a measured upload. The outcome of a transfer is turned into bits per second and
 * reported through a listener carrying the generation number of its sequence, and that report
 * starts the next transfer or hands the two results to the client. A restart or a cancellation
 * raises the generation, so late reports of an earlier sequence fall away. Both classes guard
 * their fields with a mutex and let go of it before calling a listener.
 */
#include "queltocservice/bandwidth.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/netutils/NetUtilsFactory.h"

namespace bandwidth {

namespace {

// The logger is looked up at the first call, so it does not depend on the order in which static
// objects of different source files are built.
const draxellogger::Logger& bandwidthLog() {
    static const draxellogger::Logger& log = draxellogger::getLogger("BandwidthTest");
    return log;
}

// The paths begin with a slash because url() joins the server name and the path with nothing
// between them.
const char kWarmUpPath[] = "/call/media/testfile128.bin?id=test";
const char kDownloadPath[] = "/call/media/testfile256.bin?id=test";
const char kUploadPath[] = "/call/test-upload.html?id=test";
// The limit of one measuring transfer.
constexpr std::int32_t kTransferTimeoutMs = 60000;

using Clock = draxel::TimeSource::SteadyClock;

// Seconds and microseconds of a monotonic time, for the logs.
void logTime(const char* what, Clock::time_point at) {
    // The log line splits one count in two: 12345678 microseconds are written as 12 seconds and
    // 345678 microseconds.
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count();
    DLOG_DEBUG(bandwidthLog(),
               what << " time is " << micros / 1000000 << " seconds and " << micros % 1000000 << " microseconds");
}

// The Content-Length header as a count; 0 when absent or not a number.
std::int64_t contentLength(const draxel::http::Response& response) {
    const std::string text = response.getHeader("Content-Length");
    if (text.empty()) return 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // strtoll() leaves end at the start of the text when it found no digits, which tells "abc"
    // from a real 0. Text after the digits is tolerated, so "512 x" counts as 512.
    if (end == text.c_str() || value < 0) return 0;
    return value;
}

// bytes × 8 per second of `elapsed`, rounded half up; 0 for no time.
std::int32_t rate(std::int64_t bytes, std::chrono::microseconds elapsed) {
    DLOG_DEBUG(bandwidthLog(), "Elapsed time is " << elapsed.count() << " microseconds");
    if (elapsed.count() <= 0) {
        DLOG_WARNING(bandwidthLog(), "No time passed: the bandwidth is reported as 0");
        return 0;
    }
    // 1,000,000 bytes in 2,000,000 microseconds are 500,000 bytes per second, reported as
    // 4,000,000 bits per second. A float holds about seven significant digits, so larger rates are
    // approximate.
    const float seconds = static_cast<float>(elapsed.count()) / 1000000.0F;
    const float bitsPerSecond = static_cast<float>(bytes) / seconds * 8.0F;
    const double rounded = std::floor(static_cast<double>(bitsPerSecond) + 0.5);
    // Converting a double beyond the range of int32 is undefined, so the limit is applied before
    // the cast: 300,000,000 bytes in one second would be 2,400,000,000 and are reported as
    // 2,147,483,647.
    const std::int32_t reported = rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max())
                                      ? std::numeric_limits<std::int32_t>::max()
                                      : static_cast<std::int32_t>(rounded);
    DLOG_DEBUG(bandwidthLog(), "Time passed is " << seconds << " seconds");
    DLOG_DEBUG(bandwidthLog(),
               "Bandwidth determined to be " << bitsPerSecond << " (" << reported << ") bits per second");
    return reported;
}

// The listener of one sequence's transfers: hands each report on with the
// generation of the sequence that started the transfer.
class SequenceStepListener : public BandwidthTestListener {
public:
    SequenceStepListener(std::shared_ptr<QueltoCBandwidthTest> sequence, std::uint64_t generation)
        : sequence_(std::move(sequence)), generation_(generation) {}
    void onComplete(std::int32_t bitsPerSecond) override { sequence_->onStepComplete(generation_, bitsPerSecond); }

private:
    // Held strongly: a running sequence and its test hold each other until
    // the report or the cancellation lets the test go.
    const std::shared_ptr<QueltoCBandwidthTest> sequence_;
    const std::uint64_t generation_;
};

}  // namespace

// ---- BandwidthTest ----

void BandwidthTest::setListener(std::shared_ptr<BandwidthTestListener> listener) {
    draxel::ScopedLock lock(mutex_);
    listener_ = std::move(listener);
}

void BandwidthTest::setTimeSource(std::shared_ptr<draxel::TimeSource> timeSource) {
    draxel::ScopedLock lock(mutex_);
    timeSource_ = std::move(timeSource);
}

void BandwidthTest::startDownloadAsync(const std::string& url) {
    DLOG_DEBUG(bandwidthLog(), "Starting download from " << url);
    auto request = std::make_shared<draxel::http::Request>(url);
    request->getOptions()->method = draxel::http::HttpMethod::GET;
    // The size is 0 because a download takes its byte count from the response, in
    // onResponseReceived().
    start(request, kDownload, 0);
}

void BandwidthTest::startUploadAsync(const std::string& url, const char* data, int length) {
    DLOG_DEBUG(bandwidthLog(), "Starting upload to " << url);
    // Null data or a length of zero or less becomes an empty body. The upload still runs, but with
    // 0 bytes its rate comes out as 0.
    const int size = data != nullptr && length > 0 ? length : 0;
    auto request = std::make_shared<draxel::http::Request>(url);
    auto options = request->getOptions();
    options->method = draxel::http::HttpMethod::POST;
    options->body = draxel::SecureString(data != nullptr ? data : "", static_cast<unsigned long>(size));
    options->headers->emplace_back("Content-Length", std::to_string(size));
    options->headers->emplace_back("Content-Type", "application/octet-stream");
    DLOG_DEBUG(bandwidthLog(), "Request serialized: \n" << request->serialize());
    start(request, kUpload, size);
}

void BandwidthTest::start(const std::shared_ptr<draxel::http::Request>& request, Mode mode, std::int32_t uploadSize) {
    // A measuring server that accepts and never answers ends the test as a
    // failure instead of holding it for ever.
    request->getOptions()->transferTimeout = kTransferTimeoutMs;
    // shared_from_this() needs an object that a shared_ptr already owns, as the one made in
    // QueltoCBandwidthTest::start() is.
    request->setListener(shared_from_this());
    auto client = draxel::netutils::NetUtilsFactory().createBasicHttpClient();
    {
        // The entry is in the map before an answer can look for it.
        draxel::ScopedLock lock(mutex_);
        // Client, mode, size and start time are single fields, so one object measures one transfer
        // at a time. The sequence keeps to this by starting a transfer from the report of the one
        // before.
        client_ = client;
        mode_ = mode;
        if (mode == kUpload) uploadSize_ = uploadSize;
        // The clock starts before the request is handed over, so the measured time includes
        // whatever the client does to set up the connection.
        startTime_ = draxel::steadyNow(timeSource_.get());
        logTime("Start", startTime_);
        std::uint32_t id = 0;
        const draxel::http::HttpClientError::Error started = client->executeAsync(request, id);
        if (started == draxel::http::HttpClientError::SUCCESS) {
            requests_.emplace(id, request);
            return;
        }
        // A transfer that cannot start counts as a rate of 0. The report is made after the block
        // has released the mutex, since the sequence answers it by starting its next transfer on
        // this same object.
        DLOG_ERROR(bandwidthLog(), "The transfer could not start: " << started);
    }
    // Nothing else will answer for it.
    report(0);
}

// Tells whether the outcome of this request is to be reported. The entry is taken out at the first
// outcome, so a second callback with the same id finds nothing and gives false.
bool BandwidthTest::releaseRequest(std::uint32_t requestId) {
    draxel::ScopedLock lock(mutex_);
    const auto found = requests_.find(requestId);
    if (found == requests_.end()) return false;
    const bool cancelled = found->second->isCancelled();
    requests_.erase(found);
    return !cancelled;
}

void BandwidthTest::cancelPendingRequests() {
    draxel::ScopedLock lock(mutex_);
    // The entries stay in the map. When the outcome of a cancelled request arrives,
    // releaseRequest() removes the entry and suppresses the report.
    for (auto& entry : requests_) entry.second->cancel();
}

void BandwidthTest::report(std::int32_t bitsPerSecond) {
    std::shared_ptr<BandwidthTestListener> listener;
    {
        draxel::ScopedLock lock(mutex_);
        // The listener is copied under the lock and called without it, because its call can lead
        // back into startDownloadAsync() or startUploadAsync(), which lock the same mutex.
        listener = listener_;
    }
    if (!listener) return;
    // An exception from the listener stops here and does not travel into the HTTP client that
    // delivered the outcome.
    try {
        listener->onComplete(bitsPerSecond);
    } catch (const std::exception& e) {
        DLOG_ERROR(bandwidthLog(), "The bandwidth listener threw: " << e.what());
    } catch (...) {
        DLOG_ERROR(bandwidthLog(), "The bandwidth listener threw");
    }
}

void BandwidthTest::onResponseReceived(std::uint32_t requestId, const draxel::http::Response& response) {
    if (!releaseRequest(requestId)) return;  // cancelled: no report
    Clock::time_point started;
    Clock::time_point ended;
    std::int64_t bytes = 0;
    {
        draxel::ScopedLock lock(mutex_);
        ended = draxel::steadyNow(timeSource_.get());
        started = startTime_;
        // A download is sized by its Content-Length header, not by counted bytes. A response
        // without that header gives 0 bytes and thus a rate of 0.
        bytes = mode_ == kDownload ? contentLength(response) : uploadSize_;
    }
    logTime("End", ended);
    DLOG_DEBUG(bandwidthLog(), "Request " << requestId << " has received a response: " << response.statusCode);
    // An error page would otherwise be measured as if it were the test file.
    if (response.statusCode < 200 || response.statusCode > 299) {
        DLOG_WARNING(bandwidthLog(), "Request " << requestId << " was answered " << response.statusCode
                                                << ": the bandwidth is reported as 0");
        report(0);
        return;
    }
    report(rate(bytes, std::chrono::duration_cast<std::chrono::microseconds>(ended - started)));
}

void BandwidthTest::onRequestFailure(std::uint32_t requestId, draxel::http::HttpClientResult::Result result) {
    DLOG_WARNING(bandwidthLog(),
                 "Request " << requestId << " has been updated with a status: " << static_cast<int>(result));
    // releaseRequest() has to run for a cancelled request too, since it also clears the entry from
    // the map.
    if (releaseRequest(requestId)) report(0);
}

void BandwidthTest::onProgressUpdated(std::uint32_t requestId, draxel::http::ProgressData progress) {
    DLOG_DEBUG(bandwidthLog(),
               "Request " << requestId << " has been updated with progress, " << progress.now << " bytes transferred");
}

// ---- QueltoCBandwidthTest ----

void QueltoCBandwidthTest::setListener(std::shared_ptr<QueltoCBandwidthTestListener> listener) {
    draxel::ScopedLock lock(mutex_);
    listener_ = std::move(listener);
}

void QueltoCBandwidthTest::setTimeSource(std::shared_ptr<draxel::TimeSource> timeSource) {
    draxel::ScopedLock lock(mutex_);
    // A running sequence keeps the time source it was started with; a new one applies from the
    // next start().
    timeSource_ = std::move(timeSource);
}

// Reads server_, so the caller must hold mutex_, as start() and onStepComplete() do.
std::string QueltoCBandwidthTest::url(const char* path) const { return "https://" + server_ + path; }

void QueltoCBandwidthTest::start(const std::string& server) {
    const std::shared_ptr<QueltoCBandwidthTest> self = shared_from_this();
    auto test = std::make_shared<BandwidthTest>();
    std::shared_ptr<BandwidthTest> previous;
    std::string warmUp;
    {
        draxel::ScopedLock lock(mutex_);
        // Raising the generation makes reports of the previous sequence stale even before its
        // transfers are cancelled below.
        test->setListener(std::make_shared<SequenceStepListener>(self, ++generation_));
        test->setTimeSource(timeSource_);
        previous = test_;
        test_ = test;
        server_ = server;
        step_ = 0;
        downloadResult_ = 0;
        uploadResult_ = 0;
        cancelled_ = false;
        warmUp = url(kWarmUpPath);
    }
    if (previous) previous->cancelPendingRequests();
    // Called without the lock: a transfer that fails to start reports 0 on this thread at once,
    // and onStepComplete() then locks mutex_ itself.
    test->startDownloadAsync(warmUp);
}

void QueltoCBandwidthTest::cancelPendingTests() {
    std::shared_ptr<BandwidthTest> test;
    {
        draxel::ScopedLock lock(mutex_);
        cancelled_ = true;
        ++generation_;
        // The test's listener is this object: letting go of it ends the
        // cycle; its pending transfers keep it alive until their outcomes.
        test = std::move(test_);
    }
    if (test) test->cancelPendingRequests();
}

// A report that carries no generation is counted for the sequence running at this moment.
void QueltoCBandwidthTest::onComplete(std::int32_t bitsPerSecond) {
    std::uint64_t generation = 0;
    {
        draxel::ScopedLock lock(mutex_);
        generation = generation_;
    }
    onStepComplete(generation, bitsPerSecond);
}

void QueltoCBandwidthTest::onStepComplete(std::uint64_t generation, std::int32_t bitsPerSecond) {
    std::shared_ptr<BandwidthTest> test;
    std::shared_ptr<QueltoCBandwidthTestListener> listener;
    std::string next;
    std::int32_t download = 0;
    std::int32_t upload = 0;
    int step = 0;
    {
        draxel::ScopedLock lock(mutex_);
        if (generation != generation_) {
            DLOG_DEBUG(bandwidthLog(), "Dropping a report of a replaced bandwidth test");
            return;
        }
        if (cancelled_ || !test_) return;
        // This copy keeps the test alive after step 2 drops test_, as the call may come from
        // within that test's own report().
        test = test_;
        step = step_;
        // step_ moves on under the lock before the next transfer starts, so even an immediate
        // report finds the right case. Reports of 900, 4000000 and 1000000 in turn end in
        // onComplete(4000000, 1000000).
        switch (step_) {
            case 0:  // warm-up: its rate is discarded
                step_ = 1;
                next = url(kDownloadPath);
                break;
            case 1:
                downloadResult_ = bitsPerSecond;
                step_ = 2;
                next = url(kUploadPath);
                break;
            case 2:
                uploadResult_ = bitsPerSecond;
                step_ = 3;
                listener = listener_;
                download = downloadResult_;
                upload = uploadResult_;
                // Done: the test (whose listener is this object) is let go.
                test_.reset();
                break;
            default:
                return;
        }
    }
    // step is the step that has just finished, while step_ already names the following one.
    if (step == 0) {
        test->startDownloadAsync(next);
    } else if (step == 1) {
        const std::vector<char> data(static_cast<std::size_t>(kUploadSize), 'X');
        test->startUploadAsync(next, data.data(), kUploadSize);
    } else if (listener) {
        listener->onComplete(download, upload);
    }
}

}  // namespace bandwidth
