/*
 * Turns the store's set of entries and the process-wide state id into a tree of nodes for the
 * cache manager, and back. Writing goes through buildDocument, reading through readDocument, which
 * passes each known child node to a small reader that takes its value or drops that node alone.
 * The filtered clearings read the file, pick entries and write the rest back, so they need the
 * caller's file lock around the whole call. In reading, the state id is a side effect: it goes
 * into the object that processStateInfo() holds, not into the returned set.
 */
#include "locationdiscovery/ssodiscovery/ssoauthinfostore/SingleSignOnAuthenticationInfoStoreCache.h"

#include <limits>
#include <vector>

#include "QueltoSDKConfiguration.h"
#include "draxel/Immortal.h"
#include "draxellogger/DraxelLogger.h"
#include "zarvikcoreutils/FileUtils.h"
#include "zarvikcoreutils/StringUtils.h"

namespace DraxelUnified {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("service-discovery");

constexpr char kFileName[] = "SSOAuthInfoStore.xml";
constexpr char kEncryptedFileName[] = "SSOAuthInfoStore.dat";
constexpr char kRootName[] = "SSOAuthenticationInfos";
constexpr char kVersionAttribute[] = "version";
constexpr char kStateInfoName[] = "SSOStateInfo";
constexpr char kInfoName[] = "SSOAuthenticationInfo";
constexpr char kAuthenticatorIdAttribute[] = "authenticatorId";
constexpr char kSsoEnabledName[] = "ssoEnabled";
constexpr char kCanBeReusedName[] = "canBeReused";
constexpr char kAllowEmbeddedName[] = "allowEmbeddedSafariOnIos";
constexpr char kLocationsName[] = "locations";
constexpr char kLocationName[] = "location";
// Written to new files, and its major number is the highest that versionAccepted takes, so raising
// it to "2.0.0" would let in files of major 1 and 2.
constexpr char kDocumentVersion[] = "1.1.0";

constexpr std::uint32_t kNubraAuthenticatorId = 1201;
constexpr std::uint32_t kCloudIdentityAuthenticatorId = 1800;

const char* text(bool value) { return value ? "true" : "false"; }

// Leading white space, then only decimal digits up to the end, at most
// 4294967295.
bool readUnsigned(const std::string& textValue, std::uint32_t& value) {
    std::size_t i = 0;
    while (i < textValue.size() && (textValue[i] == ' ' || (textValue[i] >= '\t' && textValue[i] <= '\r'))) ++i;
    // Empty or blank text is refused here, since the loop below would otherwise answer 0 for it.
    if (i == textValue.size()) return false;
    // Kept in 64 bits so that a step past the limit can be seen: the largest value carried over is
    // 4294967295, and ten times that plus 9 still fits. "4294967296" is refused at its last digit.
    std::uint64_t result = 0;
    for (; i < textValue.size(); ++i) {
        const char c = textValue[i];
        if (c < '0' || c > '9') return false;
        result = result * 10 + static_cast<std::uint64_t>(c - '0');
        if (result > std::numeric_limits<std::uint32_t>::max()) return false;
    }
    value = static_cast<std::uint32_t>(result);
    return true;
}

// The number before the first "." of the trimmed version, read from its
// start; 0 when it does not start with a digit. Saturates instead of
// overflowing.
std::uint64_t majorVersion(const std::string& version) {
    // "1.1.0" gives 1 and "12" gives 12, while "v1" and ".5" give 0, which versionAccepted
    // refuses.
    const std::string trimmed = ZarvikCoreUtils::trim(version);
    std::uint64_t major = 0;
    for (const char c : trimmed) {
        if (c < '0' || c > '9') break;
        major = major * 10 + static_cast<std::uint64_t>(c - '0');
        if (major > std::numeric_limits<std::uint32_t>::max()) break;
    }
    return major;
}

// Copies the first child of that name into `child`; later ones of the same name are not looked at.
// When there is none, `child` keeps its former content, so callers must test the answer before
// using it.
bool firstChild(const draxel::CacheObject& parent, const std::string& name, draxel::CacheObject& child) {
    for (const auto& candidate : parent.getAllChildren()) {
        if (candidate.getObjectName() == name) {
            child = candidate;
            return true;
        }
    }
    return false;
}

bool versionAccepted(const draxel::CacheObject& root) {
    draxel::CacheObject::Attribute version;
    bool accepted = false;
    if (!root.getAttribute(kVersionAttribute, version)) {
        DLOG_WARNING(kLog, "Malformed XML file. Root node has no version attribute");
    } else if (version.second.empty()) {
        DLOG_WARNING(kLog, "Malformed XML file. Root node has an empty version attribute");
    } else {
        const std::uint64_t major = majorVersion(version.second);
        // Major 0 means no leading digit or a real 0, and is refused. With the current "1.1.0"
        // only major 1 passes: "1.9" is read, "2.0" is not.
        accepted = major != 0 && major <= majorVersion(kDocumentVersion);
        if (!accepted) {
            DLOG_WARNING(kLog, "Malformed XML file. Document version " << version.second << " unsupported");
        }
    }
    if (!accepted) {
        DLOG_WARNING(kLog, "Unable to deserialize an version attribute");
    }
    return accepted;
}

bool readAuthenticatorId(const draxel::CacheObject& node, std::uint32_t& id) {
    draxel::CacheObject::Attribute attribute;
    bool valid = false;
    if (!node.getAttribute(kAuthenticatorIdAttribute, attribute)) {
        DLOG_WARNING(kLog, "Malformed XML file. SSOAuthenticationInfo node has no authenticatorId attribute");
    } else if (attribute.second.empty()) {
        DLOG_WARNING(kLog, "Malformed XML file. SSOAuthenticationInfo node has empty authenticatorId attribute");
    } else if (!readUnsigned(attribute.second, id) || id == 0) {
        DLOG_WARNING(kLog, "Malformed XML file. SSOAuthenticationInfo node has an invalid authenticatorId value");
    } else {
        valid = true;
    }
    if (!valid) {
        DLOG_WARNING(kLog, "Unable to deserialize an authenticatorId attribute");
    }
    return valid;
}

// All or nothing: one child of another name or without text fails the whole list, and with it the
// entry. Locations read before that point stay in the vector, which readInfo then throws away.
bool readLocations(const draxel::CacheObject& node, std::vector<std::string>& locations) {
    draxel::CacheObject list;
    if (!firstChild(node, kLocationsName, list)) {
        DLOG_WARNING(kLog, "Malformed XML file. SSOAuthenticationInfo node has no locations node");
        return false;
    }
    const auto children = list.getAllChildren();
    if (children.empty()) {
        DLOG_WARNING(kLog, "Malformed XML file. SSOAuthenticationInfo node has an empty locations node");
        return false;
    }
    for (const auto& child : children) {
        if (child.getObjectName() != kLocationName) {
            DLOG_WARNING(kLog, "Malformed XML file. locations node children should be '"
                                   << kLocationName << "' Returned '" << child.getObjectName() << "'");
            DLOG_WARNING(kLog, "Unable to deserialize a location node");
            return false;
        }
        if (child.getObjectData().empty()) {
            DLOG_WARNING(kLog, "Unable to deserialize a location node");
            return false;
        }
        locations.push_back(child.getObjectData());
    }
    return true;
}

// Only the id and the locations are required. A missing or empty flag falls back to its default
// and the entry is kept, whereas a bad id or location list gives null, which readDocument takes as
// a sign to go on with the next node.
std::shared_ptr<SSOAuthenticationInfo> readInfo(const draxel::CacheObject& node) {
    std::uint32_t id = 0;
    if (!readAuthenticatorId(node, id)) {
        return nullptr;
    }
    draxel::CacheObject child;
    // On by default and absent without a warning, which matches the shorter SSOAuthenticationInfo
    // constructor, where single sign-on is on as well.
    bool ssoEnabled = true;
    if (firstChild(node, kSsoEnabledName, child)) {
        if (child.getObjectData().empty()) {
            DLOG_WARNING(kLog, "Malformed XML file. SSOAuthenticationInfo node has an empty ssoEnabled node");
        } else {
            ssoEnabled = ZarvikCoreUtils::toBool(child.getObjectData());
        }
    }
    bool canBeReused = false;
    if (!firstChild(node, kCanBeReusedName, child)) {
        DLOG_WARNING(kLog, "Malformed XML file. SSOAuthenticationInfo node has no canBeReused node");
    } else if (child.getObjectData().empty()) {
        DLOG_WARNING(kLog, "Malformed XML file. SSOAuthenticationInfo node has an empty canBeReused node");
    } else {
        canBeReused = ZarvikCoreUtils::toBool(child.getObjectData());
    }
    bool allowEmbedded = false;
    if (firstChild(node, kAllowEmbeddedName, child)) {
        if (child.getObjectData().empty()) {
            DLOG_WARNING(kLog,
                         "Malformed XML file. SSOAuthenticationInfo node has an empty allowEmbeddedSafariOnIos node");
        } else {
            allowEmbedded = ZarvikCoreUtils::toBool(child.getObjectData());
        }
    }
    std::vector<std::string> locations;
    if (!readLocations(node, locations)) {
        return nullptr;
    }
    return std::make_shared<SSOAuthenticationInfo>(id, ssoEnabled, canBeReused, allowEmbedded, std::move(locations));
}

// Takes the id from the file into the process-wide object, replacing one already drawn. An empty
// node leaves the current id as it is.
void readStateInfo(const draxel::CacheObject& node) {
    if (node.getObjectData().empty()) {
        DLOG_INFO(kLog, "SSOStateInfo node has empty data");
        return;
    }
    SSOStateInfo& state = SingleSignOnAuthenticationInfoStoreCache::processStateInfo();
    std::uint32_t stateId = 0;
    // The parse admits up to 4294967295, the id only up to 2147483647, so "3000000000" passes the
    // first test and fails in setStateId. That second call is made only when the parse has filled
    // stateId.
    if (!readUnsigned(node.getObjectData(), stateId) || !state.setStateId(stateId)) {
        // A state id must lie in 1 .. 2147483647: the file's is not used.
        state.clear();
        DLOG_WARNING(kLog, "SSOStateInfo node has an invalid stateId. Drawing a new one: " << state.getStateId());
        return;
    }
    DLOG_DEBUG(kLog, "Successfully deserialized an SSOStateInfo node. stateId: " << stateId);
}

// Any id other than 1201 and 1800 counts, so a new cloud id has to be added here to survive
// clearOnPrem.
bool isOnPremises(const SSOAuthenticationInfo& info) {
    return info.getAuthenticatorId() != kNubraAuthenticatorId &&
           info.getAuthenticatorId() != kCloudIdentityAuthenticatorId;
}

// The store's source has the same test for its entries in memory; the two must stay alike so that
// memory and file drop the same ones.
bool isOAuthLocalAuthentication(const SSOAuthenticationInfo& info) {
    return !info.getSSOEnabled() && info.getCanBeReused();
}

}  // namespace

SingleSignOnAuthenticationInfoStoreCache::SingleSignOnAuthenticationInfoStoreCache()
    : cacheManager_(std::make_shared<draxel::CacheManager>()),
      sdkConfiguration_(std::make_shared<QueltoSDKConfiguration>()) {}

SingleSignOnAuthenticationInfoStoreCache::~SingleSignOnAuthenticationInfoStoreCache() = default;

SSOStateInfo& SingleSignOnAuthenticationInfoStoreCache::processStateInfo() {
    // A function-local static is set up once, even when threads race to the first call. Building
    // it draws an id, so after first use the id is set until something clears it.
    static draxel::Immortal<SSOStateInfo> stateInfo;
    return *stateInfo;
}

bool SingleSignOnAuthenticationInfoStoreCache::sdkMode() const { return sdkConfiguration_->getQueltoSDKModeEnabled(); }

draxel::CacheObject SingleSignOnAuthenticationInfoStoreCache::buildDocument(const SSOAuthenticationInfoSet& entries) {
    draxel::CacheObject root(kRootName);
    root.addAttribute({kVersionAttribute, kDocumentVersion});
    SSOStateInfo& state = processStateInfo();
    // Entries need an id beside them, so getStateId() draws one here if none is set. Without
    // entries, an id is written only if there is one: after a clear() an empty set gives a bare
    // root with its version.
    if (!entries.empty() || state.getStateIdStatus()) {
        draxel::CacheObject stateNode(kStateInfoName);
        stateNode.setObjectData(std::to_string(state.getStateId()));
        root.addChildObject(stateNode);
    }
    for (const auto& info : entries) {
        draxel::CacheObject node(kInfoName);
        node.addAttribute({kAuthenticatorIdAttribute, std::to_string(info->getAuthenticatorId())});
        draxel::CacheObject ssoEnabled(kSsoEnabledName);
        ssoEnabled.setObjectData(text(info->getSSOEnabled()));
        node.addChildObject(ssoEnabled);
        draxel::CacheObject canBeReused(kCanBeReusedName);
        canBeReused.setObjectData(text(info->getCanBeReused()));
        node.addChildObject(canBeReused);
        draxel::CacheObject allowEmbedded(kAllowEmbeddedName);
        allowEmbedded.setObjectData(text(info->getAllowEmbeddedSafariOnIos()));
        node.addChildObject(allowEmbedded);
        draxel::CacheObject locations(kLocationsName);
        for (const auto& location : info->getLocations()) {
            draxel::CacheObject locationNode(kLocationName);
            locationNode.setObjectData(location);
            locations.addChildObject(locationNode);
        }
        node.addChildObject(locations);
        root.addChildObject(node);
    }
    return root;
}

// The root's name and version are checked before anything is taken over, so a refused document
// leaves the state id unchanged and gives an empty set.
SSOAuthenticationInfoSet SingleSignOnAuthenticationInfoStoreCache::readDocument(const draxel::CacheObject& root) {
    SSOAuthenticationInfoSet entries;
    if (root.getObjectName() != kRootName) {
        DLOG_WARNING(kLog, "Malformed XML file. Root node should be '" << kRootName << "' Returned '"
                                                                       << root.getObjectName() << "'");
        return entries;
    }
    if (!versionAccepted(root)) {
        return entries;
    }
    for (const auto& child : root.getAllChildren()) {
        const std::string& name = child.getObjectName();
        if (name == kStateInfoName) {
            readStateInfo(child);
        } else if (name == kInfoName) {
            // Each entry stands on its own: of three nodes with the second lacking an id, the
            // first and third are returned.
            if (auto info = readInfo(child)) {
                entries.insert(std::move(info));
                DLOG_DEBUG(kLog, "Successfully deserialized an SSOAuthenticationInfo node");
            } else {
                DLOG_WARNING(kLog, "Unable to deserialize an SSOAuthenticationInfo node, processing next one");
            }
        } else {
            DLOG_WARNING(kLog, "Unkonwn node " << name << ". processing next one");
        }
    }
    return entries;
}

// Any result of the cache manager but 0 counts as failure. Building the document may draw a state
// id, which then stays set even if the write fails.
bool SingleSignOnAuthenticationInfoStoreCache::setCachedInformation(const SSOAuthenticationInfoSet& entries) {
    if (sdkMode()) {
        return true;
    }
    const std::string path = getCacheFile();
    const unsigned int result = cacheManager_->writeToFile(buildDocument(entries), path);
    if (result != 0) {
        DLOG_WARNING(kLog, "An error occurred while writing file " << path << " to the cache: " << result);
        return false;
    }
    return true;
}

// A read error, SDK mode and a file without usable entries all give the same empty set; the caller
// cannot tell them apart.
SSOAuthenticationInfoSet SingleSignOnAuthenticationInfoStoreCache::getCachedInformation() {
    if (sdkMode()) {
        return SSOAuthenticationInfoSet();
    }
    draxel::CacheObject root;
    const unsigned int result = cacheManager_->readFromFile(getCacheFile(), root);
    if (result != 0) {
        DLOG_WARNING(kLog, "An error occurred while reading the cache: " << result);
        return SSOAuthenticationInfoSet();
    }
    return readDocument(root);
}

void SingleSignOnAuthenticationInfoStoreCache::clear() {
    DLOG_INFO(kLog, "Resetting SSOAuthInfoStore cache.");
    // The id goes first and apart from the file, so the next getStateId() draws a new one whatever
    // becomes of the removal.
    processStateInfo().clear();
    cacheManager_->removeFile(getCacheFile());
}

// `keep` is a plain function pointer, so the lambdas passed in can capture nothing. The read also
// restores the file's state id, and the write puts that id back beside the entries that stay.
void SingleSignOnAuthenticationInfoStoreCache::rewriteFiltered(bool (*keep)(const SSOAuthenticationInfo& info),
                                                               bool logDropped) {
    SSOAuthenticationInfoSet kept;
    for (const auto& info : getCachedInformation()) {
        if (keep(*info)) {
            kept.insert(info);
        } else if (logDropped) {
            DLOG_DEBUG(kLog, "Clearing the SSO Auth Info in Cache for Auth Id: " << info->getAuthenticatorId());
        }
    }
    (void)setCachedInformation(kept);  // a failure is logged; the store stays authoritative
}

void SingleSignOnAuthenticationInfoStoreCache::clearOnPrem() {
    DLOG_INFO(kLog, "Resetting SSOAuthInfoStore cache.");
    // The predicate names what stays, hence the negation: of 1000, 1201 and 1800, the last two are
    // written back.
    rewriteFiltered([](const SSOAuthenticationInfo& info) { return !isOnPremises(info); }, false);
}

void SingleSignOnAuthenticationInfoStoreCache::clearOAuthLocalAuthentication() {
    DLOG_INFO(kLog, "Resetting SSOAuthInfoStore cache for OAuth Local Authentication.");
    // An entry with single sign-on off and reuse on is dropped; with both off, or with single
    // sign-on on, it stays.
    rewriteFiltered([](const SSOAuthenticationInfo& info) { return !isOAuthLocalAuthentication(info); }, true);
}

std::uint32_t SingleSignOnAuthenticationInfoStoreCache::getSsoStateInfo() {
    const std::uint32_t stateId = processStateInfo().getStateId();
    DLOG_INFO(kLog, "getSsoStateInfo: " << stateId);
    return stateId;
}

std::string SingleSignOnAuthenticationInfoStoreCache::getSsoAuthInfoStoreCacheFilename() { return kFileName; }
std::string SingleSignOnAuthenticationInfoStoreCache::getEncryptedSsoAuthInfoStoreCacheFilename() {
    return ZarvikCoreUtils::FileUtils::getConfigDirectory() + "/" + kEncryptedFileName;
}
std::string SingleSignOnAuthenticationInfoStoreCache::getCacheFile() {
    return ZarvikCoreUtils::FileUtils::getConfigDirectory() + "/" + kFileName;
}
std::string SingleSignOnAuthenticationInfoStoreCache::getSsoAuthenticationInfosNodeName() { return kRootName; }
std::string SingleSignOnAuthenticationInfoStoreCache::getSsoAuthenticationInfosVersionAttributeName() {
    return kVersionAttribute;
}
std::string SingleSignOnAuthenticationInfoStoreCache::getSsoStateInfoNodeName() { return kStateInfoName; }
std::string SingleSignOnAuthenticationInfoStoreCache::getSsoAuthenticationInfoNodeName() { return kInfoName; }
std::string SingleSignOnAuthenticationInfoStoreCache::getSsoAuthenticationInfoAuthenticatorIdAttributeName() {
    return kAuthenticatorIdAttribute;
}
std::string SingleSignOnAuthenticationInfoStoreCache::getSSOEnabledNodeName() { return kSsoEnabledName; }
std::string SingleSignOnAuthenticationInfoStoreCache::getCanBeReusedNodeName() { return kCanBeReusedName; }
std::string SingleSignOnAuthenticationInfoStoreCache::getAllowEmbeddedSafariOnIosNodeName() {
    return kAllowEmbeddedName;
}
std::string SingleSignOnAuthenticationInfoStoreCache::getLocationsNodeName() { return kLocationsName; }
std::string SingleSignOnAuthenticationInfoStoreCache::getLocationNodeName() { return kLocationName; }
std::string SingleSignOnAuthenticationInfoStoreCache::getCurrentDocumentVersion() { return kDocumentVersion; }

}  // namespace DraxelUnified
