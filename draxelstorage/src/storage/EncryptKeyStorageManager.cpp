/*
 * Holds one encryption key per file category in memory, obtains each on first need, and remembers
 * which keys were newly generated so that file readers can recognise files older than their key.
 * Requests go from getEncryptKey to the held keys and, on a miss, through obtainKey to
 * initEncryptKey. The members are guarded by mutex_, which is released around the calls that
 * obtain or reset the underlying keys; the resets_ counter reveals a reset that happened in
 * between.
 */
#include "draxelstorage/EncryptKeyStorageManager.h"

#include <sys/stat.h>

#include <chrono>
#include <vector>

#include "draxel/ProcessContext.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelstorage/CategoryKeySettings.h"

namespace draxel {
namespace storage {

namespace {
// DEFAULT is left out because getEncryptKey answers it from CategoryKeySettings and holds no entry
// for it.
const FileCategoryType::FileCategory kKeptCategories[] = {
    FileCategoryType::CREDENTIALS, FileCategoryType::CONFIGURATION, FileCategoryType::PERSONAL_IDENTITIES};
}

std::string EncryptKeyStorageManager::keyStoreName(FileCategoryType::FileCategory category) {
    switch (category) {
        case FileCategoryType::CREDENTIALS:
            return "credential";
        case FileCategoryType::CONFIGURATION:
            return "configuration";
        case FileCategoryType::PERSONAL_IDENTITIES:
            return "personalidentity";
        default:
            return std::string();
    }
}

// The caller must hold mutex_. An entry with an empty key counts as no key, so it is asked for
// again.
bool EncryptKeyStorageManager::hasKeyLocked(FileCategoryType::FileCategory category) const {
    const auto it = keys_.find(category);
    return it != keys_.end() && !it->second.empty();
}

std::string EncryptKeyStorageManager::seed() const {
    ScopedLock lock(mutex_);
    return seed_;
}

// Needs the seed and the keys of all the kept categories: a seed with two of the three keys still
// gives false.
bool EncryptKeyStorageManager::initialised() {
    ScopedLock lock(mutex_);
    if (seed_.empty()) return false;
    for (const auto category : kKeptCategories) {
        if (!hasKeyLocked(category)) return false;
    }
    return true;
}

void EncryptKeyStorageManager::initialise(const std::string& seed) {
    std::vector<FileCategoryType::FileCategory> missing;
    {
        ScopedLock lock(mutex_);
        // The old seed is overwritten first, since plain assignment could leave its characters in
        // memory.
        SecureStringUtils::DraxelZeroString(seed_);
        seed_ = seed;
        for (const auto category : kKeptCategories) {
            if (!hasKeyLocked(category)) missing.push_back(category);
        }
    }
    // Runs after the lock is released, because obtainKey takes mutex_ itself.
    for (const auto category : missing) obtainKey(category);
}

// Stores the seed and nothing more: keys already held stay, and missing ones are not fetched as
// they are in initialise.
void EncryptKeyStorageManager::setSeed(const std::string& seed) {
    ScopedLock lock(mutex_);
    SecureStringUtils::DraxelZeroString(seed_);
    seed_ = seed;
}

bool EncryptKeyStorageManager::hasSeed() const {
    ScopedLock lock(mutex_);
    return !seed_.empty();
}

// The state in memory is cleared before resetEncryptKeys runs and stays cleared even if that
// returns false; the result speaks for that last step alone.
bool EncryptKeyStorageManager::reset() {
    {
        ScopedLock lock(mutex_);
        SecureStringUtils::DraxelZeroString(seed_);
        seed_.clear();
        keys_.clear();
        generated_.clear();
        reportedUndecryptable_.clear();
        writtenUnderNewKey_.clear();
        // Tells an obtainKey call already under way that its key belongs to the time before this
        // reset.
        ++resets_;
    }
    return resetEncryptKeys();
}

SecureString EncryptKeyStorageManager::getEncryptKey(FileCategoryType::FileCategory category) {
    if (category == FileCategoryType::DEFAULT) return CategoryKeySettings::defaultCategoryKeyText();
    {
        ScopedLock lock(mutex_);
        if (hasKeyLocked(category)) return keys_[category];
    }
    return obtainKey(category);
}

// Fetches without the lock, then checks whether the result still counts. If resets_ was 4 at the
// start and a reset made it 5 meanwhile, the key is dropped and an empty one returned, so a
// discarded key cannot slip back into the map.
SecureString EncryptKeyStorageManager::obtainKey(FileCategoryType::FileCategory category) {
    unsigned long resetsBefore = 0;
    {
        ScopedLock lock(mutex_);
        resetsBefore = resets_;
    }
    SecureString key = initEncryptKey(category);
    ScopedLock lock(mutex_);
    if (resets_ != resetsBefore) return SecureString();
    // Two threads may fetch the same category at once. The first to store wins and the other takes
    // the stored key, so both encrypt under the same one.
    if (hasKeyLocked(category)) return keys_[category];
    // An empty key is returned but not kept, so the next request tries again.
    if (!key.empty()) keys_[category] = key;
    return key;
}

void EncryptKeyStorageManager::noteKeyGenerated(FileCategoryType::FileCategory category,
                                                TimeSource::WallClock::time_point missingSince) {
    ScopedLock lock(mutex_);
    generated_[category] = missingSince;
    // Reports and written paths noted so far refer to the previous key, so they are forgotten
    // along with it.
    reportedUndecryptable_.erase(category);
    writtenUnderNewKey_.erase(category);
}

void EncryptKeyStorageManager::noteFileWritten(FileCategoryType::FileCategory category, const std::string& path) {
    ScopedLock lock(mutex_);
    // Paths are collected just for categories with a newly generated key, as writtenBeforeNewKey
    // needs them nowhere else.
    if (generated_.count(category) != 0) writtenUnderNewKey_[category].insert(path);
}

bool EncryptKeyStorageManager::writtenBeforeNewKey(FileCategoryType::FileCategory category,
                                                   const std::string& path) const {
    TimeSource::WallClock::time_point missingSince;
    {
        ScopedLock lock(mutex_);
        const auto generated = generated_.find(category);
        if (generated == generated_.end()) return false;
        const auto written = writtenUnderNewKey_.find(category);
        // A path written under the new key is settled here without looking at its file time, which
        // matters while its content is still pending and the file on disk is the old one.
        if (written != writtenUnderNewKey_.end() && written->second.count(path) != 0) return false;
        missingSince = generated->second;
    }
    struct stat st {};
    // Runs outside the lock, so a slow file system does not hold up key requests. A file whose
    // time cannot be read counts as older than the key.
    if (::stat(path.c_str(), &st) != 0) return true;
    const auto modified = TimeSource::WallClock::time_point(std::chrono::duration_cast<TimeSource::WallClock::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    // File times may lag the wall clock by up to a kernel tick, so a file
    // another process writes in the tick after `missingSince` may count as
    // older; no allowance is made, since an old file written just before the
    // key went missing would pass it.
    return modified < missingSince;
}

// Records and answers in one step: insert() succeeds once per category, and later calls get Repeat
// until a new key or a reset clears the entry.
EncryptKeyStorageManager::UndecryptableFile EncryptKeyStorageManager::noteUndecryptableFile(
    FileCategoryType::FileCategory category) {
    ScopedLock lock(mutex_);
    if (!reportedUndecryptable_.insert(category).second) return UndecryptableFile::Repeat;
    return generated_.count(category) != 0 ? UndecryptableFile::FirstAfterNewKey : UndecryptableFile::FirstUnderKeptKey;
}

bool EncryptKeyStorageManager::isEncryptKeyInitialized(FileCategoryType::FileCategory category) {
    ScopedLock lock(mutex_);
    return hasKeyLocked(category);
}

// The previous persister is handed back, so the caller can put it in place again later.
std::shared_ptr<EncryptKeyPersister> EncryptKeyStorageManager::setEncryptKeyPersister(
    std::shared_ptr<EncryptKeyPersister> persister) {
    ScopedLock lock(mutex_);
    std::shared_ptr<EncryptKeyPersister> previous = std::move(persister_);
    persister_ = std::move(persister);
    return previous;
}

std::shared_ptr<EncryptKeyStorageManager> EncryptKeyStorageManager::getEncryptKeyStorageManagerPtr() {
    // One per process context: a new context (after a factory's shut-down)
    // chooses its key source and reads its keys again.
    struct Held : ContextPart {
        const std::shared_ptr<EncryptKeyStorageManager> manager =
            std::make_shared<AndroidEncryptKeyStorageManagerImpl>();
    };
    // The caller shares ownership, so a manager it still holds outlives the context it came from.
    return ProcessContext::current()->part<Held>(draxel::contextkeys::kEncryptKeyStorageManager)->manager;
}

}  // namespace storage
}  // namespace draxel
