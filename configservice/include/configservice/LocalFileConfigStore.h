#pragma once
// A store loaded from, and written back to, an XML settings file: the
// user's own settings (kept encrypted, "queltoLocalConfig.dat" in the
// configuration directory) and the built-in defaults (read-only).
//
// File format: <?xml version="1.0" encoding="utf-8"?>, root "Quelto", one
// <userConfig name="key" value="value"/> per setting in case-blind key order.
// A key marked sensitive also carries sensitive="true" (after the value), so
// that it stays hidden after a restart; readers that know only "name" and
// "value" read the file as before.

#include <libxml/tree.h>

#include <string>
#include <vector>

#include "configservice/ConfigStore.h"
#include "draxel/FastMutex.h"

namespace DraxelUnified {

class LocalFileConfigStore : public ConfigStore {
public:
    // The user's store: "queltoLocalConfig.xml" in the configuration
    // directory, read from its encrypted form.
    LocalFileConfigStore(std::string name, int priority, bool isLocal);
    // A store over directory + fileName: the plain file, or else its
    // encrypted form.
    LocalFileConfigStore(std::string name, int priority, std::string directory, std::string fileName, bool isLocal,
                         bool readOnly);

    bool getValue(const std::wstring& key, std::wstring& value) override;
    bool storeValue(const std::wstring& key, const std::wstring& value) override;
    std::vector<std::wstring> getKeys() override;
    bool removeValue(const std::wstring& key) override;
    void removeAllValues() override;
    bool isReadOnly() override { return readOnly_; }
    std::string getName() override { return name_; }
    int getPriority() override { return priority_; }
    void persistValues() override;
    void destroy() override;
    bool isLocal() override { return local_; }
    bool waitForStoreReady() override { return true; }
    bool shouldCacheConfigStore() override { return false; }
    // The keys marked sensitive: by the file, or by markKeySensitive().
    std::vector<std::wstring> getSensitiveKeys() override;
    // Marks a key sensitive; the next write of the file records the mark.
    // True when the mark is new and the store holds the key (the file then
    // needs writing to keep it). Any thread.
    bool markKeySensitive(const std::wstring& key);

    bool readFromFile() EXCLUDES(lock_);
    bool readFromEncryptedFile() EXCLUDES(lock_);
    void processXml(xmlNode* node) REQUIRES(lock_);
    void processUserConfigXml(xmlNode* element) REQUIRES(lock_);
    void createConfigDirectory();

    std::string getFilePath() const { return directory_ + fileName_; }
    // The document persistValues() writes; false when the writer cannot be made.
    bool buildDocument(std::string& text) EXCLUDES(lock_);

private:
    bool buildDocumentLocked(std::string& text) REQUIRES(lock_);

    std::string name_;
    int priority_;
    bool local_;
    bool readOnly_;
    draxel::FastMutex lock_;
    bool destroyed_ GUARDED_BY(lock_) = false;
    ConfigValueMap values_ GUARDED_BY(lock_);
    ConfigKeySet sensitiveKeys_ GUARDED_BY(lock_);
    std::string directory_;
    std::string fileName_;
};

}  // namespace DraxelUnified
