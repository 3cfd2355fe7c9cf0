#pragma once
// The cloud lookup tests' fixture: the real configuration service (through
// the service factory singleton), the diagnostics report, trust in the test
// authority, and a cloud lookup server with a trusted certificate.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "CloudLookupServer.h"
#include "ManualTestSupport.h"
#include "TestCertificateAuthority.h"
#include "TestSupport.h"
#include "draxeldiagnostics/Diagnostics.h"
#include "draxelnetutils/cert/CertificateValidityCache.h"
#include "draxelnetutils/cert/InvalidCertNotificationManager.h"
#include "draxelnetutils/cert/PlatformCertVerifier.h"
#include "draxelnetutils/common/DefaultPoliciesStore.h"
#include "draxelnetutils/netutils/GlobalInit.h"
#include "locationdiscovery/casdiscovery/NubraCasLookupSettings.h"

namespace cloudtest {

inline zarviktest::TempDir& directory() {
    static auto* dir = new zarviktest::TempDir("cloudlookup");  // lives as long as the process
    return *dir;
}

inline zarviktest::TestCertificateAuthority& authority() {
    static auto* ca = new zarviktest::TestCertificateAuthority(directory().path() + "/ca");
    return *ca;
}

// The diagnostics cell of `name` once it holds `value` (records are added on
// the report's own thread); empty when it never does.
inline std::string diagnosticsCell(const std::string& name, const std::string& value) {
    std::string found;
    zarviktest::waitFor([&] {
        const std::string page =
            DraxelDiagnostics::DiagnosticsWrapper::GetDiagnosticsHTML(DraxelDiagnostics::DIAGNOSTICS_HTML);
        const auto at = page.find(">" + name + "</td><td ");
        if (at == std::string::npos) return false;
        found = page.substr(at, page.find("</td></tr>", at) - at);
        return found.find(value) != std::string::npos;
    });
    return found.find(value) != std::string::npos ? found : std::string();
}

class CloudLookupFixture : public manualtest::ConfigServiceFixture {
protected:
    void SetUp() override {
        manualtest::ConfigServiceFixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(draxel::netutils::GlobalInit(), 0);
        draxel::cert::OpenSslPlatformCertVerifier::setTrustedCertificatesFile(authority().rootCertificate());
        draxel::cert::CertificateValidityCache::clear();
        DraxelDiagnostics::DiagnosticsWrapper::Initialise();
        server = std::make_unique<zarviktest::CloudLookupServer>(directory().path(), authority().leaf());
    }

    void TearDown() override {
        server.reset();
        draxel::common::DefaultPoliciesStore::reset();
        draxel::cert::InvalidCertNotificationManager::getInstance()->clearForTesting();
        draxel::cert::CertificateValidityCache::clear();
        draxel::cert::OpenSslPlatformCertVerifier::setTrustedCertificatesFile("");
        DraxelUnified::NubraCasLookupSettings::useDefaults();
        manualtest::ConfigServiceFixture::TearDown();
    }

    std::wstring config(const std::wstring& key) {
        std::wstring found;
        return featureSet()->getConfig(key, found, false) ? found : std::wstring();
    }

    std::unique_ptr<zarviktest::CloudLookupServer> server;
};

}  // namespace cloudtest
