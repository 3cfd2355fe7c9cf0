#pragma once
// The retrieval of one discovered call-control service's configuration with
// the user's stored call-control credentials: the retriever takes the
// identifiers, the authentication and the services domain from the
// discovery configuration, runs the provider wrapper and saves the outcome
// of the authentication back (verified after a success from the server,
// unverified after an authentication failure). After a successful retrieval
// with basic credentials, the locator session remembers the servers for the
// rest of the discovery session, so that a manual retrieval does not ask
// them again.
//
// Threads: retrieveConfig() may be called on several threads at once (a
// discovery thread, the edge flow's background refetch, the hybrid flow's
// pool thread); it blocks for the whole query. The current service is
// guarded by serviceLock_, the retriever's reads and writes of the discovery
// configuration by configurationLock_ (never held during the query), the
// session's servers by the session's own lock.

#include <memory>
#include <vector>

#include "draxel/FastMutex.h"
#include "draxel/Mutex.h"
#include "draxel/ThreadAnnotations.h"
#include "kelvo90configretriever/Kelvo90ConfigProviderResult.h"
#include "kelvo90configretriever/tftpConfigStore/TftpConfigStore.h"
#include "systemservice/kelvo90configretriever/Kelvo90ConfigProviderWrapper.h"
#include "systemservice/records/ConnectionInformation.h"
#include "systemservice/records/DiscoverySessionObserver.h"
#include "systemservice/records/KelvoCredentials.h"

namespace DraxelUnified {

class DiscoveryConfigurationInterface;

// The servers of the last successful retrieval in this discovery session.
// Any thread; every member takes the session's lock.
class LocatorYeltHostSession : public DiscoverySessionObserver {
public:
    LocatorYeltHostSession() = default;
    ~LocatorYeltHostSession() override = default;

    // Empties the list.
    void onSessionReset() override;
    // A copy of the list.
    virtual std::vector<HostPortPair> get() const;
    // Replaces the list.
    virtual void set(const std::vector<HostPortPair>& servers);

private:
    mutable draxel::FastMutex lock_;
    std::vector<HostPortPair> servers_ GUARDED_BY(lock_);
};

// (address, port) of each connection, in order. Any thread.
std::vector<HostPortPair> convertConnectionInfoVectToHostPortPairs(
    const std::vector<ConnectionInformation>& connections);

class Kelvo90ConfigRetriever {
public:
    // All three may be empty only in tests of the missing parts: without a
    // wrapper every retrieval answers FAILED.
    Kelvo90ConfigRetriever(std::shared_ptr<Kelvo90ConfigProviderWrapper> providerWrapper,
                           std::shared_ptr<DiscoveryConfigurationInterface> discoveryConfiguration,
                           std::shared_ptr<LocatorYeltHostSession> locatorYeltHostSession);
    virtual ~Kelvo90ConfigRetriever() = default;
    Kelvo90ConfigRetriever(const Kelvo90ConfigRetriever&) = delete;
    Kelvo90ConfigRetriever& operator=(const Kelvo90ConfigRetriever&) = delete;

    // Keeps a copy of `service` as the current service and retrieves its
    // configuration. Any thread but the services dispatcher's (the discovery
    // configuration reads the profile address there with a blocking task
    // while this retriever's lock is held); blocks for the whole query.
    [[nodiscard]] virtual Kelvo90ConfigProviderResult retrieveConfig(const ServiceInformation& service,
                                                                     Kelvo90ProviderOperation::Operation operation);

    // The service of the last retrieveConfig() call (empty before). Any thread.
    ServiceInformation getCurrentService() const;

    // One record per connection, in order: priority 0, weight 0, the
    // connection's port and address. Any thread.
    static std::vector<KelvoServiceResourceRecord> mapServiceInformationToKelvoServiceResourceRecordsVector(
        const ServiceInformation& service);

private:
    Kelvo90ConfigProviderResult retrieveConfigImpl(const ServiceInformation& service,
                                                   Kelvo90ProviderOperation::Operation operation);
    void manageAuthenticateResultCode(const ServiceInformation& service, Kelvo90ConfigProviderResultCode::Code code,
                                      const draxel::kelvo90::KelvoCredentials& credentials)
        REQUIRES(configurationLock_);
    bool canAuthenticationUserBeSetAsKelvoUsername(Kelvo90ConfigProviderResultCode::Code code,
                                                   const draxel::kelvo90::KelvoCredentials& credentials)
        REQUIRES(configurationLock_);
    void setLocatorYeltHostSessionIfSuccessful(Kelvo90ConfigProviderResultCode::Code code,
                                               const ServiceInformation& service);

    const std::shared_ptr<Kelvo90ConfigProviderWrapper> providerWrapper_;
    // Serialises this retriever's calls into the discovery configuration
    // (which serves one caller at a time): every use of
    // discoveryConfiguration_ holds it. Recursive: that injected interface
    // and the result handling are called under it.
    draxel::Mutex configurationLock_;
    const std::shared_ptr<DiscoveryConfigurationInterface> discoveryConfiguration_;
    const std::shared_ptr<LocatorYeltHostSession> locatorYeltHostSession_;
    mutable draxel::FastMutex serviceLock_;
    ServiceInformation currentService_ GUARDED_BY(serviceLock_);
};

}  // namespace DraxelUnified
