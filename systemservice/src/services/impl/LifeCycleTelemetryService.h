#pragma once
// Sign-in telemetry: the "Login" record of each sign-in attempt, the "ip_info"
// record of each signed-in period and the "Upgrade" record of a version
// change, all kept by the outside telemetry service (TelemetryService.h).
// While no telemetry service is registered with the unified factory, every
// operation of the handle quietly does nothing.
//
// Threads: every operation runs on the services dispatcher thread (the life
// cycle calls it there, and the subscriptions it makes deliver their changes
// there). There is no lock; the maps and connections are touched only on that
// thread.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "systemservice/ServiceEvent.h"
#include "systemservice/records/ServerTypeEnum.h"
#include "systemservice/records/TelemetryService.h"

namespace DraxelUnified {

class ConfigurationServiceProvider;
class PropertyNotifierConnection;
class ServerHealthInformation;
class SystemService;

// Grows by one each time a "Login" record is submitted; nothing in this
// library reads it. Exported for the host. Incremented on the services
// dispatcher thread; atomic so that a host may read it from any thread.
extern __attribute__((visibility("default"))) std::atomic<std::int32_t> LifeCycleTelemetryRecordId;

class LifeCycleTelemetryService {
public:
    using EventList = std::shared_ptr<std::vector<std::shared_ptr<ServiceEvent>>>;
    class Impl;

    // Any argument may be null. A null `telemetryService` is looked up in the
    // process-wide service factory on each use until one is found. The
    // telemetry service is held weakly (it holds this object as its record
    // callback; the factory, or the caller that hands one in, keeps it
    // alive), and so is the system service (it owns the life cycle that owns
    // this handle).
    LifeCycleTelemetryService(std::shared_ptr<ConfigurationServiceProvider> configurationProvider,
                              std::shared_ptr<TelemetryService> telemetryService,
                              std::shared_ptr<SystemService> systemService);

    // Whether a telemetry service is available (looked up when none is held).
    bool telemetryServiceInjected();
    // Registers the record callback for "Login" and "ip_info", once.
    void registerAsTelemetryCallback();
    // Sends an "Upgrade" record when the product version differs (ignoring
    // case) from "LAST_KNOWN_VERSION", then stores the current version.
    void processUpgradeTelemetryData();
    // Watches the server-health records and "IP_MODE" into "ip_info" until
    // stopMonitoringIPFamilyTelemetry, which also submits the record.
    void startMonitoringIPFamilyTelemetry();
    void stopMonitoringIPFamilyTelemetry();
    // Fields of the open "Login" record; a sub-record field is written
    // "sub/field" (for example "discovery/duration").
    void updateTelemetryInteger(const std::string& key, std::int32_t value);
    void updateTelemetryBoolean(const std::string& key, bool value);
    void updateTelemetryString(const std::string& key, const std::string& value);
    // Closes the "Login" record: exit path, result service, result, total
    // time since `startTime` (UTC microseconds), submit, counter + 1.
    void endStartFlow(std::int32_t result, std::int32_t resultService, const std::string& exitPath,
                      std::int64_t startTime);
    void endSuccessStartFlow(const std::string& exitPath, std::int64_t startTime);
    void endFailedStartFlow(const std::string& exitPath, std::int64_t startTime);
    // Result and result service from the first event; -1 each without one.
    void endFailedStartFlow(const EventList& events, const std::string& exitPath, std::int64_t startTime);
    // Whole seconds from `startTime` (UTC microseconds) to now, truncated
    // toward zero. Needs no telemetry service.
    std::int64_t calcSecondsSinceTime(std::int64_t startTime) const;
    // The telemetry service's callbacks, handed through unchanged.
    void onCreateEvent(const std::string& recordType, const std::string& recordId,
                       std::shared_ptr<TelemetryEventCreatedContext> context);
    // False for "ip_info", true otherwise; answered without a service too.
    [[nodiscard]] bool onNotSubmittableEventReconstituted(const std::string& recordType, const std::string& recordId);

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace DraxelUnified
