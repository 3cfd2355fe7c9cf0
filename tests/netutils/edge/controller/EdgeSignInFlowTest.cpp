// The edge objects as the controller builds them, all real: the detection
// controller senses a loopback dnsmasq whose edge SRV record points at a
// loopback edge gateway, and the global edge state fetches the gateway's
// configuration through the factory's edge request and HTTP adapter, with
// the real certificate verifier trusting the test authority.

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "EdgeGateway.h"
#include "LoopbackDns.h"
#include "TestCertificateAuthority.h"
#include "TestSupport.h"
#include "dnsutils/DnsUtils.h"
#include "draxelnetutils/cert/CertificateValidityCache.h"
#include "draxelnetutils/cert/PlatformCertVerifier.h"
#include "draxelnetutils/netutils/GlobalEdgeStateController.h"
#include "draxelnetutils/netutils/GlobalInit.h"
#include "draxelplatform/InterfaceAvailability.h"

namespace {

using Controller = draxel::netutils::GlobalEdgeStateController;
using Result = draxel::edge::GlobalEdgeState::GetEdgeConfigurationResult;

class FixedCredentials : public draxel::edge::CredentialsManager {
public:
    std::shared_ptr<draxel::edge::Credentials> getCredentials() override {
        return std::make_shared<draxel::edge::Credentials>("edgeuser", draxel::SecureString(std::string("edge-pass")),
                                                           draxel::SecureString());
    }
    void onCredentialsVerified(std::shared_ptr<draxel::edge::Credentials>) override { ++verified; }
    void onCredentialsFailed(std::shared_ptr<draxel::edge::Credentials>) override { ++failed; }
    bool hasEdgeInitCompleted() override { return true; }
    int verified = 0;
    int failed = 0;
};

TEST(EdgeSignInFlow, TheBuiltEdgeObjectsFindTheGatewayAndFetchItsConfiguration) {
    zarviktest::TempDir dir("edgeflow");
    zarviktest::TestCertificateAuthority authority(dir.path() + "/ca");
    zarviktest::EdgeGatewayOptions options;
    options.names = "DNS:example.com,DNS:pontra-edge.example.com,DNS:localhost";
    zarviktest::EdgeGateway gateway(dir.path(), authority, options);
    gateway.setConfiguration(zarviktest::edgeConfigurationAnswer("edge1.example.com", 8443));

    zarviktest::Dnsmasq dns(
        {
            "--local=/example.com/",
            "--host-record=probe.example.com,192.0.2.1",
            "--srv-host=_pontra-edge._tls.example.com,localhost," + std::to_string(gateway.port()) + ",10,10",
            "--host-record=localhost,127.0.0.1",
        },
        "probe.example.com");
    draxelplatform::setInterfaceAvailability(draxelplatform::InterfaceAvailability::ForceAvailable);
    draxel::dns::DnsUtils::setCustomNameServerAddress(dns.address());
    ASSERT_EQ(draxel::netutils::GlobalInit(), 0);
    draxel::cert::OpenSslPlatformCertVerifier::setTrustedCertificatesFile(authority.rootCertificate());
    draxel::cert::CertificateValidityCache::clear();

    // Discovery gives its one domain as both the internal and the external one.
    Controller::init("example.com", "example.com");
    const auto state = Controller::getGlobalEdgeState();
    auto credentials = std::make_shared<FixedCredentials>();
    state->setCredentialsManager(credentials);

    // Only the edge is visible: the domain has no internal service records.
    EXPECT_TRUE(state->isEdgeConnectivityAvailable());
    EXPECT_FALSE(state->isInternalConnectivityAvailable());

    const Result fetched = state->getEdgeConfiguration(std::set<std::string>{"_morvane-yelt"});
    ASSERT_EQ(fetched.result, Result::SUCCESS);
    ASSERT_EQ(fetched.edgeConfig.getHttpEdgeService().locations.size(), 1u);
    EXPECT_EQ(fetched.edgeConfig.getHttpEdgeService().locations[0].address, "edge1.example.com");
    EXPECT_TRUE(state->isEdgeConfigAvailable());
    EXPECT_EQ(credentials->verified, 1);
    const auto received = gateway.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_NE(received[0].header("Authorization").find("Basic "), std::string::npos);

    // Answered from what is held, without traffic.
    EXPECT_EQ(state->getEdgeConfiguration(std::set<std::string>{"_morvane-yelt"}).result, Result::SUCCESS);
    EXPECT_EQ(gateway.received().size(), 1u);

    // Sign-out: on hold, nothing answers until the next init.
    Controller::reset();
    EXPECT_FALSE(state->isEdgeConnectivityAvailable());
    EXPECT_EQ(state->getEdgeConfiguration(std::set<std::string>{"_morvane-yelt"}).result,
              Result::EDGE_CONNECTIVITY_UNAVAILABLE);

    Controller::resetForTesting();
    draxel::cert::OpenSslPlatformCertVerifier::setTrustedCertificatesFile("");
    draxel::cert::CertificateValidityCache::clear();
}

}  // namespace
