/*
 * Holds the fixed strings by which the configuration code names its files, stores and keys,
 * together with two classifications of keys. UrlProvisioningAllowedKeys is the list that
 * parseUrlProvisioningData checks the names in a provisioning URL against; a name outside it is
 * dropped. holdsUserIdentifier tells loggableValue which values to mask before they reach the log.
 * The constants are string objects with static lifetime, so code that runs before or after main
 * must not count on them.
 */
#include "configservice/ConfigConstants.h"

#include "zarvikcoreutils/StringUtils.h"

namespace DraxelUnified {

// C++ builds these in the order written here but sets no order between source files, so a static
// initialiser elsewhere may run before they exist.
const std::string ConfigConstants::LOCAL_CONFIG_FILE_NAME = "queltoLocalConfig.xml";
// Serves as a store name as well as a file name: getAllConfigForPRT leaves out the store with
// exactly this name, and resetConfigData keeps that store by way of its own copy of the text,
// kDefaultsStore. The two texts have to stay the same.
const std::string ConfigConstants::DEFAULTS_CONFIG_FILE_NAME = "quelto-config-defaults.xml";
const std::string ConfigConstants::USER_CONFIG_FILE_NAME = "quelto-config-user.xml";
const std::string ConfigConstants::POLICIES_REGISTRY_PATH =
    "Software\\Policies\\Morvane\\Unified Communications\\Quelto";
const std::wstring ConfigConstants::TFTP_PRIMARY_SERVER = L"TFTPPrimaryServer";
const std::wstring ConfigConstants::TFTP_BACKUP_SERVER_1 = L"TFTPBackupServer1";
const std::wstring ConfigConstants::TFTP_BACKUP_SERVER_2 = L"TFTPBackupServer2";
const std::wstring ConfigConstants::VVM_MAILSTORE_SERVER_0 = L"VVM_Mailstore_Server_0";
const std::wstring ConfigConstants::TARNIC_SERVER_1 = L"TarnicServer1";
const std::wstring ConfigConstants::TARNIC_SERVER_2 = L"TarnicServer2";
const std::wstring ConfigConstants::TARNIC_SERVER_3 = L"TarnicServer3";
const std::wstring ConfigConstants::CTI_SERVER_1 = L"CtiServer1";
const std::wstring ConfigConstants::CUSTOMIZE_VOICEMAIL_SERVER = L"Customize_Voicemail_Server";
const std::wstring ConfigConstants::CUSTOMIZE_PHONE_SERVER = L"Customize_Phone_Server";
// ConfigStoreManager builds its cache path from its own copy, kCacheDirectory, so a new directory
// name has to be entered in both places.
const std::string ConfigConstants::CACHE_DIRECTORY = "Cache";
const std::wstring ConfigConstants::PRIMARY_CONFIG_STORES = L"PrimaryConfigStores";
const std::wstring ConfigConstants::CONNECTION_PASSWORD = L"connectionpassword";
const std::wstring ConfigConstants::CONNECTION_USERNAME = L"connectionusername";
const std::wstring ConfigConstants::CONNECTION_USER_DN = L"ConnectionUserDn";
const std::wstring ConfigConstants::QAD_CONNECTION_PASSWORD = L"QadConnectionPassword";
const std::wstring ConfigConstants::QAD_CONNECTION_USERNAME = L"QadConnectionUsername";
const std::wstring ConfigConstants::QAD_CONNECTION_USER_DN = L"QadConnectionUserDn";
const std::wstring ConfigConstants::PASSWORD_MASK = L"*******";
// setUrlProvisioningData stores False under this key once a URL's values are in, and
// resetAllowUriProvisioningData erases it; both spell the key out as a literal.
const std::wstring ConfigConstants::ALLOW_URL_PROVISIONING = L"AllowUrlProvisioning";
const std::string ConfigConstants::TFTP_CONFIG_STORE = "TFTPConfigStore";
// The manager derives such names as "cached" + store name + ".xml", which for TFTPConfigStore
// gives cachedTFTPConfigStore.xml. As store names the two spellings match, because the manager's
// search for a cached copy ignores case.
const std::string ConfigConstants::CACHED_TFTP_CONFIG_STORE_FILE = "cachedTftpConfigStore.xml";
const std::string ConfigConstants::REGISTRY_CONFIG_STORE = "RegistryConfigStore";
const std::wstring ConfigConstants::RUVIK_LYNC_REGISTRY_CONFIG_STORE = L"RuvikLyncRegistryConfigStore";
const std::string ConfigConstants::BOOTSTRAP_CONFIG_STORE = "BootstrapConfigStore";
const std::string ConfigConstants::MDM_CONFIG_STORE = "MdmConfigStore";
const std::string ConfigConstants::LOCAL_FILE_CONFIG_STORE = "LocalFileConfigStore";
const std::string ConfigConstants::DEV_OVERRIDE_CONFIG_STORE = "devOverrideConfigStore";
const std::wstring ConfigConstants::PRESENCE_CONFIG_STORE = L"PresenceConfigStore";
const std::wstring ConfigConstants::CACHED_PRESENCE_CONFIG_STORE_FILE = L"cachedPresenceConfigStore.xml";
const std::string ConfigConstants::NUBRA_ORG_ADMIN_CONFIG_STORE = "NubraOrgOrGrpAdminConfigStore";
const std::string ConfigConstants::CACHED_NUBRA_ORG_ADMIN_CONFIG_STORE_FILE = "cachedNubraOrgOrGrpAdminConfigStore.xml";
const std::string ConfigConstants::ZUQ_MIGRATION_CONFIG_STORE = "ZuqMigrationConfigStore";
const std::string ConfigConstants::IN_MEMORY_CONFIG_STORE = "InMemoryConfigStore";
const std::string ConfigConstants::URL_PROVISIONING_CONFIG_STORE = "UrlProvisioningConfigStore";
const std::wstring ConfigConstants::VALUE_HIDDEN = L"VALUE_HIDDEN";
const std::wstring ConfigConstants::ADDTIONAL_INFO = L"Addtional_Info";
const std::wstring ConfigConstants::INITIAL_INFO = L"Initial_Info";
const std::wstring ConfigConstants::CERTIFICATE_VALIDATION_ENABLED = L"CertificateValidationEnabled";
// DisableP2PCallConfigValueOnFips and the manager's resolve recognise this key by their own
// literals, so the text has to be the same in all three places.
const std::wstring ConfigConstants::TELEPHONY_P2P_ENABLED = L"Telephony_P2P_Enabled";
const std::wstring ConfigConstants::PRODUCT_MODE = L"ProductMode";
const std::wstring ConfigConstants::PHONE_MODE = L"Phone_Mode";
const std::wstring ConfigConstants::KELVO_PREFIX = L"Kelvo";
const std::wstring ConfigConstants::TFTP_PREFIX = L"Tftp";
const std::wstring ConfigConstants::QUELTO_SDK_MODE = L"Quelto_SDK_Mode";
const std::wstring ConfigConstants::NUBX_MEETINGLIST_OFFLINE_DATA = L"Nubx_MeetingList_OfflineData";
const std::wstring ConfigConstants::NUBX_MEETINGLIST_ONLINE_DATA = L"Nubx_MeetingList_OnlineData";

// Defined after the key constants so the copy of "Telephony_P2P_Enabled" is made from a built string.
const std::wstring UrlProvisioningAllowedKeys[kUrlProvisioningAllowedKeyCount] = {
    L"ServicesDomain",
    L"VoiceServicesDomain",
    L"ServiceDiscoveryExcludedServices",
    L"ServicesDomainSsoEmailPrompt",
    L"Telephony_Enabled",
    L"TelemetryEnabled",
    L"sso_enabled",
    L"DisableTokenReuse",
    L"EdgeSsoPrecedence",
    L"Meetings_Enabled",
    ConfigConstants::TELEPHONY_P2P_ENABLED,
    L"alphap2penabled",
    L"InvalidCertificateBehavior",
    L"EnablePRTEncryption",
    L"PRTCertificateName",
    L"IP_MODE",
    L"SystemProxyUsage",
    L"DiagnosticsToolEnabled",
    L"ContactsDiagnosticsToolEnabled",
    L"STARTUP_AUTHENTICATION_REQUIRED",
    L"ConfigRefetchInterval",
};

// Compares the key with a short fixed table, ignoring case, so "connectionusername" is recognised
// through the entry "ConnectionUsername". A new key whose value names a user belongs in this
// table; otherwise loggableValue writes its value out in full unless the key is marked sensitive.
bool holdsUserIdentifier(const std::wstring& key) {
    // Plain pointers to literals need no construction or destruction, so the table itself can be
    // read at start-up and shut-down.
    static const wchar_t* const kKeys[] = {
        L"nubraUserName",      L"LastLoadedUserProfile", L"LastLoggedInUserName", L"suggestedUsername",
        L"ConnectionUsername", L"QadConnectionUsername", L"ConnectionUserDn",     L"QadConnectionUserDn",
    };
    for (const wchar_t* known : kKeys) {
        if (ZarvikCoreUtils::caseInsensitiveStringEquals(key, known)) return true;
    }
    return false;
}

}  // namespace DraxelUnified
