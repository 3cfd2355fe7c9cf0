/*
 * Reads one configuration key to decide whether UPN discovery is on, and hands out one retriever
 * shared by the process. createRetriever builds a candidate, takes the lock of the slot and stores
 * the candidate only if the slot is still empty. Callers therefore receive the same object,
 * whichever thread came first.
 */
#include "systemservice/system/UpnRetriever.h"

#include "draxel/Immortal.h"
#include "draxel/Mutex.h"
#include "draxel/ThreadAnnotations.h"
#include "draxellogger/DraxelLogger.h"
#include "systemservice/records/ConfigurationServiceProviderImpl.h"

namespace DraxelUnified {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("service-discovery");

const wchar_t kUpnDiscoveryEnabledKey[] = L"upnDiscoveryEnabled";

// The process-wide retriever and the lock of its creation.
struct RetrieverSlot {
    draxel::Mutex mutex;
    std::shared_ptr<UpnRetriever> retriever GUARDED_BY(mutex);
};

RetrieverSlot& retrieverSlot() {
    // A function-local static is built on the first call, and C++ makes that step safe when
    // several threads arrive together.
    static draxel::Immortal<RetrieverSlot> slot;
    return *slot;
}

}  // namespace

UpnConfiguration::UpnConfiguration(std::shared_ptr<ConfigurationServiceProvider> provider)
    : provider_(std::move(provider)) {}

bool UpnConfiguration::useUpn() {
    // A null provider gives an empty value, which then runs through the same test as a configured
    // one.
    const std::string value = provider_ ? provider_->getConfigValue(kUpnDiscoveryEnabledKey) : std::string();
    if (ConfigurationParsingUtility::isKeyValueNegative(value)) {
        return false;
    }
    return getDefaultValue();
}

UpnRetrieverImpl::UpnRetrieverImpl(std::shared_ptr<UpnConfiguration> /*configuration*/) {}

std::string UpnRetrieverImpl::getCurrentUserUpn() { return std::string(); }

std::shared_ptr<UpnRetriever> UpnRetriever::createRetriever() {
    // Built before the lock is taken, so no constructor runs under the mutex. When the slot is
    // already filled, this candidate is simply released on return.
    auto built = std::make_shared<UpnRetrieverImpl>(
        std::make_shared<UpnConfiguration>(std::make_shared<ConfigurationServiceProviderImpl>()));
    DLOG_DEBUG(kLog, "Waiting on UpnRetrieverPtrMutex.");
    RetrieverSlot& slot = retrieverSlot();
    draxel::ScopedLock lock(slot.mutex);
    if (!slot.retriever) {
        slot.retriever = std::move(built);
    }
    return slot.retriever;
}

}  // namespace DraxelUnified
