#pragma once
// Shared pieces of the single sign-on discovery tests: the cache file as the
// openssl and xmllint command-line tools see it, documents written straight
// into the encrypted file, and a recording store observer.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "CategoryFileCli.h"
#include "TestSupport.h"
#include "draxel/Base64.h"
#include "draxel/Mutex.h"
#include "draxel/SecureString.h"
#include "draxel/ThreadAnnotations.h"
#include "draxelstorage/CategoryKeySettings.h"
#include "draxelstorage/EncryptFileUtils.h"
#include "draxelstorage/EncryptKeyStorageManager.h"
#include "locationdiscovery/ssodiscovery/ssoauthinfostore/SingleSignOnAuthenticationInfoStoreCache.h"
#include "systemservice/records/SingleSignOnAuthenticationInfoStoreObserver.h"
#include "zarvikcoreutils/FileUtils.h"

namespace ssotest {

using Cache = DraxelUnified::SingleSignOnAuthenticationInfoStoreCache;
using draxel::storage::FileCategoryType;

inline const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

inline std::string encryptedPath() { return Cache::getEncryptedSsoAuthInfoStoreCacheFilename(); }
inline bool fileExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// The cache file decrypted by the openssl CLI.
inline std::string decryptWithOpenssl() { return zarviktest::decryptConfigurationFileWithOpenssl(encryptedPath()); }

// What `xmllint --xpath expression` prints for the decrypted cache file.
inline std::string xpath(const std::string& decrypted, const std::string& expression) {
    const std::string path = ZarvikCoreUtils::FileUtils::getConfigDirectory() + "/decrypted-sso.xml";
    zarviktest::writeFile(path, decrypted);
    int status = -1;
    const std::string out = zarviktest::commandOutput("xmllint --xpath '" + expression + "' '" + path + "'", &status);
    EXPECT_EQ(status, 0) << expression;
    return out.empty() || out.back() != '\n' ? out : out.substr(0, out.size() - 1);
}

inline bool wellFormed(const std::string& decrypted) {
    const std::string path = ZarvikCoreUtils::FileUtils::getConfigDirectory() + "/decrypted-sso.xml";
    zarviktest::writeFile(path, decrypted);
    int status = -1;
    zarviktest::commandOutput("xmllint --noout '" + path + "' 2>&1", &status);
    return status == 0;
}

// Stores `document` as the encrypted cache file, as the cache manager would.
inline void writeDocument(const std::string& document) {
    ASSERT_TRUE(draxel::storage::EncryptFileUtils::writeDataToFileLegacy(
        Cache::getCacheFile(), draxel::SecureString(document), FileCategoryType::CONFIGURATION));
}

// A document of the current version around `body`.
inline std::string document(const std::string& body, const std::string& version = "1.1.0") {
    return kDeclaration + "<SSOAuthenticationInfos version=\"" + version + "\">" + body + "</SSOAuthenticationInfos>";
}

// One entry element; `inner` replaces the default children.
inline std::string entry(const std::string& id, const std::string& inner) {
    return "<SSOAuthenticationInfo authenticatorId=\"" + id + "\">" + inner + "</SSOAuthenticationInfo>";
}
inline const std::string kLocations = "<locations><location>https://sso.example/a</location></locations>";

// Records the ids it is told, in order; `onUpdate` runs inside the call.
class RecordingObserver : public DraxelUnified::SingleSignOnAuthenticationInfoStoreObserver {
public:
    void onSSOAuthenticationInfoUpdated(unsigned int authenticatorId) override {
        {
            draxel::ScopedLock lock(mutex_);
            ids_.push_back(authenticatorId);
        }
        if (onUpdate) onUpdate(authenticatorId);
    }
    std::vector<std::uint32_t> ids() {
        draxel::ScopedLock lock(mutex_);
        return ids_;
    }
    void reset() {
        draxel::ScopedLock lock(mutex_);
        ids_.clear();
    }

    std::function<void(std::uint32_t)> onUpdate;

private:
    draxel::Mutex mutex_;
    std::vector<std::uint32_t> ids_ GUARDED_BY(mutex_);
};

}  // namespace ssotest
