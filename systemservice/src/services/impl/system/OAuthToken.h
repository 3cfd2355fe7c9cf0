#pragma once
// One OAuth answer: the named values an authorization server returned,
// either in the fragment or query of the URL the sign-in browser ended on,
// or in the flat JSON body of a token or identity answer. Every value is
// kept as a secure string; the typed getters read them.
//
// Threads: a token record is filled on one thread (its URL constructor, or
// one JSON reading right after default construction) before it is shared,
// and only read afterwards; it takes no lock. Readers may then run on any
// thread at the same time.

#include <cstdint>
#include <memory>
#include <string>

#include "draxel/SecureString.h"

namespace DraxelUnified {

class OAuthToken {
public:
    enum OAuthTokenType : unsigned {
        ACCESS_TOKEN = 0,  // "access_token" (and the SIP token data)
        UID = 1,           // "uid"
        CODE = 2,          // "code" (user id: "user_id")
    };

    // No fields; created now.
    OAuthToken();
    // The pairs of the URL's fragment, or of its query when the fragment has
    // none (SSOTokenHelper::parseUrl); created now.
    explicit OAuthToken(const draxel::SecureString& url);
    virtual ~OAuthToken();

    // "access_token" empty (type 0), "code" empty (type 2); true for others.
    virtual bool isEmpty(OAuthTokenType type);
    // Type 0: access token data and SIP token data valid; type 2: the code's
    // characters valid; false for others. Warnings say what failed.
    virtual bool isValid(OAuthTokenType type);
    // "sip_token" is not empty.
    virtual bool isEdgeToken();
    virtual draxel::SecureString getAccessToken();
    virtual draxel::SecureString getRefreshToken();
    // Lifetimes in seconds (strtol with base 0); 0 when absent or no number.
    virtual long getExpiresIn();
    virtual long getRefreshTokenExpiresIn();
    // Seconds since the epoch (wall clock) when this record was made.
    virtual std::int64_t getTimeCreated();
    virtual draxel::SecureString getSIPToken();
    virtual long getSIPExpiresIn();
    // Type 1: "uid"; type 2: "user_id"; otherwise empty.
    virtual std::string getUserID(OAuthTokenType type);
    // "id".
    virtual std::string getUUID();
    // Add the pairs of a flat JSON body (SSOTokenHelper::addFlatJsonPairs);
    // keys already present keep their values; an empty body changes nothing.
    virtual void createFromZuqalResponse(const draxel::SecureString& body);
    virtual draxel::SecureString getCode();
    // "state" read as a decimal integer; 0 when absent or not a number.
    virtual int getState();
    virtual void createUnifiedCommunicationResponse(const draxel::SecureString& body);

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace DraxelUnified
