#pragma once
// A dnsmasq on loopback for the whole test process, used as the library's
// custom name server.

#include <gtest/gtest.h>

#include <memory>

#include "DnsTestServer.h"
#include "dnsutils/DnsUtils.h"
#include "draxelplatform/InterfaceAvailability.h"
#include "draxelplatform/NetworkUtils.h"
#include "draxelplatform/SystemProperties.h"

class DnsServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new dnstest::Dnsmasq(dnstest::standardRecords()); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        // Lookups must not depend on the interfaces of the machine running them.
        draxelplatform::setInterfaceAvailability(draxelplatform::InterfaceAvailability::ForceAvailable);
        draxel::dns::DnsUtils::setCustomNameServerAddress(server_->address());
    }
    void TearDown() override {
        draxel::dns::DnsUtils::setCustomNameServerAddress("");
        draxelplatform::setInterfaceAvailability(draxelplatform::InterfaceAvailability::Detect);
        draxelplatform::setNetworkUtils(nullptr);
        draxelplatform::setResolverConfigPath("");
    }
    static dnstest::Dnsmasq& server() { return *server_; }

private:
    static inline dnstest::Dnsmasq* server_ = nullptr;
};
