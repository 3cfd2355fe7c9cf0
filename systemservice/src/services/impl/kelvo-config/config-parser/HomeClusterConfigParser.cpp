/*
 * Turns the user XML into a flat map of server addresses, and holds the helpers that spell the
 * paths and keys involved. A parse asks the XML parser for the relative paths from
 * buildSearchedElements below the absolute root path, then renames each server element it gets
 * back by its position. The search and the renaming both take the element name from
 * buildOstrelServerElementName, so the two stay in step when that name changes. The device and
 * service profile helpers play no part in parse.
 */
#include "kelvo-config/config-parser/HomeClusterConfigParser.h"

#include "ResultConversion.h"
#include "draxellogger/DraxelLogger.h"

namespace draxel {
namespace kelvo90 {

namespace {
const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.config");

const char kPathSeparator[] = "/";
const char kUriElementName[] = "uri";
const char kOstrelElementName[] = "ostrel";
const char kServerElementName[] = "server";
const char kPrimarySuffix[] = "Primary";
const char kBackupSuffix[] = "Backup";
}  // namespace

// These strings are built during start-up, and the order across source files is not fixed, so
// static initializers elsewhere must not read them.
const std::string HomeClusterConfigParser::ROOT_ELEMENT_NAME = "user";
const std::string HomeClusterConfigParser::DEVICES_ELEMENT_NAME = "devices";
const std::string HomeClusterConfigParser::SERVICE_PROFILE_ELEMENT_NAME = "serviceProfile";
const std::string HomeClusterConfigParser::URI_ATTRIBUTE_NAME = "uri";

std::shared_ptr<HomeClusterConfigParser::PathBuilder> HomeClusterConfigParser::PathBuilder::buildInstance() {
    // The constructor is private, which std::make_shared could not reach, hence the plain new. The
    // shared_ptr must exist before addPathElement runs, because shared_from_this needs an owner.
    return std::shared_ptr<PathBuilder>(new PathBuilder());
}

std::shared_ptr<HomeClusterConfigParser::PathBuilder> HomeClusterConfigParser::PathBuilder::addPathElement(
    const std::string& element) {
    elements.push_back(element);
    // Calls can be chained, but they all change this one builder; no copy is made.
    return shared_from_this();
}

std::string HomeClusterConfigParser::PathBuilder::build() const { return makePath(elements); }

std::string HomeClusterConfigParser::PathBuilder::buildRelative() const { return makeRelativePath(elements); }

// Puts a separator before every element, so an empty list gives an empty string and not "/".
std::string HomeClusterConfigParser::PathBuilder::makePath(const std::vector<std::string>& elements) {
    std::string path;
    for (const auto& element : elements) path += kPathSeparator + element;
    return path;
}

std::string HomeClusterConfigParser::PathBuilder::makeRelativePath(const std::vector<std::string>& elements) {
    std::string path;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        // The first element gets no separator: "ostrel" and "server" become "ostrel/server".
        if (i != 0) path += kPathSeparator;
        path += elements[i];
    }
    return path;
}

std::string HomeClusterConfigParser::PathBuilder::makePath(const std::string& element) {
    return makePath(std::vector<std::string>{element});
}

std::string HomeClusterConfigParser::PathBuilder::makeRelativePath(const std::string& element) { return element; }

HomeClusterConfigParser::HomeClusterConfigParser(const draxel::SecureString& xml) : parser(xml) {}

HomeClusterConfigParserResult::Result HomeClusterConfigParser::parse(std::map<std::string, std::string>& values) const {
    if (!values.empty()) {
        DLOG_WARNING(kLog, "Home yelt config map is not empty, it will be cleared");
        values.clear();
    }
    const auto searched = buildSearchedElements();
    NameValueList found;
    const auto result = parser.searchForElements(PathBuilder::makePath(ROOT_ELEMENT_NAME),
                                                 std::vector<std::string>(searched.begin(), searched.end()), found);
    // Must be tested before the general failure check, since convertXmlParserResult would turn
    // this result into PARSING_FAILURE. The map is already empty here.
    if (result == XmlParserResult::ELEMENT_DOES_NOT_EXIST) {
        DLOG_INFO(kLog, "no Ostrel info specified in the home cluster xml");
        return HomeClusterConfigParserResult::SUCCESS;
    }
    if (result != XmlParserResult::SUCCESS) {
        DLOG_ERROR(kLog, "Parsing failure: " << result);
        return convertXmlParserResult<HomeClusterConfigParserResult>(result);
    }
    DLOG_INFO(kLog, "successfully parsed home yelt file");
    const std::string serverName = buildOstrelServerElementName();
    unsigned int counter = 0;
    for (const auto& pair : found) {
        // Skipped before the counter moves, so empty elements leave no gap in the numbering: the
        // texts "", "a", "b" store "a" as the primary and "b" as backup 1.
        if (pair.second.empty()) continue;
        std::string key = pair.first;
        // The post-increment hands index 0 to the first server and 1 to the second, giving each
        // its own key.
        if (pair.first == serverName) key = buildOstrelServerKeyName(counter++);
        DLOG_DEBUG(kLog, "Adding Halvex server to map: key = " << key << " value = " << pair.second);
        values[key] = pair.second;
    }
    DLOG_DEBUG(kLog, "added config values to map");
    return HomeClusterConfigParserResult::SUCCESS;
}

std::string HomeClusterConfigParser::buildOstrelServerElementName() {
    return PathBuilder::makeRelativePath(std::vector<std::string>{kOstrelElementName, kServerElementName});
}

std::string HomeClusterConfigParser::buildPrimaryOstrelServerConfigKey() {
    return buildOstrelServerElementName() + kPrimarySuffix;
}

// Calling this with 0 gives "ostrel/serverBackup0", a key that buildOstrelServerKeyName does not
// produce, as it maps 0 to the primary.
std::string HomeClusterConfigParser::buildBackupOstrelServerConfigKey(unsigned int n) {
    return buildOstrelServerElementName() + kBackupSuffix + std::to_string(n);
}

std::string HomeClusterConfigParser::buildOstrelServerKeyName(unsigned int index) {
    return index == 0 ? buildPrimaryOstrelServerConfigKey() : buildBackupOstrelServerConfigKey(index);
}

std::string HomeClusterConfigParser::buildDevicesUriElementName() {
    return PathBuilder::makeRelativePath(std::vector<std::string>{DEVICES_ELEMENT_NAME, kUriElementName});
}

std::string HomeClusterConfigParser::buildServiceProfileUriElementName() {
    return PathBuilder::makeRelativePath(std::vector<std::string>{SERVICE_PROFILE_ELEMENT_NAME, kUriElementName});
}

// The inserter is passed by value, yet the copy still writes into the caller's list. After both
// insertions that list starts with "devices/uri", followed by "devices".
void HomeClusterConfigParser::addDeviceSearchedElements(SearchedElementsInserter inserter) {
    *inserter++ = DEVICES_ELEMENT_NAME;
    *inserter++ = buildDevicesUriElementName();
}

void HomeClusterConfigParser::addServiceProfileSearchedElements(SearchedElementsInserter inserter) {
    *inserter++ = SERVICE_PROFILE_ELEMENT_NAME;
    *inserter++ = buildServiceProfileUriElementName();
}

void HomeClusterConfigParser::addOstrelSearchedElements(SearchedElementsInserter inserter) {
    *inserter++ = buildOstrelServerElementName();
}

std::list<std::string> HomeClusterConfigParser::buildSearchedElements() {
    std::list<std::string> elements;
    addOstrelSearchedElements(std::front_inserter(elements));
    return elements;
}

}  // namespace kelvo90
}  // namespace draxel
