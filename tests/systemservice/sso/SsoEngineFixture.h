/*
 * Joins the real parts an engine needs and builds engines on request. All engines of one test
 * share the same store, system service, discovery source and profile manager, so what one changes
 * there the next one sees; only the edge state wrapper is new for each. A test either takes the
 * public engine or its implementation with a chosen limit, window and clock, and collects the
 * answers through recorder().
 */
#pragma once
// The engine tests' set-up: the authorize tests' real system service, store
// and edge state, a discovery source over them, and the user profile
// manager as credentials provider. The test thread is the services
// dispatcher.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "SsoAuthorizeSupport.h"
#include "SsoEngineDoubles.h"
#include "draxel/TimeSource.h"
#include "locationdiscovery/ssodiscovery/EdgeStateWrapper.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "sso/EdgeAuthorizeUrlTransform.h"
#include "sso/SSODiscoverySource.h"
#include "sso/SingleSignOn.h"
#include "sso/SingleSignOnImpl.h"
#include "system/UserProfileManager.h"
#include "systemservice/ServiceEvent.h"
#include "systemservice/records/ConfigurationServiceProviderImpl.h"
#include "systemservice/records/SingleSignOnAuthenticationInfoStoreImpl.h"
#include "systemservice/service/SystemServiceImpl.h"

namespace ssoengine {

using namespace DraxelUnified;
using Type = SsoRequestTypeEnum;

class SingleSignOnTest : public ssoauthorize::SsoAuthorizeTest {
protected:
    void SetUp() override {
        // Comes first, since everything below builds on the base fixture's members.
        SsoAuthorizeTest::SetUp();
        installEdgeState(false, true, false);
        source_ = std::make_shared<SSODiscoverySource>(
            store_, std::make_shared<EdgeAuthorizeUrlTransform>(std::make_shared<EdgeUtilsAdapter>(), system_, nullptr),
            std::make_shared<EdgeUtilsAdapter>(), std::make_shared<ConfigurationServiceProviderImpl>());
        profiles_ = system_->getUserProfileManager();
        ASSERT_TRUE(profiles_);
        // The engine's posted work is to run on this thread. A fatal failure here keeps the test
        // body from running at all.
        ASSERT_TRUE(factory_->getServicesDispatcher()->checkForUpdateAccess());
    }
    std::shared_ptr<SingleSignOn> makeEngine() {
        auto sso = std::make_shared<SingleSignOn>(factory_, nullptr, system_, source_, profiles_,
                                                  std::make_shared<EdgeStateWrapper>(factory_));
        return sso;
    }
    std::shared_ptr<SingleSignOn::Impl> makeImpl(std::uint32_t maximum, std::int32_t windowMs) {
        // Passing clock_ lets a test decide when the window has passed instead of waiting for it.
        return std::make_shared<SingleSignOn::Impl>(factory_, nullptr, system_, source_, profiles_,
                                                    std::make_shared<EdgeStateWrapper>(factory_), maximum, windowMs,
                                                    clock_);
    }
    // A done callback that records each answer's event codes.
    SingleSignOn::SsoDoneCallback recorder(std::vector<std::vector<std::uint32_t>>& answers) {
        // The vector is captured by reference and must outlive every callback still queued.
        return [&answers](std::shared_ptr<SingleSignOn::ServiceEventList> events) {
            std::vector<std::uint32_t> codes;
            // A null list is read as an empty one, so both are recorded as an entry without codes,
            // and the number of entries is still the number of answers.
            for (const auto& event : events ? *events : SingleSignOn::ServiceEventList{}) {
                codes.push_back(event->getCode());
            }
            answers.push_back(codes);
        };
    }
    // For example, range(1000, 3) gives 1000, 1001 and 1002; a count of 0 gives an empty list.
    static std::vector<unsigned int> range(unsigned int from, unsigned int count) {
        std::vector<unsigned int> ids;
        for (unsigned int i = 0; i < count; ++i) ids.push_back(from + i);
        return ids;
    }

    std::shared_ptr<SSODiscoverySource> source_;
    std::shared_ptr<UserProfileManager> profiles_;
    std::shared_ptr<draxel::ManualTimeSource> clock_ = std::make_shared<draxel::ManualTimeSource>();
};

}  // namespace ssoengine
