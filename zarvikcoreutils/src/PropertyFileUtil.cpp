#include "zarvikcoreutils/PropertyFileUtil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <utility>

#include "draxellogger/DraxelLogger.h"
#include "zarvikcoreutils/FileUtils.h"
#include "zarvikcoreutils/StringUtils.h"

namespace ZarvikCoreUtils {

static const draxellogger::Logger& kLog = draxellogger::getLogger("zarvikcoreutils.propertyfile");

namespace {

bool writable(const std::string& key, const std::string& value) {
    if (trim(key).empty()) return false;
    if (key.find_first_of(":\r\n") != std::string::npos) return false;
    return value.find_first_of("\r\n") == std::string::npos;
}

// Writes `text` to a fresh file beside `path` and renames it into place, so
// readers and concurrent writers only ever see complete files.
bool writeWhole(const std::string& path, const std::string& text) {
    static std::atomic<unsigned> counter{0};
    const std::string tmp = path + ".tmp." + std::to_string(getpid()) + "." + std::to_string(counter.fetch_add(1));
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool ok = true;
    std::size_t done = 0;
    while (ok && done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno != EINTR) ok = false;
        } else {
            done += static_cast<std::size_t>(n);
        }
    }
    if (ok) ok = fsync(fd) == 0;
    if (::close(fd) != 0) ok = false;
    if (ok) ok = std::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) std::remove(tmp.c_str());
    return ok;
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
    if (!writeWhole(m_path, text)) {
        DLOG_ERROR(kLog, "Could not write the property file " << m_path);
        return false;
    }
    return true;
}

bool PropertyFileUtil::readFromFile() {
    if (!FileUtils::fileExists(m_path)) return false;
    std::ifstream in(m_path);
    std::string line;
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
