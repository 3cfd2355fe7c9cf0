// Product information, version numbers, server addresses, authentication
// services, encryption results and the current-service-event holder.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AuthenticationServiceImpl.h"
#include "ProductInformationImpl.h"
#include "ServerAddressImpl.h"
#include "ServiceEventImpl.h"
#include "SystemServiceTestSupport.h"
#include "servicesframework/AccessGuard.h"
#include "servicesframework/UnifiedException.h"
#include "servicesframework/UnifiedFactory.h"
#include "servicesframework/VersionNumberBaseImpl.h"
#include "system/ServiceEventManager.h"
#include "systemservice/AuthenticationServiceNotifiersImpl.h"
#include "systemservice/DecryptionResultBaseImpl.h"
#include "systemservice/EncryptionResultBaseImpl.h"
#include "systemservice/SystemServiceEventCodesEnum.h"
#include "systemservice/service/AuthenticationServiceLocationImpl.h"
#include "zarvikcoreutils/SystemUtils.h"

using namespace DraxelUnified;

namespace {

// Counts every call-back it hears.
template <typename Observer>
class Counting : public Observer {
public:
    // Only handlers in the derived classes raise this. The info and guid handlers below are empty,
    // so notifications of those two kinds leave it as it is.
    int calls = 0;
    void OnInfoChanged() override {}
    void OnGuidChanged() override {}
};

// Both handlers share one tally: a count of 0 shows that neither was heard, but a count of 1 does
// not tell which of them ran.
class AddressObserver : public Counting<ServerAddressObserver> {
public:
    void OnAddressChanged() override { ++calls; }
    void OnTypeChanged() override { ++calls; }
};

class ResultObserver : public Counting<EncryptionResultObserver> {
public:
    void OnBase64EncryptedDataChanged() override { ++calls; }
    void OnResultChanged() override { ++calls; }
};

class HolderObserver : public Counting<ServiceEventHandlerObserver> {
public:
    void OnCurrentServiceEventChanged() override { ++calls; }
};

class ServiceObserver : public Counting<AuthenticationServiceObserver> {
public:
    void OnAuthenticatorIdChanged() override { ++calls; }
    void OnNameChanged() override { ++calls; }
    void OnLocationChanged(std::shared_ptr<std::vector<std::shared_ptr<AuthenticationServiceLocation>>>,
                           std::shared_ptr<std::vector<std::shared_ptr<AuthenticationServiceLocation>>>) override {
        ++calls;
    }
};

// Runs f on a new thread and joins it before reading the result, so the plain bool needs no lock.
// Only the dispatcher access error counts as a refusal. Any other exception would leave the thread
// function and end the whole test process, so f must not throw anything else.
template <typename F>
bool throwsOffDispatcher(F f) {
    bool threw = false;
    std::thread([&]() {
        try {
            f();
        } catch (const DispatcherAccessExceptionImpl&) {
            threw = true;
        }
    }).join();
    return threw;
}

class SystemObjectsTest : public ::testing::Test {
protected:
    // Google Test builds a new fixture for each test, so factories are not shared. The test bodies
    // make guarded calls directly and expect the same calls to throw on another thread, so the
    // thread running the body must count as this factory's dispatcher thread.
    std::shared_ptr<UnifiedFactory> factory = std::make_shared<UnifiedFactory>();
};

// Takes the severity as a plain number and casts it here, so that tests can go through raw values
// in a table.
std::shared_ptr<ServiceEvent> event(const std::shared_ptr<UnifiedFactory>& factory, unsigned code, int severity) {
    return std::make_shared<ServiceEventImpl>(
        factory, code, 1000, static_cast<ServiceEventSeverityEnum::ServiceEventSeverity>(severity), true, true);
}

}  // namespace

TEST_F(SystemObjectsTest, ProductInformationIsAWindowOntoTheVersionRecord) {
    ZarvikCoreUtils::QueltoVersion record;
    record.major = 12;
    record.middle = 9;
    record.minor = 3;
    record.build = 45678;
    // The record is set before the object under test is built, so the 12, 9, 3 and 45678 read back
    // below come from here.
    ZarvikCoreUtils::SystemUtils::setQueltoVersion(record);

    auto info = std::make_shared<ProductInformationImpl>(factory);
    auto first = info->getVersion();
    auto second = info->getVersion();
    EXPECT_EQ(12u, first->getMajor());
    EXPECT_EQ(9u, first->getMiddle());
    EXPECT_EQ(3u, first->getMinor());
    EXPECT_EQ(45678u, first->getBuild());
    // Different guids show that the two calls handed out separate version objects, although their
    // four numbers agree.
    EXPECT_NE(first->getGuid(), second->getGuid());

    // A version object is a plain holder: changing it changes nothing else.
    first->setMajor(7);
    EXPECT_EQ(12u, info->getVersion()->getMajor());

    auto version = std::make_shared<VersionNumberBaseImpl>(factory);
    version->setMajor(1);
    version->setMiddle(2);
    version->setMinor(3);
    version->setBuild(4);
    info->setVersion(version);
    // One object is fetched and its four fields compared together, so they all come from the same
    // call and a failure prints both vectors whole.
    const auto now = info->getVersion();
    EXPECT_EQ((std::vector<std::uint32_t>{1, 2, 3, 4}),
              (std::vector<std::uint32_t>{now->getMajor(), now->getMiddle(), now->getMinor(), now->getBuild()}));

    // Any thread may ask for the version; setting it is the dispatcher's.
    std::shared_ptr<VersionNumber> fromElsewhere;
    // The pointer is carried out of the thread and checked after the join, which makes the write
    // visible here. A throwing getVersion would end the process instead of failing an expectation.
    std::thread([&]() { fromElsewhere = info->getVersion(); }).join();
    EXPECT_EQ(1u, fromElsewhere->getMajor());
    EXPECT_TRUE(throwsOffDispatcher([&]() { info->setVersion(version); }));
}

TEST_F(SystemObjectsTest, ServerAddressStoresWithoutNotifying) {
    auto address = std::make_shared<ServerAddressImpl>(factory);
    auto observer = std::make_shared<AddressObserver>();
    // The address gets a weak pointer, so the local shared pointer is what keeps the observer
    // alive. If it were dropped early, the zero count below would prove nothing.
    address->addObserver(std::weak_ptr<ServerAddressObserver>(observer));
    EXPECT_EQ(0, static_cast<int>(address->getType()));
    EXPECT_EQ("", address->getAddress());
    address->setType(static_cast<ServerTypeEnum::ServerType>(10));
    address->setAddress("presence.example.com");
    EXPECT_EQ(0, observer->calls);
    EXPECT_EQ(10, static_cast<int>(address->getType()));
    // Firing by hand moves the count from 0 to 1. That shows the observer was connected all along
    // and that the earlier silence came from the setters.
    address->fireOnAddressChanged();
    EXPECT_EQ(1, observer->calls);
    // Reading is guarded here too, unlike the product version, which can be read from another
    // thread.
    EXPECT_TRUE(throwsOffDispatcher([&]() { address->getAddress(); }));
}

TEST_F(SystemObjectsTest, AuthenticationServicesAreGuardedAndSilent) {
    auto service = std::make_shared<AuthenticationServiceImpl>(factory);
    // A new service has id 0, an empty name and a null location list. The list is null rather than
    // empty, so readers must test it before using it.
    EXPECT_EQ(0u, service->getAuthenticatorId());
    EXPECT_EQ("", service->getName());
    EXPECT_FALSE(service->getLocation());

    auto observer = std::make_shared<ServiceObserver>();
    service->addObserver(std::weak_ptr<AuthenticationServiceObserver>(observer));
    auto location = std::make_shared<AuthenticationServiceLocationImpl>(factory);
    location->setHost("cc.example.com");
    location->setPort(8443);
    auto list = std::make_shared<std::vector<std::shared_ptr<AuthenticationServiceLocation>>>();
    list->push_back(location);
    service->setName("CORVIX");
    service->setAuthenticatorId(1000);
    service->setLocation(list);
    EXPECT_EQ(0, observer->calls);
    // This compares pointers: the service returns the very list it was given, so a later change to
    // that list through either side is seen by both.
    EXPECT_EQ(list, service->getLocation());
    EXPECT_EQ("cc.example.com", service->getLocation()->front()->getHost());
    EXPECT_EQ(8443u, service->getLocation()->front()->getPort());

    EXPECT_TRUE(throwsOffDispatcher([&]() { service->getName(); }));
    // The location refuses the call by itself, without going through the service that lists it.
    EXPECT_TRUE(throwsOffDispatcher([&]() { location->setPort(1); }));

    // A reset of the location list reaches its connections as (true, empty, empty).
    auto notifiers =
        std::dynamic_pointer_cast<AuthenticationServiceNotifiersImpl>(service->getAuthenticationServiceNotifiers());
    // A failed cast gives null and the next lines dereference the result, so the test has to stop
    // here.
    ASSERT_TRUE(notifiers);
    std::vector<std::string> heard;
    auto connection = notifiers->getLocationNotifier()->connect(
        [&](bool reset, PropertyListNotifier<AuthenticationServiceLocation>::List added,
            PropertyListNotifier<AuthenticationServiceLocation>::List removed) {
            // Writes the shape of a call as text: "reset" is a reset with two null lists,
            // "change+" a change with only an added list, "change+-" a change with both.
            heard.push_back(std::string(reset ? "reset" : "change") + (added ? "+" : "") + (removed ? "-" : ""));
        });
    notifiers->OnInfoChanged();
    // Comparing with a one-element vector checks the shape of the call and also that it came
    // exactly once.
    EXPECT_EQ(std::vector<std::string>{"reset"}, heard);
}

TEST_F(SystemObjectsTest, ResultsStartEmptyAndStoreSilently) {
    auto encryption = std::make_shared<EncryptionResultBaseImpl>(factory);
    auto decryption = std::make_shared<DecryptionResultBaseImpl>(factory);
    EXPECT_FALSE(encryption->getResult());
    EXPECT_EQ("", encryption->getBase64EncryptedData());
    EXPECT_FALSE(decryption->getResult());
    EXPECT_TRUE(decryption->getDecryptedData().empty());
    EXPECT_EQ("EncryptionResult", encryption->getInterfaceName());

    auto observer = std::make_shared<ResultObserver>();
    encryption->addObserver(std::weak_ptr<EncryptionResultObserver>(observer));
    encryption->setBase64EncryptedData("QUJD");
    encryption->setResult(true);
    // Two setters have run by now and neither reached the observer, so a result has to be read,
    // not waited for.
    EXPECT_EQ(0, observer->calls);
    EXPECT_EQ("QUJD", encryption->getBase64EncryptedData());

    const draxel::SecureString secret(std::string("decrypted"));
    decryption->setDecryptedData(secret);
    decryption->setResult(true);
    EXPECT_EQ("decrypted", systemservicetest::plain(decryption->getDecryptedData()));
    EXPECT_TRUE(decryption->getResult());
    // Filled on the caller's thread before anyone else sees them.
    std::thread([&]() { encryption->setResult(false); }).join();
    // The write from the other thread replaced the true stored earlier. Had that setter been
    // guarded, its exception would have left the thread and ended the process.
    EXPECT_FALSE(encryption->getResult());
}

TEST_F(SystemObjectsTest, CurrentEventHolderNotifiesOnlyWhenTheEventObjectChanges) {
    // The guard is built from the dispatcher of the fixture's factory. It is what makes the holder
    // refuse the other thread at the end of this test.
    auto holder = std::make_shared<ServiceEventManager>(
        factory, nullptr, std::make_shared<AccessGuard>(factory->getServicesDispatcher()));
    auto observer = std::make_shared<HolderObserver>();
    holder->addObserver(std::weak_ptr<ServiceEventHandlerObserver>(observer));
    EXPECT_FALSE(holder->getCurrentServiceEvent());

    const auto first = event(factory, 4, 3);
    holder->setCurrentServiceEvent(first);
    EXPECT_EQ(1, observer->calls);
    // Setting the same object again leaves the count at 1, because the holder compares identity
    // and not content.
    holder->setCurrentServiceEvent(first);
    EXPECT_EQ(1, observer->calls);
    holder->setCurrentServiceEvent(event(factory, 4, 3));  // equal content, another object
    EXPECT_EQ(2, observer->calls);
    // Going from an event to null counts as a change as well, so the count rises from 2 to 3.
    holder->setCurrentServiceEvent(nullptr);
    EXPECT_EQ(3, observer->calls);
    EXPECT_FALSE(holder->getCurrentServiceEvent());
    EXPECT_TRUE(throwsOffDispatcher([&]() { holder->getCurrentServiceEvent(); }));
}

TEST_F(SystemObjectsTest, ServiceEventRecordDefaults) {
    struct Case {
        int severity;
        bool read;
    };
    // The read mark depends on severity, and the border lies between 4 and 5: events of severity 3
    // and 4 start unread, while 5, 6 and 7 start as already read.
    for (const Case c : {Case{3, false}, Case{4, false}, Case{5, true}, Case{6, true}, Case{7, true}}) {
        SCOPED_TRACE(c.severity);
        const auto e = event(factory, 101, c.severity);
        EXPECT_EQ(c.read, e->getRead());
        EXPECT_EQ(1000u, e->getPriority());
        EXPECT_EQ(ActionTypeEnum::None, e->getEventAction());
        // No time is passed to the constructor, so the event finds its own, and the test can only
        // set a lower bound.
        EXPECT_GT(e->getTime(), 1600000000);
    }
    auto withAction = std::make_shared<ServiceEventImpl>(factory, 99, 1000,
                                                         static_cast<ServiceEventSeverityEnum::ServiceEventSeverity>(4),
                                                         ActionTypeEnum::SignOut, true, true);
    EXPECT_EQ(ActionTypeEnum::SignOut, withAction->getEventAction());
    EXPECT_EQ("UnknownAuthenticator",
              SystemServiceEventCodesEnum::toString(SystemServiceEventCodesEnum::UnknownAuthenticator));
    // A number without a name in the enum gives empty text instead of an error, so callers can
    // pass unknown codes.
    EXPECT_EQ("", SystemServiceEventCodesEnum::toString(
                      static_cast<SystemServiceEventCodesEnum::SystemServiceEventCodes>(5)));

    // Detached events pass anywhere; committed ones only on the dispatcher.
    auto detached = std::make_shared<ServiceEventImpl>(
        factory, 1, 1000, static_cast<ServiceEventSeverityEnum::ServiceEventSeverity>(3), true, true);
    EXPECT_FALSE(throwsOffDispatcher([&]() { detached->getCode(); }));
    detached->commitToServicesDispatcher();
    // The same object and the same call as two lines above: only the commit in between turns the
    // free read into a guarded one.
    EXPECT_TRUE(throwsOffDispatcher([&]() { detached->getCode(); }));
}
