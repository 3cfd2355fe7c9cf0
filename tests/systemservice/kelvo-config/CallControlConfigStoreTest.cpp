// The read-only call-control configuration stores: every server key of both
// key maps reaches its client key, the value translations, the directory
// scenarios, the support field, the self-care version rule, presence servers
// from the home cluster over the service profile, and name and priority by
// store type.

#include <gtest/gtest.h>

#include <cwctype>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "draxellogger/DraxelLogger.h"
#include "kelvo-config/ParsedConfigurationViews.h"
#include "kelvo90configretriever/kelvo90configstore/Kelvo90ConfigStore.h"
#include "zarvikcoreutils/StringUtils.h"

using namespace draxel::kelvo90;
using WideMap = std::map<std::wstring, std::wstring>;

namespace {

// Used to ask for a client key in a different case from the one in the key maps.
std::wstring upper(std::wstring text) {
    for (auto& c : text) c = static_cast<wchar_t>(std::towupper(c));
    return text;
}

// The value under `key`; "<undefined>" when the store does not define it.
std::wstring valueOf(Kelvo90ConfigStore& store, const std::wstring& key) {
    // The value starts out filled so that a failed lookup is seen to clear it: getValue has to
    // leave an empty string behind and not the caller's old text.
    std::wstring value = L"stale";
    if (!store.getValue(key, value)) {
        EXPECT_EQ(value, L"");
        return L"<undefined>";
    }
    return value;
}

// The maps come in the order service profile, device, home cluster. Server hosts, version and
// self-care path stay at their defaults, so tests that need those fill a ConfigStoreMap
// themselves.
Kelvo90ConfigStore storeOf(const WideMap& serviceProfile, const WideMap& device = {}, const WideMap& homeCluster = {}) {
    ConfigStoreMap map;
    map.serviceProfileConfig = serviceProfile;
    map.deviceConfig = device;
    map.homeClusterConfig = homeCluster;
    return Kelvo90ConfigStore(KelvoConfigStoreType::KELVO90CONFIGSTORE, map);
}

std::wstring wide(const std::string& text) { return ZarvikCoreUtils::toWideString(text); }

}  // namespace

// The sizes pin both maps, so adding or removing a server key means changing the number here as
// well. A key may map to itself, as kelvo90_DiscoveredPresenceServerType does.
TEST(CallControlConfigStore, EveryServerKeyOfBothMapsReachesItsClientKeyWhateverTheCaseAsked) {
    // Both maps start with a foreign entry, because the mapper must replace what it is handed and
    // not add to it. An entry left behind would also make the sizes one too large.
    KelvoKeyMap keyMap{{L"left over", L"x"}};
    KelvoKeyMap directoryMap{{L"left over", L"x"}};
    Kelvo90ConfigStoreKeyMapper::createKeyMap(keyMap);
    Kelvo90ConfigStoreKeyMapper::createDirectoryMap(directoryMap);
    EXPECT_EQ(keyMap.size(), 59u);
    EXPECT_EQ(directoryMap.size(), 10u);
    EXPECT_EQ(keyMap.count(L"left over"), 0u);
    EXPECT_EQ(keyMap.at(L"Voicemail/Primary/Address"), L"VoicemailPrimaryServer");
    EXPECT_EQ(keyMap.at(L"kelvo90_DiscoveredPresenceServerType"), L"kelvo90_DiscoveredPresenceServerType");
    EXPECT_EQ(directoryMap.at(L"Directory/AllowQueltoUserstoSearchandAddSecurityGroups"), L"SyncSecurityGroups");

    // One store per entry (two server keys share "UpdateUrl"); values no
    // translation row knows, so each arrives as given.
    int n = 0;
    // The counter runs on across both maps, from value-1 to value-69, so each entry has a value of
    // its own and one arriving from another entry would show. Each key is asked for in upper case
    // and as written, since client keys are found in any case.
    for (const auto* map : {&keyMap, &directoryMap}) {
        for (const auto& entry : *map) {
            const std::wstring value = L"value-" + std::to_wstring(++n);
            auto store = storeOf({}, {{entry.first, value}});
            EXPECT_EQ(valueOf(store, upper(entry.second)), value) << ZarvikCoreUtils::toString(entry.first);
            EXPECT_EQ(valueOf(store, entry.second), value);
        }
    }
    // Server keys match exactly; the client key is not a server key.
    auto store = storeOf({{L"voicemail/primary/address", L"a"}, {L"VoicemailPrimaryServer", L"b"}});
    EXPECT_EQ(valueOf(store, L"VoicemailPrimaryServer"), L"<undefined>");
}

// A translation needs the exact value in the exact case; any other non-empty value is stored
// unchanged. So "true" for Directory/UseYelt becomes YELT while "TRUE" stays "TRUE", and "yes" for
// analyticsCollection stays "yes".
TEST(CallControlConfigStore, ValueTranslations) {
    struct Case {
        const wchar_t* serverKey;
        const wchar_t* serverValue;
        const wchar_t* clientKey;
        const wchar_t* stored;
    };
    // The same number can mean different things under different keys: 3 gives webconf as the
    // voicemail credentials source but voicemail as the web conference one. Two rows end undefined
    // and not empty: a false Directory/UseUserCredential, which stores nothing, and an empty
    // address, since empty values are not stored.
    const Case cases[] = {
        {L"Voicemail/VoicemailServiceCredentialsSource", L"1", L"VoiceMailService_UseCredentialsFrom", L"not_set"},
        {L"Voicemail/VoicemailServiceCredentialsSource", L"2", L"VoiceMailService_UseCredentialsFrom", L"presence"},
        {L"Voicemail/VoicemailServiceCredentialsSource", L"3", L"VoiceMailService_UseCredentialsFrom", L"webconf"},
        {L"Voicemail/VoicemailServiceCredentialsSource", L"4", L"VoiceMailService_UseCredentialsFrom", L"4"},
        {L"Conferencing/WebConfServiceCredentialsSource", L"1", L"MeetingService_UseCredentialsFrom", L"not_set"},
        {L"Conferencing/WebConfServiceCredentialsSource", L"2", L"MeetingService_UseCredentialsFrom", L"presence"},
        {L"Conferencing/WebConfServiceCredentialsSource", L"3", L"MeetingService_UseCredentialsFrom", L"voicemail"},
        {L"Directory/UseYelt", L"true", L"DirectoryServerType", L"YELT"},
        {L"Directory/UseYelt", L"false", L"DirectoryServerType", L"Qod"},
        {L"Directory/UseYelt", L"TRUE", L"DirectoryServerType", L"TRUE"},
        {L"Directory/UseUserCredential", L"true", L"LDAP_UseCredentialsFrom", L"CORVIX"},
        {L"Directory/UseUserCredential", L"false", L"LDAP_UseCredentialsFrom", L"<undefined>"},
        {L"automaticallyStartInPhoneControl", L"0", L"InitialPhoneSelection", L"softphone"},
        {L"automaticallyStartInPhoneControl", L"1", L"InitialPhoneSelection", L"deskphone"},
        {L"Ostrel/Primary/ProductType", L"Nubra (Ostrel)", L"DiscoveredPresenceServerType", L"Nubra"},
        {L"Ostrel/Primary/ProductType", L"Kelvo (Ostrel)", L"DiscoveredPresenceServerType", L"Lorvik"},
        {L"Ostrel/Primary/ProductType", L"Other", L"DiscoveredPresenceServerType", L"Other"},
        {L"Conferencing/Primary/ProductType", L"Nubra (Conferencing)", L"Meeting_Server_Type", L"Nubra"},
        {L"Conferencing/Backup1/ProductType", L"Nubra (Conferencing)", L"Meeting_Server_Type_Backup", L"Nubra"},
        {L"Conferencing/Backup2/ProductType", L"Nubra (Conferencing)", L"Meeting_Server_Type_Backup2", L"Nubra"},
        {L"Conferencing/Backup2/ProductType", L"nubra (conferencing)", L"Meeting_Server_Type_Backup2",
         L"nubra (conferencing)"},
        {L"displayContactPhotos", L"0", L"ShowContactPictures", L"false"},
        {L"automaticallyControlTetheredDeskPhone", L"1", L"ControlTetheredDeskphone", L"true"},
        {L"extendAndConnectCapability", L"1", L"AllowExtendAndConnect", L"true"},
        {L"numberLookupsOnDirectory", L"0", L"AllowDirectoryNumberLookups", L"false"},
        {L"analyticsCollection", L"1", L"UseAnalytics", L"true"},
        {L"analyticsCollection", L"yes", L"UseAnalytics", L"yes"},
        {L"Voicemail/Primary/Address", L"", L"VoicemailPrimaryServer", L"<undefined>"},
    };
    for (const auto& c : cases) {
        // Through the device map, which has no presence handling of its own.
        auto store = storeOf({}, {{c.serverKey, c.serverValue}});
        EXPECT_EQ(valueOf(store, c.clientKey), c.stored)
            << ZarvikCoreUtils::toString(c.serverKey) << " = " << ZarvikCoreUtils::toString(c.serverValue);
    }
}

// The filled slots are taken in the order Primary, Backup1, Backup2: the first becomes the primary
// server and the next one the secondary. With all three filled the third is not used, which is why
// that row gives the same scenario as Primary with Backup1.
TEST(CallControlConfigStore, DirectoryScenariosPickThePrimaryAndSecondarySlots) {
    struct Case {
        bool primary, backup1, backup2;
        Kelvo90ConfigStore::DirectoryScenario::Scenario scenario;
        const wchar_t* primaryServer;
        const wchar_t* secondaryServer;
    };
    using S = Kelvo90ConfigStore::DirectoryScenario;
    const Case cases[] = {
        {true, false, false, S::PRIMARY_ONLY, L"p.lan", L"<undefined>"},
        {true, true, false, S::PRIMARY_AND_BACKUP1, L"p.lan", L"b1.lan"},
        {true, true, true, S::PRIMARY_AND_BACKUP1, L"p.lan", L"b1.lan"},
        {true, false, true, S::PRIMARY_AND_BACKUP2, L"p.lan", L"b2.lan"},
        {false, true, false, S::BACKUP1_ONLY, L"b1.lan", L"<undefined>"},
        {false, true, true, S::BACKUP1_AND_BACKUP2, L"b1.lan", L"b2.lan"},
        {false, false, true, S::BACKUP2_ONLY, L"b2.lan", L"<undefined>"},
        {false, false, false, S::NONE, L"<undefined>", L"<undefined>"},
    };
    const wchar_t* const slots[] = {L"Primary", L"Backup1", L"Backup2"};
    const wchar_t* const hosts[] = {L"p.lan", L"b1.lan", L"b2.lan"};
    const wchar_t* const protocols[] = {L"SSL", L"TCP", L"UDP"};
    const wchar_t* const connectionTypes[] = {L"2", L"1", L"3"};
    for (const auto& c : cases) {
        const bool set[] = {c.primary, c.backup1, c.backup2};
        Kelvo90ConfigStore::DirectoryType type;
        WideMap profile;
        // Only ProductType marks a slot as filled. Address, port and the rest are set for all
        // three slots in each case, so a store that went by the address would pick p.lan even
        // where the primary slot is meant to be off.
        for (int i = 0; i < 3; ++i) {
            const std::wstring p = std::wstring(L"Directory/") + slots[i];
            if (set[i]) profile[p + L"/ProductType"] = L"Directory server";
            profile[p + L"/Address"] = hosts[i];
            // The ports are 3268, 3269 and 3270, so a port tells which slot it was read from.
            profile[p + L"/Port"] = std::to_wstring(3268 + i);
            profile[p + L"/Protocol"] = protocols[i];
            profile[p + L"/ConnectionType"] = connectionTypes[i];
            profile[p + L"/UriPrefix"] = std::wstring(L"prefix-") + slots[i];
        }
        // The scenario depends only on which fields are non-empty, so any text will do here.
        type.primary = set[0] ? L"x" : L"";
        type.backup1 = set[1] ? L"x" : L"";
        type.backup2 = set[2] ? L"x" : L"";
        EXPECT_EQ(S::fromDirectoryType(type), c.scenario);
        auto store = storeOf(profile);
        const auto label = ::testing::Message() << "scenario " << c.scenario;
        EXPECT_EQ(valueOf(store, L"PrimaryServerName"), c.primaryServer) << label;
        EXPECT_EQ(valueOf(store, L"SecondaryServerName"), c.secondaryServer) << label;
        // The index of the slot expected as primary, worked out from the expected host name; it
        // picks the port, protocol, connection type and prefix that must come with it. -1 stands
        // for no directory at all.
        const int primary = c.scenario == S::NONE                        ? -1
                            : std::wstring(c.primaryServer) == L"p.lan"  ? 0
                            : std::wstring(c.primaryServer) == L"b1.lan" ? 1
                                                                         : 2;
        if (primary < 0) {
            // With no slot filled none of the slot details may reach a client key, although the
            // profile holds all of them.
            for (const auto* key : {L"ServerPort1", L"ServerPort2", L"UseSSL", L"ConnectionType", L"UriPrefix"}) {
                EXPECT_EQ(valueOf(store, key), L"<undefined>") << label;
            }
            continue;
        }
        EXPECT_EQ(valueOf(store, L"ServerPort1"), std::to_wstring(3268 + primary)) << label;
        // SSL -> 1, TCP -> 0, anything else stores nothing; "2" -> 1, "1" -> 0.
        const wchar_t* const ssl[] = {L"1", L"0", L"<undefined>"};
        const wchar_t* const connection[] = {L"1", L"0", L"<undefined>"};
        // For Backup1 alone the index is 1, so TCP gives UseSSL 0 and connection type "1" gives 0.
        // For Backup2 alone, UDP and "3" leave both keys undefined.
        EXPECT_EQ(valueOf(store, L"UseSSL"), ssl[primary]) << label;
        EXPECT_EQ(valueOf(store, L"ConnectionType"), connection[primary]) << label;
        EXPECT_EQ(valueOf(store, L"UriPrefix"), std::wstring(L"prefix-") + slots[primary]) << label;
        const std::wstring secondary = c.secondaryServer;
        // The second port must belong to the slot that gave the secondary server: with Primary and
        // Backup2 filled it is 3270, not the 3269 of the skipped Backup1.
        EXPECT_EQ(valueOf(store, L"ServerPort2"), secondary == L"b1.lan"   ? L"3269"
                                                  : secondary == L"b2.lan" ? L"3270"
                                                                           : L"<undefined>")
            << label;
    }
}

// Pairs are separated by semicolons and split at their first equals sign, so a value may itself
// contain one. The last pair needs no semicolon after it.
TEST(CallControlConfigStore, SupportFieldPairs) {
    struct Case {
        const wchar_t* text;
        WideMap parsed;
    };
    // In the first row "c" has no equals sign and "=4" has no key, so both are dropped, while
    // "d=x=y" gives d the value x=y. Spaces around keys and values are trimmed but tabs are kept,
    // a repeated key takes its last value, and an escape such as %3B stays as written. An empty
    // value is kept by the parser; it is the store that leaves it out.
    const Case cases[] = {
        {L" a = 1 ;b=2;c;=4;d=x=y", {{L"a", L"1"}, {L"b", L"2"}, {L"d", L"x=y"}}},
        {L"a=1;a=2;", {{L"a", L"2"}}},
        {L";;;a=;  =  ;", {{L"a", L""}}},
        {L"\tk\t=v", {{L"\tk\t", L"v"}}},
        {L"", {}},
        {L"no pairs at all", {}},
        {L"k=v%3B;", {{L"k", L"v%3B"}}},
    };
    for (const auto& c : cases) {
        WideMap parsed;
        Kelvo90SupportFieldParser::parse(c.text, parsed);
        EXPECT_EQ(parsed, c.parsed) << ZarvikCoreUtils::toString(c.text);
    }
    // A long field is read without recursion.
    std::wstring many;
    for (int i = 0; i < 200000; ++i) many += L"k" + std::to_wstring(i % 7) + L"=v;";
    WideMap parsed;
    Kelvo90SupportFieldParser::parse(many, parsed);
    // The keys repeat from k0 to k6, so the 200000 pairs end as seven entries.
    EXPECT_EQ(parsed.size(), 7u);

    // In a store: pairs under their lower-cased keys, stored after the
    // service profile, so the support field wins; the empty value is not
    // stored. The device key matches "MorvaneSupportField" in any case.
    auto store = storeOf({{L"UpdateUrl", L"https://profile.lan/"}},
                         {{L"MORVANESUPPORTFIELD", L"UpdateUrl=https://field.lan/; Custom_Key = on ;empty="}});
    EXPECT_EQ(valueOf(store, L"updateurl"), L"https://field.lan/");
    // Spaces around the key and the value are trimmed before storing, and the lookup ignores case,
    // so the pair is found under the upper-case name.
    EXPECT_EQ(valueOf(store, L"CUSTOM_KEY"), L"on");
    EXPECT_EQ(valueOf(store, L"empty"), L"<undefined>");
}

TEST(CallControlConfigStore, SelfCareUrlOnlyFromVersionTenWithPortalAndPath) {
    struct Case {
        const wchar_t* version;
        bool supported;
    };
    // The digits at the start decide, read as a number that must be at least 10. So "10-beta" and
    // "010.1" count as 10 and pass, and "009" counts as 9 and fails. Text that does not start with
    // a digit, even by one leading space, is not supported. Twenty nines are more than 64 bits
    // hold and must still count as large, not wrap round or fail.
    const Case cases[] = {{L"9.1.2", false},  {L"10.5", true}, {L"11", true},
                          {L"10-beta", true}, {L"0.9", false}, {L"", false},
                          {L"v12", false},    {L" 12", false}, {L"99999999999999999999", true},
                          {L"009", false},    {L"010.1", true}};
    for (const auto& c : cases) {
        EXPECT_EQ(Kelvo90ConfigStore::supportsSelfCare(c.version), c.supported) << ZarvikCoreUtils::toString(c.version);
    }
    draxellogger::LogCapture capture;
    // A version without leading digits is refused and also logged, with the offending text in the
    // message.
    EXPECT_FALSE(Kelvo90ConfigStore::supportsSelfCare(L"abc"));
    EXPECT_TRUE(capture.contains("Error: abc is not a valid call-control server version."));

    struct StoreCase {
        const wchar_t* version;
        const wchar_t* portal;
        const wchar_t* path;
        const wchar_t* url;
    };
    const StoreCase stores[] = {
        {L"10.5", L"cm1.lan", L"/ucmuser", L"https://cm1.lan/ucmuser"},
        {L"9.1.2", L"cm1.lan", L"/ucmuser", L"<undefined>"},
        {L"10.5", L"", L"/ucmuser", L"<undefined>"},
        {L"10.5", L"cm1.lan", L"", L"<undefined>"},
    };
    for (const auto& c : stores) {
        ConfigStoreMap map;
        // A row with an empty portal leaves the key out of the profile altogether, so this covers
        // a missing portal and not one set to an empty string.
        if (*c.portal) map.serviceProfileConfig[L"portalDefaultServer"] = c.portal;
        map.kelvoVersion = c.version;
        map.homeCarePath = c.path;
        Kelvo90ConfigStore store(KelvoConfigStoreType::KELVO90CONFIGSTORE, map);
        EXPECT_EQ(valueOf(store, L"SelfCareUrl"), c.url) << ZarvikCoreUtils::toString(c.version);
    }

    // This store holds a single key and takes its URL ready-made, with no version check or portal
    // involved.
    Kelvo90DefaultSelfCareHybridFlowConfigStore selfCare("https://portal.lan/self");
    std::wstring value;
    EXPECT_TRUE(selfCare.getValue(L"selfcareurl", value));
    EXPECT_EQ(value, L"https://portal.lan/self");
    // Unlike the stores above, this one compares the key exactly, so only the lower-case form is
    // found. A miss still clears the value left by the lookup before it.
    EXPECT_FALSE(selfCare.getValue(L"SelfCareUrl", value));
    EXPECT_EQ(value, L"");
    EXPECT_EQ(selfCare.getKeys(), std::vector<std::wstring>{L"selfcareurl"});
    EXPECT_EQ(selfCare.getName(), "KelvoHybridConfigStore");
    // The name and priority are those of the hybrid store type, and the cached priority is one
    // above the plain one.
    EXPECT_EQ(selfCare.getPriority(), 38);
    EXPECT_EQ(selfCare.getCachedPriority(), 39);
    EXPECT_FALSE(selfCare.storeValue(L"selfcareurl", L"x"));
    EXPECT_TRUE(selfCare.isReadOnly());
}

// Servers from the home cluster replace both the type and the addresses of the service profile.
// Without them the profile's addresses are used only when its product type translates to Lorvik.
TEST(CallControlConfigStore, PresenceFromTheHomeClusterOverTheServiceProfile) {
    // The key names are taken from HomeClusterConfig and not written out again, so a change there
    // reaches this test by itself. They are narrow strings and the store's maps are wide, hence
    // the conversion.
    const std::wstring primaryKey = wide(HomeClusterConfig::getPrimaryOstrelServerConfigKey());
    const std::wstring backup1Key = wide(HomeClusterConfig::getPrimaryBackupOstrelServerConfigKey());
    const std::wstring backup2Key = wide(HomeClusterConfig::getSecondaryBackupOstrelServerConfigKey());
    const WideMap profile = {{L"Ostrel/Primary/Address", L"sp1.lan"},
                             {L"Ostrel/Backup1/Address", L"sp2.lan"},
                             {L"Ostrel/Backup2/Address", L"sp3.lan"}};
    struct Case {
        const char* name;
        const wchar_t* productType;
        bool homeCluster;
        const wchar_t* type;
        const wchar_t* address;
        const wchar_t* address2;
    };
    // The first row shows the override: the profile says Nubra, yet the type is Lorvik and the
    // addresses are hc1.lan and hc2.lan. With Nubra and no home cluster the type is kept but the
    // addresses stay undefined, although the profile still lists sp1.lan to sp3.lan. The last row
    // shows that addresses without a type are not stored either.
    const Case cases[] = {
        {"home cluster, profile says Nubra", L"Nubra (Ostrel)", true, L"Lorvik", L"hc1.lan", L"hc2.lan"},
        {"home cluster, no profile type", nullptr, true, L"Lorvik", L"hc1.lan", L"hc2.lan"},
        {"profile Lorvik only", L"Kelvo (Ostrel)", false, L"Lorvik", L"sp1.lan", L"sp2.lan"},
        {"profile Nubra only", L"Nubra (Ostrel)", false, L"Nubra", L"<undefined>", L"<undefined>"},
        {"nothing", nullptr, false, L"<undefined>", L"<undefined>", L"<undefined>"},
    };
    for (const auto& c : cases) {
        WideMap serviceProfile = profile;
        if (c.productType) serviceProfile[L"Ostrel/Primary/ProductType"] = c.productType;
        WideMap homeCluster;
        if (c.homeCluster) homeCluster = {{primaryKey, L"hc1.lan"}, {backup1Key, L"hc2.lan"}, {backup2Key, L"hc3.lan"}};
        auto store = storeOf(serviceProfile, {}, homeCluster);
        EXPECT_EQ(valueOf(store, L"kelvo90_DiscoveredPresenceServerType"), c.type) << c.name;
        EXPECT_EQ(valueOf(store, L"DiscoveredPresenceServerType"), c.type) << c.name;
        // The primary server is stored under a plain and a numbered key, each with and without the
        // prefix, so all four have to agree.
        for (const auto* key : {L"PresenceServerAddress", L"PresenceServerAddress1", L"kelvo90_PresenceServerAddress",
                                L"kelvo90_PresenceServerAddress1"}) {
            EXPECT_EQ(valueOf(store, key), c.address) << c.name;
        }
        // The number 2 means the first backup server, since the primary already holds number 1.
        EXPECT_EQ(valueOf(store, L"PresenceServerAddress2"), c.address2) << c.name;
        EXPECT_EQ(valueOf(store, L"kelvo90_PresenceServerAddress2"), c.address2) << c.name;
    }
}

// Covers the server lists, the refusal of writes, and how name, priority and printed text follow
// from the store type.
TEST(CallControlConfigStore, ServersNamePriorityAndTheReadOnlyInterface) {
    ConfigStoreMap map;
    // Host 2 is left empty here and host 3 among the TFTP servers, so both a gap in the middle and
    // one at the end are tried.
    map.yeltHost1 = L"cm1.lan";
    map.yeltHost3 = L"cm3.lan";
    map.tftpHost1 = L"tftp1.lan";
    map.tftpHost2 = L"tftp2.lan";
    // The empty servers are logged while the store is being built, so the capture has to exist
    // before the store does.
    draxellogger::LogCapture capture;
    Kelvo90ConfigStore store(KelvoConfigStoreType::KELVO90CONFIGSTORE, map);
    EXPECT_TRUE(capture.contains("TARNIC Server 2 was empty, not added into configStore."));
    EXPECT_TRUE(capture.contains("TFTPT Server 3 was empty, not added into configStore."));
    // The message about having no server at all must stay out when only some of the hosts are
    // empty.
    EXPECT_FALSE(capture.contains("TARNIC Server was empty"));
    EXPECT_EQ(valueOf(store, L"TarnicServer1"), L"cm1.lan");
    EXPECT_EQ(valueOf(store, L"kelvo90_TarnicServer1"), L"cm1.lan");
    EXPECT_EQ(valueOf(store, L"tarnicserver2"), L"<undefined>");
    // A gap does not move the later servers up: host 3 keeps its number although there is no
    // server 2.
    EXPECT_EQ(valueOf(store, L"kelvo90_TarnicServer3"), L"cm3.lan");
    EXPECT_EQ(valueOf(store, L"kelvo90_TftpServer2"), L"tftp2.lan");
    // Keys come back in lower case and sorted. Four hosts are set and each is stored with and
    // without the prefix, which makes eight keys; the empty hosts leave none.
    EXPECT_EQ(store.getKeys(),
              (std::vector<std::wstring>{L"kelvo90_tarnicserver1", L"kelvo90_tarnicserver3", L"kelvo90_tftpserver1",
                                         L"kelvo90_tftpserver2", L"tarnicserver1", L"tarnicserver3", L"tftpserver1",
                                         L"tftpserver2"}));
    EXPECT_FALSE(store.storeValue(L"TftpServer3", L"x"));
    EXPECT_FALSE(store.removeValue(L"TftpServer1"));
    // This call returns nothing, so the lookup after it is what shows that the values were kept.
    store.removeAllValues();
    EXPECT_EQ(valueOf(store, L"TftpServer1"), L"tftp1.lan");
    EXPECT_TRUE(store.isReadOnly());
    EXPECT_FALSE(store.isLocal());
    EXPECT_TRUE(store.waitForStoreReady());
    EXPECT_TRUE(store.shouldCacheConfigStore());
    // The sensitive key is named whether or not the store holds it; the eight keys listed above do
    // not include it.
    EXPECT_EQ(store.getSensitiveKeys(), std::vector<std::wstring>{L"ConnectionPassword"});

    // The type is a plain number here so that a row can also hold one that has no name.
    struct Case {
        int type;
        const char* name;
        int priority;
        const char* printed;
    };
    // An unknown type such as 7 takes the name and priority of type 0, but its printed text gives
    // the number so that a log still shows what was passed.
    const Case cases[] = {{0, "Kelvo90ConfigStore", 25, "KELVO90CONFIGSTORE"},
                          {1, "KelvoHybridConfigStore", 38, "KELVOHYBRIDCONFIGSTORE"},
                          {7, "Kelvo90ConfigStore", 25, "Unrecognised Config Store Type. Value : '7'"}};
    for (const auto& c : cases) {
        const auto type = static_cast<KelvoConfigStoreType::Type>(c.type);
        // The map is empty, so the name and the priority can only come from the type. The cached
        // priorities are then 26, 39 and 26.
        Kelvo90ConfigStore typed(type, ConfigStoreMap());
        EXPECT_EQ(typed.getName(), c.name);
        EXPECT_EQ(typed.getPriority(), c.priority);
        EXPECT_EQ(typed.getCachedPriority(), c.priority + 1);
        std::ostringstream printed;
        printed << type;
        EXPECT_EQ(printed.str(), c.printed);
    }
}
