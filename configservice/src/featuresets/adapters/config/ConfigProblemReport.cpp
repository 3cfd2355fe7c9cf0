// The problem-report dump of the whole configuration: every listed store but
// the built-in defaults, without sensitive keys, and the stored discovery and
// sign-on files.

#include <libxml/xmlwriter.h>

#include "configservice/ConfigConstants.h"
#include "configservice/ConfigStoreManager.h"
#include "configservice/XmlConfigParser.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelstorage/EncryptFileUtils.h"
#include "zarvikcoreutils/FileUtils.h"
#include "zarvikcoreutils/StringUtils.h"

namespace DraxelUnified {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("ConfigService-ConfigStoreManager");

const char* const kProblemReportFiles[] = {"home-yelt-info.xml", "service-location.xml", "SSOAuthInfoStore.xml"};

// The pointer is good only as long as the string lives. A temporary, as in xml(std::to_string(5)),
// lasts until the end of the full expression, so pass the result straight to a call and do not
// keep it.
const xmlChar* xml(const std::string& text) { return reinterpret_cast<const xmlChar*>(text.c_str()); }

}  // namespace

// Replaces out with one XML document in two parts: the stores' values, written through libxml2
// while storesLock_ is held, then the text of the stored files.
void ConfigStoreManager::getAllConfigForPRT(std::wstring& out) {
    out = L"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<AllConfigs>\n";
    {
        draxel::ScopedLock lock(storesLock_);
        xmlBufferPtr buffer = xmlBufferCreate();
        // If the buffer or the writer cannot be made, the stores' part is left out and the files
        // still follow.
        xmlTextWriterPtr writer = buffer ? xmlNewTextWriterMemory(buffer, 0) : nullptr;
        if (writer) {
            xmlTextWriterSetIndent(writer, 1);
            xmlTextWriterStartElement(writer, xml("AllMemoryConfigs"));
            for (const auto& store : stores_) {
                const std::string name = store->getName();
                if (name == ConfigConstants::DEFAULTS_CONFIG_FILE_NAME) {
                    continue;
                }
                const auto keys = store->getKeys();
                if (keys.empty()) {
                    continue;
                }
                xmlTextWriterStartElement(writer, xml("store"));
                xmlTextWriterWriteAttribute(writer, xml("name"), xml(name));
                xmlTextWriterWriteAttribute(writer, xml("priority"), xml(std::to_string(store->getPriority())));
                for (const auto& key : keys) {
                    // A key that cannot name an element would leave the dump
                    // malformed; it stays out like a sensitive one.
                    if (isKeyOrAliasSensitive(key) || !XmlConfigParser::isValidElementName(key)) {
                        continue;
                    }
                    std::wstring value;
                    // The answer is not checked: value is new for each key, so a store that leaves
                    // it alone gives an empty element.
                    store->getValue(key, value);
                    // The writer escapes the text, so a value holding an ampersand or an angle
                    // bracket does not break the document.
                    xmlTextWriterWriteElement(writer, xml(ZarvikCoreUtils::toString(key)),
                                              xml(ZarvikCoreUtils::toString(value)));
                }
                xmlTextWriterEndElement(writer);
            }
            xmlTextWriterEndElement(writer);
            xmlFreeTextWriter(writer);  // flushes into the buffer
            out += ZarvikCoreUtils::toWideString(std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                                                             static_cast<std::size_t>(xmlBufferLength(buffer))));
        }
        if (buffer) {
            // The writer does not own the buffer, so it outlives xmlFreeTextWriter, can be read
            // after the flush and has to be freed separately.
            xmlBufferFree(buffer);
        }
    }
    // Runs after storesLock_ is released, so slow disk reads do not hold up lookups. A file that
    // cannot be read is logged and skipped.
    for (const char* file : kProblemReportFiles) {
        const std::string path = ZarvikCoreUtils::FileUtils::getConfigDirectory() + "/" + file;
        draxel::SecureString data;
        if (!draxel::storage::EncryptFileUtils::readDataFromFileLegacy(
                path, data, draxel::storage::FileCategoryType::CONFIGURATION)) {
            DLOG_ERROR(kLog, "Failed to read config file " << path);
            continue;
        }
        draxel::SecureStringReader reader;
        data.getUnsecureString(reader);
        std::string text(reader.c_str(), reader.getBufSize());
        // XML allows a declaration only at the very start of a document, and out already has one.
        // With version 1.0 alone in the declaration, "?>" is found at 19 and the first 21
        // characters go.
        const auto declarationEnd = text.find("?>");
        if (declarationEnd != std::string::npos) {
            text.erase(0, declarationEnd + 2);
        }
        out += ZarvikCoreUtils::toWideString(text);
        draxel::SecureStringUtils::DraxelZeroString(text);
    }
    out += L"\n</AllConfigs>";
}

}  // namespace DraxelUnified
