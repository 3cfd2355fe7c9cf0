#pragma once
// The cloud messenger's login token with the values that come with it (user
// name, service URL, messaging cluster, BOSH URL, time to live), read from
// the page the sign-in browser ended on, from the XML answer of the token
// exchange, or from the query of the URL the browser ended on. All of these
// are outside input: no text makes a reader throw or crash; what cannot be
// read leaves the fields empty.
//
// Threads: a token is filled by one of its factories on one thread before it
// is shared, and only read afterwards; it takes no lock.

#include <memory>
#include <string>

#include "draxel/SecureString.h"

namespace DraxelUnified {

class NubraToken {
public:
    // An empty token.
    NubraToken();
    virtual ~NubraToken();

    // A token filled by ParseXML(page); callers test the token, the parse
    // result is not reported.
    static std::shared_ptr<NubraToken> createFromHTML(const draxel::SecureString& page);
    // A token filled by ParseURL(url).
    static std::shared_ptr<NubraToken> createFromURL(const draxel::SecureString& url);

    // The token is empty.
    virtual bool isEmpty();
    // Only letters, digits, "+", "/" and "=" in the token and a time to live
    // above 0; otherwise logs the warning "Invalid Token Data Encountered!".
    virtual bool isValid();
    virtual std::string getUserName();
    virtual draxel::SecureString getToken();
    virtual std::string getServiceUrl();
    virtual std::string getQueltoCluster();
    virtual std::string getBoshUrl();
    virtual long getTimeToLiveSec();

    // Reads a sign-on page, a federatedSSO document or a LoginResponse
    // answer; false when none of them could be read.
    bool ParseXML(const draxel::SecureString& page);
    // Reads the query parameters; true when a token was found.
    bool ParseURL(const draxel::SecureString& url);

private:
    std::string userName_;
    draxel::SecureString token_;
    std::string serviceUrl_;
    std::string queltoCluster_;
    std::string boshUrl_;
    long timeToLive_ = 0;
};

}  // namespace DraxelUnified
