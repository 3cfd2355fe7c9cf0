#pragma once
// What a configuration query learnt about the user's home call-control
// cluster, kept across runs: the home Yelt URLs and the call-control version,
// and the last good configuration files (home cluster, device, global
// settings, service profile). The tree is written through the cache manager
// to "home-yelt-info.dat" in the configuration directory (encrypted under the
// CONFIGURATION category); each file's text is encrypted once more under the
// cache's own key text and stored as Base64, so the decrypted tree holds no
// configuration text in clear.
//
// Tree: "KelvoConfigCache" (fileVersion="1.0") with "homeYeltNodes"
// ("currentHomeYeltNode" version=..., then one "homeYeltNode" per entry) and
// the file nodes "HomeCluster", "DeviceConfig", "GlobalSettings" and
// "ServiceProfile", each with "FileName", "Urls"/"Url"..., "FileContents"
// and, for the service profile, "IsDefaultServiceProfile". A setter replaces
// its node and appends it at the end of the root.
//
// The key text of the inner encryption is 30 printable characters drawn once
// per installation from the cryptographic random source and kept in the
// encrypted CONFIGURATION file "home-yelt-key.dat" of the configuration
// directory; a host may set its own (HomeYeltCacheKey). A file written under
// another key reads back with an empty text.
//
// Threading: the object takes no lock; one thread at a time uses one object
// (the query calls it under its cache mutex). Two objects on the same file
// may live on different threads or processes: the last write wins. The key
// lookup and creation are serialised within the process.

#include <cstdint>
#include <string>

#include "cache/CacheManager.h"
#include "draxel/SecureString.h"
#include "systemservice/kelvo-config/HomeYeltCacheCallback.h"

namespace DraxelUnified {

// The key text of the cache's inner encryption. Any thread.
class HomeYeltCacheKey {
public:
    HomeYeltCacheKey() = delete;
    static constexpr std::size_t kLength = 30;

    // The host's key text, used instead of the stored one from now on.
    static void setKeyText(const draxel::SecureString& keyText);
    // Back to the stored per-installation key text.
    static void useStoredKeyText();
    // The host's key text when set; otherwise the stored one. A key is made
    // and stored only when no key file exists (checked and made under a lock
    // of the configuration directory, so two processes starting on one
    // application directory end with one key). A key file that exists but
    // cannot be read is never overwritten: the process then uses a key of its
    // own, kept in memory only, and logs it. Empty only when no key could be
    // made. Any thread.
    static draxel::SecureString keyText();
    // "home-yelt-key.xml" in the configuration directory (kept as its ".dat"
    // twin).
    static std::string storedKeyPath();
};

// The inner encryption: the core utilities' encryption under the key text,
// as Base64.
class KelvoConfigCacheEncryption {
public:
    // Empty when nothing could be encrypted.
    static std::string Encrypt(const draxel::SecureString& keyText, const draxel::SecureString& secureText);
    // Empty for text that is not Base64 or does not decrypt.
    static draxel::SecureString Decrypt(const draxel::SecureString& keyText, const std::string& base64Text);
};

// The major and minor numbers of a dotted version text ("10.5.2": 10 and 5);
// 0 where the text has none. A plain value.
class VersionParser {
public:
    explicit VersionParser(const std::string& text);
    std::int32_t getMajorVersion() const { return majorVersion; }
    std::int32_t getMinorVersion() const { return minorVersion; }

private:
    std::int32_t majorVersion = 0;
    std::int32_t minorVersion = 0;
};

// "KelvoConfigCache" with fileVersion="1.0".
draxel::CacheObject createRootCacheObject();

class Kelvo90HomeYeltCache : public draxel::kelvo90::HomeYeltCacheCallback {
public:
    // Removes the legacy "home-yelt.xml", then loads the cache; a missing or
    // unreadable file gives an empty tree, one of another major format
    // version is discarded.
    Kelvo90HomeYeltCache();
    ~Kelvo90HomeYeltCache() override;
    Kelvo90HomeYeltCache(const Kelvo90HomeYeltCache&) = delete;
    Kelvo90HomeYeltCache& operator=(const Kelvo90HomeYeltCache&) = delete;

    // Getters answer empty values for what is not cached; setters change the
    // tree and rewrite the whole file (a failed write is logged, the tree
    // stays changed).
    draxel::kelvo90::YeltInformation getCachedYeltInformation() const override;
    void setCachedYeltInformation(const draxel::kelvo90::YeltInformation& info) override;
    draxel::kelvo90::XmlConfigurationFile getCachedHomeClusterXml() const override;
    void setCachedHomeClusterXml(const draxel::kelvo90::XmlConfigurationFile& file) override;
    draxel::kelvo90::ServiceProfileConfigurationFile getCachedServiceProfileXml() const override;
    void setCachedServiceProfileXml(const draxel::kelvo90::ServiceProfileConfigurationFile& file) override;
    draxel::kelvo90::XmlConfigurationFile getCachedDeviceXml() const override;
    void setCachedDeviceXml(const draxel::kelvo90::XmlConfigurationFile& file) override;
    draxel::kelvo90::XmlConfigurationFile getCachedGlobalSettingsXml() const override;
    void setCachedGlobalSettingsXml(const draxel::kelvo90::XmlConfigurationFile& file) override;

    virtual std::string encryptData(const draxel::SecureString& secureText) const;
    virtual draxel::SecureString decryptData(const std::string& text) const;
    virtual draxel::SecureString getEncryptionKey() const;

    // An empty tree, and "home-yelt-info.dat" deleted; nothing is written
    // until the next setter.
    void clear();
    // Clears a tree without a "fileVersion" or of another major version.
    void ensureCompatibleFileVersion();

    // The cache file as the cache manager is given it
    // ("home-yelt-info.xml"; kept as "home-yelt-info.dat").
    static std::string cachePath();
    static std::string legacyPath();

private:
    void setXmlFileConfigurationIntoCache(const std::string& name, const draxel::kelvo90::XmlConfigurationFile& file);
    draxel::kelvo90::XmlConfigurationFile getXmlFileConfigurationFromCache(const std::string& name) const;
    draxel::CacheObject mapXmlConfigFileToCacheObjectTree(const std::string& name,
                                                          const draxel::kelvo90::XmlConfigurationFile& file) const;
    void replaceRootChild(const draxel::CacheObject& node);
    void write();

    draxel::CacheObject root;
    draxel::CacheManager cacheManager;
};

}  // namespace DraxelUnified
