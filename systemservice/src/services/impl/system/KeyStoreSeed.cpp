/*
 * Supplies the installation half of the key seed and hands the finished seed to the encrypted file
 * layer. installationText() asks the telemetry service first and falls back to
 * localInstallationText(), which reads the kept file and, if that gives nothing usable, makes
 * random text and writes it there. The file is the only state these functions share, and a text
 * read from it counts only if it has the exact form that madeText() produces.
 */
#include "system/KeyStoreSeed.h"

#include <openssl/rand.h>

#include <cerrno>
#include <vector>

#include "CredentialsImpl.h"
#include "draxel/AtomicFileWriter.h"
#include "draxel/SecureString.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelstorage/EncryptFileUtils.h"
#include "servicesframework/UnifiedFactory.h"
#include "system/UniqueIdGenerator.h"
#include "systemservice/records/TelemetryService.h"
#include "zarvikcoreutils/FileUtils.h"

namespace DraxelUnified {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("KeyStoreSeed");

// Accepts exactly 48 lowercase hex digits. An uppercase digit fails, and so does a trailing
// newline, which makes the length 49.
bool isInstallationText(const std::string& text) {
    if (text.size() != KeyStoreSeed::kInstallationTextLength) return false;
    for (const char c : text) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        if (!hex) return false;
    }
    return true;
}

// A file that cannot be read and one with malformed content both give an empty string, so callers
// need only one test.
std::string readKept(const std::string& path) {
    std::vector<unsigned char> bytes;
    if (!ZarvikCoreUtils::FileUtils::getAllBytesFromFile(path, bytes)) return std::string();
    std::string text(bytes.begin(), bytes.end());
    draxel::SecureStringUtils::DraxelZeroMemory(bytes.data(), bytes.size());
    return isInstallationText(text) ? text : std::string();
}

std::string madeText() {
    unsigned char bytes[KeyStoreSeed::kInstallationTextLength / 2];
    // RAND_bytes returns 1 only on success. With any other result the buffer may not be random, so
    // no text is made from it.
    if (RAND_bytes(bytes, static_cast<int>(sizeof(bytes))) != 1) return std::string();
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char b : bytes) {
        // The high half of the byte goes first: 0xA7 becomes "a7", and 24 bytes give the 48
        // characters.
        text.push_back(kHex[b >> 4]);
        text.push_back(kHex[b & 0x0F]);
    }
    draxel::SecureStringUtils::DraxelZeroMemory(bytes, sizeof(bytes));
    return text;
}

}  // namespace

std::string KeyStoreSeed::makeSeed(const std::string& profileAddress, const std::string& installationText) {
    return UniqueIdGenerator(profileAddress, installationText).getGeneratedUniqueId();
}

void KeyStoreSeed::seedEncryptKeyManager(const std::string& profileAddress, const std::string& installationText) {
    std::string seed = makeSeed(profileAddress, installationText);
    draxel::storage::EncryptFileUtils::setEncryptKeySeed(seed);
    draxel::SecureStringUtils::DraxelZeroString(seed);
}

std::string KeyStoreSeed::localInstallationTextPath() {
    return ZarvikCoreUtils::FileUtils::getSecurityDirectory() + ZarvikCoreUtils::FileUtils::FileSeparator() +
           "installation-text";
}

std::string KeyStoreSeed::localInstallationText() {
    const std::string path = localInstallationTextPath();
    std::string text = readKept(path);
    if (!text.empty()) return text;

    text = madeText();
    if (text.empty()) {
        DLOG_ERROR(kLog, "No random installation text could be made");
        return std::string();
    }
    ZarvikCoreUtils::FileUtils::createDirectoryStructure(ZarvikCoreUtils::FileUtils::getSecurityDirectory());
    // A damaged file is replaced; otherwise the first writer wins, and a
    // second one reads what the first kept.
    draxel::AtomicWriteOptions options;
    options.mode = ZarvikCoreUtils::FileUtils::fileExists(path) ? draxel::AtomicWriteMode::Replace
                                                                : draxel::AtomicWriteMode::NoReplace;
    options.permissions = 0600;
    options.keepExistingPermissions = false;
    const draxel::AtomicWriteResult written = draxel::writeFileAtomically(path, text, options);
    if (written.ok()) return text;
    // EEXIST means the file appeared after the existence test above. Returning the kept text makes
    // both writers use the same one; if it is unusable, the failure is logged below.
    if (written.error() == EEXIST) {
        std::string kept = readKept(path);
        if (!kept.empty()) return kept;
    }
    DLOG_ERROR(kLog, "The installation text could not be kept: " << written.message());
    // The text is returned although it was not kept, so the caller can go on. A later call that
    // finds no usable file makes a different one.
    return text;
}

std::string KeyStoreSeed::installationText() { return installationText(getUnifiedFactory()); }

std::string KeyStoreSeed::installationText(const std::shared_ptr<UnifiedFactory>& factory) {
    std::string text;
    auto telemetry = factory ? factory->getService<TelemetryService>() : nullptr;
    if (telemetry) text = telemetry->getInstallationIdentifier();
    // A null factory, an unregistered service and an empty identifier all end here.
    if (text.empty()) text = localInstallationText();
    return text;
}

}  // namespace DraxelUnified
