/*
 * Collects named diagnostic records by section and renders them as one HTML page. A record is
 * added through the static wrapper, which hands it to the single report object; there it becomes a
 * pool task that escapes it and stores it in the shared data. A page request takes the same route
 * to that data but runs on the caller's thread, rebuilding the page only when records have changed
 * and otherwise answering the last one built. Initialise() has to come first: until then added
 * records are dropped and the page is an empty string. The records and the finished page have
 * separate mutexes, and where both are held the records' mutex is taken first.
 */
#include "draxeldiagnostics/Diagnostics.h"

#include <vector>

#include "draxel/Immortal.h"
#include "draxel/ThreadPool.h"
#include "draxellogger/DraxelLogger.h"

namespace DraxelDiagnostics {

namespace {

// Indexed by section number, so the order here must follow the section values that callers pass. A
// missing entry would be a null pointer, which rebuildPage() would append to a string.
const char* const kTitles[kSectionCount] = {
    "Discovery",
    "Nubra",
    "LORVIK",
    "KELVO Summary",
    "KELVO Configuration",
    "Voicemail",
    "Certificate Validation",
    "Active Directory",
    "Meetings",
    "Proxy",
    "DNS Records",
    "Presence Server",
};

const char* const kStyleSheet =
    "body {font-family: Segoe UI;font-size: 6pt;} table{border-collapse: collapse;}.dSection{ word-wrap: "
    "break-word; text-align: left; vertical-align: top; font-size: 14pt; font-weight: bold; border-bottom: 1px "
    "solid black;} .dRecord { word-wrap: break-word; text-align: left; vertical-align: top; font-size: 10pt; } ";
// The trailing ";" belongs to the value: rebuildPage() puts the text straight into a style
// attribute and closes the quote after it.
const char* const kRowColours[2] = {"#e5eeff;", "#ffffff;"};

// Always gives at least one item and keeps empty ones: "a;b" gives "a" and "b", "a;" gives "a" and
// "". Without the list flag the whole value is one item, semicolons included.
std::vector<std::string> splitItems(const std::string& value, bool list) {
    std::vector<std::string> items;
    if (!list) {
        items.push_back(value);
        return items;
    }
    std::string::size_type start = 0;
    while (true) {
        const std::string::size_type at = value.find(';', start);
        // For the last item `at` is npos, so the count is huge and substr() stops at the end of
        // the text.
        items.push_back(value.substr(start, at - start));
        if (at == std::string::npos) {
            return items;
        }
        start = at + 1;
    }
}

// Only web addresses become links or form targets; anything else (a
// "javascript:" address, a relative path) is shown as text.
bool isWebAddress(const std::string& text) {
    auto startsWithNoCase = [&](const char* prefix) {
        std::string::size_type i = 0;
        for (; prefix[i] != '\0'; ++i) {
            if (i >= text.size()) {
                return false;
            }
            char c = text[i];
            // Only the text is lowered, so the prefixes passed in must be lower case. The ASCII
            // arithmetic keeps the result independent of the locale.
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
            if (c != prefix[i]) {
                return false;
            }
        }
        return text.size() > i;
    };
    return startsWithNoCase("http://") || startsWithNoCase("https://");
}

// Holds a mutex for its scope when it was free on construction; never waits.
class ScopedTryLock {
public:
    explicit ScopedTryLock(draxel::FastMutex& mutex) : mutex_(mutex), owned_(mutex.tryLock()) {}
    ~ScopedTryLock() {
        if (owned_) {
            mutex_.unlock();
        }
    }
    ScopedTryLock(const ScopedTryLock&) = delete;
    ScopedTryLock& operator=(const ScopedTryLock&) = delete;

    // Must be checked before touching what the mutex guards, since construction succeeds even when
    // the lock was not obtained.
    bool owned() const { return owned_; }

private:
    draxel::FastMutex& mutex_;
    bool owned_;
};

}  // namespace

const char* sectionTitle(int section) { return section >= 0 && section < kSectionCount ? kTitles[section] : "Unknown"; }

// ---- data -----------------------------------------------------------------------

std::string DiagnosticsData::SanitizeInput(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // A single pass over the input never looks at its own output, so the "&" of an inserted entity
    // is not escaped again: "a<b" becomes "a&lt;b".
    for (char c : text) {
        switch (c) {
            case '"':
                out += "&quot;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '\'':
                out += "&#39;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
                break;
        }
    }
    return out;
}

// Builds the HTML of a record from its raw value. Each list item (and the
// form target) is escaped on its own, after splitting, so that the ";" of an
// escaped character never splits an item.
void DiagnosticsData::FormatRecord(Record& record) {
    // The action flag wins over the list and link flags: the value is then taken whole as one form
    // target and never split.
    if (record.isFlagOn(kFlagAction)) {
        if (!isWebAddress(record.value)) {
            record.value = SanitizeInput(record.value);  // shown as text
            return;
        }
        // `extra` goes in as it is because Add() has already escaped it; escaping it here would do
        // so twice.
        record.value = "<form action = \"" + SanitizeInput(record.value) + "\" method=\"post\">" +
                       "<input type=\"hidden\" name=\"cmd\" value=\"execute\">" +
                       "<input type=\"hidden\" name=\"task\" value=\"" + record.extra + "\">" +
                       "<input type=\"submit\" value=\"Show content\">";
        return;
    }
    std::string html;
    bool first = true;
    for (const std::string& item : splitItems(record.value, record.isFlagOn(kFlagList))) {
        if (!first) {
            html += "<br>";
        }
        first = false;
        const std::string escaped = SanitizeInput(item);
        // The test looks at the raw item, while both the target and the visible text use the
        // escaped form.
        if (record.isFlagOn(kFlagLinks) && isWebAddress(item)) {
            html += "<a href=\"" + escaped + "\"> " + escaped + "</a>";
        } else {
            html += escaped;
        }
    }
    record.value = html;
}

void DiagnosticsData::Add(RecordType type, int section, const std::string& name, const std::string& value,
                          std::uint32_t flags, const std::string& extra) {
    // Records with an unknown section, an empty name or an empty value are dropped silently; the
    // section check also keeps the array index below in range.
    if (section < 0 || section >= kSectionCount || name.empty() || value.empty()) {
        return;
    }
    draxel::FastScopedLock lock(m_mutex);
    auto record = std::make_shared<Record>();
    record->type = type;
    record->value = value;
    record->flags = flags;
    record->extra = SanitizeInput(extra);
    if (flags != 0) {
        FormatRecord(*record);
    } else {
        record->value = SanitizeInput(value);
    }
    // The escaped name is the key, so rebuildPage() can print it unchanged. Adding the same name
    // to a section again replaces the earlier record.
    m_sections[section][SanitizeInput(name)] = record;
    m_changed = true;
}

void DiagnosticsData::ClearData() {
    draxel::FastScopedLock lock(m_mutex);
    for (auto& section : m_sections) {
        section.clear();
    }
    {
        // Taken while m_mutex is held, the same order as in rebuildPage(); the reverse order in
        // either place could deadlock.
        draxel::FastScopedLock pageLock(m_pageMutex);
        // Emptied at once, so a request that cannot get the records' mutex answers an empty string
        // and not the cleared records.
        m_page.clear();
    }
    m_changed = true;
}

std::string DiagnosticsData::GetRecordStyle(RecordType type) {
    switch (type) {
        case RECORD_WARNING:
            return "style=\"width:70%;color: orange\"";
        case RECORD_ERROR:
            return "style=\"width:70%;font-weight: bold; color: red\"";
        default:
            return "style=\"width:70%;color: black\"";
    }
}

// The try-lock guard is outside the analysis: it calls rebuildPage() only
// when it holds m_mutex.
std::string DiagnosticsData::GetHTML() NO_THREAD_SAFETY_ANALYSIS {
    // The page is rebuilt only when the records are free at once: a page
    // request never waits for a record being added, it answers the last page.
    if (m_changed.load()) {
        ScopedTryLock records(m_mutex);
        // The flag is read again under the lock because another request may have rebuilt the page
        // since the first check. When the lock is not obtained the flag stays set, so a later
        // request tries again.
        if (records.owned() && m_changed.load()) {
            rebuildPage();
        }
    }
    // The records' mutex is already released here, so copying the page does not hold up Add().
    draxel::FastScopedLock pageLock(m_pageMutex);
    return m_page;
}

// The caller must hold m_mutex. Names and values are inserted without escaping, as Add() stored
// them already escaped.
void DiagnosticsData::rebuildPage() {
    std::string page = "<!DOCTYPE html>";
    page += "\t<head><meta content=\"text/html; charset=UTF-8\" http-equiv=\"Content-Type\"/><style>";
    page += kStyleSheet;
    page += "\t</style><title> Quelto Diagnostics </title></head>";
    page += "\t<body>";
    for (int section = 0; section < kSectionCount; ++section) {
        // Sections without records leave no heading on the page.
        if (m_sections[section].empty()) {
            continue;
        }
        page += "<table style=\"width:100%\">";
        page += "<tr><td><table style=\"width:100%\">";
        page += std::string("<tr class=\"dSection\"><td> ") + sectionTitle(section) + "</td><td/></tr>";
        // Restarts for each section, so every table begins with the first colour.
        std::size_t row = 0;
        for (const auto& entry : m_sections[section]) {
            page += std::string("<tr class=\"dRecord\" style=\"background-color:") + kRowColours[row % 2] +
                    "\"><td style=\"width:30%\">" + entry.first + "</td>" + "<td " +
                    GetRecordStyle(entry.second->type) + ">" + entry.second->value + "</td></tr>";
            ++row;
        }
        page += "</table></td></tr><tr><td><br></td></tr>";
        page += "</table>";
    }
    page += "\t</body>";
    page += "</html>";
    // The page is assembled in a local string first, so readers of the old page are blocked only
    // for the move.
    draxel::FastScopedLock pageLock(m_pageMutex);
    m_page = std::move(page);
    // Cleared while m_mutex is still held: an Add() cannot slip in between reading the records and
    // this line and have its change forgotten.
    m_changed = false;
}

// ---- the task -----------------------------------------------------------------------

AddRecordTask::AddRecordTask(std::shared_ptr<DiagnosticsData> data, RecordType type, int section,
                             const std::string& name, const std::string& value, std::uint32_t flags,
                             const std::string& extra)
    : m_data(std::move(data)),
      m_type(type),
      m_section(section),
      m_name(name),
      m_value(value),
      m_flags(flags),
      m_extra(extra) {}

// Runs the actual Add(), so escaping and waiting for the records' mutex happen here and not in the
// caller of AddRecord(). The task's shared pointer keeps the data alive until then.
void AddRecordTask::execute() {
    if (m_data) {
        m_data->Add(m_type, m_section, m_name, m_value, m_flags, m_extra);
    }
}

std::string AddRecordTask::name() const { return "AddRecordTask"; }

// ---- the report -------------------------------------------------------------------------

DiagnosticsImpl::~DiagnosticsImpl() = default;

void DiagnosticsImpl::Initialise() {
    draxel::ScopedLock lock(m_mutex);
    // A repeated call changes nothing, so the existing pool and the records gathered so far are
    // kept.
    if (m_initialised) {
        return;
    }
    const draxellogger::Logger& log = draxellogger::getLogger("draxel.diagnostics");
    DLOG_INFO(log, "Initialising.");
    m_pool = std::make_shared<draxel::ThreadPool>(1, 1, "draxel-diagnostic", 60);
    m_data = std::make_shared<DiagnosticsData>();
    m_initialised = true;
}

void DiagnosticsImpl::Reset() {
    std::shared_ptr<DiagnosticsData> data;
    {
        draxel::ScopedLock lock(m_mutex);
        // Only the pointer is copied under this lock; the clearing runs under the data's own
        // mutexes. Before Initialise() the pointer is null and there is nothing to clear.
        data = m_data;
    }
    if (data) {
        data->ClearData();
    }
}

void DiagnosticsImpl::AddRecord(RecordType type, SectionID section, const std::string& name, const std::string& value,
                                unsigned int flags, const std::string& extra) {
    std::shared_ptr<DiagnosticsData> data;
    std::shared_ptr<draxel::ThreadPool> pool;
    {
        draxel::ScopedLock lock(m_mutex);
        // Initialise() sets the pool, the data and the flag under this same mutex, so once the
        // flag is seen both pointers are usable without a null check.
        if (!m_initialised) {
            return;
        }
        data = m_data;
        pool = m_pool;
    }
    // Returning from here does not mean the record is on the page; it appears once the task has
    // run and the page is rebuilt.
    pool->enqueue(std::make_shared<AddRecordTask>(data, type, static_cast<int>(section), name, value, flags, extra),
                  false, false);
    const draxellogger::Logger& log = draxellogger::getLogger("draxel.diagnostics");
    DLOG_INFO(log, "Add record task enqueued: " << name);
}

// The type is ignored: each one gets the same page.
std::string DiagnosticsImpl::GetDiagnosticsHTML(DiagnosticsType /*type*/) {
    std::shared_ptr<DiagnosticsData> data;
    {
        draxel::ScopedLock lock(m_mutex);
        if (!m_initialised) {
            return std::string();
        }
        data = m_data;
    }
    return data->GetHTML();
}

std::shared_ptr<Diagnostics> DiagnosticsFactory::getInstance() {
    static draxel::Immortal<draxel::Mutex> singletonMutex;
    static draxel::Immortal<std::shared_ptr<DiagnosticsImpl>> diagnostics;
    // Covers the null check and the creation together, so threads racing on the first call share
    // one object. The object is created uninitialised; Initialise() is a separate call.
    draxel::ScopedLock lock(*singletonMutex);
    if (!*diagnostics) {
        *diagnostics = std::make_shared<DiagnosticsImpl>();
    }
    return *diagnostics;
}

// ---- static face ---------------------------------------------------------------------------

void DiagnosticsWrapper::Initialise() { DiagnosticsFactory::getInstance()->Initialise(); }

// getInstance() creates the object when needed and never answers null, so these forwards use its
// result unchecked.
void DiagnosticsWrapper::Reset() { DiagnosticsFactory::getInstance()->Reset(); }

void DiagnosticsWrapper::AddRecord(RecordType type, SectionID section, const std::string& name,
                                   const std::string& value, unsigned int flags, const std::string& extra) {
    DiagnosticsFactory::getInstance()->AddRecord(type, section, name, value, flags, extra);
}

std::string DiagnosticsWrapper::GetDiagnosticsHTML(DiagnosticsType type) {
    return DiagnosticsFactory::getInstance()->GetDiagnosticsHTML(type);
}

}  // namespace DraxelDiagnostics
