/*
 * Reads the client configuration from XML into a flat map of lower-cased keys and serves it from a
 * mutex-guarded store. Both parser entry points clear the map and pass the parsed document to one
 * shared walk, which goes through each group and adds its settings. updateConfig copies such a map
 * into the store and, under the same lock, takes out the directory passwords and queues them with
 * a user name to the system service. Wide and narrow copies of values are zeroed along the way,
 * since a setting may be a password. The FIPS override runs both when a setting is parsed and when
 * it is read back.
 */
#include "kelvo90configretriever/tftpConfigStore/TftpConfigStore.h"

#include <libxml/xmlwriter.h>

#include <cstring>
#include <utility>

#include "draxel/AtomicFileWriter.h"
#include "draxel/SecureString.h"
#include "draxellogger/DraxelLogger.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "systemservice/records/SystemServiceUserOperations.h"
#include "systemservice_interface/SystemService.h"
#include "zarvikcoreutils/FileUtils.h"
#include "zarvikcoreutils/FipsUtils.h"
#include "zarvikcoreutils/StringUtils.h"
#include "zarvikcoreutils/XmlParse.h"

namespace DraxelUnified {

namespace {

const draxellogger::Logger& kStoreLog = draxellogger::getLogger("TftpConfigStore");
const draxellogger::Logger& kParserLog = draxellogger::getLogger("SystemService-TftpXmlConfigParser");

using ZarvikCoreUtils::caseInsensitiveStringEquals;

constexpr unsigned int kDirectoryAuthenticatorId = 1500;

// The order in this array has no effect: convertDirectoryKeysToCredentials walks the map in
// ascending key order and the last match wins. With both "connectionusername" and
// "qadconnectionusername" present, the second sorts later and is the one used.
const wchar_t* const kUserNameKeys[] = {L"QadConnectionUsername", L"connectionusername", L"QadConnectionUserDn",
                                        L"ConnectionUserDn"};
// A name added here also needs a lower-case entry in the removals list of
// convertDirectoryKeysToCredentials, or its value is passed on but stays in the store.
const wchar_t* const kPasswordKeys[] = {L"QadConnectionPassword", L"connectionpassword"};

// ASCII lower-casing into a per-thread buffer: no allocation once warm.
const std::wstring& lowered(const std::wstring& key) {
    // The next call on the same thread overwrites this buffer, so a caller has to finish with the
    // returned reference before calling again.
    thread_local std::wstring buffer;
    buffer.assign(key);
    for (auto& c : buffer) {
        // Only A to Z change; every other character is copied as it is.
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    return buffer;
}

// Takes the element name as written in the document, before any lower-casing, hence the case-blind
// compare.
bool isParserPasswordKey(const char* name) {
    return strcasecmp(name, "ConnectionPassword") == 0 || strcasecmp(name, "QadConnectionPassword") == 0;
}

// Stops at the terminator, which leaves an empty string, so the node can still be walked and freed
// as usual.
void zeroBytes(xmlChar* text) {
    if (text) std::memset(text, 0, std::strlen(reinterpret_cast<const char*>(text)));
}

// An element without children counts as text only and so gives an empty value. A comment inside
// the element is enough to make this false.
bool onlyText(const xmlNode* element) {
    for (const xmlNode* child = element->children; child; child = child->next) {
        if (child->type != XML_TEXT_NODE && child->type != XML_CDATA_SECTION_NODE) return false;
    }
    return true;
}

// The value of one setting; a password's text is wiped inside the document
// once it is taken.
std::string settingValue(xmlNode* element, bool wipe) {
    std::string value;
    if (onlyText(element)) {
        // Text and CDATA pieces are joined before trimming: <k> a<![CDATA[b]]></k> gives "ab".
        for (xmlNode* child = element->children; child; child = child->next) {
            if (child->content) value += reinterpret_cast<const char*>(child->content);
            if (wipe) zeroBytes(child->content);
        }
        ZarvikCoreUtils::trim_safe(value);
        return value;
    }
    // With nested content the value is the serialised element, including its own start and end
    // tags, and it is not trimmed.
    xmlBufferPtr buffer = xmlBufferCreate();
    if (!buffer) return value;
    // xmlNodeDump returns -1 on failure, in which case the value stays empty.
    if (xmlNodeDump(buffer, element->doc, element, 0, 0) >= 0) {
        value.assign(reinterpret_cast<const char*>(xmlBufferContent(buffer)), xmlBufferLength(buffer));
    }
    // The buffer is a further copy of the password text, so it is cleared before it is released.
    if (wipe && xmlBufferLength(buffer) > 0) {
        std::memset(const_cast<xmlChar*>(xmlBufferContent(buffer)), 0, xmlBufferLength(buffer));
    }
    xmlBufferFree(buffer);
    return value;
}

bool parseSensitiveAttribute(const xmlNode* element) {
    for (const xmlAttr* attribute = element->properties; attribute; attribute = attribute->next) {
        // The first attribute whose name matches in any case decides; later spellings such as
        // "Sensitive" after "sensitive" are not looked at.
        if (!attribute->name || strcasecmp(reinterpret_cast<const char*>(attribute->name), "sensitive") != 0) continue;
        std::string text;
        if (attribute->children && attribute->children->content) {
            text = reinterpret_cast<const char*>(attribute->children->content);
        }
        // The text is not trimmed and no other word counts: "TRUE" marks the key, "1" and "yes" do
        // not.
        return ZarvikCoreUtils::toLowercase(text) == "true";
    }
    return false;
}

void parseXmlGroup(xmlNode* group, ConfigValueMap& values, ConfigKeySet& sensitiveKeys) {
    for (xmlNode* setting = group->children; setting; setting = setting->next) {
        // Indentation and comments between the settings are nodes too and are passed over here.
        if (setting->type != XML_ELEMENT_NODE || !setting->name) continue;
        const char* name = reinterpret_cast<const char*>(setting->name);
        const std::wstring key = ZarvikCoreUtils::toLowercase(ZarvikCoreUtils::toWideString(name));
        // A repeated key is dropped whole: neither its value nor its sensitive mark is used. As
        // `values` is shared by all groups, <A><Port>1</Port></A> followed by
        // <B><port>2</port></B> leaves port = 1.
        if (values.count(key) != 0) continue;
        std::string narrow = settingValue(setting, isParserPasswordKey(name));
        std::wstring value = ZarvikCoreUtils::toWideString(narrow);
        draxel::SecureStringUtils::DraxelZeroString(narrow);
        // Runs before the value is stored, so in FIPS mode the map itself, and a cached file
        // written from it, already hold "false".
        DisableP2PCallOnFipsTftp::DisableP2PCallConfigValueOnFipsTftp(key, value);
        values[key] = value;
        // The map has its own copy by now; this clears the local one, whatever the key.
        draxel::SecureStringUtils::DraxelZeroWstring(value);
        // Marks are only added, so one set can gather the keys of several reads.
        if (parseSensitiveAttribute(setting)) sensitiveKeys.insert(key);
    }
}

bool parseXmlConfig(const ZarvikCoreUtils::XmlParseResult& parsed, ConfigValueMap& values,
                    ConfigKeySet& sensitiveKeys) {
    if (!parsed) {
        DLOG_ERROR(
            kParserLog,
            "\n************\nError Invalid XML syntax detected - Unable to read xml configuration.\n************");
        return false;
    }
    xmlNode* root = xmlDocGetRootElement(parsed.doc.get());
    if (!root) {
        DLOG_WARNING(kParserLog, "XML document root element not available.");
        return false;
    }
    // Group names play no part, and text placed directly under the root is ignored. A root without
    // groups still succeeds, with an empty map.
    for (xmlNode* group = root->children; group; group = group->next) {
        if (group->type == XML_ELEMENT_NODE) parseXmlGroup(group, values, sensitiveKeys);
    }
    return true;
}

bool writeAtomically(const std::string& path, const char* data, std::size_t size) {
    // A path without a parent skips the directory step and goes straight to the write.
    const std::string parent = ZarvikCoreUtils::FileUtils::getParentDirectory(path);
    if (!parent.empty() && !ZarvikCoreUtils::FileUtils::isDirectory(parent) &&
        !ZarvikCoreUtils::FileUtils::createDirectoryStructure(parent)) {
        DLOG_ERROR(kParserLog, "Could not create the directory of " << path);
        return false;
    }
    const auto written = draxel::writeFileAtomically(path, data, size);
    if (!written.ok()) {
        DLOG_ERROR(kParserLog, "Could not write " << path);
        return false;
    }
    return true;
}

}  // namespace

void DisableP2PCallOnFipsTftp::DisableP2PCallConfigValueOnFipsTftp(const std::wstring& key, std::wstring& value) {
    static const std::wstring kP2PKey = L"Telephony_P2P_Enabled";
    // The length test is a cheap filter on a path taken by each lookup that finds a value: only a
    // 21-character key gets as far as the text compare, and only a matching one asks for the FIPS
    // state.
    if (key.size() == kP2PKey.size() && caseInsensitiveStringEquals(key, kP2PKey) &&
        draxel::common::FipsUtils::isFipsEnabled()) {
        value = L"false";
    }
}

bool TftpXmlConfigParser::readFromMemory(const std::string& text, ConfigValueMap& values, ConfigKeySet& sensitiveKeys) {
    // Cleared before the first return, so a failed read leaves an empty map, not the settings of
    // an earlier one.
    values.clear();
    if (text.empty()) return false;
    ZarvikCoreUtils::XmlParseOptions options;
    options.name = "xmlDocument";
    return parseXmlConfig(ZarvikCoreUtils::parseXml(text, options), values, sensitiveKeys);
}

bool TftpXmlConfigParser::readFromFile(const std::string& path, ConfigValueMap& values, ConfigKeySet& sensitiveKeys) {
    values.clear();
    if (!ZarvikCoreUtils::FileUtils::fileExists(path)) return false;
    auto parsed = ZarvikCoreUtils::parseXmlFile(path);
    // Checked here because the path is known for the log. The syntax error branch of
    // parseXmlConfig is therefore reached only from readFromMemory.
    if (!parsed) {
        DLOG_WARNING(kParserLog, "XML in file did not exist or is an invalid XML document: " << path);
        return false;
    }
    return parseXmlConfig(parsed, values, sensitiveKeys);
}

// The result reads back through readFromFile: one group below the root, one element per key. The
// elements carry no attributes, so sensitive marks are not part of this form.
bool TftpXmlConfigParser::writeToFile(const std::string& path, const ConfigValueMap& values) {
    xmlBufferPtr buffer = xmlBufferCreate();
    if (!buffer) return false;
    xmlTextWriterPtr writer = xmlNewTextWriterMemory(buffer, 0);
    if (!writer) {
        xmlBufferFree(buffer);
        return false;
    }
    xmlTextWriterSetIndent(writer, 1);
    // Each step runs only if the one before it succeeded, and the loop below stops at the first
    // failing element.
    bool ok = xmlTextWriterStartDocument(writer, nullptr, "utf-8", nullptr) >= 0 &&
              xmlTextWriterStartElement(writer, BAD_CAST "Quelto") >= 0 &&
              xmlTextWriterStartElement(writer, BAD_CAST "CachedConfig") >= 0;
    for (auto it = values.begin(); ok && it != values.end(); ++it) {
        const std::string key = ZarvikCoreUtils::toString(it->first);
        std::string value = ZarvikCoreUtils::toString(it->second);
        // The writer escapes the content, so a value such as a<b is stored as a&lt;b and keeps the
        // document well formed.
        ok = xmlTextWriterWriteElement(writer, BAD_CAST key.c_str(), BAD_CAST value.c_str()) >= 0;
        // Inside the loop, so the narrow copy is cleared for the element that fails as well.
        draxel::SecureStringUtils::DraxelZeroString(value);
    }
    // Ending the document also closes the two elements still open.
    ok = ok && xmlTextWriterEndDocument(writer) >= 0;
    xmlFreeTextWriter(writer);  // flushes into the buffer
    if (ok) {
        ok = writeAtomically(path, reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                             static_cast<std::size_t>(xmlBufferLength(buffer)));
    }
    // The buffer holds every value as plain text and is cleared whether or not the file was
    // written.
    if (xmlBufferLength(buffer) > 0) {
        std::memset(const_cast<xmlChar*>(xmlBufferContent(buffer)), 0, xmlBufferLength(buffer));
    }
    xmlBufferFree(buffer);
    if (ok) DLOG_INFO(kParserLog, "data written to file: " << path);
    return ok;
}

bool TftpXmlConfigParser::writeToFile(const std::string& path, const std::string& xmlText) {
    ZarvikCoreUtils::XmlParseOptions options;
    options.name = path;
    auto parsed = ZarvikCoreUtils::parseXml(xmlText, options);
    // Text that does not parse is turned away before the path is touched, so an existing file
    // stays as it was.
    if (!parsed) return false;
    xmlChar* dumped = nullptr;
    int size = 0;
    xmlDocDumpMemory(parsed.doc.get(), &dumped, &size);
    // The dump reports failure only through its outputs, so both the pointer and the size are
    // tested.
    if (!dumped || size <= 0) {
        if (dumped) xmlFree(dumped);
        return false;
    }
    const bool ok = writeAtomically(path, reinterpret_cast<const char*>(dumped), static_cast<std::size_t>(size));
    std::memset(dumped, 0, static_cast<std::size_t>(size));
    xmlFree(dumped);
    return ok;
}

TftpConfigStore::TftpConfigStore(std::shared_ptr<UnifiedFactory> factory)
    : factory_(std::move(factory)), systemService_(factory_ ? factory_->getService<SystemService>() : nullptr) {
    // factory_ is declared before systemService_ in the class, so it is already set when the
    // initialiser above reads it. Swapping the two members would break that.
    removeLegacyTftpCachedFile();
}

void TftpConfigStore::removeLegacyTftpCachedFile() {
    const std::string path = ZarvikCoreUtils::FileUtils::getConfigDirectory() +
                             ZarvikCoreUtils::FileUtils::FileSeparator() + "quelto-config.xml";
    // A missing file is the normal case and is logged as information only. No outcome here stops
    // the construction.
    if (!ZarvikCoreUtils::FileUtils::fileExists(path)) {
        DLOG_INFO(kStoreLog, "Failed to remove file \"" << path << "\", file does not exist");
    } else if (ZarvikCoreUtils::FileUtils::removeFile(path) != 0) {
        DLOG_ERROR(kStoreLog, "Failed to remove file \"" << path << "\", removal unsuccessful");
    } else {
        DLOG_INFO(kStoreLog, "Removed file \"" << path << "\"");
    }
}

void TftpConfigStore::updateConfig(const ConfigValueMap& values, const ConfigKeySet& sensitiveKeys) {
    draxel::ScopedLock lock(mutex_);
    // Old values are overwritten before clear(), which would release their memory with the text
    // still in it.
    for (auto& entry : values_) draxel::SecureStringUtils::DraxelZeroWstring(entry.second);
    values_.clear();
    // If two incoming keys differ only in case, the one iterated later wins.
    for (const auto& entry : values) values_[ZarvikCoreUtils::toLowercase(entry.first)] = entry.second;
    if (&sensitiveKeys != &sensitiveKeys_) sensitiveKeys_ = sensitiveKeys;
    // Still under the lock taken above, so no reader sees the map with the directory password in
    // it.
    convertDirectoryKeysToCredentials();
}

void TftpConfigStore::convertDirectoryKeysToCredentials() {
    std::string username;
    std::wstring password;
    for (const auto& entry : values_) {
        for (const auto* key : kUserNameKeys) {
            if (caseInsensitiveStringEquals(entry.first, key)) {
                DLOG_DEBUG(kStoreLog,
                           "Found username of type " << ZarvikCoreUtils::toString(entry.first) << " in the XML map.");
                username = ZarvikCoreUtils::toString(entry.second);
            }
        }
        for (const auto* key : kPasswordKeys) {
            if (caseInsensitiveStringEquals(entry.first, key)) {
                DLOG_DEBUG(kStoreLog,
                           "Found password of type " << ZarvikCoreUtils::toString(entry.first) << " in the XML map.");
                // Two password keys may both be present; the one found first is zeroed before the
                // later one replaces it.
                draxel::SecureStringUtils::DraxelZeroWstring(password);
                password = entry.second;
            }
        }
    }
    DLOG_DEBUG(kStoreLog, "Removing directory passwords from the configuration.");
    // The passwords leave the map before any of the checks below, so they are gone even when no
    // user name, service or dispatcher is found. User name entries stay.
    const std::pair<const wchar_t*, const char*> removals[] = {{L"qadconnectionpassword", "Removing Qad password."},
                                                               {L"connectionpassword", "Removing AD password."}};
    for (const auto& removal : removals) {
        // A plain lookup, which works because the map's keys and these literals are both
        // lower-case.
        auto it = values_.find(removal.first);
        if (it == values_.end()) continue;
        DLOG_DEBUG(kStoreLog, removal.second);
        draxel::SecureStringUtils::DraxelZeroWstring(it->second);
        values_.erase(it);
    }
    std::string narrowPassword = ZarvikCoreUtils::toString(password);
    draxel::SecureStringUtils::DraxelZeroWstring(password);
    const draxel::SecureString securePassword(narrowPassword);
    draxel::SecureStringUtils::DraxelZeroString(narrowPassword);

    if (username.empty() || securePassword.empty()) {
        DLOG_WARNING(kStoreLog, "There are no directory credentials available.");
        return;
    }
    // The cast of a null pointer is null again, so the one test below covers both a missing
    // service and one without these operations.
    auto operations = std::dynamic_pointer_cast<SystemServiceUserOperations>(systemService_);
    if (!operations) {
        DLOG_WARNING(kStoreLog, "The system service instance is NULL.");
        return;
    }
    auto dispatcher = factory_ ? factory_->getServicesDispatcher() : nullptr;
    if (!dispatcher) {
        DLOG_WARNING(kStoreLog, "No services dispatcher: the directory credentials are not set.");
        return;
    }
    DLOG_DEBUG(kStoreLog, "Setting the LDAP credentials to the set retrieved from the TFTP config.");
    // The task owns all it needs: a shared pointer and copies of the name and password. It does
    // not refer to this store and may run after the store is gone.
    dispatcher->enqueue(
        [operations, username, securePassword] {
            operations->SecureUpdateCredentials(username, securePassword, kDirectoryAuthenticatorId, false);
        },
        "SystemService::SecureUpdateCredentials", false);
    // Reached only once the update was queued; it says nothing about the outcome of that update.
    // The key is lower-case so that getValue finds it.
    values_[L"ldapcredentialsorigin"] = L"QueltoConfig";
}

bool TftpConfigStore::getValue(const std::wstring& key, std::wstring& value) {
    // Done before locking, as the buffer belongs to the calling thread and the lock is then held
    // for less time.
    const std::wstring& lookup = lowered(key);
    draxel::ScopedLock lock(mutex_);
    const auto it = values_.find(lookup);
    if (it == values_.end()) {
        // A miss clears the caller's string, so no earlier content is taken for a value.
        value.clear();
        return false;
    }
    value = it->second;
    // Changes only the copy being returned. This also covers a value that came in through
    // storeValue and never passed the parser.
    DisableP2PCallOnFipsTftp::DisableP2PCallConfigValueOnFipsTftp(key, value);
    return true;
}

bool TftpConfigStore::storeValue(const std::wstring& key, const std::wstring& value) {
    draxel::ScopedLock lock(mutex_);
    // Adds or overwrites in memory only; persistValues writes nothing, so the change ends with the
    // store.
    values_[ZarvikCoreUtils::toLowercase(key)] = value;
    return true;
}

std::vector<std::wstring> TftpConfigStore::getKeys() {
    draxel::ScopedLock lock(mutex_);
    // The result is a snapshot: a listed key may be removed by another thread before the caller
    // reads it.
    std::vector<std::wstring> keys;
    keys.reserve(values_.size());
    for (const auto& entry : values_) keys.push_back(entry.first);
    return keys;
}

bool TftpConfigStore::removeValue(const std::wstring& key) {
    draxel::ScopedLock lock(mutex_);
    // True only if the key was there. Its sensitive mark, if it has one, stays.
    return values_.erase(lowered(key)) != 0;
}

void TftpConfigStore::removeAllValues() {
    // Logs and leaves the map as it is.
    DLOG_WARNING(kStoreLog, "TftpConfigStore::removeAllValues() should not be called on read only store");
}

void TftpConfigStore::persistValues() {
    DLOG_WARNING(kStoreLog, "TftpConfigStore::persistValues() ignoring for TftpConfigStore");
}

std::vector<std::wstring> TftpConfigStore::getSensitiveKeys() {
    draxel::ScopedLock lock(mutex_);
    // Can name keys without a value: a password element marked sensitive is still listed after
    // updateConfig has removed its value.
    return std::vector<std::wstring>(sensitiveKeys_.begin(), sensitiveKeys_.end());
}

}  // namespace DraxelUnified
