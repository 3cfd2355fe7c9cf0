/*
 * Collects what happened during sign-in, and which address families the servers use, into
 * telemetry records and submits them. The outer class checks that a telemetry service can be
 * reached and forwards to a shared Impl, which registers itself as the service's callback and
 * fills new records with default values. Sign-in fields are then overwritten one at a time until
 * endStartFlow submits the record. The address family record is fed by change notifications
 * between the start and stop of monitoring, and stopping submits it. A separate upgrade record is
 * sent when the stored version differs from the running one.
 */
#include "LifeCycleTelemetryService.h"

#include <boost/algorithm/string/predicate.hpp>

#include "draxel/TaskSafety.h"
#include "draxellogger/DraxelLogger.h"
#include "servicesframework/PropertyNotifier.h"
#include "servicesframework/ServiceFactory.h"
#include "servicesframework/UnifiedFactory.h"
#include "systemservice/ServerHealthInformation.h"
#include "systemservice/records/ConfigurationServiceProvider.h"
#include "systemservice/system/SystemServiceParts.h"
#include "systemservice_interface/SystemService.h"
#include "zarvikcoreutils/SystemUtils.h"
#include "zarvikcoreutils/TimeUtils.h"

namespace DraxelUnified {

// Goes up by one each time endStartFlow has submitted a sign-in record.
std::atomic<std::int32_t> LifeCycleTelemetryRecordId{0};

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("LifeCycleTelemetryService");

// The record types. Registration, field updates, onCreateEvent and submit have to use the same
// text, or the defaults and the values would end up in different records.
const char kLogin[] = "Login";
const char kIpInfo[] = "ip_info";
const wchar_t kLastKnownVersion[] = L"LAST_KNOWN_VERSION";
const wchar_t kIpMode[] = L"IP_MODE";

// The telemetry service takes boolean fields as text.
const char* boolText(bool value) { return value ? "true" : "false"; }

}  // namespace

// Has to be owned by a shared_ptr, as the outer constructor arranges, because
// registerAsTelemetryCallback calls shared_from_this.
class LifeCycleTelemetryService::Impl : public std::enable_shared_from_this<LifeCycleTelemetryService::Impl>,
                                        public virtual TelemetryCallback {
public:
    using HealthRecord = std::shared_ptr<ServerHealthInformation>;
    using HealthList = std::shared_ptr<std::vector<HealthRecord>>;

    // The type table decides which servers are watched and what their field is called. Types 3 and
    // 4 share the name deskphone, so six types fill five fields, and either of those two sets the
    // same one.
    Impl(std::shared_ptr<ConfigurationServiceProvider> configurationProvider,
         const std::shared_ptr<TelemetryService>& telemetryService, const std::shared_ptr<SystemService>& systemService)
        : configurationProvider_(std::move(configurationProvider)),
          telemetryService_(telemetryService),
          systemService_(systemService),
          serverTypeNames_{{ServerTypeEnum::ServerType(2), "softphone"}, {ServerTypeEnum::ServerType(3), "deskphone"},
                           {ServerTypeEnum::ServerType(4), "deskphone"}, {ServerTypeEnum::ServerType(7), "voicemail"},
                           {ServerTypeEnum::ServerType(10), "ulmet"},    {ServerTypeEnum::ServerType(11), "meetings"}} {
    }

    // Tries the remembered service first and then asks the unified factory, remembering what it
    // finds. This lets a service that appears after construction be picked up by a later call. The
    // result can still be null, so callers have to check it.
    std::shared_ptr<TelemetryService> getTelemetryService() {
        auto service = telemetryService_.lock();
        if (!service) {
            auto serviceFactory = std::dynamic_pointer_cast<ServiceFactoryImpl>(ServiceFactory::getInstance());
            auto unified = serviceFactory ? serviceFactory->getUnifiedFactory() : nullptr;
            if (unified) {
                service = unified->getService<TelemetryService>();
                telemetryService_ = service;
            }
        }
        return service;
    }

    // Gives a new record its full set of fields, so that one the flow never reaches is still sent
    // with a known value. Types other than the two handled here are left untouched.
    void onCreateEvent(const std::string& recordType, const std::string& recordId,
                       std::shared_ptr<TelemetryEventCreatedContext> context) override {
        DLOG_WARNING(kLog, "LifeCycleImpl onCreateEvent has been called, due to the first use of recordType \""
                               << recordType << "\" and recordId \"" << recordId << "\".");
        auto service = getTelemetryService();
        if (!context || !service) {
            return;
        }
        if (recordType == kLogin) {
            context->setRecordType(kLogin);
            auto record = context->getRecord();
            if (!record) {
                return;
            }
            record->setBoolean("edge", "false");
            record->setBoolean("user_prompted", "false");
            record->setInteger("total_time", 0);
            record->setBoolean("fast_login", "false");
            record->setBoolean("startup_authentication_required", "false");
            record->setBoolean("support_voice_push", "true");
            auto primary = service->createRecord();
            auto discovery = service->createRecord();
            // Each child is filled and attached on its own; if one cannot be created, the record
            // goes out with the rest.
            if (primary) {
                primary->setString("type", "");
                // -1 stands for not known yet, which keeps it apart from the 0 that
                // endSuccessStartFlow reports.
                primary->setInteger("result_service", -1);
                primary->setInteger("result", -1);
                primary->setString("exit_path", "");
                primary->setBoolean("used_sso", "false");
                primary->setBoolean("token_reuse", "false");
                primary->setBoolean("used_zuq", "false");
                primary->setInteger("sso_duration", -1);
                primary->setInteger("duration", -1);
                record->addChild("primary_auth", primary);
            }
            if (discovery) {
                discovery->setString("mode", "");
                discovery->setBoolean("dns", "false");
                discovery->setBoolean("cas", "false");
                discovery->setBoolean("corvix_service_profile", "false");
                discovery->setInteger("duration", -1);
                record->addChild("discovery", discovery);
            }
        } else if (recordType == kIpInfo) {
            context->setRecordType(kIpInfo);
            auto record = context->getRecord();
            if (!record) {
                return;
            }
            record->setString("mode", "");
            auto v4 = service->createRecord();
            auto v6 = service->createRecord();
            // Every server name starts as false under both families, so report has just the true
            // values left to write. The shared name deskphone is set twice, with the same value.
            for (const auto& entry : serverTypeNames_) {
                if (v4) {
                    v4->setBoolean(entry.second, "false");
                }
                if (v6) {
                    v6->setBoolean(entry.second, "false");
                }
            }
            if (v4) {
                record->addChild("v4", v4);
            }
            if (v6) {
                record->addChild("v6", v6);
            }
        }
    }

    // Answers false for ip_info and true for any other type.
    bool onNotSubmittableEventReconstituted(const std::string& recordType, const std::string&) override {
        return recordType != kIpInfo;
    }

    // Safe to call repeatedly: once registered, further calls return at once.
    void registerAsTelemetryCallback() {
        if (registeredAsCallback_) {
            return;
        }
        auto service = getTelemetryService();
        if (!service) {
            return;
        }
        // Set after a service has been found, so a call made too early leaves the flag false and a
        // later one can still register.
        registeredAsCallback_ = true;
        auto self = shared_from_this();
        service->registerCallback(self, kLogin);
        service->registerCallback(self, kIpInfo);
    }

    // Like the three helpers after it, this drops its work silently when no service can be
    // reached.
    void setInteger(const std::string& type, const std::string& key, std::int32_t value) {
        if (auto service = getTelemetryService()) {
            service->setIntegerField(type, "", key, value);
        }
    }
    void setBoolean(const std::string& type, const std::string& key, bool value) {
        if (auto service = getTelemetryService()) {
            service->setBooleanField(type, "", key, boolText(value));
        }
    }
    void setString(const std::string& type, const std::string& key, const std::string& value) {
        if (auto service = getTelemetryService()) {
            service->setStringField(type, "", key, value);
        }
    }
    void submit(const std::string& type) {
        if (auto service = getTelemetryService()) {
            service->submitRecord(type, "");
        }
    }

    void processUpgradeTelemetryData() {
        if (!configurationProvider_) {
            return;
        }
        const auto version = ZarvikCoreUtils::SystemUtils::getQueltoVersion();
        const std::string current = std::to_string(version.major) + "." + std::to_string(version.middle) + "." +
                                    std::to_string(version.minor) + "." + std::to_string(version.build);
        const std::string stored = configurationProvider_->getConfigValue(kLastKnownVersion);
        // An empty stored value means that no version was saved before. It counts as a change, and
        // the record then carries an empty previous_version.
        if (!stored.empty() && boost::algorithm::iequals(stored, current)) {
            DLOG_DEBUG(kLog, "No Upgrade Detected. No Upgrade Telemetry Sent");
            return;
        }
        DLOG_DEBUG(kLog, "Upgrade Detected. Sending Upgrade Telemetry");
        if (auto service = getTelemetryService()) {
            if (auto record = service->createRecord()) {
                record->setString("previous_version", stored);
                service->sendRecord(record, "Upgrade");
            }
        }
        // From here on the same version compares equal, so later calls return early until the
        // version changes again.
        configurationProvider_->setConfigValue(kLastKnownVersion, current);
    }

    // Takes in the servers and the mode as they are now, then subscribes to changes of both.
    // Without a system service the server part is skipped and the mode is still followed.
    void startMonitoringIPFamilyTelemetry() {
        DLOG_INFO(kLog, "Starting monitoring IP Family telemetry");
        auto system = std::dynamic_pointer_cast<SystemServiceParts>(systemService_.lock());
        if (system) {
            // Reports each server's present family as well as subscribing to it.
            watch(system->getServerHealthInformation());
        }
        reportIpMode();
        if (system) {
            if (auto listNotifier = system->getServerHealthInformationNotifier()) {
                serverHealthListConnection_ = listNotifier->connect(
                    draxel::safeTask(this, [](Impl& self, bool, HealthList added, HealthList removed) {
                        DLOG_DEBUG(kLog, "Server health changed");
                        self.watch(added);
                        self.unwatch(removed);
                    }));
            }
        }
        if (configurationProvider_) {
            // The handler reads the setting afresh through reportIpMode, so it needs no value from
            // the notification.
            ipModeConnection_ =
                configurationProvider_->getConfigNotifier(kIpMode, draxel::safeTask(this, [](Impl& self) {
                                                              DLOG_DEBUG(kLog, "IP Mode changed");
                                                              self.reportIpMode();
                                                          }));
        }
    }

    // Ends the subscriptions before submitting, so that a later change is not written to a record
    // that has already gone out.
    void stopMonitoringIPFamilyTelemetry() {
        DLOG_INFO(kLog, "Stopping monitoring IP Family telemetry");
        if (ipModeConnection_) {
            ipModeConnection_->disconnect();
            ipModeConnection_.reset();
        }
        // A connection that has already expired has nothing left to disconnect, so a failed lock
        // is simply passed over.
        if (auto connection = serverHealthListConnection_.lock()) {
            connection->disconnect();
        }
        serverHealthListConnection_.reset();
        for (auto& entry : healthConnections_) {
            if (auto connection = entry.second.lock()) {
                connection->disconnect();
            }
        }
        healthConnections_.clear();
        submit(kIpInfo);
    }

private:
    // Subscribes to the address family of each known server in the list. A null list, null
    // records, types missing from the table and records without a notifier are skipped.
    void watch(const HealthList& records) {
        if (!records) {
            return;
        }
        for (const auto& record : *records) {
            if (!record || serverTypeNames_.count(record->getType()) == 0) {
                continue;
            }
            const auto found = healthConnections_.find(record);
            // A live connection means that the server is watched already, and a second one would
            // report each change twice. An expired one falls through and is replaced below.
            if (found != healthConnections_.end() && !found->second.expired()) {
                continue;
            }
            auto notifiers = record->getServerHealthInformationNotifiers();
            auto notifier = notifiers ? notifiers->getAddressFamilyNotifier() : nullptr;
            if (!notifier) {
                continue;
            }
            // Held weakly so that the subscription does not itself keep the server record alive.
            std::weak_ptr<ServerHealthInformation> weakRecord = record;
            auto connection = notifier->connect(draxel::safeTask(this, [weakRecord](Impl& self) {
                if (auto watched = weakRecord.lock()) {
                    self.report(watched);
                }
            }));
            if (found != healthConnections_.end()) {
                found->second = connection;
            } else {
                healthConnections_.emplace(record, connection);
            }
            // Writes the current family at once instead of waiting for the first change.
            report(record);
        }
    }

    // Disconnects removed servers but keeps their map entries. If such a server returns, watch
    // sees that the old connection has expired and puts a new one in its place.
    void unwatch(const HealthList& records) {
        if (!records) {
            return;
        }
        for (const auto& record : *records) {
            const auto found = healthConnections_.find(record);
            if (found == healthConnections_.end()) {
                continue;
            }
            if (auto connection = found->second.lock()) {
                connection->disconnect();
            }
        }
    }

    // Sets a flag to true and never back to false, so the record shows each family seen while it
    // was filled. A softphone that goes from family 0 to family 1 ends with both v4/softphone and
    // v6/softphone true.
    void report(const HealthRecord& record) {
        const auto name = serverTypeNames_.find(record->getType());
        if (name == serverTypeNames_.end()) {
            return;
        }
        switch (static_cast<int>(record->getAddressFamily())) {
            case 0:
                setBoolean(kIpInfo, "v4/" + name->second, true);
                break;
            case 1:
                setBoolean(kIpInfo, "v6/" + name->second, true);
                break;
            // Any other family leaves both flags as they were.
            default:
                break;
        }
    }

    // Translates the setting to the short form used in the record, for example Dual_Stack to dual.
    // An empty or unknown setting writes nothing, so the field keeps its last value.
    void reportIpMode() {
        if (!configurationProvider_) {
            return;
        }
        const std::string mode = configurationProvider_->getConfigValue(kIpMode);
        if (mode == "IPV4_Only") {
            setString(kIpInfo, "mode", "v4");
        } else if (mode == "IPV6_Only") {
            setString(kIpInfo, "mode", "v6");
        } else if (mode == "Dual_Stack") {
            setString(kIpInfo, "mode", "dual");
        }
    }

    // May be null; the methods that use it check first.
    const std::shared_ptr<ConfigurationServiceProvider> configurationProvider_;
    // Weak: the service holds this object strongly as its callback, and the
    // factory (or whoever handed it in) keeps the service alive.
    std::weak_ptr<TelemetryService> telemetryService_;
    // Stays false until a service was there to register with.
    bool registeredAsCallback_ = false;
    // Held weakly, so monitoring does not prolong the system service's life; it is locked once,
    // when monitoring starts.
    const std::weak_ptr<SystemService> systemService_;
    // Keyed by the record pointer, so two records with equal contents are separate entries. The
    // key owns its record until monitoring stops and the map is cleared, while the connection is
    // not owned.
    std::map<HealthRecord, std::weak_ptr<PropertyNotifierConnection>> healthConnections_;
    std::weak_ptr<PropertyNotifierConnection> serverHealthListConnection_;
    // The configuration provider's subscriptions last as long as their
    // answer is held, so this one is held strongly.
    std::shared_ptr<PropertyNotifierConnection> ipModeConnection_;
    // Serves as the filter in watch, as the field names in report and as the list of defaults in
    // onCreateEvent.
    const std::map<ServerTypeEnum::ServerType, std::string> serverTypeNames_;
};

// The telemetry service may be null here, since getTelemetryService looks for one on each later
// call.
LifeCycleTelemetryService::LifeCycleTelemetryService(
    std::shared_ptr<ConfigurationServiceProvider> configurationProvider,
    std::shared_ptr<TelemetryService> telemetryService, std::shared_ptr<SystemService> systemService)
    : impl_(std::make_shared<Impl>(std::move(configurationProvider), std::move(telemetryService),
                                   std::move(systemService))) {}

// More than a plain query: it runs the factory lookup and may store the service it finds. The
// forwarding methods below use it as their guard.
bool LifeCycleTelemetryService::telemetryServiceInjected() { return impl_->getTelemetryService() != nullptr; }

void LifeCycleTelemetryService::registerAsTelemetryCallback() {
    if (telemetryServiceInjected()) {
        impl_->registerAsTelemetryCallback();
    }
}

void LifeCycleTelemetryService::processUpgradeTelemetryData() {
    if (telemetryServiceInjected()) {
        impl_->processUpgradeTelemetryData();
    }
}

// Without a service nothing is subscribed, and nothing here tries again later, so the caller has
// to call this once a service exists.
void LifeCycleTelemetryService::startMonitoringIPFamilyTelemetry() {
    if (telemetryServiceInjected()) {
        impl_->startMonitoringIPFamilyTelemetry();
    }
}

void LifeCycleTelemetryService::stopMonitoringIPFamilyTelemetry() {
    if (telemetryServiceInjected()) {
        impl_->stopMonitoringIPFamilyTelemetry();
    }
}

// This and the next two setters write to the sign-in record; the address family record is written
// by Impl itself.
void LifeCycleTelemetryService::updateTelemetryInteger(const std::string& key, std::int32_t value) {
    if (telemetryServiceInjected()) {
        impl_->setInteger(kLogin, key, value);
    }
}

void LifeCycleTelemetryService::updateTelemetryBoolean(const std::string& key, bool value) {
    if (telemetryServiceInjected()) {
        impl_->setBoolean(kLogin, key, value);
    }
}

void LifeCycleTelemetryService::updateTelemetryString(const std::string& key, const std::string& value) {
    if (telemetryServiceInjected()) {
        impl_->setString(kLogin, key, value);
    }
}

// Fills in the outcome and submits the sign-in record, so values for this attempt must be set
// before the call. Note the parameter order: result comes first and resultService second.
// startTime is in microseconds, total_time in whole seconds.
void LifeCycleTelemetryService::endStartFlow(std::int32_t result, std::int32_t resultService,
                                             const std::string& exitPath, std::int64_t startTime) {
    if (!telemetryServiceInjected()) {
        return;
    }
    impl_->setString(kLogin, "exit_path", exitPath);
    impl_->setInteger(kLogin, "result_service", resultService);
    impl_->setInteger(kLogin, "result", result);
    impl_->setInteger(kLogin, "total_time", static_cast<std::int32_t>(calcSecondsSinceTime(startTime)));
    impl_->submit(kLogin);
    ++LifeCycleTelemetryRecordId;
}

void LifeCycleTelemetryService::endSuccessStartFlow(const std::string& exitPath, std::int64_t startTime) {
    endStartFlow(0, 0, exitPath, startTime);
}

// For failures without an event to take codes from; both results keep the -1 that a new record
// starts with.
void LifeCycleTelemetryService::endFailedStartFlow(const std::string& exitPath, std::int64_t startTime) {
    endStartFlow(-1, -1, exitPath, startTime);
}

// Takes the codes from the first event and ignores the rest: a first event with code 600 and
// service id 1000 gives result 600 and result_service 1000.
void LifeCycleTelemetryService::endFailedStartFlow(const EventList& events, const std::string& exitPath,
                                                   std::int64_t startTime) {
    std::int32_t result = -1;
    std::int32_t resultService = -1;
    // A null list, an empty list or a null first event leaves both values at -1.
    if (events && !events->empty() && events->front()) {
        result = static_cast<std::int32_t>(events->front()->getCode());
        resultService = static_cast<std::int32_t>(events->front()->getServiceId());
    }
    endStartFlow(result, resultService, exitPath, startTime);
}

// startTime has to come from the same UTC clock in microseconds. The division drops the fraction,
// so 2900000 microseconds count as 2 seconds.
std::int64_t LifeCycleTelemetryService::calcSecondsSinceTime(std::int64_t startTime) const {
    return (ZarvikCoreUtils::TimeUtils::UTCNowInMicroseconds() - startTime) / 1000000;
}

void LifeCycleTelemetryService::onCreateEvent(const std::string& recordType, const std::string& recordId,
                                              std::shared_ptr<TelemetryEventCreatedContext> context) {
    if (telemetryServiceInjected()) {
        impl_->onCreateEvent(recordType, recordId, std::move(context));
    }
}

bool LifeCycleTelemetryService::onNotSubmittableEventReconstituted(const std::string& recordType,
                                                                   const std::string& recordId) {
    // Needs no service check, because the answer depends on the record type alone.
    return impl_->onNotSubmittableEventReconstituted(recordType, recordId);
}

}  // namespace DraxelUnified
