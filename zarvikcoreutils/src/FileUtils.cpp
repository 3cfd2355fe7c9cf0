#include "zarvikcoreutils/FileUtils.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <memory>

#include "draxel/AtomicFileWriter.h"
#include "draxel/CoalescedFileWriter.h"
#include "draxel/FastMutex.h"
#include "draxel/Immortal.h"
#include "draxellogger/DraxelLogger.h"
#include "zarvikcoreutils/StringUtils.h"

namespace ZarvikCoreUtils {

static const draxellogger::Logger& kLog = draxellogger::getLogger("zarvikcoreutils.fileutils");

namespace {

const char kVendorDir[] = "Unified Communications";
const char kConfigDir[] = "Config";
const char kCredentialsDir[] = "Credentials";
const char kSecurityDir[] = "Security";
const char kHistoryDir[] = "History";
const char kFenmarkCppDir[] = "FenmarkCpp";
const char kBootstrapFile[] = "quelto-bootstrap.properties";
const char kHistoryExtension[] = ".db";

// The process-wide values. Each group has its own lock; a group's lock is
// never held while a getter of another group that could call back into it
// runs (install -> local -> documents / names only), and no getter takes
// its own lock again.
struct Names {
    draxel::FastMutex lock;
    std::string company GUARDED_BY(lock) = "Morvane";
    std::string appIdentifier GUARDED_BY(lock) = "Quelto";
    std::string filePrefixForTests GUARDED_BY(lock);
};
Names& names() {
    static draxel::Immortal<Names> n;  // read until the process ends
    return *n;
}

struct UserDirs {
    draxel::FastMutex documentsLock;
    std::string documents GUARDED_BY(documentsLock);
    draxel::FastMutex roamingLock ACQUIRED_BEFORE(documentsLock);
    bool roamingSet GUARDED_BY(roamingLock) = false;
    std::string roaming GUARDED_BY(roamingLock);
    draxel::FastMutex localLock ACQUIRED_BEFORE(documentsLock);
    bool localSet GUARDED_BY(localLock) = false;
    std::string local GUARDED_BY(localLock);
};
UserDirs& userDirs() {
    static draxel::Immortal<UserDirs> d;  // read until the process ends
    return *d;
}

struct InstallDirs {
    draxel::FastMutex lock;
    std::string installation GUARDED_BY(lock);
    std::string resources GUARDED_BY(lock);
    draxel::FastMutex bootstrapLock ACQUIRED_BEFORE(lock);
    bool bootstrapSet GUARDED_BY(bootstrapLock) = false;
    std::string bootstrap GUARDED_BY(bootstrapLock);
};
InstallDirs& installDirs() {
    static draxel::Immortal<InstallDirs> d;  // read until the process ends
    return *d;
}

std::string envValue(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string baseDirectory(const std::string& userDir) {
    return userDir + "/" + FileUtils::UCDirPath() + "/" + FileUtils::getAppIdentifier() + "/" + FileUtils::DraxelDir();
}

// Works on the bytes of the path (narrow or wide alike), so a name that is
// not valid UTF-8 is kept as it is.
template <typename S>
S parentOf(const S& path) {
    const auto slashChar = typename S::value_type('/');
    auto pos = path.rfind(slashChar);
    if (pos == S::npos) return S();
    if (pos + 1 == path.size()) {
        if (pos == 0) return S();  // "/"
        const auto before = path.rfind(slashChar, pos - 1);
        if (before == S::npos) return path;  // "a/": its own parent
        pos = before;
    }
    return path.substr(0, pos);
}

template <typename S>
S fileNameOf(const S& path) {
    const auto pos = path.rfind(typename S::value_type('/'));
    return pos == S::npos ? path : path.substr(pos + 1);
}

template <typename S>
S extensionOf(const S& path) {
    const auto pos = path.rfind(typename S::value_type('.'));
    return pos == S::npos ? S() : path.substr(pos + 1);
}

struct DirCloser {
    void operator()(DIR* d) const {
        if (d) closedir(d);
    }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Entry names of a directory without "." and "..".
std::vector<std::string> entriesOf(const std::string& directory, bool* opened = nullptr) {
    std::vector<std::string> out;
    DirHandle dir(opendir(directory.c_str()));
    if (opened) *opened = static_cast<bool>(dir);
    if (!dir) return out;
    while (dirent* e = readdir(dir.get())) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        out.push_back(name);
    }
    return out;
}

// A real directory, not a link to one: the walks below never follow links
// into directories, so a link loop cannot make them run for ever.
bool isRealDirectory(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Sizes `buffer` for `size` bytes; false when the memory is not there, so a
// huge or bogus size never throws out of the file operations.
template <typename V>
bool allocateFor(V& buffer, std::streamoff size) {
    try {
        buffer.resize(static_cast<std::size_t>(size));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

// ---- fixed segments --------------------------------------------------------
std::string FileUtils::DraxelDir() { return "Draxel"; }
std::string FileUtils::LogsDir() { return "Logs"; }
std::string FileUtils::FileSeparator() { return "/"; }
std::wstring FileUtils::FileSeparatorW() { return L"/"; }

// ---- names -----------------------------------------------------------------
std::string FileUtils::getCompanyName() {
    draxel::FastScopedLock guard(names().lock);
    return names().company;
}
void FileUtils::setCompanyName(const std::string& name) {
    if (name.empty()) return;
    draxel::FastScopedLock guard(names().lock);
    names().company = name;
}
std::string FileUtils::getAppIdentifier() {
    draxel::FastScopedLock guard(names().lock);
    return names().appIdentifier;
}
void FileUtils::setAppIdentifier(const std::string& name) {
    if (name.empty()) return;
    draxel::FastScopedLock guard(names().lock);
    names().appIdentifier = name;
}
std::string FileUtils::getFilePrefixForTests() {
    draxel::FastScopedLock guard(names().lock);
    return names().filePrefixForTests;
}
void FileUtils::setFilePrefixForTests(const std::string& prefix) {
    draxel::FastScopedLock guard(names().lock);
    names().filePrefixForTests = prefix;
}

// ---- user directories ------------------------------------------------------
std::string FileUtils::getUserDocumentsDir() {
    UserDirs& d = userDirs();
    draxel::FastScopedLock guard(d.documentsLock);
    if (d.documents.empty()) d.documents = envValue("APPDIR");
    return d.documents;
}

std::string FileUtils::getUserRoamingDir() {
    UserDirs& d = userDirs();
    draxel::FastScopedLock guard(d.roamingLock);
    if (!d.roamingSet) {
        d.roaming = getUserDocumentsDir();
        d.roamingSet = true;
    }
    return d.roaming;
}

std::string FileUtils::getUserLocalAppDir() {
    UserDirs& d = userDirs();
    draxel::FastScopedLock guard(d.localLock);
    if (!d.localSet) {
        d.local = getUserDocumentsDir();
        d.localSet = true;
    }
    return d.local;
}

std::wstring FileUtils::getUserTempDirectory() { return L"/tmp"; }

// ---- layout ----------------------------------------------------------------
std::string FileUtils::UCDirPath() { return getCompanyName() + "/" + kVendorDir; }

std::string FileUtils::getRoamingBaseDirectory() { return baseDirectory(getUserRoamingDir()); }
std::string FileUtils::getLocalAppBaseDirectory() { return baseDirectory(getUserLocalAppDir()); }

std::string FileUtils::getConfigDirectory() { return getRoamingBaseDirectory() + "/" + kConfigDir; }
std::string FileUtils::getConfigDirectory(const std::string& name) {
    return getConfigDirectory() + "/" + escapeFileName(name);
}
std::string FileUtils::getCredentialsDirectory() { return getRoamingBaseDirectory() + "/" + kCredentialsDir; }
std::string FileUtils::getSecurityDirectory() { return getRoamingBaseDirectory() + "/" + kSecurityDir; }
std::string FileUtils::getHistoryDirectory() { return getLocalAppBaseDirectory() + "/" + kHistoryDir; }
std::string FileUtils::getHistoryFileName(const std::string& name) {
    return getHistoryDirectory() + "/" + escapeFileName(name) + kHistoryExtension;
}
std::string FileUtils::getTraceDir() { return getLocalAppBaseDirectory() + "/" + LogsDir(); }
std::string FileUtils::getFenmarkCppTraceDir() { return getTraceDir() + "/" + kFenmarkCppDir; }

std::string FileUtils::InstallationDirPath(const std::string& path) {
    InstallDirs& d = installDirs();
    if (!path.empty()) {
        draxel::FastScopedLock guard(d.lock);
        d.installation = path;
        return d.installation;
    }
    {
        draxel::FastScopedLock guard(d.lock);
        if (!d.installation.empty()) return d.installation;
    }
    // Worked out outside the lock: the local base directory takes other locks.
    const char* env = std::getenv("QUELTO_INSTALL_DIR");
    std::string value = env ? std::string(env) : getLocalAppBaseDirectory();
    const auto slash = value.rfind('/');
    if (slash != std::string::npos) value.erase(slash);
    draxel::FastScopedLock guard(d.lock);
    if (d.installation.empty()) d.installation = value;
    return d.installation;
}

std::string FileUtils::getInstallationDirectory() { return InstallationDirPath(std::string()); }
void FileUtils::setInstallationDirectory(const std::string& path) { InstallationDirPath(path); }

std::string FileUtils::getResourcesDirectory() {
    {
        InstallDirs& d = installDirs();
        draxel::FastScopedLock guard(d.lock);
        if (!d.resources.empty()) return d.resources;
    }
    return getInstallationDirectory();
}

void FileUtils::setResourcesDirectory(const std::string& path) {
    InstallDirs& d = installDirs();
    draxel::FastScopedLock guard(d.lock);
    d.resources = path;
}

std::string FileUtils::getBootstrapDirectory() {
    InstallDirs& d = installDirs();
    draxel::FastScopedLock guard(d.bootstrapLock);
    if (!d.bootstrapSet) {
        d.bootstrap = getInstallationDirectory();
        d.bootstrapSet = true;
    }
    return d.bootstrap;
}

std::string FileUtils::getBootstrapFilePath() { return getBootstrapDirectory() + "/" + kBootstrapFile; }

std::string FileUtils::getAbsolutePath(const std::string& path) {
    if (path.empty()) return getInstallationDirectory();
    if (path[0] == '/') return path;
    return getInstallationDirectory() + "/" + path;
}

// ---- paths -----------------------------------------------------------------
bool FileUtils::fileExists(const std::string& path) {
    if (draxel::hasPendingFileWrite(path)) return true;
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

std::int64_t FileUtils::getFileSize(const std::string& path) {
    draxel::flushPendingFileWrite(path);
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return 0;
    return static_cast<std::int64_t>(st.st_size);
}

bool FileUtils::isDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string FileUtils::getParentDirectory(const std::string& path) { return parentOf(path); }
std::wstring FileUtils::getParentDirectory(const std::wstring& path) { return parentOf(path); }
std::string FileUtils::getFileName(const std::string& path) { return fileNameOf(path); }
std::wstring FileUtils::getFileName(const std::wstring& path) { return fileNameOf(path); }
std::string FileUtils::getFileExtension(const std::string& path) { return extensionOf(path); }
std::wstring FileUtils::getFileExtension(const std::wstring& path) { return extensionOf(path); }

std::string FileUtils::escapeFileName(const std::string& name) {
    std::string out(name);
    replaceAll(out, "\\", "%5C");
    replaceAll(out, ":", "%3A");
    replaceAll(out, "*", "%2A");
    replaceAll(out, "<", "%3C");
    replaceAll(out, ">", "%3E");
    replaceAll(out, "|", "%7C");
    replaceAll(out, "?", "%3F");
    replaceAll(out, "\"", "%22");
    replaceAll(out, "/", "%2F");
    // "." and ".." would name a directory, never a file.
    if (out == ".") return "%2E";
    if (out == "..") return "%2E%2E";
    return out;
}

// ---- directories and files -------------------------------------------------
bool FileUtils::createDirectory(const std::string& path) {
    DLOG_INFO(kLog, "Creating directory: " << path);
    if (path.empty() || fileExists(path)) return false;
    const bool created = createDirectoryStructure(path);
    DLOG_DEBUG(kLog, "Directory \"" << path << "\" created: " << (created ? 1 : 0));
    return created;
}

bool FileUtils::createDirectoryStructure(const std::string& path) {
    if (path.empty() || fileExists(path)) return true;
    const std::string parent = getParentDirectory(path);
    // A relative path whose only "/" is its last character is its own
    // parent; there is nothing above it to create.
    if (parent != path && !createDirectoryStructure(parent)) return false;
    // Owner only: what the library keeps below its directories is the user's.
    if (mkdir(path.c_str(), 0700) == 0) return true;
    // Another thread or process may have made it meanwhile.
    return errno == EEXIST && isDirectory(path);
}

bool FileUtils::createParentDirectory(const std::string& path) { return createDirectory(getParentDirectory(path)); }

int FileUtils::renameFile(const std::string& from, const std::string& to) {
    // A write still pending goes with the file it was made for; the target's
    // own pending content would overwrite what arrives.
    draxel::flushPendingFileWrite(from);
    draxel::discardPendingFileWrites(to);
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : -1;
}

int FileUtils::removeFile(const std::string& path) {
    draxel::discardPendingFileWrites(path);  // a late write never brings it back
    return std::remove(path.c_str()) == 0 ? 0 : -1;
}

namespace {

// Whether both paths name one existing file (the same path, another spelling
// of it, a link to it).
bool sameFile(const std::string& a, const std::string& b) {
    struct stat first {};
    struct stat second {};
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

}  // namespace

int FileUtils::moveFile(const std::string& from, const std::string& to, bool failIfExists) {
    // A move that cannot happen leaves an existing target alone.
    struct stat source {};
    if (lstat(from.c_str(), &source) != 0) return -1;
    if (!fileExists(to)) return renameFile(from, to);
    if (failIfExists) return -1;
    // Onto itself: nothing to do, and nothing may be removed.
    if (sameFile(from, to)) return 0;
    // rename replaces the target in one step: there is no moment without it.
    return renameFile(from, to);
}

bool FileUtils::copyFile(const std::string& from, const std::string& to, bool failIfExists) {
    if (!fileExists(from)) return false;
    if (failIfExists && fileExists(to)) return false;
    // A directory opens as a stream on Linux but has no content to copy.
    if (isDirectory(from)) return false;
    // Onto itself: the file already is its own copy.
    if (sameFile(from, to)) return true;
    std::vector<unsigned char> bytes;
    if (!getAllBytesFromFile(from, bytes)) return false;
    // The copy replaces the target only once it is complete, so a failed
    // copy leaves the previous target as it was.
    draxel::discardPendingFileWrites(to);
    const draxel::AtomicWriteResult written = draxel::writeFileAtomically(to, bytes.data(), bytes.size());
    if (!written.ok()) {
        DLOG_ERROR(kLog, "Unable to copy " << from << " to " << to << ": " << written.message());
        return false;
    }
    return true;
}

bool FileUtils::removeDirectory(const std::string& path) {
    if (path.empty()) return false;
    draxel::discardPendingFileWrites(path);
    bool opened = false;
    const auto entries = entriesOf(path, &opened);
    if (!opened) return false;
    for (const auto& name : entries) {
        const std::string full = path + "/" + name;
        if (std::remove(full.c_str()) != 0 && isRealDirectory(full)) removeDirectory(full);
    }
    return std::remove(path.c_str()) == 0;
}

bool FileUtils::getAllBytesFromFile(const std::string& path, std::vector<unsigned char>& bytes) {
    if (draxel::readPendingFileWrite(path, bytes)) return true;
    // A directory opens as a stream on Linux but is no file to read.
    if (isDirectory(path)) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) return false;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size <= 0) return size == 0;
    in.seekg(0, std::ios::beg);
    if (!allocateFor(bytes, size)) return false;
    in.read(reinterpret_cast<char*>(bytes.data()), size);
    const std::streamsize got = in.gcount();
    if (got != size) {
        DLOG_ERROR(kLog, "Only read " << got << " bytes from " << path << ", the total size is " << size);
        return false;
    }
    return true;
}

void FileUtils::getFilesFromDirectory(const std::string& directory, const std::string& text,
                                      std::vector<std::string>& paths) {
    for (const auto& name : entriesOf(directory)) {
        const std::string full = directory + "/" + name;
        if (isDirectory(full)) {
            if (isRealDirectory(full)) getFilesFromDirectory(full, text, paths);
        } else if (name.find(text) != std::string::npos) {
            paths.push_back(full);
        }
    }
}

void FileUtils::getSubDirectories(const std::string& directory, bool recursive, std::vector<std::string>& paths) {
    for (const auto& name : entriesOf(directory)) {
        const std::string full = directory + "/" + name;
        if (!isDirectory(full)) continue;
        paths.push_back(full);
        if (recursive && isRealDirectory(full)) getSubDirectories(full, true, paths);
    }
}

}  // namespace ZarvikCoreUtils
