// The system service's wait for the edge configuration and its edge helpers,
// over the real global edge state (loopback edge gateways published through
// dnsmasq, the test detection controller) installed as the process's global
// edge state, and the real network event reporter. The test thread is the
// services dispatcher thread of the service's factory and pumps it.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "EdgeStateFixture.h"
#include "GlobalEdgeStateTestAccess.h"
#include "draxelnetutils/netutils/NetworkEventReporter.h"
#include "servicesframework/LibraryLoader.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "systemservice/records/EdgeConfigurationRetrievedCallback.h"
#include "systemservice/service/SystemServiceImpl.h"
#include "zarvikcoreutils/FileUtils.h"

namespace {

using draxel::netutils::GlobalEdgeStateControllerTestAccess;
using DraxelUnified::EdgeConfigRetrieveResultEnum;
using DraxelUnified::SystemServiceImpl;

// Appends "<name>:<result>" to a shared journal; may run a hook when called.
class Waiter : public DraxelUnified::EdgeConfigurationRetrievedCallback {
public:
    // Keeps a reference to the journal and no copy, so the journal must outlive each waiter.
    // Waiters built on the same journal share one list, and that makes the order of calls between
    // them visible.
    Waiter(std::string name, std::vector<std::string>& journal) : name_(std::move(name)), journal_(journal) {}
    void OnEdgeConfigurationRetrieved(EdgeConfigRetrieveResultEnum::EdgeConfigRetrieveResult result) override {
        // The entry is written before the hook runs, so this waiter's own line comes ahead of
        // whatever the hook sets off. The result is written as its number, for example "first:0".
        journal_.push_back(name_ + ":" + std::to_string(result));
        if (hook) {
            // The hook is moved out before it runs, so it runs once and its closure stays alive
            // even if the hook is assigned again meanwhile. A moved-from std::function has no
            // guaranteed state, hence the explicit nullptr; later calls only write to the journal.
            auto once = std::move(hook);
            hook = nullptr;
            once();
        }
    }
    std::function<void()> hook;

private:
    std::string name_;
    std::vector<std::string>& journal_;
};

// Both methods take the lock, so an event may be recorded on one thread while the test polls the
// list from another.
class EventNames : public draxel::netutils::NetworkEventCallback {
public:
    void onNetworkEvent(const std::string& name) override {
        std::lock_guard<std::mutex> lock(mutex_);
        names_.push_back(name);
    }
    std::vector<std::string> names() {
        std::lock_guard<std::mutex> lock(mutex_);
        // Returns a copy made under the lock, so the caller can loop over it without holding the
        // mutex.
        return names_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> names_;
};

class SystemServiceEdgeTest : public edgestate::EdgeStateTest {
protected:
    void SetUp() override {
        EdgeStateTest::SetUp();
        DraxelUnified::UnifiedFactory::setModuleLoaderCreator(DraxelUnified::LibraryLoader::creator());
        ZarvikCoreUtils::FileUtils::createDirectoryStructure(ZarvikCoreUtils::FileUtils::getConfigDirectory());
        factory = std::make_shared<DraxelUnified::UnifiedFactory>();
        factory->Init();
        // The cast gives null both for a missing service and for one of another type. A failed
        // assertion here leaves SetUp before the state is built and installed; gtest then skips
        // the test body but still runs TearDown.
        service = std::dynamic_pointer_cast<SystemServiceImpl>(factory->getService(SystemServiceImpl::kTypeId));
        ASSERT_TRUE(service);
        state_ = build();
        // The service is not handed the state. It finds it as the process's global one, so each
        // install needs the clear in TearDown, or the next test would start with this state.
        GlobalEdgeStateControllerTestAccess::install(state_);
    }
    void TearDown() override {
        // Queued work is run while the services still exist, then the factory is reset, and only
        // after that does the global state go away. The base fixture comes last, in the reverse
        // order of SetUp.
        if (factory) {
            factory->getServicesDispatcher()->pumpAll();
            factory->Reset();
        }
        GlobalEdgeStateControllerTestAccess::clear();
        EdgeStateTest::TearDown();
    }
    // Sets the readings and waits until the state took them.
    void connectivity(bool edge, bool internal) {
        controller_->set(edge, internal);
        controller_->fire();
        // Both readings are compared with the wanted values, so a false is waited for just like a
        // true. A failed assertion returns from this helper only: the test is marked as failed but
        // its body goes on.
        ASSERT_TRUE(zarviktest::waitFor([&] {
            return state_->isEdgeConnectivityAvailable() == edge &&
                   state_->isInternalConnectivityAvailable() == internal;
        }));
    }
    std::shared_ptr<Waiter> waiter(const std::string& name) { return std::make_shared<Waiter>(name, journal); }
    // Adds up both gateways, so a result of 1 means one request in all, whichever gateway took it.
    std::size_t configRequests() { return requestsTo(1, "get_edge_config") + requestsTo(2, "get_edge_config"); }
    // Pumps before each check, because the callbacks run on the test thread: a wait that did not
    // pump would never see the journal grow. The condition is evaluated on that same thread, so it
    // may read the journal without a lock.
    bool pumpUntil(const std::function<bool()>& condition) {
        return zarviktest::waitFor([&] {
            factory->getServicesDispatcher()->pumpAll();
            return condition();
        });
    }

    std::shared_ptr<DraxelUnified::UnifiedFactory> factory;
    std::shared_ptr<SystemServiceImpl> service;
    std::vector<std::string> journal;
};

TEST_F(SystemServiceEdgeTest, NoEdgeConfigurationIsNeededWithoutEdgeOrWithTheInternalNetwork) {
    for (const bool internal : {false, true}) {
        SCOPED_TRACE(internal ? "internal network" : "no connectivity");
        // The same flag is passed twice, giving two cases: false/false is no connectivity at all,
        // true/true is an edge that can be reached while the internal network is there too. In the
        // second, the internal network decides and no configuration is needed.
        connectivity(internal, internal);
        EXPECT_TRUE(service->isEdgeConfigurationRetrievedOrNotOnEdge(waiter("a")));
    }
    // Gives a callback queued by mistake the chance to run before the journal is checked for being
    // empty.
    factory->getServicesDispatcher()->pumpAll();
    EXPECT_EQ(configRequests(), 0u);
    EXPECT_TRUE(journal.empty());
}

TEST_F(SystemServiceEdgeTest, OneRequestServesEveryWaiterInOrderAndRemovedOnesAreNotCalled) {
    connectivity(true, false);
    ASSERT_FALSE(state_->isEdgeConfigAvailable());
    auto first = waiter("first");
    auto removed = waiter("removed");
    auto last = waiter("last");
    // All three register before the first pump, so no answer can be delivered between them. False
    // tells the caller to wait for its callback.
    EXPECT_FALSE(service->isEdgeConfigurationRetrievedOrNotOnEdge(first));
    EXPECT_FALSE(service->isEdgeConfigurationRetrievedOrNotOnEdge(removed));
    EXPECT_FALSE(service->isEdgeConfigurationRetrievedOrNotOnEdge(last));
    service->removeEdgeConfigurationRetrievedCallback(removed);
    ASSERT_TRUE(pumpUntil([&] { return journal.size() == 2; }));
    // The wait ends as soon as two entries are there; one more pump lets a surplus third call show
    // up in the comparison below.
    factory->getServicesDispatcher()->pumpAll();
    EXPECT_EQ(journal, std::vector<std::string>({"first:0", "last:0"}));
    EXPECT_EQ(configRequests(), 1u);

    // Now available: true at once, the callback never called.
    ASSERT_TRUE(state_->isEdgeConfigAvailable());
    EXPECT_TRUE(service->isEdgeConfigurationRetrievedOrNotOnEdge(waiter("late")));
    factory->getServicesDispatcher()->pumpAll();
    EXPECT_EQ(journal.size(), 2u);
    EXPECT_EQ(configRequests(), 1u);
}

TEST_F(SystemServiceEdgeTest, LaterCodesReachWaitersAsInternalErrorAndThePassSurvivesChanges) {
    connectivity(true, false);
    // Both gateways refuse, so trying the other one cannot yield a configuration either.
    gateways_[0]->setStatus(429);
    gateways_[1]->setStatus(429);
    // The first waiter removes the second and adds a third while it is called.
    auto adding = waiter("adding");
    auto skipped = waiter("skipped");
    auto added = waiter("added");
    // Runs while "adding" is being told its result: it drops a waiter not yet called, registers a
    // new one and unregisters the one being called. The captures are references; a copied pointer
    // to "adding" would make the waiter own itself through its hook.
    adding->hook = [&] {
        service->removeEdgeConfigurationRetrievedCallback(skipped);
        EXPECT_FALSE(service->isEdgeConfigurationRetrievedOrNotOnEdge(added));
        service->removeEdgeConfigurationRetrievedCallback(adding);
    };
    EXPECT_FALSE(service->isEdgeConfigurationRetrievedOrNotOnEdge(adding));
    // Registered second, so it is still uncalled when the hook of the first one removes it.
    EXPECT_FALSE(service->isEdgeConfigurationRetrievedOrNotOnEdge(skipped));
    ASSERT_TRUE(pumpUntil([&] { return journal.size() == 2; }));
    factory->getServicesDispatcher()->pumpAll();
    // "adding" writes its line before its hook runs, then "added" gets the same 7 although it
    // joined during the call. "skipped" has no line.
    EXPECT_EQ(journal, std::vector<std::string>({"adding:7", "added:7"}));
    // Nothing is pending any more: the next call asks again.
    const std::size_t before = configRequests();
    journal.clear();
    EXPECT_FALSE(service->isEdgeConfigurationRetrievedOrNotOnEdge(waiter("again")));
    ASSERT_TRUE(pumpUntil([&] { return journal.size() == 1; }));
    EXPECT_EQ(journal, std::vector<std::string>({"again:7"}));
    // Only growth is checked, not an exact number of requests.
    EXPECT_GT(configRequests(), before);
}

TEST_F(SystemServiceEdgeTest, HelpersFollowTheEdgePath) {
    const std::string url = "https://cucm.example.com:8443/path?x=1";
    // Down: the argument, no cookies (a list), no agent.
    connectivity(false, true);
    EXPECT_FALSE(service->isEdgeAvailable());
    EXPECT_EQ(service->TransformUrlForEdge(url), url);
    auto cookies = service->getEdgeCookies();
    // The pointer must be set even when there are no cookies, so that callers can loop over the
    // list without a null check.
    ASSERT_TRUE(cookies);
    EXPECT_TRUE(cookies->empty());
    EXPECT_EQ(service->getEdgeUserAgent(), "");

    // Up with a configuration: onto the gateway, its cookies, its agent.
    connectivity(true, false);
    // Asks the state directly, without a waiter or a pump. The assertion stops the test here if
    // there is no configuration, as the cookie and agent checks below depend on one.
    ASSERT_EQ(state_->getEdgeConfiguration(false).result,
              draxel::edge::GlobalEdgeState::GetEdgeConfigurationResult::SUCCESS);
    EXPECT_TRUE(service->isEdgeAvailable());
    const std::string rewritten = service->TransformUrlForEdge(url);
    EXPECT_NE(rewritten, url);
    EXPECT_NE(rewritten.find("edge"), std::string::npos) << rewritten;
    cookies = service->getEdgeCookies();
    ASSERT_TRUE(cookies);
    ASSERT_FALSE(cookies->empty());
    // Each entry must be a name=value pair. A tab would mean that a whole line in the Netscape
    // cookie file format, whose fields are separated by tabs, had been passed through.
    for (const auto& cookie : *cookies) {
        EXPECT_NE(cookie.find('='), std::string::npos) << cookie;
        EXPECT_EQ(cookie.find('\t'), std::string::npos) << cookie;
    }
    const std::string agent = service->getEdgeUserAgent();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The helper returns the whole header line, and the next check wants something after the
    // prefix.
    EXPECT_EQ(agent.rfind("User-Agent: ", 0), 0u) << agent;
    EXPECT_GT(agent.size(), std::string("User-Agent: ").size());

    // The IP interface hint reaches the network event callbacks.
    auto names = std::make_shared<EventNames>();
    draxel::netutils::NetworkEventReporterObserver::getInstance()->registerForNetworkEvents(names);
    service->NotifyIpInterfaceChangedEvent();
    // The event need not have arrived when the notifying call returns, so the list is polled. It
    // is searched from end to end because other events may be recorded as well.
    EXPECT_TRUE(zarviktest::waitFor([&] {
        for (const auto& name : names->names()) {
            if (name == "hintHostOsIpInterfaceChanged") return true;
        }
        return false;
    }));
}

}  // namespace
