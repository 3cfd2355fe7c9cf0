// The media engine's network and SRTP libraries are loaded by the first
// object that needs them, not with libZarvik.so: what a process has mapped
// before and after, and what a missing library or function does.

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "MappedFiles.h"
#include "draxellogger/DraxelLogger.h"
#include "mediaengine/Connections.h"
#include "mediaengine/Engine.h"
#include "mediaengine/Rtp.h"
#include "servicesframework/ServiceFactory.h"
#include "servicesframework/UnifiedService.h"

namespace {

using namespace Draxel::media::rtp;

const std::vector<std::string> kNetworkLibraries = {"/libnice.so", "/libglib-2.0.so", "/libgobject-2.0.so",
                                                    "/libgio-2.0.so"};
const std::string kSrtpLibrary = "/libsrtp2.so";

CryptoParams testKeys() {
    CryptoParams params;
    params.suite = SRTP_AES_CM_128_HMAC_SHA1_80;
    for (int i = 0; i < 16; ++i) params.masterKey[i] = static_cast<uint8_t>(i + 1);
    for (int i = 0; i < 14; ++i) params.masterSalt[i] = static_cast<uint8_t>(0x40 + i);
    return params;
}

TEST(MediaLibraryLoad, TheLibraryAndItsFirstServiceMapNoMediaLibrary) {
    std::string error;
    auto* factory = zarviktest::openLibraryFactory<DraxelUnified::ServiceFactory>(ZARVIK_LIBRARY_PATH, error);
    ASSERT_NE(factory, nullptr) << error;
    EXPECT_NE(factory->getService(1000), nullptr);  // the system service
    factory->pumpAllDispatcherTasks();

    std::vector<std::string> all = kNetworkLibraries;
    all.push_back(kSrtpLibrary);
    EXPECT_EQ(zarviktest::mappedOf(all), std::vector<std::string>());
}

TEST(MediaLibraryLoad, TheFirstFactoryMapsTheNetworkLibrariesAndTheFirstSrtpContextLibsrtp2) {
    std::vector<std::string> all = kNetworkLibraries;
    all.push_back(kSrtpLibrary);
    ASSERT_EQ(zarviktest::mappedOf(all), std::vector<std::string>()) << "the test program itself links a media library";

    MivexError error;
    const auto protector = SrtpContext::create(testKeys(), true, &error);
    ASSERT_NE(protector, nullptr) << error.getDescription();
    EXPECT_TRUE(zarviktest::isMapped(kSrtpLibrary));
    EXPECT_EQ(zarviktest::mappedOf(kNetworkLibraries), std::vector<std::string>());

    const auto factory = ConnectionFactory::create();
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(zarviktest::mappedOf(kNetworkLibraries), kNetworkLibraries);
    // The loaded functions work: a host group binds its sockets on the loop.
    factory->setLocalAddress("127.0.0.1");
    const auto group = factory->createConnectionGroup(2, 16384, 24575, 1, &error);
    ASSERT_NE(group, nullptr) << error.getDescription();
    EXPECT_EQ(group->getConnectionCount(), 2);
}

// A library that cannot be loaded, or that lacks a function, makes creation
// fail with the reason logged once; later attempts fail the same way.
struct MissingCase {
    const char* name;
    const char* library;  // the engine's key
    const char* file;     // loaded instead
    bool network;         // the factory fails (else the SRTP context)
    const char* reason;
};

void PrintTo(const MissingCase& c, std::ostream* out) { *out << c.name; }

class MediaLibraryMissing : public ::testing::TestWithParam<MissingCase> {};

TEST_P(MediaLibraryMissing, CreationFailsCleanlyAndTheReasonIsLoggedOnce) {
    const MissingCase& c = GetParam();
    EngineControl::setLibraryFile(c.library, c.file);
    draxellogger::LogCapture capture;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (c.network) {
            EXPECT_EQ(ConnectionFactory::create(), nullptr);
        } else {
            MivexError error;
            EXPECT_EQ(SrtpContext::create(testKeys(), true, &error), nullptr);
            EXPECT_EQ(error.getCode(), kMivexNotFound);
            EXPECT_NE(error.getDescription().find(c.reason), std::string::npos) << error.getDescription();
        }
    }
    EXPECT_EQ(capture.count(std::string("Media engine: ")), 1u);
    EXPECT_TRUE(capture.contains(c.reason));
    // The other set is not affected.
    if (c.network) {
        MivexError error;
        EXPECT_NE(SrtpContext::create(testKeys(), true, &error), nullptr) << error.getDescription();
    } else {
        EXPECT_NE(ConnectionFactory::create(), nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MediaLibraryMissing,
    ::testing::Values(
        MissingCase{"NetworkLibraryAbsent", "nice", "libzarvik-absent.so.1", true, "cannot load libzarvik-absent.so.1"},
        MissingCase{"NetworkFunctionAbsent", "nice", "libz.so.1", true, "libz.so.1 has no function nice_"},
        MissingCase{"SrtpLibraryAbsent", "srtp2", "libzarvik-absent.so.1", false, "cannot load libzarvik-absent.so.1"},
        MissingCase{"SrtpFunctionAbsent", "srtp2", "libz.so.1", false, "libz.so.1 has no function srtp_"}),
    [](const ::testing::TestParamInfo<MissingCase>& info) { return std::string(info.param.name); });

}  // namespace
