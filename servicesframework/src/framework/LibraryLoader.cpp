/*
 * Registers the built-in service modules with a factory and keeps a record of the library
 * manifests found in the resources directory. Each Load call leads to LoadLibrariesStatically,
 * which moves to a thread with update access if needed, runs its work once, reads the manifests
 * and then injects the modules. The manifests only fill the records that getLibraryRecord and
 * getRecords answer; they do not decide which modules are injected. The records are guarded by
 * recordsLock_, while the loaded flag is tested and set under update access.
 */
#include "servicesframework/LibraryLoader.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdlib>

#include "draxel/MemoryManager.h"
#include "draxellogger/DraxelLogger.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "zarvikcoreutils/FileUtils.h"
#include "zarvikcoreutils/XmlParse.h"

// The module entries of the built-in service modules (each in its own module).
extern "C" void InjectSystemService(std::shared_ptr<DraxelUnified::UnifiedFactory> factory);
extern "C" void InjectConfigService(std::shared_ptr<DraxelUnified::UnifiedFactory> factory);
extern "C" void InjectQueltoCService(std::shared_ptr<DraxelUnified::UnifiedFactory> factory);

namespace DraxelUnified {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("library-loader");

constexpr const char kServicesDirectory[] = "services";

// Every factory made in this library gets a library loader.
const bool kCreatorInstalled = [] {
    // Runs during the static initialisation of this library, so the creator is in place before
    // ordinary code makes a factory.
    UnifiedFactory::setModuleLoaderCreator(LibraryLoader::creator());
    return true;
}();

// The type test comes first because the children of an element also include text nodes, such as
// the white space between tags.
bool elementNamed(xmlNodePtr node, const char* name) {
    return node->type == XML_ELEMENT_NODE && node->name &&
           xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

// xmlNodeGetContent answers an allocated copy, which has to be released with xmlFree; a null
// answer gives empty text.
std::string elementText(xmlNodePtr node) {
    std::string text;
    if (xmlChar* content = xmlNodeGetContent(node)) {
        text = reinterpret_cast<const char*>(content);
        xmlFree(content);
    }
    return text;
}

std::string attributeText(xmlNodePtr node, const char* name) {
    for (xmlAttrPtr attribute = node->properties; attribute; attribute = attribute->next) {
        if (attribute->name && xmlStrcmp(attribute->name, reinterpret_cast<const xmlChar*>(name)) == 0) {
            return LibraryLoader::extractStringFromXmlNode(attribute);
        }
    }
    return std::string();
}

// A missing attribute or text that is no number gives id 0.
std::uint32_t attributeId(xmlNodePtr node, const char* name) {
    return static_cast<std::uint32_t>(std::atoi(attributeText(node, name).c_str()));
}

// Trailing slashes are dropped first, so "/res/services/foo/" gives "foo" rather than an empty
// name.
std::string lastComponent(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') {
        trimmed.pop_back();
    }
    const auto slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

}  // namespace

ModuleLoaderCreator LibraryLoader::creator() {
    return [](const std::shared_ptr<UnifiedFactory>& factory) -> std::shared_ptr<ModuleLoader> {
        return std::make_shared<LibraryLoader>(factory);
    };
}

// The factory is held weakly, so the loader does not keep it alive; loading after the factory is
// gone does nothing.
LibraryLoader::LibraryLoader(const std::shared_ptr<UnifiedFactory>& factory) : factory_(factory) {
    (void)kCreatorInstalled;
}

void LibraryLoader::Startup() {}

void LibraryLoader::LoadLibrariesStatically() {
    auto factory = factory_.lock();
    if (!factory) {
        return;
    }
    auto dispatcher = factory->getServicesDispatcher();
    if (!dispatcher->checkForUpdateAccess()) {
        // The task calls this method again on the dispatcher, where the access test passes. It
        // holds a shared pointer to keep the loader alive until then, so the loader must be owned
        // by a shared_ptr.
        dispatcher->runOrWait([self = shared_from_this()] { self->LoadLibrariesStatically(); },
                              "LibraryLoader::LoadLibrariesStatically");
        return;
    }
    // Tested only after the access check: several threads may have queued the call, and all but
    // the first to run stop here.
    if (loadedStatically_.load()) {
        return;
    }
    if (kLog.isDebugEnabled()) {
        DLOG_DEBUG(kLog, "Invoking Static Loader");
    }
    // Set first: a module that looks up a service it has not registered yet
    // must not start a second injection.
    loadedStatically_.store(true);
    // The zeroing allocator and libxml2's global set-up, before the manifests
    // are parsed and the modules use libxml2 from several threads (normally
    // already done when the library was loaded).
    draxel::memorymanager::initialiseXmlLibrary();
    LoadManifests();
    InjectStaticServices(factory);
}

// The requested name or id is ignored in all six Load functions: the first request loads
// everything and later ones return at the loaded flag.
void LibraryLoader::LoadService(const std::string&) { LoadLibrariesStatically(); }
void LibraryLoader::LoadService(unsigned int) { LoadLibrariesStatically(); }
void LibraryLoader::LoadFeatureSet(const std::string&) { LoadLibrariesStatically(); }
void LibraryLoader::LoadFeatureSet(unsigned int) { LoadLibrariesStatically(); }
void LibraryLoader::LoadAuthenticator(unsigned int) { LoadLibrariesStatically(); }
void LibraryLoader::LoadAuthenticator(const std::string&) { LoadLibrariesStatically(); }

void LibraryLoader::LoadManifests() {
    DLOG_INFO(kLog, "Commencing Services Framework Library Loading");
    const std::string directory = ZarvikCoreUtils::FileUtils::getResourcesDirectory() + "/" + kServicesDirectory;
    std::vector<std::string> subDirectories;
    ZarvikCoreUtils::FileUtils::getSubDirectories(directory, false, subDirectories);
    DLOG_INFO(kLog, "Commencing Services Framework Library Loading: " << directory);
    for (const auto& subDirectory : subDirectories) {
        DLOG_INFO(kLog, "Commencing Services Framework Library Loading: " << subDirectory);
        LoadLibraryManifest(subDirectory);
    }
    DLOG_INFO(kLog, "Completed Services Framework Library Loading");
}

// The manifest is named after its directory: ".../services/foo" must hold "foo.xml". A missing
// file is logged and the other directories are still read.
void LibraryLoader::LoadLibraryManifest(const std::string& directory) {
    const std::string file = directory + "/" + lastComponent(directory) + ".xml";
    DLOG_INFO(kLog, "Processing file: " << file);
    if (ZarvikCoreUtils::FileUtils::fileExists(file)) {
        ProcessLibraryManifest(file);
    } else {
        DLOG_ERROR(kLog, "File: " << file << " doesn't exists");
    }
    DLOG_INFO(kLog, "Completed Processing");
}

// Builds one record from a manifest. The texts are copied into the record, so it does not depend
// on the parsed document, which is released when `parsed` goes out of scope.
void LibraryLoader::ProcessLibraryManifest(const std::string& file) {
    const ZarvikCoreUtils::XmlParseResult parsed = ZarvikCoreUtils::parseXmlFile(file);
    if (!parsed.doc) {
        DLOG_ERROR(kLog, "Error while loading Services Library manifest file " << file << ": " << parsed.error);
        return;
    }
    xmlDocPtr document = parsed.doc.get();
    auto record = std::make_shared<LibraryRecord>();
    xmlNodePtr root = xmlDocGetRootElement(document);
    if (!root) {
        DLOG_ERROR(kLog, " ");
    } else {
        // Adds to the name and id lists together, so that an index means the same entry in both.
        // For that reason an invalid name is logged but still stored, in its original spelling.
        auto addNamed = [&file](xmlNodePtr entry, const char* kind, std::vector<std::string>& names,
                                std::vector<std::uint32_t>& ids) {
            const std::string name = attributeText(entry, "name");
            std::string key;
            if (!toRegistryKey(name, key)) {
                DLOG_ERROR(kLog, kind << name << " referenced in \"" << file << "\" is not valid.");
                key = name;
            }
            names.push_back(key);
            ids.push_back(attributeId(entry, "id"));
        };
        for (xmlNodePtr child = root->children; child; child = child->next) {
            if (elementNamed(child, "name")) {
                record->name = elementText(child);
            } else if (elementNamed(child, "path")) {
                // The element holds the bare library name: "foo" is recorded as "libfoo.dylib".
                // The path is only stored here, not opened.
                record->path.append("lib" + elementText(child) + ".dylib");
            } else if (elementNamed(child, "services")) {
                for (xmlNodePtr entry = child->children; entry; entry = entry->next) {
                    if (elementNamed(entry, "service")) {
                        addNamed(entry, "The service: ", record->services, record->serviceIds);
                    }
                }
            } else if (elementNamed(child, "featuresets")) {
                for (xmlNodePtr entry = child->children; entry; entry = entry->next) {
                    if (elementNamed(entry, "featureset")) {
                        addNamed(entry, "The featureSet: ", record->featureSets, record->featureSetIds);
                    }
                }
            } else if (elementNamed(child, "authenticators")) {
                for (xmlNodePtr entry = child->children; entry; entry = entry->next) {
                    if (elementNamed(entry, "authenticator")) {
                        // Authenticator names are kept as written; unlike services and feature
                        // sets they are not turned into registry keys.
                        record->authenticatorIds.push_back(attributeId(entry, "id"));
                        record->authenticatorNames.push_back(attributeText(entry, "name"));
                    }
                }
            }
        }
    }
    // A document without a root element also ends in the error branch, since its record has
    // neither path nor name. The lock covers only the append, not the parsing.
    if (!record->path.empty() && !record->name.empty()) {
        draxel::ScopedLock lock(recordsLock_);
        records_.push_back(record);
    } else {
        DLOG_ERROR(kLog, "No library specified in Services Library Manifest " << file);
    }
}

// Searches in loading order, so if two manifests list the same id the earlier record is answered;
// an unknown id gives an empty pointer.
std::shared_ptr<LibraryRecord> LibraryLoader::getLibraryRecord(std::uint32_t serviceId) {
    draxel::ScopedLock lock(recordsLock_);
    for (const auto& record : records_) {
        for (auto id : record->serviceIds) {
            if (id == serviceId) {
                return record;
            }
        }
    }
    return nullptr;
}

// Drops the records only. Injected services stay registered and the loaded flag stays set, so a
// later Load call does not read the manifests again.
void LibraryLoader::UnloadLibraries() {
    draxel::ScopedLock lock(recordsLock_);
    records_.clear();
}

// Answers a copy of the list, which the caller can walk without the lock; the records themselves
// are shared with the loader.
std::vector<std::shared_ptr<LibraryRecord>> LibraryLoader::getRecords() {
    draxel::ScopedLock lock(recordsLock_);
    return records_;
}

// Joins the text and CDATA children, since libxml2 may split an attribute's value over several
// nodes. Other node types are skipped, and a null attribute gives empty text.
std::string LibraryLoader::extractStringFromXmlNode(_xmlAttr* attribute) {
    std::string text;
    if (!attribute) {
        return text;
    }
    for (xmlNodePtr child = attribute->children; child; child = child->next) {
        if ((child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) && child->content) {
            text += reinterpret_cast<const char*>(child->content);
        }
    }
    return text;
}

// Turns "Scope::Name" into the nested-name form of the Itanium C++ ABI, where a length precedes
// each part: "Config::Service" becomes "N6Config7ServiceE". Exactly two parts are needed;
// "Service" or "A::B::C" answers false and leaves `key` untouched.
bool LibraryLoader::toRegistryKey(const std::string& name, std::string& key) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    while (start <= name.size()) {
        const auto found = name.find("::", start);
        const auto end = found == std::string::npos ? name.size() : found;
        // Empty parts are skipped, so "::A::B" gives the same key as "A::B".
        if (end > start) {
            parts.push_back(name.substr(start, end - start));
        }
        if (found == std::string::npos) {
            break;
        }
        start = found + 2;
    }
    if (parts.size() != 2) {
        return false;
    }
    key = "N" + std::to_string(parts[0].size()) + parts[0] + std::to_string(parts[1].size()) + parts[1] + "E";
    return true;
}

// Runs the modules' entries in a fixed order, each with its own shared pointer to the factory.
// LoadLibrariesStatically calls this after setting its flag, so lookups made by a module during
// injection do not start it again.
void InjectStaticServices(std::shared_ptr<UnifiedFactory> factory) {
    InjectSystemService(factory);
    InjectConfigService(factory);
    InjectQueltoCService(factory);
}

}  // namespace DraxelUnified
