// Network layer start-up: idempotent initialisation, a real HTTPS GET after
// it through the allocation hooks, and the hooks' bookkeeping: every released
// block wiped, reallocation that never loses data, blocks of unknown origin.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "HttpTestEnvironment.h"
#include "HttpsTestServer.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/edge/GlobalEdgeStateAccess.h"
#include "draxelnetutils/netutils/GlobalInit.h"
#include "draxelnetutils/netutils/LibCurlMemoryManager.h"

using namespace draxel::netutils;

namespace {

// What the release hook saw: the block and whether its first bytes were zero.
std::atomic<void*> g_watched{nullptr};
// Counts the bytes to check from g_watched on, header included; watch() sets it together with the
// address.
std::atomic<std::size_t> g_watchedSize{0};
std::atomic<int> g_watchedReleases{0};
std::atomic<bool> g_watchedWasZero{false};
std::atomic<int> g_releases{0};

// Looks at the block before freeing it, because its bytes may not be read afterwards. Only the
// watched block is inspected, since the hook gets no size and knows the length of that one alone;
// other blocks are just counted and freed.
void watchingRelease(void* block) {
    ++g_releases;
    if (block == g_watched.load()) {
        const auto* bytes = static_cast<const unsigned char*>(block);
        bool zero = true;
        for (std::size_t i = 0; i < g_watchedSize.load(); ++i) zero = zero && bytes[i] == 0;
        g_watchedWasZero = zero;
        ++g_watchedReleases;
    }
    std::free(block);
}

// The hooks release the whole allocation, header first: the watch covers
// header and content.
void watch(void* block, std::size_t size) {
    // The callbacks hand out the address of the content, while the release function gets the start
    // of the allocation, so the header size is subtracted. The cast makes the subtraction count in
    // bytes.
    g_watched = static_cast<unsigned char*>(block) - libcurlBlockHeaderSize();
    g_watchedSize = size + libcurlBlockHeaderSize();
    // Resetting here lets one test watch several blocks in turn and expect exactly one release for
    // each.
    g_watchedReleases = 0;
    g_watchedWasZero = false;
}

// Installs the hook for one scope. The destructor takes it out even when a failed ASSERT leaves
// the test early, so later tests do not run with it.
struct ReleaseWatch {
    ReleaseWatch() { setLibcurlReleaseFunctionForTesting(watchingRelease); }
    ~ReleaseWatch() { setLibcurlReleaseFunctionForTesting(nullptr); }
};

}  // namespace

TEST(NetworkStartUp, IsIdempotentAndAnHttpsGetWorksThroughTheHooks) {
    draxellogger::LogCapture capture(draxellogger::Level::Debug);
    // This has to be the first start-up in the process: after an earlier one, this call would be
    // ignored too and the counts of 1 below would not hold.
    ASSERT_EQ(GlobalInit(), 0);
    EXPECT_TRUE(capture.contains("libcurl global initialization (curl_global_init_mem)"));
    EXPECT_EQ(GlobalInit(), 0);
    EXPECT_EQ(capture.count("netutils GlobalInit previously called.  Ignore this call."), 1u);
    EXPECT_EQ(capture.count("libcurl global initialization (curl_global_init_mem)"), 1u);
    EXPECT_EQ(GlobalInitLibCurlOnly(), 0);

    auto& ca = httptest::authority();
    zarviktest::HttpsTestServer server(httptest::workDirectory(), zarviktest::HttpsServerOptions::withCertificate(
                                                                      ca.leaf().certificate, ca.leaf().key));
    // Taken after the server is running, so the growth checked next comes from creating the easy
    // handle.
    const std::size_t before = libcurlRecordedBlockCount();
    CURL* handle = curl_easy_init();
    EXPECT_GT(libcurlRecordedBlockCount(), before);  // libcurl allocates through the hooks
    curl_easy_cleanup(handle);

    const auto out = httptest::curlGet(server.url("/after-start-up", "localhost"), ca.rootCertificate());
    EXPECT_EQ(out.code, CURLE_OK) << curl_easy_strerror(out.code);
    EXPECT_EQ(out.status, 200);
    EXPECT_EQ(out.body, "hello");
    EXPECT_EQ(capture.count("LibCurl Memory Manager is Initialised OK!"), 1u);
    // This warning would mean that libcurl released or resized a block that the hooks had not
    // recorded.
    EXPECT_FALSE(capture.contains("wasn't in the Memory Map"));
}

// The global edge state's access point is filled by the start-up, not by a
// static constructor: before it the lower areas find no owner, after it they
// reach the controller (which has no edge state before its init()).
TEST(NetworkStartUp, FillsTheEdgeStateAccessPoint) {
    using draxel::edge::GlobalEdgeStateAccess;
    // Turns the exception into its text, so that the two states can be told apart by message; "no
    // failure" stands for a get() that returned.
    const auto failureOfGet = [] {
        try {
            (void)GlobalEdgeStateAccess::get();
        } catch (const std::logic_error& e) {
            return std::string(e.what());
        }
        return std::string("no failure");
    };
    EXPECT_FALSE(GlobalEdgeStateAccess::isInitialized());
    EXPECT_EQ(failureOfGet(), "GlobalEdgeState not initialized: no edge state controller");

    ASSERT_EQ(GlobalInit(), 0);
    // isInitialized() is false before and after start-up, so only the message shows the change:
    // the failure now comes from the controller instead of from the missing access point.
    EXPECT_FALSE(GlobalEdgeStateAccess::isInitialized());
    EXPECT_NE(failureOfGet().find("GlobalEdgeStateController not initialized"), std::string::npos) << failureOfGet();
}

TEST(NetworkStartUp, ReleasedBlocksAreWipedFirst) {
    ReleaseWatch hook;
    void* block = libcurl_calloc_callback(4, 8);
    ASSERT_NE(block, nullptr);
    // The recorded size is the product of count and element size, 4 * 8 = 32, without the header.
    EXPECT_EQ(libcurlRecordedBlockSize(block), 32u);
    // Filled with a non-zero byte, so zeros seen at release can only come from the wipe.
    std::memset(block, 0xAB, 32);
    watch(block, 32);
    libcurl_free_callback(block);
    EXPECT_EQ(g_watchedReleases, 1);
    EXPECT_TRUE(g_watchedWasZero);
    // A size of 0 means that the address has no record; the entry must go with the block, or a
    // later allocation at this address would meet a stale one.
    EXPECT_EQ(libcurlRecordedBlockSize(block), 0u);

    char* copy = libcurl_strdup_callback("password=1");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "password=1");
    // Ten characters and the terminating zero make 11 bytes, and the wipe must cover them all.
    EXPECT_EQ(libcurlRecordedBlockSize(copy), 11u);
    watch(copy, 11);
    libcurl_free_callback(copy);
    EXPECT_TRUE(g_watchedWasZero);

    // Releasing null must be harmless, as it is with free(); the test passes this step by not
    // crashing.
    libcurl_free_callback(nullptr);
}

TEST(NetworkStartUp, ReallocationCopiesWhatBothSizesHoldAndWipesTheOldBlock) {
    ReleaseWatch hook;
    struct Case {
        std::size_t from;
        std::size_t to;
    };
    // Shrinking, growing and keeping the size. Even 64 -> 64 must release the old block once, so
    // an unchanged size is no shortcut.
    for (const Case& c : std::vector<Case>{{100, 40}, {100, 200}, {64, 64}}) {
        auto* block = static_cast<unsigned char*>(libcurl_malloc_callback(c.from));
        ASSERT_NE(block, nullptr);
        // The pattern runs from 1 to at most 100, so no byte is zero and a wiped or lost byte
        // shows up in the comparison.
        for (std::size_t i = 0; i < c.from; ++i) block[i] = static_cast<unsigned char>(i + 1);
        watch(block, c.from);
        auto* moved = static_cast<unsigned char*>(libcurl_realloc_callback(block, c.to));
        ASSERT_NE(moved, nullptr);
        EXPECT_EQ(g_watchedReleases, 1) << c.from << "->" << c.to;
        EXPECT_TRUE(g_watchedWasZero) << c.from << "->" << c.to;
        // 100 -> 40 keeps 40 bytes and 100 -> 200 keeps 100; the new bytes past the old size have
        // no defined content and are not compared.
        const std::size_t kept = std::min(c.from, c.to);
        bool same = true;
        for (std::size_t i = 0; i < kept; ++i) same = same && moved[i] == static_cast<unsigned char>(i + 1);
        EXPECT_TRUE(same) << c.from << "->" << c.to;
        EXPECT_EQ(libcurlRecordedBlockSize(moved), c.to);
        // The old address may have a record only if it is also the new one.
        if (moved != block) {
            EXPECT_EQ(libcurlRecordedBlockSize(block), 0u);
        }
        libcurl_free_callback(moved);
    }

    void* fresh = libcurl_realloc_callback(nullptr, 16);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(libcurlRecordedBlockSize(fresh), 16u);
    libcurl_free_callback(fresh);
}

TEST(NetworkStartUp, BlocksTheHooksDidNotRecordKeepTheirContents) {
    ReleaseWatch hook;
    draxellogger::LogCapture capture;
    // Allocated directly, so it has neither a header nor a record. The text is 23 characters long
    // and fills the 24 bytes with its terminator.
    auto* foreign = static_cast<char*>(std::malloc(24));
    ASSERT_NE(foreign, nullptr);
    std::memcpy(foreign, "foreign block contents!", 24);
    auto* moved = static_cast<char*>(libcurl_realloc_callback(foreign, 48));
    ASSERT_NE(moved, nullptr);
    EXPECT_STREQ(moved, "foreign block contents!");
    EXPECT_EQ(libcurlRecordedBlockSize(moved), 48u);
    EXPECT_EQ(capture.count("LibCurl gave us a pointer that wasn't in the Memory Map. Can't zero the memory at:"), 1u);
    libcurl_free_callback(moved);

    // g_releases is never reset, so the check compares against a snapshot.
    const int releases = g_releases;
    void* unknown = std::malloc(8);
    libcurl_free_callback(unknown);
    EXPECT_EQ(g_releases, releases + 1);  // still freed
    EXPECT_EQ(capture.count("LibCurl gave us a pointer that wasn't in the Memory Map. Can't zero the memory at:"), 2u);
}

TEST(NetworkStartUp, OpensslLocksAreRecursivePerNumberAndExclusiveAcrossThreads) {
    openssl_locking_callback(1, 7, __FILE__, __LINE__);
    openssl_locking_callback(1, 7, __FILE__, __LINE__);  // recursive
    std::atomic<bool> otherHolds{false};
    std::thread other([&] {
        openssl_locking_callback(1, 7, __FILE__, __LINE__);
        otherHolds = true;
        openssl_locking_callback(2, 7, __FILE__, __LINE__);
    });
    // Mode 1 takes the lock of the given number and mode 2 releases it. Were there one lock for
    // all numbers, a recursive one would still let this thread through.
    openssl_locking_callback(1, 8, __FILE__, __LINE__);  // another number is free
    openssl_locking_callback(2, 8, __FILE__, __LINE__);
    // Gives the other thread time to reach the lock. If it starts late, the check below still
    // passes, so slowness cannot fail the test.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(otherHolds);
    // Two takes need two releases; with only one the other thread would stay blocked and join()
    // would never return.
    openssl_locking_callback(2, 7, __FILE__, __LINE__);
    openssl_locking_callback(2, 7, __FILE__, __LINE__);
    other.join();
    EXPECT_TRUE(otherHolds);
    EXPECT_NE(thread_id(), 0u);

    draxellogger::LogCapture capture;
    BackgroundTaskMarker("edge probe").markProgress();
    EXPECT_TRUE(capture.contains("Progressing through background task edge probe, id 0."));
}
