#pragma once
// Throughput probes against a guest-call server, offered to the module's
// users (nothing in the library starts one).
//
// BandwidthTest times one HTTPS download or upload through a new basic HTTP
// client and reports bits per second to its listener: the bytes (the
// answer's Content-Length for a download, the sent size for an upload) × 8
// over the time between the start of the transfer and its answer, measured
// on the monotonic clock of the time source (the real one unless a test sets
// its own), rounded half up. A failed transfer, an answer outside 200 to 299
// and an elapsed time of zero report 0; a rate above the int32 range reports
// its largest value. A cancelled transfer reports nothing.
//
// QueltoCBandwidthTest runs warm-up download, measured download and measured
// upload (256000 bytes of "X") against one server, one after the other, and
// reports (download, upload) once. A failed step reports 0 for it and the
// sequence goes on. Each sequence has a generation of its own, and the
// reports of its transfers carry it: a report of a sequence that was
// restarted or cancelled meanwhile is dropped, never taken as a step of the
// current one.
//
// Threads: every operation may be called on any thread. Reports come on the
// HTTP client's worker threads with no lock held, and the next step of a
// sequence is started from there. A running sequence and its test hold each
// other; the hold ends with the report or the cancellation. Both classes are always held by a
// std::shared_ptr (starting one that is not throws std::bad_weak_ptr); a
// pending transfer keeps its test alive until its outcome arrived.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "draxel/Mutex.h"
#include "draxel/ThreadAnnotations.h"
#include "draxel/TimeSource.h"
#include "draxelnetutils/http/BasicHttpClient.h"
#include "draxelnetutils/http/Request.h"

namespace bandwidth {

class BandwidthTestListener {
public:
    virtual ~BandwidthTestListener() = default;
    // The measured rate in bits per second; 0 for a failed transfer.
    virtual void onComplete(std::int32_t bitsPerSecond) = 0;
};

class QueltoCBandwidthTestListener {
public:
    virtual ~QueltoCBandwidthTestListener() = default;
    // Both rates of one sequence, in bits per second.
    virtual void onComplete(std::int32_t downloadBitsPerSecond, std::int32_t uploadBitsPerSecond) = 0;
};

class BandwidthTest : public draxel::http::HttpClientListener, public std::enable_shared_from_this<BandwidthTest> {
public:
    BandwidthTest() = default;
    ~BandwidthTest() override = default;
    BandwidthTest(const BandwidthTest&) = delete;
    BandwidthTest& operator=(const BandwidthTest&) = delete;

    void setListener(std::shared_ptr<BandwidthTestListener> listener);
    // The clock transfers are timed on; null is the real one. Set it before
    // a transfer starts.
    void setTimeSource(std::shared_ptr<draxel::TimeSource> timeSource);

    // A GET of `url`; reports the Content-Length over the time taken.
    void startDownloadAsync(const std::string& url);
    // A POST of the `length` bytes at `data` (copied) as
    // "application/octet-stream"; reports `length` over the time taken.
    void startUploadAsync(const std::string& url, const char* data, int length);
    // Cancels every transfer started so far: their outcomes report nothing.
    void cancelPendingRequests();

    // HttpClientListener, called by the HTTP client on its worker thread.
    void onRequestFailure(std::uint32_t requestId, draxel::http::HttpClientResult::Result result) override;
    void onResponseReceived(std::uint32_t requestId, const draxel::http::Response& response) override;
    void onProgressUpdated(std::uint32_t requestId, draxel::http::ProgressData progress) override;

private:
    enum Mode : int { kDownload = 0, kUpload = 1 };

    void start(const std::shared_ptr<draxel::http::Request>& request, Mode mode, std::int32_t uploadSize);
    // Forgets the request; answers whether it was known and not cancelled.
    bool releaseRequest(std::uint32_t requestId);
    void report(std::int32_t bitsPerSecond);

    mutable draxel::Mutex mutex_;
    std::shared_ptr<draxel::http::BasicHttpClient> client_ GUARDED_BY(mutex_);
    std::shared_ptr<BandwidthTestListener> listener_ GUARDED_BY(mutex_);
    std::shared_ptr<draxel::TimeSource> timeSource_ GUARDED_BY(mutex_);
    std::int32_t uploadSize_ GUARDED_BY(mutex_) = 0;
    draxel::TimeSource::SteadyClock::time_point startTime_ GUARDED_BY(mutex_);
    Mode mode_ GUARDED_BY(mutex_) = kDownload;
    std::map<std::uint32_t, std::shared_ptr<draxel::http::Request>> requests_ GUARDED_BY(mutex_);
};

class QueltoCBandwidthTest : public BandwidthTestListener, public std::enable_shared_from_this<QueltoCBandwidthTest> {
public:
    static constexpr std::int32_t kUploadSize = 256000;

    QueltoCBandwidthTest() = default;
    ~QueltoCBandwidthTest() override = default;
    QueltoCBandwidthTest(const QueltoCBandwidthTest&) = delete;
    QueltoCBandwidthTest& operator=(const QueltoCBandwidthTest&) = delete;

    void setListener(std::shared_ptr<QueltoCBandwidthTestListener> listener);
    // Handed to the transfers of the next start(); null is the real clock.
    void setTimeSource(std::shared_ptr<draxel::TimeSource> timeSource);

    // Runs the sequence against `server` (host, or host:port). A sequence
    // still running is cancelled first and reports nothing.
    void start(const std::string& server);
    // Stops the running sequence: no further step and no report.
    void cancelPendingTests();

    // BandwidthTestListener: the outcome of the current step.
    void onComplete(std::int32_t bitsPerSecond) override;
    // The outcome of a step of the sequence `generation` (what the
    // sequence's transfers report); dropped unless that sequence is current.
    void onStepComplete(std::uint64_t generation, std::int32_t bitsPerSecond);

private:
    std::string url(const char* path) const REQUIRES(mutex_);

    mutable draxel::Mutex mutex_;
    std::shared_ptr<BandwidthTest> test_ GUARDED_BY(mutex_);
    std::string server_ GUARDED_BY(mutex_);
    std::int32_t downloadResult_ GUARDED_BY(mutex_) = 0;
    std::int32_t uploadResult_ GUARDED_BY(mutex_) = 0;
    int step_ GUARDED_BY(mutex_) = 0;
    // The current sequence: moved on by every start and cancellation.
    std::uint64_t generation_ GUARDED_BY(mutex_) = 0;
    bool cancelled_ GUARDED_BY(mutex_) = false;
    std::shared_ptr<QueltoCBandwidthTestListener> listener_ GUARDED_BY(mutex_);
    std::shared_ptr<draxel::TimeSource> timeSource_ GUARDED_BY(mutex_);
};

}  // namespace bandwidth
