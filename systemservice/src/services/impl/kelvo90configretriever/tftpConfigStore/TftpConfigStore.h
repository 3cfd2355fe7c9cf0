#pragma once
// The client configuration file's pieces: its parser and cached forms, the
// read-only store its settings become, the FIPS override of the
// peer-to-peer call switch, and the host-and-port value of the discovery
// flows.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "configservice/ConfigStore.h"
#include "draxel/Mutex.h"
#include "draxel/ThreadAnnotations.h"

namespace DraxelUnified {

class UnifiedFactory;
class SystemService;

// A host and a port. A value; no locks.
class HostPortPair {
public:
    HostPortPair(std::string host, unsigned int port) : host_(std::move(host)), port_(port) {}
    std::string getHost() const { return host_; }
    unsigned int getPort() const { return port_; }
    // Exact host bytes and the port.
    bool operator==(const HostPortPair& other) const { return host_ == other.host_ && port_ == other.port_; }
    bool operator!=(const HostPortPair& other) const { return !(*this == other); }

private:
    std::string host_;
    unsigned int port_;
};

// In FIPS mode "Telephony_P2P_Enabled" (any case) reads "false". Any thread.
class DisableP2PCallOnFipsTftp {
public:
    static void DisableP2PCallConfigValueOnFipsTftp(const std::wstring& key, std::wstring& value);
};

// The client configuration file: any root, groups below it, one setting per
// element of a group, keyed by its lower-cased name (the first occurrence
// wins, across groups too). A setting's value is its trimmed text, or its
// whole markup when it holds more than text. "sensitive" = true (any case)
// marks the key. Static; any thread.
class TftpXmlConfigParser {
public:
    // Clears `values` (not `sensitiveKeys`); false for empty or unparsable
    // text or a document without root.
    [[nodiscard]] static bool readFromMemory(const std::string& text, ConfigValueMap& values,
                                             ConfigKeySet& sensitiveKeys);
    // As readFromMemory; false without a log when the file does not exist.
    [[nodiscard]] static bool readFromFile(const std::string& path, ConfigValueMap& values,
                                           ConfigKeySet& sensitiveKeys);
    // The cached form: <Quelto><CachedConfig><key>value</key>...</CachedConfig></Quelto>,
    // indented, written atomically (the parent directory made when missing).
    [[nodiscard]] static bool writeToFile(const std::string& path, const ConfigValueMap& values);
    // The text parsed and saved as libxml2 serialises it, written atomically;
    // false when the text does not parse or the write fails.
    [[nodiscard]] static bool writeToFile(const std::string& path, const std::string& xmlText);
};

// The read-only store "TftpConfigStore" (priority 40) of the client
// configuration file. Directory credentials in the file go to the system
// service on the services dispatcher and the password never stays in the
// store. The map is guarded by `mutex_`; every operation may come from any
// thread.
class TftpConfigStore : public ConfigStore {
public:
    // The system service and the services dispatcher come from `factory`
    // (either may be missing). Removes the legacy plain cached file. Any thread.
    explicit TftpConfigStore(std::shared_ptr<UnifiedFactory> factory);

    // Replaces the values and the sensitive keys, then takes out the
    // directory credentials (queued to the system service with authenticator
    // 1500 when both a user name and a password were found). Before the store
    // is added.
    void updateConfig(const ConfigValueMap& values, const ConfigKeySet& sensitiveKeys = {});

    // Keys of any case.
    bool getValue(const std::wstring& key, std::wstring& value) override;
    bool storeValue(const std::wstring& key, const std::wstring& value) override;
    // Lower-cased, ascending.
    std::vector<std::wstring> getKeys() override;
    bool removeValue(const std::wstring& key) override;
    void removeAllValues() override;  // refused: the store is read-only
    bool isReadOnly() override { return true; }
    std::string getName() override { return "TftpConfigStore"; }
    int getPriority() override { return 40; }
    void persistValues() override;  // nothing is written
    void destroy() override {}
    bool isLocal() override { return false; }
    bool waitForStoreReady() override { return true; }
    bool shouldCacheConfigStore() override { return true; }
    // The keys the file marked sensitive; the configuration service marks
    // them when the store is added.
    std::vector<std::wstring> getSensitiveKeys() override;

private:
    void convertDirectoryKeysToCredentials() REQUIRES(mutex_);
    static void removeLegacyTftpCachedFile();

    const std::shared_ptr<UnifiedFactory> factory_;
    const std::shared_ptr<SystemService> systemService_;
    draxel::Mutex mutex_;
    // Keys lower-cased (ASCII), so the plain order is the case-blind order
    // and a lookup compares plainly.
    std::map<std::wstring, std::wstring> values_ GUARDED_BY(mutex_);
    ConfigKeySet sensitiveKeys_ GUARDED_BY(mutex_);
};

}  // namespace DraxelUnified
