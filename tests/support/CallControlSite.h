#pragma once
// The call-control site of the loopback tests: the enterprise's call-control
// servers (Yelt REST service on 8443, TFTP over HTTP on 6970 and HTTPS on
// 6972, plus any port a test adds), each on a loopback address of its own,
// with certificates from the test authority for their DNS names, the names
// in one list that feeds both libcurl (a hosts file read through
// nss_wrapper) and the library's own lookups (A records in a dnsmasq, with
// any SRV records the test adds), and the failure modes a site has: a server
// with a certificate for another host, a server that is down (connections
// refused) and one that is black-holed (never accepts: connects time out).
//
// Every server is a python3 process (call_control_site.py beside this file)
// that stops with the test. Each test process claims its own /24 block of
// 127.0.0.0/8 (probed at start), so parallel ctest entries never share an
// address or a port.
//
// Name resolution through nss_wrapper needs the process to start with it:
// link the object library zarvik_test_namewrapper into the test executable
// (see tests/support/CMakeLists.txt); it re-executes the test once with
// LD_PRELOAD (after the sanitizer runtime) and NSS_WRAPPER_HOSTS set. The
// site refuses to start without it.
//
// Routes are scripted per server and may change while the servers run:
// status, headers, body, delay, required Basic or bearer credentials (else
// 401), a close without an answer, or a stall. A request without a route is
// answered 404 "no route".
//
// Adding a route for a new area (later call-control and single sign-on
// tests): call route() with the path (a trailing "*" matches any rest; a
// path with "?query" matches only that exact query, before the path alone) and a
// SiteRoute; where several tests need the same answer document, add a static
// builder next to yeltVersionAnswer() below that returns the SiteRoute (or
// its body), and keep the path and the document there, so every test uses
// the same answer. Nothing in the python script needs to change for a new
// route; a new kind of behaviour (beyond status, headers, body, delay,
// credentials, close and stall) is a new field of SiteRoute, written to the
// routes file in CallControlSite.cpp and read in call_control_site.py.
//
// Threads: one test thread builds, changes and reads the site; the servers
// answer the library's threads meanwhile.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ChildProcess.h"
#include "HttpsTestServer.h"
#include "LoopbackDns.h"
#include "ServerSwitch.h"
#include "TestCertificateAuthority.h"

namespace zarviktest {

struct SiteRoute {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    int delayMs = 0;
    std::string basic;   // "user:password" the request must carry
    std::string bearer;  // the token the request must carry
    bool close = false;  // close the connection without an answer
    bool stall = false;  // never answer

    static SiteRoute answer(int status, std::string body, std::string contentType = "application/xml") {
        SiteRoute route;
        route.status = status;
        route.body = std::move(body);
        route.headers.emplace_back("Content-Type", std::move(contentType));
        return route;
    }
};

enum class SiteServerKind {
    Normal,
    WrongHost,   // its certificate names "wrong-host.invalid" only
    Down,        // nothing listens at its address
    BlackHoled,  // listens with a full backlog and never accepts
    Untrusted,   // names itself, but from the authority nobody trusts
};

struct SiteServerSetup {
    std::string
        name;  // DNS name, e.g. "cucm1.cc.lan"; the site serves "lan" (the library's resolver keeps "test." to itself)
    SiteServerKind kind = SiteServerKind::Normal;
    std::vector<std::uint16_t> extraHttpsPorts;
    // Further names of the same address (hosts file, DNS and certificate).
    std::vector<std::string> aliases;
    bool inHosts = true;  // libcurl can resolve it
    bool inDns = true;    // the library's own lookups can resolve it
    // Listens on the IPv6 loopback address "::1" instead of an IPv4 address
    // of its own, on free ports that stand in for the site's ports: every
    // call of the site still names the port by 8443, 6970, 6972 or an extra
    // port, and realPort() tells the one it listens on; hostPort() and url()
    // give the bracketed literal ("[::1]:41234"). Its names get the address
    // ::1 (hosts file, AAAA records) and its certificate names ::1 too. Only
    // with the kinds Normal and WrongHost.
    bool ipv6Loopback = false;

    static SiteServerSetup named(std::string name, SiteServerKind kind = SiteServerKind::Normal) {
        SiteServerSetup setup;
        setup.name = std::move(name);
        setup.kind = kind;
        return setup;
    }
};

struct SiteOptions {
    std::vector<SiteServerSetup> servers;
    // More dnsmasq options: SRV records ("--srv-host=..."), more names.
    std::vector<std::string> dnsOptions;
    // When set, the names go to this hosts file (rewritten in place, so a
    // bind mount of it stays valid) and no nss_wrapper is needed: a process
    // outside this one resolves through it (the loopback enterprise).
    std::string hostsFile;
    // The constructor returns as soon as the servers are started, before
    // they listen; waitForServers() must then be called before the site is
    // used (a caller starts servers of its own meanwhile).
    bool deferServerWait = false;
};

class CallControlSite {
public:
    static constexpr std::uint16_t kYeltPort = 8443;
    static constexpr std::uint16_t kTftpHttpPort = 6970;
    static constexpr std::uint16_t kTftpHttpsPort = 6972;

    // Claims an address block, writes the hosts file, starts the servers
    // (all at once) and dnsmasq, points the library's DNS lookups at the
    // dnsmasq and waits until every server listens. Throws
    // std::runtime_error when something does not come up (nss_wrapper
    // missing included).
    CallControlSite(const std::string& workDir, TestCertificateAuthority& authority, const SiteOptions& options);
    ~CallControlSite();
    CallControlSite(const CallControlSite&) = delete;
    CallControlSite& operator=(const CallControlSite&) = delete;

    // Waits until every server started by the constructor listens (with
    // SiteOptions::deferServerWait); at once when there is none left to wait
    // for. Throws std::runtime_error when one does not come up.
    void waitForServers();

    // Whether this process runs under nss_wrapper with a hosts file.
    static bool nameWrapperActive();

    std::string address(const std::string& name) const;
    // "https://" + hostPort(name, port) + path; "http://" for port 6970.
    std::string url(const std::string& name, std::uint16_t port, const std::string& path) const;
    // "name:port"; "[::1]:real port" for an IPv6 loopback server.
    std::string hostPort(const std::string& name, std::uint16_t port = kYeltPort) const;
    // The port server `name` listens on for the site's port `port`: `port`
    // itself except on an IPv6 loopback server.
    std::uint16_t realPort(const std::string& name, std::uint16_t port) const;

    // Sets (replaces) the route of `path` on `port` (0: every port) of server
    // `name`; takes effect with the next request.
    void route(const std::string& name, const std::string& path, const SiteRoute& route, std::uint16_t port = 0);
    void clearRoutes(const std::string& name);
    // Breaks or mends server `name` on all its ports (ServerSwitch.h); a
    // stopped server comes back on its address. Throws std::runtime_error
    // for a server that was set up Down or BlackHoled, or that does not
    // come back.
    void setSwitch(const std::string& name, ServerSwitch state);

    // Requests server `name` received on `port`, in order.
    std::vector<ReceivedRequest> received(const std::string& name, std::uint16_t port = kYeltPort) const;
    std::size_t connections(const std::string& name, std::uint16_t port = kYeltPort) const;
    std::size_t handshakes(const std::string& name, std::uint16_t port = kYeltPort) const;

    // Adds or changes a hosts-file name (libcurl's lookups only).
    void setHost(const std::string& name, const std::string& address);
    void removeHost(const std::string& name);

    const Dnsmasq& dns() const { return *dns_; }
    // Restarts the site's dnsmasq on the same port with the server names and
    // `dnsOptions` in place of the options it was started with (the answers
    // change, the address stays). Throws std::runtime_error when it does not
    // come up again.
    void replaceDnsOptions(const std::vector<std::string>& dnsOptions);
    const std::string& block() const { return block_; }

    // Answer documents of the Yelt REST service.
    static std::string yeltVersionAnswer(const std::string& version, const std::string& usersResourceAuthEnabled);
    // <yeltServers><yeltServer>..</yeltServer>..</yeltServers>, or with
    // serversForm <servers><server>..</server>..</servers>.
    static std::string yeltServersAnswer(const std::vector<std::string>& servers, bool serversForm = false);

    // Home Yelt answers (the user resource "/corvix-yelt/user/<id>" and its
    // "/devices"). A 9.x device list: one device per entry, each with a
    // name, a "uri" attribute when `uri` is set and a provision element with
    // the provisioning URIs when there are any.
    struct HomeYelt90Device {
        std::string uri;
        std::vector<std::string> provisionUris;
    };
    static std::string homeYelt90DevicesAnswer(const std::vector<HomeYelt90Device>& devices);
    // A 9.x device resource with these provisioning URIs.
    static std::string homeYelt90DeviceAnswer(const std::vector<std::string>& provisionUris);
    // A 10.x user resource: a user id, presence servers and a serviceProfile
    // with a "uri" attribute and/or a uri child (each when not empty),
    // indented and with an XML declaration when asked.
    static std::string homeYeltUserAnswer(const std::string& serviceProfileAttribute,
                                          const std::string& serviceProfileChild, bool declaration);
    // A 10.x device list: one device per (model, name).
    static std::string homeYeltDeviceListAnswer(const std::vector<std::pair<std::string, std::string>>& devices);

    // Single sign-on on the call-control servers: the token resource (GET
    // with the grant in the query, as these servers take it) answers a flat
    // JSON token answer; the identity resource ("user/whoami", on 8443 the
    // legacy query too) answers who the bearer is as a "USERID='…'/>"
    // element. Statuses and dropped connections: set the route's fields.
    static constexpr const char* kOnPremTokenPath = "/ssosp/token/access_token";
    static constexpr const char* kWhoAmIPath = "/ssosp/user/whoami";
    static SiteRoute onPremTokenAnswer(const std::string& accessToken, const std::string& refreshToken,
                                       int status = 200);
    static SiteRoute whoAmIAnswer(const std::string& userId, const std::string& bearer);

private:
    struct Server {
        SiteServerSetup setup;
        std::string address;
        std::string dir;
        std::unique_ptr<ServerProcess> process;
        bool starting = false;                         // begun, its first line not read yet
        std::map<std::uint16_t, std::uint16_t> ports;  // site port -> real port (IPv6 loopback servers)
        std::vector<std::string> argv;                 // how it was started
        std::vector<std::pair<std::pair<std::uint16_t, std::string>, SiteRoute>> routes;
    };
    const Server& server(const std::string& name) const;
    Server& server(const std::string& name);
    void claimBlock();
    void beginProcess(Server& server) const;
    void awaitProcess(Server& server) const;
    void writeHosts() const;
    void writeRoutes(const Server& server) const;
    std::size_t countEvents(const std::string& name, std::uint16_t port, const std::string& kind) const;

    std::string dir_;
    std::string block_;  // "127.a.b."
    int claim_ = -1;
    std::vector<Server> servers_;
    std::map<std::string, std::string> hosts_;
    std::string hostsFile_;
    std::vector<std::string> baseDnsOptions_;
    std::unique_ptr<Dnsmasq> dns_;
};

}  // namespace zarviktest
