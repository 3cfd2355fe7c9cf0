/*
 * Stores each profile's credentials text as an encrypted ".sav" file named after a hash of the
 * profile name. Reading tries the current encryption first and then the older one, and a text
 * found the older way is written back in the current form. CredentialsXmlFileAccess does the file
 * work, and an instance passed to the constructor can replace the default one. One lock per
 * persister covers reading and writing for all its profiles. Failures are logged, and callers see
 * them at most as an empty text.
 */
#include "system/CredentialsStorePersister.h"

#include <utility>
#include <vector>

#include "draxel/Mutex.h"
#include "draxel/ThreadAnnotations.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelstorage/EncryptFileUtils.h"
#include "system/EncryptionManager.h"
#include "zarvikcoreutils/FileUtils.h"
#include "zarvikcoreutils/LogMasking.h"

namespace DraxelUnified {

namespace {
const draxellogger::Logger& kLog = draxellogger::getLogger("CredentialsStorePersister");
using draxel::storage::EncryptFileUtils;
using draxel::storage::FileCategoryType;
using ZarvikCoreUtils::FileUtils;
using ZarvikCoreUtils::maskUserIdentifier;

// A file decrypted under the wrong key passes the padding check about one
// time in 256 and gives bytes that are no credentials text (a legacy file
// read with the current key, say). Only text that starts with markup and is
// well-formed UTF-8 counts as read, so the next key still gets its turn.
bool looksLikeCredentialsText(const draxel::SecureString& text) {
    draxel::SecureStringReader reader;
    text.getUnsecureString(reader);
    const auto* bytes = reinterpret_cast<const unsigned char*>(reader.c_str());
    const unsigned long length = reader.getBufSize();
    unsigned long i = 0;
    // Skips a UTF-8 byte order mark, so that a text saved with one still reaches its first "<".
    if (length >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) i = 3;
    while (i < length && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n')) ++i;
    // Text that is empty or only white space ends with i equal to length and counts as not read.
    if (i == length || bytes[i] != '<') return false;
    for (; i < length; ++i) {
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            if (lead < 0x20 && lead != '\t' && lead != '\r' && lead != '\n') return false;
            continue;
        }
        const unsigned long follow = lead >= 0xC2 && lead <= 0xDF   ? 1
                                     : lead >= 0xE0 && lead <= 0xEF ? 2
                                     : lead >= 0xF0 && lead <= 0xF4 ? 3
                                                                    : 0;
        // Since i is below length, the subtraction cannot wrap. With length 10 and a two-byte lead
        // at index 9, no bytes remain where 1 is needed, so the text is refused before reading
        // past its end.
        if (follow == 0 || length - i - 1 < follow) return false;
        for (unsigned long k = 1; k <= follow; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) return false;
        }
        i += follow;
    }
    return true;
}
}  // namespace

bool CredentialsXmlFileAccess::writeToFile(const std::string& path, const draxel::SecureString& data) {
    return EncryptFileUtils::writeDataToFile(path, data, FileCategoryType::CREDENTIALS);
}

bool CredentialsXmlFileAccess::readXMLFromFile(const std::string& path, draxel::SecureString& out) {
    return EncryptFileUtils::readDataFromFile(path, out, FileCategoryType::CREDENTIALS);
}

bool CredentialsXmlFileAccess::readXMLFromOldVersionFile(const std::string& contextText, const std::string& path,
                                                         draxel::SecureString& out) {
    std::vector<unsigned char> bytes;
    // An empty file is treated as unreadable, so decrypt is not called without input.
    if (!FileUtils::getAllBytesFromFile(path, bytes) || bytes.empty()) return false;
    return EncryptionManager::decrypt(contextText, bytes, out);
}

struct CredentialsStorePersister::Impl {
    explicit Impl(std::shared_ptr<CredentialsXmlFileAccess> access) : fileAccess(std::move(access)) {}

    // Serialises the read-migrate-write against a store.
    draxel::Mutex lock;
    // Never null, because the constructor puts the default implementation in place of a null
    // argument; the methods use it unchecked.
    const std::shared_ptr<CredentialsXmlFileAccess> fileAccess;
};

CredentialsStorePersister::CredentialsStorePersister()
    : CredentialsStorePersister(std::make_shared<CredentialsXmlFileAccess>()) {}

CredentialsStorePersister::CredentialsStorePersister(std::shared_ptr<CredentialsXmlFileAccess> fileAccess)
    : impl_(std::make_shared<Impl>(fileAccess ? std::move(fileAccess) : std::make_shared<CredentialsXmlFileAccess>())) {
}

CredentialsStorePersister::~CredentialsStorePersister() = default;

// The path is derived from the name alone and no index is kept, so changing the hash or the
// directory would leave existing files unfound. The suffix must also match the filter in
// deleteAllCredentials.
std::string CredentialsStorePersister::credentialsFilePath(const std::string& profileName) {
    return FileUtils::getCredentialsDirectory() + FileUtils::FileSeparator() +
           EncryptionManager::generateSHA1Hash(profileName) + ".sav";
}

draxel::SecureString CredentialsStorePersister::retrieveCredentialsXML(const std::string& profileName) {
    DLOG_INFO(kLog, "retrieveCredentialsXML for profile : " << maskUserIdentifier(profileName));
    // The digest serves twice: it names the file, and it is the context text for decrypting the
    // older format.
    const std::string digest = EncryptionManager::generateSHA1Hash(profileName);
    const std::string path = credentialsFilePath(profileName);
    // Held until the method returns, including the rewrite. Otherwise a persistCredentialsXML call
    // on another thread could store newer text between the read and the rewrite, and the older
    // text would then replace it.
    draxel::ScopedLock lock(impl_->lock);
    draxel::SecureString text;
    if (impl_->fileAccess->readXMLFromFile(path, text) && looksLikeCredentialsText(text)) return text;
    // The first attempt may have left wrongly decrypted bytes in the text, so the second starts
    // from an empty one.
    text = draxel::SecureString();
    if (impl_->fileAccess->readXMLFromOldVersionFile(digest, path, text) && looksLikeCredentialsText(text)) {
        DLOG_INFO(kLog, "Migrate user credentials encrypted with weak encryption algorithm.");
        // A failed rewrite does not fail the read. The text is still returned, and a file that
        // remains in the older format is picked up by the same path next time.
        if (!impl_->fileAccess->writeToFile(path, text)) {
            DLOG_ERROR(kLog, "Failed to migrate user credentials encrypted with weak encryption algorithm.");
        }
        return text;
    }
    DLOG_ERROR(kLog, "Failed to retrieve user credentials for profile : " << maskUserIdentifier(profileName));
    // A missing file ends here as well as an undecipherable one; CredentialsStore takes the empty
    // text as nothing to import.
    return draxel::SecureString();
}

void CredentialsStorePersister::persistCredentialsXML(const std::string& profileName, const draxel::SecureString& xml) {
    DLOG_INFO(kLog, "persistCredentialsXML for profile : " << maskUserIdentifier(profileName));
    const std::string path = credentialsFilePath(profileName);
    draxel::ScopedLock lock(impl_->lock);
    if (!impl_->fileAccess->writeToFile(path, xml)) {
        DLOG_ERROR(kLog, "Failed to persiste user credentials for profile : " << maskUserIdentifier(profileName));
    }
}

void CredentialsStorePersister::deleteAllCredentials() {
    std::vector<std::string> files;
    FileUtils::getFilesFromDirectory(FileUtils::getCredentialsDirectory(), ".sav", files);
    for (const auto& file : files) {
        // A non-zero result means the file was not removed. The loop carries on, so one failure
        // does not keep the remaining files from being deleted.
        if (FileUtils::removeFile(file) != 0) {
            DLOG_ERROR(kLog, "Failed to remove file");
        }
    }
}

}  // namespace DraxelUnified
