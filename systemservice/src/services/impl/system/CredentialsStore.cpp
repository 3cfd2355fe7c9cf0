/*
 * Moves a profile's credentials between memory and the persister as one XML text. On the way out,
 * storeAllCredentials has toXMLString assemble the text by hand in a SecretText, which escapes and
 * checks it, and passes the result on. On the way in, retrieveAllCredentials fetches the text,
 * parseCredentialsXml walks it with libxml2, and updateCachedCredential puts what each entry holds
 * into the map. Writer and reader share no schema, so an element name or mode word changed on one
 * side must be changed on the other. Settings are read from the configuration provider during the
 * calls and are not kept.
 */
#include "system/CredentialsStore.h"

#include <libxml/tree.h>

#include <cstring>
#include <utility>

#include "draxellogger/DraxelLogger.h"
#include "system/CredentialsStorePersister.h"
#include "systemservice/records/ConfigurationServiceProvider.h"
#include "zarvikcoreutils/LogMasking.h"
#include "zarvikcoreutils/StringUtils.h"
#include "zarvikcoreutils/XmlParse.h"

namespace DraxelUnified {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("CredentialsStore");

// A growing text that may hold secrets: every buffer it gives up is wiped
// before it is freed, and so is the last one.
class SecretText {
public:
    SecretText() = default;
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    ~SecretText() { wipe(); }

    // Grows by doubling from 256 bytes until the new data fits. With 200 bytes held in a 256-byte
    // buffer, appending 600 needs 800, so the capacity goes 512, then 1024.
    void append(const char* data, std::size_t size) {
        // An empty append must leave early: before the first real append buffer_ is null, and
        // std::memcpy may not be given a null pointer even for zero bytes.
        if (size == 0) return;
        if (length_ + size > capacity_) {
            std::size_t capacity = capacity_ == 0 ? 256 : capacity_ * 2;
            while (capacity < length_ + size) capacity *= 2;
            std::unique_ptr<char[]> bigger(new char[capacity]);
            // wipe() resets length_ to 0, so the count is saved here and restored after the new
            // buffer is in place. The copy has to come before the wipe, which clears the old
            // bytes.
            const std::size_t kept = length_;
            if (kept > 0) std::memcpy(bigger.get(), buffer_.get(), kept);
            wipe();
            buffer_ = std::move(bigger);
            capacity_ = capacity;
            length_ = kept;
        }
        std::memcpy(buffer_.get() + length_, data, size);
        length_ += size;
    }
    void append(const std::string& text) { append(text.data(), text.size()); }
    void append(const char* text) { append(text, std::strlen(text)); }

    draxel::SecureString toSecureString() const {
        // With nothing appended there is no buffer to point at, so an empty SecureString is made
        // without touching buffer_.
        return length_ == 0 ? draxel::SecureString() : draxel::SecureString(buffer_.get(), length_);
    }

private:
    void wipe() {
        if (buffer_) draxel::SecureStringUtils::DraxelZeroMemory(buffer_.get(), capacity_);
        buffer_.reset();
        length_ = 0;
        capacity_ = 0;
    }

    // The buffer is null exactly while capacity_ is 0, and length_ never exceeds capacity_. The
    // text carries no terminating zero, so it must be passed on together with length_.
    std::unique_ptr<char[]> buffer_;
    std::size_t length_ = 0;
    std::size_t capacity_ = 0;
};

// Whether XML 1.0 can carry the bytes as element text: well-formed UTF-8
// (no overlong forms, no surrogates, nothing above U+10FFFF), no U+FFFE or
// U+FFFF, and no control character other than tab, LF and CR.
bool xmlCanCarry(const char* text, std::size_t size) {
    // The bytes are viewed as unsigned because plain char may be signed, and then a byte such as
    // 0xE2 would compare as less than 0x80.
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    std::size_t i = 0;
    while (i < size) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            if (c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) return false;
            ++i;
            continue;
        }
        std::size_t extra = 0;
        std::uint32_t cp = 0;
        // The lead byte gives the number of continuation bytes and the top bits of the code point.
        // C0 and C1 could only start overlong forms, and F5 upwards would exceed U+10FFFF, so they
        // fall through to the refusal. For E2 82 AC, the lead gives 2, the next byte makes it 0x82
        // and the last makes it 0x20AC.
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The last continuation byte sits at i + extra and must lie inside the text. A lead C3 as
        // the final byte has i + 1 equal to size and is refused before anything past the end is
        // read.
        if (i + extra >= size) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const unsigned char cc = p[i + k];
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Two-byte forms need no check here, since C2 80 already gives 0x80, the lowest value
        // allowed for that length. E0 80 80 decodes to 0, below 0x800, and is refused as overlong.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
        if (cp >= 0xD800 && cp <= 0xDFFF) return false;
        if (cp == 0xFFFE || cp == 0xFFFF) return false;
        i += extra + 1;
    }
    return true;
}

bool xmlCanCarry(const std::string& text) { return xmlCanCarry(text.data(), text.size()); }

bool xmlCanCarry(const draxel::SecureString& secret) {
    // An empty secret can be written. toXMLString relies on this, because it passes empty secrets
    // for values that are being withheld.
    if (secret.empty()) return true;
    draxel::SecureStringReader reader;
    secret.getUnsecureString(reader);
    return xmlCanCarry(reader.c_str(), reader.getBufSize());
}

// Appends `size` bytes escaped: the five XML characters as entity
// references, CR as a character reference (a parser would turn a bare CR
// into LF); everything else as it is.
void appendEscaped(SecretText& out, const char* text, std::size_t size) {
    // Marks the first byte not yet copied, so that unescaped runs are appended in one piece. For
    // "a&b" the appends are "a", "&amp;" and "b". Where two special characters meet, or the text
    // ends with one, the run is empty and SecretText::append ignores it.
    std::size_t start = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const char* entity = nullptr;
        switch (text[i]) {
            case '"':
                entity = "&quot;";
                break;
            case '&':
                entity = "&amp;";
                break;
            case '\'':
                entity = "&apos;";
                break;
            case '<':
                entity = "&lt;";
                break;
            case '>':
                entity = "&gt;";
                break;
            case '\r':
                entity = "&#13;";
                break;
            default:
                break;
        }
        if (entity) {
            out.append(text + start, i - start);
            out.append(entity);
            start = i + 1;
        }
    }
    out.append(text + start, size - start);
}

void appendEscaped(SecretText& out, const draxel::SecureString& secret) {
    if (secret.empty()) return;
    draxel::SecureStringReader reader;
    secret.getUnsecureString(reader);
    appendEscaped(out, reader.c_str(), reader.getBufSize());
}

// Writes the value without escaping it. The callers pass just numbers, booleans and mode words;
// free text such as a user name has to go through appendEscaped instead.
void appendElement(SecretText& out, const char* name, const std::string& value) {
    out.append("<");
    out.append(name);
    out.append(">");
    out.append(value);
    out.append("</");
    out.append(name);
    out.append(">");
}

const char* boolText(bool value) { return value ? "true" : "false"; }

bool configTrue(const std::shared_ptr<ConfigurationServiceProvider>& provider, const wchar_t* key) {
    // Without a provider the setting counts as false, so a store built without one writes the
    // authorization values and does not treat itself as being in SDK mode.
    return provider && ZarvikCoreUtils::toBool(provider->getConfigValue(key));
}

// The text of an element (entities decoded); wiped by the destructor.
class NodeText {
public:
    // xmlNodeGetContent returns a newly allocated copy that the caller owns, or null. This object
    // keeps it until the destructor releases it with xmlFree, the counterpart of libxml2's
    // allocator.
    explicit NodeText(xmlNode* node) : text_(xmlNodeGetContent(node)) {}
    ~NodeText() {
        if (text_) {
            draxel::SecureStringUtils::DraxelZeroMemory(text_, std::strlen(reinterpret_cast<char*>(text_)));
            xmlFree(text_);
        }
    }
    NodeText(const NodeText&) = delete;
    NodeText& operator=(const NodeText&) = delete;

    // A null result and a zero-length text are treated alike, so "<username/>" and a missing
    // content copy both read as empty.
    bool empty() const { return !text_ || text_[0] == 0; }
    const char* c_str() const { return text_ ? reinterpret_cast<const char*>(text_) : ""; }
    std::size_t size() const { return text_ ? std::strlen(c_str()) : 0; }
    std::string str() const { return std::string(c_str(), size()); }
    draxel::SecureString secret() const {
        return empty() ? draxel::SecureString() : draxel::SecureString(c_str(), size());
    }

private:
    xmlChar* text_;
};

bool named(const xmlNode* node, const char* name) {
    return node->name && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

}  // namespace

struct CredentialsStore::Impl {
    Impl(std::shared_ptr<ConfigurationServiceProvider> provider, std::shared_ptr<CredentialsStorePersister> files)
        : configurationProvider(std::move(provider)), persister(std::move(files)) {}

    // Decides whether the values of one credential may go into the text; the rest of the
    // credential is written either way. Suppose the startup setting is true and primaryId is 1000:
    // credential 1200 then counts as primary and its values are withheld, while with another
    // primary, say 1400, it is judged by its mode, so Password is written and OAuth_SSO is not.
    bool shouldPersistCredentialAuthorizationValues(const CredentialsImpl& credential, std::uint32_t primaryId) const {
        bool primaryLike = credential.getIsPrimary();
        const std::uint32_t id = credential.getAuthenticatorId();
        if (!primaryLike && id == 1200) {
            primaryLike = primaryId == 2100 || primaryId == 1000 || primaryId == 1001;
        }
        // Unless the setting is true, the values are written whatever the id, mode or primary flag
        // says. The restrictions below apply only past this line.
        if (!configTrue(configurationProvider, L"STARTUP_AUTHENTICATION_REQUIRED")) return true;
        if (primaryLike) return false;
        if (id == 1800 || id == 1801 || id == 1901) return false;
        return credential.getAuthorizationMode() != CredentialsAuthorizationModeEnum::OAuth_SSO;
    }

    // Either pointer may be null. The provider is then handled by configTrue, and without a
    // persister storing does nothing and retrieving returns false.
    std::shared_ptr<ConfigurationServiceProvider> configurationProvider;
    std::shared_ptr<CredentialsStorePersister> persister;
};

CredentialsStore::CredentialsStore(std::shared_ptr<ConfigurationServiceProvider> configurationProvider,
                                   std::shared_ptr<CredentialsStorePersister> persister)
    : impl_(std::make_shared<Impl>(std::move(configurationProvider), std::move(persister))) {}

// Takes an int, not the enum, so that a value outside the known modes can arrive here and give an
// empty text.
std::string CredentialsStore::modeText(int mode) {
    switch (mode) {
        case CredentialsAuthorizationModeEnum::Password:
            return "Password";
        case CredentialsAuthorizationModeEnum::Nubra_SSO:
            return "Nubra_SSO";
        case CredentialsAuthorizationModeEnum::OAuth_SSO:
            return "OAuth_SSO";
        default:
            return std::string();
    }
}

draxel::SecureString CredentialsStore::toXMLString(const UserProfile& profile) {
    SecretText out;
    out.append("<credentials><fastloginenabled>");
    out.append(boolText(profile.fastLoginEnabled));
    out.append("</fastloginenabled>");
    const std::shared_ptr<CredentialsMap> map = profile.credentials;
    if (map) {
        // Found in a pass of its own because the decision for 1200 depends on it, and a primary
        // with a higher id, such as 2100, comes later in the map. Synced credentials count here
        // although they are not written. If several are flagged the last one wins; with none the
        // id stays 0, which matches no case in shouldPersistCredentialAuthorizationValues.
        std::uint32_t primaryId = 0;
        for (const auto& entry : *map) {
            if (entry.second && entry.second->getIsPrimary()) primaryId = entry.second->getAuthenticatorId();
        }
        const bool preventNonLocal = configTrue(impl_->configurationProvider, L"PreventNonLocalCredCaching");
        for (const auto& entry : *map) {
            const std::shared_ptr<CredentialsImpl>& credential = entry.second;
            if (!credential || credential->getSynced()) continue;
            if (credential->getNonLocal() && preventNonLocal) continue;
            const std::uint32_t id = credential->getAuthenticatorId();
            if (id == 0) continue;

            const std::string userName = credential->getUsername();
            // Used twice: to fetch the values and to decide whether their elements appear. A
            // withheld value is never fetched, so its content cannot cause the credential to be
            // dropped by the check below.
            const bool withValues = impl_->shouldPersistCredentialAuthorizationValues(*credential, primaryId);
            const draxel::SecureString value =
                withValues ? credential->getSecureAuthorizationValue() : draxel::SecureString();
            const draxel::SecureString secondary =
                withValues ? credential->getSecureSecondaryAuthorizationValue() : draxel::SecureString();
            // Checked before "<cred>" is opened, because SecretText cannot take back what was
            // appended. A single forbidden byte would make the whole text unparsable and lose the
            // other credentials with it.
            if (!xmlCanCarry(userName) || !xmlCanCarry(value) || !xmlCanCarry(secondary)) {
                DLOG_WARNING(kLog, "Credentials of authenticator "
                                       << id
                                       << " hold text that the credentials file cannot carry; they are not stored");
                continue;
            }

            out.append("<cred>");
            appendElement(out, "authenticator", ZarvikCoreUtils::toString(static_cast<unsigned int>(id)));
            // Lowercased to match the words parseCredentialsXml compares with, which is
            // case-sensitive. An unknown mode gives an empty element, which the reader skips, so
            // that credential comes back as Password.
            appendElement(out, "authorizationmode",
                          ZarvikCoreUtils::toLowercase(modeText(credential->getAuthorizationMode())));
            out.append("<username>");
            appendEscaped(out, userName.data(), userName.size());
            out.append("</username>");
            // Withheld values leave out both elements entirely. On reading, the missing value
            // turns the verified flag off, even if "verified" was written as true.
            if (withValues) {
                out.append("<authorizationvalue>");
                appendEscaped(out, value);
                out.append("</authorizationvalue><secondaryauthorizationvalue>");
                appendEscaped(out, secondary);
                out.append("</secondaryauthorizationvalue>");
            }
            appendElement(out, "verified", boolText(credential->getVerified()));
            appendElement(out, "usernameverified", boolText(credential->getUserNameVerified()));
            appendElement(out, "expirytime", ZarvikCoreUtils::toString(static_cast<int>(credential->getExpiryTime())));
            appendElement(out, "expiresin", ZarvikCoreUtils::toString(static_cast<int>(credential->getExpiresIn())));
            appendElement(out, "isprimary", boolText(credential->getIsPrimary()));
            appendElement(out, "tokenreuse", boolText(credential->getIsTokenReuse()));
            out.append("</cred>");
        }
    }
    out.append("</credentials>");
    return out.toSecureString();
}

// Merges the text into the profile: credentials named in it are created or overwritten, and map
// entries that it does not mention stay as they are.
void CredentialsStore::parseCredentialsXml(const draxel::SecureString& text, UserProfile& profile) {
    DLOG_INFO(kLog, "parseCredentialsXml for " << ZarvikCoreUtils::maskUserIdentifier(profile.address.address));
    if (text.empty()) return;
    ZarvikCoreUtils::XmlParseResult parsed;
    {
        draxel::SecureStringReader reader;
        text.getUnsecureString(reader);
        parsed = ZarvikCoreUtils::parseXml(reader.c_str(), reader.getBufSize());
    }
    if (!parsed) {
        DLOG_WARNING(kLog, "The credentials text could not be parsed; nothing is read");
        return;
    }
    xmlNode* root = xmlDocGetRootElement(parsed.doc.get());
    if (!root) return;
    // The map is created only after the text has parsed, so a profile without a map still has none
    // after damaged text.
    if (!profile.credentials) profile.credentials = std::make_shared<CredentialsMap>();

    for (xmlNode* child = root->children; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) continue;
        if (named(child, "fastloginenabled")) {
            const NodeText value(child);
            // An element that is present but empty sets the flag to false, whereas a missing
            // element leaves the profile's flag unchanged.
            profile.fastLoginEnabled = !value.empty() && ZarvikCoreUtils::toBool(value.str());
            continue;
        }
        if (!named(child, "cred")) continue;

        // These are the values for fields that are missing or empty. They are declared inside the
        // loop so that nothing carries over from one "cred" to the next.
        std::uint32_t id = 0;
        Mode mode = CredentialsAuthorizationModeEnum::Password;
        std::string userName;
        draxel::SecureString value;
        draxel::SecureString secondary;
        bool verified = false;
        bool userNameVerified = false;
        bool isPrimary = false;
        bool tokenReuse = false;
        std::int32_t expiryTime = 0;
        std::int32_t expiresIn = 0;
        for (xmlNode* field = child->children; field; field = field->next) {
            if (field->type != XML_ELEMENT_NODE) continue;
            const NodeText content(field);
            if (content.empty()) continue;
            if (named(field, "authenticator")) {
                id = ZarvikCoreUtils::toUnsignedInt(content.str(), 0);
            } else if (named(field, "authorizationmode")) {
                const std::string word = content.str();
                mode = word == "oauth_sso"   ? CredentialsAuthorizationModeEnum::OAuth_SSO
                       : word == "nubra_sso" ? CredentialsAuthorizationModeEnum::Nubra_SSO
                                             : CredentialsAuthorizationModeEnum::Password;
            } else if (named(field, "username")) {
                userName = content.str();
            } else if (named(field, "password")) {
                // The result does not depend on the order of the two elements: "password" is
                // ignored once a value is held, and a later "authorizationvalue" overwrites it. An
                // empty "authorizationvalue" was already skipped above, so the older element still
                // counts beside it.
                if (value.empty()) value = content.secret();
            } else if (named(field, "authorizationvalue")) {
                value = content.secret();
            } else if (named(field, "secondaryauthorizationvalue")) {
                secondary = content.secret();
            } else if (named(field, "verified")) {
                verified = ZarvikCoreUtils::toBool(content.str());
            } else if (named(field, "usernameverified")) {
                userNameVerified = ZarvikCoreUtils::toBool(content.str());
            } else if (named(field, "isprimary")) {
                isPrimary = ZarvikCoreUtils::toBool(content.str());
            } else if (named(field, "tokenreuse")) {
                tokenReuse = ZarvikCoreUtils::toBool(content.str());
            } else if (named(field, "expirytime")) {
                expiryTime = static_cast<std::int32_t>(
                    ZarvikCoreUtils::toUnsignedLong(ZarvikCoreUtils::toWideString(content.str())));
            } else if (named(field, "expiresin")) {
                expiresIn = static_cast<std::int32_t>(
                    ZarvikCoreUtils::toUnsignedLong(ZarvikCoreUtils::toWideString(content.str())));
            }
        }
        if (id == 0) continue;
        // A credential cannot stay verified without the value that was verified, which is the
        // normal state after the values were withheld on writing. Without a user name neither flag
        // can hold.
        if (value.empty()) verified = false;
        if (userName.empty()) {
            verified = false;
            userNameVerified = false;
        }
        // If two entries carry the same id, the later one overwrites the earlier one in full.
        updateCachedCredential(*profile.credentials, id, mode, userName, value, secondary, verified, userNameVerified,
                               expiryTime, expiresIn, isPrimary, tokenReuse);
    }
}

void CredentialsStore::storeAllCredentials(UserProfile& profile) {
    if (profile.address.address.empty()) return;
    const draxel::SecureString text = toXMLString(profile);
    if (configTrue(impl_->configurationProvider, L"Quelto_SDK_Mode")) {
        DLOG_DEBUG(kLog, "Credentials can not be stored in Quelto SDK mode");
        return;
    }
    // Success is not reported to the caller. A failed write is logged by the persister, and
    // without a persister the text is simply dropped.
    if (impl_->persister) impl_->persister->persistCredentialsXML(profile.address.address, text);
}

bool CredentialsStore::retrieveAllCredentials(UserProfile& profile) {
    if (profile.address.address.empty()) return false;
    draxel::SecureString text;
    // SDK mode leaves the text empty, so it ends in the same false result as a file that gave
    // nothing.
    if (configTrue(impl_->configurationProvider, L"Quelto_SDK_Mode")) {
        DLOG_DEBUG(kLog, "Credentials can not be retrieved in Quelto SDK mode");
    } else if (impl_->persister) {
        text = impl_->persister->retrieveCredentialsXML(profile.address.address);
    }
    if (text.empty()) return false;
    parseCredentialsXml(text, profile);
    return true;
}

void CredentialsStore::deleteAllStoredCredentials() {
    if (impl_->persister) impl_->persister->deleteAllCredentials();
}

void CredentialsStore::updateCachedCredential(CredentialsMap& map, std::uint32_t id, Mode mode,
                                              const std::string& userName,
                                              const draxel::SecureString& authorizationValue,
                                              const draxel::SecureString& secondaryAuthorizationValue, bool verified,
                                              bool userNameVerified, bool isPrimary) {
    // The zeros and false are set, not skipped: an existing credential with a lifetime of 3600 has
    // 0 after this call.
    updateCachedCredential(map, id, mode, userName, authorizationValue, secondaryAuthorizationValue, verified,
                           userNameVerified, 0, 0, isPrimary, false);
}

void CredentialsStore::updateCachedCredential(CredentialsMap& map, std::uint32_t id, Mode mode,
                                              const std::string& userName,
                                              const draxel::SecureString& authorizationValue,
                                              const draxel::SecureString& secondaryAuthorizationValue, bool verified,
                                              bool userNameVerified, std::int32_t expiryTime, std::int32_t expiresIn,
                                              bool isPrimary, bool tokenReuse) {
    // A reference into the map, so assigning to it fills the slot that operator[] has just
    // inserted. An existing credential object is updated in place, and whoever shares the pointer
    // sees the new values. Only a new one is committed to the dispatcher, once, before its fields
    // are set.
    std::shared_ptr<CredentialsImpl>& credential = map[id];
    if (!credential) {
        credential = std::make_shared<CredentialsImpl>(id, true);
        credential->commitToServicesDispatcher();
    }
    credential->setOAuthTokenCanReuse(tokenReuse);
    credential->setCredentials(userName, authorizationValue, secondaryAuthorizationValue, mode, verified,
                               userNameVerified);
    credential->setExpiryTime(expiryTime);
    credential->setExpiresIn(expiresIn);
    credential->setIsPrimary(isPrimary);
}

bool CredentialsStore::isCredentialInMap(const std::shared_ptr<CredentialsMap>& map, std::uint32_t id) {
    if (!map) return false;
    // Uses find because operator[] would insert a null entry for an id that is merely being asked
    // about.
    const auto found = map->find(id);
    return found != map->end() && found->second != nullptr;
}

}  // namespace DraxelUnified
