/*
 * Starts the servers and doubles that a global edge state is tested against, and takes them down
 * again. Each gateway restart publishes the current ports as SRV records, which the detection
 * double reads back through a DNS query. A test then builds a state on top of these, and finishing
 * it checks that it unregistered and that nothing still holds it. The doubles guard their data
 * with a mutex but run hooks and observer callbacks after releasing it, so a test can change a
 * double in the middle of a call.
 */
#include "EdgeStateFixture.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>

#include "dnsutils/DnsUtils.h"
#include "draxelplatform/InterfaceAvailability.h"
#include "draxelstorage/EncryptFileUtils.h"
#include "zarvikcoreutils/FileUtils.h"

namespace edgestate {

using namespace draxel::edge;

namespace {

// Used both to publish the records and to look them up; with two different names the lookup would
// not find the gateways.
const char* const kSrvName = "_pontra-edge._tls.example.com";

}  // namespace

// Only changes the readings. Observers hear nothing until the test calls fire().
void TestDetectionController::set(bool edge, bool internal) {
    std::lock_guard<std::mutex> lock(mutex_);
    edge_ = edge;
    internal_ = internal;
}

void TestDetectionController::setRecords(std::vector<EdgeServiceRecordData> records) {
    std::lock_guard<std::mutex> lock(mutex_);
    records_ = std::move(records);
}

// Returns void because ASSERT_EQ leaves the function on failure; the earlier records then stay in
// place. The query runs without the lock, which setRecords takes itself.
void TestDetectionController::loadSrvRecords(const std::string& name) {
    std::vector<draxel::dns::ServiceResourceRecord> srv;
    ASSERT_EQ(draxel::dns::DnsUtils::executeSRVRecordQuery(name, srv), draxel::dns::DnsQueryResult::SUCCESS);
    // In SRV records the lower number is preferred, so edge1 with priority 10 comes before edge2
    // with 20.
    std::sort(srv.begin(), srv.end(), [](const auto& a, const auto& b) { return a.getPriority() < b.getPriority(); });
    std::vector<EdgeServiceRecordData> records;
    for (const auto& r : srv) records.emplace_back(r.getTarget(), r.getPort());
    setRecords(std::move(records));
}

void TestDetectionController::fire() {
    // Observers are called from a copy and without the lock, since one that registers or
    // unregisters in its callback would otherwise block on the mutex. The copy also keeps each
    // observer alive until the round ends, so one removed meanwhile is still called.
    std::set<std::shared_ptr<VisibilityChangeObserver>> copy;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        copy = observers_;
    }
    for (const auto& o : copy) o->onVisibilityChange();
}

std::size_t TestDetectionController::observerCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return observers_.size();
}

bool TestDetectionController::isEdgeAvailable() {
    // Only this reading is counted; the other getters leave reads() alone.
    ++reads_;
    std::lock_guard<std::mutex> lock(mutex_);
    return edge_;
}

bool TestDetectionController::isOnPremServerAvailable() {
    std::lock_guard<std::mutex> lock(mutex_);
    return internal_;
}

// The records are copied before the hook runs. If the hook calls setRecords, this caller still
// gets the old list and the next one gets the new, as with a change that arrives during a reading.
std::vector<EdgeServiceRecordData> TestDetectionController::getEdgeServiceRecordData() {
    std::function<void()> hook;
    std::vector<EdgeServiceRecordData> records;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hook = std::move(duringReading_);
        // A moved-from std::function has an unspecified value, so it is cleared explicitly to make
        // the hook run once.
        duringReading_ = nullptr;
        records = records_;
    }
    if (hook) hook();
    return records;
}

void TestDetectionController::setInternalRecords(std::vector<draxel::edge::ServiceRecord> records) {
    std::lock_guard<std::mutex> lock(mutex_);
    internalRecords_ = std::move(records);
}

std::vector<draxel::edge::ServiceRecord> TestDetectionController::getInternalServiceRecords(bool) {
    std::lock_guard<std::mutex> lock(mutex_);
    return internalRecords_;
}

void TestDetectionController::duringNextReading(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    duringReading_ = std::move(hook);
}

void TestDetectionController::registerVisibilityChangeObserver(std::shared_ptr<VisibilityChangeObserver> o) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A set holds each observer once, so a single unregister undoes repeated registrations.
    observers_.insert(std::move(o));
}

void TestDetectionController::unregisterVisibilityChangeObserver(std::shared_ptr<VisibilityChangeObserver> o) {
    std::lock_guard<std::mutex> lock(mutex_);
    observers_.erase(o);
}

void TestCredentialsManager::set(const std::string& user, const std::string& password) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Builds a new object and leaves the old one as it was, so code still holding earlier
    // credentials does not see them change.
    credentials_ = std::make_shared<Credentials>(user, draxel::SecureString(password), draxel::SecureString());
}

std::shared_ptr<Credentials> TestCredentialsManager::getCredentials() {
    std::lock_guard<std::mutex> lock(mutex_);
    return credentials_;
}

bool TestCredentialsManager::hasEdgeInitCompleted() {
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Swapping with an empty function takes the hook and clears the member in one step. It
        // then runs without the lock and may install another hook.
        hook.swap(duringInitCheck_);
    }
    if (hook) hook();
    return true;
}

void TestCredentialsManager::duringNextInitCheck(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    duringInitCheck_ = std::move(hook);
}

void RecordingObserver::onGlobalEdgeStateConnectivityChanges() {
    // Counted before any holding, so a held call already shows in the count.
    ++connectivity;
    std::unique_lock<std::mutex> lock(mutex_);
    if (!hold_) return;
    // Cleared at once, so that only one call is held and later ones pass through.
    hold_ = false;
    held_ = true;
    changed_.notify_all();
    // Waiting gives up the mutex, which lets release() and other notifications in. The limit ends
    // the hold even if the test never releases it.
    changed_.wait_for(lock, std::chrono::seconds(20), [this] { return released_; });
}

void RecordingObserver::holdFirstCall() {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = true;
}

// Returns false if no call was held within ten seconds. held_ is not cleared again, so it stays
// true after the release.
bool RecordingObserver::waitUntilHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return held_; });
}

void RecordingObserver::release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
}

void RecordingListener::onEdgeConfigurationRetrieved(unsigned int requestId,
                                                     const GlobalEdgeState::GetEdgeConfigurationResult& result) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back({requestId, result.result});
}

std::vector<RecordingListener::Call> RecordingListener::calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

void EdgeStateTest::SetUp() {
    draxel::storage::EncryptFileUtils::initializeEncryptKeyManager("edge-state-test");
    ZarvikCoreUtils::FileUtils::createDirectoryStructure(ZarvikCoreUtils::FileUtils::getConfigDirectory());
    authority_ = std::make_unique<zarviktest::TestCertificateAuthority>(dir_.path() + "/ca");
    // The authority must exist by now, as each gateway is built with it. The first pass publishes
    // nothing because the second gateway is missing; the second pass publishes both, but
    // controller_ is still null, so build() loads the records later.
    for (int n = 1; n <= 2; ++n) restartGateway(n, zarviktest::EdgeGatewayOptions());
    http_ = std::make_shared<LoopbackEdgeHttpClient>(authority_->rootCertificate());
    controller_ = std::make_shared<TestDetectionController>();
    credentials_ = std::make_shared<TestCredentialsManager>();
    credentials_->set("edgeuser@example.com", "edge-pass");
}

// The state is finished while the gateways and doubles still exist. The name server and the
// interface setting live outside the fixture and would otherwise carry over to the next test.
void EdgeStateTest::TearDown() {
    if (state_) finish(state_);
    draxel::dns::DnsUtils::setCustomNameServerAddress("");
    draxelplatform::setInterfaceAvailability(draxelplatform::InterfaceAvailability::Detect);
}

void EdgeStateTest::restartGateway(int n, const zarviktest::EdgeGatewayOptions& given) {
    zarviktest::EdgeGatewayOptions options = given;
    const std::string host = "edge" + std::to_string(n) + ".example.com";
    // Replaces whatever names the caller gave, so the gateway always answers for its own host.
    options.names = "DNS:" + host + ",DNS:example.com";
    auto& gateway = gateways_[n - 1];
    gateway.reset();
    // The counter is shared by both gateways, so every start gets a new directory: gw1-1, gw2-2,
    // then gw1-3 if the first is restarted.
    gateway = std::make_unique<zarviktest::EdgeGateway>(
        dir_.path() + "/gw" + std::to_string(n) + "-" + std::to_string(++restarts_), *authority_, options);
    // The answer contains the port, which is known only once the gateway exists.
    gateway->setConfiguration(zarviktest::edgeConfigurationAnswer(host, gateway->port()));
    if (gateways_[0] && gateways_[1]) publish();
}

void EdgeStateTest::publish() {
    // The fields after the name are target, port, priority and weight.
    const std::vector<std::string> options = {
        "--srv-host=" + std::string(kSrvName) + ",edge1.example.com," + std::to_string(gateways_[0]->port()) + ",10,10",
        "--srv-host=" + std::string(kSrvName) + ",edge2.example.com," + std::to_string(gateways_[1]->port()) + ",20,10",
    };
    dns_.reset();
    dns_ = std::make_unique<zarviktest::Dnsmasq>(options, kSrvName);
    draxelplatform::setInterfaceAvailability(draxelplatform::InterfaceAvailability::ForceAvailable);
    draxel::dns::DnsUtils::setCustomNameServerAddress(dns_->address());
    if (controller_) controller_->loadSrvRecords(kSrvName);
}

// Loads the records afresh, so any that a test set before this call are replaced. TearDown
// finishes only state_; a state kept elsewhere has to be passed to finish() by the test.
std::shared_ptr<GlobalEdgeStateImpl> EdgeStateTest::build(const std::string& domain) {
    controller_->loadSrvRecords(kSrvName);
    auto state = GlobalEdgeStateImpl::build(std::make_shared<EdgeConfigRequestImpl>(http_), controller_, domain);
    state->setCredentialsManager(credentials_);
    return state;
}

// Counts only since the gateway's last restart, because a restart replaces the object that holds
// the received requests.
std::size_t EdgeStateTest::requestsTo(int n, const std::string& text) {
    std::size_t count = 0;
    for (const auto& r : gateways_[n - 1]->received()) {
        if (r.target.find(text) != std::string::npos) ++count;
    }
    return count;
}

// Takes the pointer by reference to empty the caller's own copy, which would otherwise keep the
// state alive. It must not be null.
void EdgeStateTest::finish(std::shared_ptr<GlobalEdgeStateImpl>& state) {
    state->stop();
    EXPECT_EQ(controller_->observerCount(), 0U);
    const std::weak_ptr<GlobalEdgeStateImpl> weak = state;
    state.reset();
    // Pool tasks that still hold the state end by themselves.
    EXPECT_TRUE(zarviktest::waitFor([&] { return weak.expired(); })) << "the global edge state is kept alive";
}

}  // namespace edgestate
