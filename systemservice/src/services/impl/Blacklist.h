#pragma once
// The servers that failed during one call-control configuration query. An
// entry bans a whole host (whatever scheme, port or path a later request
// uses) or one exact URL; requesters add an entry when a request fails and
// ask before each request whether its URL or host is banned.
//
// Plain values without a lock: a blacklist belongs to one query, whose steps
// run one after another on one thread; copies taken by other objects are
// independent.

#include <ostream>
#include <string>
#include <vector>

namespace DraxelUnified {

struct BlacklistMatchType {
    enum Type : int {
        HOST = 0,  // bans every request to the same host
        URL = 1,   // bans only the identical text
    };
};

// "HOST", "URL"; another value as its number.
std::ostream& operator<<(std::ostream& out, BlacklistMatchType::Type type);

class BlacklistAddress {
public:
    // Keeps `request` and `type` as given and takes the full and the short
    // host name from `request` (both the address itself for an IP address
    // literal; empty when none can be taken).
    BlacklistAddress(std::string request, BlacklistMatchType::Type type);

    // Append to the reasons (free text saying why the entry was added);
    // return the entry, so calls chain.
    BlacklistAddress& operator<<(const std::string& text);
    BlacklistAddress& operator<<(unsigned int number);

    // Same request text (exactly) and same match type.
    bool operator==(const BlacklistAddress& other) const;
    // The entry bans `target`. HOST: `target`, its full host name or (not
    // for an IP address literal) its short host name equals the request,
    // the full or the short host name of the entry; names compare exactly
    // (case-sensitive) and an empty candidate never matches. URL: `target`
    // equals the request exactly.
    bool operator==(const std::string& target) const;

    const std::string& getRequest() const { return request; }
    const std::string& getFqdn() const { return fqdn; }
    const std::string& getHostname() const { return hostname; }
    const std::string& getReasons() const { return reasons; }
    BlacklistMatchType::Type getMatchType() const { return matchType; }

private:
    void logMatch() const;

    std::string request;
    std::string fqdn;
    std::string hostname;
    std::string reasons;
    BlacklistMatchType::Type matchType;
};

class Blacklist {
public:
    // Appends a copy; entries are never merged or removed.
    void addAddress(const BlacklistAddress& address) { addresses.push_back(address); }
    // Some entry bans `target` (tried in the order they were added).
    bool includedInList(const std::string& target) const;

    const std::vector<BlacklistAddress>& getAddresses() const { return addresses; }

private:
    std::vector<BlacklistAddress> addresses;
};

}  // namespace DraxelUnified
