/*
 * Encrypts data under its category's key and stores it in files, and reads it back. A write goes
 * from EncryptManager through encrypt to FileOperator, and the path is then noted with the key
 * manager; a read takes the reverse way and uses those notes to reject files older than a newly
 * made key. The legacy calls work on a ".dat" twin of the given path and move plain files over to
 * it. EncryptFileUtils offers the same operations as static calls, each with a fresh
 * EncryptManager, while the keys are shared through the process context.
 */
#include "draxel/AtomicFileWriter.h"
#include "draxel/CoalescedFileWriter.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelstorage/CategoryKeySettings.h"
#include "draxelstorage/EncryptFileUtils.h"
#include "draxelstorage/EncryptKeyStorageManager.h"
#include "zarvikcoreutils/EncryptionUtils.h"
#include "zarvikcoreutils/FileUtils.h"

namespace draxel {
namespace storage {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.storage.EncryptManager");
static const draxellogger::Logger& kFileLog = draxellogger::getLogger("draxel.storage.FileOperator");

using ZarvikCoreUtils::FileUtils;

// ---- file operator ----------------------------------------------------------

bool FileOperator::read(const std::string& path, std::vector<unsigned char>& bytes) const {
    // Checked separately so that the log tells a missing file from one that exists but cannot be
    // read.
    if (!FileUtils::fileExists(path)) {
        DLOG_ERROR(kFileLog, "File does not exist: " << path);
        return false;
    }
    const bool ok = FileUtils::getAllBytesFromFile(path, bytes);
    if (!ok) DLOG_ERROR(kFileLog, "Failed to read data from the file: " << path);
    return ok;
}

// The bytes go to the process's coalescing writer: the writes of one file
// within its delay become one, content the file holds already is not written
// again, and what is written goes to a temporary file beside `path` that
// replaces it only once it is complete, so a failure leaves the old file as
// it was. Reads through FileUtils see the pending content.
bool FileOperator::write(const std::string& path, const std::vector<unsigned char>& bytes) const {
    // The writer puts its temporary file beside `path`, so the directory has to exist first.
    FileUtils::createParentDirectory(path);
    DLOG_DEBUG(kFileLog, "Write data to file: " << path << ", size: " << bytes.size());
    const draxel::AtomicWriteResult result =
        draxel::CoalescedFileWriter::process().write(path, bytes.data(), bytes.size());
    // An ok result can also mean that the bytes are accepted and still pending, not yet on disk.
    if (!result.ok()) {
        DLOG_ERROR(kFileLog, "Failed to write to the file: " << path << ": " << result.message());
        return false;
    }
    return true;
}

// ---- encrypt manager --------------------------------------------------------

std::shared_ptr<EncryptManager> EncryptManager::createEncryptManager() {
    return std::make_shared<EncryptManager>(EncryptKeyStorageManager::getEncryptKeyStorageManagerPtr(),
                                            std::make_shared<FileOperator>());
}

EncryptManager::EncryptManager(std::shared_ptr<EncryptKeyStorageManager> keys, std::shared_ptr<FileOperator> files)
    : keys_(std::move(keys)), files_(std::move(files)) {}

// The pointer is swapped without a lock, so this belongs before other threads use the manager. A
// null key manager is tolerated: encrypt and decrypt then fail as if the key were missing.
void EncryptManager::setEncryptKeyManager(std::shared_ptr<EncryptKeyStorageManager> keys) { keys_ = std::move(keys); }

// Unlike keys_, files_ is used without a null check, so a null pointer must not be set.
void EncryptManager::setFileOperator(std::shared_ptr<FileOperator> files) { files_ = std::move(files); }

bool EncryptManager::encrypt(const SecureString& data, std::vector<unsigned char>& out,
                             FileCategoryType::FileCategory category) {
    const std::string name = toString(category);
    // The first use of a category may fetch its key here. No key manager and no key both end as an
    // empty key, and nothing is encrypted.
    const SecureString key = keys_ ? keys_->getEncryptKey(category) : SecureString();
    if (key.empty()) {
        DLOG_ERROR(kLog, "Could not get the valid encrypt key of the category " << name);
        return false;
    }
    // decrypt passes the same category name, key source and IV. A change to one of them here has
    // to be made there too, or files already written no longer decrypt.
    if (!ZarvikCoreUtils::EncryptionUtils::encryptAES256(name, key, CategoryKeySettings::fileIV(), data, out)) {
        DLOG_ERROR(kLog, "Failed to encrypt the data using the key of the category " << name);
        return false;
    }
    return true;
}

// True means that the bytes passed decryption under the present key, which noise from a wrong key
// can also do by chance. readDataFromFile therefore adds a check of the file's age; direct callers
// do not get one.
bool EncryptManager::decrypt(const std::vector<unsigned char>& in, SecureString& data,
                             FileCategoryType::FileCategory category) {
    const std::string name = toString(category);
    const SecureString key = keys_ ? keys_->getEncryptKey(category) : SecureString();
    if (key.empty()) {
        DLOG_ERROR(kLog, "Could not get the valid encrypt key of the category " << name);
        return false;
    }
    if (!ZarvikCoreUtils::EncryptionUtils::decryptAES256(name, key, CategoryKeySettings::fileIV(), in, data)) {
        DLOG_ERROR(kLog, "Failed to decrypt the data, category: " << name << ", size: " << in.size());
        return false;
    }
    return true;
}

bool EncryptManager::writeDataToFile(const std::string& path, const SecureString& data,
                                     FileCategoryType::FileCategory category) {
    DLOG_DEBUG(kLog, "Encrypt and write the data of category " << toString(category) << " to file " << path);
    std::vector<unsigned char> bytes;
    if (!encrypt(data, bytes, category)) return false;
    bool ok = files_->write(path, bytes);
    // One more try with the same encrypted bytes; a second failure is final.
    if (!ok) ok = files_->write(path, bytes);
    // Kept now or pending in the coalescing writer: either way the path's
    // newest content is under the current key.
    if (ok && keys_) keys_->noteFileWritten(category, path);
    return ok;
}

namespace {

// "<dir>/<name without its extension>-unreadable.bak".
std::string unreadableCopyPath(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    const std::string::size_type dot = path.rfind('.');
    // The dot must lie beyond the first character of the file name. "/a/user.dat" gives
    // "/a/user-unreadable.bak"; in "/a/b.c/user" the dot belongs to a directory, and in "/a/.cfg"
    // it starts the name, so both keep their full path and get the suffix appended.
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    return (hasExtension ? path.substr(0, dot) : path) + "-unreadable.bak";
}

}  // namespace

// `data` is assigned on the success path alone; each false return leaves the caller's value as it
// was. Decryption goes into the local `plain` for that reason, since a result that passes may
// still be rejected for the file's age.
bool EncryptManager::readDataFromFile(const std::string& path, SecureString& data,
                                      FileCategoryType::FileCategory category) {
    DLOG_DEBUG(kLog, "Read and decrypt the data of category " << toString(category) << " from file " << path);
    std::vector<unsigned char> bytes;
    // The second read runs only if the first one failed.
    if (!files_->read(path, bytes) && !files_->read(path, bytes)) return false;
    SecureString plain;
    if (decrypt(bytes, plain, category)) {
        // Asked after decrypt, not before: decrypt may be the call that first obtains the key, and
        // a key generated during it could otherwise be missed.
        if (!keys_ || !keys_->writtenBeforeNewKey(category, path)) {
            data = plain;
            return true;
        }
        // The key was made in this process after this file was written: the
        // file is under the key that is gone, and what passed the padding
        // check is noise. It is unreadable like any other.
        DLOG_ERROR(kLog, "Failed to decrypt the data, category: " << toString(category) << ", size: " << bytes.size());
    }
    // There is a key but the file does not decrypt under it: its reader
    // starts afresh and the next write replaces the file, so a copy is kept
    // first (a later run with the right key could still read it).
    if (!keys_ || keys_->getEncryptKey(category).empty()) return false;
    const std::string copy = unreadableCopyPath(path);
    // The copy holds the encrypted bytes as they were read, not plain text. It is written directly
    // instead of through the coalescing writer, so its outcome is known before the caller starts
    // afresh and replaces the original.
    const draxel::AtomicWriteResult kept = draxel::writeFileAtomically(copy, bytes.data(), bytes.size());
    // Leaving here skips noteUndecryptableFile, so the category's one prominent report is not
    // spent on a file that has no copy.
    if (!kept.ok()) {
        DLOG_ERROR(kLog, "Unable to keep a copy of the unreadable file " << path << ": " << kept.message());
        return false;
    }
    const std::string name = toString(category);
    // Call this once per unreadable file, as asking also marks the category as reported. The first
    // file after a key replacement is a warning, the first under a key that was kept is an error,
    // and later files of that category are logged as information.
    switch (keys_->noteUndecryptableFile(category)) {
        case EncryptKeyStorageManager::UndecryptableFile::FirstAfterNewKey:
            DLOG_WARNING(kLog, "The key of the category " << name
                                                          << " was missing or damaged and has been replaced: its files "
                                                             "written under the old key cannot be read, each is kept "
                                                             "as \"<name>-unreadable.bak\" and starts afresh (first: "
                                                          << copy << ")");
            break;
        case EncryptKeyStorageManager::UndecryptableFile::FirstUnderKeptKey:
            DLOG_ERROR(kLog, "Files of the category "
                                 << name
                                 << " do not decrypt under its key (a wrong key or a damaged file): each is kept as "
                                    "\"<name>-unreadable.bak\" and starts afresh (first: "
                                 << copy << ")");
            break;
        case EncryptKeyStorageManager::UndecryptableFile::Repeat:
            DLOG_INFO(kLog, "Kept a copy of the unreadable file " << path << " as " << copy);
            break;
    }
    // Keeping the copy does not make the read a success: the caller has no data and must start
    // afresh.
    return false;
}

// Tries the encrypted twin first and falls back to the plain file, which it then converts. For
// "/a/user.xml" it reads "/a/user.dat"; if that is missing or unreadable, the bytes of
// "/a/user.xml" are returned as they are and also written encrypted to "/a/user.dat".
bool EncryptManager::readDataFromFileLegacy(const std::string& path, SecureString& data,
                                            FileCategoryType::FileCategory category) {
    const std::string twin = getEncryptFilePath(path);
    if (readDataFromFile(twin, data, category)) return true;
    // The twin of a ".dat" path is the path itself: nothing else to read.
    if (twin == path) return false;

    std::vector<unsigned char> bytes;
    if (!files_->read(path, bytes)) return false;
    std::string plain(bytes.begin(), bytes.end());
    data = SecureString(plain.data(), plain.size());
    // The result is not needed, because the data is already in hand. If the write fails, the plain
    // file stays and the next read that finds no usable twin converts it again.
    writeDataToFileLegacy(path, data, category);
    // Both buffers hold clear text, so they are wiped once `data` and the twin have been made from
    // it.
    SecureStringUtils::DraxelZeroString(plain);
    if (!bytes.empty()) SecureStringUtils::DraxelZeroMemory(bytes.data(), bytes.size());
    return true;
}

// Writes the encrypted twin, then removes the plain file it replaces. The return value covers the
// write alone.
bool EncryptManager::writeDataToFileLegacy(const std::string& path, const SecureString& data,
                                           FileCategoryType::FileCategory category) {
    const std::string twin = getEncryptFilePath(path);
    const bool ok = writeDataToFile(twin, data, category);
    // The order matters: removing the plain file before the write succeeded could lose the only
    // copy. The comparison with `path` keeps a ".dat" path from deleting the file just written.
    if (ok && twin != path && FileUtils::fileExists(path)) {
        if (FileUtils::removeFile(path) == 0) {
            DLOG_INFO(kLog, "Removed file " << path);
        } else {
            // A plain file left behind does no harm to later reads, which try the twin first, and
            // the next legacy write attempts the removal again.
            DLOG_ERROR(kLog, "Failed to remove file " << path);
        }
    }
    return ok;
}

// Replaces the last extension of the file name with ".dat", or appends it if there is none.
// "/a/b.c/user.xml" gives "/a/b.c/user.dat", "notes" gives "notes.dat" and "user.tar.gz" gives
// "user.tar.dat". Names that differ only in their extension share one twin: "user.xml" and
// "user.json" both map to "user.dat", so legacy callers must keep the stems distinct.
std::string EncryptManager::getEncryptFilePath(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? std::string() : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string::size_type dot = name.rfind('.');
    // The search covers the name without its directory, so a dot in a directory name is left
    // alone.
    if (dot != std::string::npos) name.erase(dot);
    name += ".dat";
    if (slash == std::string::npos) return name;
    return directory + "/" + name;
}

// ---- facade -----------------------------------------------------------------

bool EncryptFileUtils::readDataFromFile(const std::string& path, SecureString& data,
                                        FileCategoryType::FileCategory category) {
    // The new manager is cheap and holds no state of its own worth keeping: keys and notes on
    // written files live in the shared key manager, so separate calls still see each other's
    // effects.
    return EncryptManager::createEncryptManager()->readDataFromFile(path, data, category);
}

bool EncryptFileUtils::writeDataToFile(const std::string& path, const SecureString& data,
                                       FileCategoryType::FileCategory category) {
    return EncryptManager::createEncryptManager()->writeDataToFile(path, data, category);
}

bool EncryptFileUtils::readDataFromFileLegacy(const std::string& path, SecureString& data,
                                              FileCategoryType::FileCategory category) {
    return EncryptManager::createEncryptManager()->readDataFromFileLegacy(path, data, category);
}

bool EncryptFileUtils::writeDataToFileLegacy(const std::string& path, const SecureString& data,
                                             FileCategoryType::FileCategory category) {
    return EncryptManager::createEncryptManager()->writeDataToFileLegacy(path, data, category);
}

bool EncryptFileUtils::encrypt(const SecureString& data, std::vector<unsigned char>& out,
                               FileCategoryType::FileCategory category) {
    return EncryptManager::createEncryptManager()->encrypt(data, out, category);
}

bool EncryptFileUtils::decrypt(std::vector<unsigned char>& in, SecureString& data,
                               FileCategoryType::FileCategory category) {
    return EncryptManager::createEncryptManager()->decrypt(in, data, category);
}

static const draxellogger::Logger& kUtilsLog = draxellogger::getLogger("draxel.storage.EncryptFileUtils");

// The database shares its key with the PERSONAL_IDENTITIES files, so resetting the key manager
// drops the database's key too. On failure `key` is left empty, not at its former value.
bool EncryptFileUtils::getEncryptKeyForSQLite(SecureString& key) {
    key = EncryptKeyStorageManager::getEncryptKeyStorageManagerPtr()->getEncryptKey(
        FileCategoryType::PERSONAL_IDENTITIES);
    if (key.empty()) {
        DLOG_ERROR(kUtilsLog, "Could not get the valid encrypt key for SQLite!");
        return false;
    }
    return true;
}

// Stricter than isEncryptKeySeedSet, which asks for the seed alone: the kept categories must have
// their keys as well.
bool EncryptFileUtils::isEncryptKeyManagerInitialized() {
    return EncryptKeyStorageManager::getEncryptKeyStorageManagerPtr()->initialised();
}

// Sets the seed and fetches the missing keys at once. It returns nothing, so a caller that must
// know whether all keys arrived has to ask isEncryptKeyManagerInitialized afterwards.
void EncryptFileUtils::initializeEncryptKeyManager(const std::string& seed) {
    EncryptKeyStorageManager::getEncryptKeyStorageManagerPtr()->initialise(seed);
}

// The lazy counterpart of initializeEncryptKeyManager: keys not yet held are obtained at their
// first use.
void EncryptFileUtils::setEncryptKeySeed(const std::string& seed) {
    EncryptKeyStorageManager::getEncryptKeyStorageManagerPtr()->setSeed(seed);
}

bool EncryptFileUtils::isEncryptKeySeedSet() {
    return EncryptKeyStorageManager::getEncryptKeyStorageManagerPtr()->hasSeed();
}

// The seed goes too, so it has to be set again before the manager counts as initialised.
bool EncryptFileUtils::resetEncryptKeyManager() {
    return EncryptKeyStorageManager::getEncryptKeyStorageManagerPtr()->reset();
}

}  // namespace storage
}  // namespace draxel
