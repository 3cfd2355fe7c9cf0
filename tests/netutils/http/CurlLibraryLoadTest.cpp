// libcurl is loaded by the network layer's first use, not with libZarvik.so:
// what a process has mapped before and after its first request, and what a
// missing library or function does. The program links no libcurl itself.

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "HttpClientTestKit.h"
#include "HttpsTestServer.h"
#include "MappedFiles.h"
#include "TestCertificateAuthority.h"
#include "TestSupport.h"
#include "draxel/ProcessContext.h"
#include "draxel/ThreadPool.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/common/CurlLibrary.h"
#include "draxelnetutils/http/BasicHttpClient.h"
#include "draxelnetutils/netutils/GlobalInit.h"
#include "servicesframework/ServiceFactory.h"
#include "servicesframework/UnifiedService.h"

namespace {

using namespace draxel::http;

const char kLibcurl[] = "/libcurl.so";

// A basic client and an HTTPS server on the loop, trusted through the test
// authority.
struct LoopbackHttps {
    zarviktest::TempDir directory{"zarvik-curl-load"};
    zarviktest::TestCertificateAuthority authority{directory.path() + "/ca"};
    zarviktest::HttpsTestServer server{directory.path(), zarviktest::HttpsServerOptions::withCertificate(
                                                             authority.leaf().certificate, authority.leaf().key)};
    std::shared_ptr<draxel::ThreadPool> pool = std::make_shared<draxel::ThreadPool>(0, 2, "AsyncHttpReq", 60);
    std::shared_ptr<BasicHttpClientImpl> client = BasicHttpClientImpl::buildBasicHttpClientImpl(
        std::make_shared<httptest::PassThroughTransformer>(),
        std::make_shared<httptest::OpenSslTestVerifier>(authority.rootCertificate()), pool,
        std::make_shared<httptest::RecordingReporter>());

    HttpClientResult::Result get(Response& response) {
        auto request = std::make_shared<Request>(server.url("/after-start-up", "localhost"));
        request->getOptions()->connectionTimeout = 20000;
        request->getOptions()->transferTimeout = 60000;
        return client->execute(request, response);
    }
};

TEST(CurlLibraryLoad, TheLibraryAndItsFirstServiceMapNoLibcurlAndNoDnsLibrary) {
    std::string error;
    auto* factory = zarviktest::openLibraryFactory<DraxelUnified::ServiceFactory>(ZARVIK_LIBRARY_PATH, error);
    ASSERT_NE(factory, nullptr) << error;
    EXPECT_NE(factory->getService(1000), nullptr);  // the system service
    factory->pumpAllDispatcherTasks();
    EXPECT_FALSE(zarviktest::isMapped(kLibcurl));
    // Nor the DNS libraries, which come with the first lookup.
    EXPECT_FALSE(zarviktest::isMapped("/libunbound.so"));
    EXPECT_FALSE(zarviktest::isMapped("/libldns.so"));
}

TEST(CurlLibraryLoad, TheFirstRequestLoadsAndSetsUpLibcurlOnce) {
    ASSERT_FALSE(zarviktest::isMapped(kLibcurl)) << "the test program itself links libcurl";
    draxellogger::LogCapture capture(draxellogger::Level::Debug);
    LoopbackHttps https;  // the client's handle loads libcurl
    Response response;
    ASSERT_EQ(https.get(response), HttpClientResult::SUCCESS);
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_TRUE(zarviktest::isMapped(kLibcurl));
    // The set-up ran before the first handle, with the wiping hooks.
    EXPECT_EQ(capture.count("libcurl global initialization (curl_global_init_mem)"), 1u);
    EXPECT_EQ(capture.count("LibCurl Memory Manager is Initialised OK!"), 1u);
    EXPECT_FALSE(capture.contains("wasn't in the Memory Map"));
    // An explicit start-up afterwards finds it done.
    EXPECT_EQ(draxel::netutils::GlobalInit(), 0);
    EXPECT_EQ(capture.count("netutils GlobalInit previously called.  Ignore this call."), 1u);
    ASSERT_EQ(https.get(response), HttpClientResult::SUCCESS);
    EXPECT_EQ(capture.count("libcurl global initialization (curl_global_init_mem)"), 1u);
}

// A libcurl that cannot be loaded, or a library without its functions: the
// reason is logged once, requests fail on their usual path, the explicit
// start-up answers -1.
struct MissingCase {
    const char* name;
    const char* file;  // loaded instead of libcurl
    const char* reason;
};

void PrintTo(const MissingCase& c, std::ostream* out) { *out << c.name; }

class CurlLibraryMissing : public ::testing::TestWithParam<MissingCase> {};

TEST_P(CurlLibraryMissing, RequestsFailCleanlyAndTheReasonIsLoggedOnce) {
    const MissingCase& c = GetParam();
    draxel::setContextValue(draxel::contextkeys::kCurlLibraryFile, std::string(c.file));
    draxellogger::LogCapture capture;
    LoopbackHttps https;
    for (int attempt = 0; attempt < 2; ++attempt) {
        Response response;
        EXPECT_NE(https.get(response), HttpClientResult::SUCCESS);
        EXPECT_EQ(response.statusCode, 0);
    }
    EXPECT_EQ(draxel::netutils::GlobalInit(), -1);
    std::string error;
    EXPECT_FALSE(draxel::netutils::curlAvailable(&error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_EQ(capture.count("Network layer: libcurl not loaded: "), 1u);
    EXPECT_TRUE(capture.contains(c.reason));
    EXPECT_FALSE(zarviktest::isMapped(kLibcurl));
    EXPECT_FALSE(draxel::netutils::curlLoaded());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CurlLibraryMissing,
    ::testing::Values(MissingCase{"LibraryAbsent", "libzarvik-absent.so.1", "cannot load libzarvik-absent.so.1"},
                      MissingCase{"FunctionAbsent", "libz.so.1", "libz.so.1 has no function curl_"}),
    [](const ::testing::TestParamInfo<MissingCase>& info) { return std::string(info.param.name); });

}  // namespace
