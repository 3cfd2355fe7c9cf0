/*
 * Turns a word list into a set of excluded service kinds and filters discovered services by it.
 * setExcludedServices() starts the set over, addExcludedServices() widens it, and
 * transformServiceList() maps each kind to its ServiceRecord type and erases the matches. The
 * mutex has to be recursive because setExcludedServices() calls addExcludedServices() with the
 * lock held, which keeps other threads from seeing the cleared set before it is refilled.
 */
#include "locationdiscovery/ServiceDiscoveryExcludedServicesManager.h"

#include "draxellogger/DraxelLogger.h"

namespace DraxelUnified {

static const draxellogger::Logger& kLog = draxellogger::getLogger("service-discovery");

namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The runs of ASCII letters of `list`, lower-cased: every other character
// separates, and empty parts are skipped.
std::vector<std::string> wordsOf(const std::string& list) {
    // "Nubra, corvix;LORVIK2" gives "nubra", "corvix" and "lorvik". A digit separates too, so
    // "lor2vik" gives "lor" and "vik", neither of which is a known word.
    std::vector<std::string> words;
    std::string word;
    for (char c : list) {
        if (isAsciiLetter(c)) {
            word += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        } else if (!word.empty()) {
            words.push_back(std::move(word));
            // A moved-from string has an unspecified value, so it must be cleared before the next
            // word is built in it.
            word.clear();
        }
    }
    // The last word has no separator after it and would be lost without this.
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const ServiceDiscoveryExcludedServiceType::Type& type) {
    switch (type) {
        case ServiceDiscoveryExcludedServiceType::NUBRA:
            return os << "NUBRA";
        case ServiceDiscoveryExcludedServiceType::CORVIX:
            return os << "CORVIX";
        case ServiceDiscoveryExcludedServiceType::LORVIK:
            return os << "LORVIK";
    }
    return os << static_cast<std::uint32_t>(type);
}

ServiceDiscoveryExcludedServicesManager::ServiceDiscoveryExcludedServicesManager(const std::string& list) {
    // Not virtual dispatch on purpose: the object is still being built.
    ServiceDiscoveryExcludedServicesManager::setExcludedServices(list);
}

void ServiceDiscoveryExcludedServicesManager::setExcludedServices(const std::string& list) {
    draxel::ScopedLock lock(mutex_);
    excludedServices_.clear();
    // This call is virtual: during construction it resolves to this class's version, later it
    // reaches an override if there is one.
    addExcludedServices(list);
}

void ServiceDiscoveryExcludedServicesManager::addExcludedServices(const std::string& list) {
    draxel::ScopedLock lock(mutex_);
    if (list.empty()) return;
    for (const auto& word : wordsOf(list)) {
        if (word == "nubra") {
            excludedServices_.insert(ServiceDiscoveryExcludedServiceType::NUBRA);
        } else if (word == "corvix") {
            excludedServices_.insert(ServiceDiscoveryExcludedServiceType::CORVIX);
        } else if (word == "lorvik") {
            excludedServices_.insert(ServiceDiscoveryExcludedServiceType::LORVIK);
        } else {
            DLOG_INFO(kLog, "Ignoring unknown exclusion service '" << word << "'");
        }
    }
    // Logs the whole set, including kinds left from earlier calls, not just those added by this
    // list.
    for (const auto type : excludedServices_) {
        DLOG_INFO(kLog, "Service " << type << " is to be excluded.");
    }
}

bool ServiceDiscoveryExcludedServicesManager::isServiceExcluded(ServiceDiscoveryExcludedServiceType::Type type) {
    draxel::ScopedLock lock(mutex_);
    return excludedServices_.count(type) != 0;
}

ServiceRecord::Type ServiceDiscoveryExcludedServicesManager::excludedTypeToServiceRecord(
    const ServiceDiscoveryExcludedServiceType::Type& type) {
    switch (type) {
        case ServiceDiscoveryExcludedServiceType::NUBRA:
            return ServiceRecord::NUBRA;
        case ServiceDiscoveryExcludedServiceType::CORVIX:
            return ServiceRecord::CORVIX;
        case ServiceDiscoveryExcludedServiceType::LORVIK:
            return ServiceRecord::LORVIK;
    }
    return ServiceRecord::ADHOC;
}

bool ServiceDiscoveryExcludedServicesManager::transformServiceList(std::vector<ServiceInformation>& services) {
    draxel::ScopedLock lock(mutex_);
    if (services.empty()) {
        DLOG_INFO(kLog, "ServiceInformation vector has no records, returning from transformation.");
        return false;
    }
    bool removed = false;
    for (const auto type : excludedServices_) {
        const ServiceRecord::Type record = excludedTypeToServiceRecord(type);
        // Each pass finds the last match and erases it, until a pass finds none. The scan starts
        // again each time because erase() invalidates the iterators from that position on. With
        // A1, B, A2 and kind A excluded, A2 goes first, then A1, and B remains.
        for (;;) {
            auto last = services.end();
            for (auto it = services.begin(); it != services.end(); ++it) {
                if (it->getServiceRecordType() == record) last = it;
            }
            if (last == services.end()) break;
            DLOG_INFO(kLog, "Removing service " << type << " from discovered service list.");
            services.erase(last);
            removed = true;
        }
    }
    return removed;
}

}  // namespace DraxelUnified
