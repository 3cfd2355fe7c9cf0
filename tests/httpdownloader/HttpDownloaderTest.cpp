// The HTTP downloader against a real HTTPS server on loopback: strings,
// files, "file" URLs, cancellation, multipart uploads and refused parameters,
// each with exactly one result callback.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "HttpClientTestKit.h"
#include "HttpTestEnvironment.h"
#include "HttpsTestServer.h"
#include "TestSupport.h"
#include "draxel/AtomicFileWriter.h"
#include "draxelnetutils/cert/CertificateValidityCache.h"
#include "draxelnetutils/cert/PlatformCertVerifier.h"
#include "draxelnetutils/netutils/GlobalInit.h"
#include "httpdownloader/HttpDownloader.h"

using HttpDownloader::HttpDownloadResult;
using HttpDownloader::HttpDownloadResultEnum;

namespace {

// Runs the downloader against a local HTTPS server and checks the result code, the text and the
// files that each operation leaves. The fixture starts the server and gives the downloader a
// function that builds its HTTP clients around a test verifier and a shared thread pool. Callbacks
// store their outcome in a collector under a lock and wake the test, which waits for the expected
// number of results before reading them. The later cases kill a downloading process, use a
// downloader that has no way to make clients, and use the default one.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Collects result callbacks and waits for them.
struct Results {
    // Guards both lists, since callbacks may come from other threads than the test's. The tests
    // read the lists without it, which relies on wait having returned and no operation still
    // running.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<HttpDownloadResult> results;
    // Runs parallel to results: entry i of both belongs to the same callback. Operations without a
    // text add an empty string to keep the indexes equal.
    std::vector<std::string> bodies;

    HttpDownloader::HttpDownloader::ResultCallback callback() {
        // The lambda holds a bare pointer to this object, which must therefore stay in place until
        // the last callback has come.
        return [this](HttpDownloadResult r) { add(r, ""); };
    }
    HttpDownloader::HttpDownloader::StringResultCallback stringCallback() {
        return [this](std::string& body, HttpDownloadResult r) { add(r, body); };
    }
    void add(HttpDownloadResult r, const std::string& body) {
        std::lock_guard<std::mutex> lock(mutex);
        results.push_back(r);
        bodies.push_back(body);
        changed.notify_all();
    }
    // Counts results that arrived before the call too, and is also satisfied by more than count.
    // It answers false if they have not come within 60 seconds.
    bool wait(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [&] { return results.size() >= count; });
    }
};

class Downloader : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no case runs without
        // the library's initialisation.
        ASSERT_EQ(draxel::netutils::GlobalInit(), 0);
        auto& ca = httptest::authority();
        server_.reset(new zarviktest::HttpsTestServer(
            httptest::workDirectory(),
            zarviktest::HttpsServerOptions::withCertificate(ca.leaf().certificate, ca.leaf().key)));
        // The verifier gets the root of the same authority that issued the server's certificate.
        auto verifier = std::make_shared<httptest::OpenSslTestVerifier>(ca.rootCertificate());
        auto pool = std::make_shared<draxel::ThreadPool>(0, 10, "AsyncHttpReq", 60);
        // The captured shared pointers keep the verifier and the pool alive as long as this
        // function, and every client it builds uses the same two. Only the transformer is new for
        // each client.
        downloader_.reset(new HttpDownloader::HttpDownloader([verifier, pool] {
            return draxel::http::BasicHttpClientImpl::buildBasicHttpClientImpl(
                std::make_shared<httptest::PassThroughTransformer>(), verifier, pool, nullptr);
        }));
    }

    // Declared before the downloader and so destroyed after it: the server is still there while
    // the downloader shuts down.
    std::unique_ptr<zarviktest::HttpsTestServer> server_;
    std::unique_ptr<HttpDownloader::HttpDownloader> downloader_;
    Results results_;
};

}  // namespace

TEST_F(Downloader, StringsWithTheResultCodes) {
    const std::string local = httptest::workDirectory() + "/local.txt";
    std::ofstream(local) << "local contents";
    downloader_->DownloadToString("", nullptr, results_.stringCallback(), 10);
    downloader_->DownloadToString(server_->url("/hello"), nullptr, results_.stringCallback(), 10);
    ASSERT_TRUE(results_.wait(2));
    downloader_->SynchronousDownloadToString(server_->url("/status/404"), nullptr, results_.stringCallback(), 10);
    downloader_->SynchronousDownloadToString("file://" + local, nullptr, results_.stringCallback(), 10);
    ASSERT_TRUE(results_.wait(4));
    std::vector<std::pair<HttpDownloadResult, std::string>> got;
    for (std::size_t i = 0; i < results_.results.size(); ++i) got.emplace_back(results_.results[i], results_.bodies[i]);
    // The first two operations were started together and may finish in either order, so only their
    // entries are sorted. Pairs compare by result code first, so the expectations below rely on
    // success sorting before the missing URL. The last two ran one after the other and keep their
    // places.
    std::sort(got.begin(), got.begin() + 2);
    EXPECT_EQ(got[0], std::make_pair(HttpDownloadResultEnum::DOWNLOAD_SUCCESS, std::string("hello")));
    EXPECT_EQ(got[1], std::make_pair(HttpDownloadResultEnum::DOWNLOAD_URL_NOT_SET, std::string()));
    // A 404 answer counts as a failed download, and its callback gets an empty text.
    EXPECT_EQ(got[2], std::make_pair(HttpDownloadResultEnum::DOWNLOAD_FAILED, std::string()));
    EXPECT_EQ(got[3], std::make_pair(HttpDownloadResultEnum::DOWNLOAD_SUCCESS, std::string("local contents")));
}

TEST_F(Downloader, FilesProgressCancelAndRefusedParameters) {
    const std::string target = httptest::workDirectory() + "/downloaded.bin";
    // Atomic because the progress callback may run on another thread than the test.
    std::atomic<int> progress{0};
    // 524288 bytes in pieces of 65536 make eight pieces, 5 ms apart, which leaves time for
    // progress reports.
    downloader_->DownloadToFile(
        server_->url("/large?bytes=524288&chunk=65536&delay_ms=5"), target, [&](double, double) { ++progress; },
        results_.callback(), 10);
    ASSERT_TRUE(results_.wait(1));
    EXPECT_EQ(results_.results[0], HttpDownloadResultEnum::DOWNLOAD_SUCCESS);
    EXPECT_EQ(readFile(target), std::string(524288, 'x'));
    EXPECT_GT(progress.load(), 0);

    // Cancelled at the next progress report: the file stays as it was.
    downloader_->DownloadToFile(
        server_->url("/large?bytes=4194304&chunk=65536&delay_ms=20"), target,
        [this](double now, double) {
            // The 4194304 bytes come as 64 pieces, 20 ms apart, so the whole would take over a
            // second. Past 100000 bytes the transfer is well under way but far from its end when
            // the callback cancels it from within.
            if (now > 100000) downloader_->CancelCurrentTransfer();
        },
        results_.callback(), 10);
    ASSERT_TRUE(results_.wait(2));
    EXPECT_EQ(results_.results[1], HttpDownloadResultEnum::DOWNLOAD_CANCELLED);
    // This still answers true after the cancelled result was delivered, yet the downloads started
    // below get result codes of their own.
    EXPECT_TRUE(downloader_->getCurrentTransferState());
    // The length is the evidence here: the target still has the 524288 bytes of the first
    // download, not a part of the second.
    EXPECT_EQ(readFile(target), std::string(524288, 'x'));

    downloader_->DownloadToFile(server_->url("/x"), "", nullptr, results_.callback(), 10);
    ASSERT_TRUE(results_.wait(3));
    EXPECT_EQ(results_.results[2], HttpDownloadResultEnum::DOWNLOAD_INVALID_PARAMETER);
    downloader_->DownloadToFile("", target, nullptr, results_.callback(), 10);
    ASSERT_TRUE(results_.wait(4));
    EXPECT_EQ(results_.results[3], HttpDownloadResultEnum::DOWNLOAD_URL_NOT_SET);
    // An unreachable server is a failure, reported like any other.
    downloader_->DownloadToFile("https://127.0.0.1:1/none", target, nullptr, results_.callback(), 10);
    ASSERT_TRUE(results_.wait(5));
    EXPECT_EQ(results_.results[4], HttpDownloadResultEnum::DOWNLOAD_FAILED);
}

TEST_F(Downloader, MultipartUploadsAndOddParameterLists) {
    const std::string file = httptest::workDirectory() + "/report.bin";
    std::ofstream(file) << "report bytes";
    // The first list is read as pairs of field name and file path. Three entries leave "b" without
    // a path, and the upload is refused.
    downloader_->UploadDataPost(server_->url("/echo/upload"), {"a", file, "b"}, {}, nullptr, results_.callback());
    ASSERT_TRUE(results_.wait(1));
    EXPECT_EQ(results_.results[0], HttpDownloadResultEnum::DOWNLOAD_INVALID_PARAMETER);
    // The list holds two complete pairs, but only the first file is sent; the last check of this
    // test looks for the second one's name.
    downloader_->UploadDataPost(server_->url("/echo/upload"), {"report", file, "ignored", file},
                                {"comment", "two words"}, nullptr, results_.callback());
    ASSERT_TRUE(results_.wait(2));
    EXPECT_EQ(results_.results[1], HttpDownloadResultEnum::DOWNLOAD_SUCCESS);
    ASSERT_TRUE(server_->waitForRequests(1));
    const auto received = server_->received();
    // One request in all shows that the refused upload sent nothing to the server.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "POST");
    const std::string& body = received[0].body;
    // The part is named by the caller, while its file name is the last component of the path.
    EXPECT_NE(body.find("name=\"report\"; filename=\"report.bin\"\r\nContent-Type: application/octet-stream\r\n\r\n"
                        "report bytes"),
              std::string::npos)
        << body;
    EXPECT_NE(body.find("name=\"comment\"\r\n\r\ntwo words"), std::string::npos);
    EXPECT_EQ(body.find("ignored"), std::string::npos);
}

// A download whose process is killed mid-way leaves its temporary file
// beside the target; the next write into that folder removes it.
TEST_F(Downloader, KilledDownloadLeavesAFileTheNextWriteRemoves) {
    const std::string dir = httptest::workDirectory() + "/killed";
    // A directory of its own, so that the listing at the end shows nothing from other cases. mkdir
    // also fails if the directory already exists.
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    const std::string target = dir + "/big.bin";
    // 64 MB in 64 kB pieces 20 ms apart: about 20 s, far longer than the test.
    const std::string url = server_->url("/large?bytes=67108864&chunk=65536&delay_ms=20");
    // The child must not inherit threads (and their locks) of earlier cases:
    // the case needs a process of its own, as ctest runs every case.
    std::size_t threads = 0;
    // This directory has one entry for each thread of the process. The fixture is already set up
    // here, so its server and pool must not have started a thread in this process either.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) threads += task.exists() ? 1 : 0;
    ASSERT_EQ(threads, 1u) << "run this case in a process of its own (ctest does)";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, which skips the exit handlers and buffered output it
    // inherited from the parent. Code 3 means that the download ended, 4 that it was never killed;
    // both fail the signal check below.
    if (child == 0) {
        // The downloading process: it never returns into the test.
        downloader_->DownloadToFile(
            url, target, nullptr, [](HttpDownloadResult) { ::_exit(3); }, 60);
        ::sleep(120);
        ::_exit(4);
    }
    // The temporary name holds the target's name and the writer's process id: for child 4321 it
    // starts with ".big.bin.tmp.4321.".
    const std::string prefix = ".big.bin.tmp." + std::to_string(child) + ".";
    std::string leftover;
    const auto partial = [&] {
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            const std::string name = entry.path().filename().string();
            // rfind with position 0 matches only at the start of the name. Waiting for a size
            // above zero makes sure the kill comes after data has been written.
            if (name.rfind(prefix, 0) == 0 && entry.file_size() > 0) {
                leftover = entry.path().string();
                return true;
            }
        }
        return false;
    };
    // The outcome is kept and asserted only after the child was killed and reaped, because a
    // failing assertion here would return and leave it running.
    const bool seen = zarviktest::waitFor(partial, std::chrono::seconds(30));
    ::kill(child, SIGKILL);
    int status = 0;
    // Once waitpid has returned, the child can no longer change the directory, so the checks below
    // see its final state.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(seen) << "no partial download appeared";
    ASSERT_TRUE(WIFSIGNALED(status)) << "the download ended before it was killed: " << status;
    EXPECT_TRUE(std::filesystem::exists(leftover));
    EXPECT_FALSE(std::filesystem::exists(target));

    ASSERT_TRUE(draxel::writeFileAtomically(dir + "/other.txt", std::string("next")).ok());
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
    // The exact list shows that the killed download's file is gone and that this write left no
    // temporary file of its own.
    EXPECT_EQ(names, std::vector<std::string>{"other.txt"});
}

TEST(DownloaderWithoutClients, EveryOperationFails) {
    // The downloader gets an empty function for making clients. Each of the three operations must
    // still report a failure through its callback.
    HttpDownloader::HttpDownloader downloader{HttpDownloader::HttpDownloader::ClientMaker()};
    Results results;
    downloader.DownloadToFile("https://a.test/", "/tmp/x", nullptr, results.callback(), 1);
    downloader.UploadDataPost("https://a.test/", {}, {}, nullptr, results.callback());
    downloader.SynchronousDownloadToString("https://a.test/", nullptr, results.stringCallback(), 1);
    ASSERT_TRUE(results.wait(3));
    // The order of the callbacks does not matter, as all three carry the same code.
    for (auto r : results.results) EXPECT_EQ(r, HttpDownloadResultEnum::DOWNLOAD_FAILED);
}

// The default downloader makes its clients with the network utilities
// factory: the platform verifier, trusting the test authority, accepts the
// server, and a file URL needs no verifier at all.
TEST_F(Downloader, TheDefaultMakerUsesTheNetworkUtilitiesFactory) {
    // The trusted file is set through a static function, not on this downloader, so it is set
    // again after the downloads.
    draxel::cert::OpenSslPlatformCertVerifier::setTrustedCertificatesFile(httptest::authority().rootCertificate());
    // Drops earlier verdicts, so that the server's certificate is judged under the trust just set.
    draxel::cert::CertificateValidityCache::clear();
    const std::string local = httptest::workDirectory() + "/default.txt";
    ASSERT_TRUE(draxel::writeFileAtomically(local, std::string("default maker")).ok());
    HttpDownloader::HttpDownloader downloader;
    // Both calls are synchronous, which is why result 0 can be taken for the server's text and
    // result 1 for the local file's.
    downloader.SynchronousDownloadToString(server_->url("/hello", "localhost"), nullptr, results_.stringCallback(), 10);
    downloader.SynchronousDownloadToString("file://" + local, nullptr, results_.stringCallback(), 10);
    ASSERT_TRUE(results_.wait(2));
    // Cleared again so that an acceptance made under the test authority does not outlast that
    // trust.
    draxel::cert::CertificateValidityCache::clear();
    draxel::cert::OpenSslPlatformCertVerifier::setTrustedCertificatesFile("");
    EXPECT_EQ(results_.results[0], HttpDownloadResultEnum::DOWNLOAD_SUCCESS);
    EXPECT_EQ(results_.bodies[0], "hello");
    EXPECT_EQ(results_.results[1], HttpDownloadResultEnum::DOWNLOAD_SUCCESS);
    EXPECT_EQ(results_.bodies[1], "default maker");
}
