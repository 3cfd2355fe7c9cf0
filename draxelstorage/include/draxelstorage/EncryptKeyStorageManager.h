#pragma once
// The key text of every file category. DEFAULT has one key text per
// installation (a setting, CategoryKeySettings); CREDENTIALS, CONFIGURATION
// and PERSONAL_IDENTITIES have keys that the device key store keeps
// (draxelplatform::KeyStore or the Java key management class), generated
// there once a per-user seed is set and the store holds none yet. The seed
// (an identifier of the user profile) is no secret: a generated key is random
// and never derived from it.

#include <map>
#include <memory>
#include <set>
#include <string>

#include "draxel/Mutex.h"
#include "draxel/SecureString.h"
#include "draxel/ThreadAnnotations.h"
#include "draxel/TimeSource.h"
#include "draxelstorage/FileCategory.h"

namespace draxel {
namespace storage {

class EncryptKeyPersister {
public:
    virtual ~EncryptKeyPersister() = default;
    virtual bool removeEncryptKey(const std::string& name) const = 0;
    virtual bool loadEncryptKey(const std::string& name, SecureString& key) const = 0;
    virtual bool storeEncryptKey(const std::string& name, const SecureString& key) const = 0;
};

class AndroidEncryptKeyPersisterImpl : public EncryptKeyPersister {
public:
    bool removeEncryptKey(const std::string& name) const override;
    bool loadEncryptKey(const std::string& name, SecureString& key) const override;
    bool storeEncryptKey(const std::string& name, const SecureString& key) const override;
};

class DefaultEncryptKeyPersisterImpl : public EncryptKeyPersister {
public:
    bool removeEncryptKey(const std::string&) const override { return true; }
    bool loadEncryptKey(const std::string&, SecureString&) const override { return true; }
    bool storeEncryptKey(const std::string&, const SecureString&) const override { return true; }
};

// One process-wide instance (getEncryptKeyStorageManagerPtr()). Any thread
// may call every operation. The mutex guards the seed and the keys only: it is
// never held while the device key store is asked (initEncryptKey,
// resetEncryptKeys), because inside a Java VM that is a Java call, and Java
// code may call back into this library on another thread and wait for it.
// Two threads that miss the same key may both ask the device key store; the
// first answer kept here wins, and the device key store keeps the first key it
// generated for a name, so both end up with the same key.
class EncryptKeyStorageManager {
public:
    EncryptKeyStorageManager() = default;
    virtual ~EncryptKeyStorageManager() = default;
    EncryptKeyStorageManager(const EncryptKeyStorageManager&) = delete;
    EncryptKeyStorageManager& operator=(const EncryptKeyStorageManager&) = delete;

    // The seed is set and the three non-default categories have keys.
    virtual bool initialised();
    // Sets the seed, then loads or creates the missing non-default keys.
    virtual void initialise(const std::string& seed);
    // Sets the seed only: no key is looked up, so the device key store (and
    // with it the key-store source) is first asked at the first key lookup.
    void setSeed(const std::string& seed);
    // A seed is set.
    bool hasSeed() const;
    // Forgets seed and keys, then removes the keys from the device key store;
    // false when one of them could not be removed (the rest are not tried).
    // A key lookup that was already asking the device key store when the reset
    // came answers empty.
    virtual bool reset();
    // The category's key text; empty when there is none (asked again next time).
    virtual SecureString getEncryptKey(FileCategoryType::FileCategory category);

    bool isEncryptKeyInitialized(FileCategoryType::FileCategory category);

    // What a reader of a file of `category` that does not decrypt under the
    // current key is told: the first such file after a key change is
    // reported once (FirstAfterNewKey when the key was generated in this
    // process, so the file was written under a key that is gone;
    // FirstUnderKeptKey when the key was found in the device key store, so
    // the key is wrong or the file damaged); every later one is Repeat.
    enum class UndecryptableFile { Repeat, FirstAfterNewKey, FirstUnderKeptKey };
    UndecryptableFile noteUndecryptableFile(FileCategoryType::FileCategory category) EXCLUDES(mutex_);

    // A key generated in this process is under no file written before the
    // store was found without a key. The writer of a category file notes its
    // path once the write is kept, at once or pending (noteFileWritten);
    // writtenBeforeNewKey answers true for a file of such a category at a
    // path not noted since the key was made whose modification time is
    // older than that moment: it was written under the key that is gone, and
    // what it decrypts to is noise even when it passes the padding check
    // (the files carry no check of their own). A newer file may be another
    // process's, written under the new key. A key found in the device key
    // store notes nothing and always answers false.
    void noteFileWritten(FileCategoryType::FileCategory category, const std::string& path) EXCLUDES(mutex_);
    bool writtenBeforeNewKey(FileCategoryType::FileCategory category, const std::string& path) const EXCLUDES(mutex_);

    std::shared_ptr<EncryptKeyPersister> setEncryptKeyPersister(std::shared_ptr<EncryptKeyPersister> persister);

    // The store of the current process context (the device key store
    // variant), made on first use.
    static std::shared_ptr<EncryptKeyStorageManager> getEncryptKeyStorageManagerPtr();

    // "credential", "configuration", "personalidentity"; "" for DEFAULT and others.
    static std::string keyStoreName(FileCategoryType::FileCategory category);

protected:
    // Asks the device key store for the category's key; called without the
    // mutex held.
    virtual SecureString initEncryptKey(FileCategoryType::FileCategory category) = 0;
    // Removes the keys from the device key store; called without the mutex held.
    virtual bool resetEncryptKeys() = 0;

    // A copy of the current seed (takes the mutex for the copy).
    std::string seed() const;
    // Called by initEncryptKey when the device key store had no usable key
    // for the category and made a new one; `missingSince` is the wall-clock
    // time read before the store was asked and found without one.
    void noteKeyGenerated(FileCategoryType::FileCategory category, TimeSource::WallClock::time_point missingSince)
        EXCLUDES(mutex_);

private:
    bool hasKeyLocked(FileCategoryType::FileCategory category) const REQUIRES(mutex_);
    // Asks initEncryptKey without the mutex and keeps its answer unless
    // another thread kept a key first (then answers that one) or a reset came
    // in between (then answers empty).
    SecureString obtainKey(FileCategoryType::FileCategory category) EXCLUDES(mutex_);

    mutable Mutex mutex_;
    std::string seed_ GUARDED_BY(mutex_);
    std::map<FileCategoryType::FileCategory, SecureString> keys_ GUARDED_BY(mutex_);
    // Counts resets, so that a key asked for before a reset is not kept after it.
    unsigned long resets_ GUARDED_BY(mutex_) = 0;
    std::shared_ptr<EncryptKeyPersister> persister_ GUARDED_BY(mutex_);
    // Categories whose key was generated in this process (with the time
    // before the store was found without one), and those whose
    // undecryptable files were reported since the last key change.
    std::map<FileCategoryType::FileCategory, TimeSource::WallClock::time_point> generated_ GUARDED_BY(mutex_);
    std::set<FileCategoryType::FileCategory> reportedUndecryptable_ GUARDED_BY(mutex_);
    // Per generated category, the paths written since its key was made.
    std::map<FileCategoryType::FileCategory, std::set<std::string>> writtenUnderNewKey_ GUARDED_BY(mutex_);
};

// Keys kept by the device key store, reached through CertManagementAndroid.
class AndroidEncryptKeyStorageManagerImpl : public EncryptKeyStorageManager {
protected:
    SecureString initEncryptKey(FileCategoryType::FileCategory category) override;
    bool resetEncryptKeys() override;
};

// For platforms without a key store: one short key text for every category.
class DefaultEncryptKeyStorageManagerImpl : public EncryptKeyStorageManager {
protected:
    SecureString initEncryptKey(FileCategoryType::FileCategory category) override;
    bool resetEncryptKeys() override;
};

// The bridge to the device key store: category keys by key-store name and
// client key pairs by id. Where the entries live is decided once per process,
// at the first call (keyStoreSource(), NativePrivateKeyManagement.h): the
// Java key management class when the Java side has initialised the bridge by
// then, otherwise the installed draxelplatform::KeyStore, or the file key
// store over FileUtils::getSecurityDirectory() when none is installed.
//
// Any thread may call; inside a Java VM a native thread is attached for the
// call and detached after it. No function throws: a failure (the store
// refuses, the Java side answers null or false or throws, the thread cannot
// be attached) is an empty answer or false, logged at info level without the
// secret. Secrets cross as SecureString; clear copies are wiped.
namespace CertManagementAndroid {
// Base64 of the key bytes; empty when the store holds none.
SecureString retrieveEncryptKey(const std::string& name);
// Asks the store to generate and keep a key under `name` (the seed is the
// per-user input the store is handed; a generated key is random and never
// derived from it). True when the store answers that it keeps one.
bool generateEncryptKey(const std::string& name, const SecureString& seed);
// The private key or certificate bytes kept under `id`; empty when none.
SecureString getKey(const std::string& id);
SecureString getCert(const std::string& id);
// Keeps the pair under `id`; true when stored.
bool storeKeyAndCert(const std::string& id, const SecureString& key, const SecureString& cert);
// Removes the pair or key kept under `id`; true when removed.
bool removeKeyAndCert(const std::string& id);
// Removes every pair and key; true when all were removed.
bool removeAllKeysAndCerts();
}  // namespace CertManagementAndroid

}  // namespace storage
}  // namespace draxel
