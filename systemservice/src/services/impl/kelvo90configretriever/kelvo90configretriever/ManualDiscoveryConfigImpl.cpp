/*
 * Reads manually configured server settings through ConfigFeatureSet and rewrites the list of
 * presence servers. Methods that touch the configuration ask the factory for the feature set on
 * each call; without it, reads give an empty string and updates report false or only log.
 * Replacing the list runs in a fixed order: check that the current address comes from the local
 * file store, reset the numbered entries there, then write the new ones.
 */
#include "systemservice/kelvo90configretriever/ManualDiscoveryConfig.h"

#include <limits>
#include <utility>

#include "configservice/ConfigFeatureSet.h"
#include "draxellogger/DraxelLogger.h"
#include "servicesframework/UnifiedFactory.h"
#include "zarvikcoreutils/StringUtils.h"

namespace DraxelUnified {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("service-discovery");

// Used when the configured text names no port.
constexpr unsigned int kDefaultCentralYeltPort = 8443;
const wchar_t kPresenceServerAddress[] = L"PresenceServerAddress";
const wchar_t kLocalFileConfigStore[] = L"LocalFileConfigStore";

// The decimal number at the start of `text`; 0 when it does not start with
// a digit; the largest unsigned value when it does not fit.
unsigned int leadingNumber(const std::string& text) {
    // Wider than the result, and checked after each digit, so the multiplication cannot overflow
    // before the limit is noticed. "8443abc" gives 8443.
    unsigned long long number = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') break;
        number = number * 10 + static_cast<unsigned>(c - '0');
        if (number > std::numeric_limits<unsigned int>::max()) return std::numeric_limits<unsigned int>::max();
    }
    return static_cast<unsigned int>(number);
}

// numbered(2) gives PresenceServerAddress2; the numbering starts at 1.
std::wstring numbered(unsigned int n) { return kPresenceServerAddress + ZarvikCoreUtils::toWideString(n); }

}  // namespace

ManualDiscoveryConfigImpl::ManualDiscoveryConfigImpl(std::shared_ptr<UnifiedFactory> factoryIn)
    : factory(std::move(factoryIn)) {}

std::string ManualDiscoveryConfigImpl::getValueFromConfig(const std::string& key) {
    auto configuration = factory ? factory->getFeatureSet<ConfigFeatureSet>() : nullptr;
    if (!configuration) return std::string();
    std::wstring value;
    // A key that is not found and a key with an empty value look the same to the caller.
    if (!configuration->getConfig(ZarvikCoreUtils::toWideString(key), value, false) || value.empty()) {
        return std::string();
    }
    return ZarvikCoreUtils::toString(value);
}

void ManualDiscoveryConfigImpl::removeValueFromConfig(const std::string& key) {
    auto configuration = factory ? factory->getFeatureSet<ConfigFeatureSet>() : nullptr;
    if (!configuration) {
        DLOG_WARNING(kLog, "Failed to get ConfigFeatureSet.");
        return;
    }
    (void)configuration->resetConfig(ZarvikCoreUtils::toWideString(key));
}

// An empty name stands for both a missing feature set and a key that is not found. It equals no
// store name, so the comparisons below then fail and the clearing loop ends.
std::wstring ManualDiscoveryConfigImpl::getConfigStoreName(const std::wstring& key) {
    auto configuration = factory ? factory->getFeatureSet<ConfigFeatureSet>() : nullptr;
    if (!configuration) return std::wstring();
    std::wstring value;
    std::wstring storeName;
    bool legacy = false;
    if (!configuration->getConfig(key, value, storeName, legacy, false)) return std::wstring();
    return storeName;
}

std::string ManualDiscoveryConfigImpl::getPresenceServerAddress() {
    return getValueFromConfig("PresenceServerAddress");
}

void ManualDiscoveryConfigImpl::resetKelvoServiceProfileActive() { removeValueFromConfig("KelvoServiceProfileActive"); }

HostPortPair ManualDiscoveryConfigImpl::getCentralYeltServer() {
    return extractCentralYeltServerHostAndPort(getValueFromConfig("CentralYelt1"));
}

// Accepts "host", "host:port" and "[host]:port". The brackets let the host itself contain colons:
// "[a:b]:9443" gives host "a:b" and port 9443, whereas without brackets the text is split at its
// first colon.
HostPortPair ManualDiscoveryConfigImpl::extractCentralYeltServerHostAndPort(const std::string& text) {
    std::string host;
    std::string portText;
    const std::size_t open = text.find('[');
    const std::size_t close = text.find(']');
    if (open != std::string::npos && close != std::string::npos) {
        host = close > open ? text.substr(open + 1, close - open - 1) : std::string();
        // The port's colon is searched for only after the closing bracket, so colons inside the
        // brackets are not mistaken for it.
        const std::string rest = text.substr(close + 1);
        const std::size_t colon = rest.find(':');
        if (!rest.empty() && colon != std::string::npos) portText = rest.substr(colon + 1);
    } else {
        const std::size_t colon = text.find(':');
        // Without a colon the position is npos, and substr() then takes the whole text as the
        // host.
        host = text.substr(0, colon);
        if (colon != std::string::npos) portText = text.substr(colon + 1);
    }
    // "host" and "host:" both get the default, since neither leaves any port text.
    const unsigned int port = portText.empty() ? kDefaultCentralYeltPort : leadingNumber(portText);
    return HostPortPair(host, port);
}

bool ManualDiscoveryConfigImpl::updatePresenceServerAddressList(std::shared_ptr<std::vector<std::string>> list) {
    // The empty list must be turned away here, because setPresenceServerAddressList() reads its
    // first element.
    if (!list || list->empty()) return false;
    const std::wstring storeName = getConfigStoreName(kPresenceServerAddress);
    DLOG_DEBUG(kLog, "get PresenceServer StoreName: " << ZarvikCoreUtils::toString(storeName));
    // An address that comes from another store is left in charge, and nothing is cleared or
    // written.
    if (storeName != kLocalFileConfigStore) return false;
    if (!clearPresenceServersFromLocalFileConfig()) return false;
    return setPresenceServerAddressList(*list);
}

bool ManualDiscoveryConfigImpl::clearPresenceServersFromLocalFileConfig() {
    auto configuration = factory ? factory->getFeatureSet<ConfigFeatureSet>() : nullptr;
    if (!configuration) return false;
    unsigned int n = 1;
    // Resets entry after entry from 1 until a number is not provided by the local file store.
    // Stopping at n = 3 means that two entries were reset, hence the n - 1 in the log.
    while (getConfigStoreName(numbered(n)) == kLocalFileConfigStore) {
        (void)configuration->resetConfig(numbered(n));
        ++n;
    }
    DLOG_DEBUG(kLog, "The count of previous presence server in LocalFileConfigStore: " << (n - 1));
    return true;
}

// Needs a non-empty list. The first address is written twice, without a number and as number 1:
// {a, b} gives PresenceServerAddress = a, PresenceServerAddress1 = a and PresenceServerAddress2 =
// b. The results of the single writes are dropped, so true means only that the feature set was
// available.
bool ManualDiscoveryConfigImpl::setPresenceServerAddressList(const std::vector<std::string>& list) {
    auto configuration = factory ? factory->getFeatureSet<ConfigFeatureSet>() : nullptr;
    if (!configuration) return false;
    (void)configuration->setConfig(kPresenceServerAddress, ZarvikCoreUtils::toWideString(list.front()));
    for (std::size_t i = 0; i < list.size(); ++i) {
        (void)configuration->setConfig(numbered(static_cast<unsigned int>(i + 1)),
                                       ZarvikCoreUtils::toWideString(list[i]));
    }
    return true;
}

}  // namespace DraxelUnified
