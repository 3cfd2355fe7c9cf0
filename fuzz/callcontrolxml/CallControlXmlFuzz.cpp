// The call-control XML parser: every operation over the input with a fixed
// set of XPaths, and the cache manager's reading through it.

#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "cache/CacheManager.h"
#include "draxel/SecureString.h"
#include "kelvo-config/xml/XmlParser.h"

using namespace draxel::kelvo90;

namespace {

// Runs one input through the XML parser and then through the cache manager. The parser is built
// once from the text, and each XPath is put to that same object, so a call that disturbed its
// state would show in later ones. Results must lie in the known range, and searches must agree
// with what they collected. The list mixes ordinary paths with attribute, text, comment and
// namespace nodes, a count() that yields a number, an unclosed predicate and an empty string.
const std::vector<std::string> kXPaths = {
    "/",
    "/*",
    "//*",
    "/r",
    "/r/a",
    "//a/@v",
    "//@*",
    "//text()",
    "//comment()",
    "//namespace::*",
    "/*/*[2]",
    "count(//*)",
    "/r[",
    "",
    "/versionInformation/capabilities",
    "/clusterUser/userHomeCluster/yeltNode",
};
const std::vector<std::string> kNames = {"a", "b", "version", "capabilities/usersResourceAuthEnabled", "v", "id"};

// Relies on SUCCESS being the lowest and INVALID_ARGUMENT the highest result: a code added outside
// that span would fail the checks.
bool valid(XmlParserResult::Result result) {
    return result >= XmlParserResult::SUCCESS && result <= XmlParserResult::INVALID_ARGUMENT;
}

std::size_t size(const XmlTreeObject& tree) {
    // The node itself counts as 1, so a root with two leaf children gives 3.
    std::size_t count = 1;
    for (const auto& child : tree.children) count += size(child);
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zarvikfuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t length) {
    const std::string text(reinterpret_cast<const char*>(data), length);
    const XmlParser parser{draxel::SecureString(text)};
    (void)parser.getRootNode();
    for (const auto& xpath : kXPaths) {
        std::string content = "stale";
        FUZZ_CHECK(valid(parser.parseTextContentOfElement(xpath, content)), "text result out of range");
        // The list starts non-empty and is not cleared before the child-element calls below, so
        // they also meet earlier entries.
        NameValueList pairs{{"stale", ""}};
        FUZZ_CHECK(valid(parser.parseAttributesAsNameValuePairs(xpath, pairs)), "attribute result out of range");
        // The false pass uses limits 1 and 0, the true pass 0xffffffff for both, so the smallest
        // and largest values are covered.
        for (const bool flag : {false, true}) {
            FUZZ_CHECK(
                valid(parser.parseChildElementsAsNameValuePairs(xpath, pairs, flag ? 0xffffffffu : 1, flag, !flag)),
                "children result out of range");
            std::vector<SingleXmlObject> objects;
            FUZZ_CHECK(valid(parser.getXmlObject(xpath, objects, flag ? 0xffffffffu : 0, flag, flag)),
                       "objects result out of range");
        }
        NameValueList found;
        const XmlParserResult::Result elements = parser.searchForElements(xpath, kNames, found);
        FUZZ_CHECK(valid(elements), "element search result out of range");
        FUZZ_CHECK((elements == XmlParserResult::SUCCESS) == !found.empty(), "element search answer and result");
        // Without this, element hits could pass for attribute hits in the check below.
        found.clear();
        const XmlParserResult::Result attributes = parser.searchForAttributes(xpath, kNames, found);
        FUZZ_CHECK(valid(attributes), "attribute search result out of range");
        FUZZ_CHECK((attributes == XmlParserResult::SUCCESS) == !found.empty(), "attribute search answer and result");
    }
    XmlTreeObject tree;
    const XmlParserResult::Result whole = parser.getXmlObject(tree);
    FUZZ_CHECK(valid(whole), "tree result out of range");
    FUZZ_CHECK(whole != XmlParserResult::SUCCESS || size(tree) >= 1, "a tree without its root");
    // Holds both ways: empty text must give this result, and non-empty text, however malformed,
    // must give another.
    FUZZ_CHECK(text.empty() == (whole == XmlParserResult::XML_DATA_NOT_SET), "empty text and its result");

    // The cache manager over the same text; what it reads it writes again.
    draxel::CacheManager manager;
    draxel::CacheObject read;
    if (manager.parseXmlDocument(text, read) == 0) {
        std::string written;
        (void)manager.createXmlDocument(read, written);
    }
    return 0;
}
