#pragma once
// A telemetry service for tests that keeps what a real one would queue: the
// open records by type (fields as flat "sub/field" keys with their text),
// the submitted records in order, the records handed over whole, and the
// registered callbacks. The first field set on a record type calls the
// callbacks registered for it (onCreateEvent), the way the outside service
// does; the defaults they write land in the same flat view.
//
// A service made with a limit keeps only that many of the latest submitted
// and sent records (0: none), for a host that runs for long and never reads
// them back.
//
// Threads: any; one lock guards everything, callbacks run outside it.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "draxel/Mutex.h"
#include "servicesframework/UnifiedServiceImpl.h"
#include "systemservice/records/TelemetryService.h"

namespace zarviktest {

class RecordingTelemetryService : public DraxelUnified::UnifiedServiceImpl,
                                  public virtual DraxelUnified::TelemetryService {
public:
    using Fields = std::map<std::string, std::string>;

    // One record object: its fields and children flattened under a prefix.
    class Record : public DraxelUnified::TelemetryRecord {
    public:
        void setInteger(const std::string& key, std::int32_t value) override { fields[key] = std::to_string(value); }
        void setString(const std::string& key, const std::string& value) override { fields[key] = value; }
        void setBoolean(const std::string& key, const std::string& value) override { fields[key] = value; }
        void addChild(const std::string& name, std::shared_ptr<DraxelUnified::TelemetryRecord> child) override {
            auto record = std::dynamic_pointer_cast<Record>(child);
            if (record) {
                for (const auto& field : record->fields) {
                    fields[name + "/" + field.first] = field.second;
                }
            }
        }
        Fields fields;
    };

    static constexpr std::size_t kKeepAll = std::numeric_limits<std::size_t>::max();

    explicit RecordingTelemetryService(std::shared_ptr<DraxelUnified::UnifiedFactory> factory,
                                       std::size_t keep = kKeepAll)
        : UnifiedServiceImpl(std::move(factory), "RecordingTelemetryService"), keep_(keep) {}
    std::string getClassName() const override { return "RecordingTelemetryService"; }

    void sendRecord(std::shared_ptr<DraxelUnified::TelemetryRecord> record, const std::string& recordType) override {
        auto plain = std::dynamic_pointer_cast<Record>(record);
        draxel::ScopedLock lock(mutex_);
        sent_.emplace_back(recordType, plain ? plain->fields : Fields{});
        trim(sent_);
    }
    std::shared_ptr<DraxelUnified::TelemetryRecord> createRecord() override { return std::make_shared<Record>(); }
    void setIntegerField(const std::string& type, const std::string& id, const std::string& key,
                         std::int32_t value) override {
        set(type, id, key, std::to_string(value));
    }
    void setStringField(const std::string& type, const std::string& id, const std::string& key,
                        const std::string& value) override {
        set(type, id, key, value);
    }
    void setBooleanField(const std::string& type, const std::string& id, const std::string& key,
                         const std::string& value) override {
        set(type, id, key, value);
    }
    void submitRecord(const std::string& type, const std::string&) override {
        draxel::ScopedLock lock(mutex_);
        const auto found = open_.find(type);
        submitted_.emplace_back(type, found == open_.end() ? Fields{} : found->second);
        trim(submitted_);
        if (found != open_.end()) {
            open_.erase(found);
        }
    }
    void registerCallback(std::shared_ptr<DraxelUnified::TelemetryCallback> callback,
                          const std::string& type) override {
        draxel::ScopedLock lock(mutex_);
        callbacks_.emplace_back(type, std::move(callback));
    }
    std::string getInstallationIdentifier() override { return {}; }

    // The open record of that type; empty when none is open.
    Fields open(const std::string& type) {
        draxel::ScopedLock lock(mutex_);
        const auto found = open_.find(type);
        return found == open_.end() ? Fields{} : found->second;
    }
    std::vector<std::pair<std::string, Fields>> submitted() {
        draxel::ScopedLock lock(mutex_);
        return {submitted_.begin(), submitted_.end()};
    }
    std::vector<std::pair<std::string, Fields>> sent() {
        draxel::ScopedLock lock(mutex_);
        return {sent_.begin(), sent_.end()};
    }
    std::vector<std::string> registeredTypes() {
        draxel::ScopedLock lock(mutex_);
        std::vector<std::string> types;
        for (const auto& entry : callbacks_) {
            types.push_back(entry.first);
        }
        return types;
    }

private:
    // Context of a record's creation: the callback fills its record.
    class Context : public DraxelUnified::TelemetryEventCreatedContext {
    public:
        void setRecordType(const std::string& type) override { recordType = type; }
        std::shared_ptr<DraxelUnified::TelemetryRecord> getRecord() override { return record; }
        std::string recordType;
        std::shared_ptr<Record> record = std::make_shared<Record>();
    };

    void trim(std::deque<std::pair<std::string, Fields>>& records) REQUIRES(mutex_) {
        while (records.size() > keep_) records.pop_front();
    }

    void set(const std::string& type, const std::string& id, const std::string& key, const std::string& value) {
        std::vector<std::shared_ptr<DraxelUnified::TelemetryCallback>> toCreate;
        {
            draxel::ScopedLock lock(mutex_);
            if (open_.count(type) == 0) {
                for (const auto& entry : callbacks_) {
                    if (entry.first == type) {
                        toCreate.push_back(entry.second);
                    }
                }
            }
        }
        Fields defaults;
        for (const auto& callback : toCreate) {
            auto context = std::make_shared<Context>();
            callback->onCreateEvent(type, id, context);
            for (const auto& field : context->record->fields) {
                defaults[field.first] = field.second;
            }
        }
        draxel::ScopedLock lock(mutex_);
        auto& record = open_[type];
        for (const auto& field : defaults) {
            record.emplace(field.first, field.second);
        }
        record[key] = value;
    }

    const std::size_t keep_;
    draxel::Mutex mutex_;
    std::map<std::string, Fields> open_ GUARDED_BY(mutex_);
    std::deque<std::pair<std::string, Fields>> submitted_ GUARDED_BY(mutex_);
    std::deque<std::pair<std::string, Fields>> sent_ GUARDED_BY(mutex_);
    std::vector<std::pair<std::string, std::shared_ptr<DraxelUnified::TelemetryCallback>>> callbacks_
        GUARDED_BY(mutex_);
};

}  // namespace zarviktest
