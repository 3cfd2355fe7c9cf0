/*
 * Finds authenticator ids by service name and service kinds by authenticator id, using an XML file
 * in the resources directory and two constant tables. AuthenticatorMap's id lookups parse the file
 * anew on each call, through a mapper that turns its "authenticator" elements into a list.
 * XmlDocHandler owns the libxml2 tree, and node pointers it hands out are valid only while that
 * tree lives. Its edits change the tree and then save the whole document, so one change to the
 * mappings can mean several writes. Nothing here takes a lock, so threads sharing a handler or
 * mapper must serialise their calls.
 */
#include "locationdiscovery/AuthenticatorMap.h"

#include <libxml/xmlsave.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <utility>

#include "draxel/AtomicFileWriter.h"
#include "draxellogger/DraxelLogger.h"
#include "zarvikcoreutils/FileUtils.h"
#include "zarvikcoreutils/XmlParse.h"

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("service-discovery");

struct KindRow {
    DraxelUnified::ServiceRecord::Type type;
    const char* name;
};
// Searched in both directions and the first match wins, so a type or a name should appear only
// once. Names are compared with their exact case.
constexpr KindRow kKinds[] = {
    {DraxelUnified::ServiceRecord::ADHOC, "ADHOC"},
    {DraxelUnified::ServiceRecord::CORVIX, "CORVIX"},
    {DraxelUnified::ServiceRecord::CORVIX_LEGACY, "CORVIX_LEGACY"},
    {DraxelUnified::ServiceRecord::RUVO, "RUVO"},
    {DraxelUnified::ServiceRecord::LORVIK, "LORVIK"},
    {DraxelUnified::ServiceRecord::NUBRA, "NUBRA"},
    {DraxelUnified::ServiceRecord::PLEXA, "PLEXA"},
    {DraxelUnified::ServiceRecord::EDGE, "EDGE"},
    {DraxelUnified::ServiceRecord::ALL, "ALL"},
};

// SRV label, service-name key and kind, in the table order of the kinds.
struct LabelRow {
    const char* label;
    const char* key;
    DraxelUnified::ServiceRecord::Type type;
};
namespace SN = DraxelUnified::ServiceName;
// Two lookups chain through this table: label to key, then key to type. The key is also what the
// "networkservice" attributes of the XML file are matched with. A kind may have several rows, as
// RUVO does, and ADHOC has none.
constexpr LabelRow kLabels[] = {
    {SN::CORVIX_MORVANE_YELT, "CORVIX_MORVANE_YELT", DraxelUnified::ServiceRecord::CORVIX},
    {SN::CORVIX_LEGACY_TFTP, "CORVIX_LEGACY_TFTP", DraxelUnified::ServiceRecord::CORVIX_LEGACY},
    {SN::CORVIX_LEGACY_TARNIC, "CORVIX_LEGACY_TARNIC", DraxelUnified::ServiceRecord::CORVIX_LEGACY},
    {SN::RUVO_SIP, "RUVO_SIP", DraxelUnified::ServiceRecord::RUVO},
    {SN::RUVO_SIPS, "RUVO_SIPS", DraxelUnified::ServiceRecord::RUVO},
    {SN::LORVIK_LORVIKLOGIN, "LORVIK_LORVIKLOGIN", DraxelUnified::ServiceRecord::LORVIK},
    {SN::NUBRA_XMPP_CLIENT, "NUBRA_XMPP_CLIENT", DraxelUnified::ServiceRecord::NUBRA},
    {SN::PLEXA_MORVANEWTP, "PLEXA_MORVANEWTP", DraxelUnified::ServiceRecord::PLEXA},
    {SN::EDGE_MORVANEEDGE, "EDGE_MORVANEEDGE", DraxelUnified::ServiceRecord::EDGE},
};

// The pointer is good only while the string lives. X("1.0") works as a call argument because the
// temporary lasts to the end of the full expression and libxml2 makes its own copy.
const xmlChar* X(const std::string& text) { return reinterpret_cast<const xmlChar*>(text.c_str()); }

// The id text read as a decimal number; 0 when it is not one.
unsigned decimalId(const std::string& text) {
    // Ten digits are enough for 4294967295, the largest 32-bit unsigned value, and the limit keeps
    // the sum below small.
    if (text.empty() || text.size() > 10) return 0;
    unsigned long value = 0;
    for (char c : text) {
        // Signs and blanks are refused as well: "-5" and " 5" give 0, while "007" gives 7. A
        // result of 0 can thus mean either a real zero or bad text.
        if (c < '0' || c > '9') return 0;
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    // With a 64-bit unsigned long, "4294967296" is one too large for a 32-bit unsigned and gives 0
    // instead of being cut down.
    return value > UINT_MAX ? 0 : static_cast<unsigned>(value);
}

}  // namespace

namespace draxel {

// ---- XmlDocHandler -------------------------------------------------------

XmlDocHandler::XmlDocHandler(std::string& path) : path_(path) { parseXmlFile(); }

XmlDocHandler::~XmlDocHandler() {
    // Frees the whole tree, and with it every node pointer handed out earlier.
    if (doc_ != nullptr) xmlFreeDoc(doc_);
}

void XmlDocHandler::parseXmlFile() {
    std::ifstream in(path_, std::ios::binary);
    // Any failure to open the file ends up as Missing, whatever the cause.
    if (!in.is_open()) {
        DLOG_ERROR(kLog, "XmlDocHandler: XML file: " << path_ << " does not exist");
        state_ = Missing;
        return;
    }
    // Peeking first tells an empty file from a malformed one; the parser alone would report both
    // as a parse failure.
    if (in.peek() == std::char_traits<char>::eof()) {
        DLOG_ERROR(kLog, "XmlDocHandler: XML file: " << path_ << " is empty");
        state_ = Empty;
        return;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ZarvikCoreUtils::XmlParseOptions options;
    options.name = path_;
    auto parsed = ZarvikCoreUtils::parseXml(text, options);
    if (!parsed.doc) {
        DLOG_ERROR(kLog, "XmlDocHandler: XML file: " << path_ << " parsing error");
        state_ = Unparsable;
        return;
    }
    // Ownership moves from the parse result to doc_, and from here on the destructor or
    // createNewXmlFile frees it.
    doc_ = parsed.doc.release();
    state_ = Parsed;
}

// `out` is set only for Parsed; otherwise the caller's pointer is left alone and the returned
// state tells the reason.
int XmlDocHandler::create(std::string& path, std::shared_ptr<XmlDocHandler>& out) {
    auto handler = std::make_shared<XmlDocHandler>(path);
    const int state = handler->getXMLState();
    switch (state) {
        case Parsed:
            out = std::move(handler);
            break;
        case Missing:
            DLOG_ERROR(kLog, "XmlDocHandler: XML file does not exist");
            break;
        case Unparsable:
            DLOG_ERROR(kLog, "XmlDocHandler: XML file parse error");
            break;
        // Takes in Empty, for which there is no message of its own here.
        default:
            DLOG_ERROR(kLog, "XmlDocHandler: XML file error");
            break;
    }
    return state;
}

xmlNodePtr XmlDocHandler::getRoot() const { return doc_ != nullptr ? xmlDocGetRootElement(doc_) : nullptr; }

xmlNodePtr XmlDocHandler::getFirstChildNode(xmlNodePtr node) const {
    // Steps over text and comment nodes, so callers see elements only. Null in gives null out,
    // which lets a loop start from a missing root and simply not run.
    return node != nullptr ? xmlFirstElementChild(node) : nullptr;
}

xmlNodePtr XmlDocHandler::getNextSibling(xmlNodePtr node) const {
    return node != nullptr ? xmlNextElementSibling(node) : nullptr;
}

std::string XmlDocHandler::getAttributeValue(xmlNodePtr node, const std::string& name) const {
    if (node == nullptr) return std::string();
    // xmlGetProp returns an allocated copy, which has to be freed here. A missing attribute and an
    // empty one both come back as an empty string.
    xmlChar* value = xmlGetProp(node, X(name));
    if (value == nullptr) return std::string();
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

std::string XmlDocHandler::getNodeValue(xmlNodePtr node, const std::string& name, unsigned index) const {
    unsigned position = 0;
    for (xmlNodePtr child = getFirstChildNode(node); child != nullptr; child = getNextSibling(child), ++position) {
        // The index counts all child elements, not just those called `name`. For <a/><b>x</b>,
        // asking for "b" gives an empty string at index 0 and "x" at index 1.
        if (position != index) continue;
        if (name != reinterpret_cast<const char*>(child->name)) return std::string();
        xmlChar* content = xmlNodeGetContent(child);
        std::string text = content != nullptr ? reinterpret_cast<const char*>(content) : "";
        xmlFree(content);
        return text;
    }
    return std::string();
}

void XmlDocHandler::setRoot(const std::string& name) {
    if (doc_ == nullptr) doc_ = xmlNewDoc(X("1.0"));
    xmlNodePtr root = xmlNewNode(nullptr, X(name));
    // libxml2 unlinks the old root and hands it back without freeing it. Once it is freed below,
    // pointers to nodes under the old root are no longer valid.
    xmlNodePtr old = xmlDocSetRootElement(doc_, root);
    if (old != nullptr) xmlFreeNode(old);
    saveFile();
}

// Works in memory only: the file keeps its content until something saves. The root is a
// placeholder that setRoot can replace.
void XmlDocHandler::createNewXmlFile() {
    if (doc_ != nullptr) xmlFreeDoc(doc_);
    doc_ = xmlNewDoc(X("1.0"));
    xmlDocSetRootElement(doc_, xmlNewNode(nullptr, X("root")));
    state_ = Parsed;
}

void XmlDocHandler::clearXml() {
    createNewXmlFile();
    saveFile();
}

xmlNodePtr XmlDocHandler::addChild(xmlNodePtr parent, const std::string& name, const std::string& content) {
    if (parent == nullptr || name.empty()) return nullptr;
    // xmlNewTextChild escapes characters such as & in the content, where xmlNewChild would read
    // them as markup. Empty content is passed as null, so the element gets no text node.
    xmlNodePtr child = xmlNewTextChild(parent, nullptr, X(name), content.empty() ? nullptr : X(content));
    // A failed save is only logged; the child is returned and stays in the tree, which is then
    // ahead of the file.
    saveFile();
    return child;
}

void XmlDocHandler::addAttribute(xmlNodePtr node, const std::string& name, const std::string& value) {
    if (node == nullptr || name.empty()) return;
    // Replaces the value if the node already has an attribute of that name. A null node was turned
    // away above, so the result of a refused addChild can be passed in directly.
    xmlSetProp(node, X(name), X(value));
    saveFile();
}

void XmlDocHandler::removeNode(xmlNodePtr node) {
    if (node == nullptr) return;
    // Unlinking comes first because xmlFreeNode does not detach the node; parent and siblings
    // would go on pointing at freed memory. A caller walking siblings has to fetch the next one
    // before this call.
    xmlUnlinkNode(node);
    xmlFreeNode(node);
    saveFile();
}

bool XmlDocHandler::saveFile() {
    xmlChar* buffer = nullptr;
    int size = 0;
    // Without a document the buffer stays null, and the call ends in the error branch below.
    if (doc_ != nullptr) xmlDocDumpFormatMemoryEnc(doc_, &buffer, &size, "UTF-8", 1);
    bool ok = buffer != nullptr && size >= 0;
    if (ok) {
        const auto written = writeFileAtomically(path_, buffer, static_cast<std::size_t>(size));
        ok = written.ok();
        if (!ok) DLOG_ERROR(kLog, "XmlDocHandler: Error in SaveFile (" << written.message() << ")");
    } else {
        DLOG_ERROR(kLog, "XmlDocHandler: Error in SaveFile");
    }
    if (buffer != nullptr) xmlFree(buffer);
    return ok;
}

// ---- AuthenticationIdMapperImpl -------------------------------------------

AuthenticationIdMapperImpl::AuthenticationIdMapperImpl(std::shared_ptr<XmlDocHandler> handler)
    : maps_(std::make_shared<std::vector<AuthMap>>()), xmlDocHandler_(std::move(handler)) {}

int AuthenticationIdMapperImpl::create(std::shared_ptr<AuthenticationIdMapperImpl>& out) {
    std::string path = ZarvikCoreUtils::FileUtils::getResourcesDirectory() +
                       ZarvikCoreUtils::FileUtils::FileSeparator() + "AuthenticatorMap.xml";
    return create(out, path);
}

// Returns 0 on success, 1 for a missing file, 2 for one that does not parse and 3 for an empty
// one. These differ from the handler's states, so the two sets must not be mixed.
int AuthenticationIdMapperImpl::create(std::shared_ptr<AuthenticationIdMapperImpl>& out, std::string& path) {
    std::shared_ptr<XmlDocHandler> handler;
    const int state = XmlDocHandler::create(path, handler);
    if (state == XmlDocHandler::Parsed) {
        out = std::make_shared<AuthenticationIdMapperImpl>(handler);
        return 0;
    }
    const char* what = state == XmlDocHandler::Empty     ? " is empty"
                       : state == XmlDocHandler::Missing ? " does not exist"
                                                         : " has parsing error";
    DLOG_ERROR(kLog, "AuthenticationIdMapperImpl: Authentication Mapper xml file " << path << what);
    return state == XmlDocHandler::Empty ? 3 : state == XmlDocHandler::Missing ? 1 : 2;
}

// Rebuilds the list from the tree in memory, not from disk. The lookups call it first, so they
// follow edits made through the handler, but not changes made to the file by others.
void AuthenticationIdMapperImpl::readAuthIdMaps() {
    auto maps = std::make_shared<std::vector<AuthMap>>();
    xmlNodePtr root = xmlDocHandler_->getRoot();
    for (xmlNodePtr node = xmlDocHandler_->getFirstChildNode(root); node != nullptr;
         node = xmlDocHandler_->getNextSibling(node)) {
        if (std::string(reinterpret_cast<const char*>(node->name)) != "authenticator") continue;
        // An element lacking an attribute is still listed, with an empty string in that place.
        maps->push_back(AuthMap{xmlDocHandler_->getAttributeValue(node, "networkservice"),
                                xmlDocHandler_->getAttributeValue(node, "id")});
    }
    // The new list replaces the old one only when complete.
    maps_ = std::move(maps);
}

AuthMap AuthenticationIdMapperImpl::getServiceByServiceName(const std::string& key) {
    readAuthIdMaps();
    for (const auto& map : *maps_) {
        // The first entry in file order wins. With no match the caller gets a default AuthMap and
        // has to recognise it by its empty fields.
        if (map.networkService == key) return map;
    }
    return AuthMap();
}

AuthMap AuthenticationIdMapperImpl::getServiceById(const std::string& id, const unsigned& index) {
    readAuthIdMaps();
    unsigned seen = 0;
    for (const auto& map : *maps_) {
        if (map.id != id) continue;
        // Several services can share an id, and the index picks among those. With A=7, B=8 and
        // C=7, id "7" gives A at index 0 and C at index 1. Ids are compared as text, so "07" is
        // not "7".
        if (seen++ == index) return map;
    }
    return AuthMap();
}

AuthMap AuthenticationIdMapperImpl::getFirstMapping() {
    readAuthIdMaps();
    return maps_->empty() ? AuthMap() : maps_->front();
}

void AuthenticationIdMapperImpl::appendWriteAuthIdMaps(std::shared_ptr<std::vector<AuthMap>> maps) {
    if (!maps) return;
    readAuthIdMaps();
    xmlNodePtr root = xmlDocHandler_->getRoot();
    for (const auto& map : *maps) {
        // Both halves are required; an incomplete mapping is skipped and the rest go on.
        if (map.networkService.empty() || map.id.empty()) continue;
        bool present = false;
        // maps_ grows with each mapping added below, so a pair repeated within the incoming list
        // is written once.
        for (const auto& existing : *maps_) present = present || existing == map;
        if (present) continue;
        // This call and the two after it save the document each time, so a new mapping costs three
        // writes.
        xmlNodePtr node = xmlDocHandler_->addChild(root, "authenticator", "");
        xmlDocHandler_->addAttribute(node, "networkservice", map.networkService);
        xmlDocHandler_->addAttribute(node, "id", map.id);
        maps_->push_back(map);
    }
}

void AuthenticationIdMapperImpl::removeAuthIdMapping(const AuthMap& map) {
    readAuthIdMaps();
    xmlNodePtr node = xmlDocHandler_->getFirstChildNode(xmlDocHandler_->getRoot());
    while (node != nullptr) {
        // Taken before the removal, since removeNode frees the node along with its sibling link.
        xmlNodePtr next = xmlDocHandler_->getNextSibling(node);
        // Only the service name is compared, so all entries of that service go, whatever their id.
        if (xmlDocHandler_->getAttributeValue(node, "networkservice") == map.networkService) {
            xmlDocHandler_->removeNode(node);
        }
        node = next;
    }
}

void AuthenticationIdMapperImpl::clearAuthIdMaps() {
    // This step does not save; setRoot then swaps the placeholder root for the real one and writes
    // the file once.
    xmlDocHandler_->createNewXmlFile();
    xmlDocHandler_->setRoot("authenticators");
}

}  // namespace draxel

namespace DraxelUnified {

int AuthenticatorMap::convertServiceRecordTypeToString(ServiceRecord::Type type, std::string& name) {
    // An unknown type thus leaves an empty name along with the result 1.
    name.clear();
    for (const auto& row : kKinds) {
        if (row.type == type) {
            name = row.name;
            return 0;
        }
    }
    return 1;
}

// On an unknown name `type` is not written, unlike in mapServiceName.
int AuthenticatorMap::convertStringToServiceRecord(std::string name, ServiceRecord::Type& type) {
    for (const auto& row : kKinds) {
        if (name == row.name) {
            type = row.type;
            return 0;
        }
    }
    return 1;
}

std::string AuthenticatorMap::convertConnectionInformationServiceName(const std::string& label) {
    for (const auto& row : kLabels) {
        // Matches the whole label with exact case; an unknown one gives an empty string.
        if (label == row.label) return row.key;
    }
    return std::string();
}

int AuthenticatorMap::mapServiceName(const std::string& key, ServiceRecord::Type& type) {
    for (const auto& row : kLabels) {
        if (key == row.key) {
            type = row.type;
            return 0;
        }
    }
    // `type` is overwritten on a miss too, so only the return value tells whether a kind was
    // found.
    type = static_cast<ServiceRecord::Type>(9);
    return 1;
}

int AuthenticatorMap::mapSrvServiceNameToType(const std::string& label, ServiceRecord::Type& type) {
    // An unknown label becomes an empty key, which no row has, so it ends as a miss with result 1.
    return mapServiceName(convertConnectionInformationServiceName(label), type);
}

int AuthenticatorMap::mapServiceRecordTypeToSrvNames(ServiceRecord::Type type, std::vector<std::string>& labels) {
    labels.clear();
    // ADHOC has no row in the table, and values above ALL are not kinds; both leave the list
    // empty.
    if (type == ServiceRecord::ADHOC || type > ServiceRecord::ALL) return 1;
    for (const auto& row : kLabels) {
        // Labels come in table order: RUVO gives its SIP label and then its SIPS label, and ALL
        // gives all nine.
        if (type == ServiceRecord::ALL || row.type == type) labels.emplace_back(row.label);
    }
    return 0;
}

int AuthenticatorMap::getAuthenticator(const std::string& key, unsigned& authenticatorId) {
    std::shared_ptr<draxel::AuthenticationIdMapperImpl> mapper;
    // If the file cannot be used, authenticatorId keeps the caller's value; if the file merely has
    // no entry for the key, it is set to 0 below.
    if (draxel::AuthenticationIdMapperImpl::create(mapper) != 0 || !mapper) return 1;
    const draxel::AuthMap map = mapper->getServiceByServiceName(key);
    if (map.networkService.empty()) {
        authenticatorId = 0;
        return 1;
    }
    // An id that is not a decimal number also becomes 0, here with the result 0.
    authenticatorId = decimalId(map.id);
    return 0;
}

int AuthenticatorMap::getServiceRecord(const unsigned& authenticatorId, ServiceRecord::Type& type) {
    std::shared_ptr<draxel::AuthenticationIdMapperImpl> mapper;
    if (draxel::AuthenticationIdMapperImpl::create(mapper) != 0 || !mapper) return 1;
    // The number is matched as plain decimal text: 1500 looks for "1500", and an entry written
    // with leading zeros is not found. Index 0 takes the first service if several share the id.
    const draxel::AuthMap map = mapper->getServiceById(std::to_string(authenticatorId), 0);
    // Both fields empty means that no entry has this id; `type` is then left as it was.
    if (map.networkService.empty() && map.id.empty()) return 1;
    return mapServiceName(map.networkService, type);
}

}  // namespace DraxelUnified
