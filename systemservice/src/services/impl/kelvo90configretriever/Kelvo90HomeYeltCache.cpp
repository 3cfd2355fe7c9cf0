/*
 * Keeps the last known home Yelt nodes and the fetched configuration files in one tree that is
 * mirrored to a cache file. The constructor loads the tree or starts an empty one, getters read
 * from memory, and each setter replaces one child of the root and writes the whole tree out again.
 * File contents are encrypted and base64 coded before they enter the tree, with a key text taken
 * from process-wide state guarded by a mutex. That key is either set by the host or read from a
 * key file, which is created on first need under a lock between processes.
 */
#include "kelvo90configretriever/Kelvo90HomeYeltCache.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include "../cache/UnreadableCacheFile.h"
#include "draxel/Base64.h"
#include "draxel/Immortal.h"
#include "draxel/Mutex.h"
#include "draxel/ThreadAnnotations.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelstorage/EncryptFileUtils.h"
#include "zarvikcoreutils/EncryptionUtils.h"
#include "zarvikcoreutils/FileUtils.h"
#include "zarvikcoreutils/StringUtils.h"

namespace DraxelUnified {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.config");

using draxel::CacheObject;
using draxel::kelvo90::ServiceProfileConfigurationFile;
using draxel::kelvo90::XmlConfigurationFile;
using draxel::kelvo90::YeltInformation;
using ZarvikCoreUtils::FileUtils;

// These names are the format of the cache file: setters write them and getters search for them by
// exact match. Changing one makes entries already on disk look absent.
const char kRootName[] = "KelvoConfigCache";
const char kFileVersionAttribute[] = "fileVersion";
const char kFileVersion[] = "1.0";
const char kHomeYeltNodes[] = "homeYeltNodes";
const char kCurrentHomeYeltNode[] = "currentHomeYeltNode";
const char kHomeYeltNode[] = "homeYeltNode";
const char kVersionAttribute[] = "version";
const char kHomeCluster[] = "HomeCluster";
const char kDeviceConfig[] = "DeviceConfig";
const char kGlobalSettings[] = "GlobalSettings";
const char kServiceProfile[] = "ServiceProfile";
const char kFileName[] = "FileName";
const char kUrls[] = "Urls";
const char kUrl[] = "Url";
const char kFileContents[] = "FileContents";
const char kIsDefaultServiceProfile[] = "IsDefaultServiceProfile";
const char kCacheFile[] = "home-yelt-info.xml";
const char kLegacyFile[] = "home-yelt.xml";
const char kKeyFile[] = "home-yelt-key.xml";

// The first child of that name (compared exactly); an empty node when none.
CacheObject firstChild(const CacheObject& node, const std::string& name) {
    for (const auto& child : node.getAllChildren()) {
        if (child.getObjectName() == name) {
            return child;
        }
    }
    return CacheObject();
}

CacheObject leaf(const std::string& name, const std::string& data) {
    CacheObject node(name);
    node.setObjectData(data);
    return node;
}

// The result is an ordinary string holding secret text. Each caller in this file wipes it with
// DraxelZeroString as soon as it is done, and new callers need to do the same.
std::string plain(const draxel::SecureString& secure) {
    draxel::SecureStringReader reader;
    secure.getUnsecureString(reader);
    return std::string(reader.c_str(), reader.getBufSize());
}

// The key text setting and the lock that serialises its lookup and creation.
struct KeyState {
    draxel::Mutex mutex;
    draxel::SecureString hostKey GUARDED_BY(mutex);
    // A flag of its own, since an empty host key is also a setting: keyText returns whatever was
    // set, even empty text, and does not fall back to the key file.
    bool hostKeySet GUARDED_BY(mutex) = false;
    // The stored key once read or made, and the file it belongs to: one key
    // per process also when the file cannot be written.
    draxel::SecureString storedKey GUARDED_BY(mutex);
    // Compared with the current path on each lookup, so a key kept for one configuration directory
    // is not used after the directory changes.
    std::string storedKeyFile GUARDED_BY(mutex);
};

KeyState& keyState() {
    static draxel::Immortal<KeyState> state;
    return *state;
}

// Keeps `key` as the process's key of the key file at `path`.
draxel::SecureString keepKey(KeyState& state, const std::string& path, const draxel::SecureString& key)
    REQUIRES(state.mutex) {
    state.storedKey = key;
    state.storedKeyFile = path;
    return key;
}

// Accepts exactly the form makeKeyText produces: the fixed length and printable characters without
// the space. A truncated key, or one with a trailing newline, is refused here and so reported as
// unreadable.
bool isKeyText(const std::string& text) {
    if (text.size() != HomeYeltCacheKey::kLength) {
        return false;
    }
    for (const char c : text) {
        if (c < 0x21 || c > 0x7e) {
            return false;
        }
    }
    return true;
}

// 30 characters from '!' to '~', drawn without bias from the cryptographic
// random source; empty when the source fails.
draxel::SecureString makeKeyText() {
    constexpr unsigned int kAlphabet = 0x7e - 0x21 + 1;  // 94
    // 256 % 94 is 68, so the limit is 188, twice the alphabet. Bytes from 188 up are dropped;
    // keeping them would make the first 68 characters likelier than the rest.
    constexpr unsigned int kLimit = 256 - (256 % kAlphabet);
    std::string text;
    // Reserving the full length keeps the string from reallocating as it grows, which would leave
    // pieces of the key in freed memory that the wipe below does not reach.
    text.reserve(HomeYeltCacheKey::kLength);
    unsigned char bytes[64];
    // About 47 of 64 random bytes fall below the limit, so one round is normally enough for 30
    // characters; the loop covers the rare round that yields fewer.
    while (text.size() < HomeYeltCacheKey::kLength) {
        if (RAND_bytes(bytes, static_cast<int>(sizeof(bytes))) != 1) {
            draxel::SecureStringUtils::DraxelZeroMemory(bytes, sizeof(bytes));
            draxel::SecureStringUtils::DraxelZeroString(text);
            return draxel::SecureString();
        }
        for (unsigned char b : bytes) {
            if (b < kLimit && text.size() < HomeYeltCacheKey::kLength) {
                // Byte 100, for example, gives 100 % 94 = 6 and so the character 0x27. Byte 6
                // gives the same one, as each character has exactly two source bytes.
                text.push_back(static_cast<char>(0x21 + b % kAlphabet));
            }
        }
    }
    draxel::SecureStringUtils::DraxelZeroMemory(bytes, sizeof(bytes));
    draxel::SecureString key(text);
    draxel::SecureStringUtils::DraxelZeroString(text);
    return key;
}

// Missing and Unreadable are kept apart because keyText creates a key file only for Missing.
// Treating an unreadable file as missing would overwrite a key that cached data may still depend
// on.
enum class StoredKey { Missing, Valid, Unreadable };

// Whether the key file at `path` exists and holds a key text (into `out`).
StoredKey readStoredKey(const std::string& path, draxel::SecureString& out) {
    if (!FileUtils::fileExists(path)) {
        return StoredKey::Missing;
    }
    draxel::SecureString stored;
    if (!draxel::storage::EncryptFileUtils::readDataFromFile(path, stored,
                                                             draxel::storage::FileCategoryType::CONFIGURATION)) {
        return StoredKey::Unreadable;
    }
    std::string text = plain(stored);
    const bool valid = isKeyText(text);
    draxel::SecureStringUtils::DraxelZeroString(text);
    if (!valid) {
        return StoredKey::Unreadable;
    }
    // Written only once the text has passed the check, so `out` keeps its former value for Missing
    // and Unreadable.
    out = stored;
    return StoredKey::Valid;
}

// An exclusive advisory lock of a directory between processes, held for the
// object's life; without it (the directory cannot be opened) nothing is held.
class DirectoryLock {
public:
    // O_CLOEXEC matters because a flock lock belongs to the open file description: a program
    // started by exec with an inherited descriptor could keep the directory locked after this
    // object is gone.
    explicit DirectoryLock(const std::string& directory)
        : fd_(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_ < 0) {
            DLOG_WARNING(kLog, "The configuration directory could not be opened for locking: " << errno);
            return;
        }
        // Blocks until the other holder lets go. A signal can interrupt the wait, which is
        // retried; any other error ends the loop.
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~DirectoryLock() {
        if (fd_ >= 0) {
            (void)::flock(fd_, LOCK_UN);
            (void)::close(fd_);
        }
    }
    // A copy would share the descriptor, and the first destructor to run would release the lock
    // and close it under the other object.
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;

private:
    int fd_;
};

}  // namespace

// Takes precedence from the next keyText call on. The stored key kept in memory is not touched, so
// useStoredKeyText can return to it without reading the file again.
void HomeYeltCacheKey::setKeyText(const draxel::SecureString& keyText) {
    KeyState& state = keyState();
    draxel::ScopedLock lock(state.mutex);
    state.hostKey = keyText;
    state.hostKeySet = true;
}

void HomeYeltCacheKey::useStoredKeyText() {
    KeyState& state = keyState();
    draxel::ScopedLock lock(state.mutex);
    state.hostKey = draxel::SecureString();
    state.hostKeySet = false;
}

std::string HomeYeltCacheKey::storedKeyPath() { return FileUtils::getConfigDirectory() + "/" + kKeyFile; }

// Tries the host's key, then the key kept in memory, then the key file, and at last makes a new
// one. The mutex is held throughout, file access included, so two threads cannot each make a key.
// An empty result means the random source failed; nothing is kept then, and the next call tries
// again.
draxel::SecureString HomeYeltCacheKey::keyText() {
    KeyState& state = keyState();
    draxel::ScopedLock lock(state.mutex);
    if (state.hostKeySet) {
        return state.hostKey;
    }
    using draxel::storage::EncryptFileUtils;
    using draxel::storage::FileCategoryType;
    // The same translated path serves the existence check, the read, the write and the comparison
    // with the kept key, so all four speak of one file.
    const std::string path = draxel::storage::EncryptManager::getEncryptFilePath(storedKeyPath());
    if (!state.storedKey.empty() && state.storedKeyFile == path) {
        return state.storedKey;
    }
    draxel::SecureString stored;
    StoredKey found = readStoredKey(path, stored);
    if (found == StoredKey::Missing) {
        // Checked again and made under the directory lock: another process
        // may be making it right now.
        (void)FileUtils::createDirectoryStructure(FileUtils::getConfigDirectory());
        // The directory is created beforehand because the lock has to open it. The lock lasts to
        // the end of this block and so covers both the second look and the write: a process that
        // waited here finds the key the other one made and uses it.
        const DirectoryLock directoryLock(FileUtils::getConfigDirectory());
        found = readStoredKey(path, stored);
        if (found == StoredKey::Missing) {
            draxel::SecureString made = makeKeyText();
            if (made.empty()) {
                DLOG_ERROR(kLog, "No key could be made for the home Yelt cache.");
                return made;
            }
            if (!EncryptFileUtils::writeDataToFile(path, made, FileCategoryType::CONFIGURATION)) {
                DLOG_WARNING(kLog, "The key of the home Yelt cache could not be stored; the cache will not read back.");
            }
            return keepKey(state, path, made);
        }
    }
    // Reached from the first look or from the second one under the lock. The second look can also
    // end in Unreadable, which goes on to the fallback below.
    if (found == StoredKey::Valid) {
        return keepKey(state, path, stored);
    }
    // The stored key is there but cannot be read: overwriting it would make
    // every file cached under it unreadable for good. This process uses a
    // key of its own instead and leaves the stored one in place.
    DLOG_WARNING(kLog,
                 "The stored key of the home Yelt cache cannot be read; it is left in place and this process uses a "
                 "key of its own, so the cache it writes will not read back in another process.");
    draxel::SecureString made = makeKeyText();
    if (made.empty()) {
        DLOG_ERROR(kLog, "No key could be made for the home Yelt cache.");
        return made;
    }
    // Kept under the path of the unreadable file, so later calls return this key from memory.
    // Without that, each call would make another key and the process could not decrypt its own
    // entries.
    return keepKey(state, path, made);
}

// The cipher's bytes are base64 coded so that they can be stored as the text of a tree node. A
// failure gives an empty string, which Decrypt turns back into an empty text, so a failed
// encryption reads like an entry that was never cached.
std::string KelvoConfigCacheEncryption::Encrypt(const draxel::SecureString& keyText,
                                                const draxel::SecureString& secureText) {
    std::string context = plain(keyText);
    std::vector<unsigned char> bytes;
    const bool encrypted = ZarvikCoreUtils::EncryptionUtils::encrypt(context, secureText, bytes);
    // Wiped before the outcome is looked at, so the plain key is gone on the failure path too.
    draxel::SecureStringUtils::DraxelZeroString(context);
    if (!encrypted || bytes.empty()) {
        return std::string();
    }
    return draxel::base64_encode(bytes.data(), static_cast<unsigned long>(bytes.size()));
}

draxel::SecureString KelvoConfigCacheEncryption::Decrypt(const draxel::SecureString& keyText,
                                                         const std::string& base64Text) {
    std::vector<unsigned char> bytes;
    // Zero is the decoder's success value. Empty text is tested first because that is what a
    // lookup of an absent node yields, and no key is fetched into plain text for it.
    if (base64Text.empty() || draxel::base64_decode(base64Text, bytes) != 0 || bytes.empty()) {
        return draxel::SecureString();
    }
    std::string context = plain(keyText);
    draxel::SecureString out;
    const bool decrypted = ZarvikCoreUtils::EncryptionUtils::decrypt(context, bytes, out);
    draxel::SecureStringUtils::DraxelZeroString(context);
    // Returns a fresh empty text rather than `out`, so whatever a failed decryption may have left
    // there does not reach the caller.
    if (!decrypted) {
        return draxel::SecureString();
    }
    return out;
}

// Reads at most the first two parts separated by dots: "10.5.1" gives major 10 and minor 5, and
// the rest is ignored. Parsing stops at the first part that does not begin with a number, leaving
// that field and the one after it at their initial values.
VersionParser::VersionParser(const std::string& text) {
    if (text.empty()) {
        DLOG_WARNING(kLog, "empty string, returning");
        return;
    }
    DLOG_DEBUG(kLog, "version: " << text);
    std::size_t start = 0;
    int index = 0;
    // `start` may equal the size, which happens after a trailing dot: "10." sets the major, then
    // tries an empty second part and quits with the warning.
    while (index < 2 && start <= text.size()) {
        const std::size_t end = std::min(text.find('.', start), text.size());
        std::int32_t number = 0;
        const char* first = text.data() + start;
        const char* last = text.data() + end;
        const auto parsed = std::from_chars(first, last, number);
        // from_chars accepts neither leading white space nor a plus sign, and reports numbers that
        // do not fit. It stops quietly at the first character that is no digit, so "5a" counts as
        // 5.
        if (parsed.ec != std::errc() || parsed.ptr == first) {
            DLOG_WARNING(kLog, "token in unexpected format, will quit parsing");
            return;
        }
        (index == 0 ? majorVersion : minorVersion) = number;
        ++index;
        if (end == text.size()) {
            return;
        }
        start = end + 1;
    }
}

CacheObject createRootCacheObject() {
    CacheObject root(kRootName);
    root.addAttribute({kFileVersionAttribute, kFileVersion});
    return root;
}

std::string Kelvo90HomeYeltCache::cachePath() { return FileUtils::getConfigDirectory() + "/" + kCacheFile; }

std::string Kelvo90HomeYeltCache::legacyPath() { return FileUtils::getConfigDirectory() + "/" + kLegacyFile; }

// Leaves the object with a usable root in each case: a file found unreadable or a failed read ends
// in a fresh root when no named one was loaded, and a good read still has to pass the version
// check.
Kelvo90HomeYeltCache::Kelvo90HomeYeltCache() {
    const std::string legacy = legacyPath();
    if (FileUtils::fileExists(legacy)) {
        DLOG_INFO(kLog, "Removing Legacy File: " << legacy);
        if (FileUtils::removeFile(legacy) != 0) {
            DLOG_WARNING(kLog, "Failed to remove file");
        }
    }
    if (draxel::cachefile::unreadable(draxel::storage::EncryptManager::getEncryptFilePath(cachePath()), kLog)) {
        root = createRootCacheObject();
        return;
    }
    const unsigned int result = cacheManager.readFromFile(cachePath(), root);
    if (result != 0) {
        DLOG_WARNING(kLog, "An error occurred while reading the cache: " << result);
        // A root without a name means that the read delivered no tree. The replacement carries the
        // version attribute, without which the next start would discard whatever is written from
        // it.
        if (root.getObjectName().empty()) {
            root = createRootCacheObject();
        }
    } else {
        ensureCompatibleFileVersion();
    }
}

Kelvo90HomeYeltCache::~Kelvo90HomeYeltCache() = default;

void Kelvo90HomeYeltCache::ensureCompatibleFileVersion() {
    CacheObject::Attribute attribute;
    if (!root.getAttribute(kFileVersionAttribute, attribute)) {
        DLOG_WARNING(kLog,
                     kFileVersionAttribute << " attribute not found, unsupported file version, resetting the file");
        clear();
        return;
    }
    // Only the major parts are compared: a file marked "1.7" is kept, one marked "2.0" is dropped.
    // Raise the major part of kFileVersion only when old files can no longer be understood.
    if (VersionParser(attribute.second).getMajorVersion() != VersionParser(kFileVersion).getMajorVersion()) {
        DLOG_WARNING(kLog, "unsupported file version: " << attribute.second << " resetting the file");
        clear();
    }
}

// Resets memory and disk together. No empty file is written in exchange; the next setter creates
// one.
void Kelvo90HomeYeltCache::clear() {
    root = createRootCacheObject();
    cacheManager.removeFile(cachePath());
}

void Kelvo90HomeYeltCache::write() {
    (void)FileUtils::createDirectoryStructure(FileUtils::getConfigDirectory());
    (void)draxel::cachefile::makeRoomForFile(draxel::storage::EncryptManager::getEncryptFilePath(cachePath()), kLog);
    const unsigned int result = cacheManager.writeToFile(root, cachePath());
    if (result != 0) {
        DLOG_WARNING(kLog, "An error occurred while writing the cache: " << result);
    }
}

// Removes the old child before adding the new one, since firstChild returns the first match and
// would otherwise go on finding the old entry. The break directly after the removal keeps the loop
// from walking on over a list that has just changed.
void Kelvo90HomeYeltCache::replaceRootChild(const CacheObject& node) {
    for (const auto& child : root.getAllChildren()) {
        if (child.getObjectName() == node.getObjectName()) {
            (void)root.removeChildObject(child);
            break;
        }
    }
    (void)root.addChildObject(node);
}

// Absent nodes are no error: firstChild of an empty node is again empty, so an empty cache gives
// empty strings and an empty list, with a warning for the missing version.
YeltInformation Kelvo90HomeYeltCache::getCachedYeltInformation() const {
    YeltInformation info;
    const CacheObject nodes = firstChild(root, kHomeYeltNodes);
    const CacheObject current = firstChild(nodes, kCurrentHomeYeltNode);
    info.currentHomeYeltUrl = current.getObjectData();
    CacheObject::Attribute version;
    if (current.getAttribute(kVersionAttribute, version)) {
        info.kelvoVersion = version.second;
    } else {
        DLOG_WARNING(kLog, "Unable to get the version of the KELVO from the cache.");
    }
    for (const auto& child : nodes.getAllChildren()) {
        // The current node is a sibling under the same parent, and the exact name comparison keeps
        // it out of this list.
        if (child.getObjectName() == kHomeYeltNode) {
            info.homeYeltNodes.push_back(child.getObjectData());
        }
    }
    return info;
}

// Builds the whole subtree anew, so nodes from an earlier, longer list do not survive.
void Kelvo90HomeYeltCache::setCachedYeltInformation(const YeltInformation& info) {
    CacheObject nodes(kHomeYeltNodes);
    CacheObject current = leaf(kCurrentHomeYeltNode, info.currentHomeYeltUrl);
    current.addAttribute({kVersionAttribute, info.kelvoVersion});
    (void)nodes.addChildObject(current);
    for (const std::string& url : info.homeYeltNodes) {
        (void)nodes.addChildObject(leaf(kHomeYeltNode, url));
    }
    replaceRootChild(nodes);
    write();
}

// Only the contents pass through encryptData; the file name and the URLs are put into the tree as
// they are. The URLs keep their order, which the getter relies on when it reads them back child by
// child.
CacheObject Kelvo90HomeYeltCache::mapXmlConfigFileToCacheObjectTree(const std::string& name,
                                                                    const XmlConfigurationFile& file) const {
    CacheObject node(name);
    (void)node.addChildObject(leaf(kFileName, file.fileName));
    CacheObject urls(kUrls);
    for (const std::string& url : file.urls) {
        (void)urls.addChildObject(leaf(kUrl, url));
    }
    (void)node.addChildObject(urls);
    (void)node.addChildObject(leaf(kFileContents, encryptData(file.xml)));
    return node;
}

// Writes the complete tree on each call, so storing several files one after another costs one full
// write for each.
void Kelvo90HomeYeltCache::setXmlFileConfigurationIntoCache(const std::string& name, const XmlConfigurationFile& file) {
    replaceRootChild(mapXmlConfigFileToCacheObjectTree(name, file));
    write();
}

// Does not report a missing entry as such: the result then has an empty name, no URLs and empty
// contents. Contents that cannot be decrypted also come back empty, but with name and URLs filled
// in.
XmlConfigurationFile Kelvo90HomeYeltCache::getXmlFileConfigurationFromCache(const std::string& name) const {
    XmlConfigurationFile file;
    const CacheObject node = firstChild(root, name);
    file.fileName = firstChild(node, kFileName).getObjectData();
    for (const auto& url : firstChild(node, kUrls).getAllChildren()) {
        file.urls.push_back(url.getObjectData());
    }
    file.xml = decryptData(firstChild(node, kFileContents).getObjectData());
    return file;
}

XmlConfigurationFile Kelvo90HomeYeltCache::getCachedHomeClusterXml() const {
    return getXmlFileConfigurationFromCache(kHomeCluster);
}

void Kelvo90HomeYeltCache::setCachedHomeClusterXml(const XmlConfigurationFile& file) {
    setXmlFileConfigurationIntoCache(kHomeCluster, file);
}

XmlConfigurationFile Kelvo90HomeYeltCache::getCachedDeviceXml() const {
    return getXmlFileConfigurationFromCache(kDeviceConfig);
}

void Kelvo90HomeYeltCache::setCachedDeviceXml(const XmlConfigurationFile& file) {
    setXmlFileConfigurationIntoCache(kDeviceConfig, file);
}

XmlConfigurationFile Kelvo90HomeYeltCache::getCachedGlobalSettingsXml() const {
    return getXmlFileConfigurationFromCache(kGlobalSettings);
}

void Kelvo90HomeYeltCache::setCachedGlobalSettingsXml(const XmlConfigurationFile& file) {
    setXmlFileConfigurationIntoCache(kGlobalSettings, file);
}

ServiceProfileConfigurationFile Kelvo90HomeYeltCache::getCachedServiceProfileXml() const {
    ServiceProfileConfigurationFile file;
    // Assigns the base part only; the flag is not known to the shared reader and is looked up
    // separately below.
    static_cast<XmlConfigurationFile&>(file) = getXmlFileConfigurationFromCache(kServiceProfile);
    file.isDefaultServiceProfile = ZarvikCoreUtils::toBool(
        firstChild(firstChild(root, kServiceProfile), kIsDefaultServiceProfile).getObjectData());
    return file;
}

// Does not use setXmlFileConfigurationIntoCache because the flag has to be in the node before it
// is stored. This way the profile and its flag reach the file in the same write.
void Kelvo90HomeYeltCache::setCachedServiceProfileXml(const ServiceProfileConfigurationFile& file) {
    CacheObject node = mapXmlConfigFileToCacheObjectTree(kServiceProfile, file);
    (void)node.addChildObject(leaf(kIsDefaultServiceProfile, file.isDefaultServiceProfile ? "true" : "false"));
    replaceRootChild(node);
    write();
}

std::string Kelvo90HomeYeltCache::encryptData(const draxel::SecureString& secureText) const {
    return KelvoConfigCacheEncryption::Encrypt(getEncryptionKey(), secureText);
}

draxel::SecureString Kelvo90HomeYeltCache::decryptData(const std::string& text) const {
    return KelvoConfigCacheEncryption::Decrypt(getEncryptionKey(), text);
}

// Asked for anew at each encryption and decryption instead of being kept in the object, so a key
// set by the host applies at once. Entries encrypted earlier still need the former key.
draxel::SecureString Kelvo90HomeYeltCache::getEncryptionKey() const { return HomeYeltCacheKey::keyText(); }

}  // namespace DraxelUnified
