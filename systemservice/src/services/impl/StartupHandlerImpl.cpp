#include "systemservice/StartupHandlerImpl.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlversion.h>

#include <utility>

#include "draxellogger/DraxelLogger.h"
#include "servicesframework/UnifiedFactory.h"
#include "zarvikcoreutils/FileUtils.h"
#include "zarvikcoreutils/StringUtils.h"
#include "zarvikcoreutils/XmlParse.h"

namespace DraxelUnified {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("StartupHandler");

const char kConfigFileName[] = "StartupHandlerConfig.xml";

bool isElement(xmlNodePtr node, const char* name) {
    return node != nullptr && node->type == XML_ELEMENT_NODE && node->name != nullptr &&
           xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

// The element's text and CDATA children, concatenated.
std::string textOf(xmlNodePtr node) {
    std::string text;
    for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
        if ((child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) && child->content != nullptr) {
            text += reinterpret_cast<const char*>(child->content);
        }
    }
    return text;
}

}  // namespace

StartupHandlerImpl::StartupHandlerImpl(std::shared_ptr<UnifiedFactory> factory) : factory_(std::move(factory)) {}

std::shared_ptr<std::vector<unsigned int>> StartupHandlerImpl::GetSelectableAuthenticators() {
    auto ids = std::make_shared<std::vector<unsigned int>>();
    loadConfig();
    for (const auto& entry : selectableAuthenticators_) {
        if (entry.empty()) {
            continue;
        }
        unsigned int id = ZarvikCoreUtils::toUnsignedInt(entry, 0);
        if (id == 0 && factory_) {
            id = factory_->getAuthenticatorId(entry);
        }
        if (id != 0) {
            ids->push_back(id);
        }
    }
    return ids;
}

bool StartupHandlerImpl::loadConfig() { return loadConfig(kConfigFileName); }

bool StartupHandlerImpl::loadConfig(const std::string& fileName) {
    if (configLoaded_) {
        return true;
    }
    DLOG_DEBUG(kLog, "Loading Config");
    const std::string path = ZarvikCoreUtils::FileUtils::getResourcesDirectory() +
                             ZarvikCoreUtils::FileUtils::FileSeparator() +
                             ZarvikCoreUtils::FileUtils::getFilePrefixForTests() + fileName;
    DLOG_INFO(kLog, "StartupHandlerConfig File " << path);
    ZarvikCoreUtils::XmlParseResult parsed = ZarvikCoreUtils::parseXmlFile(path);
    if (!parsed.doc) DLOG_ERROR(kLog, "Not read: " << parsed.error);
    return loadConfigFromDOM(parsed.doc.release());
}

bool StartupHandlerImpl::loadConfigFromXML(const std::string& text) {
    DLOG_INFO(kLog, "Entering loadConfigFromXML");
    if (configLoaded_) {
        return true;
    }
    ZarvikCoreUtils::XmlParseOptions options;
    options.name = "config.xml";
    ZarvikCoreUtils::XmlParseResult parsed = ZarvikCoreUtils::parseXml(text, options);
    if (!parsed.doc) DLOG_ERROR(kLog, "Not read: " << parsed.error);
    return loadConfigFromDOM(parsed.doc.release());
}

void StartupHandlerImpl::ResetConfig() {
    DLOG_INFO(kLog, "ResetConfig");
    configLoaded_ = false;
}

bool StartupHandlerImpl::loadConfigFromDOM(xmlDocPtr document) {
    DLOG_INFO(kLog, "Entering loadConfigFromDOM");
    if (document == nullptr) {
        DLOG_ERROR(kLog, "Error while loading configuration xml");
        return configLoaded_;
    }
    std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> owner(document, xmlFreeDoc);
    xmlNodePtr root = xmlDocGetRootElement(document);
    if (root == nullptr) {
        DLOG_ERROR(kLog, "Error Reading XML Config");
        return configLoaded_;
    }
    DLOG_INFO(kLog, "Parsing Dom");
    processDeploymentXml(root);
    configLoaded_ = true;
    return configLoaded_;
}

void StartupHandlerImpl::processDeploymentXml(xmlNodePtr root) {
    DLOG_DEBUG(kLog, "Entering processDeploymentXml ");
    selectableAuthenticators_.clear();
    for (xmlNodePtr child = root->children; child != nullptr; child = child->next) {
        if (!isElement(child, "selectableAuthenticators")) {
            continue;
        }
        for (xmlNodePtr entry = child->children; entry != nullptr; entry = entry->next) {
            if (isElement(entry, "authenticator")) {
                selectableAuthenticators_.push_back(ZarvikCoreUtils::trim(textOf(entry)));
            }
        }
    }
}

}  // namespace DraxelUnified
