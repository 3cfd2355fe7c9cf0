// Derived configuration keys and the policy clean-up of the configuration
// adapter: enabled-service flags computed from the configured servers when no
// administrator store sets them, and user-entered server addresses removed
// when the administrator forbids customising them.

#include "configservice/ConfigAdapter.h"
#include "configservice/ConfigConstants.h"
#include "configservice/ConfigStoreManager.h"
#include "draxellogger/DraxelLogger.h"
#include "zarvikcoreutils/StringUtils.h"

namespace DraxelUnified {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("ConfigService-ConfigAdapter");

using ZarvikCoreUtils::caseInsensitiveStringEquals;

// Pairs each address key with its own type key, so that a backup server is judged by its own type
// and not by that of the primary one.
struct MeetingServerKeys {
    const wchar_t* address;
    const wchar_t* type;
};

const MeetingServerKeys kMeetingServers[] = {
    {L"Meeting_Server_Address", L"Meeting_Server_Type"},
    {L"Meeting_Server_Address_Backup", L"Meeting_Server_Type_Backup"},
    {L"Meeting_Server_Address_Backup2", L"Meeting_Server_Type_Backup2"},
};

}  // namespace

// Returns an empty text for a key without a value, so callers cannot tell "not set" from "set to
// nothing"; both count as not configured.
std::wstring ConfigAdapter::lookUp(const std::wstring& key) {
    std::wstring value;
    configStoreManager_->getValue(key, value, false);
    return value;
}

// Run again whenever the servers may have changed. Results go to the in-memory store, so they are
// computed anew and not saved with the user's settings.
void ConfigAdapter::SetEnabledServices() {
    if (!configStoreManager_) {
        return;
    }
    SetTelephonyEnabled();
    SetVoicemailEnabled();
    SetMeetingsEnabled();
    SetStartupAuthenticationRequiredEnabled();
}

// Derives `key` only when the built-in defaults are the read-only store that
// answers it, that is when no administrator store sets it.
void ConfigAdapter::deriveFlag(const std::wstring& key, bool flag, const char* message) {
    std::wstring value;
    std::wstring storeName;
    bool fromLegacyKey = false;
    // The `true` skips the local stores, so a flag derived earlier cannot pass for an
    // administrator's setting. A key found nowhere leaves storeName empty and is not derived, so
    // it needs an entry in the defaults file.
    configStoreManager_->getValue(key, value, storeName, fromLegacyKey, true, "");
    if (caseInsensitiveStringEquals(storeName,
                                    ZarvikCoreUtils::toWideString(ConfigConstants::DEFAULTS_CONFIG_FILE_NAME))) {
        // False is stored too, which takes back an earlier true once the server is gone.
        configStoreManager_->storeInMemoryValue(key, ZarvikCoreUtils::toWideString(flag));
        DLOG_INFO(kLog, message << (flag ? 1 : 0));
    } else {
        DLOG_INFO(kLog, ZarvikCoreUtils::toString(key + L" explicitly set to '" +
                                                  configStoreManager_->loggableValue(key, value) + L"' in the '" +
                                                  storeName + L"' config store"));
    }
}

void ConfigAdapter::SetTelephonyEnabled() {
    // Either server is enough: with only "CtiServer1" set, the flag becomes true.
    const bool enabled = !lookUp(L"TarNicServer1").empty() || !lookUp(L"CtiServer1").empty();
    deriveFlag(L"Telephony_Enabled", enabled, "Setting telephonyEnabled flag: ");
}

void ConfigAdapter::SetVoicemailEnabled() {
    const bool enabled = !lookUp(L"VoicemailPrimaryServer").empty() || !lookUp(L"VVM_Mailstore_Server_0").empty();
    deriveFlag(L"Voicemail_Enabled", enabled, "Setting voicemailEnabled flag:");
}

void ConfigAdapter::SetMeetingsEnabled() {
    bool enabled = false;
    for (const auto& server : kMeetingServers) {
        // A type without an address does not count, so the server is skipped before its type is
        // read.
        if (lookUp(server.address).empty()) {
            continue;
        }
        const std::wstring type = lookUp(server.type);
        // An address without a type is accepted. If the primary server has another type but the
        // first backup has an address and no type, meetings are enabled.
        if (type.empty() || caseInsensitiveStringEquals(type, std::wstring(L"Nubra"))) {
            enabled = true;
            break;
        }
    }
    deriveFlag(L"Meetings_Enabled", enabled, "Setting Meetings_Enabled flag: ");
}

void ConfigAdapter::SetStartupAuthenticationRequiredEnabled() {
    const std::wstring key = L"STARTUP_AUTHENTICATION_REQUIRED";
    // Does not use deriveFlag(): "true" is stored even over an explicit "false" when
    // "CachePasswordMobile" is "false". Nothing is written otherwise, so a stored "true" is not
    // taken back here.
    if (!caseInsensitiveStringEquals(lookUp(key), std::wstring(L"true")) &&
        caseInsensitiveStringEquals(lookUp(L"CachePasswordMobile"), std::wstring(L"false"))) {
        configStoreManager_->storeInMemoryValue(key, L"true");
    }
}

void ConfigAdapter::removeValuesIfPolicySet() {
    if (!configStoreManager_) {
        return;
    }
    // Only an explicit "false" forbids customising; an unset policy leaves the address alone.
    if (caseInsensitiveStringEquals(lookUp(L"Customize_Voicemail_Server"), std::wstring(L"false"))) {
        configStoreManager_->eraseKey(L"VoicemailPrimaryServer");
    }
    if (caseInsensitiveStringEquals(lookUp(L"Customize_Phone_Server"), std::wstring(L"false"))) {
        // One policy covers all three addresses, so they are erased together.
        configStoreManager_->eraseKey(L"TFTPPrimaryServer");
        configStoreManager_->eraseKey(L"CtiServer1");
        configStoreManager_->eraseKey(L"TarnicServer1");
    }
}

}  // namespace DraxelUnified
