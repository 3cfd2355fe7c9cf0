/*
 * Loads settings from an XML file into values_ when the store is built, serves them from memory,
 * and writes them back through the encrypting file helpers when persistValues() is called. Both
 * readers pass the parsed tree to processXml(), which hands each element to processUserConfigXml()
 * to fill values_ and sensitiveKeys_. Changes stay in memory until persistValues() turns the map
 * back into userConfig elements. The public methods, the readers and the writer share lock_;
 * processXml() and buildDocumentLocked() expect it to be held already.
 */
#include "configservice/LocalFileConfigStore.h"

#include <libxml/parser.h>
#include <libxml/xmlwriter.h>

#include <memory>

#include "ConfigFileSafety.h"
#include "ConfigValueLookup.h"
#include "XmlWriterSupport.h"
#include "configservice/ConfigConstants.h"
#include "draxel/SecureString.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelstorage/EncryptFileUtils.h"
#include "zarvikcoreutils/FileUtils.h"
#include "zarvikcoreutils/StringUtils.h"
#include "zarvikcoreutils/XmlParse.h"

namespace DraxelUnified {

static const draxellogger::Logger& kLog = draxellogger::getLogger("ConfigService-LocalFileConfigStore");

using ConfigXml::BufferFree;
using ConfigXml::WriterFree;
using ConfigXml::X;
using ZarvikCoreUtils::FileUtils;

namespace {

const wchar_t kLegacyVoicemailKey[] = L"VVM_Mailstore_Server_0";
const wchar_t kVoicemailKey[] = L"VoicemailPrimaryServer";

struct DocFree {
    void operator()(xmlDoc* doc) const {
        if (doc) xmlFreeDoc(doc);
    }
};

std::string encryptedNameOf(const std::string& path) {
    return draxel::storage::EncryptManager::getEncryptFilePath(path);
}

}  // namespace

// Goes straight to the encrypted reader and never looks for a plain XML file. A failed read is not
// reported to the creator; the store just starts empty.
LocalFileConfigStore::LocalFileConfigStore(std::string name, int priority, bool isLocal)
    : name_(std::move(name)),
      priority_(priority),
      local_(isLocal),
      readOnly_(false),
      directory_(FileUtils::getConfigDirectory() + FileUtils::FileSeparator()),
      fileName_("queltoLocalConfig.xml") {
    readFromEncryptedFile();
}

// Tries the plain file first and the encrypted one only when readFromFile() returns false, which
// happens only if the plain file doesn't exist.
LocalFileConfigStore::LocalFileConfigStore(std::string name, int priority, std::string directory, std::string fileName,
                                           bool isLocal, bool readOnly)
    : name_(std::move(name)),
      priority_(priority),
      local_(isLocal),
      readOnly_(readOnly),
      directory_(std::move(directory)),
      fileName_(std::move(fileName)) {
    // Paths are made by plain concatenation, so the directory needs its separator. An empty
    // directory stays empty rather than turning into the root.
    if (!directory_.empty() && directory_.back() != '/') directory_ += FileUtils::FileSeparator();
    if (!readFromFile()) readFromEncryptedFile();
}

bool LocalFileConfigStore::getValue(const std::wstring& key, std::wstring& value) {
    draxel::FastScopedLock lock(lock_);
    return ConfigValueLookup::findValue(values_, key, value);
}

bool LocalFileConfigStore::storeValue(const std::wstring& key, const std::wstring& value) {
    draxel::FastScopedLock lock(lock_);
    // The old voicemail key is filed under the new one whatever its case, so a later read must ask
    // for VoicemailPrimaryServer.
    if (ZarvikCoreUtils::caseInsensitiveStringEquals(key, kLegacyVoicemailKey)) {
        values_[kVoicemailKey] = value;
    } else {
        values_[key] = value;
    }
    return true;
}

std::vector<std::wstring> LocalFileConfigStore::getKeys() {
    draxel::FastScopedLock lock(lock_);
    return ConfigValueLookup::keysOf(values_);
}

// Only the value goes; a sensitive mark on the key stays and applies again if the key is stored
// later.
bool LocalFileConfigStore::removeValue(const std::wstring& key) {
    draxel::FastScopedLock lock(lock_);
    return values_.erase(key) != 0;
}

void LocalFileConfigStore::removeAllValues() {
    draxel::FastScopedLock lock(lock_);
    values_.clear();
}

std::vector<std::wstring> LocalFileConfigStore::getSensitiveKeys() {
    draxel::FastScopedLock lock(lock_);
    return std::vector<std::wstring>(sensitiveKeys_.begin(), sensitiveKeys_.end());
}

// Returns true only when the mark is new and the key has a value, that is, when the next written
// document would differ. Marking a key before storing it returns false, yet the mark is kept and
// is written once a value exists.
bool LocalFileConfigStore::markKeySensitive(const std::wstring& key) {
    if (key.empty()) return false;
    draxel::FastScopedLock lock(lock_);
    return sensitiveKeys_.insert(key).second && values_.count(key) != 0;
}

// Stops later persistValues() calls from writing; values in memory can still be read and changed.
void LocalFileConfigStore::destroy() {
    draxel::FastScopedLock lock(lock_);
    destroyed_ = true;
}

// Returns false only for a missing file. A file that doesn't parse is moved aside and still counts
// as read, so the constructor won't go on to the encrypted file and the store starts empty.
bool LocalFileConfigStore::readFromFile() {
    draxel::FastScopedLock lock(lock_);
    const std::string path = getFilePath();
    if (!FileUtils::fileExists(path)) {
        DLOG_WARNING(kLog, "Read config FAILED, config file doesn't exist: " << path);
        return false;
    }
    const ZarvikCoreUtils::XmlParseResult parsed = ZarvikCoreUtils::parseXmlFile(path);
    if (parsed.doc) {
        // The nodes belong to parsed.doc, so the values must be copied out before it goes out of
        // scope.
        processXml(xmlDocGetRootElement(parsed.doc.get()));
        return true;
    }
    DLOG_DEBUG(kLog, "Not read: " << parsed.error);
    const std::string::size_type dot = fileName_.rfind('.');
    // Only the last extension is replaced: queltoLocalConfig.xml becomes
    // queltoLocalConfig-backup.xml, and a name with no dot, such as settings, becomes
    // settings-backup.xml.
    const std::string backupName = (dot == std::string::npos ? fileName_ : fileName_.substr(0, dot)) + "-backup.xml";
    DLOG_ERROR(kLog,
               "Error Invalid XML syntax detected - Unable to read localFileConfigStore configuration\n"
               "renaming invalid file to: "
                   << backupName << " and creating new blank XML document");
    DLOG_ERROR(kLog, "contents of invalid xml with string length: " << FileUtils::getFileSize(path));
    if (FileUtils::moveFile(path, directory_ + backupName, false) != 0) {
        DLOG_ERROR(kLog, "error creating backup file: " << directory_ + backupName);
    }
    return true;
}

// The result tells whether data could be read, not whether it was valid XML: a parse failure also
// returns true, after a copy of the file is kept and with no values added.
bool LocalFileConfigStore::readFromEncryptedFile() {
    draxel::FastScopedLock lock(lock_);
    const std::string path = getFilePath();
    draxel::SecureString data;
    if (!draxel::storage::EncryptFileUtils::readDataFromFileLegacy(path, data,
                                                                   draxel::storage::FileCategoryType::CONFIGURATION)) {
        DLOG_ERROR(kLog, "Failed to read config file " << path << " or " << encryptedNameOf(path));
        // An encrypted file that is there but does not read would be replaced
        // by the next write: keep a copy of it first.
        ConfigFileSafety::keepUnreadableEncryptedFile(path);
        return false;
    }
    draxel::SecureStringReader reader;
    data.getUnsecureString(reader);
    ZarvikCoreUtils::XmlParseOptions options;
    options.name = "xmlDocument";
    const ZarvikCoreUtils::XmlParseResult parsed =
        ZarvikCoreUtils::parseXml(reader.c_str(), reader.getBufSize(), options);
    if (parsed.doc) {
        processXml(xmlDocGetRootElement(parsed.doc.get()));
    } else {
        DLOG_ERROR(kLog, "Error Invalid XML syntax detected - Unable to read localFileConfigStore configuration");
        ConfigFileSafety::keepUnreadableEncryptedFile(path);
    }
    return true;
}

// Walks the node, its following siblings and all their descendants depth first, so userConfig
// elements are found at any depth and in document order. The caller must hold lock_.
void LocalFileConfigStore::processXml(xmlNode* node) {
    for (xmlNode* current = node; current; current = current->next) {
        if (current->type == XML_ELEMENT_NODE) processUserConfigXml(current);
        if (current->children) processXml(current->children);
    }
}

// Takes one userConfig element, matching element and attribute names without regard to case. An
// element with no name attribute, or an empty one, is ignored; one with a name but no value is
// stored with an empty value.
void LocalFileConfigStore::processUserConfigXml(xmlNode* element) {
    if (!element->name) return;
    const std::string elementName = ZarvikCoreUtils::toLowercase(reinterpret_cast<const char*>(element->name));
    if (elementName != "userconfig") return;
    std::wstring key;
    std::wstring value;
    bool sensitive = false;
    for (xmlAttr* attribute = element->properties; attribute; attribute = attribute->next) {
        if (!attribute->name) continue;
        const std::string attributeName = ZarvikCoreUtils::toLowercase(reinterpret_cast<const char*>(attribute->name));
        if (attributeName != "name" && attributeName != "value" && attributeName != "sensitive") continue;
        std::string text;
        // libxml2 returns an allocated copy that must be released with xmlFree, or null for an
        // attribute with no content, in which case text stays empty.
        if (xmlChar* content = xmlNodeListGetString(element->doc, attribute->children, 1)) {
            text = reinterpret_cast<const char*>(content);
            xmlFree(content);
        }
        if (attributeName == "name") {
            key = ZarvikCoreUtils::toLowercase(ZarvikCoreUtils::toWideString(text));
        } else if (attributeName == "value") {
            value = ZarvikCoreUtils::toWideString(text);
        } else {
            sensitive = ZarvikCoreUtils::caseInsensitiveStringEquals(text, "true");
        }
        draxel::SecureStringUtils::DraxelZeroString(text);
    }
    // The store with this one name keeps the old key as written in its file; every other store
    // renames it while loading.
    if (ZarvikCoreUtils::caseInsensitiveStringEquals(key, kLegacyVoicemailKey) &&
        name_ != "quelto-config-defaults.xml") {
        key = kVoicemailKey;
    }
    if (!key.empty() && sensitive) sensitiveKeys_.insert(key);
    // The first entry for a key wins: with a=1 followed by a=2, the value stays 1. The sensitive
    // mark above is taken from any of the duplicates.
    if (!key.empty() && values_.find(key) == values_.end()) values_.emplace(key, value);
    // The map holds its own copy, so wiping this one leaves the stored value intact.
    draxel::SecureStringUtils::DraxelZeroWstring(value);
}

void LocalFileConfigStore::createConfigDirectory() {
    if (directory_.empty()) return;
    std::string directory = directory_;
    if (directory.back() == '/') directory.pop_back();
    FileUtils::createDirectoryStructure(directory);
}

bool LocalFileConfigStore::buildDocument(std::string& text) {
    draxel::FastScopedLock lock(lock_);
    return buildDocumentLocked(text);
}

// Writes the map as a Quelto root with one userConfig element per key. The caller must hold lock_.
// On failure it returns false and leaves text untouched.
bool LocalFileConfigStore::buildDocumentLocked(std::string& text) {
    // Declared before the writer so that it is destroyed after it; the writer still flushes into
    // this buffer when it is freed.
    std::unique_ptr<xmlBuffer, BufferFree> buffer(xmlBufferCreate());
    if (!buffer) return false;
    std::unique_ptr<xmlTextWriter, WriterFree> writer(xmlNewTextWriterMemory(buffer.get(), 0));
    if (!writer) return false;
    xmlTextWriterSetIndent(writer.get(), 1);
    bool ok = xmlTextWriterStartDocument(writer.get(), nullptr, "utf-8", nullptr) >= 0 &&
              xmlTextWriterStartElement(writer.get(), X("Quelto")) >= 0;
    for (auto it = values_.begin(); ok && it != values_.end(); ++it) {
        std::string key = ZarvikCoreUtils::toString(it->first);
        std::string value = ZarvikCoreUtils::toString(it->second);
        // The && chain stops at the first failed write and ends the loop through ok. The sensitive
        // attribute is written only for marked keys and left out for the others.
        ok = xmlTextWriterStartElement(writer.get(), X("userConfig")) >= 0 &&
             xmlTextWriterWriteAttribute(writer.get(), X("name"), X(key.c_str())) >= 0 &&
             xmlTextWriterWriteAttribute(writer.get(), X("value"), X(value.c_str())) >= 0 &&
             (sensitiveKeys_.count(it->first) == 0 ||
              xmlTextWriterWriteAttribute(writer.get(), X("sensitive"), X("true")) >= 0) &&
             xmlTextWriterEndElement(writer.get()) >= 0;
        draxel::SecureStringUtils::DraxelZeroString(value);
    }
    ok = ok && xmlTextWriterEndDocument(writer.get()) >= 0;
    writer.reset();  // flushes into the buffer
    if (!ok) {
        // Even a partial document can hold setting values in clear text, so the buffer is wiped on
        // this path too.
        draxel::SecureStringUtils::DraxelZeroMemory(buffer->content, buffer->use);
        return false;
    }
    text.assign(reinterpret_cast<const char*>(buffer->content), buffer->use);
    draxel::SecureStringUtils::DraxelZeroMemory(buffer->content, buffer->use);
    ConfigXml::lowerCaseEncodingName(text);
    return true;
}

// Holds lock_ from the check through the write, so the file matches one state of the map and
// destroy() can't slip in between. That is why it calls buildDocumentLocked() and not
// buildDocument(). A read-only or destroyed store returns before touching the disk.
void LocalFileConfigStore::persistValues() {
    draxel::FastScopedLock lock(lock_);
    if (readOnly_ || destroyed_) return;
    createConfigDirectory();
    std::string text;
    // A failed build returns before the write, so the existing file isn't replaced by a partial
    // document.
    if (!buildDocumentLocked(text)) return;
    draxel::storage::EncryptFileUtils::writeDataToFileLegacy(getFilePath(), draxel::SecureString(text),
                                                             draxel::storage::FileCategoryType::CONFIGURATION);
    draxel::SecureStringUtils::DraxelZeroString(text);
}

}  // namespace DraxelUnified
