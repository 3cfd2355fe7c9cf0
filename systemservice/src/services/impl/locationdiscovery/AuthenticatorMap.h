#pragma once
// The mapping between discovered services and the authenticators that sign
// the user in to them. The mapping is data: "AuthenticatorMap.xml" in the
// resources directory lists, per service-name key, the authenticator id:
//
//     <authenticators>
//       <authenticator networkservice="CORVIX_MORVANE_YELT" id="1000"/>
//     </authenticators>
//
// Nothing is cached: every lookup reads the file afresh, so a file that
// appears or changes is used at the next call. Any thread; the file is
// rewritten (atomically) only by the mapper's editing operations.

#include <libxml/tree.h>

#include <memory>
#include <string>
#include <vector>

#include "systemservice/records/ConnectionInformation.h"
#include "systemservice/records/ServiceRecord.h"

namespace draxel {

// A parsed XML file with the few reading and editing operations the mapper
// needs; every edit is saved at once.
class XmlDocHandler {
public:
    // Parse state.
    enum State : int { Parsed = 0, Empty = 1, Missing = 2, Unparsable = 3 };

    // Reads and parses `path` at once; see getXMLState().
    explicit XmlDocHandler(std::string& path);
    virtual ~XmlDocHandler();
    XmlDocHandler(const XmlDocHandler&) = delete;
    XmlDocHandler& operator=(const XmlDocHandler&) = delete;

    // The parse state; `out` is set only for Parsed.
    static int create(std::string& path, std::shared_ptr<XmlDocHandler>& out);
    int getXMLState() const { return state_; }

    xmlNodePtr getRoot() const;
    xmlNodePtr getFirstChildNode(xmlNodePtr node) const;
    xmlNodePtr getNextSibling(xmlNodePtr node) const;
    std::string getAttributeValue(xmlNodePtr node, const std::string& name) const;
    std::string getNodeValue(xmlNodePtr node, const std::string& name, unsigned index) const;

    void setRoot(const std::string& name);
    void createNewXmlFile();
    void clearXml();
    xmlNodePtr addChild(xmlNodePtr parent, const std::string& name, const std::string& content);
    void addAttribute(xmlNodePtr node, const std::string& name, const std::string& value);
    void removeNode(xmlNodePtr node);
    // Writes the document (UTF-8, indented) over the file; false on failure.
    bool saveFile();

private:
    void parseXmlFile();

    xmlDocPtr doc_ = nullptr;
    std::string path_;
    int state_ = Missing;
};

// One mapping; equality compares the service-name key only.
struct AuthMap {
    std::string networkService;
    std::string id;
    bool operator==(const AuthMap& other) const { return networkService == other.networkService; }
};

class AuthenticationIdMapperImpl {
public:
    explicit AuthenticationIdMapperImpl(std::shared_ptr<XmlDocHandler> handler);
    virtual ~AuthenticationIdMapperImpl() = default;

    // Over "<resources>/AuthenticatorMap.xml". 0 success; 3 empty file, 1
    // missing file, 2 unparsable file (each logged, `out` unchanged).
    static int create(std::shared_ptr<AuthenticationIdMapperImpl>& out);
    static int create(std::shared_ptr<AuthenticationIdMapperImpl>& out, std::string& path);

    // Re-reads the mappings from the document.
    void readAuthIdMaps();
    // Queries (each after a read): empty AuthMap when nothing matches.
    AuthMap getServiceByServiceName(const std::string& key);
    AuthMap getServiceById(const std::string& id, const unsigned& index);
    AuthMap getFirstMapping();

    // Edits, each saved at once: appends mappings with both fields set and a
    // key not yet present; removes every mapping of a key; empties the file.
    void appendWriteAuthIdMaps(std::shared_ptr<std::vector<AuthMap>> maps);
    void removeAuthIdMapping(const AuthMap& map);
    void clearAuthIdMaps();

private:
    std::shared_ptr<std::vector<AuthMap>> maps_;
    std::shared_ptr<XmlDocHandler> xmlDocHandler_;
};

}  // namespace draxel

namespace DraxelUnified {

// Static conversions between service kinds, kind names, service-name keys
// and SRV labels, and the two authenticator lookups. Each answers 0 on
// success, 1 on failure; all comparisons are exact and case-sensitive.
class AuthenticatorMap {
public:
    static int convertServiceRecordTypeToString(ServiceRecord::Type type, std::string& name);
    static int convertStringToServiceRecord(std::string name, ServiceRecord::Type& type);
    // The service-name key of an SRV label; "" for an unknown label.
    static std::string convertConnectionInformationServiceName(const std::string& label);
    // An unknown key sets `type` to 9 and fails.
    static int mapServiceName(const std::string& key, ServiceRecord::Type& type);
    static int mapSrvServiceNameToType(const std::string& label, ServiceRecord::Type& type);
    static int mapServiceRecordTypeToSrvNames(ServiceRecord::Type type, std::vector<std::string>& labels);

    // Through the mapping file, read afresh on each call.
    static int getAuthenticator(const std::string& key, unsigned& authenticatorId);
    static int getServiceRecord(const unsigned& authenticatorId, ServiceRecord::Type& type);
};

}  // namespace DraxelUnified
