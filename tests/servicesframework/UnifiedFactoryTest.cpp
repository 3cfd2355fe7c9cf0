// Unified factory registries, feature sets, authenticators, reset with
// re-injection, and the process-wide service factory.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "draxellogger/DraxelLogger.h"
#include "sampleobjects/SampleServiceBaseImpl.h"
#include "servicesframework/ServiceFactory.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "servicesframework/UnifiedServiceImpl.h"

using namespace DraxelUnified;

namespace {

class SampleServiceImpl : public SampleServiceBaseImpl {
public:
    explicit SampleServiceImpl(std::shared_ptr<UnifiedFactory> f) : SampleServiceBaseImpl(std::move(f), true) {}
    std::string Describe(int) const override { return "sample"; }
};

// A second service interface, registered by nobody.
class AbsentService : public virtual UnifiedService {};

// Injects one module the way the library loader does: once per factory
// initialisation, on the dispatcher thread (posting and waiting elsewhere).
class TestModuleLoader : public ModuleLoader {
public:
    explicit TestModuleLoader(const std::shared_ptr<UnifiedFactory>& factory) : factory_(factory) {}

    // One count for all loaders in the process, so that it survives the loader being replaced
    // after a reset. Tests that compare it with exact numbers count from zero and need a process
    // in which nothing has been injected before.
    static std::atomic<int>& injections() {
        static std::atomic<int> count{0};
        return count;
    }

    void Startup() override {}
    void LoadLibrariesStatically() override {
        // The factory hands out its loader, so a strong pointer back could keep both alive. If the
        // factory is already gone there is nothing to load into.
        auto factory = factory_.lock();
        if (!factory) {
            return;
        }
        auto dispatcher = factory->getServicesDispatcher();
        // Off the dispatcher thread the method posts itself and blocks until that run is done; the
        // second entry passes this check. loaded_ is therefore used on the dispatcher thread alone
        // and needs no lock, but a background caller waits until somebody pumps.
        if (!dispatcher->checkForUpdateAccess()) {
            dispatcher->enqueueBlock([this] { LoadLibrariesStatically(); }, "LibraryLoader::LoadLibrariesStatically");
            return;
        }
        if (loaded_) {
            return;
        }
        // Set before the look-up below. That look-up misses and may call this method again, and
        // the nested call must return at the check above instead of recursing.
        loaded_ = true;
        ++injections();
        // A look-up during injection must not start a second one.
        EXPECT_FALSE(factory->getService(1300));
        factory->setService<SampleService>(1300, std::make_shared<SampleServiceImpl>(factory));
        factory->setAuthenticatorName(1001, "EDGE");
        factory->setAuthenticatorDisplayName(1001, "Edge");
    }
    std::shared_ptr<LibraryRecord> getLibraryRecord(std::uint32_t) override { return nullptr; }
    void UnloadLibraries() override { ++unloads; }

    int unloads = 0;

private:
    std::weak_ptr<UnifiedFactory> factory_;
    bool loaded_ = false;
};

// The creator is static state of UnifiedFactory, so tests call this before they make a factory.
// Each call of the creator returns a new loader with loaded_ false, which is what lets a factory
// inject again after Reset() and Init().
void installTestLoader() {
    UnifiedFactory::setModuleLoaderCreator(
        [](const std::shared_ptr<UnifiedFactory>& f) { return std::make_shared<TestModuleLoader>(f); });
}

// Records the calls that get through and answers the started and provisioned questions from sets
// filled by the test. StartFeatureSet() does not add to startedIds, so a test has to insert the id
// itself before it expects a stop to arrive.
class RecordingAdapter : public virtual FeatureSet, public FeatureSetAdapter {
public:
    void StartFeatureSet(unsigned int id, ServiceEventVectorPtr) override { started.push_back(id); }
    void StopFeatureSet(unsigned int id, ServiceEventVectorPtr) override { stopped.push_back(id); }
    void Destroy() override { ++destroyed; }
    bool IsFeatureSetStarted(unsigned int id) override { return startedIds.count(id) != 0; }
    bool IsFeatureSetProvisioned(unsigned int id) override { return provisioned.count(id) != 0; }
    // The same answer for any id: a 7 in the result shows that the adapter was asked, an empty
    // list that it was not.
    std::vector<std::uint32_t> GetFeatureSetDependencies(unsigned int) override { return {7}; }

    std::vector<unsigned> started, stopped;
    std::set<unsigned> startedIds, provisioned;
    int destroyed = 0;
};
class FirstFeature : public virtual FeatureSet {};
class SecondFeature : public virtual FeatureSet {};
// One object that can be registered under two feature types. The virtual bases leave it with a
// single FeatureSet part, so conversion to FeatureSet is unambiguous from either type.
class TwoFeatureAdapter : public FirstFeature, public SecondFeature, public RecordingAdapter {};

class NamedAuthenticator : public Authenticator {
public:
    ServiceEventVectorPtr Authenticate() override { return std::make_shared<ServiceEventVector>(); }
    ServiceEventVectorPtr AuthenticatorCleanup() override { return std::make_shared<ServiceEventVector>(); }
    std::vector<AuthenticatorKeyInfo> GetAuthenticatorKeys() override { return {{"Server", "ServerKey", true}}; }
};

// Returns a factory that is ready for look-ups. The tests end with Reset() on it.
std::shared_ptr<UnifiedFactory> makeFactory() {
    auto factory = std::make_shared<UnifiedFactory>();
    factory->Init();
    return factory;
}

}  // namespace

TEST(UnifiedFactory, ServicesAreFoundByTypeIdTypeAndRunTimeTypeName) {
    auto factory = makeFactory();
    auto service = std::make_shared<SampleServiceImpl>(factory);
    factory->setService<SampleService>(1300, service);

    EXPECT_EQ(factory->getService(1300), std::dynamic_pointer_cast<UnifiedService>(service));
    EXPECT_EQ(factory->getService<SampleService>(), std::dynamic_pointer_cast<SampleService>(service));
    // The key is the type's run-time name as the Itanium C++ ABI mangles it, each part preceded by
    // its length: 13 for DraxelUnified and 13 for SampleService. Renaming the class or its
    // namespace changes the key.
    EXPECT_EQ(factory->getService("N13DraxelUnified13SampleServiceE"), factory->getService(1300));
    EXPECT_FALSE(factory->getService("SampleService"));  // plain class names are not keys
    EXPECT_FALSE(factory->getService(1000));
    EXPECT_FALSE(factory->getService<AbsentService>());
    EXPECT_EQ(factory->getServiceTypeIds(), (std::vector<std::uint32_t>{1300}));
    factory->Reset();
}

TEST(UnifiedFactory, AuthenticatorNamesDisplayNamesAndCaseBlindIds) {
    auto factory = makeFactory();
    // An id without a name answers its own decimal digits, for the name as well as the display
    // name.
    EXPECT_EQ(factory->getAuthenticatorName(1500), "1500");
    EXPECT_EQ(factory->getAuthenticatorDisplayName(1500), "1500");

    auto authenticator = std::make_shared<NamedAuthenticator>();
    factory->setAuthenticator(1000, "KELVO90", "Kelvo 90", authenticator);
    factory->setAuthenticatorName(1001, "EDGE");
    // Registered without any name, so the name stays at the fallback "1800", while 1001 above has
    // a name but no authenticator and yields null.
    factory->setAuthenticator(1800, authenticator);
    EXPECT_EQ(factory->getAuthenticator(1000), authenticator);
    EXPECT_FALSE(factory->getAuthenticator(1001));
    EXPECT_EQ(factory->getAuthenticatorName(1800), "1800");
    EXPECT_EQ(factory->getAuthenticatorDisplayName(1000), "Kelvo 90");
    // No display name was set for 1001, so its plain name stands in before the digits would.
    EXPECT_EQ(factory->getAuthenticatorDisplayName(1001), "EDGE");

    struct Case {
        const char* name;
        unsigned id;
    };
    // Matching ignores case but not blanks: "edge" finds EDGE, "EDGE " does not. "1800" is found
    // through the fallback name of the authenticator registered without one. An id of 0 means that
    // nothing matched.
    for (const Case& c : {Case{"Edge", 1001}, Case{"edge", 1001}, Case{"kelvo90", 1000}, Case{"1800", 1800},
                          Case{"EDGE ", 0}, Case{"Quandel", 0}}) {
        // A new capture for each name, so the count covers this one look-up: one message on a
        // miss, none on a hit.
        draxellogger::LogCapture capture(draxellogger::Level::Debug);
        EXPECT_EQ(factory->getAuthenticatorId(c.name), c.id) << c.name;
        EXPECT_EQ(capture.count(std::string("No AuthenticatorId found for ") + c.name), c.id == 0 ? 1u : 0u) << c.name;
    }
    EXPECT_EQ(factory->getAuthenticator(1000)->GetAuthenticatorKeys().front().configKey, "ServerKey");
    factory->Reset();
}

TEST(UnifiedFactory, FeatureSetsStartAndStopOnlyWhenProvisioned) {
    auto factory = makeFactory();
    auto adapter = std::make_shared<RecordingAdapter>();
    factory->setFeatureSet<RecordingAdapter>(1300, adapter);
    auto events = std::make_shared<ServiceEventVector>();

    draxellogger::LogCapture capture(draxellogger::Level::Debug);
    // The adapter is registered but does not yet report 1300 as provisioned, so the factory must
    // hold the call back and log it. Dependencies are withheld for the same reason.
    factory->StartFeatureSet(1300, events);
    EXPECT_TRUE(adapter->started.empty());
    EXPECT_EQ(capture.count("Cannot Start Feature Set 1300 on provider as its not provisioned"), 1u);
    EXPECT_TRUE(factory->GetFeatureSetDependencies(1300).empty());

    // Changes just the adapter's answer, not the registration, so the factory has to ask the
    // adapter again instead of remembering the earlier refusal.
    adapter->provisioned.insert(1300);
    factory->StartFeatureSet(1300, events);
    EXPECT_EQ(adapter->started, (std::vector<unsigned>{1300}));
    EXPECT_EQ(factory->GetFeatureSetDependencies(1300), (std::vector<std::uint32_t>{7}));

    factory->StopFeatureSet(1300, events);  // provisioned, not started
    EXPECT_TRUE(adapter->stopped.empty());
    // With both answers true the stop is passed on. The attempt before it shows that being
    // provisioned is not enough.
    adapter->startedIds.insert(1300);
    EXPECT_TRUE(factory->IsFeatureSetStarted(1300));
    factory->StopFeatureSet(1300, events);
    EXPECT_EQ(adapter->stopped, (std::vector<unsigned>{1300}));

    factory->StopFeatureSet(42, events);  // nobody registered
    EXPECT_EQ(capture.count("Cannot Stop Feature 42 on provider as its not provisioned"), 1u);
    EXPECT_FALSE(factory->IsFeatureSetProvisioned(42));
    factory->Reset();
}

TEST(UnifiedFactory, DestroyReachesAnAdapterRegisteredTwiceOnce) {
    auto factory = makeFactory();
    auto adapter = std::make_shared<TwoFeatureAdapter>();
    auto other = std::make_shared<RecordingAdapter>();
    // The same object goes in under two types and two ids, so Destroy() has to tell adapters apart
    // by object, not by entry; otherwise the count below would be 2.
    factory->setFeatureSet<FirstFeature>(1300, adapter);
    factory->setFeatureSet<SecondFeature>(1301, adapter);
    factory->setFeatureSet<RecordingAdapter>(1302, other);
    factory->Destroy();
    EXPECT_EQ(adapter->destroyed, 1);
    EXPECT_EQ(other->destroyed, 1);
    // Destroy() leaves the registrations in place; the adapter is still found until Reset().
    EXPECT_EQ(factory->getFeatureSet<FirstFeature>(), std::dynamic_pointer_cast<FirstFeature>(adapter));
    factory->Reset();  // destroys once more, then clears
    EXPECT_EQ(adapter->destroyed, 2);
    EXPECT_FALSE(factory->getFeatureSet<FirstFeature>());
}

TEST(UnifiedFactory, MissesInjectOnceAndResetMakesTheNextLookUpInjectAgain) {
    installTestLoader();
    auto factory = makeFactory();
    EXPECT_EQ(TestModuleLoader::injections(), 0);
    // Nothing is registered yet, so this look-up misses, has the loader inject, and then finds the
    // service in the same call.
    auto first = factory->getService(1300);
    ASSERT_TRUE(first);
    EXPECT_EQ(TestModuleLoader::injections(), 1);
    EXPECT_FALSE(factory->getService(4242));  // later misses find the loader done
    // Found through the name "EDGE" that the loader set during the injection, with no
    // authenticator registered for it.
    EXPECT_EQ(factory->getAuthenticatorId("edge"), 1001u);
    EXPECT_EQ(TestModuleLoader::injections(), 1);

    factory->Reset();
    // After Reset() the monitor and the loader are gone, and Init() has to be called before the
    // factory is used again.
    EXPECT_FALSE(factory->getResourceMonitor());
    EXPECT_FALSE(factory->getModuleLoader());
    factory->Init();
    ASSERT_TRUE(factory->getResourceMonitor());
    auto second = factory->getService(1300);
    ASSERT_TRUE(second);
    // first still holds the old service, so the new one cannot have been given the same address
    // and the comparison is reliable.
    EXPECT_NE(first, second);
    EXPECT_EQ(TestModuleLoader::injections(), 2);
    factory->Reset();
}

TEST(UnifiedFactory, TypedLookUpLoadsOnlyOnItsFirstMiss) {
    // Declared before the factory because the loader keeps a reference to it and must not outlive
    // it.
    std::atomic<int> loads{0};
    // Counts the requests but registers nothing and has no flag of its own, so look-ups keep
    // missing and each request shows in the count.
    struct CountingLoader : ModuleLoader {
        explicit CountingLoader(std::atomic<int>& n) : loads(n) {}
        void Startup() override {}
        void LoadLibrariesStatically() override { ++loads; }
        std::shared_ptr<LibraryRecord> getLibraryRecord(std::uint32_t) override { return nullptr; }
        void UnloadLibraries() override {}
        std::atomic<int>& loads;
    };
    UnifiedFactory::setModuleLoaderCreator(
        [&loads](const std::shared_ptr<UnifiedFactory>&) { return std::make_shared<CountingLoader>(loads); });
    auto factory = makeFactory();
    EXPECT_FALSE(factory->getService<AbsentService>());
    EXPECT_FALSE(factory->getService<AbsentService>());
    // Two typed misses but one load: the factory itself remembers that it has already asked for
    // this type.
    EXPECT_EQ(loads, 1);
    EXPECT_FALSE(factory->getService(77));  // untyped misses always ask
    EXPECT_FALSE(factory->getService(77));
    // 1 from the typed look-ups plus 1 for each of the two untyped ones.
    EXPECT_EQ(loads, 3);
    factory->Reset();
}

TEST(UnifiedFactory, MissesFromBackgroundThreadsWaitForOneInjectionOnTheDispatcher) {
    installTestLoader();
    auto factory = makeFactory();
    std::atomic<int> found{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&] {
            if (factory->getService(1300)) {
                ++found;
            }
        });
    }
    auto dispatcher = factory->getServicesDispatcher();
    // The threads wait for a task that runs when this thread pumps the dispatcher, so the pumping
    // has to come before join(); joining first would hang.
    ASSERT_TRUE(zarviktest::waitFor([&] {
        dispatcher->pumpAll();
        return found.load() == 2;
    }));
    for (auto& t : threads) {
        t.join();
    }
    // Both threads may have missed and posted a load, but the second run finds loaded_ set and
    // returns.
    EXPECT_EQ(TestModuleLoader::injections(), 1);
    factory->Reset();
}

TEST(ServiceFactory, GetFactoryAnswersTheNameAndTheSameSingletonEachTime) {
    const wchar_t* name = nullptr;
    ServiceFactory* first = nullptr;
    ServiceFactory* second = nullptr;
    GetFactory(&name, &first);
    // The name is optional: a null pointer for it is accepted, and the factory is still returned.
    GetFactory(nullptr, &second);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::wstring(name), L"QueltoServiceFactory");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, ServiceFactory::getInstance().get());
}

TEST(ServiceFactory, TheFirstOperationBindsTheDispatcherToItsThread) {
    auto singleton = std::dynamic_pointer_cast<ServiceFactoryImpl>(ServiceFactory::getInstance());
    ASSERT_TRUE(singleton);
    // The helper thread performs the first operation and ends, which leaves the dispatcher bound
    // to a thread other than this one.
    std::thread([&] { singleton->pumpAllDispatcherTasks(); }).join();
    auto dispatcher = singleton->getUnifiedFactory()->getServicesDispatcher();
    EXPECT_FALSE(dispatcher->checkForUpdateAccess());
    EXPECT_THROW(singleton->pumpAllDispatcherTasks(), DispatcherAccessExceptionImpl);
    // Gives up the binding to the helper thread, so the same calls now succeed from here.
    singleton->resetDispatcherThread();
    EXPECT_TRUE(dispatcher->checkForUpdateAccess());
    EXPECT_NO_THROW(singleton->pumpNextDispatcherTask());
    // With a negative limit the call must return even though this test posts no task to wait for.
    singleton->waitForDispatcherTask(-1);
}

TEST(ServiceFactory, ConcurrentFirstOperationsCreateOneUnifiedFactory) {
    auto singleton = std::dynamic_pointer_cast<ServiceFactoryImpl>(ServiceFactory::getInstance());
    // Sized in advance so that the elements do not move. Each thread writes its own element, and
    // they are read after join(), so no lock is needed.
    std::vector<std::shared_ptr<UnifiedFactory>> seen(8);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (auto& slot : seen) {
        // Capturing slot by reference refers to the vector element itself, so it stays valid after
        // the loop has moved on.
        threads.emplace_back([&] {
            // Spinning on the flag holds the threads back until all of them exist, so that their
            // first operations overlap as closely as possible.
            while (!go.load()) {
            }
            singleton->getService(99);
            slot = singleton->getUnifiedFactory();
        });
    }
    go = true;
    for (auto& t : threads) {
        t.join();
    }
    for (const auto& f : seen) {
        EXPECT_EQ(f, seen.front());
    }
    // Catches a second factory that was created and then dropped from view: its own workers would
    // raise the number of threads with this name above 4.
    EXPECT_TRUE(zarviktest::waitFor([] { return zarviktest::countThreadsNamed("CommonTaskDisp") == 4; }));
}

TEST(ServiceFactory, ResetBeforeAnyOperationDoesNothingAndAfterwardsReinitialises) {
    installTestLoader();
    auto singleton = std::dynamic_pointer_cast<ServiceFactoryImpl>(ServiceFactory::getInstance());
    singleton->reset();  // nothing exists yet
    // Had reset() created a factory and looked something up, the loader would have been asked to
    // inject.
    EXPECT_EQ(TestModuleLoader::injections(), 0);
    auto first = singleton->getService(1300);
    ASSERT_TRUE(first);
    singleton->reset();
    // Unlike Reset() on the unified factory, this reset leaves a factory that is initialised again
    // and ready for use.
    EXPECT_TRUE(singleton->getUnifiedFactory()->isInitialized());
    auto second = singleton->getService(1300);
    ASSERT_TRUE(second);
    EXPECT_NE(first, second);
    EXPECT_EQ(TestModuleLoader::injections(), 2);
    singleton->reset();
}
