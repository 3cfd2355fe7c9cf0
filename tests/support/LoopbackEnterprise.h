#pragma once
// The loopback enterprise: every server a user's sign-in meets, on loopback
// addresses only, with certificates of its own test authority, in one
// object that the example host (through the loopback_enterprise launcher)
// and the tests share.
//
// - DNS: the call-control site's dnsmasq, with the enterprise's SRV records
//   ("_morvane-yelt._tcp" inside, "_pontra-edge._tls" outside) and an A and
//   PTR record per server. moveOutside()/moveInside() restart it on the same
//   port with the other record set, so the answers change and the address
//   stays.
// - The call-control servers (call-control site, fixed ports 8443, 6970 and
//   6972 on addresses of their own): the locator (version, home cluster of
//   the user), the home node (servers, user resource and devices, Basic
//   authentication with the password account) and the TFTP server
//   (configuration files and the client configuration file, which demands
//   authentication at every start: "STARTUP_AUTHENTICATION_REQUIRED" TRUE,
//   so no sign-in is a fast login from the last one's discovery).
// - Domains for the bad-input cases: kFailoverDomain lists a locator that is
//   down before the working one; kUntrustedDomain a locator whose
//   certificate comes from an authority nobody trusts; kUnknownDomain has no
//   records at all.
// - The cloud lookup server ("not a customer" for every domain above), the
//   edge gateway (the same account, its configuration naming itself) and the
//   OAuth authorization server (its own login page; started when its npm
//   folder is installed, else reported as not running).
//
// Files in the work directory: "resolv.conf" (the DNS server, in the
// "address@port" form the library's resolver reads), "hosts" (every server
// name and localhost; rewritten in place only, so a bind mount over
// /etc/hosts stays valid) and the accounts file (writeAccounts). The
// password is made per enterprise; the accounts are test data that only
// these loopback servers accept.
//
// Threads: one thread builds, moves and destroys it; the constructor starts
// the servers together (two of them from threads of its own that end before
// it returns). The servers are child processes that stop with it (and, the
// python and node ones, by themselves when this process is gone).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ServerSwitch.h"

namespace zarviktest {

class CallControlSite;
class CloudLookupServer;
class EdgeGateway;
class OAuthServer;
class TestCertificateAuthority;

struct EnterpriseAccount {
    std::string purpose;  // "password", "single sign-on", "edge"
    std::string email;    // empty where the sign-in asks for none
    std::string username;
    std::string password;  // "-" where a login page signs the user on
};

struct EnterpriseServer {
    std::string role;     // "locator", "home node", ...
    std::string name;     // DNS name
    std::string address;  // address:port(s)
    std::string state;    // "up", "down", "untrusted certificate", "not running: <why>"
};

class LoopbackEnterprise {
public:
    static constexpr const char* kDomain = "enterprise.lan";
    static constexpr const char* kFailoverDomain = "failover.enterprise.lan";
    static constexpr const char* kUntrustedDomain = "untrusted.enterprise.lan";
    static constexpr const char* kUnknownDomain = "nowhere.lan";
    static constexpr const char* kUser = "jo";

    // Starts everything with its files below `workDir` (created). Throws
    // std::runtime_error when a server does not come up (the OAuth server
    // only when its npm folder is installed).
    explicit LoopbackEnterprise(const std::string& workDir);
    ~LoopbackEnterprise();
    LoopbackEnterprise(const LoopbackEnterprise&) = delete;
    LoopbackEnterprise& operator=(const LoopbackEnterprise&) = delete;

    // The DNS answers of a user outside the enterprise's network (only the
    // edge gateway's record) or inside it (the call-control records).
    void moveOutside();
    void moveInside();
    bool outside() const { return outside_; }

    // Makes the user's call-control account one of single sign-on (on) or
    // of the password again (off). On: the home node's answer to the single
    // sign-on query says enabled, with its login page, which redirects to
    // kSignOnRedirect with an access token of this enterprise, and who-am-I
    // and the user's queries take that token instead of the password. The
    // edge gateway signs the user on the same way from outside.
    void setSingleSignOn(bool on);
    bool singleSignOn() const { return singleSignOn_; }
    // Where the login page sends the browser once signed on; a browser stops
    // there (nothing listens on it).
    static constexpr const char* kSignOnRedirect = "https://localhost/signed-on";

    // "127.0.0.1@port".
    std::string dnsAddress() const;
    std::uint16_t dnsPort() const;
    const std::string& resolverConfigFile() const { return resolvConf_; }
    const std::string& hostsFile() const { return hosts_; }
    // The test authority's root, as a CA bundle file.
    std::string caBundle() const;
    // "https://localhost:<port>" of the cloud lookup server.
    std::string cloudLookupBaseUrl() const;
    // The edge gateway's port on 127.0.0.1 and the OAuth server's (0 when
    // it is not running).
    std::uint16_t edgePort() const;
    std::uint16_t oauthPort() const;

    const std::vector<EnterpriseAccount>& accounts() const { return accounts_; }
    // The password account as an e-mail address in `domain`.
    std::string emailIn(const std::string& domain) const { return std::string(kUser) + "@" + domain; }
    std::vector<EnterpriseServer> servers() const;
    // Breaks or mends one server of the sign-in road (ServerSwitch.h):
    // `role` is "locator", "home node", "TFTP server" (the working ones),
    // "cloud lookup" or "edge gateway". Throws std::invalid_argument for
    // another role, std::runtime_error when a server does not come back.
    void setServerSwitch(const std::string& role, ServerSwitch state);
    // Requests the edge gateway has received so far.
    std::size_t edgeRequests() const;
    // Every request the call-control servers and the cloud lookup server
    // have received so far, as the URL it asked for, server by server.
    std::vector<std::string> requestedUrls() const;
    // The same requests in the order they arrived (the servers record the
    // time of each): what a replay of the client's requests sends.
    struct TimedRequest {
        std::int64_t arrivedNs = -1;  // CLOCK_MONOTONIC
        std::string method;
        std::string url;
        bool basic = false;  // it carried Basic credentials
    };
    std::vector<TimedRequest> requestsInTimeOrder() const;
    // Writes the accounts, one per line, with a heading that says they are
    // loopback test data.
    void writeAccounts(const std::string& path) const;

    CallControlSite& site() { return *site_; }

private:
    std::vector<std::string> insideRecords() const;
    std::vector<std::string> outsideRecords() const;
    void routeSite();
    void routeUser();

    std::string dir_;
    std::string resolvConf_;
    std::string hosts_;
    std::string oauthProblem_;
    bool outside_ = false;
    bool singleSignOn_ = false;
    std::string accessToken_;  // the login page's token: never printed
    std::vector<EnterpriseAccount> accounts_;
    std::unique_ptr<TestCertificateAuthority> authority_;
    std::unique_ptr<EdgeGateway> edge_;
    std::unique_ptr<CallControlSite> site_;
    std::unique_ptr<CloudLookupServer> cloud_;
    std::unique_ptr<OAuthServer> oauth_;
};

}  // namespace zarviktest
