#pragma once
// The diagnostics report: named findings per topic that the sign-in machinery
// collects for a support user, rendered as one HTML page. Off until
// DiagnosticsWrapper::Initialise(); before that records are dropped and the
// page is empty.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "draxel/FastMutex.h"
#include "draxel/Mutex.h"
#include "draxel/Task.h"

namespace draxel {
class ThreadPool;
}

namespace DraxelDiagnostics {

enum SectionID {
    SECTION_DISCOVERY = 0,
    SECTION_NUBRA = 1,
    SECTION_LORVIK = 2,
    SECTION_KELVO_SUMMARY = 3,
    SECTION_KELVO_CONFIGURATION = 4,
    SECTION_VOICEMAIL = 5,
    SECTION_CERTIFICATE_VALIDATION = 6,
    SECTION_ACTIVE_DIRECTORY = 7,
    SECTION_MEETINGS = 8,
    SECTION_PROXY = 9,
    SECTION_DNS_RECORDS = 10,
    SECTION_PRESENCE_SERVER = 11,
};
constexpr int kSectionCount = 12;

// "Discovery" ... "Presence Server"; "Unknown" for any other value.
const char* sectionTitle(int section);

enum RecordType {
    RECORD_NORMAL = 0,
    RECORD_WARNING = 1,
    RECORD_ERROR = 2,
};

enum DiagnosticsType {
    DIAGNOSTICS_HTML = 0,
};

// Record flags.
constexpr std::uint32_t kFlagList = 1;    // the value is a ";"-separated list
constexpr std::uint32_t kFlagLinks = 2;   // each item is a link (http and https only)
constexpr std::uint32_t kFlagAction = 4;  // the record is an action form

struct Record {
    RecordType type = RECORD_NORMAL;
    std::string value;
    std::uint32_t flags = 0;
    std::string extra;
    bool isFlagOn(std::uint32_t flag) const { return (flags & flag) != 0; }
};

class DiagnosticsData {
public:
    DiagnosticsData() = default;

    void Add(RecordType type, int section, const std::string& name, const std::string& value, std::uint32_t flags,
             const std::string& extra);
    void ClearData();
    std::string GetHTML();

    // HTML-escapes quotes, ampersands, apostrophes and angle brackets.
    static std::string SanitizeInput(const std::string& text);

private:
    static void FormatRecord(Record& record);
    void rebuildPage() REQUIRES(m_mutex);
    static std::string GetRecordStyle(RecordType type);

    // m_mutex guards the records; the cached page has its own lock so that a
    // page request can answer it while a record is being added.
    draxel::FastMutex m_mutex ACQUIRED_BEFORE(m_pageMutex);
    std::map<std::string, std::shared_ptr<Record>> m_sections[kSectionCount] GUARDED_BY(m_mutex);
    std::atomic<bool> m_changed{true};
    draxel::FastMutex m_pageMutex;
    std::string m_page GUARDED_BY(m_pageMutex);
};

class Diagnostics {
public:
    virtual ~Diagnostics() = default;
    virtual void Initialise() = 0;
    virtual void Reset() = 0;
    virtual void AddRecord(RecordType type, SectionID section, const std::string& name, const std::string& value,
                           unsigned int flags, const std::string& extra) = 0;
    virtual std::string GetDiagnosticsHTML(DiagnosticsType type) = 0;
};

class DiagnosticsImpl : public Diagnostics {
public:
    DiagnosticsImpl() = default;
    ~DiagnosticsImpl() override;

    void Initialise() override;
    void Reset() override;
    void AddRecord(RecordType type, SectionID section, const std::string& name, const std::string& value,
                   unsigned int flags, const std::string& extra) override;
    std::string GetDiagnosticsHTML(DiagnosticsType type) override;

private:
    draxel::Mutex m_mutex;
    std::shared_ptr<DiagnosticsData> m_data GUARDED_BY(m_mutex);
    std::shared_ptr<draxel::ThreadPool> m_pool GUARDED_BY(m_mutex);
    bool m_initialised GUARDED_BY(m_mutex) = false;
};

class DiagnosticsFactory {
public:
    static std::shared_ptr<Diagnostics> getInstance();
};

class AddRecordTask : public draxel::Task {
public:
    AddRecordTask(std::shared_ptr<DiagnosticsData> data, RecordType type, int section, const std::string& name,
                  const std::string& value, std::uint32_t flags, const std::string& extra);
    void execute() override;
    std::string name() const override;

private:
    std::shared_ptr<DiagnosticsData> m_data;
    RecordType m_type;
    int m_section;
    std::string m_name;
    std::string m_value;
    std::uint32_t m_flags;
    std::string m_extra;
};

class DiagnosticsWrapper {
public:
    static void Initialise();
    static void Reset();
    static void AddRecord(RecordType type, SectionID section, const std::string& name, const std::string& value,
                          unsigned int flags, const std::string& extra);
    static std::string GetDiagnosticsHTML(DiagnosticsType type);
};

}  // namespace DraxelDiagnostics
