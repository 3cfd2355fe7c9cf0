/*
 * Moves credentials saved under older profile names into the current credentials store. A lookup
 * builds candidate names from the user's address, takes the first one for which the persister
 * returns text, parses that XML into the profile's credentials map, then clears the persister's
 * credentials and stores the profile again. Configuration steers two points: SDK mode turns the
 * lookup off, and the configured server type decides which authenticator id an old "Lorvik" entry
 * receives. The lookup, the store and the configuration check share one provider and one
 * persister, so they work on the same data.
 */
#include "system/CredentialsMigrationStore.h"

#include <libxml/tree.h>

#include <cstring>
#include <utility>

#include "draxellogger/DraxelLogger.h"
#include "system/CredentialsStore.h"
#include "system/CredentialsStorePersister.h"
#include "system/SystemServiceUtil.h"
#include "systemservice/records/ConfigurationServiceProvider.h"
#include "zarvikcoreutils/LogMasking.h"
#include "zarvikcoreutils/StringUtils.h"
#include "zarvikcoreutils/XmlParse.h"

namespace DraxelUnified {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("CredentialsMigrationStore");

// Order matters in both tables: names are tried prefix by prefix and the first one with stored
// text wins, so reordering changes which old entry is migrated.
const char* const kPrefixes[] = {"MorvaneQuelto", "QueltoMac", "QueltoiPhone", "QueltoAndroid"};
const char* const kSuffixes[] = {"Lorvik", "Corvix"};

bool named(const xmlNode* node, const char* name) {
    return node->name && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// An element's decoded text, wiped when it goes.
std::string takeText(xmlNode* node) {
    // libxml2 returns an allocated copy here, or null, which becomes an empty string. The copy may
    // hold a password, so it is zeroed before xmlFree. The returned string is a second copy that
    // the caller has to wipe.
    xmlChar* raw = xmlNodeGetContent(node);
    if (!raw) return std::string();
    std::string text(reinterpret_cast<const char*>(raw));
    draxel::SecureStringUtils::DraxelZeroMemory(raw, text.size());
    xmlFree(raw);
    return text;
}

}  // namespace

// --- configuration migration -----------------------------------------------------

struct ConfigMigrationManager::Impl {
    std::shared_ptr<ConfigurationServiceProvider> configurationProvider;
};

ConfigMigrationManager::ConfigMigrationManager(std::shared_ptr<ConfigurationServiceProvider> configurationProvider)
    : impl_(std::make_shared<Impl>(Impl{std::move(configurationProvider)})) {}

ConfigMigrationManager::~ConfigMigrationManager() = default;

// PresenceServerType takes precedence, and FallBackAuthenticator is read only when it is empty.
// With "Lorvik" in the first and "Nubra" in the second the answer is therefore false. A null
// provider also gives false.
bool ConfigMigrationManager::isPreMigrationSetupConfiguredForNubra() {
    const auto& provider = impl_->configurationProvider;
    if (!provider) return false;
    std::string value = provider->getConfigValue(L"PresenceServerType");
    if (!value.empty()) {
        DLOG_INFO(kLog, "PresenceServerType configuration found in the local store");
    } else {
        DLOG_INFO(kLog, "FallBackAuthenticator configuration found in the local store");
        value = provider->getConfigValue(L"FallBackAuthenticator");
    }
    return ZarvikCoreUtils::caseInsensitiveStringEquals(value, "Nubra");
}

// --- migration store ---------------------------------------------------------------

struct CredentialsMigrationStore::Impl {
    // Both pointers are copied rather than moved because each is used again by a later
    // initializer.
    Impl(std::shared_ptr<ConfigurationServiceProvider> provider, std::shared_ptr<CredentialsStorePersister> files)
        : configurationProvider(provider),
          persister(files),
          store(provider, files),
          migrationManager(std::make_shared<ConfigMigrationManager>(provider)) {}

    std::shared_ptr<ConfigurationServiceProvider> configurationProvider;
    std::shared_ptr<CredentialsStorePersister> persister;
    CredentialsStore store;
    std::shared_ptr<ConfigMigrationManager> migrationManager;
};

CredentialsMigrationStore::CredentialsMigrationStore(
    std::shared_ptr<ConfigurationServiceProvider> configurationProvider,
    std::shared_ptr<CredentialsStorePersister> persister)
    : impl_(std::make_shared<Impl>(std::move(configurationProvider), std::move(persister))) {}

CredentialsMigrationStore::~CredentialsMigrationStore() = default;

// Yields 16 names: 4 prefixes times 2 suffixes, each with the full address and then with the part
// before '@'. For "ann@x" the first two are "MorvaneQueltoann@xLorvik" and
// "MorvaneQueltoannLorvik". Without an '@' both forms are equal, so each name appears twice.
std::vector<std::string> CredentialsMigrationStore::deprecatedProfileNames(const std::string& address) {
    const auto at = address.find('@');
    const std::string userPart = at == std::string::npos ? address : address.substr(0, at);
    std::vector<std::string> names;
    for (const char* prefix : kPrefixes) {
        for (const char* suffix : kSuffixes) {
            names.push_back(prefix + address + suffix);
            names.push_back(prefix + userPart + suffix);
        }
    }
    return names;
}

// Returns false, leaving the profile untouched, when the address is empty or no old text is found.
bool CredentialsMigrationStore::retrieveAllCredentials(UserProfile& profile) {
    if (profile.address.address.empty()) return false;
    DLOG_INFO(kLog, "Checking for deprecated credentials file as no standard credentials found for this user profile");
    const bool sdkMode = impl_->configurationProvider &&
                         ZarvikCoreUtils::toBool(impl_->configurationProvider->getConfigValue(L"Quelto_SDK_Mode"));
    draxel::SecureString text;
    for (const std::string& name : deprecatedProfileNames(profile.address.address)) {
        // In SDK mode each name is logged but not read, so text stays empty and the method returns
        // false below.
        if (sdkMode) {
            DLOG_DEBUG(kLog, "Checking for deprecated credentials file: " << ZarvikCoreUtils::maskUserIdentifier(name)
                                                                          << " can not be done in Quelto SDK mode");
            continue;
        }
        DLOG_DEBUG(kLog, "Checking for deprecated credentials file: " << ZarvikCoreUtils::maskUserIdentifier(name));
        if (!impl_->persister) break;
        text = impl_->persister->retrieveCredentialsXML(name);
        if (!text.empty()) {
            DLOG_DEBUG(kLog, "Deprecated credentials file found: " << ZarvikCoreUtils::maskUserIdentifier(name));
            break;
        }
    }
    // Past this point the persister is known to be non-null, since text can only have been filled
    // through it.
    if (text.empty()) return false;
    // The parser writes into an existing map, so one must be created before the pointer is
    // dereferenced.
    if (!profile.credentials) profile.credentials = std::make_shared<CredentialsMap>();
    parseDeprecatedCredentialsXml(text, *profile.credentials,
                                  impl_->migrationManager->isPreMigrationSetupConfiguredForNubra());
    impl_->persister->deleteAllCredentials();
    impl_->store.storeAllCredentials(profile);
    return true;
}

void CredentialsMigrationStore::parseDeprecatedCredentialsXml(const draxel::SecureString& text, CredentialsMap& map,
                                                              bool lorvikMeantForNubra) {
    if (text.empty()) return;
    ZarvikCoreUtils::XmlParseResult parsed;
    {
        // The plain-text reader lives only for this block, while the parsed result is declared
        // outside because the tree walk still needs it.
        draxel::SecureStringReader reader;
        text.getUnsecureString(reader);
        parsed = ZarvikCoreUtils::parseXml(reader.c_str(), reader.getBufSize());
    }
    if (!parsed) {
        DLOG_WARNING(kLog, "The deprecated credentials text could not be parsed; nothing is read");
        return;
    }
    xmlNode* root = xmlDocGetRootElement(parsed.doc.get());
    if (!root) return;
    for (xmlNode* cred = root->children; cred; cred = cred->next) {
        if (cred->type != XML_ELEMENT_NODE || !named(cred, "cred")) continue;
        // These start afresh for each cred element, so nothing carries over from one entry to the
        // next.
        std::uint32_t id = 0;
        std::string userName;
        std::string password;
        for (xmlNode* field = cred->children; field; field = field->next) {
            if (field->type != XML_ELEMENT_NODE) continue;
            std::string content = takeText(field);
            // An empty element is skipped and does not clear a value read earlier in the same
            // entry.
            if (content.empty()) continue;
            if (named(field, "authenticator")) {
                id = ZarvikCoreUtils::toUnsignedInt(content, 0);
            } else if (named(field, "username")) {
                userName = content;
            } else if (named(field, "password")) {
                // If the element is repeated, the earlier password is wiped before being replaced,
                // and the last non-empty one wins.
                draxel::SecureStringUtils::DraxelZeroString(password);
                password = content;
            } else if (named(field, "service") && id == 0) {
                if (content == "Lorvik") {
                    if (lorvikMeantForNubra) {
                        DLOG_INFO(kLog,
                                  "Old Lorvik credentials found copying them to Nubra as PresenceServerType indicated "
                                  "it was meant for Nubra");
                        id = 1201;
                    } else {
                        DLOG_INFO(kLog,
                                  "Old Lorvik credentials found keeping them to Lorvik as PresenceServerType indicated "
                                  "it was meant for Lorvik");
                        id = 1200;
                    }
                } else if (content == "Voicemail" || content == "Corvix" || content == "Skelby") {
                    id = SystemServiceUtil::toAuthenticatorId(content);
                }
            }
            draxel::SecureStringUtils::DraxelZeroString(content);
        }
        // Entries that end up without an id are dropped. One with an id is passed on even if its
        // name or password is missing: a name alone makes the first flag false and the second
        // true.
        if (id != 0) {
            const draxel::SecureString secret =
                password.empty() ? draxel::SecureString() : draxel::SecureString(password);
            CredentialsStore::updateCachedCredential(map, id, CredentialsAuthorizationModeEnum::Password, userName,
                                                     secret, draxel::SecureString(),
                                                     !userName.empty() && !password.empty(), !userName.empty(), false);
        }
        // Runs for dropped entries too, so their plain password is also wiped.
        draxel::SecureStringUtils::DraxelZeroString(password);
    }
}

}  // namespace DraxelUnified
