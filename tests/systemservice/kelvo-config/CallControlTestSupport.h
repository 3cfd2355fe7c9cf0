#pragma once
// Shared set-up of the call-control tests that talk to the call-control
// site: the test authority trusted by the real certificate verifier, the
// factory's basic client, and the real global edge state over the edge-state
// tests' detection controller (inside or edge-only, with the internal
// "_morvane-yelt" record that the default-port rewrite reads).

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "CallControlSite.h"
#include "EdgeStateFixture.h"
#include "TestCertificateAuthority.h"
#include "TestSupport.h"
#include "configservice/ConfigFeatureSet.h"
#include "draxelnetutils/edge/GlobalEdgeStateImpl.h"
#include "draxelnetutils/http/BasicHttpClient.h"

namespace DraxelUnified {
class UnifiedFactory;
}

namespace calltest {

// The site's DNS domain; every server name ends in it.
extern const char* const kDomain;

class CallControlTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    zarviktest::TempDir& dir() { return dir_; }
    zarviktest::TestCertificateAuthority& authority();
    zarviktest::CallControlSite& startSite(const zarviktest::SiteOptions& options);
    zarviktest::CallControlSite& site() { return *site_; }
    // Stops every server of the site and its DNS (the "site is down" case).
    void stopSite() { site_.reset(); }
    // A basic client from the network utilities factory (real verifier).
    static std::shared_ptr<draxel::http::BasicHttpClient> newClient();
    // The real global edge state over a detection controller that reads
    // edge and internal as given; with `yeltSrvDomain` its internal records
    // hold that domain's "_morvane-yelt" SRV record (from the site's DNS).
    void installEdgeState(bool edge, bool internal, const std::string& yeltSrvDomain = std::string());
    // The real configuration service (1300) in the process-wide service
    // factory's unified factory, started on the test thread; reset at the end.
    void startConfigService();
    std::shared_ptr<DraxelUnified::ConfigFeatureSet> configuration();
    // The unified factory of startConfigService(); empty before it.
    std::shared_ptr<DraxelUnified::UnifiedFactory> factory() { return factory_; }
    // The state and detection controller of installEdgeState(); empty before it.
    const std::shared_ptr<draxel::edge::GlobalEdgeStateImpl>& edgeState() const { return edgeState_; }
    const std::shared_ptr<edgestate::TestDetectionController>& detection() const { return detection_; }

private:
    zarviktest::TempDir dir_{"calltest"};
    std::unique_ptr<zarviktest::TestCertificateAuthority> authority_;
    std::unique_ptr<zarviktest::CallControlSite> site_;
    std::shared_ptr<edgestate::TestDetectionController> detection_;
    std::shared_ptr<draxel::edge::GlobalEdgeStateImpl> edgeState_;
    std::shared_ptr<DraxelUnified::UnifiedFactory> factory_;
};

}  // namespace calltest
