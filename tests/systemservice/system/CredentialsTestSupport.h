#pragma once
// Shared pieces of the credentials tests: the configuration fixture with the
// real configuration accessor and persister, credentials made the way the
// store makes them, and the credentials files as the command-line tools see
// them.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "CategoryFileCli.h"
#include "CredentialsImpl.h"
#include "ManualTestSupport.h"
#include "TestSupport.h"
#include "draxel/SecureString.h"
#include "system/CredentialsStore.h"
#include "system/CredentialsStorePersister.h"
#include "systemservice/records/ConfigurationServiceProviderImpl.h"
#include "systemservice/records/UserProfile.h"
#include "zarvikcoreutils/FileUtils.h"

namespace credtest {

// Set for a second process: the application directory of the test that started it.
constexpr const char kParentDirectory[] = "CREDTEST_PARENT_APPDIR";

using DraxelUnified::CredentialsAuthorizationModeEnum;
using Mode = CredentialsAuthorizationModeEnum::CredentialsAuthorizationMode;
constexpr Mode kPassword = CredentialsAuthorizationModeEnum::Password;
constexpr Mode kNubra = CredentialsAuthorizationModeEnum::Nubra_SSO;
constexpr Mode kOAuth = CredentialsAuthorizationModeEnum::OAuth_SSO;

inline std::string plain(const draxel::SecureString& secret) {
    draxel::SecureStringReader reader;
    secret.getUnsecureString(reader);
    return std::string(reader.c_str(), reader.getBufSize());
}

inline std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// What sha1sum says of the text's bytes.
inline std::string sha1sum(const std::string& text) {
    const std::string out = zarviktest::commandOutput("printf '%s' " + shellQuoted(text) + " | sha1sum");
    return out.substr(0, out.find(' '));
}

inline std::string credentialsDirectory() { return ZarvikCoreUtils::FileUtils::getCredentialsDirectory(); }

// The ".sav" files below the credentials directory, sorted.
inline std::vector<std::string> savFiles() {
    std::vector<std::string> files;
    ZarvikCoreUtils::FileUtils::getFilesFromDirectory(credentialsDirectory(), ".sav", files);
    std::sort(files.begin(), files.end());
    return files;
}

inline std::string fileOf(const std::string& profileName) {
    return credentialsDirectory() + "/" + sha1sum(profileName) + ".sav";
}

inline bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The credentials file decrypted by the openssl CLI.
inline std::string decrypted(const std::string& path) {
    return zarviktest::decryptCategoryFileWithOpenssl(path, draxel::storage::FileCategoryType::CREDENTIALS,
                                                      "CREDENTIALS");
}

// What `xmllint --xpath expression` prints for `text`.
inline std::string xpath(const std::string& text, const std::string& expression) {
    const std::string path = ZarvikCoreUtils::FileUtils::getConfigDirectory() + "/decrypted-credentials.xml";
    zarviktest::writeFile(path, text);
    int status = -1;
    std::string out =
        zarviktest::commandOutput("xmllint --xpath " + shellQuoted(expression) + " '" + path + "' 2>&1", &status);
    ::unlink(path.c_str());
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return status == 0 ? out : "<xmllint status " + std::to_string(status) + ": " + out + ">";
}

// Whether grep finds `text` in any file below the application directory.
inline bool grepFinds(const std::string& text) {
    int status = -1;
    zarviktest::commandOutput(
        "grep -r -F -q " + shellQuoted(text) + " " + shellQuoted(ZarvikCoreUtils::FileUtils::getRoamingBaseDirectory()),
        &status);
    return status == 0;
}

inline std::shared_ptr<DraxelUnified::CredentialsImpl> credential(std::uint32_t id, const std::string& user,
                                                                  const std::string& value, Mode mode = kPassword,
                                                                  bool verified = true,
                                                                  const std::string& secondary = std::string()) {
    auto made = std::make_shared<DraxelUnified::CredentialsImpl>(id, true);
    made->commitToServicesDispatcher();
    made->setCredentials(user, value.empty() ? draxel::SecureString() : draxel::SecureString(value),
                         secondary.empty() ? draxel::SecureString() : draxel::SecureString(secondary), mode, verified,
                         verified);
    return made;
}

inline DraxelUnified::UserProfile profileOf(
    const std::string& address, std::vector<std::shared_ptr<DraxelUnified::CredentialsImpl>> credentials = {},
    bool fastLogin = false) {
    DraxelUnified::UserProfile profile;
    profile.address =
        DraxelUnified::UserProfileEmailAddress(address, DraxelUnified::UserProfileEmailAddress::USER_PROVIDED);
    profile.fastLoginEnabled = fastLogin;
    for (auto& c : credentials) (*profile.credentials)[c->getAuthenticatorId()] = c;
    return profile;
}

// The real configuration service and accessor, the real persister.
class CredentialsFixture : public manualtest::ConfigServiceFixture {
protected:
    void SetUp() override {
        manualtest::ConfigServiceFixture::SetUp();
        if (HasFatalFailure()) return;
        provider = std::make_shared<DraxelUnified::ConfigurationServiceProviderImpl>();
        persister = std::make_shared<DraxelUnified::CredentialsStorePersister>();
        store = std::make_shared<DraxelUnified::CredentialsStore>(provider, persister);
        // A second process started by a test reads the files of its parent.
        if (!std::getenv(kParentDirectory)) persister->deleteAllCredentials();
    }

    void TearDown() override {
        store.reset();
        persister.reset();
        provider.reset();
        manualtest::ConfigServiceFixture::TearDown();
    }

    void setText(const std::wstring& key, const std::string& value) { set(key, ZarvikCoreUtils::toWideString(value)); }

    std::shared_ptr<DraxelUnified::ConfigurationServiceProviderImpl> provider;
    std::shared_ptr<DraxelUnified::CredentialsStorePersister> persister;
    std::shared_ptr<DraxelUnified::CredentialsStore> store;
};

}  // namespace credtest
