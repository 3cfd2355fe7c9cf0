/*
 * Fixture support for call-control tests that talk to a site started under the test's own
 * directory. SetUp makes the certificate verifier accept the root of a test authority, which is
 * created on first use and then shared with the site, so both ends agree on one root.
 * installEdgeState puts chosen detection results behind the process-wide edge state. TearDown
 * stops that state before releasing it, then clears the global controller, the site and the
 * certificate settings so that the next test does not inherit them.
 */
#include "CallControlTestSupport.h"

#include "GlobalEdgeStateTestAccess.h"
#include "draxelnetutils/cert/CertificateValidityCache.h"
#include "draxelnetutils/cert/PlatformCertVerifier.h"
#include "draxelnetutils/edge/NetworkSensors.h"
#include "draxelnetutils/netutils/GlobalInit.h"
#include "draxelnetutils/netutils/NetUtilsFactory.h"

namespace calltest {

const char* const kDomain = "cc.lan";

void CallControlTest::SetUp() {
    ASSERT_TRUE(zarviktest::CallControlSite::nameWrapperActive()) << "nss_wrapper is not active";
    ASSERT_EQ(draxel::netutils::GlobalInit(), 0);
    draxel::cert::OpenSslPlatformCertVerifier::setTrustedCertificatesFile(authority().rootCertificate());
    draxel::cert::CertificateValidityCache::clear();
}

void CallControlTest::TearDown() {
    if (edgeState_) {
        edgeState_->stop();
        edgeState_.reset();
    }
    draxel::netutils::GlobalEdgeStateControllerTestAccess::clear();
    site_.reset();
    draxel::cert::CertificateValidityCache::clear();
    draxel::cert::OpenSslPlatformCertVerifier::setTrustedCertificatesFile("");
}

zarviktest::TestCertificateAuthority& CallControlTest::authority() {
    if (!authority_) authority_ = std::make_unique<zarviktest::TestCertificateAuthority>(dir_.path() + "/ca");
    return *authority_;
}

zarviktest::CallControlSite& CallControlTest::startSite(const zarviktest::SiteOptions& options) {
    site_ = std::make_unique<zarviktest::CallControlSite>(dir_.path(), authority(), options);
    return *site_;
}

std::shared_ptr<draxel::http::BasicHttpClient> CallControlTest::newClient() {
    return draxel::netutils::NetUtilsFactory().createBasicHttpClient();
}

void CallControlTest::installEdgeState(bool edge, bool internal, const std::string& yeltSrvDomain) {
    detection_ = std::make_shared<edgestate::TestDetectionController>();
    detection_->set(edge, internal);
    // An empty domain leaves the internal records unset. Otherwise the record is looked up first,
    // and a failed lookup returns from here, before any edge state is built or installed.
    if (!yeltSrvDomain.empty()) {
        draxel::edge::EdgeDetectionDnsRecordReader reader;
        reader.setInternalDomainName(yeltSrvDomain);
        draxel::edge::ServiceRecord yelt;
        ASSERT_TRUE(reader.queryMorvaneYeltSrvRecord(yelt)) << "no _morvane-yelt record under " << yeltSrvDomain;
        detection_->setInternalRecords({yelt});
    }
    edgeState_ = draxel::edge::GlobalEdgeStateImpl::build(draxel::netutils::NetUtilsFactory().createEdgeConfigRequest(),
                                                          detection_, kDomain);
    draxel::netutils::GlobalEdgeStateControllerTestAccess::install(edgeState_);
}

}  // namespace calltest
