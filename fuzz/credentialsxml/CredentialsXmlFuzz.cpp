// The credentials text of a profile's file and the text of the deprecated
// files: the input is the decrypted text as the persister hands it over.
// What the current reader read is written back and must parse and read back
// to credentials the first read had, with the same user names.

#include <cstdint>
#include <memory>
#include <string>

#include "CredentialsImpl.h"
#include "FuzzSupport.h"
#include "draxel/SecureString.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "system/CredentialsMigrationStore.h"
#include "system/CredentialsStore.h"
#include "zarvikcoreutils/XmlParse.h"

using DraxelUnified::CredentialsMap;
using DraxelUnified::CredentialsMigrationStore;
using DraxelUnified::CredentialsStore;
using DraxelUnified::UserProfile;

namespace {

std::string plain(const draxel::SecureString& secret) {
    draxel::SecureStringReader reader;
    secret.getUnsecureString(reader);
    return std::string(reader.c_str(), reader.getBufSize());
}

// The credentials post their change events to the services dispatcher:
// run them, so that nothing piles up between inputs.
void pump() {
    auto factory = DraxelUnified::getUnifiedFactory();
    if (factory && factory->getServicesDispatcher()->checkForUpdateAccess())
        factory->getServicesDispatcher()->pumpAll();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zarvikfuzz::quietLogs();
    (void)zarvikfuzz::workDirectory();
    (void)DraxelUnified::getUnifiedFactory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const draxel::SecureString text(reinterpret_cast<const char*>(data), static_cast<unsigned long>(size));
    CredentialsStore store(nullptr, nullptr);
    UserProfile profile;
    profile.address = DraxelUnified::UserProfileEmailAddress("fuzz@example.test",
                                                             DraxelUnified::UserProfileEmailAddress::USER_PROVIDED);
    store.parseCredentialsXml(text, profile);
    for (const auto& entry : *profile.credentials) {
        FUZZ_CHECK(entry.first != 0 && entry.second, "a credential with id 0");
    }

    const std::string written = plain(store.toXMLString(profile));
    FUZZ_CHECK(ZarvikCoreUtils::parseXml(written).wellFormed, "the written text is not well-formed XML");
    UserProfile again;
    store.parseCredentialsXml(draxel::SecureString(written), again);
    FUZZ_CHECK(again.fastLoginEnabled == profile.fastLoginEnabled, "the fast-login flag changed");
    for (const auto& entry : *again.credentials) {
        const auto first = profile.credentials->find(entry.first);
        FUZZ_CHECK(first != profile.credentials->end(), "the written text holds a credential the input had not");
        FUZZ_CHECK(first->second->getUsername() == entry.second->getUsername(), "a user name changed on the way");
        FUZZ_CHECK(first->second->getAuthorizationMode() == entry.second->getAuthorizationMode(),
                   "an authorization mode changed on the way");
    }

    for (const bool nubra : {false, true}) {
        CredentialsMap deprecated;
        CredentialsMigrationStore::parseDeprecatedCredentialsXml(text, deprecated, nubra);
        for (const auto& entry : deprecated) {
            FUZZ_CHECK(entry.first != 0 && entry.second, "a deprecated credential with id 0");
        }
    }
    pump();
    return 0;
}
