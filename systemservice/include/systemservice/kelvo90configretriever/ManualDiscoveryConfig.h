#pragma once
// What manual discovery reads and writes in configuration: the central Yelt
// server ("CentralYelt1": host, host:port or [IPv6 address]:port; port 8443
// by default), the presence server address, the presence server list of the
// user's local configuration file (rewritten only while the current
// presence server comes from that file) and the flag that a call-control
// store is active.
//
// Threads: no state beyond the factory; manual discovery calls it from its
// discovery thread. Without a configuration feature set every read is
// empty, every write skipped and the list update answers false.

#include <memory>
#include <string>
#include <vector>

#include "kelvo90configretriever/tftpConfigStore/TftpConfigStore.h"

namespace DraxelUnified {

class UnifiedFactory;

class ManualDiscoveryConfig {
public:
    virtual ~ManualDiscoveryConfig() = default;
    virtual HostPortPair getCentralYeltServer() = 0;
    virtual std::string getPresenceServerAddress() = 0;
    virtual void resetKelvoServiceProfileActive() = 0;
    // True when the list was written.
    [[nodiscard]] virtual bool updatePresenceServerAddressList(std::shared_ptr<std::vector<std::string>> list) = 0;
    virtual std::string getValueFromConfig(const std::string& key) = 0;
    virtual void removeValueFromConfig(const std::string& key) = 0;
};

class ManualDiscoveryConfigImpl : public ManualDiscoveryConfig {
public:
    explicit ManualDiscoveryConfigImpl(std::shared_ptr<UnifiedFactory> factory);

    HostPortPair getCentralYeltServer() override;
    std::string getPresenceServerAddress() override;
    void resetKelvoServiceProfileActive() override;
    [[nodiscard]] bool updatePresenceServerAddressList(std::shared_ptr<std::vector<std::string>> list) override;
    // The value when the key is defined and not empty, else "".
    std::string getValueFromConfig(const std::string& key) override;
    void removeValueFromConfig(const std::string& key) override;

    // Host and port of a "CentralYelt1" text. Any thread.
    static HostPortPair extractCentralYeltServerHostAndPort(const std::string& text);
    // The store that answers `key`; empty when none or no feature set.
    std::wstring getConfigStoreName(const std::wstring& key);

private:
    bool setPresenceServerAddressList(const std::vector<std::string>& list);
    bool clearPresenceServersFromLocalFileConfig();

    const std::shared_ptr<UnifiedFactory> factory;
};

}  // namespace DraxelUnified
