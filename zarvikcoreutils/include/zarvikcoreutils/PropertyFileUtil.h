#pragma once
// A small "key: value" text file kept as a case-blind map in memory and
// written back whole after every change.
//
// Reading: lines whose first non-blank character is "#" are comments; every
// other line splits at ":" into a key (trimmed, stored lower-cased) and a
// value (the rest, trimmed). Writing: "key: value\n" per property in key order.

#include <map>
#include <string>
#include <vector>

#include "draxel/RWLock.h"

namespace ZarvikCoreUtils {

class PropertyFileUtil {
public:
    // Reads `path`; a missing file gives an empty map.
    explicit PropertyFileUtil(std::string path);
    PropertyFileUtil(const PropertyFileUtil&) = delete;
    PropertyFileUtil& operator=(const PropertyFileUtil&) = delete;

    // True and the stored value when the key is there; else false and "".
    bool getValue(const std::string& key, std::string& value);
    // Inserts or replaces, then rewrites the file; answers whether it was
    // written. A pair that would not read back exactly as written is refused
    // (nothing stored, false): a key that is blank, starts with "#", holds ":"
    // or a line break, or has blanks at either end; a value with a line
    // break, blanks at either end, a run of "::" or a ":" at its end. The
    // file is written whole through the atomic writer; a new file gets mode
    // 0600, a rewritten one keeps its mode.
    bool storeValue(const std::string& key, const std::string& value);
    // Removes the key and rewrites the file; false (and no write) when absent.
    bool eraseProperty(const std::string& key);
    bool eraseAllProperties();

    bool persistProperties();
    bool readFromFile();

    static bool isLineComment(const std::string& line);
    static bool isValidConfigValue(const std::vector<std::string>& parts);
    static bool readKeyValue(const std::string& line, std::string& key, std::string& value);

private:
    bool createDirectory();

    std::string m_path;
    draxel::RWLock m_lock;
    std::map<std::string, std::string> m_properties GUARDED_BY(m_lock);
};

}  // namespace ZarvikCoreUtils
