/*
 * Runs a Python gateway as a child process and controls it through files named on its command
 * line. Setters for status, cookies and sign-on change a member and rewrite the whole control
 * file, setConfiguration() replaces the XML file, and setSwitch() writes the switch file and stops
 * or relaunches the process. The constructor prepares the configuration, control file and
 * certificate before it launches the child.
 */
#include "EdgeGateway.h"

#include <sys/stat.h>

#include <fstream>
#include <stdexcept>

namespace zarviktest {

namespace {

void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

}  // namespace

EdgeGateway::EdgeGateway(const std::string& workDir, TestCertificateAuthority& authority,
                         const EdgeGatewayOptions& options) {
    ::mkdir(workDir.c_str(), 0700);
    static int serial = 0;
    const std::string prefix = workDir + "/edge-gateway-" + std::to_string(++serial);
    configPath_ = prefix + "-config.xml";
    controlPath_ = prefix + "-control.json";
    recordPath_ = prefix + "-received.txt";
    // An empty configuration element stands until setConfiguration() is called.
    writeText(configPath_, "<getEdgeConfigResponse/>");
    writeControl();
    const CertificateFiles files =
        authority.issue("edge-gateway-" + std::to_string(serial), options.names + ",IP:127.0.0.1");
    std::vector<std::string> argv{"python3",    std::string(ZARVIK_TEST_SUPPORT_DIR) + "/edge_gateway.py",
                                  "--cert",     files.certificate,
                                  "--key",      files.key,
                                  "--config",   configPath_,
                                  "--control",  controlPath_,
                                  "--record",   recordPath_,
                                  "--user",     options.user,
                                  "--password", options.password};
    // Options left empty are not passed at all, rather than passed as empty arguments.
    if (!options.token.empty()) argv.insert(argv.end(), {"--token", options.token});
    if (!options.signOnRedirect.empty()) argv.insert(argv.end(), {"--sign-on-redirect", options.signOnRedirect});
    switchPath_ = prefix + "-switch";
    argv.insert(argv.end(), {"--address", options.address, "--switch", switchPath_});
    // Saved without --port, which launch() appends to a copy, so that a restart can ask for a
    // different port than the first start did.
    argv_ = argv;
    launch(options.port);
}

void EdgeGateway::launch(std::uint16_t port) {
    std::vector<std::string> argv = argv_;
    argv.insert(argv.end(), {"--port", std::to_string(port)});
    std::string line;
    if (!process_.start(argv, line) || line.rfind("PORT ", 0) != 0) {
        throw std::runtime_error("the test edge gateway did not start");
    }
    // The port comes from the child's line, not from the argument, because the argument may be 0.
    // "PORT 41877" gives 41877.
    port_ = static_cast<std::uint16_t>(std::stoi(line.substr(5)));
}

void EdgeGateway::setSwitch(ServerSwitch state) {
    // The state is on disk before a relaunch, so the new process does not start from the old one.
    writeServerSwitch(switchPath_, state);
    if (state == ServerSwitch::Stopped) {
        process_.stop();
    } else if (!process_.running()) {
        // port_ holds the port actually bound; options.port may have been 0, which would bring the
        // gateway back somewhere else.
        launch(port_);
    }
}

EdgeGateway::~EdgeGateway() { process_.stop(); }

void EdgeGateway::setConfiguration(const std::string& xml) { writeText(configPath_, xml); }

void EdgeGateway::setStatus(int status) {
    status_ = status;
    writeControl();
}

void EdgeGateway::setRefreshCookie(bool send) {
    refreshCookie_ = send;
    writeControl();
}

void EdgeGateway::setCookieLifetime(std::chrono::seconds lifetime) {
    cookieSeconds_ = static_cast<long>(lifetime.count());
    writeControl();
}

void EdgeGateway::setExtraCookies(const std::vector<std::string>& cookies) {
    // Replaces the whole earlier list, so an empty vector removes the extra cookies.
    extraCookies_ = cookies;
    writeControl();
}

void EdgeGateway::setSingleSignOn(bool on) {
    signOn_ = on;
    writeControl();
}

void EdgeGateway::writeControl() {
    // Written beside and renamed, so the gateway never reads half a file.
    const std::string temp = controlPath_ + ".new";
    std::string extra;
    for (const auto& cookie : extraCookies_) {
        // The cookies a=1 and b=2 become "a=1", "b=2"; only the later ones get the leading comma.
        extra += (extra.empty() ? "\"" : ", \"") + cookie + "\"";  // test names and values: no quotes
    }
    // Every setting is written each time, so changing one keeps the rest. The initial file is
    // {"status": 200, "refreshCookie": true, "cookieSeconds": 3600, "extraCookies": [], "signOn":
    // false}.
    writeText(temp, "{\"status\": " + std::to_string(status_) + ", \"refreshCookie\": " +
                        (refreshCookie_ ? "true" : "false") + ", \"cookieSeconds\": " + std::to_string(cookieSeconds_) +
                        ", \"extraCookies\": [" + extra + "], \"signOn\": " + (signOn_ ? "true" : "false") + "}");
    std::rename(temp.c_str(), controlPath_.c_str());
}

std::vector<ReceivedRequest> EdgeGateway::received() const { return readReceivedRequests(recordPath_); }

// host goes into the XML unescaped, three times, so it must not contain characters such as & or <.
// Only the HTTP edge server uses port; SIP and XMPP keep 5061 and 5222. The route's angle brackets
// are written as entities, so that an XML parser yields <sip:...> as text and not as an element.
std::string edgeConfigurationAnswer(const std::string& host, std::uint16_t port) {
    return R"(<?xml version="1.0"?>
<getEdgeConfigResponse>
  <version>1.0</version>
  <serviceConfig>
    <service>
      <name>_morvane-yelt</name>
      <server><priority>10</priority><weight>5</weight><port>8443</port><address>cm.example.com</address></server>
    </service>
  </serviceConfig>
  <edgeConfig>
    <sipEdgeServer><server><address>)" +
           host + R"(</address><tlsPort>5061</tlsPort></server></sipEdgeServer>
    <xmppEdgeServer><server><address>)" +
           host + R"(</address><tlsPort>5222</tlsPort></server></xmppEdgeServer>
    <sipRequest><route>&lt;sip:edge.example.com:5061;transport=tls;lr&gt;</route></sipRequest>
    <httpEdgeServer><server><address>)" +
           host + "</address><tlsPort>" + std::to_string(port) + R"(</tlsPort></server></httpEdgeServer>
  </edgeConfig>
</getEdgeConfigResponse>
)";
}

}  // namespace zarviktest
