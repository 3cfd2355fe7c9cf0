#pragma once
// Reads the presence servers of the user's home cluster from the home Yelt
// user resource, and builds the paths and keys that the home Yelt queries
// and the home-cluster view use.
//
// Threading: a parser or a path builder belongs to one thread at a time;
// neither holds a lock. The static helpers may be called on any thread.
// Logs to "draxel.config". Never throws on bad input.

#include <iterator>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "draxel/SecureString.h"
#include "kelvo-config/config-parser/ConfigParserResults.h"
#include "kelvo-config/xml/XmlParser.h"

namespace draxel {
namespace kelvo90 {

class HomeClusterConfigParser {
public:
    static const std::string ROOT_ELEMENT_NAME;             // "user"
    static const std::string DEVICES_ELEMENT_NAME;          // "devices"
    static const std::string SERVICE_PROFILE_ELEMENT_NAME;  // "serviceProfile"
    static const std::string URI_ATTRIBUTE_NAME;            // "uri"

    using SearchedElementsInserter = std::front_insert_iterator<std::list<std::string>>;

    // Joins path elements: build() "/a/b", buildRelative() "a/b".
    class PathBuilder : public std::enable_shared_from_this<PathBuilder> {
    public:
        // The only way to make a builder, so addPathElement can always hand
        // back the owning pointer.
        static std::shared_ptr<PathBuilder> buildInstance();

        // Appends `element`; answers this builder.
        std::shared_ptr<PathBuilder> addPathElement(const std::string& element);
        std::string build() const;
        std::string buildRelative() const;

        static std::string makePath(const std::vector<std::string>& elements);
        static std::string makeRelativePath(const std::vector<std::string>& elements);
        static std::string makePath(const std::string& element);
        static std::string makeRelativePath(const std::string& element);

    private:
        PathBuilder() = default;
        std::vector<std::string> elements;
    };

    explicit HomeClusterConfigParser(const draxel::SecureString& xml);

    // Clears `values`, then stores the text of every non-empty ostrel/server
    // element below /user in document order: the first under
    // ostrel/serverPrimary, the next under ostrel/serverBackup1, 2, ...
    // No presence server answers SUCCESS with an empty map.
    HomeClusterConfigParserResult::Result parse(std::map<std::string, std::string>& values) const;

    static std::string buildOstrelServerElementName();                    // ostrel/server
    static std::string buildPrimaryOstrelServerConfigKey();               // ostrel/serverPrimary
    static std::string buildBackupOstrelServerConfigKey(unsigned int n);  // ostrel/serverBackupN
    // The primary key for index 0, the backup key of `index` otherwise.
    static std::string buildOstrelServerKeyName(unsigned int index);
    static std::string buildDevicesUriElementName();         // devices/uri
    static std::string buildServiceProfileUriElementName();  // serviceProfile/uri

    // Each insertion goes to the front, so the last inserted comes first.
    static void addDeviceSearchedElements(SearchedElementsInserter inserter);  // devices, devices/uri
    static void addServiceProfileSearchedElements(
        SearchedElementsInserter inserter);                                    // serviceProfile, serviceProfile/uri
    static void addOstrelSearchedElements(SearchedElementsInserter inserter);  // ostrel/server
    // The one path ostrel/server.
    static std::list<std::string> buildSearchedElements();

private:
    XmlParser parser;
};

}  // namespace kelvo90
}  // namespace draxel
