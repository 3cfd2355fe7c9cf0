#include "zarvikcoreutils/PropertyFileUtil.h"

#include <fstream>
#include <sstream>
#include <utility>

#include "draxel/AtomicFileWriter.h"
#include "draxellogger/DraxelLogger.h"
#include "zarvikcoreutils/FileUtils.h"
#include "zarvikcoreutils/StringUtils.h"

namespace ZarvikCoreUtils {

static const draxellogger::Logger& kLog = draxellogger::getLogger("zarvikcoreutils.propertyfile");

namespace {

// Whether the pair reads back exactly as written: the line "key: value" must
// give the same key and value to readKeyValue (which earlier versions share,
// so their files keep reading as they always did). A key that is blank,
// starts with "#", holds ":" or has blanks at either end, and a value with
// blanks at either end, a run of ":" or a ":" at its end, cannot.
bool writable(const std::string& key, const std::string& value) {
    if (key.find_first_of("\r\n") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) {
        return false;
    }
    if (key.find(':') != std::string::npos) return false;
    std::string readKey;
    std::string readValue;
    if (!PropertyFileUtil::readKeyValue(key + ": " + value, readKey, readValue)) return false;
    return !readKey.empty() && readKey == key && readValue == value;
}

}  // namespace

PropertyFileUtil::PropertyFileUtil(std::string path) : m_path(std::move(path)) { readFromFile(); }

bool PropertyFileUtil::getValue(const std::string& key, std::string& value) {
    draxel::ScopedReadRWLock guard(m_lock);
    const auto it = m_properties.find(toLowercase(key));
    if (it == m_properties.end()) {
        value.clear();
        return false;
    }
    value = it->second;
    return true;
}

bool PropertyFileUtil::storeValue(const std::string& key, const std::string& value) {
    if (!writable(key, value)) {
        DLOG_WARNING(kLog, "Property not stored: the key or value cannot be written to " << m_path);
        return false;
    }
    {
        draxel::ScopedWriteRWLock guard(m_lock);
        m_properties[toLowercase(key)] = value;
    }
    return persistProperties();
}

bool PropertyFileUtil::eraseProperty(const std::string& key) {
    {
        draxel::ScopedWriteRWLock guard(m_lock);
        if (m_properties.erase(toLowercase(key)) == 0) return false;
    }
    return persistProperties();
}

bool PropertyFileUtil::eraseAllProperties() {
    {
        draxel::ScopedWriteRWLock guard(m_lock);
        m_properties.clear();
    }
    return persistProperties();
}

bool PropertyFileUtil::persistProperties() {
    std::string text;
    {
        draxel::ScopedReadRWLock guard(m_lock);
        for (const auto& [key, value] : m_properties) text += key + ": " + value + "\n";
    }
    createDirectory();
    // A new file is private to the user; a rewritten one keeps its mode.
    const draxel::AtomicWriteResult result = draxel::writeFileAtomically(m_path, text);
    if (!result.ok()) {
        DLOG_ERROR(kLog, "Could not write the property file " << m_path << ": " << result.message());
        return false;
    }
    return true;
}

bool PropertyFileUtil::readFromFile() {
    if (!FileUtils::fileExists(m_path)) return false;
    std::ifstream in(m_path);
    std::string line;
    draxel::ScopedWriteRWLock guard(m_lock);
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        std::string key;
        std::string value;
        // A blank line gives no key; it is skipped like an empty one.
        if (readKeyValue(line, key, value) && !key.empty()) m_properties[toLowercase(key)] = value;
    }
    return true;
}

bool PropertyFileUtil::isLineComment(const std::string& line) { return !line.empty() && line[0] == '#'; }

bool PropertyFileUtil::isValidConfigValue(const std::vector<std::string>& parts) { return !parts.empty(); }

bool PropertyFileUtil::readKeyValue(const std::string& line, std::string& key, std::string& value) {
    if (isLineComment(trimleft(line))) return false;
    std::vector<std::string> parts;
    split(line, parts, ":");
    if (!isValidConfigValue(parts)) return false;
    key = trim(parts[0]);
    std::string rest;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        if (i > 1) rest += ":";
        rest += parts[i];
    }
    value = trim(rest);
    return true;
}

bool PropertyFileUtil::createDirectory() {
    const std::string parent = FileUtils::getParentDirectory(m_path);
    if (parent.empty() || FileUtils::fileExists(parent)) return false;
    FileUtils::createDirectory(parent);
    return true;
}

}  // namespace ZarvikCoreUtils
