/*
 * Builds and takes down the surroundings of one call-control test. SetUp points the certificate
 * verifier at the test authority's root; the site, the configuration service and the edge state
 * are started later, by the tests that need them. TearDown goes the other way: queued work is
 * drained before the factory is dropped, and the edge state is stopped before the site it may read
 * from. The trusted file, the validity cache and the installed edge state are process-wide, so
 * what one test leaves there would reach the next.
 */
#include "CallControlTestSupport.h"

#include "DispatcherDrain.h"
#include "GlobalEdgeStateTestAccess.h"
#include "configservice/ConfigServiceImpl.h"
#include "draxelnetutils/cert/CertificateValidityCache.h"
#include "draxelnetutils/cert/PlatformCertVerifier.h"
#include "draxelnetutils/edge/NetworkSensors.h"
#include "draxelnetutils/netutils/GlobalInit.h"
#include "draxelnetutils/netutils/NetUtilsFactory.h"
#include "draxelstorage/EncryptFileUtils.h"
#include "kelvo-config/yelt/YeltServersQuery.h"
#include "servicesframework/ServiceFactory.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "zarvikcoreutils/FileUtils.h"

namespace calltest {

const char* const kDomain = "cc.lan";

void CallControlTest::SetUp() {
    ASSERT_TRUE(zarviktest::CallControlSite::nameWrapperActive()) << "nss_wrapper is not active";
    ASSERT_EQ(draxel::netutils::GlobalInit(), 0);
    draxel::cert::OpenSslPlatformCertVerifier::setTrustedCertificatesFile(authority().rootCertificate());
    draxel::cert::CertificateValidityCache::clear();
}

void CallControlTest::TearDown() {
    if (factory_) {
        // Work still queued may use the services, so both dispatchers are emptied while the
        // factory is whole. factory_ is null in tests that did not call startConfigService().
        factory_->getServicesDispatcher()->pumpAll();
        zarviktest::drainBackground(*factory_->getBackgroundDispatcher());
        factory_->Reset();
        factory_.reset();
    }
    draxel::kelvo90::YeltServersResponse::resetGlobalEdgeState();
    draxel::kelvo90::YeltServersResponse::resetDnsHostResolver();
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
    // Created on the first call and then kept, so the root that SetUp trusts belongs to the same
    // authority that startSite() hands to the site.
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

void CallControlTest::startConfigService() {
    ZarvikCoreUtils::FileUtils::createDirectoryStructure(ZarvikCoreUtils::FileUtils::getConfigDirectory());
    draxel::storage::EncryptFileUtils::initializeEncryptKeyManager("call-control");
    auto serviceFactory =
        std::dynamic_pointer_cast<DraxelUnified::ServiceFactoryImpl>(DraxelUnified::ServiceFactory::getInstance());
    // A failed ASSERT returns from this function only: the caller carries on, with factory_ still
    // null.
    ASSERT_TRUE(serviceFactory);
    factory_ = serviceFactory->getUnifiedFactory();
    ASSERT_TRUE(factory_);
    InjectConfigService(factory_);
    factory_->StartFeatureSet(1300, std::make_shared<DraxelUnified::ServiceEventVector>());
    // Runs the queued start work on this thread, so the check below sees its outcome.
    factory_->getServicesDispatcher()->pumpAll();
    ASSERT_TRUE(factory_->IsFeatureSetStarted(1300));
}

std::shared_ptr<DraxelUnified::ConfigFeatureSet> CallControlTest::configuration() {
    return factory_ ? factory_->getFeatureSet<DraxelUnified::ConfigFeatureSet>() : nullptr;
}

void CallControlTest::installEdgeState(bool edge, bool internal, const std::string& yeltSrvDomain) {
    if (edgeState_) edgeState_->stop();
    detection_ = std::make_shared<edgestate::TestDetectionController>();
    detection_->set(edge, internal);
    if (!yeltSrvDomain.empty()) {
        draxel::edge::EdgeDetectionDnsRecordReader reader;
        reader.setInternalDomainName(yeltSrvDomain);
        draxel::edge::ServiceRecord yelt;
        // The record comes from the site's DNS, so startSite() has to come before a call that
        // passes a domain.
        ASSERT_TRUE(reader.queryMorvaneYeltSrvRecord(yelt)) << "no _morvane-yelt record under " << yeltSrvDomain;
        detection_->setInternalRecords({yelt});
    }
    edgeState_ = draxel::edge::GlobalEdgeStateImpl::build(draxel::netutils::NetUtilsFactory().createEdgeConfigRequest(),
                                                          detection_, kDomain);
    draxel::netutils::GlobalEdgeStateControllerTestAccess::install(edgeState_);
}

}  // namespace calltest
