/*
 * Supplies three rules that lookups share: an ordering of keys that ignores case, the forcing of
 * one key to "false" in FIPS mode, and the table pairing legacy key names with current ones. The
 * manager fills its two alias maps from that table once, and applies the FIPS rule at the end of
 * each walk through the stores.
 */
#include "configservice/ConfigStore.h"

#include "configservice/ConfigConstants.h"
#include "draxel/Immortal.h"
#include "zarvikcoreutils/FipsUtils.h"
#include "zarvikcoreutils/StringUtils.h"

namespace DraxelUnified {

bool caseInsensitiveMapComparator::operator()(const std::wstring& a, const std::wstring& b) const noexcept {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    const wchar_t* pa = a.data();
    const wchar_t* pb = b.data();
    for (std::size_t i = 0; i < n; ++i) {
        wchar_t ca = pa[i];
        wchar_t cb = pb[i];
        // Folds A to Z only, independent of the locale; other letters compare by code.
        // "CtiServer1" and "ctiserver1" come out as equivalent, neither being less.
        if (ca >= L'A' && ca <= L'Z') ca = static_cast<wchar_t>(ca + (L'a' - L'A'));
        if (cb >= L'A' && cb <= L'Z') cb = static_cast<wchar_t>(cb + (L'a' - L'A'));
        if (ca != cb) return ca < cb;
    }
    // Equal up to the shorter length: the shorter key sorts first, "Tftp" before "TftpServer1".
    return a.size() < b.size();
}

// Overwrites value whether or not a store had the key.
void DisableP2PCallOnFips::DisableP2PCallConfigValueOnFips(const std::wstring& key, std::wstring& value) {
    static const draxel::Immortal<std::wstring> kKey(L"Telephony_P2P_Enabled");  // read until the process ends
    if (ZarvikCoreUtils::caseInsensitiveStringEquals(key, *kKey) && draxel::common::FipsUtils::isFipsEnabled()) {
        value = L"false";
    }
}

void ConfigKeyAliasesMapper::getConfigKeyAliases(ConfigKeyAliasMap& aliasMap, ConfigKeyAliasMap& reverseMap) {
    // Legacy name first, current name second. Current names must be unique, or reverseMap would
    // keep just one legacy name for them.
    static const wchar_t* const kPairs[][2] = {
        {L"Start_Client_On_Start_OS", L"LaunchOnSystemStartup"},
        {L"TftpServer1", L"TFTPPrimaryServer"},
        {L"TftpServer2", L"TFTPBackupServer1"},
        {L"TftpServer3", L"TFTPBackupServer2"},
        {L"CtiServer1", L"CTIPrimaryServer"},
        {L"CtiServer2", L"CTIBackupServer"},
        {L"TarnicServer1", L"DeviceAuthenticationPrimaryServer"},
        {L"TarnicServer2", L"DeviceAuthenticationBackupServer"},
        {L"VVM_Mailstore_Server_0", L"VoicemailPrimaryServer"},
        {L"VVM_Mailstore_Server_1", L"VoicemailBackup1Server"},
        {L"VVM_Mailstore_Server_2", L"VoicemailBackup2Server"},
        {L"VVM_Mailstore_PollingInterval", L"VoicmeailPollingInterval"},
        {L"DockedWindowVisible", L"DockedWindow"},
        {L"contactListView", L"ShowContactPictures"},
        {L"EnableSipProtocolHandler", L"EnableSIPProtocol"},
        {L"EnableTelProtocolHandler", L"EnableTelProtocol"},
        {L"EnableImProtocolHandler", L"EnableIMProtocol"},
    };
    for (const auto& pair : kPairs) aliasMap[pair[0]] = pair[1];
    for (const auto& entry : aliasMap) reverseMap[entry.second] = entry.first;
}

}  // namespace DraxelUnified
