/*
 * Keeps discovered services on disk as an XML document: the services domain, the voice services
 * domain, then one block per service entry. Saving runs from DiscoveryCacheData through the XML
 * formatters to writeFile, which passes the text to the encrypting storage utilities. Reading goes
 * the other way, through readFromFile, parse and readEntry. Both directions share the tag names
 * and the position of the two domains, so a change to the format has to be made on both sides. An
 * entry is either a cloud one (type 1) or one that wraps a ServiceInformation (type 0), and each
 * kind has its own tags.
 */
#include "locationdiscovery/ServiceLocationCache.h"

#include <libxml/tree.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <exception>

#include "../cache/UnreadableCacheFile.h"
#include "draxel/CoalescedFileWriter.h"
#include "draxel/SecureString.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelstorage/EncryptFileUtils.h"
#include "locationdiscovery/AuthenticatorMap.h"
#include "zarvikcoreutils/FileUtils.h"
#include "zarvikcoreutils/XmlParse.h"

namespace draxel {

static const draxellogger::Logger& kLog = draxellogger::getLogger("service-discovery");

namespace {

constexpr const char kPlainName[] = "service-location.xml";
// clearCache deletes by this name, while reading and writing go through the storage utilities with
// the plain path.
constexpr const char kEncryptedName[] = "service-location.dat";
// The text that marks a block as type 1, both written and compared on reading. With another value,
// cloud entries in existing files would be read as type 0.
constexpr const char kCloudType[] = "Nubra_CAS";

// Inserts the value as it stands, so text that may hold markup characters has to pass through
// sanitizeString first. Level 1, tag "type" and value "x" give a tab, then <type>x</type> and a
// line end.
std::string line(int level, const char* tag, const std::string& value) {
    return std::string(static_cast<std::size_t>(level), '\t') + "<" + tag + ">" + value + "</" + tag + ">\n";
}

std::string nodeName(xmlNodePtr node) { return reinterpret_cast<const char*>(node->name); }

// xmlNodeGetContent returns an allocated copy that the caller must free, hence the copy into a
// string before xmlFree. It also resolves entities, which undoes sanitizeString: a stored
// "a&amp;b" comes back as "a&b".
std::string textOf(xmlNodePtr node) {
    xmlChar* content = xmlNodeGetContent(node);
    std::string text = content != nullptr ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    return text;
}

// A decimal number: leading blanks, then the leading digits; no digits, or a
// value too large for 32 bits, gives 0.
unsigned decimal(const std::string& text) {
    // " 5060x" gives 5060, "-1" gives 0 because a sign is not a digit, and "4294967296" gives 0.
    std::size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])) != 0) ++at;
    unsigned long long value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        value = value * 10 + static_cast<unsigned long long>(text[at] - '0');
        // Checked after each digit, so the value is at most 4294967295 before the next
        // multiplication and the 64-bit arithmetic cannot wrap, however long the text is.
        if (value > 0xFFFFFFFFull) return 0;
    }
    return static_cast<unsigned>(value);
}

// Tags may come in any order and unknown ones are skipped; a repeated tag keeps its last text. A
// missing tag leaves an empty string, which for the port becomes 0.
DraxelUnified::ConnectionInformation readConnection(xmlNodePtr block) {
    std::string name, scope, address, protocol, port;
    for (xmlNodePtr child = xmlFirstElementChild(block); child != nullptr; child = xmlNextElementSibling(child)) {
        const std::string tag = nodeName(child);
        if (tag == "name") {
            name = textOf(child);
        } else if (tag == "scope") {
            scope = textOf(child);
        } else if (tag == "address") {
            address = textOf(child);
        } else if (tag == "protocol") {
            protocol = textOf(child);
        } else if (tag == "port") {
            port = textOf(child);
        }
    }
    return DraxelUnified::ConnectionInformation(decimal(port), address, name, scope, protocol);
}

CacheService readEntry(xmlNodePtr block) {
    CacheService entry;
    // Stays in place when the block has no type element, or when the conversion below leaves it
    // untouched.
    auto recordType = static_cast<DraxelUnified::ServiceRecord::Type>(9);
    std::vector<DraxelUnified::ConnectionInformation> connections;
    for (xmlNodePtr child = xmlFirstElementChild(block); child != nullptr; child = xmlNextElementSibling(child)) {
        const std::string tag = nodeName(child);
        if (tag == "type") {
            const std::string value = textOf(child);
            if (value == kCloudType) {
                entry.type = 1;
            } else {
                DraxelUnified::AuthenticatorMap::convertStringToServiceRecord(value, recordType);
            }
        } else if (tag == "isNubraCustomer") {
            // For the flags the presence of the element counts, not its text: even "false" inside
            // would read as true. The writer matches this by leaving out the element of an unset
            // flag.
            entry.isNubraCustomer = true;
        } else if (tag == "supportsNubraSso") {
            entry.supportsNubraSso = true;
        } else if (tag == "allowEmbeddedSafari") {
            entry.allowEmbeddedSafari = true;
        } else if (tag == "primaryAuthentication") {
            entry.primaryAuthentication = true;
        } else if (tag == "primaryConfig") {
            entry.primaryConfig = true;
        } else if (tag == "nubraServerAddress") {
            entry.nubraServerAddress = textOf(child);
        } else if (tag == "zuqEndpoint") {
            entry.zuqEndpoint = textOf(child);
        } else if (tag == "connectionInformation") {
            connections.push_back(readConnection(child));
        }
    }
    // Built after the loop because the type and the connections may arrive in any order. For a
    // cloud entry, connections that were read are dropped.
    if (entry.type == 0) entry.serviceInformation = DraxelUnified::ServiceInformation(recordType, connections);
    return entry;
}

// The parsed cache document, or null with the reason already logged by the caller.
ZarvikCoreUtils::XmlParseResult parse(const std::string& text) {
    ZarvikCoreUtils::XmlParseOptions options;
    options.name = kPlainName;
    return ZarvikCoreUtils::parseXml(text, options);
}

// Compares the first ten characters, the length of "UCServices", and accepts no document without a
// root element.
bool isCacheRoot(xmlNodePtr root) {
    return root != nullptr && std::strncmp(reinterpret_cast<const char*>(root->name), "UCServices", 10) == 0;
}

}  // namespace

CacheService::CacheService(bool isNubraCustomer, std::string server)
    : type(1), isNubraCustomer(isNubraCustomer), nubraServerAddress(std::move(server)) {}

// Compares just the fields that the XML block of that type carries, so an entry read back from the
// file can equal the one that was saved. Flags belonging to the other type have no influence.
bool CacheService::operator==(const CacheService& other) const {
    if (type != other.type) return false;
    if (type == 0) {
        return primaryAuthentication == other.primaryAuthentication && primaryConfig == other.primaryConfig &&
               serviceInformation == other.serviceInformation;
    }
    return isNubraCustomer == other.isNubraCustomer && supportsNubraSso == other.supportsNubraSso &&
           allowEmbeddedSafari == other.allowEmbeddedSafari && nubraServerAddress == other.nubraServerAddress &&
           zuqEndpoint == other.zuqEndpoint;
}

// The plain name is what the storage utilities are given; the checks on the file itself use the
// path EncryptManager derives from it.
std::string ServiceLocationCache::cachePath() {
    return ZarvikCoreUtils::FileUtils::getConfigDirectory() + ZarvikCoreUtils::FileUtils::FileSeparator() + kPlainName;
}

// Works in one pass over the input, so the ampersand of a replacement is not escaped again:
// "a<b&c" becomes "a&lt;b&amp;c". Bytes of multi-byte UTF-8 characters pass unchanged, since the
// five special characters are ASCII.
std::string ServiceLocationCache::sanitizeString(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '"':
                out += "&quot;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '\'':
                out += "&apos;";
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

std::string ServiceLocationCache::getCacheServiceXmlFormat(const CacheService& service) {
    std::string block;
    if (service.type == 1) {
        block += "<UCService>\n";
        block += line(1, "type", kCloudType);
        if (service.isNubraCustomer) block += line(1, "isNubraCustomer", "");
        if (service.supportsNubraSso) block += line(1, "supportsNubraSso", "");
        if (service.allowEmbeddedSafari) block += line(1, "allowEmbeddedSafari", "");
        // An empty address or endpoint gets no element, and reading the block then leaves the
        // field at its default.
        if (!service.nubraServerAddress.empty()) {
            block += line(1, "nubraServerAddress", sanitizeString(service.nubraServerAddress));
        }
        if (!service.zuqEndpoint.empty()) block += line(1, "zuqEndpoint", sanitizeString(service.zuqEndpoint));
        return block + "</UCService>\n";
    }
    std::string typeName;
    // Tested before anything is appended: a record type without a name yields an empty string, so
    // the entry is left out of the file whole and the document stays well formed.
    if (DraxelUnified::AuthenticatorMap::convertServiceRecordTypeToString(
            service.serviceInformation.getServiceRecordType(), typeName) != 0) {
        return std::string();
    }
    block += "<UCService>\n";
    block += line(1, "type", typeName);
    if (service.primaryAuthentication) block += line(1, "primaryAuthentication", "");
    if (service.primaryConfig) block += line(1, "primaryConfig", "");
    for (const auto& connection : service.serviceInformation.getConnectionInformation()) {
        block += "\t<connectionInformation>\n";
        block += line(2, "name", sanitizeString(connection.getServiceName()));
        block += line(2, "scope", sanitizeString(connection.getScope()));
        block += line(2, "address", sanitizeString(connection.getServiceAddress()));
        block += line(2, "protocol", sanitizeString(connection.getProtocol()));
        block += line(2, "port", std::to_string(connection.getPort()));
        block += "\t</connectionInformation>\n";
    }
    return block + "</UCService>\n";
}

std::string ServiceLocationCache::getCacheXmlFormat(const DiscoveryCacheData& data) {
    std::string text = "<?xml version=\"1.0\"?>\n<UCServices>\n";
    // Both domains are written even when empty and before the services, because the readers take
    // them as the first and second child by position, not by tag name.
    text += line(0, "ServicesDomain", sanitizeString(data.servicesDomain));
    text += line(0, "VoiceServicesDomain", sanitizeString(data.voiceServicesDomain));
    for (const auto& service : data.services) text += getCacheServiceXmlFormat(service);
    return text + "</UCServices>";
}

// The outcome of making room is ignored: the write is attempted either way, and its result alone
// is returned.
bool ServiceLocationCache::writeFile(const std::string& text) {
    (void)cachefile::makeRoomForFile(storage::EncryptManager::getEncryptFilePath(cachePath()), kLog);
    return storage::EncryptFileUtils::writeDataToFileLegacy(cachePath(), SecureString(text),
                                                            storage::FileCategoryType::CONFIGURATION);
}

bool ServiceLocationCache::unreadableCacheFile() {
    return cachefile::unreadable(storage::EncryptManager::getEncryptFilePath(cachePath()), kLog);
}

// On failure the text is emptied and false returned. readCache and getDomains do not look at that
// result; they parse the empty text and let the missing document end the call.
bool ServiceLocationCache::readFromFile(std::string& text) {
    SecureString data;
    const std::string path = cachePath();
    if (!storage::EncryptFileUtils::readDataFromFileLegacy(path, data, storage::FileCategoryType::CONFIGURATION)) {
        DLOG_ERROR(kLog, "Failed to read config file " << path);
        text.clear();
        return false;
    }
    SecureStringReader reader;
    data.getUnsecureString(reader);
    // Copies by the reader's size instead of up to a terminator, while the reader still holds the
    // buffer.
    text.assign(reader.c_str(), reader.getBufSize());
    return true;
}

bool ServiceLocationCache::saveCache(const DiscoveryCacheData& data) { return writeFile(getCacheXmlFormat(data)); }

// The output is cleared first, so nothing from an earlier read survives a failure. False does not
// mean empty data, though: what was read before the failing step stays in it.
bool ServiceLocationCache::readCache(DiscoveryCacheData& data) {
    data.servicesDomain.clear();
    data.voiceServicesDomain.clear();
    data.services.clear();
    if (unreadableCacheFile()) return false;
    std::string text;
    try {
        readFromFile(text);
    } catch (const std::exception&) {
        DLOG_ERROR(kLog, "ServiceLocationCache xml file read error");
        return false;
    }
    const auto parsed = parse(text);
    if (!parsed.doc) {
        DLOG_ERROR(kLog, "Empty XML file");
        return false;
    }
    // The nodes belong to the parsed document, so it has to stay alive until the last text has
    // been copied out.
    xmlNodePtr root = xmlDocGetRootElement(parsed.doc.get());
    if (!isCacheRoot(root)) {
        DLOG_ERROR(kLog, "Malformed cached xml with multiple root nodes");
        return false;
    }
    xmlNodePtr node = xmlFirstElementChild(root);
    if (node == nullptr) {
        DLOG_ERROR(kLog, "ServicesDomain is not set");
        return false;
    }
    data.servicesDomain = textOf(node);
    node = xmlNextElementSibling(node);
    if (node == nullptr) {
        DLOG_ERROR(kLog, "VoiceServicesDomain is not set");
        return false;
    }
    data.voiceServicesDomain = textOf(node);
    for (node = xmlNextElementSibling(node); node != nullptr; node = xmlNextElementSibling(node)) {
        // Other elements are skipped, so an unknown tag after the domains does not spoil the read.
        if (nodeName(node) == "UCService") data.services.push_back(readEntry(node));
    }
    // A file with both domains but no service entry counts as no cache, yet the domains remain
    // filled in.
    if (data.services.empty()) return false;
    DLOG_INFO(kLog, "XML file not empty");
    return true;
}

bool ServiceLocationCache::updateCache(const std::vector<CacheService>& services) {
    DiscoveryCacheData data;
    // The result is deliberately unused: false also comes back for a file with domains and no
    // entries, and those domains must be carried into the save below.
    readCache(data);
    for (const auto& service : services) {
        bool present = false;
        // Searches the growing list, so duplicates within the given services collapse too: stored
        // A with B, B given ends as A, B. The file is written again even if nothing was added.
        for (const auto& existing : data.services) present = present || existing == service;
        if (!present) data.services.push_back(service);
    }
    return saveCache(data);
}

bool ServiceLocationCache::clearCache() {
    DLOG_DEBUG(kLog, "Clearing Cache");
    const std::string dir =
        ZarvikCoreUtils::FileUtils::getConfigDirectory() + ZarvikCoreUtils::FileUtils::FileSeparator();
    // A failure on one file does not stop the removal of the other; it only turns the result to
    // false.
    bool ok = true;
    // The plain file of an older version holds the previous user's data too.
    for (const char* name : {kEncryptedName, kPlainName}) {
        const std::string path = dir + name;
        // Content a discovery wrote that is not on disk yet goes too.
        draxel::discardPendingFileWrites(path);
        // Comes after the discard, because pending content may exist while the file does not, and
        // skipping earlier would let it be written later. An absent file is no failure.
        if (::access(path.c_str(), F_OK) != 0) continue;
        DLOG_INFO(kLog, "Removing File: " << path);
        // ENOENT is accepted because the file can vanish between the access check and the unlink;
        // the goal is reached all the same.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            DLOG_ERROR(kLog, "Failed to remove file: " << path);
            ok = false;
        }
    }
    return ok;
}

// Unlike readCache, this clears nothing and needs no service entries. On an early failure the
// caller's strings keep their values, and with the second domain missing only the first is
// replaced.
void ServiceLocationCache::getDomains(std::string& servicesDomain, std::string& voiceServicesDomain) {
    if (unreadableCacheFile()) return;
    std::string text;
    try {
        readFromFile(text);
    } catch (const std::exception&) {
        DLOG_ERROR(kLog, "ServiceLocationCache xml file read error");
        return;
    }
    const auto parsed = parse(text);
    if (!parsed.doc) {
        DLOG_ERROR(kLog, "ServiceLocationCache xml file error");
        return;
    }
    xmlNodePtr root = xmlDocGetRootElement(parsed.doc.get());
    if (!isCacheRoot(root)) {
        DLOG_ERROR(kLog, "Found no ucservices");
        return;
    }
    xmlNodePtr node = xmlFirstElementChild(root);
    if (node == nullptr) {
        DLOG_ERROR(kLog, "Found no ServicesDomain node inside ServiceLocationCache xml file");
        return;
    }
    servicesDomain = textOf(node);
    node = xmlNextElementSibling(node);
    if (node == nullptr) {
        DLOG_ERROR(kLog, "Found no VoiceServicesDomain node inside ServiceLocationCache xml file");
        return;
    }
    voiceServicesDomain = textOf(node);
}

// Tests whether each entry of the first list occurs in the second, ignoring order and count. {A}
// against {A, B} is true, {A, B} against {A} is false, and an empty first list is true, so the
// order of the arguments matters.
bool ServiceLocationCache::compareCacheServiceLists(const std::vector<CacheService>& first,
                                                    const std::vector<CacheService>& second) {
    for (const auto& entry : first) {
        bool found = false;
        for (const auto& other : second) found = found || entry == other;
        if (!found) return false;
    }
    return true;
}

}  // namespace draxel
