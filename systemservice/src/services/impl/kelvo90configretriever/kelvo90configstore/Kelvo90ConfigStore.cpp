/*
 * Turns the configuration fetched from a call-control server into a store of client settings. The
 * constructor does all the filling: it builds the key maps, then passes the service profile, the
 * device configuration, the directory slots, the server hosts and the presence servers through
 * them. Most values are renamed and translated by addConfigValueIfInKeyMap(), and all end in
 * addQueltoConfigValue(), which keeps them under lowercase keys. A later value replaces an earlier
 * one, so the order of the steps decides which source wins. A second, much smaller store answers
 * the self-care address alone.
 */
#include "kelvo90configretriever/kelvo90configstore/Kelvo90ConfigStore.h"

#include <cwctype>
#include <utility>

#include "draxellogger/DraxelLogger.h"
#include "kelvo-config/ParsedConfigurationViews.h"
#include "zarvikcoreutils/StringUtils.h"

namespace draxel {
namespace kelvo90 {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.config");

// Client keys that map to themselves. They let the code below pass a client key through
// addConfigValueIfInKeyMap(), which drops names found in neither map.
const wchar_t* const kSelfKeys[] = {
    L"TarnicServer1",
    L"TarnicServer2",
    L"TarnicServer3",
    L"kelvo90_TarnicServer1",
    L"kelvo90_TarnicServer2",
    L"kelvo90_TarnicServer3",
    L"TftpServer1",
    L"TftpServer2",
    L"TftpServer3",
    L"kelvo90_TftpServer1",
    L"kelvo90_TftpServer2",
    L"kelvo90_TftpServer3",
    L"selfcareurl",
    L"PresenceServerAddress",
    L"PresenceServerAddress1",
    L"PresenceServerAddress2",
    L"PresenceServerAddress3",
    L"kelvo90_PresenceServerAddress",
    L"kelvo90_PresenceServerAddress1",
    L"kelvo90_PresenceServerAddress2",
    L"kelvo90_PresenceServerAddress3",
    L"kelvo90_DiscoveredPresenceServerType",
};

// Server key on the left, client key on the right. Two server keys lead to UpdateUrl; entries are
// visited in key order and uppercase sorts before lowercase, so within one source the value of
// queltoForWindowsSoftwareUpdateServerUrl replaces that of UpdateUrl.
const std::pair<const wchar_t*, const wchar_t*> kKeyPairs[] = {
    {L"Voicemail/Primary/Address", L"VoicemailPrimaryServer"},
    {L"Voicemail/Backup1/Address", L"VoicemailBackup1Server"},
    {L"Voicemail/Backup2/Address", L"VoicemailBackup2Server"},
    {L"Voicemail/Primary/Protocol", L"VVM_Mailstore_ImapProtocol_0"},
    {L"Voicemail/VoicemailServiceCredentialsSource", L"VoiceMailService_UseCredentialsFrom"},
    {L"Conferencing/Primary/Address", L"Meeting_Server_Address"},
    {L"Conferencing/Primary/Port", L"Meeting_Server_Port"},
    {L"Conferencing/Primary/Protocol", L"Meeting_Server_Protocol"},
    {L"Conferencing/Primary/ProductType", L"Meeting_Server_Type"},
    {L"Conferencing/Backup1/Address", L"Meeting_Server_Address_Backup"},
    {L"Conferencing/Backup1/Port", L"Meeting_Server_Port_Backup"},
    {L"Conferencing/Backup1/Protocol", L"Meeting_Server_Protocol_Backup"},
    {L"Conferencing/Backup1/ProductType", L"Meeting_Server_Type_Backup"},
    {L"Conferencing/Backup2/Address", L"Meeting_Server_Address_Backup2"},
    {L"Conferencing/Backup2/Port", L"Meeting_Server_Port_Backup2"},
    {L"Conferencing/Backup2/Protocol", L"Meeting_Server_Protocol_Backup2"},
    {L"Conferencing/Backup2/ProductType", L"Meeting_Server_Type_Backup2"},
    {L"Conferencing/WebConfServiceCredentialsSource", L"MeetingService_UseCredentialsFrom"},
    {L"Ostrel/Primary/ProductType", L"DiscoveredPresenceServerType"},
    {L"CTI/Primary/Address", L"CtiServer1"},
    {L"CTI/Backup1/Address", L"CtiServer2"},
    {L"CTI/Backup2/Address", L"CtiServer3"},
    {L"Directory/UseYelt", L"DirectoryServerType"},
    {L"fileTypeToBlockInTransfer", L"Disallowed_File_Transfer_Types"},
    {L"automaticallyStartInPhoneControl", L"InitialPhoneSelection"},
    {L"queltoForWindowsSoftwareUpdateServerUrl", L"UpdateUrl"},
    {L"UpdateUrl", L"UpdateUrl"},
    {L"problemReportServerUrl", L"PrtLogServerUrl"},
    {L"analyticsServerUrl", L"AnalyticsServerUrl"},
    {L"morvaneSupportField", L"MorvaneSupportField"},
    {L"displayContactPhotos", L"ShowContactPictures"},
    {L"urlsToBlockInFileTransfer", L"Disallowed_File_Transfer_Urls"},
    {L"automaticallyControlTetheredDeskPhone", L"ControlTetheredDeskphone"},
    {L"extendAndConnectCapability", L"AllowExtendAndConnect"},
    {L"numberLookupsOnDirectory", L"AllowDirectoryNumberLookups"},
    {L"analyticsCollection", L"UseAnalytics"},
    {L"LdapCredentialsOrigin", L"LdapCredentialsOrigin"},
};

// Directory settings that do not depend on a slot. Those under Directory/Primary,
// Directory/Backup1 and Directory/Backup2 are chosen by putDirectoryKeys().
const std::pair<const wchar_t*, const wchar_t*> kDirectoryPairs[] = {
    {L"Directory/UseUserCredential", L"LDAP_UseCredentialsFrom"},
    {L"Directory/DN", L"ConnectionUsername"},
    {L"Directory/Password", L"ConnectionPassword"},
    {L"Directory/SearchContext1", L"SearchBase1"},
    {L"Directory/SearchContext2", L"SearchBase2"},
    {L"Directory/SearchContext3", L"SearchBase3"},
    {L"Directory/SearchTimeout", L"SearchTimeout"},
    {L"Directory/BaseFilter", L"BaseFilter"},
    {L"Directory/PredictiveSearchFilter", L"PredictiveSearchFilter"},
    {L"Directory/AllowQueltoUserstoSearchandAddSecurityGroups", L"SyncSecurityGroups"},
};

// One replacement of a value. `key` is the client key, that is, the name after the key map has
// been applied, not the server's.
struct Translation {
    const wchar_t* key;
    const wchar_t* from;
    const wchar_t* to;
};

// First matching row wins; exact comparisons.
const Translation kTranslations[] = {
    {L"VoiceMailService_UseCredentialsFrom", L"1", L"not_set"},
    {L"VoiceMailService_UseCredentialsFrom", L"2", L"presence"},
    {L"VoiceMailService_UseCredentialsFrom", L"3", L"webconf"},
    {L"MeetingService_UseCredentialsFrom", L"1", L"not_set"},
    {L"MeetingService_UseCredentialsFrom", L"2", L"presence"},
    {L"MeetingService_UseCredentialsFrom", L"3", L"voicemail"},
    {L"DirectoryServerType", L"true", L"YELT"},
    {L"DirectoryServerType", L"false", L"Qod"},
    {L"LDAP_UseCredentialsFrom", L"true", L"CORVIX"},
    {L"LDAP_UseCredentialsFrom", L"false", L""},
    {L"UseSSL", L"SSL", L"1"},
    {L"UseSSL", L"TCP", L"0"},
    {L"ConnectionType", L"1", L"0"},
    {L"ConnectionType", L"2", L"1"},
    {L"InitialPhoneSelection", L"0", L"softphone"},
    {L"InitialPhoneSelection", L"1", L"deskphone"},
    {L"DiscoveredPresenceServerType", L"Nubra (Ostrel)", L"Nubra"},
    {L"DiscoveredPresenceServerType", L"Kelvo (Ostrel)", L"Lorvik"},
    {L"kelvo90_DiscoveredPresenceServerType", L"Nubra (Ostrel)", L"Nubra"},
    {L"kelvo90_DiscoveredPresenceServerType", L"Kelvo (Ostrel)", L"Lorvik"},
    {L"Meeting_Server_Type", L"Nubra (Conferencing)", L"Nubra"},
    {L"Meeting_Server_Type_Backup", L"Nubra (Conferencing)", L"Nubra"},
    {L"Meeting_Server_Type_Backup2", L"Nubra (Conferencing)", L"Nubra"},
};

// Client keys whose "0" and "1" become "false" and "true"; other values of these keys stay as they
// are.
const wchar_t* const kBooleanKeys[] = {L"ShowContactPictures", L"ControlTetheredDeskphone", L"AllowExtendAndConnect",
                                       L"AllowDirectoryNumberLookups", L"UseAnalytics"};

// Serves both as the product type to look for in the service profile and as the type recorded for
// home cluster servers. kTranslations turns it into "Lorvik" before it is stored.
const wchar_t* const kKelvoOstrel = L"Kelvo (Ostrel)";

// A missing key gives an empty string, so callers treat it like a key with an empty value.
std::wstring valueOf(const std::map<std::wstring, std::wstring>& map, const std::wstring& key) {
    const auto it = map.find(key);
    return it == map.end() ? std::wstring() : it->second;
}

}  // namespace

std::ostream& operator<<(std::ostream& os, KelvoConfigStoreType::Type type) {
    switch (type) {
        case KelvoConfigStoreType::KELVO90CONFIGSTORE:
            return os << "KELVO90CONFIGSTORE";
        case KelvoConfigStoreType::KELVOHYBRIDCONFIGSTORE:
            return os << "KELVOHYBRIDCONFIGSTORE";
    }
    // Reached only by a value outside the enumerators; the number is printed so that the log still
    // identifies it.
    return os << "Unrecognised Config Store Type. Value : '" << static_cast<std::int32_t>(type) << "'";
}

void Kelvo90ConfigStoreKeyMapper::createKeyMap(KelvoKeyMap& keyMap) {
    keyMap.clear();
    for (const auto& pair : kKeyPairs) keyMap[pair.first] = pair.second;
    for (const auto* key : kSelfKeys) keyMap[key] = key;
}

void Kelvo90ConfigStoreKeyMapper::createDirectoryMap(KelvoKeyMap& directoryMap) {
    directoryMap.clear();
    for (const auto& pair : kDirectoryPairs) directoryMap[pair.first] = pair.second;
}

// Picks at most two slots, in the order primary, backup1, backup2. When all three are in use the
// result is PRIMARY_AND_BACKUP1, and backup2 is not considered.
Kelvo90ConfigStore::DirectoryScenario::Scenario Kelvo90ConfigStore::DirectoryScenario::fromDirectoryType(
    const DirectoryType& directoryType) {
    const bool primary = !directoryType.primary.empty();
    const bool backup1 = !directoryType.backup1.empty();
    const bool backup2 = !directoryType.backup2.empty();
    if (primary) {
        if (backup1) return PRIMARY_AND_BACKUP1;
        return backup2 ? PRIMARY_AND_BACKUP2 : PRIMARY_ONLY;
    }
    if (backup1) return backup2 ? BACKUP1_AND_BACKUP2 : BACKUP1_ONLY;
    return backup2 ? BACKUP2_ONLY : NONE;
}

// The key maps must be built before the first value is added, or every lookup in them would miss.
// The device configuration follows the service profile and therefore wins where both supply the
// same client key; the presence servers and the self-care address come last and replace what was
// stored before.
Kelvo90ConfigStore::Kelvo90ConfigStore(KelvoConfigStoreType::Type type, const ConfigStoreMap& configStoreMap) {
    setConfigStoreType(type);
    Kelvo90ConfigStoreKeyMapper::createKeyMap(keyMap_);
    Kelvo90ConfigStoreKeyMapper::createDirectoryMap(directoryKeyMap_);
    const auto& serviceProfile = configStoreMap.serviceProfileConfig;
    DirectoryType directoryType;
    // A directory slot counts as used when its product type is not empty, even if its address is
    // missing.
    directoryType.primary = valueOf(serviceProfile, L"Directory/Primary/ProductType");
    directoryType.backup1 = valueOf(serviceProfile, L"Directory/Backup1/ProductType");
    directoryType.backup2 = valueOf(serviceProfile, L"Directory/Backup2/ProductType");

    OstrelConfigInfo serviceProfileOstrel;
    std::wstring portalServer;
    storeServiceProfileConfig(serviceProfile, serviceProfileOstrel, portalServer);
    storeDeviceConfig(configStoreMap.deviceConfig);
    putDirectoryKeys(serviceProfile, directoryType);
    addServerConfigKeys(configStoreMap);

    OstrelConfigInfo homeClusterOstrel;
    const auto& homeCluster = configStoreMap.homeClusterConfig;
    // The home cluster's servers are looked up by key names that HomeClusterConfig supplies,
    // converted to wide strings to match the map.
    homeClusterOstrel.primary =
        valueOf(homeCluster, ZarvikCoreUtils::toWideString(HomeClusterConfig::getPrimaryOstrelServerConfigKey()));
    homeClusterOstrel.backup1 =
        valueOf(homeCluster, ZarvikCoreUtils::toWideString(HomeClusterConfig::getPrimaryBackupOstrelServerConfigKey()));
    homeClusterOstrel.backup2 = valueOf(
        homeCluster, ZarvikCoreUtils::toWideString(HomeClusterConfig::getSecondaryBackupOstrelServerConfigKey()));
    homeClusterOstrel.productType = kKelvoOstrel;
    putOstrelValues(serviceProfileOstrel, homeClusterOstrel);

    // The address is built only from a supported version, a portal server and a path. The path is
    // appended as it stands, so it has to bring its own leading slash. The result replaces a
    // selfcareurl stored earlier.
    if (supportsSelfCare(configStoreMap.kelvoVersion) && !portalServer.empty() &&
        !configStoreMap.homeCarePath.empty()) {
        addConfigValueIfInKeyMap(L"selfcareurl", L"https://" + portalServer + configStoreMap.homeCarePath);
    }
}

// Name and priority are set together here to keep them consistent. Any type but the hybrid one
// gets the plain name and priority 25.
void Kelvo90ConfigStore::setConfigStoreType(KelvoConfigStoreType::Type type) {
    type_ = type;
    if (type == KelvoConfigStoreType::KELVOHYBRIDCONFIGSTORE) {
        name_ = "KelvoHybridConfigStore";
        priority_ = 38;
    } else {
        name_ = "Kelvo90ConfigStore";
        priority_ = 25;
    }
}

// Ignores the case of ASCII letters in `key`, which works because the stored keys are lowercase.
// On a miss `value` is emptied, so a caller's old content does not survive.
bool Kelvo90ConfigStore::getValue(const std::wstring& key, std::wstring& value) {
    // Reused per thread, so a lookup allocates nothing once warm.
    thread_local std::wstring lowered;
    lowered.assign(key);
    for (auto& c : lowered) {
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    const auto it = values_.find(lowered);
    if (it == values_.end()) {
        value.clear();
        return false;
    }
    value = it->second;
    return true;
}

// The store is read-only to its users: writing here and removing below always report false and
// change nothing.
bool Kelvo90ConfigStore::storeValue(const std::wstring&, const std::wstring&) { return false; }

// The keys come back in lowercase, not in the spelling of the key tables.
std::vector<std::wstring> Kelvo90ConfigStore::getKeys() {
    std::vector<std::wstring> keys;
    keys.reserve(values_.size());
    for (const auto& entry : values_) keys.push_back(entry.first);
    return keys;
}

bool Kelvo90ConfigStore::removeValue(const std::wstring&) { return false; }

// Spelled as in the key table, whereas getKeys() returns lowercase, so matching the two has to
// ignore case.
std::vector<std::wstring> Kelvo90ConfigStore::getSensitiveKeys() { return {L"ConnectionPassword"}; }

// Looks only at the leading digits, the major version, and requires at least 10: "10.5" gives 10
// and true, "9.1" gives 9 and false.
bool Kelvo90ConfigStore::supportsSelfCare(const std::wstring& kelvoVersion) {
    unsigned long major = 0;
    std::size_t digits = 0;
    for (const wchar_t c : kelvoVersion) {
        if (c < L'0' || c > L'9') break;
        // Once the number reaches 1000000 further digits are skipped, so a very long run of digits
        // cannot overflow and still compares as greater than 9.
        if (major < 1000000) major = major * 10 + static_cast<unsigned long>(c - L'0');
        ++digits;
    }
    // Covers an empty text, one that does not start with a digit, and a major version of zero such
    // as "0.5".
    if (digits == 0 || major == 0) {
        DLOG_ERROR(kLog, "Error: " << ZarvikCoreUtils::toString(kelvoVersion)
                                   << " is not a valid call-control server version.");
        return false;
    }
    return major > 9;
}

// The point where every value enters values_. An empty value is dropped and does not erase one
// stored earlier; a non-empty value replaces it.
void Kelvo90ConfigStore::addQueltoConfigValue(const std::wstring& key, const std::wstring& value) {
    if (isEmptyKeyValuePair(key, value)) return;
    values_[ZarvikCoreUtils::toLowercase(key)] = value;
}

// Only an empty key is worth a warning. An empty value is ordinary, as servers may leave settings
// blank, and is skipped silently.
bool Kelvo90ConfigStore::isEmptyKeyValuePair(const std::wstring& key, const std::wstring& value) {
    if (key.empty()) {
        DLOG_WARNING(kLog, "Kelvo90ConfigStore: isEmptyKeyValuePair() key string is empty");
        return true;
    }
    return value.empty();
}

// Stores `value` under the client name of `serverKey`; a key in neither map is dropped without a
// log entry. Both maps are consulted, with no stop at the first hit.
void Kelvo90ConfigStore::addConfigValueIfInKeyMap(const std::wstring& serverKey, const std::wstring& value) {
    if (isEmptyKeyValuePair(serverKey, value)) return;
    for (const KelvoKeyMap* map : {&keyMap_, &directoryKeyMap_}) {
        const auto it = map->find(serverKey);
        if (it != map->end()) addQueltoConfigValue(it->second, translateKelvoValue(it->second, value));
    }
}

// Expects the client key. "Directory/UseYelt" with "true" arrives here as DirectoryServerType with
// "true" and leaves as "YELT". A value without a matching row or boolean rule is returned
// unchanged.
std::wstring Kelvo90ConfigStore::translateKelvoValue(const std::wstring& clientKey, const std::wstring& value) {
    for (const auto& row : kTranslations) {
        if (clientKey == row.key && value == row.from) return row.to;
    }
    for (const auto* key : kBooleanKeys) {
        if (clientKey == key) {
            if (value == L"0") return L"false";
            if (value == L"1") return L"true";
        }
    }
    return value;
}

// Stores the mapped entries and, in the same pass, picks out values that need later decisions. The
// portal server and the presence addresses are not in the key maps, so they reach the store only
// through the constructor's later steps. Outputs whose key is absent keep what the caller passed
// in.
void Kelvo90ConfigStore::storeServiceProfileConfig(const std::map<std::wstring, std::wstring>& serviceProfile,
                                                   OstrelConfigInfo& ostrel, std::wstring& portalServer) {
    for (const auto& entry : serviceProfile) {
        const std::wstring& key = entry.first;
        const std::wstring& value = entry.second;
        addConfigValueIfInKeyMap(key, value);
        if (key == L"portalDefaultServer") {
            portalServer = value;
        } else if (key == L"Ostrel/Primary/Address") {
            ostrel.primary = value;
        } else if (key == L"Ostrel/Backup1/Address") {
            ostrel.backup1 = value;
        } else if (key == L"Ostrel/Backup2/Address") {
            ostrel.backup2 = value;
        } else if (key == L"Ostrel/Primary/ProductType") {
            ostrel.productType = value;
            // The product type was already stored as DiscoveredPresenceServerType by the call
            // above. This adds the kelvo90_ copy, which goes through the same kind of translation:
            // "Nubra (Ostrel)" becomes "Nubra".
            addConfigValueIfInKeyMap(L"kelvo90_DiscoveredPresenceServerType", value);
        }
    }
}

void Kelvo90ConfigStore::storeDeviceConfig(const std::map<std::wstring, std::wstring>& device) {
    for (const auto& entry : device) {
        addConfigValueIfInKeyMap(entry.first, entry.second);
        // The support field is one value that carries several settings, which the parser splits
        // into pairs.
        if (ZarvikCoreUtils::caseInsensitiveStringEquals(entry.first, L"MorvaneSupportField")) {
            std::map<std::wstring, std::wstring> pairs;
            Kelvo90SupportFieldParser::parse(entry.second, pairs);
            // The pairs skip the key map and the translation, so their names must already be
            // client keys and their values in client form. They replace settings stored earlier
            // under the same key.
            for (const auto& pair : pairs) addQueltoConfigValue(ZarvikCoreUtils::toLowercase(pair.first), pair.second);
        }
    }
}

// Maps the used server slots onto the client's two positions, so the first used slot becomes the
// primary one whatever its name. With only Backup1 and Backup2 in use, Backup1 supplies
// PrimaryServerName and Backup2 supplies SecondaryServerName.
void Kelvo90ConfigStore::putDirectoryKeys(const std::map<std::wstring, std::wstring>& serviceProfile,
                                          const DirectoryType& directoryType) {
    std::wstring primary;
    std::wstring secondary;
    switch (DirectoryScenario::fromDirectoryType(directoryType)) {
        case DirectoryScenario::PRIMARY_ONLY:
            primary = L"Primary";
            break;
        case DirectoryScenario::PRIMARY_AND_BACKUP1:
            primary = L"Primary";
            secondary = L"Backup1";
            break;
        case DirectoryScenario::PRIMARY_AND_BACKUP2:
            primary = L"Primary";
            secondary = L"Backup2";
            break;
        case DirectoryScenario::BACKUP1_ONLY:
            primary = L"Backup1";
            break;
        case DirectoryScenario::BACKUP1_AND_BACKUP2:
            primary = L"Backup1";
            secondary = L"Backup2";
            break;
        case DirectoryScenario::BACKUP2_ONLY:
            primary = L"Backup2";
            break;
        case DirectoryScenario::NONE:
            // No slot is in use, so no server name or port is stored here. The slot-independent
            // directory settings were already stored with the service profile.
            return;
    }
    for (const auto& entry : serviceProfile) {
        putDirectoryPrimaryKeys(entry.first, entry.second, primary);
        if (!secondary.empty()) putDirectorySecondaryKeys(entry.first, entry.second, secondary);
    }
}

// `slot` is the server's name for the chosen slot. With slot "Backup1", "Directory/Backup1/Port"
// is stored as ServerPort1; keys of other slots match nothing and are ignored.
void Kelvo90ConfigStore::putDirectoryPrimaryKeys(const std::wstring& key, const std::wstring& value,
                                                 const std::wstring& slot) {
    const std::wstring prefix = L"Directory/" + slot;
    if (key == prefix + L"/Address") {
        addQueltoConfigValue(L"PrimaryServerName", value);
    } else if (key == prefix + L"/Port") {
        addQueltoConfigValue(L"ServerPort1", value);
    } else if (key == prefix + L"/Protocol") {
        // Only these two exact spellings are understood; for another protocol UseSSL is not
        // written here. The value is already in client form, since addQueltoConfigValue() does not
        // translate.
        if (value == L"TCP") addQueltoConfigValue(L"UseSSL", L"0");
        if (value == L"SSL") addQueltoConfigValue(L"UseSSL", L"1");
    } else if (key == prefix + L"/ConnectionType") {
        // The client's numbering starts at 0, the server's at 1.
        if (value == L"1") addQueltoConfigValue(L"ConnectionType", L"0");
        if (value == L"2") addQueltoConfigValue(L"ConnectionType", L"1");
    } else if (key == prefix + L"/UseWildcards") {
        addQueltoConfigValue(L"UseWildcards", value);
    } else if (key == prefix + L"/DisableSecondaryNumberLookups") {
        addQueltoConfigValue(L"DisableSecondaryNumberLookups", value);
    } else if (key == prefix + L"/UriPrefix") {
        addQueltoConfigValue(L"UriPrefix", value);
    } else if (key == prefix + L"/PhoneNumberMasks") {
        addQueltoConfigValue(L"PhoneNumberMasks", value);
    }
}

// Only the address and the port exist per position. Settings such as UseSSL or UseWildcards have a
// single client key, which the primary slot fills.
void Kelvo90ConfigStore::putDirectorySecondaryKeys(const std::wstring& key, const std::wstring& value,
                                                   const std::wstring& slot) {
    const std::wstring prefix = L"Directory/" + slot;
    if (key == prefix + L"/Address") {
        addQueltoConfigValue(L"SecondaryServerName", value);
    } else if (key == prefix + L"/Port") {
        addQueltoConfigValue(L"ServerPort2", value);
    }
}

// Stores each host under two keys, the plain one and its kelvo90_ twin. The table holds pointers
// into `map`, which is enough because it lives only for this call.
void Kelvo90ConfigStore::addServerConfigKeys(const ConfigStoreMap& map) {
    struct Server {
        const std::wstring* host;
        const wchar_t* key;
        const wchar_t* kelvoKey;
        const char* emptyWarning;
    };
    const Server servers[] = {
        {&map.yeltHost1, L"TarnicServer1", L"kelvo90_TarnicServer1",
         "TARNIC Server was empty, not added into configStore."},
        {&map.yeltHost2, L"TarnicServer2", L"kelvo90_TarnicServer2",
         "TARNIC Server 2 was empty, not added into configStore."},
        {&map.yeltHost3, L"TarnicServer3", L"kelvo90_TarnicServer3",
         "TARNIC Server 3 was empty, not added into configStore."},
        {&map.tftpHost1, L"TftpServer1", L"kelvo90_TftpServer1",
         "TFTP Server 1 was empty, not added into configStore."},
        {&map.tftpHost2, L"TftpServer2", L"kelvo90_TftpServer2",
         "TFTP Server 2 was empty, not added into configStore."},
        {&map.tftpHost3, L"TftpServer3", L"kelvo90_TftpServer3",
         "TFTPT Server 3 was empty, not added into configStore."},
    };
    for (const auto& server : servers) {
        // An empty host would be dropped further down anyway; testing here adds a warning that
        // names the server.
        if (server.host->empty()) {
            DLOG_WARNING(kLog, server.emptyWarning);
            continue;
        }
        addConfigValueIfInKeyMap(server.key, *server.host);
        addConfigValueIfInKeyMap(server.kelvoKey, *server.host);
    }
}

// Chooses one source for the presence servers. A home cluster with a primary address wins
// outright, and its backups are not mixed with those of the service profile. Otherwise the service
// profile is used, but only if its product type is the Kelvo one.
void Kelvo90ConfigStore::putOstrelValues(const OstrelConfigInfo& serviceProfile, const OstrelConfigInfo& homeCluster) {
    if (homeCluster.primary.empty()) {
        if (serviceProfile.productType == kKelvoOstrel) putOstrelValues(serviceProfile);
        return;
    }
    putOstrelValues(homeCluster);
    // Replaces the product type that the service profile may have stored, so that the type matches
    // the servers just written.
    addConfigValueIfInKeyMap(L"Ostrel/Primary/ProductType", kKelvoOstrel);
    addConfigValueIfInKeyMap(L"kelvo90_DiscoveredPresenceServerType", kKelvoOstrel);
}

// The primary address fills both the unnumbered key and number 1, each with its kelvo90_ twin. The
// backups take numbers 2 and 3.
void Kelvo90ConfigStore::putOstrelValues(const OstrelConfigInfo& info) {
    if (!info.primary.empty()) {
        for (const auto* key : {L"PresenceServerAddress", L"PresenceServerAddress1", L"kelvo90_PresenceServerAddress",
                                L"kelvo90_PresenceServerAddress1"}) {
            addConfigValueIfInKeyMap(key, info.primary);
        }
    }
    // The backups need no test of their own, because addConfigValueIfInKeyMap() ignores empty
    // values.
    addConfigValueIfInKeyMap(L"PresenceServerAddress2", info.backup1);
    addConfigValueIfInKeyMap(L"kelvo90_PresenceServerAddress2", info.backup1);
    addConfigValueIfInKeyMap(L"PresenceServerAddress3", info.backup2);
    addConfigValueIfInKeyMap(L"kelvo90_PresenceServerAddress3", info.backup2);
}

Kelvo90DefaultSelfCareHybridFlowConfigStore::Kelvo90DefaultSelfCareHybridFlowConfigStore(const std::string& url)
    : selfCareUrl_(ZarvikCoreUtils::toWideString(url)) {}

// Compares the key exactly, so unlike Kelvo90ConfigStore::getValue() it does not accept another
// case. The key counts as found even when the address is empty.
bool Kelvo90DefaultSelfCareHybridFlowConfigStore::getValue(const std::wstring& key, std::wstring& value) {
    if (key == L"selfcareurl") {
        value = selfCareUrl_;
        return true;
    }
    value.clear();
    return false;
}

}  // namespace kelvo90
}  // namespace draxel
