/*
 * Turns a CacheObject tree into an XML document and back, and keeps that document in an encrypted
 * file. Writing renders the tree in createXmlDocument, which also checks the text, and then hands
 * it to EncryptFileUtils. Reading takes the opposite path and ends in parseXmlDocument, which
 * copies the parsed elements into the caller's tree. Failures come back as the numeric codes
 * below, and a code from an inner step is passed on unchanged.
 */
#include "cache/CacheManager.h"

#include <libxml/tree.h>

#include <cstring>
#include <vector>

#include "draxel/SecureString.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelstorage/EncryptFileUtils.h"
#include "kelvo-config/xml/XmlParser.h"
#include "zarvikcoreutils/FileUtils.h"
#include "zarvikcoreutils/XmlParse.h"

namespace draxel {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("cache-manager");

constexpr unsigned int kSuccess = 0;
constexpr unsigned int kNothingToParse = 1;
constexpr unsigned int kNoRootName = 2;
constexpr unsigned int kRenderedNothing = 3;
constexpr unsigned int kInvalidXml = 4;
constexpr unsigned int kWriteFailed = 5;
constexpr unsigned int kReadFailed = 6;

const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// xmlValidateName returns 0 for a valid name; its second argument 0 means that blanks around the
// name are not accepted.
bool isXmlName(const std::string& name) {
    return !name.empty() && xmlValidateName(reinterpret_cast<const xmlChar*>(name.c_str()), 0) == 0;
}

// Depth-first check that stops at the first bad name. Parsing the rendering cannot replace it,
// because names are written unescaped: an attribute named `x="1" y` would come out as two
// well-formed attributes.
bool namesAreValid(const CacheObject& node) {
    if (!isXmlName(node.getObjectName())) {
        return false;
    }
    for (const auto& attribute : node.getAttributes()) {
        if (!isXmlName(attribute.first)) {
            return false;
        }
    }
    for (const auto& child : node.getAllChildren()) {
        if (!namesAreValid(child)) {
            return false;
        }
    }
    return true;
}

// The element tree read by the call-control XML parser, as a cache tree.
void copyElement(const kelvo90::XmlTreeObject& element, CacheObject& node) {
    node.setObjectName(element.element.name);
    node.setObjectData(element.element.value);
    for (const auto& attribute : element.element.attributes) {
        node.addAttribute(attribute);
    }
    for (const auto& child : element.children) {
        // Each copy is a new node with its own identity, so addChildObject appends it even when a
        // sibling has the same name. It is filled first because the parent stores a copy of it.
        CacheObject copy;
        copyElement(child, copy);
        node.addChildObject(copy);
    }
}

}  // namespace

unsigned int CacheManager::createXmlDocument(const CacheObject& tree, std::string& xml) {
    xml.clear();
    if (tree.getObjectName().empty()) {
        return kNoRootName;
    }
    const std::string rendering = tree.getXmlRepresentation();
    if (rendering.empty()) {
        return kRenderedNothing;
    }
    xml = kDeclaration + rendering;
    constexpr int kRequired = XML_DOC_WELLFORMED | XML_DOC_NSVALID | XML_DOC_DTDVALID;
    bool valid = namesAreValid(tree);
    if (valid) {
        const auto parsed = ZarvikCoreUtils::parseXml(xml);
        // Comparing the masked value with kRequired demands all three flags; a plain non-zero test
        // would accept a document with just one of them.
        valid = parsed.doc && (parsed.doc->properties & kRequired) == kRequired;
    }
    if (!valid) {
        DLOG_ERROR(kLog, "Unable to validate the XML document.");
        return kInvalidXml;
    }
    return kSuccess;
}

unsigned int CacheManager::parseXmlDocument(const std::string& xml, CacheObject& tree) {
    if (xml.empty()) {
        return kNothingToParse;
    }
    const kelvo90::XmlParser parser{SecureString(xml)};
    kelvo90::XmlTreeObject root;
    if (parser.getXmlObject(root) != kelvo90::XmlParserResult::SUCCESS) {
        return kInvalidXml;
    }
    // Name and data are overwritten, but attributes and children are added to what the tree
    // already holds, so callers should pass a fresh node. The root name can only be checked after
    // this copy, so the tree may be changed although code 4 is returned.
    copyElement(root, tree);
    if (tree.getObjectName().empty()) {
        return kInvalidXml;
    }
    if (kLog.isEnabled(draxellogger::Level::Info)) {
        const std::string dump = tree.toString();
        // A home node's user URL names the user (".../user/<name>"); the dump
        // and every later line show that name masked.
        static const char kUserPath[] = "/user/";
        for (std::string::size_type at = dump.find(kUserPath); at != std::string::npos;
             at = dump.find(kUserPath, at + 1)) {
            // For "/user/ab12?x=1" the name starts 6 characters after the match (sizeof also
            // counts the closing zero, hence the minus 1) and ends before "?", giving "ab12".
            // Without a delimiter the rest of the dump is taken.
            const std::string::size_type begin = at + sizeof kUserPath - 1;
            const std::string::size_type end = dump.find_first_of("/?#& \t\r\n", begin);
            draxellogger::maskInMessages(dump.substr(begin, end == std::string::npos ? end : end - begin));
        }
        DLOG_INFO(kLog, "Parsing XML document: " << dump);
    }
    return kSuccess;
}

unsigned int CacheManager::writeToFile(const CacheObject& tree, const std::string& path) {
    std::string xml;
    const unsigned int code = createXmlDocument(CacheObject(tree), xml);
    if (code != kSuccess) {
        // With code 4 the string still holds the full rendering, so it is zeroed on the error path
        // too.
        SecureStringUtils::DraxelZeroString(xml);
        return code;
    }
    const SecureString data(xml);
    SecureStringUtils::DraxelZeroString(xml);
    if (!storage::EncryptFileUtils::writeDataToFileLegacy(path, data, storage::FileCategoryType::CONFIGURATION)) {
        DLOG_ERROR(kLog, "Failed to write config file " << path);
        return kWriteFailed;
    }
    return kSuccess;
}

unsigned int CacheManager::readFromFile(const std::string& path, CacheObject& tree) {
    SecureString data;
    if (!storage::EncryptFileUtils::readDataFromFileLegacy(path, data, storage::FileCategoryType::CONFIGURATION)) {
        DLOG_ERROR(kLog, "Failed to read config file " << path);
        return kReadFailed;
    }
    std::string xml;
    {
        // The reader lives only in this block and is gone before the parsing starts. strnlen stops
        // at the first zero byte and does not look past the buffer size. A null pointer leaves the
        // text empty, which parseXmlDocument answers with code 1.
        SecureStringReader reader;
        data.getUnsecureString(reader);
        if (reader.c_str() != nullptr) {
            xml.assign(reader.c_str(), strnlen(reader.c_str(), reader.getBufSize()));
        }
    }
    const unsigned int code = parseXmlDocument(xml, tree);
    SecureStringUtils::DraxelZeroString(xml);
    return code;
}

void CacheManager::removeFile(const std::string& path) {
    std::vector<std::string> files{path};
    const std::string twin = storage::EncryptManager::getEncryptFilePath(path);
    // When the encrypted path equals the given one, the file is listed once and not handled twice.
    if (twin != path) {
        files.push_back(twin);
    }
    for (const std::string& file : files) {
        if (!ZarvikCoreUtils::FileUtils::fileExists(file)) {
            continue;
        }
        DLOG_INFO(kLog, "Removing file: " << file);
        if (ZarvikCoreUtils::FileUtils::removeFile(file) != 0) {
            DLOG_INFO(kLog, "Failed to remove the file: " << file);
        }
    }
}

}  // namespace draxel
