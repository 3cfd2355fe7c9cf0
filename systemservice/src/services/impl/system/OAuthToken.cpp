/*
 * Keeps the fields of OAuth answers as secret text under their names and turns them into typed
 * values on request. The URL constructor fills the map and the two methods that take a response
 * body add to the same map, so one object can hold a code first and tokens later. Each getter
 * looks its key up anew, and a missing key reads as an empty secret. No lock guards the map, so
 * filling it must not overlap with reading.
 */
#include "system/OAuthToken.h"

#include <sstream>

#include "draxel/ProcessContext.h"
#include "draxel/TimeSource.h"
#include "draxellogger/DraxelLogger.h"
#include "system/SSOTokenHelper.h"

namespace DraxelUnified {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("OAuthToken-Logger");

using draxel::SecureStringUtils;

// Gives an unprotected copy: lifetime() wipes the one it makes, while plain() passes its copy on
// to the caller.
std::string reveal(const draxel::SecureString& secret) {
    draxel::SecureStringReader reader;
    secret.getUnsecureString(reader);
    return std::string(reader.c_str(), reader.getBufSize());
}

}  // namespace

struct OAuthToken::Impl {
    SSOTokenHelper::Fields fields;
    // Wall-clock seconds at which this object was made. Adding a response body later does not move
    // it, so it can be earlier than the arrival of the tokens.
    std::int64_t timeCreated = draxel::wallSeconds(draxel::processTimeSource().get());

    draxel::SecureString get(const std::string& key) const {
        const auto it = fields.find(key);
        return it == fields.end() ? draxel::SecureString() : it->second;
    }
    // Lifetimes stay in the map as text and are read at each call, so a value added later takes
    // effect at once.
    long lifetime(const std::string& key) const {
        std::string text = reveal(get(key));
        const long value = SSOTokenHelper::readLifetime(text);
        SecureStringUtils::DraxelZeroString(text);
        return value;
    }
    std::string plain(const std::string& key) const { return reveal(get(key)); }

    bool accessTokenDataValid() const {
        if (SSOTokenHelper::validateToken(get("access_token")) &&
            SSOTokenHelper::validateExpiry(lifetime("expires_in"))) {
            return true;
        }
        DLOG_WARNING(kLog, "Invalid OAuth Token Data Encountered!");
        return false;
    }
    bool sipTokenDataValid() const {
        const draxel::SecureString sip = get("sip_token");
        // A SIP token is optional: without one the data counts as valid, and "sip_expires_in" is
        // not looked at.
        if (sip.empty()) return true;
        if (SSOTokenHelper::validateToken(sip) && SSOTokenHelper::validateExpiry(lifetime("sip_expires_in"))) {
            return true;
        }
        DLOG_WARNING(kLog, "Invalid SIP Token Data Encountered!");
        return false;
    }
};

OAuthToken::OAuthToken() : impl_(std::make_shared<Impl>()) {}

OAuthToken::OAuthToken(const draxel::SecureString& url) : impl_(std::make_shared<Impl>()) {
    impl_->fields = SSOTokenHelper::parseUrl(url);
}

OAuthToken::~OAuthToken() = default;

bool OAuthToken::isEmpty(OAuthTokenType type) {
    switch (type) {
        case ACCESS_TOKEN:
            return impl_->get("access_token").empty();
        case CODE:
            return impl_->get("code").empty();
        // Other types, UID among them, have no token text to test; they count as empty here and as
        // not valid in isValid().
        default:
            return true;
    }
}

bool OAuthToken::isValid(OAuthTokenType type) {
    switch (type) {
        case ACCESS_TOKEN:
            // Both parts must pass, so a bad SIP token makes a good access token invalid too. The
            // SIP part is checked only after the access token passed, so one call logs at most one
            // warning.
            return impl_->accessTokenDataValid() && impl_->sipTokenDataValid();
        case CODE:
            if (SSOTokenHelper::validateToken(impl_->get("code"))) return true;
            DLOG_WARNING(kLog, "Invalid Code grant Data Encountered!");
            return false;
        default:
            return false;
    }
}

bool OAuthToken::isEdgeToken() { return !impl_->get("sip_token").empty(); }

draxel::SecureString OAuthToken::getAccessToken() { return impl_->get("access_token"); }

draxel::SecureString OAuthToken::getRefreshToken() { return impl_->get("refresh_token"); }

long OAuthToken::getExpiresIn() { return impl_->lifetime("expires_in"); }

long OAuthToken::getRefreshTokenExpiresIn() { return impl_->lifetime("refresh_token_expires_in"); }

std::int64_t OAuthToken::getTimeCreated() { return impl_->timeCreated; }

draxel::SecureString OAuthToken::getSIPToken() { return impl_->get("sip_token"); }

long OAuthToken::getSIPExpiresIn() { return impl_->lifetime("sip_expires_in"); }

// The type selects the field: UID reads "uid" and CODE reads "user_id", while ACCESS_TOKEN gives
// an empty string.
std::string OAuthToken::getUserID(OAuthTokenType type) {
    switch (type) {
        case UID:
            return impl_->plain("uid");
        case CODE:
            return impl_->plain("user_id");
        default:
            return std::string();
    }
}

std::string OAuthToken::getUUID() { return impl_->plain("id"); }

void OAuthToken::createFromZuqalResponse(const draxel::SecureString& body) {
    SSOTokenHelper::addFlatJsonPairs(body, impl_->fields);
}

draxel::SecureString OAuthToken::getCode() { return impl_->get("code"); }

int OAuthToken::getState() {
    std::istringstream in(impl_->plain("state"));
    int state = 0;
    // Leading digits are enough, so "12x" gives 12. Missing, non-numeric or out-of-range text
    // gives 0, which a caller cannot tell from a real state of 0.
    if (!(in >> state)) return 0;
    return state;
}

void OAuthToken::createUnifiedCommunicationResponse(const draxel::SecureString& body) {
    SSOTokenHelper::addFlatJsonPairs(body, impl_->fields);
}

}  // namespace DraxelUnified
