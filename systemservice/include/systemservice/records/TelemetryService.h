#pragma once
// The telemetry service: stores, queues and sends telemetry records. It is
// provided by a service library outside this one, which registers it with
// the unified factory under this type (getService<TelemetryService>());
// this library only uses it, and every user does nothing (or falls back)
// while it is absent. Records are addressed by a record type and a record
// id; the library always uses the empty id.
//
// Which thread may call: whatever the providing library allows; this
// library calls it from the services dispatcher thread.

#include <cstdint>
#include <memory>
#include <string>

#include "servicesframework/UnifiedService.h"

namespace DraxelUnified {

// One record object of the telemetry service.
class TelemetryRecord {
public:
    virtual ~TelemetryRecord() = default;
    virtual void setInteger(const std::string& key, std::int32_t value) = 0;
    virtual void setString(const std::string& key, const std::string& value) = 0;
    // `value` is the text "true" or "false".
    virtual void setBoolean(const std::string& key, const std::string& value) = 0;
    // Attaches `child` under `name`.
    virtual void addChild(const std::string& name, std::shared_ptr<TelemetryRecord> child) = 0;
};

// What onCreateEvent is handed: the record being created.
class TelemetryEventCreatedContext {
public:
    virtual ~TelemetryEventCreatedContext() = default;
    virtual void setRecordType(const std::string& recordType) = 0;
    virtual std::shared_ptr<TelemetryRecord> getRecord() = 0;
};

// Told by the service when a record of a registered type is first used.
class TelemetryCallback {
public:
    virtual ~TelemetryCallback() = default;
    virtual std::string getInterfaceName() const { return "TelemetryCallback"; }
    virtual void onCreateEvent(const std::string& recordType, const std::string& recordId,
                               std::shared_ptr<TelemetryEventCreatedContext> context) = 0;
    // Whether a record restored from an earlier run may still be submitted.
    virtual bool onNotSubmittableEventReconstituted(const std::string& recordType, const std::string& recordId) = 0;
};

class TelemetryService : public virtual UnifiedService {
public:
    std::string getInterfaceName() const override { return "TelemetryService"; }

    // Hands a complete record over under a record type.
    virtual void sendRecord(std::shared_ptr<TelemetryRecord> record, const std::string& recordType) = 0;
    // A new, empty record object, or empty.
    virtual std::shared_ptr<TelemetryRecord> createRecord() = 0;
    // Set one field of the open record of that type and id, creating the
    // record (and calling back onCreateEvent) when it is first used.
    virtual void setIntegerField(const std::string& recordType, const std::string& recordId, const std::string& key,
                                 std::int32_t value) = 0;
    virtual void setStringField(const std::string& recordType, const std::string& recordId, const std::string& key,
                                const std::string& value) = 0;
    // `value` is the text "true" or "false".
    virtual void setBooleanField(const std::string& recordType, const std::string& recordId, const std::string& key,
                                 const std::string& value) = 0;
    // Closes the open record and queues it for sending.
    virtual void submitRecord(const std::string& recordType, const std::string& recordId) = 0;
    virtual void registerCallback(std::shared_ptr<TelemetryCallback> callback, const std::string& recordType) = 0;

    // A text that stays the same for this installation (empty when the
    // service has none): it seeds the key manager of the encrypted files
    // together with the profile address.
    virtual std::string getInstallationIdentifier() = 0;
};

}  // namespace DraxelUnified
