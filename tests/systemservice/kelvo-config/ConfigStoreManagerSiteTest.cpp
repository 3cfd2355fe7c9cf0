// The call-control store manager against the real configuration service:
// the stores it adds answer under their names and priorities, the directory
// password is marked sensitive before any observer sees it, and the service
// discovery puts first comes from the presence type or the phone servers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CallControlTestSupport.h"
#include "DispatcherDrain.h"
#include "configservice/ConfigFeatureSet.h"
#include "configservice/ConfigServiceImpl.h"
#include "draxellogger/DraxelLogger.h"
#include "kelvo90configretriever/Kelvo90ConfigStoreManager.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "zarvikcoreutils/StringUtils.h"

using draxel::kelvo90::KelvoConfigStoreType;
using DraxelUnified::ConnectionInformation;
using DraxelUnified::Kelvo90ConfigProviderResult;
using DraxelUnified::Kelvo90ConfigStoreManager;
using DraxelUnified::ServiceDiscoveryHandlerResult;
using DraxelUnified::ServiceDiscoveryHandlerResultCode;
using DraxelUnified::ServiceInformation;
using DraxelUnified::ServiceRecord;

namespace {

// Runs each test against a started configuration service. The tests hand factory() to a manager,
// which adds its stores to that service, and lookup() reads them back through config_, so a test
// sees what any reader of the configuration would see.
class ConfigStoreManagerTest : public calltest::CallControlTest {
protected:
    // The base class sets up first, then the service is started, and only then is its feature set
    // fetched. A fatal assertion in SetUp makes gtest skip the test body, so the tests and
    // lookup() can use config_ without checking it again.
    void SetUp() override {
        CallControlTest::SetUp();
        startConfigService();
        config_ = configuration();
        ASSERT_TRUE(config_);
    }

    // Defined, its value and the store that answered.
    std::string lookup(const std::wstring& key) {
        std::wstring value;
        std::wstring store;
        bool legacy = false;
        // A key no store answers gives "<undefined>", which keeps it apart from a key defined with
        // an empty value; that one would read " from " and the store name.
        if (!config_->getConfig(key, value, store, legacy, false)) return "<undefined>";
        return ZarvikCoreUtils::toString(value) + " from " + ZarvikCoreUtils::toString(store);
    }

    std::shared_ptr<DraxelUnified::ConfigFeatureSet> config_;
};

// Builds a result as if the server had answered successfully. Hosts that are left out stay empty
// strings, so a case names only the servers it is about.
Kelvo90ConfigProviderResult resultWith(const std::map<std::wstring, std::wstring>& serviceProfile,
                                       const std::wstring& tftp1 = L"", const std::wstring& tftp2 = L"",
                                       const std::wstring& tftp3 = L"", const std::wstring& yelt1 = L"") {
    Kelvo90ConfigProviderResult result;
    result.code = DraxelUnified::Kelvo90ConfigProviderResultCode::SUCCESS_FROM_SERVER;
    result.configStoreMap.serviceProfileConfig = serviceProfile;
    result.configStoreMap.tftpHost1 = tftp1;
    result.configStoreMap.tftpHost2 = tftp2;
    result.configStoreMap.tftpHost3 = tftp3;
    result.configStoreMap.yeltHost1 = yelt1;
    return result;
}

// The connection expected for a phone server. Only the address and the label differ between
// servers; the other three fields are the same for all of them.
ConnectionInformation phone(const std::string& address, const char* label) {
    return ConnectionInformation(0, address, label, "external", "tcp");
}

}  // namespace

// Each call stores the result it is given and then answers from what was stored. The product type
// decides first; without a presence type it knows, the answer is built from the phone servers.
TEST_F(ConfigStoreManagerTest, ThePriorityServiceFollowsThePresenceTypeOrThePhoneServers) {
    struct Case {
        const char* name;
        Kelvo90ConfigProviderResult result;
        ServiceDiscoveryHandlerResult expected;
    };
    const std::map<std::wstring, std::wstring> lorvik = {{L"Ostrel/Primary/Address", L"presence.cc.lan"},
                                                         {L"Ostrel/Primary/ProductType", L"Kelvo (Ostrel)"}};
    const std::map<std::wstring, std::wstring> nubra = {{L"Ostrel/Primary/ProductType", L"Nubra (Ostrel)"}};
    // Has the same address as the Lorvik profile and differs only in its product type, so the case
    // that uses it shows that the type picks the branch, not the presence of an address.
    const std::map<std::wstring, std::wstring> other = {{L"Ostrel/Primary/Address", L"presence.cc.lan"},
                                                        {L"Ostrel/Primary/ProductType", L"Other (Ostrel)"}};
    using Code = ServiceDiscoveryHandlerResultCode;
    // The presence cases also carry a TFTP host, which must not show up in their answers. In the
    // telephony case cm1, from yeltHost1, comes first, then the TFTP hosts in order; the empty
    // second host is skipped, so three hosts give three connections. With no host at all the
    // result is a failure with an empty list.
    const Case cases[] = {
        {"Lorvik presence", resultWith(lorvik, L"tftp1.cc.lan"),
         ServiceDiscoveryHandlerResult(
             Code::SUCCESS,
             {ServiceInformation(ServiceRecord::LORVIK,
                                 {ConnectionInformation(0, "presence.cc.lan", "_lorviklogin", "internal", "tcp")})})},
        // The store keeps no address for a Nubra service profile.
        {"Nubra presence", resultWith(nubra, L"tftp1.cc.lan"),
         ServiceDiscoveryHandlerResult(
             Code::SUCCESS, {ServiceInformation(ServiceRecord::NUBRA,
                                                {ConnectionInformation(0, "", "_xmpp-client", "external", "tcp")})})},
        {"unknown type takes the telephony branch", resultWith(other, L"tftp1.cc.lan", L"", L"tftp3.cc.lan", L"cm1"),
         ServiceDiscoveryHandlerResult(
             Code::SUCCESS,
             {ServiceInformation(ServiceRecord::CORVIX_LEGACY,
                                 {phone("cm1", "_morvane-phone-http"), phone("tftp1.cc.lan", "_morvane-phone-tftp"),
                                  phone("tftp3.cc.lan", "_morvane-phone-tftp")})})},
        {"only TftpServer2", resultWith({}, L"", L"tftp2.cc.lan"),
         ServiceDiscoveryHandlerResult(
             Code::SUCCESS,
             {ServiceInformation(ServiceRecord::CORVIX_LEGACY, {phone("tftp2.cc.lan", "_morvane-phone-tftp")})})},
        {"nothing found", resultWith({}), ServiceDiscoveryHandlerResult(Code::FAILED_KELVO90_NO_CONFIGURATION, {})},
    };
    // One manager serves all the cases, so nothing but the removal at the end of each round
    // separates them.
    Kelvo90ConfigStoreManager manager(factory());
    for (const auto& c : cases) {
        EXPECT_EQ(manager.getServiceFromKelvo90ConfigStore(c.result), c.expected) << c.name;
        // The removal has to succeed, which also shows that every case added a store under this
        // name, even the one that finds nothing. A store left behind could answer for the next
        // case with old keys, so the test stops here if it fails.
        ASSERT_TRUE(config_->removeConfigStore("Kelvo90ConfigStore")) << c.name;
    }
}

TEST_F(ConfigStoreManagerTest, StoresAnswerByNameAndOnlyTheCallControlStoreMarksTheProfileActive) {
    // The hybrid store is added alone first. Adding both at once could not show which of the two
    // marks the profile active.
    Kelvo90ConfigStoreManager manager(factory());
    manager.addKelvoConfigMapToKelvoHybridConfigStore(
        resultWith({{L"Voicemail/Primary/Address", L"vm-hybrid.cc.lan"}}, L"tftp-hybrid.cc.lan"));
    EXPECT_EQ(lookup(L"KelvoServiceProfileActive"), "<undefined>");
    EXPECT_EQ(lookup(L"VoicemailPrimaryServer"), "vm-hybrid.cc.lan from KelvoHybridConfigStore");

    manager.addKelvoConfigMapToConfigStore(KelvoConfigStoreType::KELVO90CONFIGSTORE,
                                           resultWith({{L"Voicemail/Primary/Address", L"vm.cc.lan"}}));
    // Only the first four characters are compared, so the value has to be true while the name of
    // the store that answers is left open.
    EXPECT_EQ(lookup(L"KelvoServiceProfileActive").substr(0, 4), "true");
    // 25 answers before 38; a key only the hybrid store holds still answers.
    EXPECT_EQ(lookup(L"voicemailprimaryserver"), "vm.cc.lan from Kelvo90ConfigStore");
    // The second result left its first TFTP host empty. That must not hide the hybrid store's
    // value, although the Kelvo90 store is asked first.
    EXPECT_EQ(lookup(L"TftpServer1"), "tftp-hybrid.cc.lan from KelvoHybridConfigStore");

    // Without a configuration feature set nothing is added and nothing found.
    Kelvo90ConfigStoreManager orphan(nullptr);
    // Opened after the manager is constructed, so it holds only what the two calls below log.
    draxellogger::LogCapture capture;
    orphan.addSelfCareUrlToKelvoHybridConfigStore("https://portal.cc.lan/self");
    // This is the same code a store without any servers gives, so the log line checked next is
    // what tells the two situations apart.
    EXPECT_EQ(orphan.getPriorityServiceInformationItemFromKelvo90ConfigStore(),
              ServiceDiscoveryHandlerResult(ServiceDiscoveryHandlerResultCode::FAILED_KELVO90_NO_CONFIGURATION, {}));
    EXPECT_TRUE(
        capture.contains("The Config Service Feature set does not exist! Cannot get the priority service information"));
    // Read through the live service, which the manager without a factory had no way to reach.
    EXPECT_EQ(lookup(L"selfcareurl"), "<undefined>");
}

// A directory password that reaches a store is marked sensitive before the
// store is added: no log line of the adding, the observers' re-reads or a
// lookup holds it, and the value still answers.
TEST_F(ConfigStoreManagerTest, TheDirectoryPasswordIsMarkedBeforeTheStoreIsAdded) {
    Kelvo90ConfigStoreManager manager(factory());
    // Captures from the most detailed level and starts before the store is added, so the lines
    // written while adding it are searched as well.
    draxellogger::LogCapture capture(draxellogger::Level::Trace);
    manager.addKelvoConfigMapToConfigStore(
        KelvoConfigStoreType::KELVO90CONFIGSTORE,
        resultWith({{L"Directory/Password", L"Dir-Secret-4711"}, {L"Directory/DN", L"cn=reader"}}));
    // The directory password is published under the key ConnectionPassword. Marking it sensitive
    // affects what is logged, not what a caller gets back.
    EXPECT_EQ(lookup(L"ConnectionPassword"), "Dir-Secret-4711 from Kelvo90ConfigStore");
    // Runs the work queued on the services dispatcher and then the background work, so that
    // whatever these log is in the capture before it is searched.
    factory()->getServicesDispatcher()->pumpAll();
    zarviktest::drainBackground(*factory()->getBackgroundDispatcher());
    auto service = factory()->getService<DraxelUnified::ConfigService>();
    ASSERT_TRUE(service);
    auto value = service->getConfig(L"ConnectionPassword");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->getValue(), L"Dir-Secret-4711");
    service->logConfig();
    // Shows that the password's entry really was logged, with its value masked. Without this the
    // search below would also pass if the entry had never been written.
    EXPECT_TRUE(capture.contains("Value - [VALUE_HIDDEN] valueStoreName [Kelvo90ConfigStore]"));
    for (const auto& message : capture.messages()) {
        EXPECT_EQ(message.find("Dir-Secret-4711"), std::string::npos) << message;
    }
    EXPECT_TRUE(capture.contains("Kelvo90ConfigStore"));
}
