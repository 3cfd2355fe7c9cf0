/*
 * Fills a login token from a page, an XML answer or a URL query and tells whether the result is
 * usable. ParseXML() first turns its input into well-formed XML through getXmlFromHtml(), then
 * picks one of two path tables by the marker element it finds; ParseURL() looks its values up by
 * key in the split query. Both write the same members, which isEmpty(), isValid() and the getters
 * read. The factories drop the parse result, so a page that could not be read yields a token for
 * which isEmpty() is true.
 */
#include "system/NubraToken.h"

#include <libxml/xpath.h>

#include "draxellogger/DraxelLogger.h"
#include "system/SSOTokenHelper.h"
#include "zarvikcoreutils/StringUtils.h"
#include "zarvikcoreutils/XmlParse.h"
#include "zarvikcoreutils/XmlUtils.h"

namespace DraxelUnified {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("NubraToken-Logger");

using draxel::SecureStringUtils;

// Compared byte for byte. A page without exactly this title goes through the HTML-to-text
// conversion in getXmlFromHtml() instead.
const char kSignOnPageTitle[] = "<title>Pelquin Single Sign On</title>";
const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// libxml2 objects need their own free functions; with these deleters the early returns release
// them too.
struct XPathContextFreer {
    void operator()(xmlXPathContextPtr context) const { xmlXPathFreeContext(context); }
};
struct XPathObjectFreer {
    void operator()(xmlXPathObjectPtr object) const { xmlXPathFreeObject(object); }
};

// The result is an ordinary string outside the protection of SecureString, so a caller that holds
// sensitive text in it has to wipe it, as getXmlFromHtml() does with the received page.
std::string reveal(const draxel::SecureString& secret) {
    draxel::SecureStringReader reader;
    secret.getUnsecureString(reader);
    return std::string(reader.c_str(), reader.getBufSize());
}

bool selectsNodes(xmlXPathContextPtr context, const char* xpath) {
    std::unique_ptr<xmlXPathObject, XPathObjectFreer> result(
        xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(xpath), context));
    // libxml2 can report an empty node set with a null nodesetval, so the pointer is tested before
    // nodeNr is read. A failed evaluation gives a null result and counts as no match.
    return result && result->type == XPATH_NODESET && result->nodesetval != nullptr && result->nodesetval->nodeNr > 0;
}

// The text from the first "<title>" to the end of the first "</boshurl>"
// inside the federatedSSO root; the text unchanged when either is missing.
std::string wrapXmlInSSORootNode(const std::string& text) {
    const std::size_t begin = text.find("<title>");
    const std::size_t end = text.find("</boshurl>");
    if (begin == std::string::npos || end == std::string::npos) return text;
    const std::size_t stop = end + std::string("</boshurl>").size();
    // The closing tag may come before the title. With "</boshurl>" at 0 and "<title>" at 20, stop
    // is 10, so the part is empty; without the test, 10 - 20 would wrap around to a huge length.
    std::string part = stop > begin ? text.substr(begin, stop - begin) : std::string();
    std::string wrapped = std::string(kDeclaration) + "<federatedSSO>" + part + "</federatedSSO>";
    SecureStringUtils::DraxelZeroString(part);
    return wrapped;
}

// Returns either an empty string or well-formed XML. Input that is already well formed is only
// trimmed, a sign-on page is cut down to its token elements, and other text is converted from HTML
// before the same cut.
std::string getXmlFromHtml(const draxel::SecureString& page) {
    std::string received = reveal(page);
    std::string trimmed = ZarvikCoreUtils::trim(received);
    if (trimmed.empty()) {
        SecureStringUtils::DraxelZeroString(received);
        return trimmed;
    }
    if (ZarvikCoreUtils::XmlUtils::checkXmlIsWellFormed_safe(trimmed.c_str())) {
        SecureStringUtils::DraxelZeroString(received);
        return trimmed;
    }
    std::string wrapped;
    if (trimmed.find(kSignOnPageTitle) != std::string::npos) {
        wrapped = wrapXmlInSSORootNode(trimmed);
    } else {
        // "&nbsp;" is not one of XML's five predefined entities, so a literal one left in the
        // wrapped text would fail the check below.
        ZarvikCoreUtils::replaceAll(received, "&nbsp;", "");
        ZarvikCoreUtils::replaceAll(received, "\r\n", "");
        std::string text = ZarvikCoreUtils::XmlUtils::convertHTMLToPlainText(received, false);
        wrapped = wrapXmlInSSORootNode(text);
        SecureStringUtils::DraxelZeroString(text);
    }
    SecureStringUtils::DraxelZeroString(received);
    SecureStringUtils::DraxelZeroString(trimmed);
    // wrapXmlInSSORootNode() hands its input back unchanged when a marker is missing, so the
    // result can still be arbitrary text. Such text is wiped and reported as empty.
    if (!wrapped.empty() && !ZarvikCoreUtils::XmlUtils::checkXmlIsWellFormed_safe(wrapped.c_str())) {
        SecureStringUtils::DraxelZeroString(wrapped);
        return std::string();
    }
    return wrapped;
}

// Line breaks removed, a leading run of "-" and blanks dropped, white space
// trimmed at both ends.
void filter(std::string& text) {
    if (text.empty()) return;
    ZarvikCoreUtils::replaceAll(text, "\r\n", "");
    ZarvikCoreUtils::replaceAll(text, "\r", "");
    ZarvikCoreUtils::replaceAll(text, "\n", "");
    const std::size_t first = text.find_first_not_of("- ");
    text.erase(0, first == std::string::npos ? text.size() : first);
    ZarvikCoreUtils::trim_safe(text);
}

}  // namespace

NubraToken::NubraToken() = default;
NubraToken::~NubraToken() = default;

std::shared_ptr<NubraToken> NubraToken::createFromHTML(const draxel::SecureString& page) {
    auto token = std::make_shared<NubraToken>();
    (void)token->ParseXML(page);
    return token;
}

std::shared_ptr<NubraToken> NubraToken::createFromURL(const draxel::SecureString& url) {
    auto token = std::make_shared<NubraToken>();
    (void)token->ParseURL(url);
    return token;
}

bool NubraToken::isEmpty() { return token_.empty(); }

bool NubraToken::isValid() {
    // The lifetime is looked at only when the token text passes. The warning is the same for both
    // failures and carries no token text.
    if (SSOTokenHelper::validateToken(token_) && SSOTokenHelper::validateExpiry(timeToLive_)) return true;
    DLOG_WARNING(kLog, "Invalid Token Data Encountered!");
    return false;
}

std::string NubraToken::getUserName() { return userName_; }
draxel::SecureString NubraToken::getToken() { return token_; }
std::string NubraToken::getServiceUrl() { return serviceUrl_; }
std::string NubraToken::getQueltoCluster() { return queltoCluster_; }
std::string NubraToken::getBoshUrl() { return boshUrl_; }
long NubraToken::getTimeToLiveSec() { return timeToLive_; }

// The members are written only after a marker element was found, so a false result leaves them as
// they were before the call.
bool NubraToken::ParseXML(const draxel::SecureString& page) {
    std::string xml = getXmlFromHtml(page);
    if (!ZarvikCoreUtils::XmlUtils::checkXmlIsWellFormed_safe(xml.c_str())) {
        SecureStringUtils::DraxelZeroString(xml);
        return false;
    }
    ZarvikCoreUtils::XmlParseOptions options;
    options.recover = true;
    options.mergeCdata = true;
    ZarvikCoreUtils::XmlParseResult parsed = ZarvikCoreUtils::parseXml(xml, options);
    SecureStringUtils::DraxelZeroString(xml);
    if (!parsed) return false;
    // Declared after parsed, so it is freed before the document it points into.
    std::unique_ptr<xmlXPathContext, XPathContextFreer> context(xmlXPathNewContext(parsed.doc.get()));
    if (!context) return false;

    const char* const* paths = nullptr;
    // Both tables must keep the same order, because the code below reads them by index: 0 user
    // name, 1 token, 2 service URL, 3 cluster, 4 BOSH URL, 5 time to live.
    static const char* const kFederated[] = {"//federatedSSO/screenname", "//federatedSSO/token",
                                             "//federatedSSO/serviceurl", "//federatedSSO/xmppqueltocluster",
                                             "//federatedSSO/boshurl",    "//federatedSSO/timetolive"};
    static const char* const kLoginResponse[] = {
        "//LoginResponse/returnmsg/username",   "//LoginResponse/returnmsg/token",
        "//LoginResponse/returnmsg/serviceurl", "//LoginResponse/returnmsg/xmppqueltocluster",
        "//LoginResponse/returnmsg/boshurl",    "//LoginResponse/returnmsg/timetolive"};
    // The federated form wins if both markers are present. A LoginResponse is recognised by its
    // result element being there, whatever value that holds.
    if (selectsNodes(context.get(), "//federatedSSO/title")) {
        paths = kFederated;
    } else if (selectsNodes(context.get(), "//LoginResponse/response/result")) {
        paths = kLoginResponse;
    } else {
        return false;
    }
    using ZarvikCoreUtils::XmlUtils::extractStringUsingXmlPath;
    xmlDocPtr doc = parsed.doc.get();
    userName_ = extractStringUsingXmlPath(doc, paths[0]);
    std::string token = extractStringUsingXmlPath(doc, paths[1]);
    token_ = draxel::SecureString(token);
    SecureStringUtils::DraxelZeroString(token);
    serviceUrl_ = extractStringUsingXmlPath(doc, paths[2]);
    queltoCluster_ = extractStringUsingXmlPath(doc, paths[3]);
    boshUrl_ = extractStringUsingXmlPath(doc, paths[4]);
    timeToLive_ = ZarvikCoreUtils::toLong(extractStringUsingXmlPath(doc, paths[5]));
    // Only these three values are filtered; leading dashes or blanks in the user name or token
    // stay as extracted.
    filter(serviceUrl_);
    filter(queltoCluster_);
    filter(boshUrl_);
    return true;
}

// Unlike ParseXML(), this overwrites every member even when it returns false: text whose key is
// missing from the query becomes empty.
bool NubraToken::ParseURL(const draxel::SecureString& url) {
    SSOTokenHelper::Fields fields = SSOTokenHelper::tokeniseString(url, "?");
    const auto value = [&fields](const char* key) {
        const auto it = fields.find(key);
        return it == fields.end() ? draxel::SecureString() : it->second;
    };
    token_ = value("token");
    userName_ = reveal(value("username"));
    // The query calls the service URL "primaryserver", whereas the XML forms call it "serviceurl".
    serviceUrl_ = reveal(value("primaryserver"));
    queltoCluster_ = reveal(value("xmppqueltocluster"));
    boshUrl_ = reveal(value("boshurl"));
    std::string ttl = reveal(value("timetolive"));
    timeToLive_ = SSOTokenHelper::readLifetime(ttl);
    SecureStringUtils::DraxelZeroString(ttl);
    return !token_.empty();
}

}  // namespace DraxelUnified
