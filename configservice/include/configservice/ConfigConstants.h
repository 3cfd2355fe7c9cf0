#pragma once
// Names of the configuration service's files, stores and directories, the
// keys it treats specially, and the keys a provisioning URL may set.

#include <string>

namespace DraxelUnified {

struct ConfigConstants {
    static const std::string LOCAL_CONFIG_FILE_NAME;     // "queltoLocalConfig.xml"
    static const std::string DEFAULTS_CONFIG_FILE_NAME;  // "quelto-config-defaults.xml"
    static const std::string USER_CONFIG_FILE_NAME;      // "quelto-config-user.xml"
    static const std::string POLICIES_REGISTRY_PATH;
    static const std::wstring TFTP_PRIMARY_SERVER;     // "TFTPPrimaryServer"
    static const std::wstring TFTP_BACKUP_SERVER_1;    // "TFTPBackupServer1"
    static const std::wstring TFTP_BACKUP_SERVER_2;    // "TFTPBackupServer2"
    static const std::wstring VVM_MAILSTORE_SERVER_0;  // "VVM_Mailstore_Server_0"
    static const std::wstring TARNIC_SERVER_1;
    static const std::wstring TARNIC_SERVER_2;
    static const std::wstring TARNIC_SERVER_3;
    static const std::wstring CTI_SERVER_1;
    static const std::wstring CUSTOMIZE_VOICEMAIL_SERVER;
    static const std::wstring CUSTOMIZE_PHONE_SERVER;
    static const std::string CACHE_DIRECTORY;         // "Cache"
    static const std::wstring PRIMARY_CONFIG_STORES;  // "PrimaryConfigStores"
    static const std::wstring CONNECTION_PASSWORD;    // "connectionpassword"
    static const std::wstring CONNECTION_USERNAME;    // "connectionusername"
    static const std::wstring CONNECTION_USER_DN;     // "ConnectionUserDn"
    static const std::wstring QAD_CONNECTION_PASSWORD;
    static const std::wstring QAD_CONNECTION_USERNAME;
    static const std::wstring QAD_CONNECTION_USER_DN;
    static const std::wstring PASSWORD_MASK;           // "*******"
    static const std::wstring ALLOW_URL_PROVISIONING;  // "AllowUrlProvisioning"
    static const std::string TFTP_CONFIG_STORE;
    static const std::string CACHED_TFTP_CONFIG_STORE_FILE;
    static const std::string REGISTRY_CONFIG_STORE;
    static const std::wstring RUVIK_LYNC_REGISTRY_CONFIG_STORE;
    static const std::string BOOTSTRAP_CONFIG_STORE;     // "BootstrapConfigStore"
    static const std::string MDM_CONFIG_STORE;           // "MdmConfigStore"
    static const std::string LOCAL_FILE_CONFIG_STORE;    // "LocalFileConfigStore"
    static const std::string DEV_OVERRIDE_CONFIG_STORE;  // "devOverrideConfigStore"
    static const std::wstring PRESENCE_CONFIG_STORE;
    static const std::wstring CACHED_PRESENCE_CONFIG_STORE_FILE;
    static const std::string NUBRA_ORG_ADMIN_CONFIG_STORE;
    static const std::string CACHED_NUBRA_ORG_ADMIN_CONFIG_STORE_FILE;
    static const std::string ZUQ_MIGRATION_CONFIG_STORE;
    static const std::string IN_MEMORY_CONFIG_STORE;         // "InMemoryConfigStore"
    static const std::string URL_PROVISIONING_CONFIG_STORE;  // "UrlProvisioningConfigStore"
    static const std::wstring VALUE_HIDDEN;                  // "VALUE_HIDDEN"
    static const std::wstring ADDTIONAL_INFO;                // "Addtional_Info"
    static const std::wstring INITIAL_INFO;                  // "Initial_Info"
    static const std::wstring CERTIFICATE_VALIDATION_ENABLED;
    static const std::wstring TELEPHONY_P2P_ENABLED;  // "Telephony_P2P_Enabled"
    static const std::wstring PRODUCT_MODE;
    static const std::wstring PHONE_MODE;
    static const std::wstring KELVO_PREFIX;
    static const std::wstring TFTP_PREFIX;
    static const std::wstring QUELTO_SDK_MODE;
    static const std::wstring NUBX_MEETINGLIST_OFFLINE_DATA;
    static const std::wstring NUBX_MEETINGLIST_ONLINE_DATA;
};

// True for a key whose value names a person ("nubraUserName", the messenger
// user name; "LastLoadedUserProfile", the profile address;
// "LastLoggedInUserName"; "suggestedUsername"; the directory connection's
// user names and DNs; any case): logs show such a value only masked as a
// user identifier. Any thread.
bool holdsUserIdentifier(const std::wstring& key);

// The keys a provisioning URL may set, in their fixed order.
constexpr int kUrlProvisioningAllowedKeyCount = 21;
extern const std::wstring UrlProvisioningAllowedKeys[kUrlProvisioningAllowedKeyCount];

}  // namespace DraxelUnified
