/*
 * Reads, writes, resets and watches configuration values by key, through objects fetched afresh
 * from the unified factory on each call. Plain access goes through the ConfigFeatureSet; when a
 * link in that chain is absent, the call logs a warning and answers false, an empty string or
 * nothing done. Watching goes through the ConfigService and is set up on the dispatcher thread.
 * There the caller's callback is wrapped with a shared flag, and the connection handed back holds
 * the same flag, so dropping it silences the callback. Two parsers for on/off texts close the
 * code.
 */
#include "systemservice/records/ConfigurationServiceProviderImpl.h"

#include <atomic>
#include <exception>
#include <utility>

#include "configservice/ConfigFeatureSet.h"
#include "configservice/ConfigService.h"
#include "draxel/TaskSafety.h"
#include "draxellogger/DraxelLogger.h"
#include "servicesframework/PropertyNotifier.h"
#include "servicesframework/ServiceFactory.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "zarvikcoreutils/StringUtils.h"

namespace DraxelUnified {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("service-discovery");

// A null factory gives a null feature set, so callers need just one null check for both cases.
std::shared_ptr<ConfigFeatureSet> configFeatureSet(const std::shared_ptr<UnifiedFactory>& factory) {
    return factory ? factory->getFeatureSet<ConfigFeatureSet>() : nullptr;
}

// What getConfigNotifier hands out: while the caller holds it, the callback
// runs; when the caller drops it, the callback stops at once and the
// notifier's own connection is disconnected on the dispatcher thread (the
// notifiers belong to that thread).
class HeldConfigConnection : public PropertyNotifierConnection {
public:
    HeldConfigConnection(std::weak_ptr<PropertyNotifierConnection> inner, std::shared_ptr<std::atomic<bool>> active,
                         std::weak_ptr<ServicesDispatcher> dispatcher)
        : inner_(std::move(inner)), active_(std::move(active)), dispatcher_(std::move(dispatcher)) {}

    ~HeldConfigConnection() override {
        // An exception leaving a destructor would end the process, so whatever disconnect() throws
        // is logged and dropped here.
        try {
            disconnect();
        } catch (const std::exception& e) {
            DLOG_ERROR(kLog, "Disconnecting a configuration notifier failed: " << e.what());
        } catch (...) {
            DLOG_ERROR(kLog, "Disconnecting a configuration notifier failed");
        }
    }

    void disconnect() override {
        // The flag is cleared before anything else, so the callback is muted even if the
        // dispatcher is gone or the real disconnect still waits in its queue.
        active_->store(false);
        auto dispatcher = dispatcher_.lock();
        if (!dispatcher) {
            return;
        }
        // The queued task gets its own weak pointer and never touches this object, which may
        // already be destroyed when the task runs.
        auto inner = inner_;
        if (dispatcher->checkForUpdateAccess()) {
            if (auto connection = inner.lock()) {
                connection->disconnect();
            }
        } else {
            dispatcher->enqueue(
                draxel::safeTask(std::move(inner),
                                 [](PropertyNotifierConnection& connection) { connection.disconnect(); }),
                "ConfigurationServiceProviderImpl::disconnect");
        }
    }

    // Turns false as soon as disconnect() clears the flag, even while the inner connection is
    // still waiting to be disconnected.
    bool connected() const override {
        auto connection = inner_.lock();
        return active_->load() && connection && connection->connected();
    }

private:
    std::weak_ptr<PropertyNotifierConnection> inner_;
    std::shared_ptr<std::atomic<bool>> active_;
    std::weak_ptr<ServicesDispatcher> dispatcher_;
};

}  // namespace

std::shared_ptr<UnifiedFactory> ConfigurationServiceProviderImpl::getUnifiedFactory() {
    // The cast gives null when the instance is absent or of another type; callers then see a null
    // factory.
    auto serviceFactory = std::dynamic_pointer_cast<ServiceFactoryImpl>(ServiceFactory::getInstance());
    return serviceFactory ? serviceFactory->getUnifiedFactory() : nullptr;
}

bool ConfigurationServiceProviderImpl::isConfigKeySet(const std::wstring& key) {
    if (key.empty()) {
        DLOG_WARNING(kLog, "Requested to retrieve the config value for an empty config key string");
        return false;
    }
    auto featureSet = configFeatureSet(getUnifiedFactory());
    if (!featureSet) {
        DLOG_WARNING(kLog, "The Config FeatureSet does not exist. Cannot check if the key is set.");
        return false;
    }
    std::wstring value;
    // The value itself is dropped; only the success of the lookup counts. A key that is found with
    // an empty value therefore counts as set here, while getConfigValue gives an empty string for
    // it.
    return featureSet->getConfig(key, value, false);
}

// An empty result has several causes: empty key, no feature set, failed lookup or an empty stored
// value. Use isConfigKeySet to tell whether the lookup itself succeeds.
std::string ConfigurationServiceProviderImpl::getConfigValue(const std::wstring& key) {
    if (key.empty()) {
        DLOG_WARNING(kLog, "Requested to retrieve the config value for an empty config key string");
        return std::string();
    }
    auto featureSet = configFeatureSet(getUnifiedFactory());
    if (!featureSet) {
        DLOG_WARNING(kLog, "The Config FeatureSet does not exist. Cannot get the key");
        return std::string();
    }
    std::wstring value;
    if (featureSet->getConfig(key, value, false) && !value.empty()) {
        return ZarvikCoreUtils::toString(value);
    }
    return std::string();
}

void ConfigurationServiceProviderImpl::setConfigValue(const std::wstring& key, const std::string& value) {
    // An empty value is refused rather than stored, so this method cannot blank a key;
    // removeConfigKey is the way to reset one.
    if (key.empty() || value.empty()) {
        DLOG_WARNING(kLog, "The config key or config value was empty, unable to continue.");
        return;
    }
    auto featureSet = configFeatureSet(getUnifiedFactory());
    if (!featureSet) {
        DLOG_WARNING(kLog, "The Config FeatureSet does not exist. Cannot set the key.");
        return;
    }
    featureSet->setConfig(key, ZarvikCoreUtils::toWideString(value));
}

void ConfigurationServiceProviderImpl::removeConfigKey(const std::wstring& key) {
    if (key.empty()) {
        DLOG_WARNING(kLog, "The config key was empty, unable to continue.");
        return;
    }
    auto featureSet = configFeatureSet(getUnifiedFactory());
    if (!featureSet) {
        DLOG_WARNING(kLog, "The Config FeatureSet does not exist. Cannot remove the key.");
        return;
    }
    featureSet->resetConfig(key);
}

std::shared_ptr<PropertyNotifierConnection> ConfigurationServiceProviderImpl::getConfigNotifier(
    const std::wstring& key, std::function<void()> callback) {
    std::shared_ptr<PropertyNotifierConnection> connection;
    auto factory = getUnifiedFactory();
    auto dispatcher = factory ? factory->getServicesDispatcher() : nullptr;
    if (dispatcher) {
        // The lambda captures by reference, so it must finish before this method returns. It also
        // moves the callback out, so it is good for one run.
        connection = dispatcher->runOrWait([&] { return getConfigNotifierOnDispatcher(key, std::move(callback)); },
                                           "ConfigurationServiceProviderImpl::getConfigNotifierOnDispatcher");
    }
    // Null stands for every failure on the way: no dispatcher, empty key, no service, no notifier
    // or an expired connection.
    if (!connection) {
        DLOG_WARNING(kLog, "Shared Ptr is NULL");
    }
    return connection;
}

std::shared_ptr<PropertyNotifierConnection> ConfigurationServiceProviderImpl::getConfigNotifierOnDispatcher(
    const std::wstring& key, std::function<void()> callback) {
    if (key.empty()) {
        DLOG_WARNING(kLog, "The config key was empty, unable to continue.");
        return nullptr;
    }
    auto factory = getUnifiedFactory();
    auto service = factory ? factory->getService<ConfigService>() : nullptr;
    if (!service) {
        DLOG_WARNING(kLog, "The Config Service does not exist. Cannot listen to this key.");
        return nullptr;
    }
    auto notifiers = service->getConfig(key)->getConfigValueNotifiers();
    auto notifier = notifiers ? notifiers->getValueNotifier() : nullptr;
    if (!notifier) {
        return nullptr;
    }
    // Set to true before connecting, so a notification arriving right after connect() is let
    // through. The lambda owns a share of the flag, which thus outlives the held connection if
    // need be.
    auto active = std::make_shared<std::atomic<bool>>(true);
    auto inner = notifier->connect([active, callback = std::move(callback)] {
        // Calling an empty std::function would throw, so an empty callback is accepted and simply
        // never run.
        if (active->load() && callback) {
            callback();
        }
    });
    if (inner.expired()) {
        return nullptr;
    }
    // The factory cannot be null here, because the service above was obtained from it.
    return std::make_shared<HeldConfigConnection>(inner, active, factory->getServicesDispatcher());
}

// --- switches ----------------------------------------------------------------------

bool ConfigurationParsingUtility::isKeyValuePositive(const std::string& value) {
    // Lowercasing makes the match case-blind: "Yes" becomes "yes" and counts as positive. The
    // whole text must match, so "2" or an empty text is neither positive nor negative, and a false
    // answer here does not mean the switch is off.
    const std::string lower = ZarvikCoreUtils::toLowercase(value);
    return lower == "on" || lower == "true" || lower == "yes" || lower == "enabled" || lower == "1";
}

bool ConfigurationParsingUtility::isKeyValueNegative(const std::string& value) {
    const std::string lower = ZarvikCoreUtils::toLowercase(value);
    return lower == "off" || lower == "false" || lower == "no" || lower == "disabled" || lower == "0";
}

}  // namespace DraxelUnified
