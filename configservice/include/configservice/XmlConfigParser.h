#pragma once
// The configuration XML format: reading documents into keys, values and
// sensitive marks, and writing cache files (encrypted).
//
// Reading: the root's element children are groups, a group's element
// children are keys (element name, lower-cased); the first occurrence of a
// key wins. A key element with any non-text child has the whole element as
// its value, otherwise its trimmed text. sensitive="true" marks a key.
//
// Writing: <?xml version="1.0" encoding="utf-8"?>, root "Quelto", one group
// "CachedConfig", one element per key in case-blind key order, with
// sensitive="true" on keys marked sensitive. Keys that are not valid element
// names cannot be written in a form that reads back and are left out.

#include <libxml/tree.h>

#include <memory>
#include <string>

#include "configservice/ConfigStore.h"

namespace DraxelUnified {

struct XmlDocFreer {
    void operator()(xmlDoc* doc) const {
        if (doc) xmlFreeDoc(doc);
    }
};

using XmlSensitiveKeys = std::set<std::wstring, caseInsensitiveStringComparator<std::wstring>>;

// The path with everything from its last "." replaced by ".dat" (".dat"
// appended when there is no ".").
std::string getEncryptedFileName(const std::string& path);

class XmlConfigParser {
public:
    XmlConfigParser() = delete;

    static bool readFromFile(const std::string& path, ConfigValueMap& keys, XmlSensitiveKeys& sensitiveKeys);
    static bool readFromEncryptedFile(const std::string& path, ConfigValueMap& keys, XmlSensitiveKeys& sensitiveKeys);
    static bool readFromMemory(const std::string& xml, ConfigValueMap& keys, XmlSensitiveKeys& sensitiveKeys);

    static bool parseXmlConfig(std::shared_ptr<xmlDoc> doc, ConfigValueMap& keys, XmlSensitiveKeys& sensitiveKeys);
    static void parseXmlGroup(xmlDoc* doc, xmlNode* group, ConfigValueMap& keys, XmlSensitiveKeys& sensitiveKeys);
    static std::string extractStringFromXmlNode(xmlNode* node);
    static std::string extractXmlStringFromXmlNode(xmlDoc* doc, xmlNode* node);
    static bool parseSensitiveAttribute(xmlNode* node);

    // Writes the cache file of `values` (encrypted twin of `path`).
    static bool writeToFile(const std::string& path, const ConfigValueMap& values);
    static bool writeToFile(const std::string& path, const ConfigValueMap& values,
                            const XmlSensitiveKeys& sensitiveKeys);
    // Parses `xml` and saves it as a plain file at `path`.
    static bool writeToFile(const std::string& path, const std::string& xml);

    // The cache file text (plain); false when the writer cannot be made.
    static bool buildCacheDocument(const ConfigValueMap& values, const XmlSensitiveKeys& sensitiveKeys,
                                   std::string& text);
    // Whether `key` can name an element of the cache file.
    static bool isValidElementName(const std::wstring& key);
};

}  // namespace DraxelUnified
