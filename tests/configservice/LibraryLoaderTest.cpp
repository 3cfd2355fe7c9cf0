// Library manifests and the one-time injection of the built-in modules.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ConfigTestSupport.h"
#include "TestSupport.h"
#include "configservice/ConfigServiceImpl.h"
#include "draxellogger/DraxelLogger.h"
#include "queltocservice/VynCall.h"
#include "servicesframework/FactoryWrappers.h"
#include "servicesframework/LibraryLoader.h"
#include "servicesframework/ServicesDispatcher.h"
#include "systemservice_interface/SystemService.h"
#include "zarvikcoreutils/FileUtils.h"

using namespace DraxelUnified;
using configtest::writeFile;

namespace {

std::string servicesDirectory() { return ZarvikCoreUtils::FileUtils::getResourcesDirectory() + "/services"; }

class LibraryLoaderTest : public configtest::ConfigFixture {
protected:
    // Null when the factory's module loader is of another type, which is why the first test
    // asserts on it before use.
    std::shared_ptr<LibraryLoader> loader() {
        return std::dynamic_pointer_cast<LibraryLoader>(factory->getModuleLoader());
    }
};

// Covers one whole life of the loader: manifests on disk, the first miss, the injected modules,
// the records and log lines left behind, and a second round after a reset. The manifests are
// written before the factory exists because the first miss reads them.
TEST_F(LibraryLoaderTest, FirstMissReadsManifestsAndInjectsTheModulesOnceInOrder) {
    const std::string audio = servicesDirectory() + "/Audio/Audio.xml";
    // The manifest mixes usable and unusable names: ConfigService has the two-part form that can
    // become a registry key, while Media::Audio::Engine has three parts and Plain has one.
    writeFile(audio,
              "<library><name>Audio</name><path>audio</path><services>"
              "<service name=\"Media::Audio::Engine\" id=\"77\"/>"
              "<service name=\"DraxelUnified::ConfigService\" id=\"1300\"/></services>"
              "<featuresets><featureset name=\"Plain\" id=\"12\"/></featuresets>"
              "<authenticators><authenticator id=\"1200\" name=\"Lorvik\"/></authenticators></library>");
    const std::string noPath = servicesDirectory() + "/NoPath/NoPath.xml";
    writeFile(noPath, "<library><name>NoPath</name></library>");
    const std::string broken = servicesDirectory() + "/Broken/Broken.xml";
    writeFile(broken, "<library><name>");
    // Each library directory is expected to hold a manifest of its own name, so this empty one
    // leads to the message about Empty/Empty.xml below.
    ZarvikCoreUtils::FileUtils::createDirectoryStructure(servicesDirectory() + "/Empty");

    draxellogger::LogCapture capture(draxellogger::Level::Debug);
    createFactory();
    ASSERT_TRUE(loader());
    EXPECT_FALSE(loader()->isLoadedStatically());

    auto config = factory->getService(1300);  // first miss, on the dispatcher thread
    ASSERT_TRUE(std::dynamic_pointer_cast<ConfigServiceImpl>(config));
    auto system = factory->getService<SystemService>();
    auto guestCall = factory->getService<VynCall>();
    ASSERT_TRUE(system);
    ASSERT_TRUE(guestCall);
    EXPECT_TRUE(factory->getFeatureSet<ConfigFeatureSet>());
    EXPECT_EQ(UnifiedFactoryWrapper(factory).getConfigFeatureSet(), factory->getFeatureSet<ConfigFeatureSet>());
    // GUIDs count up process-wide: the modules were created in loader order.
    EXPECT_LT(std::stoull(system->getGuid()), std::stoull(config->getGuid()));
    EXPECT_LT(std::stoull(config->getGuid()), std::stoull(guestCall->getGuid()));
    // Audio.xml lists only authenticator 1200, so the names for 1000 and 1801 do not come from
    // that manifest.
    EXPECT_EQ(factory->getAuthenticatorName(1000), "KELVO90");
    EXPECT_EQ(factory->getAuthenticatorDisplayName(1801), "Quandel Refresh");
    // All the lookups above, by id and by type, share the single injection made by the first miss.
    EXPECT_EQ(capture.count("Invoking Static Loader"), 1u);

    // Manifest records: malformed names kept, records without a path dropped.
    auto records = loader()->getRecords();
    // Of the three manifests only Audio gives a record: NoPath names no library and Broken does
    // not parse.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]->name, "Audio");
    // The manifest holds the bare name "audio"; the loader adds the macOS prefix and suffix for a
    // dynamic library.
    EXPECT_EQ(records[0]->path, "libaudio.dylib");
    // A two-part name becomes an Itanium-style nested name: N, then each part preceded by its
    // length, then E. DraxelUnified and ConfigService both have 13 letters, hence 13 twice. The
    // three-part name has no such form and stays as written.
    EXPECT_EQ(records[0]->services,
              (std::vector<std::string>{"Media::Audio::Engine", "N13DraxelUnified13ConfigServiceE"}));
    EXPECT_EQ(records[0]->serviceIds, (std::vector<std::uint32_t>{77, 1300}));
    EXPECT_EQ(records[0]->featureSets, std::vector<std::string>{"Plain"});
    EXPECT_EQ(records[0]->authenticatorNames, std::vector<std::string>{"Lorvik"});
    // Records are found by the service ids they list. 1000 has an authenticator name but stands in
    // no manifest, so it has no record.
    EXPECT_EQ(factory->getLibraryRecord(1300), records[0]);
    EXPECT_FALSE(factory->getLibraryRecord(1000));

    EXPECT_TRUE(capture.contains("The service: Media::Audio::Engine referenced in \"" + audio + "\" is not valid."));
    EXPECT_TRUE(capture.contains("The featureSet: Plain referenced in \"" + audio + "\" is not valid."));
    EXPECT_TRUE(capture.contains("No library specified in Services Library Manifest " + noPath));
    EXPECT_TRUE(capture.contains("Error while loading Services Library manifest file " + broken));
    EXPECT_TRUE(capture.contains("File: " + servicesDirectory() + "/Empty/Empty.xml doesn't exists"));
    EXPECT_TRUE(capture.contains("Completed Services Framework Library Loading"));

    // A reset of the factory drops the records and injects again on the next miss.
    factory->Reset();
    factory->Init();
    // This check has to come before getService(1300), whose miss starts the injection and reads
    // the manifests again.
    EXPECT_FALSE(factory->getLibraryRecord(1300));
    EXPECT_TRUE(factory->getService(1300));
    EXPECT_EQ(capture.count("Invoking Static Loader"), 2u);
}

// Two threads miss at the same time while the injection can run only on the dispatcher thread, so
// both have to wait for it and then share its one result.
TEST_F(LibraryLoaderTest, MissesFromBackgroundThreadsBlockAndInjectOnce) {
    draxellogger::LogCapture capture(draxellogger::Level::Debug);
    createFactory();
    std::atomic<int> found{0};
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([this, &found, &done] {
            if (factory->getService(1300)) {
                ++found;
            }
            ++done;
        });
    }
    // Both wait for the dispatcher thread (this one).
    ASSERT_TRUE(zarviktest::waitFor([&] {
        // Pumping inside the wait is essential: the threads are blocked on work that only this
        // thread can run, so joining them straight away would never return.
        pump();
        return done.load() == 2;
    }));
    for (auto& thread : threads) {
        thread.join();
    }
    // Each thread raises found before done, so once done reaches 2 this number is final.
    EXPECT_EQ(found.load(), 2);
    EXPECT_EQ(capture.count("Invoking Static Loader"), 1u);
    EXPECT_EQ(capture.count("Commencing Services Framework Library Loading: "), 1u);
}

TEST(LibraryLoaderNames, RegistryKeyOfQualifiedNames) {
    // An empty second string marks a name that has to be refused. Only names of exactly two
    // non-empty parts pass: "a::b" gives N, 1a, 1b, E, while one part, three parts or an empty
    // first part fail.
    const std::pair<std::string, std::string> cases[] = {
        {"DraxelUnified::ConfigService", "N13DraxelUnified13ConfigServiceE"},
        {"a::b", "N1a1bE"},
        {"a::b::c", ""},
        {"Plain", ""},
        {"::b", ""},
    };
    for (const auto& c : cases) {
        std::string key;
        EXPECT_EQ(LibraryLoader::toRegistryKey(c.first, key), !c.second.empty()) << c.first;
        // The key is compared only on success; what it holds after a refusal is left open.
        if (!c.second.empty()) {
            EXPECT_EQ(key, c.second);
        }
    }
}

}  // namespace
