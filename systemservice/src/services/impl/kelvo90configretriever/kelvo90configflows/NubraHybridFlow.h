#pragma once
// The hybrid cloud configuration flow: a user whose presence and messaging
// come from the cloud service and whose calls go to the enterprise's
// call-control server gets the call-control servers inside the cloud's
// presence configuration ("TarnicServer1", "TarnicServer2" of the store
// "PresenceConfigStore", with "PresenceServerType" "Nubra"). The flow asks
// the call-control server through them (FETCH_FOR_HYBRID_FLOW), adds the
// result as the hybrid store and, from version 10 on, the default self-care
// portal URL, and starts the client configuration file download. At most one
// request succeeds per discovery session.
//
// Three triggers start it: the presence store being added, a change of the
// call-control user name (the credentials of 2100) and a fallback timer
// (120 s after each configuration refetch). NubraHybridFlowNotificationRegistration
// wires them, NubraHybridFlowConfigImpl reads configuration on the services
// dispatcher thread, NubraHybridFlowSession remembers the success for the
// discovery session.
//
// Threads: triggers arrive on the background dispatcher (store added), the
// services dispatcher (user name) and a pool thread (timer); runFlow() moves
// the work to the shared utility pool at once. There the flow's lock
// serialises check and request; configuration values are read with a
// blocking task on the services dispatcher, so nothing that runs on the
// dispatcher may wait for the flow's lock, and the flow holds no lock the
// dispatcher needs.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "configservice/ConfigStore.h"
#include "draxel/FastMutex.h"
#include "draxel/Mutex.h"
#include "draxel/ThreadAnnotations.h"
#include "draxel/TimeSource.h"
#include "draxelnetutils/common/BackgroundTimer.h"
#include "systemservice/records/ConnectionInformation.h"
#include "systemservice/records/DiscoverySessionObserver.h"

namespace DraxelUnified {

class Kelvo90ConfigRetriever;
class Kelvo90ConfigStoreManager;
class UnifiedFactory;

// Remembers, for one discovery session, that a hybrid request succeeded.
// Any thread.
class NubraHybridFlowSession : public DiscoverySessionObserver {
public:
    ~NubraHybridFlowSession() override = default;

    // Clears the flag.
    void onSessionReset() override { successfulRequestMade_.store(false); }
    void successfulRequestCompleted() { successfulRequestMade_.store(true); }
    bool hasSuccessfulRequestBeenMade() const { return successfulRequestMade_.load(); }

private:
    std::atomic<bool> successfulRequestMade_{false};
};

struct ConfigValueInfoType {
    enum Type : std::uint32_t {
        VALUE = 0,             // the key's value
        VALUE_STORE_NAME = 1,  // the name of the store that answered it
    };
};

// The configuration the hybrid flow reads.
class NubraHybridFlowConfig {
public:
    // "TarnicServer1" and, when set and different ignoring case,
    // "TarnicServer2"; empty when "TarnicServer1" is empty.
    virtual std::vector<std::string> getTarnicServers() = 0;
    // The store that answers "TarnicServer1".
    virtual std::string getTarnicServer1ConfigStoreName() = 0;
    // "PresenceServerType".
    virtual std::string getPresenceServerType() = 0;
    virtual ~NubraHybridFlowConfig() = default;
    // The value or the answering store's name of `key`; empty when undefined.
    virtual std::string getValueFromConfig(ConfigValueInfoType::Type infoType, const std::string& key) = 0;
};

// Reads through the configuration service of `factory`. Any thread: on the
// services dispatcher thread directly, elsewhere with a blocking task there
// (so a caller off the dispatcher must hold nothing the dispatcher needs).
class NubraHybridFlowConfigImpl : public NubraHybridFlowConfig {
public:
    explicit NubraHybridFlowConfigImpl(std::shared_ptr<UnifiedFactory> factory);

    std::vector<std::string> getTarnicServers() override;
    std::string getTarnicServer1ConfigStoreName() override;
    std::string getPresenceServerType() override;
    std::string getValueFromConfig(ConfigValueInfoType::Type infoType, const std::string& key) override;

private:
    void getConfigValueOnDispatcherThread(ConfigValueInfoType::Type infoType, const std::string& key,
                                          std::wstring& out);

    const std::shared_ptr<UnifiedFactory> factory;
};

class NubraHybridFlow : public std::enable_shared_from_this<NubraHybridFlow> {
public:
    // `factory` is the one the client configuration download uses.
    NubraHybridFlow(std::shared_ptr<Kelvo90ConfigRetriever> retriever,
                    std::shared_ptr<Kelvo90ConfigStoreManager> storeManager,
                    std::shared_ptr<NubraHybridFlowSession> session, std::shared_ptr<NubraHybridFlowConfig> config,
                    std::shared_ptr<UnifiedFactory> factory);
    NubraHybridFlow(const NubraHybridFlow&) = delete;
    NubraHybridFlow& operator=(const NubraHybridFlow&) = delete;

    // The three triggers: a log line, then runFlow(). Any thread.
    void runFlowWhenCredentialsChanged();
    void runFlowWhenPresenceConfigStoreAdded();
    void runFlowWhenFallbackTimerFires();
    // Queues the check-and-request on the shared utility pool and returns
    // at once; the queued task holds the flow. The flow must be owned by a
    // shared pointer. Any thread.
    void runFlow();

    // The steps of the pool task (its thread, under the flow's lock).
    bool canRequestBeMade();
    void makeKelvoRequest();
    ServiceInformation getTarnicServerInfo();
    void addDefaultSelfCarePath();

    // Every pool task queued by runFlow() that has finished. Any thread.
    std::uint64_t completedRuns() const { return completedRuns_.load(); }

private:
    void executeQueryOnBackgroundThread();

    const std::shared_ptr<Kelvo90ConfigRetriever> retriever;
    const std::shared_ptr<Kelvo90ConfigStoreManager> storeManager;
    const std::shared_ptr<NubraHybridFlowSession> session;
    const std::shared_ptr<NubraHybridFlowConfig> config;
    const std::shared_ptr<UnifiedFactory> factory;
    draxel::Mutex flowLock;  // recursive: a whole run (the query and its session) goes on under it
    std::atomic<std::uint64_t> completedRuns_{0};
};

// Wires the three triggers to the flow. Owned by a shared pointer (build()).
class NubraHybridFlowNotificationRegistration
    : public ConfigStoreAddedObserver,
      public draxel::common::BackgroundTimerCallback,
      public std::enable_shared_from_this<NubraHybridFlowNotificationRegistration> {
public:
    static constexpr std::int64_t kFallbackDelaySeconds = 120;

    // Nothing registered, timer idle. `time` runs the fallback timer (null:
    // real time).
    static std::shared_ptr<NubraHybridFlowNotificationRegistration> build(
        std::shared_ptr<UnifiedFactory> factory, std::shared_ptr<NubraHybridFlow> flow,
        std::shared_ptr<draxel::TimeSource> time = nullptr);
    virtual ~NubraHybridFlowNotificationRegistration();

    // Once per registration: the store-added observer and the user-name
    // notifier of the credentials of 2100 (when the system service has
    // them). Any thread; the registrations run outside the lock.
    void registerListeners();
    // (Re-)arms the fallback timer with the fallback delay. Any thread.
    void scheduleFallbackTimer();
    // Tests change the delay (default kFallbackDelaySeconds) before arming.
    void setFallbackDelaySeconds(std::int64_t seconds) { fallbackDelaySeconds_.store(seconds); }

    // "PresenceConfigStore" (any case) runs the flow.
    void OnConfigStoreAdded(const std::string& storeName) override;
    void onTimer() override;

private:
    NubraHybridFlowNotificationRegistration(std::shared_ptr<UnifiedFactory> factory,
                                            std::shared_ptr<NubraHybridFlow> flow,
                                            std::shared_ptr<draxel::TimeSource> time);
    void registerForPresenceConfigStoreAdded();
    void registerForKelvoCredentialsChange();

    const std::shared_ptr<UnifiedFactory> factory;
    const std::shared_ptr<NubraHybridFlow> flow;
    draxel::FastMutex registrationLock;
    bool listenersRegistered GUARDED_BY(registrationLock) = false;
    std::atomic<std::int64_t> fallbackDelaySeconds_{kFallbackDelaySeconds};
    draxel::common::BackgroundTimer fallbackTimer;
};

}  // namespace DraxelUnified
