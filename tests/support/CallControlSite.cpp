/*
 * Builds the site in one pass: it claims an address block, gives every server an address and a
 * directory, writes the names and routes, starts the python processes and the dnsmasq, and then
 * reads each process's first line. After that the test and the servers talk only through files:
 * routes and the switch go out through a server's directory, received requests and connection
 * events are read back from it. Calls name the site's ports, and the port map filled from the
 * first line turns them into the real ones. The address block, the hosts file and the library's
 * DNS settings are held for the life of the object and given up in the destructor.
 */
#include "CallControlSite.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "dnsutils/DnsUtils.h"
#include "draxelplatform/InterfaceAvailability.h"

namespace zarviktest {

namespace {

// The port the block claim listens on (at .254 of the block).
constexpr std::uint16_t kClaimPort = 6971;

// Two lowercase digits per byte, high half first, so "/a" becomes "2f61". Text in this form needs
// no JSON escaping in the routes file, whatever bytes a test puts into it. The cast to unsigned
// char keeps bytes from 0x80 up from giving a negative index.
std::string hex(const std::string& text) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        out.push_back(kDigits[byte >> 4]);
        out.push_back(kDigits[byte & 0x0f]);
    }
    return out;
}

// Joins with commas and no spaces, so 8443 and 6972 become "8443,6972"; an empty list gives an
// empty string.
std::string portList(const std::vector<std::uint16_t>& ports) {
    std::string out;
    for (const auto port : ports) {
        if (!out.empty()) out += ",";
        out += std::to_string(port);
    }
    return out;
}

// Writes beside the target and renames, so readers never see half a file.
void replaceFile(const std::string& path, const std::string& content) {
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << content;
        if (!out) throw std::runtime_error("cannot write " + temporary);
    }
    // The inner scope has closed the stream by now, so the complete content is in the temporary
    // file before it takes over the name. Both paths share a directory, which keeps the rename
    // within one file system.
    if (std::rename(temporary.c_str(), path.c_str()) != 0) throw std::runtime_error("cannot replace " + path);
}

// Works character by character on the input, so the "&" of an entity it has just written is not
// escaped again. Quotation marks pass unchanged: a value meant for an attribute must not contain
// the quote that delimits it.
std::string xmlEscape(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

}  // namespace

// Both variables must be there: a hosts file name that is not empty, and the marker, whose value
// does not matter.
bool CallControlSite::nameWrapperActive() {
    const char* hosts = std::getenv("NSS_WRAPPER_HOSTS");
    const char* wrapped = std::getenv("ZARVIK_NSS_WRAPPED");
    return hosts != nullptr && *hosts != '\0' && wrapped != nullptr;
}

CallControlSite::CallControlSite(const std::string& workDir, TestCertificateAuthority& authority,
                                 const SiteOptions& options)
    : dir_(workDir + "/site"), hostsFile_(options.hostsFile) {
    // A hosts file given in the options takes the place of the wrapper, so the check applies only
    // without one.
    if (hostsFile_.empty() && !nameWrapperActive()) {
        throw std::runtime_error("the call-control site needs nss_wrapper (link zarvik_test_namewrapper)");
    }
    // The results are not looked at, since the directories may exist already. mkdir makes one
    // level only, so the parent of workDir must exist.
    mkdir(workDir.c_str(), 0700);
    mkdir(dir_.c_str(), 0700);
    // Has to come before the first use of block_, from which the server addresses and the probe
    // record below are made.
    claimBlock();

    // "--local" makes dnsmasq answer for names under "lan" itself and not forward them. The probe
    // record sits at .253, next to the claim at .254, while server addresses count up from .1.
    std::vector<std::string> dnsOptions = {"--local=/lan/", "--host-record=probe.site.lan," + block_ + "253"};
    int index = 0;
    for (const SiteServerSetup& setup : options.servers) {
        Server server;
        server.setup = setup;
        ++index;
        // The other kinds are refused here, before any process has been started.
        if (setup.ipv6Loopback && setup.kind != SiteServerKind::Normal && setup.kind != SiteServerKind::WrongHost) {
            throw std::invalid_argument("an IPv6 loopback site server is Normal or WrongHost");
        }
        // The index follows the position in the options and counts IPv6 servers too: an IPv4, an
        // IPv6 and another IPv4 server get .1, ::1 and .3.
        server.address = setup.ipv6Loopback ? std::string("::1") : block_ + std::to_string(index);
        server.dir = dir_ + "/" + setup.name;
        mkdir(server.dir.c_str(), 0700);
        std::vector<std::string> names = {setup.name};
        names.insert(names.end(), setup.aliases.begin(), setup.aliases.end());
        for (const std::string& name : names) {
            // The two switches are independent, so a name can be known to libcurl alone, to the
            // library's lookups alone, to both or to neither.
            if (setup.inHosts) hosts_[name] = server.address;
            if (setup.inDns) dnsOptions.push_back("--host-record=" + name + "," + server.address);
        }
        servers_.push_back(std::move(server));
    }
    // Kept without the caller's options, so that replaceDnsOptions() can drop those and still keep
    // the server names.
    baseDnsOptions_ = dnsOptions;
    dnsOptions.insert(dnsOptions.end(), options.dnsOptions.begin(), options.dnsOptions.end());
    writeHosts();

    // Every server starts at once; dnsmasq comes up while they load, and
    // then each is waited for.
    for (Server& server : servers_) {
        // Written before the process starts, so the file is there from its first request on. A
        // server that is Down gets one too.
        writeRoutes(server);
        // Leaves argv empty and the starting flag unset: setSwitch() refuses such a server and
        // waitForServers() passes over it.
        if (server.setup.kind == SiteServerKind::Down) continue;
        std::string subjectAltNames;
        if (server.setup.kind != SiteServerKind::WrongHost) {
            // With the alias b.lan on an IPv6 server a.lan this gives
            // "DNS:a.lan,DNS:b.lan,IP:::1".
            subjectAltNames = "DNS:" + server.setup.name;
            for (const std::string& alias : server.setup.aliases) subjectAltNames += ",DNS:" + alias;
            if (server.setup.ipv6Loopback) subjectAltNames += ",IP:::1";
        }
        const CertificateFiles files = server.setup.kind == SiteServerKind::WrongHost ? authority.wrongHost()
                                       : server.setup.kind == SiteServerKind::Untrusted
                                           ? authority.issueUntrusted(server.setup.name, subjectAltNames)
                                           : authority.issue(server.setup.name, subjectAltNames);
        // Only the TLS ports belong in this list; 6970 speaks plain HTTP and goes to the script in
        // an argument of its own.
        std::vector<std::uint16_t> https = {kYeltPort, kTftpHttpsPort};
        https.insert(https.end(), server.setup.extraHttpsPorts.begin(), server.setup.extraHttpsPorts.end());
        std::vector<std::string> argv = {"python3",   std::string(ZARVIK_TEST_SUPPORT_DIR) + "/call_control_site.py",
                                         "--address", server.address,
                                         "--dir",     server.dir,
                                         "--cert",    files.certificate,
                                         "--key",     files.key,
                                         "--http",    std::to_string(kTftpHttpPort),
                                         "--https",   portList(https)};
        if (server.setup.kind == SiteServerKind::BlackHoled) argv.push_back("--blackhole");
        // The real ports are then known only from the process's first line, which awaitProcess()
        // reads.
        if (server.setup.ipv6Loopback) argv.push_back("--ephemeral");
        // Kept so that setSwitch() can start the same server again with the same address,
        // directory and certificate.
        server.argv = argv;
        beginProcess(server);
    }
    dns_ = std::make_unique<Dnsmasq>(dnsOptions, "probe.site.lan");
    // This setting and the next reach beyond this object, to the library's lookups in the whole
    // process, and the destructor changes both again. Two sites alive at once in one process would
    // overwrite each other's name server.
    draxel::dns::DnsUtils::setCustomNameServerAddress(dns_->address());
    draxelplatform::setInterfaceAvailability(draxelplatform::InterfaceAvailability::ForceAvailable);
    if (!options.deferServerWait) waitForServers();
}

void CallControlSite::waitForServers() {
    for (Server& server : servers_) {
        if (server.starting) awaitProcess(server);
    }
}

// Only launches the process and marks it as starting; awaitProcess() must follow before the server
// is used. On a restart the new process object replaces the old one.
void CallControlSite::beginProcess(Server& server) const {
    server.process = std::make_unique<ServerProcess>();
    if (!server.process->begin(server.argv)) {
        throw std::runtime_error("the call-control site server " + server.setup.name + " did not start");
    }
    server.starting = true;
}

// The flag is cleared before the read, so the first line is read once per start, and a later
// waitForServers() does not wait again for a server that failed here.
void CallControlSite::awaitProcess(Server& server) const {
    server.starting = false;
    std::string line;
    if (!server.process->awaitFirstLine(line) || line.compare(0, 5, "READY") != 0) {
        throw std::runtime_error("the call-control site server " + server.setup.name + " did not start");
    }
    // "READY asked=real ..." from an IPv6 loopback server.
    std::istringstream ports(line.substr(5));
    std::string pair;
    // A restarted IPv6 server may come back on other ports, so the old ones must not linger.
    server.ports.clear();
    // " 8443=41234 6972=41235" gives ports[8443] = 41234 and ports[6972] = 41235. Words without
    // "=" are skipped, so a plain "READY" leaves the map empty and realPort() then returns the
    // site's port unchanged.
    while (ports >> pair) {
        const std::string::size_type equals = pair.find('=');
        if (equals == std::string::npos) continue;
        server.ports[static_cast<std::uint16_t>(std::stoi(pair.substr(0, equals)))] =
            static_cast<std::uint16_t>(std::stoi(pair.substr(equals + 1)));
    }
    // The routes were written before the real ports were known.
    if (!server.ports.empty()) writeRoutes(server);
}

void CallControlSite::setSwitch(const std::string& name, ServerSwitch state) {
    Server& found = server(name);
    // An empty argv means the server was set up Down and was never started.
    if (found.argv.empty() || found.setup.kind == SiteServerKind::BlackHoled) {
        throw std::runtime_error("the call-control site server " + name + " has no switch");
    }
    // Written before a process is started below, so a server that comes back finds its new state
    // already in place. One that is still running gets the change through this file alone.
    writeServerSwitch(found.dir + "/switch", state);
    if (state == ServerSwitch::Stopped) {
        if (found.process) found.process->stop();
    } else if (!found.process || !found.process->running()) {
        beginProcess(found);
        awaitProcess(found);
    }
}

// The order matters: the servers end first, the library is turned away from the dnsmasq before
// that goes, and the claim is closed last, so no other process can take the block while something
// here still uses it.
CallControlSite::~CallControlSite() {
    for (Server& server : servers_) {
        if (server.process) server.process->stop();
    }
    draxel::dns::DnsUtils::setCustomNameServerAddress("");
    draxelplatform::setInterfaceAvailability(draxelplatform::InterfaceAvailability::Detect);
    dns_.reset();
    hosts_.clear();
    // writeHosts() can throw, and an exception leaving a destructor would end the process.
    try {
        writeHosts();
    } catch (const std::exception&) {
        // The hosts file goes with the process anyway.
    }
    if (claim_ >= 0) close(claim_);
}

void CallControlSite::claimBlock() {
    // Start from a block derived from the process id, then walk on: the
    // first block whose claim address is free is ours for the process's life.
    const unsigned start = static_cast<unsigned>(getpid());
    for (unsigned attempt = 0; attempt < 4096; ++attempt) {
        // Gives 25000 blocks, from 127.100.0 to 127.199.249. Process id 30000 starts at n = 5000,
        // which is 127.120.0. The step 7919 shares no factor with 25000, so the 4096 attempts each
        // try a different block.
        const unsigned n = (start + attempt * 7919u) % (100u * 250u);
        const std::string block = "127." + std::to_string(100 + n / 250) + "." + std::to_string(n % 250) + ".";
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) break;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(kClaimPort);
        inet_pton(AF_INET, (block + "254").c_str(), &addr.sin_addr);
        // Bind fails while another process holds the same address and port, which is what makes
        // the claim exclusive. The socket stays open in claim_ and is there only to hold the
        // address.
        if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 && listen(fd, 1) == 0) {
            block_ = block;
            claim_ = fd;
            return;
        }
        close(fd);
    }
    // Reached after 4096 taken blocks, and also at once when no socket can be made.
    throw std::runtime_error("no free loopback address block for the call-control site");
}

void CallControlSite::writeHosts() const {
    std::ostringstream out;
    for (const auto& host : hosts_) out << host.second << " " << host.first << "\n";
    if (!hostsFile_.empty()) {
        // In place: a bind mount of the file follows its inode, not its name.
        std::ofstream in(hostsFile_, std::ios::trunc);
        in << out.str();
        if (!in) throw std::runtime_error("cannot write " + hostsFile_);
        return;
    }
    const char* path = std::getenv("NSS_WRAPPER_HOSTS");
    if (path == nullptr || *path == '\0') return;
    replaceFile(path, out.str());
}

void CallControlSite::replaceDnsOptions(const std::vector<std::string>& dnsOptions) {
    // The port must be read before the reset, and the old dnsmasq must be gone before the new one
    // can bind the same port. Because the port stays, the library's name server setting needs no
    // update. If the new one fails to start, dns_ stays empty and dns() must not be called.
    const std::uint16_t port = dns_->port();
    dns_.reset();
    std::vector<std::string> options = baseDnsOptions_;
    options.insert(options.end(), dnsOptions.begin(), dnsOptions.end());
    dns_ = std::make_unique<Dnsmasq>(options, "probe.site.lan", port);
}

// Rewrites the full routes file of one server, so every change to its routes has to end with this
// call.
void CallControlSite::writeRoutes(const Server& server) const {
    std::ostringstream out;
    out << "{\"routes\": [";
    bool first = true;
    for (const auto& entry : server.routes) {
        const SiteRoute& route = entry.second;
        if (!first) out << ",";
        first = false;
        // Port 0 stands for every port and is written as it is. Otherwise a known real port
        // replaces the site's: with 8443 mapped to 41234, a route for 8443 is written with 41234.
        const auto real = entry.first.first == 0 ? server.ports.end() : server.ports.find(entry.first.first);
        out << "{\"port\":" << (real != server.ports.end() ? real->second : entry.first.first) << ",\"path\":\""
            << hex(entry.first.second) << "\",\"status\":" << route.status << ",\"body\":\"" << hex(route.body)
            << "\",\"delay_ms\":" << route.delayMs << ",\"basic\":\"" << hex(route.basic) << "\",\"bearer\":\""
            << hex(route.bearer) << "\",\"close\":" << (route.close ? "true" : "false")
            << ",\"stall\":" << (route.stall ? "true" : "false") << ",\"headers\":[";
        for (std::size_t i = 0; i < route.headers.size(); ++i) {
            if (i != 0) out << ",";
            out << "[\"" << hex(route.headers[i].first) << "\",\"" << hex(route.headers[i].second) << "\"]";
        }
        out << "]}";
    }
    out << "]}";
    replaceFile(server.dir + "/routes.json", out.str());
}

// Matches the setup name only, so an alias throws like an unknown name. The references stay valid
// because servers_ does not grow after construction.
const CallControlSite::Server& CallControlSite::server(const std::string& name) const {
    for (const Server& server : servers_) {
        if (server.setup.name == name) return server;
    }
    throw std::invalid_argument("no site server " + name);
}

CallControlSite::Server& CallControlSite::server(const std::string& name) {
    for (Server& server : servers_) {
        if (server.setup.name == name) return server;
    }
    throw std::invalid_argument("no site server " + name);
}

std::string CallControlSite::address(const std::string& name) const { return server(name).address; }

std::string CallControlSite::url(const std::string& name, std::uint16_t port, const std::string& path) const {
    return std::string(port == kTftpHttpPort ? "http" : "https") + "://" + hostPort(name, port) + path;
}

std::string CallControlSite::hostPort(const std::string& name, std::uint16_t port) const {
    if (server(name).setup.ipv6Loopback) return "[::1]:" + std::to_string(realPort(name, port));
    return name + ":" + std::to_string(port);
}

// Before awaitProcess() has read the ports of an IPv6 server this still returns the site's port,
// so with a deferred wait it is right only after waitForServers().
std::uint16_t CallControlSite::realPort(const std::string& name, std::uint16_t port) const {
    const Server& found = server(name);
    const auto real = found.ports.find(port);
    return real != found.ports.end() ? real->second : port;
}

void CallControlSite::route(const std::string& name, const std::string& path, const SiteRoute& route,
                            std::uint16_t port) {
    Server& target = server(name);
    // Port and path together identify a route: the same path on port 0 and on 8443 makes two
    // entries. A replaced route keeps its place in the list, a new one goes to the end.
    const auto key = std::make_pair(port, path);
    for (auto& entry : target.routes) {
        if (entry.first == key) {
            entry.second = route;
            writeRoutes(target);
            return;
        }
    }
    target.routes.emplace_back(key, route);
    writeRoutes(target);
}

void CallControlSite::clearRoutes(const std::string& name) {
    Server& target = server(name);
    target.routes.clear();
    writeRoutes(target);
}

std::vector<ReceivedRequest> CallControlSite::received(const std::string& name, std::uint16_t port) const {
    // The file is named after the port the server really listens on, hence the translation.
    return readReceivedRequests(server(name).dir + "/received-" + std::to_string(realPort(name, port)) + ".txt");
}

// Counts the lines that equal `kind` exactly. A file that does not exist yet counts as 0, so a
// server nobody has contacted needs no special case.
std::size_t CallControlSite::countEvents(const std::string& name, std::uint16_t port, const std::string& kind) const {
    std::ifstream in(server(name).dir + "/events-" + std::to_string(realPort(name, port)) + ".txt");
    std::size_t count = 0;
    std::string line;
    while (std::getline(in, line)) {
        if (line == kind) ++count;
    }
    return count;
}

std::size_t CallControlSite::connections(const std::string& name, std::uint16_t port) const {
    return countEvents(name, port, "accept");
}

std::size_t CallControlSite::handshakes(const std::string& name, std::uint16_t port) const {
    return countEvents(name, port, "tls");
}

void CallControlSite::setHost(const std::string& name, const std::string& address) {
    hosts_[name] = address;
    writeHosts();
}

// Removing a name that is not listed is no error; the file is just written again.
void CallControlSite::removeHost(const std::string& name) {
    hosts_.erase(name);
    writeHosts();
}

// The flag is text rather than a bool, so a test can also send values other than "true" and
// "false".
std::string CallControlSite::yeltVersionAnswer(const std::string& version,
                                               const std::string& usersResourceAuthEnabled) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><versionInformation><version>" + xmlEscape(version) +
           "</version><capabilities><usersResourceAuthEnabled>" + xmlEscape(usersResourceAuthEnabled) +
           "</usersResourceAuthEnabled></capabilities></versionInformation>";
}

// The two forms differ only in their element names; an empty list gives an outer element without
// children.
std::string CallControlSite::yeltServersAnswer(const std::vector<std::string>& servers, bool serversForm) {
    const std::string outer = serversForm ? "servers" : "yeltServers";
    const std::string inner = serversForm ? "server" : "yeltServer";
    std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><" + outer + ">";
    for (const std::string& server : servers) body += "<" + inner + ">" + xmlEscape(server) + "</" + inner + ">";
    return body + "</" + outer + ">";
}

std::string CallControlSite::homeYelt90DevicesAnswer(const std::vector<HomeYelt90Device>& devices) {
    std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><devices>";
    int number = 0;
    for (const HomeYelt90Device& device : devices) {
        body += "<device";
        if (!device.uri.empty()) body += " uri=\"" + xmlEscape(device.uri) + "\"";
        // The number follows the position in the list, so the names are distinct and the first
        // ends in 1. From the tenth device on the name grows by one character.
        body += "><name>SEP00000000000" + std::to_string(++number) + "</name>";
        if (!device.provisionUris.empty()) {
            body += "<provision>";
            for (const std::string& uri : device.provisionUris) body += "<uri>" + xmlEscape(uri) + "</uri>";
            body += "</provision>";
        }
        body += "<model>Morvane Unified Draxelworks</model></device>";
    }
    return body + "</devices>";
}

// Unlike in the device list, the provision element is present even when there are no URIs.
std::string CallControlSite::homeYelt90DeviceAnswer(const std::vector<std::string>& provisionUris) {
    std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><device><name>SEP000000000001</name><provision>";
    for (const std::string& uri : provisionUris) body += "<uri>" + xmlEscape(uri) + "</uri>";
    return body + "</provision></device>";
}

std::string CallControlSite::homeYeltUserAnswer(const std::string& serviceProfileAttribute,
                                                const std::string& serviceProfileChild, bool declaration) {
    const std::string indent = declaration ? "\n  " : "";
    std::string body = declaration ? "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n" : "";
    body += "<user>" + indent + "<userId>someone</userId>" + indent + "<serviceProfile";
    if (!serviceProfileAttribute.empty()) body += " uri=\"" + xmlEscape(serviceProfileAttribute) + "\"";
    // With neither value the element is a bare "<serviceProfile/>"; with only the attribute "a" it
    // is "<serviceProfile uri="a"/>". A child needs the open form, and both values may appear
    // together.
    if (serviceProfileChild.empty()) {
        body += "/>";
    } else {
        body += ">" + indent + "  <uri>" + xmlEscape(serviceProfileChild) + "</uri>" + indent + "</serviceProfile>";
    }
    body += indent + "<ostrel><server>presence1.cc.test</server><server>presence2.cc.test</server></ostrel>";
    return body + (declaration ? "\n" : "") + "</user>";
}

std::string CallControlSite::homeYeltDeviceListAnswer(const std::vector<std::pair<std::string, std::string>>& devices) {
    std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><devices>";
    for (const auto& device : devices) {
        // Each pair holds the model first and the name second, the reverse of the element order
        // written here.
        body += "<device><name>" + xmlEscape(device.second) + "</name><model>" + xmlEscape(device.first) +
                "</model></device>";
    }
    return body + "</devices>";
}

// The tokens go into the JSON unescaped, so they must not contain quotes or backslashes. The body
// is the same for every status, error statuses included.
SiteRoute CallControlSite::onPremTokenAnswer(const std::string& accessToken, const std::string& refreshToken,
                                             int status) {
    return SiteRoute::answer(status,
                             "{\"access_token\":\"" + accessToken +
                                 "\",\"token_type\":\"Bearer\",\"expires_in\":3600,"
                                 "\"refresh_token\":\"" +
                                 refreshToken + "\",\"refresh_token_expires_in\":86400}",
                             "application/json");
}

SiteRoute CallControlSite::whoAmIAnswer(const std::string& userId, const std::string& bearer) {
    SiteRoute route = SiteRoute::answer(200, "<?xml version=\"1.0\"?><user USERID='" + xmlEscape(userId) + "'/>");
    // Ties the identity to the token: a request for this route that carries another bearer is
    // answered 401, not with this user.
    route.bearer = bearer;
    return route;
}

}  // namespace zarviktest
