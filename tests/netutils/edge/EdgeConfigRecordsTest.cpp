/*
 * Checks the in-memory records of an edge configuration without any network: which cookie or
 * service survives when a name is added twice, what counts as equal, and when two credentials are
 * the same. Cookies are built from text lines and read back as one string, so an expectation
 * covers order and expiry together. The steps within a test build on one configuration, so their
 * order matters.
 */
#include <gtest/gtest.h>

#include <string>

#include "draxelnetutils/edge/EdgeConfig.h"

namespace {

using draxel::common::Cookie;
using draxel::edge::Credentials;
using draxel::edge::EdgeConfig;
using draxel::edge::EdgeService;
using draxel::edge::OnPremService;

// A cookie line as libcurl writes it.
Cookie cookie(const std::string& name, long expires, const std::string& value = "v") {
    // Seven fields separated by tabs: domain, subdomain flag, path, secure flag, expiry, name,
    // value.
    return Cookie("edge.example.com\tFALSE\t/\tTRUE\t" + std::to_string(expires) + "\t" + name + "\t" + value);
}

// Lists the cookies in stored order with a blank after each, so the expected strings end in a
// blank too.
std::string names(const EdgeConfig& config) {
    std::string text;
    for (const auto& c : config.getCookies()) text += c.getName() + "@" + std::to_string(c.getExpirationDate()) + " ";
    return text;
}

TEST(EdgeConfigRecords, OneXAuthCookieWithTheLatestExpiry) {
    EdgeConfig config;
    config.addCookie(cookie("X-Auth", 2000, "first"));
    config.addCookie(cookie("other", 10));
    config.addCookie(cookie("X-Auth", 1000, "earlier"));  // older: the stored one stays, moved to the end
    EXPECT_EQ(names(config), "other@10 X-Auth@2000 ");
    EXPECT_EQ(config.getCookies().back().getValue(), "first");
    config.addCookie(cookie("X-Auth", 2000, "tie"));  // a tie: the new one wins
    EXPECT_EQ(config.getCookies().back().getValue(), "tie");
    config.addCookie(cookie("x-auth", 5));  // other case: a cookie of its own
    config.addCookie(cookie("late", 7));
    config.addCookie(cookie("X-Auth", 3000, "later"));
    // The entry with the exact name X-Auth was replaced and the new one went to the end; the other
    // three kept their order.
    EXPECT_EQ(names(config), "other@10 x-auth@5 late@7 X-Auth@3000 ");
}

TEST(EdgeConfigRecords, ServicesEqualityAndCredentials) {
    EdgeConfig config;
    OnPremService yelt;
    yelt.name = "_morvane-yelt";
    yelt.error = 0;
    yelt.locations.push_back({"cm1", 8443, 10, 5});
    config.addOnPremService(yelt);
    OnPremService other = yelt;
    other.locations.clear();
    config.addOnPremService(other);  // the first of a name stays
    // The second record differs by its empty locations, so equality with yelt tells which of the
    // two was kept.
    EXPECT_EQ(config.getOnPremService("_morvane-yelt"), yelt);
    const OnPremService unknown = config.getOnPremService("_nothing");
    // A name that was not added gives a record with error 6 and no locations, not an exception.
    EXPECT_EQ(unknown.error, 6);
    EXPECT_TRUE(unknown.locations.empty());

    EXPECT_EQ(EdgeConfig(), EdgeConfig());
    EXPECT_NE(config, EdgeConfig());
    // Applies one change to a default configuration, so each call shows that this field alone
    // breaks equality.
    const auto changed = [](void (*change)(EdgeConfig&)) {
        EdgeConfig c;
        change(c);
        return c != EdgeConfig();
    };
    EXPECT_TRUE(changed([](EdgeConfig& c) { c.addSipRoute("route"); }));
    EXPECT_TRUE(changed([](EdgeConfig& c) { c.addCookie(cookie("a", 1)); }));
    EXPECT_TRUE(changed([](EdgeConfig& c) {
        EdgeService s;
        s.locations.push_back({"turn", 3478, 3478});
        c.setTurnEdgeService(s);
    }));

    const Credentials plain("Alice", draxel::SecureString(std::string("pw")), draxel::SecureString());
    EXPECT_TRUE(plain.verified);
    // User names compare without regard to case; passwords must match.
    EXPECT_TRUE(plain.isSameCredentials(Credentials("aLICE", std::string("pw"), draxel::SecureString())));
    EXPECT_FALSE(plain.isSameCredentials(Credentials("alice", std::string("other"), draxel::SecureString())));
    const Credentials withToken("bob", std::string("x"), std::string("token-1"));
    // With a token, user names and passwords take no part.
    EXPECT_TRUE(withToken.isSameCredentials(Credentials("carol", std::string("y"), std::string("token-1"))));
    EXPECT_FALSE(withToken.isSameCredentials(Credentials("bob", std::string("x"), std::string("token-2"))));
}

}  // namespace
