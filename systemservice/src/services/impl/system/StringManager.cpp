/*
 * Keeps localised texts in a map of service id to key to text and fills it on demand from XML
 * files. A lookup that misses asks the factory for the service's library record, derives the file
 * prefix and directory from the record's name, loads the files and looks once more. Loading walks
 * the Service and String elements and writes each text into that same map, so what is written
 * later wins. A change of locale empties the map, and the next lookup with loading allowed fills
 * it again.
 */
#include "system/StringManager.h"

#include <cstdlib>
#include <utility>

#include "LocalisedXml.h"
#include "draxellogger/DraxelLogger.h"
#include "servicesframework/LibraryLoader.h"
#include "servicesframework/UnifiedFactory.h"
#include "zarvikcoreutils/FileUtils.h"
#include "zarvikcoreutils/XmlParse.h"

namespace DraxelUnified {

namespace {
const draxellogger::Logger& kLog = draxellogger::getLogger("string-manager");
constexpr char kResourceType[] = "RT_STRING";
}  // namespace

StringManager::StringManager(std::shared_ptr<UnifiedFactory> factory) : factory_(std::move(factory)) {}

std::string StringManager::getLocalString(std::uint32_t serviceId, const std::string& key, bool load) {
    const auto service = strings_.find(serviceId);
    if (service != strings_.end()) {
        const auto found = service->second.find(key);
        if (found != service->second.end()) {
            return found->second;
        }
    }
    if (load) {
        const auto record = factory_ ? factory_->getLibraryRecord(serviceId) : nullptr;
        // Without a factory or a record there is no name to build a path from, so the answer is
        // empty and no error is logged.
        if (!record) {
            return std::string();
        }
        const std::string& separator = ZarvikCoreUtils::FileUtils::FileSeparator();
        loadLocalStrings(
            record->name + "Strings_",
            ZarvikCoreUtils::FileUtils::getResourcesDirectory() + separator + "services" + separator + record->name,
            record->handle);
        // Passing false limits the recursion to one retry: a key that the files lack too ends in
        // the error log below instead of loading again.
        return getLocalString(serviceId, key, false);
    }
    DLOG_ERROR(kLog, "Unable to load the localized string matching '" << key << "' for service " << serviceId);
    return std::string();
}

void StringManager::setLocalString(std::uint32_t serviceId, const std::string& key, const std::string& text) {
    strings_[serviceId][key] = text;
}

void StringManager::setLocale(const std::string& locale) {
    if (locale == locale_) {
        return;
    }
    // A hit never reaches the files, so texts kept here would go on being returned in the old
    // language. Texts put in by setLocalString share the map and go as well.
    strings_.clear();
    locale_ = locale;
}

void StringManager::loadLocalStrings(const std::string& prefix, const std::string& directory, void* handle) {
    DLOG_INFO(kLog, "Loading localized string XML with prefix " << prefix << " for locale " << locale_);
    const std::string first = prefix + "en-US.xml";
    // With prefix "MailStrings_" and locale "de-DE" the files are MailStrings_en-US.xml, then
    // MailStrings_de-DE.xml. The order matters: the second overwrites shared keys, and keys it
    // lacks keep the en-US text.
    const std::string second = prefix + locale_ + ".xml";
    loadLocalStringsResource(first, kResourceType, directory, handle);
    if (second != first) {
        loadLocalStringsResource(second, kResourceType, directory, handle);
    }
}

// The resource type and the handle are accepted but not used; the text comes from a file on disk.
// A missing file is logged and skipped, so the other locale file still counts.
void StringManager::loadLocalStringsResource(const std::string& fileName, const std::string&,
                                             const std::string& directory, void*) {
    DLOG_INFO(kLog, "Loading localized string XML " << fileName);
    const std::string path = directory + ZarvikCoreUtils::FileUtils::FileSeparator() + fileName;
    if (!ZarvikCoreUtils::FileUtils::fileExists(path)) {
        DLOG_ERROR(kLog, "Could not load localised strings file: " << path);
        return;
    }
    const auto parsed = ZarvikCoreUtils::parseXmlFile(path);
    loadLocalStringsXml(parsed.doc.get());
}

void StringManager::loadLocalStringsXml(xmlDoc* document) {
    xmlNode* root = document ? xmlDocGetRootElement(document) : nullptr;
    if (root == nullptr) {
        DLOG_ERROR(kLog, "Error reading localized strings XML");
        return;
    }
    ProcessServiceNodes(root);
}

void StringManager::ProcessServiceNodes(xmlNode* root) {
    for (xmlNode* node = root->children; node != nullptr; node = node->next) {
        if (!localisedxml::isElement(node, "Service")) {
            continue;
        }
        std::uint32_t serviceId = 0;
        // A Service element without an id is skipped together with all its strings.
        if (ProcessServiceAttributes(node, serviceId)) {
            ProcessStringNode(node, serviceId);
        }
    }
}

bool StringManager::ProcessServiceAttributes(xmlNode* service, std::uint32_t& serviceId) {
    std::string id;
    if (!localisedxml::firstAttribute(service, "id", id)) {
        return false;
    }
    serviceId = static_cast<std::uint32_t>(std::atoi(id.c_str()));
    return true;
}

void StringManager::ProcessStringNode(xmlNode* service, std::uint32_t serviceId) {
    for (xmlNode* node = service->children; node != nullptr; node = node->next) {
        if (localisedxml::isElement(node, "String")) {
            ProcessStringAttributes(node, serviceId);
        }
    }
}

void StringManager::ProcessStringAttributes(xmlNode* string, std::uint32_t serviceId) {
    std::string code;
    if (!localisedxml::firstAttribute(string, "code", code)) {
        return;
    }
    // The text is copied into the map, so nothing points into the document afterwards. A code that
    // occurs twice keeps its last text.
    strings_[serviceId][code] = localisedxml::firstChildText(string);
}

}  // namespace DraxelUnified
