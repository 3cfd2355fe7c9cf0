/*
 * Keeps encryption keys, private keys and certificates as files in one directory, told apart by
 * suffix. Names given by callers are checked before they become paths. Encryption keys are read
 * through inspectKeyEntry, which tells a usable key from a damaged one, while private keys and
 * certificates go through readEntry, which accepts any non-empty file. Generating keeps a usable
 * key, moves a damaged one aside and writes a new one only if the name is still free, so the key
 * in force has to be retrieved afterwards. A mutex-guarded slot holds the store installed for the
 * process.
 */
#include "draxelplatform/KeyStore.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "draxel/AtomicFileWriter.h"
#include "draxel/Immortal.h"
#include "draxellogger/DraxelLogger.h"

namespace draxelplatform {

static const draxellogger::Logger& kLog = draxellogger::getLogger("platform.KeyStore");

namespace {

const char kKeySuffix[] = ".key";
const char kPrivateKeySuffix[] = ".pkey";
const char kCertSuffix[] = ".cert";

std::string errorText(int error) {
    char buffer[128];
    // GNU strerror_r returns the text, which may not be in the buffer.
    return ::strerror_r(error, buffer, sizeof(buffer));
}

void wipe(std::vector<unsigned char>& bytes) {
    // The bytes must be overwritten before clear(), after which size() is 0 and nothing would be
    // reached. explicit_bzero is used because a compiler may drop a plain memset on memory that is
    // not read again.
    if (!bytes.empty()) explicit_bzero(bytes.data(), bytes.size());
    bytes.clear();
}

// Names are joined to the directory, so a slash would lead into another directory, and a zero byte
// would cut the path short at c_str() and lose the suffix.
bool validName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Creates each missing level in turn. The search starts one past the last slash, so a leading
// slash is stepped over: /a/b gives /a, then /a/b when find returns npos and substr takes the
// whole path.
bool makeDirectories(const std::string& path) {
    if (path.empty()) return false;
    std::string partial;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty()) continue;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    // mkdir also reports EEXIST for a plain file, so only this check proves that the path ends in
    // a directory.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Kept for the whole life of the process: a pool thread may still ask for it
// while static objects are being destroyed at exit.
std::mutex& installMutex() {
    static std::mutex mutex;  // no destructor to run: never destroyed
    return mutex;
}

std::mutex& repairMutex() {
    static std::mutex mutex;  // no destructor to run: never destroyed
    return mutex;
}

std::shared_ptr<KeyStore>& installedSlot() {
    static draxel::Immortal<std::shared_ptr<KeyStore>> store;
    return *store;
}

}  // namespace

// Trailing slashes are dropped because every path is built as directory, slash, file name. A lone
// "/" is kept, since an empty string would no longer name the root.
FileKeyStore::FileKeyStore(std::string directory) : directory_(std::move(directory)) {
    while (directory_.size() > 1 && directory_.back() == '/') directory_.pop_back();
}

// Reads a whole file of any length without judging its content. After a read error, or for an
// empty file, the result is wiped and false returned, so a caller never sees part of a key.
bool FileKeyStore::readEntry(const std::string& fileName, std::vector<unsigned char>& bytes) const {
    wipe(bytes);
    const std::string path = directory_ + "/" + fileName;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    unsigned char buffer[4096];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (n == 0) break;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    explicit_bzero(buffer, sizeof buffer);
    ::close(fd);
    if (!ok || bytes.empty()) {
        wipe(bytes);
        return false;
    }
    return true;
}

// Classifies an encryption key file and, only when it is usable, hands its bytes over. In every
// other case bytes comes back empty; for a damaged entry, reason holds text for the log.
FileKeyStore::KeyEntry FileKeyStore::inspectKeyEntry(const std::string& fileName,
                                                     std::vector<unsigned char>& bytes) const {
    wipe(bytes);
    KeyEntry entry;
    const std::string path = directory_ + "/" + fileName;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        // A missing file, or a missing directory above it, is not marked as damage, so there is
        // nothing to move aside.
        if (errno == ENOENT || errno == ENOTDIR) return entry;
        entry.state = KeyEntry::State::Damaged;
        entry.reason = std::string("cannot be looked at: ") + errorText(errno);
        return entry;
    }
    // Damaged is assumed from here on. Only a regular file read to its end with a length in range
    // changes that, so the early returns need to set just the reason.
    entry.state = KeyEntry::State::Damaged;
    if (S_ISDIR(st.st_mode)) {
        entry.reason = "a directory";
        return entry;
    }
    if (S_ISLNK(st.st_mode)) {
        entry.reason = "a symbolic link";
        return entry;
    }
    if (!S_ISREG(st.st_mode)) {
        entry.reason = "not a regular file";
        return entry;
    }
    // Non-blocking and no links followed: whatever replaced the file between
    // the look and the open cannot hold the read up.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        entry.reason = std::string("unreadable: ") + errorText(errno);
        return entry;
    }
    // One byte larger than the longest key, so an oversized file is recognised without reading it
    // all: length then reaches kMaxKeyLength + 1 and fails the range check.
    unsigned char buffer[kMaxKeyLength + 1];
    std::size_t length = 0;
    bool readFailed = false;
    struct stat opened {};
    // The type is checked again on the open descriptor, because the path may name something else
    // since lstat. EINVAL is set by hand, as a successful fstat leaves no error to report.
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        readFailed = true;
        errno = EINVAL;
    }
    while (!readFailed && length < sizeof buffer) {
        const ssize_t n = ::read(fd, buffer + length, sizeof buffer - length);
        if (n < 0) {
            if (errno == EINTR) continue;
            readFailed = true;
            break;
        }
        if (n == 0) break;
        length += static_cast<std::size_t>(n);
    }
    // Saved before close, which may change errno.
    const int readError = errno;
    ::close(fd);
    if (readFailed) {
        entry.reason = std::string("unreadable: ") + errorText(readError);
    } else if (length < kMinKeyLength) {
        entry.reason = std::to_string(length) + " bytes, a key has at least " + std::to_string(kMinKeyLength);
    } else if (length > kMaxKeyLength) {
        entry.reason = "longer than " + std::to_string(kMaxKeyLength) + " bytes";
    } else {
        bytes.assign(buffer, buffer + length);
        entry.state = KeyEntry::State::Usable;
        entry.reason.clear();
    }
    explicit_bzero(buffer, sizeof buffer);
    return entry;
}

// Renames an entry to the first free name of 100: a.key becomes a.key.damaged, then
// a.key.damaged-2, up to a.key.damaged-100. True with an empty aside means the entry had already
// gone. On false, errno tells the caller why.
bool FileKeyStore::moveAside(const std::string& fileName, std::string& aside) const {
    const std::string path = directory_ + "/" + fileName;
    for (int n = 1; n <= 100; ++n) {
        aside = fileName + ".damaged" + (n == 1 ? std::string() : "-" + std::to_string(n));
        const std::string target = directory_ + "/" + aside;
        struct stat st {};
        // rename would silently replace an existing file, so an earlier damaged copy is looked for
        // first. Any answer but ENOENT counts as a taken name.
        if (::lstat(target.c_str(), &st) == 0 || errno != ENOENT) continue;
        if (::rename(path.c_str(), target.c_str()) == 0) return true;
        // Gone already: another caller moved it first.
        if (errno == ENOENT) {
            aside.clear();
            return true;
        }
        return false;
    }
    errno = EEXIST;
    return false;
}

bool FileKeyStore::writeEntry(const std::string& fileName, const std::vector<unsigned char>& bytes,
                              bool replace) const {
    if (!makeDirectories(directory_)) {
        DLOG_ERROR(kLog, "Unable to create the key store directory " << directory_);
        return false;
    }
    const std::string path = directory_ + "/" + fileName;
    draxel::AtomicWriteOptions options;
    options.permissions = 0600;
    options.keepExistingPermissions = false;
    // Without replace the first writer wins: when another writer (another
    // process on the same directory) made the entry first, its key stays, so
    // files already encrypted under it keep reading.
    options.mode = replace ? draxel::AtomicWriteMode::Replace : draxel::AtomicWriteMode::NoReplace;
    draxel::AtomicWriteResult result = draxel::writeFileAtomically(path, bytes.data(), bytes.size(), options);
    if (!replace && !result.ok()) {
        // Success without replace therefore means that an entry exists, not that these bytes are
        // the ones stored.
        if (result.error() == EEXIST) return true;
        if (result.error() == EPERM || result.error() == ENOTSUP || result.error() == EXDEV) {
            // A file system without hard links: the entry is put in place by
            // renaming instead.
            options.mode = draxel::AtomicWriteMode::Replace;
            result = draxel::writeFileAtomically(path, bytes.data(), bytes.size(), options);
        }
    }
    if (!result.ok()) {
        DLOG_ERROR(kLog, "Unable to write the key store entry " << path << ": " << result.message());
        return false;
    }
    return true;
}

bool FileKeyStore::removeEntry(const std::string& fileName) const {
    const std::string path = directory_ + "/" + fileName;
    // An entry that is already missing counts as removed, so removal can be repeated.
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool FileKeyStore::retrieveEncryptKey(const std::string& name, std::vector<unsigned char>& key) {
    if (!validName(name)) {
        wipe(key);
        return false;
    }
    const KeyEntry entry = inspectKeyEntry(name + kKeySuffix, key);
    if (entry.state == KeyEntry::State::Damaged) {
        DLOG_INFO(kLog,
                  "The key store entry " << name << kKeySuffix << " is not a usable key (" << entry.reason << ")");
    }
    return entry.state == KeyEntry::State::Usable;
}

// Makes sure a key exists under the name; the second argument is ignored. A usable key is never
// replaced, so calling this again does no harm to files encrypted under it.
bool FileKeyStore::generateEncryptKey(const std::string& name, const std::vector<unsigned char>&) {
    if (!validName(name)) return false;
    const std::string fileName = name + kKeySuffix;
    std::vector<unsigned char> existing;
    {
        // One repair at a time in this process: a second caller that waited
        // finds the new key and keeps it.
        std::lock_guard<std::mutex> guard(repairMutex());
        const KeyEntry entry = inspectKeyEntry(fileName, existing);
        // Only the state is needed here, so the copy of the key is wiped at once.
        wipe(existing);
        if (entry.state == KeyEntry::State::Usable) return true;
        if (entry.state == KeyEntry::State::Damaged) {
            // Never repaired in place: the entry is kept for inspection and a
            // new key takes its name. Files encrypted under the old key no
            // longer read; their readers keep them aside.
            std::string aside;
            if (!moveAside(fileName, aside)) {
                const int error = errno;
                DLOG_ERROR(kLog, "Unable to move the damaged key store entry " << directory_ << "/" << fileName
                                                                               << " aside: " << errorText(error));
                return false;
            }
            if (!aside.empty()) {
                DLOG_INFO(kLog, "The key store entry " << fileName << " was not a usable key (" << entry.reason
                                                       << "): kept as " << aside << ", a new key replaces it");
            }
        }
    }
    std::vector<unsigned char> key(kGeneratedKeyLength);
    std::size_t filled = 0;
    // getrandom may be interrupted by a signal or return fewer bytes than asked, so the loop
    // continues from the filled part until the key is complete.
    while (filled < key.size()) {
        const ssize_t n = ::getrandom(key.data() + filled, key.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            wipe(key);
            DLOG_ERROR(kLog, "No random bytes for a new key");
            return false;
        }
        filled += static_cast<std::size_t>(n);
    }
    // An entry that appeared after the check above wins: the key drawn here is then dropped and
    // the call still returns true.
    const bool ok = writeEntry(name + kKeySuffix, key, false);
    wipe(key);
    return ok;
}

bool FileKeyStore::retrieveKey(const std::string& id, std::vector<unsigned char>& privateKey) {
    if (!validName(id)) {
        wipe(privateKey);
        return false;
    }
    return readEntry(id + kPrivateKeySuffix, privateKey);
}

bool FileKeyStore::retrieveCert(const std::string& id, std::vector<unsigned char>& certificate) {
    if (!validName(id)) {
        wipe(certificate);
        return false;
    }
    return readEntry(id + kCertSuffix, certificate);
}

bool FileKeyStore::storeKeypair(const std::string& id, const std::vector<unsigned char>& privateKey,
                                const std::vector<unsigned char>& certificate) {
    if (!validName(id) || privateKey.empty() || certificate.empty()) return false;
    // The private key goes first, and if that write fails the certificate is left untouched.
    return writeEntry(id + kPrivateKeySuffix, privateKey) && writeEntry(id + kCertSuffix, certificate);
}

bool FileKeyStore::removeKeypair(const std::string& id) {
    if (!validName(id)) return false;
    // Removes the encryption key of the same name as well as the pair. Below, removeEntry stands
    // to the left of && so that one failure does not keep the later files from being tried.
    bool ok = removeEntry(id + kKeySuffix);
    ok = removeEntry(id + kPrivateKeySuffix) && ok;
    ok = removeEntry(id + kCertSuffix) && ok;
    return ok;
}

bool FileKeyStore::removeAll() {
    bool ok = true;
    // Only entries this store writes are removed; other files stay.
    const std::string listing = directory_;
    if (DIR* d = ::opendir(listing.c_str())) {
        // Names are collected first and removed after closedir, so the directory does not change
        // while it is being listed.
        std::vector<std::string> names;
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            auto ends = [&](const char* suffix) {
                const std::size_t n = std::strlen(suffix);
                // Something must precede the suffix, so a file named just .key stays. So does
                // a.key.damaged, which ends differently.
                return name.size() > n && name.compare(name.size() - n, n, suffix) == 0;
            };
            if (ends(kKeySuffix) || ends(kPrivateKeySuffix) || ends(kCertSuffix)) names.push_back(name);
        }
        ::closedir(d);
        for (const auto& name : names) ok = removeEntry(name) && ok;
    }
    return ok;
}

std::shared_ptr<KeyStore> installedKeyStore() {
    std::lock_guard<std::mutex> guard(installMutex());
    // The returned copy shares ownership, so a store replaced meanwhile lives on until its last
    // user lets go.
    return installedSlot();
}

std::shared_ptr<KeyStore> installKeyStore(std::shared_ptr<KeyStore> store) {
    std::lock_guard<std::mutex> guard(installMutex());
    std::shared_ptr<KeyStore> previous = std::move(installedSlot());
    installedSlot() = std::move(store);
    // Handing the old store back lets its destructor run after the lock is released, and lets the
    // caller reinstall it later.
    return previous;
}

}  // namespace draxelplatform
