/*
 * Turns XML into a map of settings plus a set of sensitive keys, and turns such a map back into
 * XML. The three readers empty the value map, obtain a libxml2 document and pass it to
 * parseXmlConfig, which walks two levels: groups under the root, then one element for each
 * setting. The cache writer builds the same two-level shape in memory, so the same walk can read
 * it back, and hands it to the encrypted file helpers. Several working copies of values are
 * overwritten after use, and that fixes the order of some steps.
 */
#include "configservice/XmlConfigParser.h"

#include <libxml/parser.h>
#include <libxml/xmlwriter.h>

#include <cstring>

#include "ConfigFileSafety.h"
#include "XmlWriterSupport.h"
#include "configservice/ConfigConstants.h"
#include "draxel/AtomicFileWriter.h"
#include "draxel/SecureString.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelstorage/EncryptFileUtils.h"
#include "zarvikcoreutils/FileUtils.h"
#include "zarvikcoreutils/StringUtils.h"
#include "zarvikcoreutils/XmlParse.h"

namespace DraxelUnified {

static const draxellogger::Logger& kLog = draxellogger::getLogger("ConfigService-XmlConfigParser");

using ConfigXml::BufferFree;
using ConfigXml::WriterFree;
using ConfigXml::X;
using draxel::SecureStringUtils;
using draxel::storage::FileCategoryType;
using ZarvikCoreUtils::FileUtils;

namespace {

// The encrypted reader and the encrypted writer both take their category from here, so one path
// gets the same category in both directions. The match is case-sensitive and looks at the whole
// path, directories included.
FileCategoryType::FileCategory categoryOf(const std::string& path) {
    return path.find("UrlProvisioningConfigStore") != std::string::npos ? FileCategoryType::DEFAULT
                                                                        : FileCategoryType::CONFIGURATION;
}

// These two keys count as sensitive even when the element carries no sensitive attribute. The
// comparison ignores case because parseXmlGroup passes a lower-cased key while
// extractXmlStringFromXmlNode passes the element name as written.
bool isWellKnownSensitive(const std::wstring& key) {
    return ZarvikCoreUtils::caseInsensitiveStringEquals(key, L"ConnectionPassword") ||
           ZarvikCoreUtils::caseInsensitiveStringEquals(key, L"QadConnectionPassword");
}

// Overwrites the text content copied from a well-known sensitive element.
void zeroTextChildren(xmlNode* element) {
    for (xmlNode* child = element->children; child; child = child->next) {
        if ((child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) && child->content) {
            // The length is measured before the overwrite, since the text has no length of its own
            // once its first byte is zero.
            SecureStringUtils::DraxelZeroMemory(child->content, xmlStrlen(child->content));
        }
        // Nested elements hold their text in their own children, so a structured value needs the
        // recursion.
        if (child->children) zeroTextChildren(child);
    }
}

// Moves the document out of the parse result into shared ownership, with XmlDocFreer as the
// deleter. A failed parse gives a pointer that tests false, which is what the readers check.
std::shared_ptr<xmlDoc> own(ZarvikCoreUtils::XmlParseResult parsed) {
    return std::shared_ptr<xmlDoc>(parsed.doc.release(), XmlDocFreer());
}

// The name is given for XML that does not come from a file and so has no path.
ZarvikCoreUtils::XmlParseOptions documentOptions() {
    ZarvikCoreUtils::XmlParseOptions options;
    options.name = "xmlDocument";
    return options;
}

// Text allocated by libxml2 has to go back through xmlFree, so a unique_ptr with the default
// delete would not do.
struct XmlTextFree {
    void operator()(xmlChar* text) const { xmlFree(text); }
};

}  // namespace

// Swaps whatever follows the last dot for "dat", or appends it when there is no dot: "cache.xml"
// becomes "cache.dat" and "cache" becomes "cache.dat". Here the result is used for log messages;
// the storage calls receive the original path.
std::string getEncryptedFileName(const std::string& path) {
    const std::string::size_type dot = path.rfind('.');
    if (dot == std::string::npos) return path + ".dat";
    return path.substr(0, dot) + ".dat";
}

bool XmlConfigParser::readFromFile(const std::string& path, ConfigValueMap& keys, XmlSensitiveKeys& sensitiveKeys) {
    // Cleared before the first check, so a failed read leaves no values from an earlier one. The
    // sensitive keys are not cleared, only added to.
    keys.clear();
    if (!FileUtils::fileExists(path)) return false;
    std::shared_ptr<xmlDoc> doc = own(ZarvikCoreUtils::parseXmlFile(path));
    if (!doc) {
        DLOG_WARNING(kLog, "XML in file did not exist or is an invalid XML document: " << path);
        return false;
    }
    return parseXmlConfig(doc, keys, sensitiveKeys);
}

bool XmlConfigParser::readFromEncryptedFile(const std::string& path, ConfigValueMap& keys,
                                            XmlSensitiveKeys& sensitiveKeys) {
    // As in readFromFile, the values are emptied first and every failure below returns with an
    // empty map.
    keys.clear();
    const FileCategoryType::FileCategory category = categoryOf(path);
    draxel::SecureString text;
    if (!draxel::storage::EncryptFileUtils::readDataFromFileLegacy(path, text, category)) {
        DLOG_WARNING(kLog, "Failed to read XML document: " << path << " or " << getEncryptedFileName(path));
        // Runs when the file cannot be read or decrypted, and again below when the decrypted text
        // is not XML. In both cases it comes before the return, so the caller has not yet had a
        // chance to write a new file to this path.
        ConfigFileSafety::keepUnreadableEncryptedFile(path);
        return false;
    }
    draxel::SecureStringReader reader;
    text.getUnsecureString(reader);
    std::string plain(reader.c_str(), reader.getBufSize());
    // The parser gets the text up to the first NUL, not the full buffer size, so a terminator or
    // padding at the end of the buffer is not taken for content.
    std::shared_ptr<xmlDoc> doc = own(ZarvikCoreUtils::parseXml(plain.c_str(), std::strlen(plain.c_str())));
    // Done before the result is tested, so the decrypted text is overwritten whether or not it
    // parsed.
    SecureStringUtils::DraxelZeroString(plain);
    if (!doc) {
        DLOG_WARNING(kLog, "XML in file did not exist or is an invalid XML document: " << path << " or "
                                                                                       << getEncryptedFileName(path));
        ConfigFileSafety::keepUnreadableEncryptedFile(path);
        return false;
    }
    return parseXmlConfig(doc, keys, sensitiveKeys);
}

bool XmlConfigParser::readFromMemory(const std::string& xml, ConfigValueMap& keys, XmlSensitiveKeys& sensitiveKeys) {
    keys.clear();
    if (xml.empty()) return false;
    // No null check here: parseXmlConfig reports a document that failed to parse.
    std::shared_ptr<xmlDoc> doc = own(ZarvikCoreUtils::parseXml(xml, documentOptions()));
    return parseXmlConfig(doc, keys, sensitiveKeys);
}

// Returns true once a root element exists, even if it holds no settings, so true with an empty map
// is a valid result. All groups fill the same map, which makes the first group win when two groups
// hold the same key.
bool XmlConfigParser::parseXmlConfig(std::shared_ptr<xmlDoc> doc, ConfigValueMap& keys,
                                     XmlSensitiveKeys& sensitiveKeys) {
    if (!doc) {
        DLOG_ERROR(kLog,
                   "\n************\nError Invalid XML syntax detected - Unable to read xml configuration.\n"
                   "************");
        return false;
    }
    xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!root) {
        DLOG_WARNING(kLog, "XML document root element not available.");
        return false;
    }
    for (xmlNode* group = root->children; group; group = group->next) {
        // White space and comments between groups are nodes too and are passed over here.
        if (group->type == XML_ELEMENT_NODE) parseXmlGroup(doc.get(), group, keys, sensitiveKeys);
    }
    return true;
}

// Adds one entry for each child element whose key is not in the map yet. With <Foo>1</Foo>
// followed by <foo>2</foo>, both names become "foo", the second is skipped and the value stays
// "1".
void XmlConfigParser::parseXmlGroup(xmlDoc* doc, xmlNode* group, ConfigValueMap& keys,
                                    XmlSensitiveKeys& sensitiveKeys) {
    for (xmlNode* element = group->children; element; element = element->next) {
        if (element->type != XML_ELEMENT_NODE || !element->name) continue;
        const std::wstring key =
            ZarvikCoreUtils::toLowercase(ZarvikCoreUtils::toWideString(reinterpret_cast<const char*>(element->name)));
        if (keys.find(key) != keys.end()) continue;

        bool structured = false;
        for (xmlNode* child = element->children; child; child = child->next) {
            // One child that is neither text nor CDATA, even a comment, makes the value
            // structured. It is then kept as markup instead of plain text.
            if (child->type != XML_TEXT_NODE && child->type != XML_CDATA_SECTION_NODE) {
                structured = true;
                break;
            }
        }
        const bool wellKnown = isWellKnownSensitive(key);
        std::string narrow = structured ? extractXmlStringFromXmlNode(doc, element) : extractStringFromXmlNode(element);
        // Must follow the extraction, which reads the same memory that is zeroed here.
        if (wellKnown) zeroTextChildren(element);
        std::wstring value = ZarvikCoreUtils::toWideString(narrow);
        SecureStringUtils::DraxelZeroString(narrow);
        // Applied before the value is stored, so the map receives the adjusted value.
        DisableP2PCallOnFips::DisableP2PCallConfigValueOnFips(key, value);
        keys.emplace(key, value);
        // The map holds its own copy, so wiping the local one does not affect the stored value.
        SecureStringUtils::DraxelZeroWstring(value);
        if (parseSensitiveAttribute(element)) sensitiveKeys.insert(key);
    }
}

// Joins the text and CDATA pieces and trims the result once at the end, so white space between two
// pieces survives. For example, " a " followed by CDATA "b " gives "a b". An element without
// children gives an empty string.
std::string XmlConfigParser::extractStringFromXmlNode(xmlNode* node) {
    if (!node || !node->children || !node->children->content) return std::string();
    std::string text;
    for (xmlNode* child = node->children; child; child = child->next) {
        if ((child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) && child->content) {
            text += reinterpret_cast<const char*>(child->content);
        }
    }
    std::string trimmed = ZarvikCoreUtils::trim(text);
    SecureStringUtils::DraxelZeroString(text);
    return trimmed;
}

std::string XmlConfigParser::extractXmlStringFromXmlNode(xmlDoc* doc, xmlNode* node) {
    std::unique_ptr<xmlBuffer, BufferFree> buffer(xmlBufferCreate());
    if (!buffer) return std::string();
    // The dump covers the element itself as well as its content, so the value of <a><b>1</b></a>
    // begins with <a>, not with <b>.
    xmlNodeDump(buffer.get(), doc, node, 0, 0);
    std::string text(reinterpret_cast<const char*>(buffer->content), buffer->use);
    // The buffer is overwritten only after its content has been copied to the result, which the
    // caller wipes in turn.
    if (isWellKnownSensitive(ZarvikCoreUtils::toWideString(reinterpret_cast<const char*>(node->name)))) {
        SecureStringUtils::DraxelZeroMemory(buffer->content, buffer->use);
    }
    return text;
}

bool XmlConfigParser::parseSensitiveAttribute(xmlNode* node) {
    for (xmlAttr* attribute = node->properties; attribute; attribute = attribute->next) {
        if (!attribute->name) continue;
        // The attribute name is matched without regard to case, and the first match decides. An
        // empty value counts as not sensitive.
        if (ZarvikCoreUtils::toLowercase(reinterpret_cast<const char*>(attribute->name)) != "sensitive") continue;
        std::string value;
        if (xmlChar* content = xmlNodeListGetString(node->doc, attribute->children, 1)) {
            value = reinterpret_cast<const char*>(content);
            // xmlNodeListGetString returns a newly allocated string that the caller must release.
            xmlFree(content);
        }
        return !value.empty() && ZarvikCoreUtils::toBool(value);
    }
    return false;
}

bool XmlConfigParser::isValidElementName(const std::wstring& key) {
    if (key.empty()) return false;
    const std::string name = ZarvikCoreUtils::toString(key);
    if (name.empty()) return false;
    // xmlValidateName returns 0 for a valid name, and its second argument forbids surrounding
    // blanks. "1abc" fails because a name cannot start with a digit. "a:b" passes that test, so
    // the colon, which marks a namespace prefix, is refused separately.
    return xmlValidateName(X(name.c_str()), 0) == 0 && name.find(':') == std::string::npos;
}

// Leaves text untouched on failure. Invalid keys are skipped with a warning and do not count as a
// failure, but the first failed writer call ends the loop.
bool XmlConfigParser::buildCacheDocument(const ConfigValueMap& values, const XmlSensitiveKeys& sensitiveKeys,
                                         std::string& text) {
    std::unique_ptr<xmlBuffer, BufferFree> buffer(xmlBufferCreate());
    if (!buffer) return false;
    // Declared after the buffer so that an early return destroys the writer first, while the
    // buffer it writes to still exists.
    std::unique_ptr<xmlTextWriter, WriterFree> writer(xmlNewTextWriterMemory(buffer.get(), 0));
    if (!writer) return false;
    xmlTextWriterSetIndent(writer.get(), 1);
    bool ok = xmlTextWriterStartDocument(writer.get(), nullptr, "utf-8", nullptr) >= 0 &&
              xmlTextWriterStartElement(writer.get(), X("Quelto")) >= 0 &&
              xmlTextWriterStartElement(writer.get(), X("CachedConfig")) >= 0;
    for (auto it = values.begin(); ok && it != values.end(); ++it) {
        // An element must be named after its key; a key that cannot name an
        // element would make the whole file unreadable, so it stays out.
        if (!isValidElementName(it->first)) {
            DLOG_WARNING(kLog,
                         "Key is not a valid XML element name, not cached: " << ZarvikCoreUtils::toString(it->first));
            continue;
        }
        const std::string key = ZarvikCoreUtils::toString(it->first);
        std::string value = ZarvikCoreUtils::toString(it->second);
        ok = xmlTextWriterStartElement(writer.get(), X(key.c_str())) >= 0;
        if (ok && sensitiveKeys.count(it->first) != 0) {
            ok = xmlTextWriterWriteAttribute(writer.get(), X("sensitive"), X("true")) >= 0;
        }
        ok = ok && xmlTextWriterWriteString(writer.get(), X(value.c_str())) >= 0 &&
             xmlTextWriterEndElement(writer.get()) >= 0;
        SecureStringUtils::DraxelZeroString(value);
    }
    // Ending the document also closes the two outer elements, which have no end call of their own.
    ok = ok && xmlTextWriterEndDocument(writer.get()) >= 0;
    // Freeing the writer flushes what it still holds into the buffer, so this has to happen before
    // the buffer is read.
    writer.reset();
    if (ok) {
        text.assign(reinterpret_cast<const char*>(buffer->content), buffer->use);
        ConfigXml::lowerCaseEncodingName(text);
    }
    SecureStringUtils::DraxelZeroMemory(buffer->content, buffer->use);
    return ok;
}

bool XmlConfigParser::writeToFile(const std::string& path, const ConfigValueMap& values) {
    return writeToFile(path, values, XmlSensitiveKeys());
}

bool XmlConfigParser::writeToFile(const std::string& path, const ConfigValueMap& values,
                                  const XmlSensitiveKeys& sensitiveKeys) {
    const std::string parent = FileUtils::getParentDirectory(path);
    if (!parent.empty() && !FileUtils::fileExists(parent)) FileUtils::createDirectoryStructure(parent);
    std::string text;
    // The document is built completely before the file is touched, so a failure here leaves an
    // existing file as it was.
    if (!buildCacheDocument(values, sensitiveKeys, text)) return false;
    const bool ok =
        draxel::storage::EncryptFileUtils::writeDataToFileLegacy(path, draxel::SecureString(text), categoryOf(path));
    SecureStringUtils::DraxelZeroString(text);
    DLOG_INFO(kLog, "data written to file: " << getEncryptedFileName(path));
    return ok;
}

// Unlike the overloads that take a map, this one writes unencrypted text to the path as given. The
// string is parsed first, and XML that does not parse never reaches the file.
bool XmlConfigParser::writeToFile(const std::string& path, const std::string& xml) {
    const ZarvikCoreUtils::XmlParseResult parsed = ZarvikCoreUtils::parseXml(xml, documentOptions());
    if (!parsed.doc) return false;
    xmlChar* text = nullptr;
    int size = 0;
    // libxml2's own serialisation, as a plain file.
    xmlDocDumpMemory(parsed.doc.get(), &text, &size);
    if (text == nullptr || size < 0) return false;
    // Takes over the dumped text so that both returns below release it.
    std::unique_ptr<xmlChar, XmlTextFree> owned(text);
    FileUtils::createParentDirectory(path);
    const draxel::AtomicWriteResult result =
        draxel::writeFileAtomically(path, owned.get(), static_cast<std::size_t>(size));
    if (!result.ok()) {
        DLOG_WARNING(kLog, result.message());
        return false;
    }
    return true;
}

}  // namespace DraxelUnified
