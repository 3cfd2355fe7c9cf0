/*
 * Reads an update description from XML into an UpdateInfo and decides whether a version is newer
 * than the running one. parseUpdateInfo picks one element to read from, the matching "App" or else
 * the root, and copies its known children into the fields; isNewerVersion is independent of it and
 * works on plain values. Neither keeps state between calls.
 */
#include "update/UpdateInfo.h"

#include <libxml/tree.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "draxellogger/DraxelLogger.h"
#include "zarvikcoreutils/XmlParse.h"
#include "zarvikcoreutils/XmlUtils.h"

namespace DraxelUnified {

namespace {
const draxellogger::Logger& kLog = draxellogger::getLogger("draxel-unified.services.SystemServiceImpl");

// The type is tested first because child lists also hold text and comment nodes, such as the
// blanks between elements. The name must match exactly, including case.
bool named(xmlNodePtr node, const char* name) {
    return node->type == XML_ELEMENT_NODE && node->name != nullptr &&
           std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// An "App" without a "name" attribute does not match, even for an empty applicationName.
bool appNamed(xmlNodePtr node, const std::string& applicationName) {
    if (!named(node, "App")) {
        return false;
    }
    xmlAttrPtr attribute = xmlHasProp(node, reinterpret_cast<const xmlChar*>("name"));
    return attribute != nullptr && ZarvikCoreUtils::XmlUtils::extractStringFromXmlNode(attribute) == applicationName;
}

// The C library's reading: leading digits (after blanks and a sign), 0 when
// there are none; values beyond the range are capped.
std::int32_t readBuildNumber(const std::string& text) {
    // "12.3" gives 12 and "99999999999" gives 2147483647. Text without digits gives 0, which
    // available() accepts as a build number, unlike the -1 that stays when the element is absent.
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (value > INT32_MAX) {
        return INT32_MAX;
    }
    if (value < INT32_MIN) {
        return INT32_MIN;
    }
    return static_cast<std::int32_t>(value);
}
}  // namespace

bool parseUpdateInfo(const std::string& body, const std::string& applicationName, UpdateInfo& info) {
    // Reset before parsing, so a failed parse leaves the start values and nothing from an earlier
    // file.
    info = UpdateInfo();
    ZarvikCoreUtils::XmlParseOptions options;
    options.name = "update.xml";
    auto parsed = ZarvikCoreUtils::parseXml(body, options);
    if (!parsed) {
        DLOG_ERROR(kLog, "Failed to parse update XML");
        return false;
    }
    DLOG_DEBUG(kLog, "Parsing auto-update XML");
    xmlNodePtr root = xmlDocGetRootElement(parsed.doc.get());
    if (root == nullptr) {
        DLOG_ERROR(kLog, "rootNode is Null: break");
        return true;
    }
    xmlNodePtr chosen = root;
    // The loop does not stop at a match, so the last "App" with this name wins. Once one matches,
    // elements directly under the root are no longer read.
    for (xmlNodePtr child = root->children; child != nullptr; child = child->next) {
        if (appNamed(child, applicationName)) {
            chosen = child;
        }
    }
    for (xmlNodePtr child = chosen->children; child != nullptr; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) {
            continue;
        }
        if (named(child, "LatestBuildNum")) {
            info.latestBuildNumber = readBuildNumber(ZarvikCoreUtils::XmlUtils::extractStringFromXmlNode(child));
        } else if (named(child, "LatestVersion")) {
            info.latestVersion = ZarvikCoreUtils::XmlUtils::extractStringFromXmlNode(child);
        } else if (named(child, "Message")) {
            info.message = ZarvikCoreUtils::XmlUtils::extractStringFromXmlNode(child);
        } else if (named(child, "DownloadURL")) {
            info.downloadUrl = ZarvikCoreUtils::XmlUtils::extractStringFromXmlNode(child);
        } else if (named(child, "Mandatory")) {
            // Only the exact text "true" sets the flag; "TRUE" or "1" leaves it false.
            info.mandatory = ZarvikCoreUtils::XmlUtils::extractStringFromXmlNode(child) == "true";
        } else if (named(child, "AllowUpdatesViaTrelvay")) {
            info.allowUpdatesViaEdge = ZarvikCoreUtils::XmlUtils::extractStringFromXmlNode(child) == "true";
        }
    }
    return true;
}

bool isNewerVersion(const std::string& currentVersion, std::int32_t currentBuildNumber,
                    const std::string& latestVersion, std::int32_t latestBuildNumber) {
    std::istringstream current(currentVersion);
    std::istringstream latest(latestVersion);
    for (;;) {
        // Parts compare as numbers: from "12.5" to "12.10" the second pass finds 10 > 5 and
        // returns true. For "14.0" and "14.0.1" the third read fails on the shorter text, so the
        // build numbers decide.
        long currentPart = 0;
        long latestPart = 0;
        current >> currentPart;
        latest >> latestPart;
        if (current.fail() || latest.fail()) {
            break;
        }
        if (currentPart != latestPart) {
            return latestPart > currentPart;
        }
        // Skips the separator, on which the next number read would otherwise fail. At the end of
        // the text this sets the fail state, which ends the loop on the next pass.
        current.get();
        latest.get();
    }
    return currentBuildNumber < latestBuildNumber;
}

}  // namespace DraxelUnified
