#include "systemservice/CacheManager.h"

#include <libxml/tree.h>

#include <cstring>
#include <vector>

#include "draxel/SecureString.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelstorage/EncryptFileUtils.h"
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

bool isXmlName(const std::string& name) {
    return !name.empty() && xmlValidateName(reinterpret_cast<const xmlChar*>(name.c_str()), 0) == 0;
}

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

// The text and CDATA children of an element, concatenated as they stand.
std::string elementText(const xmlNode* element) {
    std::string text;
    for (const xmlNode* child = element->children; child != nullptr; child = child->next) {
        if ((child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) && child->content != nullptr) {
            text += reinterpret_cast<const char*>(child->content);
        }
    }
    return text;
}

void copyElement(const xmlNode* element, CacheObject& node) {
    node.setObjectName(reinterpret_cast<const char*>(element->name));
    node.setObjectData(elementText(element));
    for (const xmlAttr* attribute = element->properties; attribute != nullptr; attribute = attribute->next) {
        std::string value;
        if (xmlChar* text = xmlNodeListGetString(element->doc, attribute->children, 1)) {
            value = reinterpret_cast<const char*>(text);
            xmlFree(text);
        }
        node.addAttribute({reinterpret_cast<const char*>(attribute->name), value});
    }
    for (const xmlNode* child = element->children; child != nullptr; child = child->next) {
        if (child->type == XML_ELEMENT_NODE) {
            CacheObject copy;
            copyElement(child, copy);
            node.addChildObject(copy);
        }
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
    const auto parsed = ZarvikCoreUtils::parseXml(xml);
    const xmlNode* root = parsed.doc ? xmlDocGetRootElement(parsed.doc.get()) : nullptr;
    if (root == nullptr) {
        return kInvalidXml;
    }
    copyElement(root, tree);
    if (tree.getObjectName().empty()) {
        return kInvalidXml;
    }
    DLOG_INFO(kLog, "Parsing XML document: " << tree.toString());
    return kSuccess;
}

unsigned int CacheManager::writeToFile(const CacheObject& tree, const std::string& path) {
    std::string xml;
    const unsigned int code = createXmlDocument(CacheObject(tree), xml);
    if (code != kSuccess) {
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
