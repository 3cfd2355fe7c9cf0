/*
 * Fills two stores while they are constructed, one from a text file of "key: value" lines and one
 * from a device management retriever, and answers lookups from the resulting maps. Both go through
 * one shared lookup that trims the value and applies the FIPS rule. Separately, it replaces two
 * connection passwords in a value map with their encrypted, encoded form.
 */
#include "configservice/BootstrapConfigStore.h"

#include <fstream>

#include "ConfigValueLookup.h"
#include "draxel/Immortal.h"
#include "draxel/SecureString.h"
#include "draxellogger/DraxelLogger.h"
#include "zarvikcoreutils/StringUtils.h"

namespace DraxelUnified {

static const draxellogger::Logger& kLog = draxellogger::getLogger("ConfigService-BootstrapConfigStore");

using ZarvikCoreUtils::toWideString;
using ZarvikCoreUtils::trim;

namespace {

// The device stores answer a value trimmed, and pass even a missing one
// through the FIPS call rule.
bool findTrimmedValue(const ConfigValueMap& values, const std::wstring& key, std::wstring& value) {
    const auto it = values.find(key);
    const bool found = it != values.end();
    if (found) {
        value = trim(it->second);
    } else {
        // Clears what the caller passed in, so that old text cannot be taken for an answer.
        value.clear();
    }
    // Runs after the trim and also on a miss: in FIPS mode "Telephony_P2P_Enabled" leaves "false"
    // in value even when the function returns false.
    DisableP2PCallOnFips::DisableP2PCallConfigValueOnFips(key, value);
    return found;
}

}  // namespace

const std::string& BootstrapConfigStore::SPLITTER() {
    static const draxel::Immortal<std::string> splitter(":");  // read until the process ends
    return *splitter;
}

BootstrapConfigStore::BootstrapConfigStore(const std::string& name, const std::string& filePath, int priority)
    : priority_(priority), filePath_(filePath), name_(name) {
    std::ifstream in(filePath_);
    if (!in.is_open()) {
        DLOG_WARNING(kLog, ZarvikCoreUtils::toString(L"File does not exist " + toWideString(filePath_)));
        // A file that cannot be opened leaves the store empty; construction still succeeds.
        return;
    }
    readConfigFromFile(in);
}

void BootstrapConfigStore::readConfigFromFile(std::istream& in) {
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty()) readKeyValue(line);
    }
}

void BootstrapConfigStore::readKeyValue(const std::string& line) {
    const std::string left = ZarvikCoreUtils::trimleft(line);
    // Only a "#" that is the first non-blank character marks a comment; later in the line it
    // belongs to the key or value.
    if (!left.empty() && left[0] == '#') return;
    std::vector<std::string> parts;
    ZarvikCoreUtils::split(line, parts, SPLITTER());
    if (parts.empty()) return;
    const std::string key = trim(parts[0]);
    std::string value;
    // Puts back the separators inside the value: "Server: host:8443" splits into "Server", " host"
    // and "8443", and is stored as "host:8443".
    for (std::size_t i = 1; i < parts.size(); ++i) {
        if (i > 1) value += SPLITTER();
        value += parts[i];
    }
    // A repeated key overwrites the earlier one, so the last line wins.
    values_[toWideString(key)] = toWideString(trim(value));
}

bool BootstrapConfigStore::getValue(const std::wstring& key, std::wstring& value) {
    return findTrimmedValue(values_, key, value);
}

std::vector<std::wstring> BootstrapConfigStore::getKeys() { return ConfigValueLookup::keysOf(values_); }

// ---- device management ------------------------------------------------------

MdmConfigStore::MdmConfigStore(std::shared_ptr<MdmConfigRetriever> retriever) {
    // Values are taken once, here; a null retriever leaves the store empty.
    if (retriever) values_ = retriever->getMdmConfigValues();
}

bool MdmConfigStore::getValue(const std::wstring& key, std::wstring& value) {
    return findTrimmedValue(values_, key, value);
}

std::vector<std::wstring> MdmConfigStore::getKeys() { return ConfigValueLookup::keysOf(values_); }

// ---- sensitive-key securing ---------------------------------------------------

const std::wstring SensitiveKeySecuringUtility::QED_PSW_KEY = L"ConnectionPassword";
const std::wstring SensitiveKeySecuringUtility::QAD_PSW_KEY = L"QadConnectionPassword";
// Must stay below the two keys it copies, since statics in one source file are initialized in
// order of definition.
const std::wstring SensitiveKeySecuringUtility::WELL_KNOWN_SENSITIVE_KEYS[2] = {QED_PSW_KEY, QAD_PSW_KEY};

// Absent keys are not added. Nothing here detects a value that is already encoded, so call it once
// per map.
void SensitiveKeySecuringUtility::secureWellKnownSensitiveKeys(ConfigValueMap& values) {
    for (const auto& key : {QED_PSW_KEY, QAD_PSW_KEY}) {
        const auto it = values.find(key);
        if (it != values.end()) secureKey(it);
    }
}

void SensitiveKeySecuringUtility::secureKey(ConfigValueMap::iterator entry) {
    std::string utf8 = ZarvikCoreUtils::toString(entry->second);
    // Wiped in place once the UTF-8 copy exists, because assigning the encoded text alone could
    // release the old buffer with the password still in it.
    draxel::SecureStringUtils::DraxelZeroWstring(entry->second);
    const std::string encoded = draxel::StringEncryptionFacility::encryptEncodeString(utf8);
    draxel::SecureStringUtils::DraxelZeroString(utf8);
    entry->second = toWideString(encoded);
}

}  // namespace DraxelUnified
