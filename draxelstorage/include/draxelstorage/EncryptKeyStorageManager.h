#pragma once
// The key text of every file category. DEFAULT has one key text per
// installation (a setting, CategoryKeySettings); CREDENTIALS, CONFIGURATION
// and PERSONAL_IDENTITIES have keys that the device key store keeps
// (draxelplatform::KeyStore), generated there from a per-user seed when the
// store holds none yet.

#include <map>
#include <memory>
#include <string>

#include "draxel/Mutex.h"
#include "draxel/SecureString.h"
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
    // Forgets seed and keys, then removes the keys from the device key store.
    virtual bool reset();
    // The category's key text; empty when there is none (asked again next time).
    virtual SecureString getEncryptKey(FileCategoryType::FileCategory category);

    bool isEncryptKeyInitialized(FileCategoryType::FileCategory category);
    std::shared_ptr<EncryptKeyPersister> setEncryptKeyPersister(std::shared_ptr<EncryptKeyPersister> persister);

    // The process-wide store (the device key store variant).
    static std::shared_ptr<EncryptKeyStorageManager> getEncryptKeyStorageManagerPtr();

    // "credential", "configuration", "personalidentity"; "" for DEFAULT and others.
    static std::string keyStoreName(FileCategoryType::FileCategory category);

protected:
    virtual SecureString initEncryptKey(FileCategoryType::FileCategory category) = 0;
    virtual bool resetEncryptKeys() = 0;

    // Under the mutex (held by the caller).
    const std::string& seed() const { return seed_; }

private:
    bool hasKeyLocked(FileCategoryType::FileCategory category) const;

    std::string seed_;
    std::map<FileCategoryType::FileCategory, SecureString> keys_;
    Mutex mutex_;
    std::shared_ptr<EncryptKeyPersister> persister_;
};

// Keys kept by the device key store (the installed draxelplatform::KeyStore;
// when none is installed, a FileKeyStore over the "Security" directory).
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

// The bridge to the device key store. Each call goes to the installed
// draxelplatform::KeyStore, or to the file key store over
// FileUtils::getSecurityDirectory() when none is installed.
namespace CertManagementAndroid {
// Base64 of the key bytes; empty when the store holds none.
SecureString retrieveEncryptKey(const std::string& name);
bool generateEncryptKey(const std::string& name, const SecureString& seed);
SecureString getKey(const std::string& id);
SecureString getCert(const std::string& id);
bool storeKeyAndCert(const std::string& id, const SecureString& key, const SecureString& cert);
bool removeKeyAndCert(const std::string& id);
bool removeAllKeysAndCerts();
}  // namespace CertManagementAndroid

}  // namespace storage
}  // namespace draxel
