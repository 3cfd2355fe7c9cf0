// The system service as a host gets it from GetFactory: its registrations,
// the key store it seeds, its reset provider, its relays over the real user
// profile manager and its notifiers. The test thread is the dispatcher thread
// (the first factory call binds it) and pumps it.

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CredentialsImpl.h"
#include "DispatcherDrain.h"
#include "LifeCycleImpl.h"
#include "LifeCycleImplFactory.h"
#include "ServiceEventImpl.h"
#include "StartupHandlerImpl.h"
#include "SystemServiceNotifiersImpl.h"
#include "TestSupport.h"
#include "configservice/ConfigService.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelstorage/EncryptFileUtils.h"
#include "servicesframework/LibraryLoader.h"
#include "servicesframework/ServiceFactory.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "sso/SSODiscoverySource.h"
#include "system/ServiceEventManager.h"
#include "system/UserProfileManager.h"
#include "systemservice/ServerAddress.h"
#include "systemservice/ServiceEvent.h"
#include "systemservice/service/SystemServiceImpl.h"
#include "zarvikcoreutils/FileUtils.h"

using namespace DraxelUnified;

namespace {

using Severity = ServiceEventSeverityEnum::ServiceEventSeverity;

// Brings up the real service for each test. The pointers below are null until start() has run, so
// a test calls it before touching them, and events() needs it as well.
class SystemServiceEntryTest : public ::testing::Test {
protected:
    // Resources as shipped plus a defaults file; the factory from GetFactory
    // with the configuration feature set started.
    void start(const std::string& defaults = std::string()) {
        const std::string resources = ZarvikCoreUtils::FileUtils::getResourcesDirectory();
        // The directory has to exist before the files go in. Overwriting lets a run succeed over
        // resources left there by an earlier one.
        std::filesystem::create_directories(resources);
        std::filesystem::copy(
            std::string(ZARVIK_RESOURCES_DIR) + "/services", resources + "/services",
            std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
        // Written before GetFactory is called, so the defaults are in place when the configuration
        // comes up. With no argument the Quelto element is simply empty.
        zarviktest::writeFile(resources + "/quelto-config-defaults.xml",
                              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Quelto>\n" + defaults + "</Quelto>\n");
        UnifiedFactory::setModuleLoaderCreator(LibraryLoader::creator());
        const wchar_t* name = nullptr;
        GetFactory(&name, &entry);
        ASSERT_NE(entry, nullptr);
        // Runs whatever the creation of the factory has queued, before the service is asked for.
        // Nothing else pumps this queue, as the test thread is the dispatcher.
        entry->pumpAllDispatcherTasks();
        auto service = entry->getService(SystemServiceImpl::kTypeId);
        // The lookup returns a general service type. The tests need the concrete class for calls
        // such as getFactory and setTestLifeCycle.
        system = std::dynamic_pointer_cast<SystemServiceImpl>(service);
        ASSERT_TRUE(system);
        factory = system->getFactory();
        factory->StartFeatureSet(1300, std::make_shared<ServiceEventVector>());
        entry->pumpAllDispatcherTasks();
        // Looked up only after the feature set was started and its queued tasks were pumped, since
        // the tests write through this service straight away.
        config = factory->getService<ConfigService>();
        ASSERT_TRUE(config);
    }

    // The events the manager holds, as (code, severity, service id, action).
    std::vector<std::vector<int>> events() {
        // Plain numbers make the rows easy to compare and sort. A sign-out event, for example,
        // becomes {99, 4, 1000, 1}.
        std::vector<std::vector<int>> out;
        for (const auto& event : *system->getServiceEvents()) {
            out.push_back({static_cast<int>(event->getCode()), static_cast<int>(event->getSeverity()),
                           static_cast<int>(event->getServiceId()), static_cast<int>(event->getEventAction())});
        }
        return out;
    }

    // GetFactory hands this out as a plain pointer, and the fixture does not delete it.
    ServiceFactory* entry = nullptr;
    std::shared_ptr<SystemServiceImpl> system;
    std::shared_ptr<UnifiedFactory> factory;
    std::shared_ptr<ConfigService> config;
};

TEST_F(SystemServiceEntryTest, RegistersTheServiceThePlaceholderAndTheNamedAuthenticators) {
    start();
    EXPECT_EQ(system->getInterfaceName(), "SystemService");
    // The same object gives two names depending on the type it is seen through: "SystemService"
    // directly, and the callback's name through this base.
    EXPECT_EQ(std::static_pointer_cast<ProviderResetDataCallback>(system)->getInterfaceName(),
              "ProviderResetDataCallback");

    auto placeholder = factory->getAuthenticator(1000);
    ASSERT_TRUE(placeholder);
    EXPECT_EQ(factory->getAuthenticatorName(1000), "KELVO90");
    EXPECT_EQ(factory->getAuthenticatorDisplayName(1000), "Kelvo call control");
    // Signing in and cleaning up get the same answer from the placeholder: one event with code 1
    // for service 1000 at severity 3. The size is asserted first because the checks after it read
    // element 0.
    for (auto result : {placeholder->Authenticate(), placeholder->AuthenticatorCleanup()}) {
        ASSERT_EQ(result->size(), 1u);
        EXPECT_EQ((*result)[0]->getCode(), 1u);
        EXPECT_EQ((*result)[0]->getServiceId(), 1000u);
        EXPECT_EQ(static_cast<int>((*result)[0]->getSeverity()), 3);
    }
    const auto keys = placeholder->GetAuthenticatorKeys();
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].configKey, "CentralYelt1");
    EXPECT_TRUE(keys[0].mandatory);
    EXPECT_EQ(keys[0].displayName, "Call-control server");

    const struct {
        unsigned id;
        const char* name;
        const char* display;
    } named[] = {{1001, "EDGE", "Edge"}, {1800, "QUANDEL", "Quandel"}, {1801, "QUANDELREFRESH", "Quandel Refresh"}};
    for (const auto& n : named) {
        EXPECT_EQ(factory->getAuthenticatorName(n.id), n.name);
        EXPECT_EQ(factory->getAuthenticatorDisplayName(n.id), n.display);
        // These ids have a name and a display name but no authenticator object, so a known name
        // does not mean that the lookup returns something usable.
        EXPECT_FALSE(factory->getAuthenticator(n.id)) << n.id;
    }

    // A new locale renames the placeholder, and fires no Locale notifier.
    int localeFired = 0;
    auto connection = system->getSystemServiceNotifiers()->getLocaleNotifier()->connect([&] { ++localeFired; });
    system->setLocale("de-DE");
    EXPECT_EQ(system->getLocale(), "de-DE");
    EXPECT_EQ(factory->getAuthenticatorDisplayName(1000), "Kelvo-Anrufsteuerung");
    // The keys are fetched again here, because the copy taken before the locale change still holds
    // the English display name.
    EXPECT_EQ(placeholder->GetAuthenticatorKeys()[0].displayName, "Anrufsteuerungsserver");
    EXPECT_EQ(localeFired, 0);
}

// Nothing but the entry points seeds the key store here: a configuration
// write must still be stored, also after the reset provider reset the keys.
TEST_F(SystemServiceEntryTest, ConfigurationWritesAreStoredWithoutAnyOtherSeedAlsoAfterAReset) {
    // Opened before start(), so that a key warning logged while the service comes up is caught
    // too.
    draxellogger::LogCapture capture(draxellogger::Level::Warning);
    start();
    EXPECT_TRUE(draxel::storage::EncryptFileUtils::isEncryptKeySeedSet());
    config->setConfig(L"CentralYelt1", L"before.example");
    // The pump comes before the drain: dispatcher tasks queued by the write get their turn first,
    // and then the background pool is waited for.
    entry->pumpAllDispatcherTasks();
    // The file is written on the background pool: let it finish before the
    // reset takes the keys away.
    zarviktest::drainBackground(*factory->getBackgroundDispatcher());
    system->InvokeResetData();
    // The seed is checked right after the reset, with no pumping in between. This reset was called
    // on the dispatcher thread, so the new seed is already there when the call returns.
    EXPECT_TRUE(draxel::storage::EncryptFileUtils::isEncryptKeySeedSet());
    config->setConfig(L"CentralYelt1", L"after.example");
    entry->pumpAllDispatcherTasks();
    zarviktest::drainBackground(*factory->getBackgroundDispatcher());
    EXPECT_EQ(config->getConfig(L"CentralYelt1")->getValue(), L"after.example");
    // Covers both writes and the reset, as the capture has been open since before start(). Reading
    // the value back does not show whether the key was found, so the log is checked as well.
    EXPECT_FALSE(capture.contains("Could not get the valid encrypt key of the category CONFIGURATION"));
}

TEST_F(SystemServiceEntryTest, ResetFromABackgroundThreadRunsOnTheDispatcherAndKeepsTheProfileWhenPending) {
    start();
    const auto write = [&](unsigned id, const char* user) {
        system->SecureUpdateCredentials(user, draxel::SecureString("pw"), id, true);
    };
    // Part of the reset needs the dispatcher, and the test thread is the dispatcher. The wait
    // therefore pumps between looks at the flag; joining the caller first would leave that part
    // with no thread to run on.
    const auto resetFromBackground = [&] {
        // Atomic because the caller thread writes it while this thread polls it.
        std::atomic<bool> returned{false};
        std::thread caller([&] {
            system->InvokeResetData();
            returned = true;
        });
        EXPECT_TRUE(zarviktest::waitFor([&] {
            entry->pumpAllDispatcherTasks();
            return returned.load();
        }));
        caller.join();
    };
    auto lifeCycle = std::dynamic_pointer_cast<LifeCycleImpl>(system->getLifeCycle());
    ASSERT_TRUE(lifeCycle);

    // Nothing pending: every credential and the profile go.
    system->setUserProfileEmailAddress("jane@corp.example");
    write(1200, "jane");
    // Setting a first address is not a switch, so the flag is still clear and the reset that
    // follows is a full one.
    EXPECT_FALSE(lifeCycle->getResetOnStartPending());
    resetFromBackground();
    // An empty user name is how removed credentials show: the lookup still returns an object that
    // can be asked.
    EXPECT_EQ(system->GetCredentialsForService(1200)->getUsername(), "");

    // Switching from a shown address sets the flag; the reset then keeps the
    // new profile and clears the flag.
    system->setUserProfileEmailAddress("jane@corp.example");
    // Only this second call is a switch. The earlier reset took the profile away, so jane has to
    // be set again first to give john an address to replace.
    system->setUserProfileEmailAddress("john@corp.example");
    EXPECT_TRUE(lifeCycle->getResetOnStartPending());
    // Stored after the switch, so these credentials belong to the new profile, and the pending
    // flag is what saves them from the reset.
    write(1200, "john");
    resetFromBackground();
    EXPECT_FALSE(lifeCycle->getResetOnStartPending());
    EXPECT_EQ(system->GetUserProfileEmailAddressWithOrigin().address, "john@corp.example");
    EXPECT_EQ(system->GetCredentialsForService(1200)->getUsername(), "john");
}

// The discovery part of a reset (which waits for a running discovery and may
// ask the edge gateway) never runs on the dispatcher: a background caller
// runs it itself and hands the dispatcher only the credentials and keys; a
// caller on the dispatcher has it queued to the background dispatcher.
TEST_F(SystemServiceEntryTest, TheDiscoveryPartOfAResetNeverRunsOnTheDispatcher) {
    start();
    // Must match the logged message exactly. If the log text changes, threadsOf finds no records
    // and the comparisons below fail.
    const char* const kDiscoveryPart = "About to remove caches related to discovery.";
    // Gives one thread id for each matching record, so the length tells how often the part ran and
    // the values tell where.
    const auto threadsOf = [](const draxellogger::LogCapture& capture, const std::string& message) {
        std::vector<std::uint64_t> threads;
        for (const auto& record : capture.records()) {
            if (record.message == message) threads.push_back(record.threadId);
        }
        return threads;
    };
    // The kernel's thread id, taken on the test thread, because it is compared with the ids stored
    // in the log records.
    const auto dispatcherThread = static_cast<std::uint64_t>(::syscall(SYS_gettid));
    {
        // The block closes this capture before the second reset, so the records of the two resets
        // are not mixed and each count stands for one reset.
        draxellogger::LogCapture capture(draxellogger::Level::Info);
        system->SecureUpdateCredentials("jane", draxel::SecureString("pw"), 1200, true);
        std::atomic<std::uint64_t> callerThread{0};
        std::atomic<bool> returned{false};
        std::thread caller([&] {
            // Stored before the reset starts and read after the join, so the comparison below has
            // the id of the thread that called.
            callerThread = static_cast<std::uint64_t>(::syscall(SYS_gettid));
            system->InvokeResetData();
            returned = true;
        });
        EXPECT_TRUE(zarviktest::waitFor([&] {
            entry->pumpAllDispatcherTasks();
            return returned.load();
        }));
        caller.join();
        // Equality with a one-element vector proves two things: the discovery part ran once, and
        // it ran on the calling thread.
        EXPECT_EQ(threadsOf(capture, kDiscoveryPart), std::vector<std::uint64_t>{callerThread.load()});
        EXPECT_EQ(system->GetCredentialsForService(1200)->getUsername(), "") << "the credentials were reset";
    }
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    system->InvokeResetData();
    // Here the caller is the dispatcher, so the discovery part was queued to the background. It is
    // drained first, and the pump afterwards runs anything it passed back to the dispatcher.
    zarviktest::drainBackground(*factory->getBackgroundDispatcher());
    entry->pumpAllDispatcherTasks();
    const auto threads = threadsOf(capture, kDiscoveryPart);
    ASSERT_EQ(threads.size(), 1u);
    // Which pool thread takes the work is not known beforehand, so the test can only require that
    // it was not the dispatcher's.
    EXPECT_NE(threads.front(), dispatcherThread);
}

// The parts a host reaches through the service answer on the dispatcher
// thread only; elsewhere the framework's access error comes first.
TEST_F(SystemServiceEntryTest, ItsPartsAreHandedOutOnTheDispatcherThreadOnly) {
    start();
    // Each getter is wrapped in a function, so the very same call can be made on the dispatcher
    // thread and then elsewhere. The name identifies the getter in a failure message.
    const struct {
        const char* name;
        std::function<bool()> get;
    } parts[] = {
        {"getStartupHandler", [&] { return system->getStartupHandler() != nullptr; }},
        {"getAuthenticationHandler", [&] { return system->getAuthenticationHandler() != nullptr; }},
        {"getDiscoveryHandler", [&] { return system->getDiscoveryHandler() != nullptr; }},
        {"getManualConnectionSettings", [&] { return system->getManualConnectionSettings() != nullptr; }},
    };
    for (const auto& part : parts) {
        EXPECT_TRUE(part.get()) << part.name;
        // The expectation sits inside the thread function because an exception must be caught on
        // the thread that throws it; one that escaped would end the process.
        std::thread elsewhere([&] { EXPECT_ANY_THROW(part.get()) << part.name; });
        elsewhere.join();
    }
}

TEST_F(SystemServiceEntryTest, ProfileAndCredentialRelaysOverTheRealManager) {
    // Supplies the domain of the generated default address, which is the "corp.example" answered
    // further down before any address has been set.
    start("  <userConfig name=\"PresenceDomain\" value=\"corp.example\"/>\n");
    int addressFired = 0;
    int historyFired = 0;
    auto notifiers = system->getSystemServiceNotifiers();
    auto c1 = notifiers->getUserProfileEmailAddressNotifier()->connect([&] { ++addressFired; });
    auto c2 = notifiers->getHistoryUserIdNotifier()->connect([&] { ++historyFired; });
    auto lifeCycle = std::dynamic_pointer_cast<LifeCycleImpl>(system->getLifeCycle());

    // The generated default address is not shown; its domain is answered.
    const auto generated = system->GetUserProfileEmailAddressWithOrigin();
    // The origin is what tells a generated address from one that was set. The plain getter hides
    // the generated one and answers with empty text.
    EXPECT_EQ(generated.origin, UserProfileEmailAddress::GENERATED_DEFAULT) << generated.address;
    EXPECT_EQ(system->getUserProfileEmailAddress(), "");
    EXPECT_EQ(system->getDomainFromUserProfileEmailAddress(), "corp.example");

    // The first address sets no reset; the same one changes nothing; another one does.
    system->setUserProfileEmailAddress("jane@corp.example");
    // Replacing the generated address is not a switch between users, so no reset is marked, yet
    // listeners are told because the shown address went from empty to jane.
    EXPECT_FALSE(lifeCycle->getResetOnStartPending());
    EXPECT_EQ(addressFired, 1);
    system->setUserProfileEmailAddress("jane@corp.example");
    // The count stays at 1: an equal address is dropped before the notification. The next call,
    // with john, raises it to 2 and sets the flag.
    EXPECT_EQ(addressFired, 1);
    system->setUserProfileEmailAddress("john@corp.example");
    EXPECT_TRUE(lifeCycle->getResetOnStartPending());
    EXPECT_EQ(addressFired, 2);
    EXPECT_EQ(system->getUserProfileEmailAddress(), "john@corp.example");

    // Synced directory credentials are left alone; 1800 is stored as OAuth.
    auto manager = system->getUserProfileManager();
    auto master = manager->getCredentialsImplForAuthenticator(1200);
    master->setCredentials("john", draxel::SecureString("pw"), CredentialsAuthorizationModeEnum::Password, true);
    // Makes 1500 take its credentials from 1200. That link is what marks it as synced, which the
    // next line checks before the test relies on it.
    ASSERT_TRUE(manager->getCredentialsImplForAuthenticator(1500)->setUseCredentialsFrom(master));
    ASSERT_TRUE(system->GetCredentialsForService(1500)->getSynced());
    // The update is ignored without an error: the user name read afterwards is still john from the
    // master, not "other".
    system->SecureUpdateCredentials("other", draxel::SecureString("x"), 1500, true);
    EXPECT_EQ(system->GetCredentialsForService(1500)->getUsername(), "john");
    // The mode follows from the authenticator id, not from the arguments: the same kind of call
    // gives OAuth_SSO for 1800 and Password for 1201 below.
    system->SecureUpdateCredentials("john", draxel::SecureString("token"), 1800, true);
    EXPECT_EQ(system->GetCredentialsForService(1800)->getAuthorizationMode(),
              CredentialsAuthorizationModeEnum::OAuth_SSO);
    system->SecureUpdateCredentials("john", draxel::SecureString("pw"), 1201, true);
    EXPECT_EQ(system->GetCredentialsForService(1201)->getAuthorizationMode(),
              CredentialsAuthorizationModeEnum::Password);

    // History ids notify only for the login authenticator.
    system->setAuthenticatorId(1200);
    system->setHistoryUserId(1300, "silent");
    EXPECT_EQ(historyFired, 0);
    EXPECT_EQ(system->getHistoryUserId(), "");
    system->setHistoryUserId(1200, "john");
    EXPECT_EQ(historyFired, 1);
    EXPECT_EQ(system->getHistoryUserId(), "john");
    // Removing the id empties the getter but fires nothing, so the count stays at 1. A listener
    // that shows the id does not hear of its removal through this notifier.
    system->removeHistoryUserId(1200);
    EXPECT_EQ(system->getHistoryUserId(), "");
    EXPECT_EQ(historyFired, 1);
}

// Setters whose notification needs the dispatcher change nothing when
// called elsewhere.
TEST_F(SystemServiceEntryTest, NotifyingSettersCalledOffTheDispatcherChangeNothing) {
    start();
    // Makes 1200 the login authenticator, so a history id stored by mistake below would show in
    // the getter. Without this the empty result would prove nothing.
    system->setAuthenticatorId(1200);
    // The thread tries to set the opposite of this value, so a write that slipped through would be
    // visible whatever the default is.
    const bool fastLogin = system->getFastLoginEnabled();
    auto before = system->getPrimaryConfigStores();
    // Each throw is caught by its own expectation, so all four setters are tried even though each
    // one fails.
    std::thread other([&] {
        EXPECT_ANY_THROW(system->setFastLoginEnabled(!fastLogin));
        EXPECT_ANY_THROW(system->setHistoryUserId(1200, "john"));
        EXPECT_ANY_THROW(system->setPrimaryConfigStores(std::make_shared<std::vector<std::string>>(1, "Tftp")));
        EXPECT_ANY_THROW(system->setUserProfileEmailAddress("jane@corp.example"));
    });
    other.join();
    EXPECT_EQ(system->getFastLoginEnabled(), fastLogin);
    EXPECT_EQ(system->getHistoryUserId(), "");
    EXPECT_EQ(system->getPrimaryConfigStores(), before);
    EXPECT_EQ(system->getUserProfileEmailAddress(), "");
}

TEST_F(SystemServiceEntryTest, ServerAddressesStoresAndEventsNotifyAsTheyChange) {
    start();
    auto notifiers = system->getSystemServiceNotifiers();
    // Copies the addresses as text at the time of the call, because the entries are changed in
    // place later. The extra flag is needed because a null list and an empty one both end up as an
    // empty vector here.
    struct Heard {
        bool reset;
        std::vector<std::string> added;
        std::vector<std::string> removed;
        bool nullLists;
    };
    std::vector<Heard> heard;
    // Dereferences the list, so the callback below tests for null before using it.
    const auto addresses = [](const SystemServiceImpl::ServerAddressList& list) {
        std::vector<std::string> out;
        for (const auto& a : *list) out.push_back(a->getAddress());
        return out;
    };
    auto c1 = notifiers->getServerAddressesNotifier()->connect(
        [&](bool reset, SystemServiceImpl::ServerAddressList added, SystemServiceImpl::ServerAddressList removed) {
            heard.push_back({reset, added ? addresses(added) : std::vector<std::string>(),
                             removed ? addresses(removed) : std::vector<std::string>(), !added && !removed});
        });
    // The first address of a type makes a new entry, which is heard as a change and not a reset,
    // with one address added and none removed.
    system->UpdateServerAddress("presence-a.example", static_cast<ServerTypeEnum::ServerType>(10));
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_FALSE(heard[0].reset);
    EXPECT_EQ(heard[0].added, std::vector<std::string>{"presence-a.example"});
    EXPECT_TRUE(heard[0].removed.empty());
    EXPECT_FALSE(heard[0].nullLists);

    // The same type again: one entry, an address notification, no list one.
    auto entry0 = (*system->getServerAddresses())[0];
    // Counts calls from the entry's own notifier, which is separate from the list notifier counted
    // in heard.
    int addressChanged = 0;
    auto c2 = entry0->getServerAddressNotifiers()->getAddressNotifier()->connect([&] { ++addressChanged; });
    system->UpdateServerAddress("presence-b.example", static_cast<ServerTypeEnum::ServerType>(10));
    EXPECT_EQ(heard.size(), 1u);
    EXPECT_EQ(addressChanged, 1);
    ASSERT_EQ(system->getServerAddresses()->size(), 1u);
    // Read through the pointer taken before the update, which shows that the entry was changed in
    // place and not replaced. A holder of an entry therefore sees the new address.
    EXPECT_EQ(entry0->getAddress(), "presence-b.example");

    // Simulates a general change of the service. Listeners get a reset with two null lists, so
    // they have to read the list again instead of applying a difference.
    std::dynamic_pointer_cast<SystemServiceNotifiersImpl>(notifiers)->OnInfoChanged();
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_TRUE(heard[1].reset);
    EXPECT_TRUE(heard[1].nullLists);

    // Stores: (new, old), also when equal.
    std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> stores;
    // Both lists are dereferenced without a check, so this notifier has to pass a list even when
    // no stores were set before. The first call gives ({TftpConfigStore}, {}).
    auto c3 = notifiers->getPrimaryConfigStoresNotifier()->connect(
        [&](bool, SystemServiceImpl::StringList added, SystemServiceImpl::StringList removed) {
            stores.push_back({*added, *removed});
        });
    system->setPrimaryConfigStores(std::make_shared<std::vector<std::string>>(1, "TftpConfigStore"));
    system->setPrimaryConfigStores(std::make_shared<std::vector<std::string>>(1, "TftpConfigStore"));
    // The second, equal set was announced too, with the same list on both sides. Listeners that
    // care only about real changes must compare the two themselves.
    ASSERT_EQ(stores.size(), 2u);
    EXPECT_EQ(stores[0].first, std::vector<std::string>{"TftpConfigStore"});
    EXPECT_TRUE(stores[0].second.empty());
    EXPECT_EQ(stores[1].first, stores[1].second);

    // Action events: none, sign out, reset.
    system->ClearServiceEvents();
    system->AddServiceEvent(ActionTypeEnum::None);
    EXPECT_TRUE(events().empty());
    system->AddServiceEvent(ActionTypeEnum::SignOut);
    system->AddServiceEvent(ActionTypeEnum::Reset);
    // The action picks the code: sign out gives 99 and reset gives 100, both at severity 4 for
    // service 1000, with the action number last.
    const std::vector<std::vector<int>> expected{{99, 4, 1000, 1}, {100, 4, 1000, 2}};
    auto raised = events();
    // The order in which the manager returns events is not relied on. Rows compare by their first
    // number, so 99 comes before 100.
    std::sort(raised.begin(), raised.end());
    EXPECT_EQ(raised, expected);
}

TEST_F(SystemServiceEntryTest, EventOverloadsDescriptionsAndArguments) {
    start();
    auto manager = system->getEventManager();
    const std::wstring lookedUp = manager->getEventDescription(1000, 6, true);
    ASSERT_FALSE(lookedUp.empty());
    // A text given with the event also replaces the stored description for that code and service,
    // which the next line reads back.
    system->AddServiceEvent(6, 1000, static_cast<Severity>(5), std::wstring(L"custom text"));
    EXPECT_EQ(manager->getEventDescription(1000, 6, false), L"custom text");
    // Overload 1 after a custom description: the looked-up text is the
    // description table's present text for the code.
    system->AddServiceEvent(6, 1000, static_cast<Severity>(5));
    EXPECT_EQ(manager->getEventDescription(1000, 6, false), L"custom text");

    // A null argument list raises the event without arguments.
    system->ClearServiceEvents();
    // A default-made StringList is a null pointer and not an empty list, so this reaches the
    // branch for missing arguments.
    system->AddServiceEvent(7, 1000, static_cast<Severity>(5), std::wstring(L"a"), SystemServiceImpl::StringList());
    system->AddServiceEvent(8, 1000, static_cast<Severity>(5), std::wstring(L"b"), SystemServiceImpl::StringList(),
                            false);
    system->AddServiceEvent(101, 1000, static_cast<Severity>(5), std::wstring(L"c"),
                            std::make_shared<std::vector<std::string>>(std::vector<std::string>{"x", "y", "z"}));
    // Keyed by event code, so the order of the events does not matter. The value is the number of
    // description arguments and the connection-failure mark.
    std::map<unsigned, std::pair<std::size_t, bool>> seen;
    for (const auto& event : *system->getServiceEvents()) {
        auto impl = std::dynamic_pointer_cast<ServiceEventImpl>(event);
        ASSERT_TRUE(impl);
        seen[event->getCode()] = {impl->getDescriptionArguments().size(), event->getConnectionFailure()};
    }
    EXPECT_EQ(seen[7], std::make_pair(std::size_t{0}, true));
    // Only the call for code 8 passes a closing false, and that clears the mark. The calls for 7
    // and 101 leave the argument out and get true.
    EXPECT_EQ(seen[8], std::make_pair(std::size_t{0}, false));
    EXPECT_EQ(seen[101], std::make_pair(std::size_t{3}, true));
}

TEST_F(SystemServiceEntryTest, ReplacingTheLifeCycleMovesTheResetRegistration) {
    start();
    auto first = std::dynamic_pointer_cast<LifeCycleImpl>(system->getLifeCycle());
    ASSERT_TRUE(first);
    // Other services have registered with it too.
    const std::size_t registered = first->resetCallbackCount();
    ASSERT_GE(registered, 1u);
    // Shares the profile and event managers with the running service but starts with no reset
    // registrations, so the count of 1 below is the system service alone.
    auto second = LifeCycleImplFactory(factory, std::make_shared<SSODiscoverySource>(), system->getUserProfileManager(),
                                       system->getEventManager());
    ASSERT_TRUE(second);
    system->setTestLifeCycle(second);
    // The service has to leave the old life cycle when it joins the new one. If it stayed in both,
    // a reset of the old one would still reach it.
    EXPECT_EQ(first->resetCallbackCount(), registered - 1);
    EXPECT_EQ(second->resetCallbackCount(), 1u);
    EXPECT_EQ(system->getLifeCycle(), second);
    // Null is accepted as well: the service withdraws from the second life cycle and registers
    // nowhere, so that count falls from 1 to 0.
    system->setTestLifeCycle(nullptr);
    EXPECT_EQ(second->resetCallbackCount(), 0u);
}

// A host's own life cycle keeps no reset-on-start flag: switching profiles
// still works (without the flag), and the service's reset then takes nothing
// as pending and resets every credential.
class HostLifeCycle : public LifeCycle {
public:
    // Keeps providers in the order they arrive and ignores the priority number, which is enough
    // for the single provider used here.
    void RegisterPriorityResetCallback(unsigned int, std::shared_ptr<ProviderResetDataCallback> provider) override {
        providers.push_back(provider);
    }
    void UnregisterResetCallback(std::shared_ptr<ProviderResetDataCallback>) override {}
    // Runs the providers at once on the calling thread and does not use the callback, so a caller
    // gets no report through it.
    void ResetData(std::shared_ptr<LifeCycleCallback>) override { resetNow(); }
    // Lets the test reset without supplying a callback. As the test calls it on the dispatcher
    // thread, the service's own reset runs there too.
    void resetNow() {
        for (const auto& provider : providers) provider->InvokeResetData();
    }
    // The sign-in itself is not used here.
    void addObserver(std::weak_ptr<LifeCycleObserver>) override {}
    void removeObserver(std::weak_ptr<LifeCycleObserver>) override {}
    std::shared_ptr<LifeCycleNotifiers> getLifeCycleNotifiers() override { return nullptr; }
    std::uint32_t getLoginAuthenticator() const override { return 0; }
    LifeCycleStateEnum::LifeCycleState getState() const override { return LifeCycleStateEnum::SIGNEDOUT; }
    SingleSignOnSessionStateEnum::SingleSignOnSessionState getSSOSessionState() const override {
        return SingleSignOnSessionStateEnum::NONE;
    }
    std::string getProductMode() const override { return {}; }
    std::shared_ptr<LifeCycleCapabilities> getLifeCycleCapabilities() const override { return nullptr; }
    bool getAllowEmbeddedSafariOnIos() const override { return false; }
    void setSSOBrowser(std::shared_ptr<SSOBrowser>) override {}
    void Start(std::shared_ptr<LifeCycleCallback>) override {}
    void Stop() override {}
    std::int64_t getSSOSessionTimeRemaining() const override { return 0; }
    std::int32_t GetRefreshTokenRemainingTime() const override { return 0; }
    void limitSupport(std::shared_ptr<UnsupportedAuthenticatorCallback>,
                      std::shared_ptr<std::vector<std::uint32_t>>) override {}
    void CancelSingleSignOn() override {}
    void RestablishSSOSession() override {}
    void RenewOAuthSession() override {}
    void RefreshNewAccessToken() override {}
    void SuppressSSOSessionExpiryPrompt() override {}
    void UnsuppressSSOSessionExpiryPrompt(bool) override {}
    void RegisterSSOSessionExpiryPromptCallback(std::shared_ptr<SSOSessionExpiryPromptCallback>) override {}
    void UnregisterSSOSessionExpiryPromptCallback(std::shared_ptr<SSOSessionExpiryPromptCallback>) override {}
    void RegisterRefreshTokenAboutToExpirePromptCallback(
        std::shared_ptr<RefreshTokenAboutToExpirePromptCallback>) override {}
    void UnregisterRefreshTokenAboutToExpirePromptCallback(
        std::shared_ptr<RefreshTokenAboutToExpirePromptCallback>) override {}
    // Holds shared pointers, so a registered provider stays alive at least as long as its entry
    // here. The test also reads it to see who registered.
    std::vector<std::shared_ptr<ProviderResetDataCallback>> providers;
};

TEST_F(SystemServiceEntryTest, ALifeCycleOfAnotherClassResetsEverything) {
    start();
    auto host = std::make_shared<HostLifeCycle>();
    system->setTestLifeCycle(host);
    // Asserted because resetNow goes through this list: with no provider in it the reset would do
    // nothing and the last check would test nothing.
    ASSERT_EQ(host->providers.size(), 1u);
    system->setUserProfileEmailAddress("jane@corp.example");
    {
        draxellogger::LogCapture capture(draxellogger::Level::Warning);
        // A switch from the shown jane address, which is the case where the flag would be set.
        // This life cycle has none, so the service logs a warning and still changes the address.
        system->setUserProfileEmailAddress("john@corp.example");
        EXPECT_TRUE(capture.contains("The life cycle keeps no reset-on-start flag"));
    }
    EXPECT_EQ(system->getUserProfileEmailAddress(), "john@corp.example");
    system->SecureUpdateCredentials("john", draxel::SecureString("pw"), 1200, true);
    // The counterpart to the pending case with LifeCycleImpl: there john's credentials survive the
    // reset that follows a switch, while here no flag protects them and the user name comes back
    // empty.
    host->resetNow();
    EXPECT_EQ(system->GetCredentialsForService(1200)->getUsername(), "");
}

}  // namespace
