/*
 * Runs a small enterprise network on loopback addresses: a call-control site with its DNS, an edge
 * gateway, a cloud lookup server and an OAuth server. The constructor makes random credentials,
 * starts the servers partly in parallel and installs fixed answers that lead a client from DNS
 * records to a locator, the home node and the configuration files. Later calls change this running
 * network, by swapping the DNS records to move the client inside or outside, or by rewriting the
 * user's routes for single sign-on. What the servers received can be read back as URLs, as a
 * timeline or as counts in a status table.
 */
#include "LoopbackEnterprise.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <future>
#include <stdexcept>

#include "CallControlSite.h"
#include "CloudLookupServer.h"
#include "EdgeGateway.h"
#include "OAuthServer.h"
#include "TestCertificateAuthority.h"

namespace zarviktest {

namespace {

const char kLocator[] = "loc.enterprise.lan";
const char kNode[] = "node.enterprise.lan";
const char kTftp[] = "tftp.enterprise.lan";
const char kDownLocator[] = "loc-down.enterprise.lan";
const char kUntrustedLocator[] = "loc-untrusted.enterprise.lan";
const char kEdge[] = "edge.enterprise.lan";
// A version from which clients ask the call-control servers whether the
// user signs on (the answer says no until setSingleSignOn(true)).
const char kVersion[] = "10.5.2";
constexpr std::uint16_t kHttp = CallControlSite::kTftpHttpPort;

// A password for this enterprise only: 12 hex digits from the kernel.
std::string makePassword() {
    // Six bytes give twelve digits, high half first: byte 0xa7 becomes "a7". A short read throws,
    // after the file is closed, so a password never contains bytes that were not read.
    unsigned char bytes[6] = {};
    std::FILE* random = std::fopen("/dev/urandom", "rb");
    const bool read = random != nullptr && std::fread(bytes, 1, sizeof(bytes), random) == sizeof(bytes);
    if (random != nullptr) std::fclose(random);
    if (!read) throw std::runtime_error("cannot read /dev/urandom");
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char byte : bytes) {
        out.push_back(kDigits[byte >> 4]);
        out.push_back(kDigits[byte & 0x0f]);
    }
    return out;
}

std::string srv(const std::string& service, const std::string& domain, const std::string& target, std::uint16_t port,
                int priority) {
    // The last two numbers are priority and weight: service "_x._tcp", domain "a.lan", target
    // "b.a.lan", port 8443 and priority 10 give "--srv-host=_x._tcp.a.lan,b.a.lan,8443,10,10". The
    // weight is the same in each record, so only the priority orders the targets.
    return "--srv-host=" + service + "." + domain + "," + target + "," + std::to_string(port) + "," +
           std::to_string(priority) + ",10";
}

void writeInPlace(const std::string& path, const std::string& text) {
    // Truncates and rewrites the existing file rather than renaming a new one over it, so whoever
    // has the file open keeps looking at the current one.
    std::ofstream out(path, std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

LoopbackEnterprise::LoopbackEnterprise(const std::string& workDir)
    : dir_(workDir), resolvConf_(workDir + "/resolv.conf"), hosts_(workDir + "/hosts") {
    ::mkdir(dir_.c_str(), 0700);
    const std::string password = makePassword();
    // Two passwords joined, 24 hex digits. The edge gateway, the sign-on redirect and the user's
    // routes all use this one token.
    accessToken_ = makePassword() + makePassword();
    // The password account must stay first: routeUser() takes the password for its basic
    // credentials from accounts_.front(). The edge account shares that password with the gateway
    // below.
    accounts_ = {{"password", emailIn(kDomain), kUser, password},
                 {"edge", emailIn(kDomain), kUser, password},
                 // Signed on by the login page: no password.
                 {"single sign-on", emailIn(kDomain), kUser, "-"}};
    authority_ = std::make_unique<TestCertificateAuthority>(dir_ + "/ca");
    // The leaf belongs to authority_ and both threads hold a reference to it. If the constructor
    // throws, the local futures are destroyed, and so waited for, before the members, which keeps
    // the leaf valid for them.
    const CertificateFiles& leaf = authority_->leaf();

    // Every server loads at once: the cloud lookup and OAuth servers start on
    // threads of their own (they only read the leaf's files), the site and
    // the edge gateway here, which alone use the authority. A future left
    // behind by an exception waits for its server and stops it.
    std::future<std::unique_ptr<CloudLookupServer>> cloud = std::async(
        std::launch::async, [this, &leaf] { return std::make_unique<CloudLookupServer>(dir_ + "/cloud", leaf); });
    std::future<std::unique_ptr<OAuthServer>> oauth = std::async(std::launch::async, [this, &leaf] {
        return std::make_unique<OAuthServer>(
            dir_ + "/oauth", leaf.certificate, leaf.key,
            OAuthClients{"example-prod-client", "example-prod-secret", "example-test-client", "example-test-secret",
                         "example-edge-client"});
    });

    // The hosts file is created before the site is given its path.
    writeInPlace(hosts_, "");
    SiteOptions options;
    options.hostsFile = hosts_;
    options.servers = {SiteServerSetup::named(kLocator), SiteServerSetup::named(kNode), SiteServerSetup::named(kTftp),
                       SiteServerSetup::named(kDownLocator, SiteServerKind::Down),
                       SiteServerSetup::named(kUntrustedLocator, SiteServerKind::Untrusted),
                       // The edge gateway's address: the site serves nothing there.
                       SiteServerSetup::named(kEdge, SiteServerKind::Down)};
    // The network starts with the inside records; moveOutside() replaces them later.
    options.dnsOptions = insideRecords();
    // The site's servers load while the edge gateway starts.
    options.deferServerWait = true;
    // dnsmasq ends with the thread that starts it (the launcher's main thread).
    site_ = std::make_unique<CallControlSite>(dir_, *authority_, options);
    site_->setHost("localhost", "127.0.0.1");
    // Needs accounts_ and accessToken_, which were filled in above, because the routes contain the
    // user's credentials.
    routeSite();

    // The gateway listens on its own address, on the port clients ask by default.
    EdgeGatewayOptions edge;
    edge.user = kUser;
    edge.password = password;
    // The names clients check: its own, the domain's and the "pontra-edge" one.
    edge.names = std::string("DNS:") + kEdge + ",DNS:" + kDomain + ",DNS:pontra-edge." + kDomain;
    // The site assigns the address for the gateway's name, so the site has to be created before
    // the gateway.
    edge.address = site_->address(kEdge);
    edge.port = CallControlSite::kYeltPort;
    edge.token = accessToken_;
    edge.signOnRedirect = kSignOnRedirect;
    edge_ = std::make_unique<EdgeGateway>(dir_ + "/edge", *authority_, edge);
    edge_->setConfiguration(edgeConfigurationAnswer(kEdge, edge_->port()));
    writeInPlace(resolvConf_, "nameserver " + site_->dns().address() + "\n");
    // Makes up for the deferred wait: past this line the constructor relies on the site's servers
    // having loaded.
    site_->waitForServers();

    // get() rethrows an exception from the starting thread, so without the cloud lookup server the
    // whole enterprise fails to start.
    cloud_ = cloud.get();
    // The cloud lookup disowns all four domains, including the one that has no DNS record at all.
    for (const char* domain : {kDomain, kFailoverDomain, kUntrustedDomain, kUnknownDomain}) {
        cloud_->setAnswer(domain, CloudLookupServer::notCustomer());
    }
    try {
        oauth_ = oauth.get();
    } catch (const std::exception& e) {
        // The OAuth server is optional. On failure oauth_ stays null, oauthPort() returns 0 and
        // servers() shows this text.
        oauthProblem_ = e.what();
    }
}

// Defaulted here, where the included headers make the server types complete, as destroying them
// through unique_ptr requires.
LoopbackEnterprise::~LoopbackEnterprise() = default;

std::vector<std::string> LoopbackEnterprise::insideRecords() const {
    // A lower priority is tried first. In the failover domain the locator that is down has 10 and
    // the working one 20, so a client has to get past a failed connection. The unknown domain has
    // no record here.
    return {srv("_morvane-yelt._tcp", kDomain, kLocator, CallControlSite::kYeltPort, 10),
            srv("_morvane-yelt._tcp", kFailoverDomain, kDownLocator, CallControlSite::kYeltPort, 10),
            srv("_morvane-yelt._tcp", kFailoverDomain, kLocator, CallControlSite::kYeltPort, 20),
            srv("_morvane-yelt._tcp", kUntrustedDomain, kUntrustedLocator, CallControlSite::kYeltPort, 10)};
}

std::vector<std::string> LoopbackEnterprise::outsideRecords() const {
    // The inside service records are absent from this set, so a client finds only the edge
    // gateway's record for the main domain.
    return {srv("_pontra-edge._tls", kDomain, kEdge, CallControlSite::kYeltPort, 10)};
}

void LoopbackEnterprise::moveOutside() {
    site_->replaceDnsOptions(outsideRecords());
    // Changed only after the records have been replaced, so that servers() does not report outside
    // answers when the replacement throws.
    outside_ = true;
}

void LoopbackEnterprise::moveInside() {
    site_->replaceDnsOptions(insideRecords());
    outside_ = false;
}

void LoopbackEnterprise::setSingleSignOn(bool on) {
    // Must be set before routeUser(), which reads it to choose the sign-on answer and the kind of
    // credentials.
    singleSignOn_ = on;
    routeUser();
    edge_->setSingleSignOn(on);
}

// The routes that differ between the password and the single sign-on
// account: the version, the user's look-up and the user's own queries.
void LoopbackEnterprise::routeUser() {
    const std::string user = kUser;
    const std::string password = accounts_.front().password;
    const std::string version = kVersion;
    // This address is handed out in the look-up answer below and leads the client from the locator
    // to the home node, where the user's resource is routed under the same path.
    const std::string nodeUrl = std::string("https://") + kNode + ":8443/corvix-yelt/user/" + user;
    const SiteRoute versionAnswer = SiteRoute::answer(200, CallControlSite::yeltVersionAnswer(version, "false"));
    const SiteRoute clusterUser =
        SiteRoute::answer(200, "<clusterUser><result found=\"true\" version=\"" + version + "\" uri=\"" + nodeUrl +
                                   "\"/><homeCluster><hostname>" + kNode + "</hostname></homeCluster></clusterUser>");
    // The client file download asks the TFTP server's version too, which
    // makes it the remembered Yelt server of later look-ups.
    for (const char* locator : {kLocator, kUntrustedLocator, kTftp}) {
        site_->route(locator, "/corvix-yelt/version", versionAnswer, CallControlSite::kYeltPort);
        site_->route(locator, "/corvix-yelt/clusterUser?username=" + user, clusterUser, CallControlSite::kYeltPort);
        // Newer versions are asked by e-mail address first.
        site_->route(locator, "/corvix-yelt/clusterUser?email=" + emailIn(kDomain), clusterUser,
                     CallControlSite::kYeltPort);
    }
    // The single sign-on query: the login page of the home node, whose
    // sign-on sends the browser on with the access token.
    const std::string login = site_->url(kNode, CallControlSite::kYeltPort, "/ssosp/oauth/authorize");
    // Routed in both modes; only the enabled flag differs. The login address is therefore present
    // even while single sign-on is off.
    site_->route(kNode, "/ssosp/ws/public/singleSignOn",
                 SiteRoute::answer(200, "<SSOResult><Response><SingleSignOn><Status enabled=\"" +
                                            std::string(singleSignOn_ ? "true" : "false") +
                                            "\"/><Token enabled=\"false\"/><Uri>" + login +
                                            "</Uri></SingleSignOn></Response></SSOResult>"));
    SiteRoute signOn;
    signOn.status = 302;
    // The token follows the "#", and browsers do not send that part of an address to a server. The
    // client has to read it from the redirect address itself.
    signOn.headers.emplace_back("Location", std::string(kSignOnRedirect) + "#access_token=" + accessToken_ +
                                                "&token_type=Bearer&expires_in=3600");
    site_->route(kNode, "/ssosp/oauth/authorize", signOn);
    site_->route(kNode, CallControlSite::kWhoAmIPath, CallControlSite::whoAmIAnswer(user, accessToken_));
    // The user's resource names the service profile only (no presence
    // servers): the call-control service is the one the user signs in to.
    SiteRoute userResource = SiteRoute::answer(200, "<user><userId>" + user + "</userId><serviceProfile uri=\"http://" +
                                                        kTftp + ":6970/SPA.cnf.xml\"/></user>");
    // The device name has to match the configuration file that routeSite() serves as
    // /CSFJO.cnf.xml.
    SiteRoute devices =
        SiteRoute::answer(200, CallControlSite::homeYeltDeviceListAnswer({{"Morvane Unified Draxelworks", "CSFJO"}}));
    // Both resources get the same kind of credentials, either the bearer token or "user:password".
    // The routes are built anew on each call, so the other kind is not carried over from the
    // previous mode.
    if (singleSignOn_) {
        userResource.bearer = accessToken_;
        devices.bearer = accessToken_;
    } else {
        userResource.basic = user + ":" + password;
        devices.basic = user + ":" + password;
    }
    site_->route(kNode, "/corvix-yelt/user/" + user, userResource);
    site_->route(kNode, "/corvix-yelt/user/" + user + "/devices", devices);
}

void LoopbackEnterprise::routeSite() {
    // The routes after this call do not depend on the sign-on mode, which is why setSingleSignOn()
    // repeats only routeUser().
    routeUser();
    site_->route(kNode, "/corvix-yelt/servers", SiteRoute::answer(200, CallControlSite::yeltServersAnswer({kNode})));
    // The path must agree with the serviceProfile address in the user's resource, since that is
    // where the client learns it.
    site_->route(kTftp, "/SPA.cnf.xml",
                 SiteRoute::answer(200,
                                   "<serviceProfile><Voicemail><Primary><Address>vm.enterprise.lan</Address>"
                                   "</Primary></Voicemail></serviceProfile>"),
                 kHttp);
    // The file for the device listed in routeUser(); renaming the device means changing both
    // places.
    site_->route(kTftp, "/CSFJO.cnf.xml",
                 SiteRoute::answer(200,
                                   "<?xml version=\"1.0\"?>\n<device><deviceProtocol>SIP</deviceProtocol>"
                                   "<encrConfig>false</encrConfig><loadInformation>zv.1-2</loadInformation>"
                                   "<commonConfig><ringtone>chime</ringtone></commonConfig></device>"),
                 kHttp);
    site_->route(
        kTftp, "/global-settings.xml",
        SiteRoute::answer(200, "<GlobalSettings><page><name>Home</name><uri>/care</uri></page></GlobalSettings>"),
        kHttp);
    site_->route(kTftp, "/quelto-config.xml",
                 SiteRoute::answer(200,
                                   "<config><Client><Marker>loopback-enterprise</Marker>"
                                   "<STARTUP_AUTHENTICATION_REQUIRED>TRUE</STARTUP_AUTHENTICATION_REQUIRED>"
                                   "</Client></config>"),
                 kHttp);
}

std::string LoopbackEnterprise::dnsAddress() const { return site_->dns().address(); }
std::uint16_t LoopbackEnterprise::dnsPort() const { return site_->dns().port(); }
std::string LoopbackEnterprise::caBundle() const { return authority_->rootCertificate(); }
std::string LoopbackEnterprise::cloudLookupBaseUrl() const { return cloud_->baseUrl(); }
std::uint16_t LoopbackEnterprise::edgePort() const { return edge_->port(); }
// 0 tells the caller that the OAuth server did not start.
std::uint16_t LoopbackEnterprise::oauthPort() const { return oauth_ ? oauth_->port() : 0; }

std::size_t LoopbackEnterprise::edgeRequests() const { return edge_->received().size(); }

std::vector<std::string> LoopbackEnterprise::requestedUrls() const {
    // Grouped by server and then by port, with the cloud lookup first, so the position says
    // nothing about time; requestsInTimeOrder() gives the sequence. Requests to the edge gateway
    // and the OAuth server are not included.
    std::vector<std::string> urls;
    for (const auto& request : cloud_->received()) urls.push_back(cloud_->baseUrl() + request.target);
    for (const char* name : {kLocator, kNode, kTftp, kUntrustedLocator}) {
        for (const std::uint16_t port :
             {CallControlSite::kYeltPort, CallControlSite::kTftpHttpPort, CallControlSite::kTftpHttpsPort}) {
            for (const auto& request : site_->received(name, port))
                urls.push_back(site_->url(name, port, request.target));
        }
    }
    return urls;
}

std::vector<LoopbackEnterprise::TimedRequest> LoopbackEnterprise::requestsInTimeOrder() const {
    std::vector<TimedRequest> out;
    const auto add = [&out](const ReceivedRequest& request, std::string url) {
        // The last field tells whether the request carried basic credentials. rfind() with
        // position 0 tests only the start of the header, so "Basic abc" gives true, and a bearer
        // token or an empty value gives false.
        out.push_back({request.arrivedNs, request.method, std::move(url),
                       request.header("Authorization").rfind("Basic ", 0) == 0});
    };
    for (const auto& request : cloud_->received()) add(request, cloud_->baseUrl() + request.target);
    for (const char* name : {kLocator, kNode, kTftp, kUntrustedLocator}) {
        for (const std::uint16_t port :
             {CallControlSite::kYeltPort, CallControlSite::kTftpHttpPort, CallControlSite::kTftpHttpsPort}) {
            for (const auto& request : site_->received(name, port))
                add(request, site_->url(name, port, request.target));
        }
    }
    // Requests are collected server by server and then merged by arrival. Times of different
    // servers are compared directly, so they must come from one clock. The stable sort leaves
    // requests with equal times in the order they were collected.
    std::stable_sort(out.begin(), out.end(),
                     [](const TimedRequest& a, const TimedRequest& b) { return a.arrivedNs < b.arrivedNs; });
    return out;
}

std::vector<EnterpriseServer> LoopbackEnterprise::servers() const {
    // Display text only: it is not derived from the port constants and has to be changed along
    // with them.
    const std::string callControlPorts = ":8443,6970,6972";
    // Appended to a state, so "up" with 3 requests reads "up, 3 requests".
    const auto requests = [](std::size_t count) { return ", " + std::to_string(count) + " requests"; };
    // Adds up the requests on all three call-control ports of one server.
    const auto site = [&](const char* name) {
        std::size_t count = 0;
        for (const std::uint16_t port :
             {CallControlSite::kYeltPort, CallControlSite::kTftpHttpPort, CallControlSite::kTftpHttpsPort}) {
            count += site_->received(name, port).size();
        }
        return requests(count);
    };
    // The roles in the first column are also the names that setServerSwitch() compares with. The
    // OAuth row shows "-" as its address and the stored error when that server is not running.
    std::vector<EnterpriseServer> out = {
        {"DNS", "", dnsAddress(), outside_ ? "up (outside answers)" : "up (inside answers)"},
        {"locator", kLocator, site_->address(kLocator) + callControlPorts, "up" + site(kLocator)},
        {"home node", kNode, site_->address(kNode) + callControlPorts, "up" + site(kNode)},
        {"TFTP server", kTftp, site_->address(kTftp) + callControlPorts, "up" + site(kTftp)},
        {"locator", kDownLocator, site_->address(kDownLocator) + callControlPorts, "down"},
        {"locator", kUntrustedLocator, site_->address(kUntrustedLocator) + callControlPorts,
         "up, untrusted certificate" + site(kUntrustedLocator)},
        {"cloud lookup", "localhost", "127.0.0.1:" + std::to_string(cloud_->port()),
         "up" + requests(cloud_->received().size())},
        {"edge gateway", kEdge, site_->address(kEdge) + ":" + std::to_string(edge_->port()),
         "up" + requests(edgeRequests())},
        {"OAuth server", "localhost", oauth_ ? "127.0.0.1:" + std::to_string(oauth_->port()) : "-",
         oauth_ ? "up" : "not running: " + oauthProblem_}};
    return out;
}

void LoopbackEnterprise::setServerSwitch(const std::string& role, ServerSwitch state) {
    // servers() lists three rows with the role "locator", but this name switches only the working,
    // trusted one. DNS and the OAuth server cannot be switched and end in the exception, as does
    // any unknown role.
    if (role == "locator") {
        site_->setSwitch(kLocator, state);
    } else if (role == "home node") {
        site_->setSwitch(kNode, state);
    } else if (role == "TFTP server") {
        site_->setSwitch(kTftp, state);
    } else if (role == "cloud lookup") {
        cloud_->setSwitch(state);
    } else if (role == "edge gateway") {
        edge_->setSwitch(state);
    } else {
        throw std::invalid_argument("no server of the loopback enterprise is called " + role);
    }
}

void LoopbackEnterprise::writeAccounts(const std::string& path) const {
    std::ofstream out(path, std::ios::trunc);
    // Lines starting with "#" are remarks; each account follows as four columns separated by tabs:
    // purpose, e-mail, user name and password.
    out << "# Accounts the loopback enterprise accepts. Test data: made for this run,\n"
           "# valid only on its servers on this machine's loopback addresses.\n";
    for (const EnterpriseAccount& account : accounts_) {
        // An empty e-mail is written as "-" so that the column is never blank. The single sign-on
        // account already has "-" as its password.
        out << account.purpose << "\t" << (account.email.empty() ? "-" : account.email) << "\t" << account.username
            << "\t" << account.password << "\n";
    }
    // Catches both a file that could not be opened and a write that failed, since either leaves
    // the stream in a failed state.
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace zarviktest
