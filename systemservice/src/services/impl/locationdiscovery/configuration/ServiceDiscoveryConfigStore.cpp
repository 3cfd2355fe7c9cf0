#include "locationdiscovery/configuration/ServiceDiscoveryConfigStore.h"

#include "zarvikcoreutils/StringUtils.h"

namespace ServiceDiscovery {

using DraxelUnified::ServiceInformation;

ServiceDiscoveryConfigStore::ServiceDiscoveryConfigStore(const std::vector<ServiceInformation>& services) {
    const ServiceInformation* presence = nullptr;
    const ServiceInformation* cloud = nullptr;
    const ServiceInformation* tftp = nullptr;
    const ServiceInformation* http = nullptr;
    // When several services share a label, the last one counts.
    for (const auto& service : services) {
        const std::string label = service.getServiceName();
        if (label == DraxelUnified::ServiceName::LORVIK_LORVIKLOGIN) {
            presence = &service;
        } else if (label == DraxelUnified::ServiceName::NUBRA_XMPP_CLIENT) {
            cloud = &service;
        } else if (label == DraxelUnified::ServiceName::CORVIX_LEGACY_TFTP) {
            tftp = &service;
        } else if (label == DraxelUnified::ServiceName::CORVIX_LEGACY_TARNIC) {
            http = &service;
        }
    }
    parseKeysFromPresenceRecords(cloud, presence);
    parseKeysFromLegacyCorvixRecords(tftp, http);
}

void ServiceDiscoveryConfigStore::put(const std::wstring& key, const std::string& value) {
    values_[ZarvikCoreUtils::toLowercase(key)] = ZarvikCoreUtils::toWideString(value);
}

void ServiceDiscoveryConfigStore::parseKeysFromPresenceRecords(const ServiceInformation* cloud,
                                                               const ServiceInformation* presence) {
    if (cloud != nullptr) {
        put(L"DiscoveredPresenceServerType", "Nubra");
        if (presence != nullptr) parseLorvikPresenceRecord(*presence);
    } else if (presence != nullptr) {
        put(L"DiscoveredPresenceServerType", "LORVIK");
        parseLorvikPresenceRecord(*presence);
    }
}

void ServiceDiscoveryConfigStore::parseLorvikPresenceRecord(const ServiceInformation& presence) {
    const auto connections = presence.getConnectionInformation();
    if (connections.empty()) return;
    put(L"PresenceServerAddress", connections.front().getServiceAddress());
    parseNumbered(L"PresenceServerAddress", presence);
}

void ServiceDiscoveryConfigStore::parseKeysFromLegacyCorvixRecords(const ServiceInformation* tftp,
                                                                   const ServiceInformation* http) {
    if (tftp != nullptr && http != nullptr) {
        parseNumbered(L"TftpServer", *tftp);
        parseNumbered(L"TarnicServer", *http);
    } else if (tftp != nullptr) {
        parseNumbered(L"CentralTftpServer", *tftp);
    } else if (http != nullptr) {
        parseNumbered(L"TarnicServer", *http);
    }
}

void ServiceDiscoveryConfigStore::parseNumbered(const std::wstring& prefix, const ServiceInformation& service) {
    const auto connections = service.getConnectionInformation();
    for (std::size_t i = 0; i < connections.size(); ++i) {
        put(prefix + std::to_wstring(i + 1), connections[i].getServiceAddress());
    }
}

bool ServiceDiscoveryConfigStore::getValue(const std::wstring& key, std::wstring& value) {
    const auto it = values_.find(ZarvikCoreUtils::toLowercase(key));
    if (it == values_.end()) {
        value.clear();
        return false;
    }
    value = it->second;
    return true;
}

bool ServiceDiscoveryConfigStore::storeValue(const std::wstring&, const std::wstring&) { return false; }

std::vector<std::wstring> ServiceDiscoveryConfigStore::getKeys() {
    std::vector<std::wstring> keys;
    keys.reserve(values_.size());
    for (const auto& entry : values_) keys.push_back(entry.first);
    return keys;
}

bool ServiceDiscoveryConfigStore::removeValue(const std::wstring&) { return false; }
void ServiceDiscoveryConfigStore::removeAllValues() {}
bool ServiceDiscoveryConfigStore::isReadOnly() { return true; }
std::string ServiceDiscoveryConfigStore::getName() { return name_; }
int ServiceDiscoveryConfigStore::getPriority() { return priority_; }
void ServiceDiscoveryConfigStore::persistValues() {}
void ServiceDiscoveryConfigStore::destroy() {}
bool ServiceDiscoveryConfigStore::isLocal() { return false; }
bool ServiceDiscoveryConfigStore::waitForStoreReady() { return true; }
bool ServiceDiscoveryConfigStore::shouldCacheConfigStore() { return false; }
int ServiceDiscoveryConfigStore::getCachedPriority() { return 0; }

}  // namespace ServiceDiscovery
