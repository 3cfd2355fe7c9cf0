#pragma once
// The cache file of the single sign-on information store: the store's
// entries and the process-wide OAuth state id, kept by the cache manager as
// "SSOAuthInfoStore.dat" (encrypted, CONFIGURATION category) in the
// configuration directory, so that they are known at the start of the next
// discovery. In SDK mode ("Quelto_SDK_Mode") nothing is read or written.
//
// Document (inside the encrypted file), without white space between elements:
//   <SSOAuthenticationInfos version="1.1.0">
//     <SSOStateInfo>state id</SSOStateInfo>     (when there are entries or an id is set)
//     <SSOAuthenticationInfo authenticatorId="1000">   (one per entry)
//       <ssoEnabled>true|false</ssoEnabled><canBeReused>..</canBeReused>
//       <allowEmbeddedSafariOnIos>..</allowEmbeddedSafariOnIos>
//       <locations><location>URL</location>...</locations>
//     </SSOAuthenticationInfo>
//   </SSOAuthenticationInfos>
// Reading accepts versions whose major number is 1; damaged entries are
// dropped one by one, the rest is used. A state id of 0 or above 2147483647
// is ignored and a new one drawn.
//
// A small object: the store makes one per operation. It holds no state of its
// own (the state id is process-wide); callers serialise the operations on the
// file (the store does, under its file lock). Any thread.

#include <cstdint>
#include <memory>
#include <string>

#include "cache/CacheManager.h"
#include "locationdiscovery/ssodiscovery/ssoauthinfostore/SSOStateInfo.h"
#include "systemservice/records/SSOAuthenticationInfo.h"

namespace DraxelUnified {

class QueltoSDKConfiguration;

class SingleSignOnAuthenticationInfoStoreCache {
public:
    SingleSignOnAuthenticationInfoStoreCache();
    ~SingleSignOnAuthenticationInfoStoreCache();

    // Writes the whole set and the state id; false when the cache manager
    // failed (logged; the previous file stays). True and nothing written in
    // SDK mode.
    [[nodiscard]] bool setCachedInformation(const SSOAuthenticationInfoSet& entries);
    // The usable entries of the file (several may share an id); empty when
    // there is nothing usable or in SDK mode. Restores the state id.
    SSOAuthenticationInfoSet getCachedInformation();
    // Forgets the state id and deletes the file.
    void clear();
    // Rewrites the file with only its entries of 1201 and 1800.
    void clearOnPrem();
    // Rewrites the file without its entries that have single sign-on off and
    // token reuse on.
    void clearOAuthLocalAuthentication();
    // The process-wide state id (drawn when none is set).
    std::uint32_t getSsoStateInfo();

    // The document of `entries` with the state id (drawn when needed, and
    // written when there are entries or an id is set).
    static draxel::CacheObject buildDocument(const SSOAuthenticationInfoSet& entries);
    // The usable entries of a parsed document; sets the state id it holds.
    static SSOAuthenticationInfoSet readDocument(const draxel::CacheObject& root);

    // The one state id object of the process: built on first use, never
    // destroyed.
    static SSOStateInfo& processStateInfo();

    static std::string getSsoAuthInfoStoreCacheFilename();           // "SSOAuthInfoStore.xml"
    static std::string getEncryptedSsoAuthInfoStoreCacheFilename();  // <config dir>/SSOAuthInfoStore.dat
    static std::string getCacheFile();                               // <config dir>/SSOAuthInfoStore.xml
    static std::string getSsoAuthenticationInfosNodeName();
    static std::string getSsoAuthenticationInfosVersionAttributeName();
    static std::string getSsoStateInfoNodeName();
    static std::string getSsoAuthenticationInfoNodeName();
    static std::string getSsoAuthenticationInfoAuthenticatorIdAttributeName();
    static std::string getSSOEnabledNodeName();
    static std::string getCanBeReusedNodeName();
    static std::string getAllowEmbeddedSafariOnIosNodeName();
    static std::string getLocationsNodeName();
    static std::string getLocationNodeName();
    static std::string getCurrentDocumentVersion();

private:
    bool sdkMode() const;
    // Reads the file and writes back the entries `keep` accepts.
    void rewriteFiltered(bool (*keep)(const SSOAuthenticationInfo& info), bool logDropped);

    std::shared_ptr<draxel::CacheManager> cacheManager_;
    std::shared_ptr<QueltoSDKConfiguration> sdkConfiguration_;
};

}  // namespace DraxelUnified
