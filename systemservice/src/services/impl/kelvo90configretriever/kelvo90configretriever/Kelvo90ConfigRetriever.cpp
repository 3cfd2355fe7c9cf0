/*
 * Retrieves one service's configuration and feeds the outcome back into the stored credentials. A
 * call records the service, copies the domain and credentials out of the discovery configuration
 * under configurationLock_, runs the query with no lock held, then takes the lock again to act on
 * the result code. That second step works on the copied credentials, not on a fresh read, so what
 * is saved is what the query was given. The server list in the session is replaced only after a
 * successful result with verified basic credentials.
 */
#include "kelvo90configretriever/kelvo90configretriever/Kelvo90ConfigRetriever.h"

#include <utility>

#include "draxellogger/DraxelLogger.h"
#include "systemservice/records/DiscoveryConfigurationInterface.h"
#include "zarvikcoreutils/LogMasking.h"

namespace DraxelUnified {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("service-discovery");

using draxel::kelvo90::AuthenticationInformation;
using draxel::kelvo90::IdentifierInformation;
using draxel::kelvo90::KelvoCredentials;
using Code = Kelvo90ConfigProviderResultCode;

}  // namespace

void LocatorYeltHostSession::onSessionReset() {
    draxel::FastScopedLock lock(lock_);
    servers_.clear();
}

// The returned copy is made before the lock is released, so a caller can iterate over it while
// another thread calls set() or onSessionReset().
std::vector<HostPortPair> LocatorYeltHostSession::get() const {
    draxel::FastScopedLock lock(lock_);
    return servers_;
}

void LocatorYeltHostSession::set(const std::vector<HostPortPair>& servers) {
    draxel::FastScopedLock lock(lock_);
    servers_ = servers;
}

std::vector<HostPortPair> convertConnectionInfoVectToHostPortPairs(
    const std::vector<ConnectionInformation>& connections) {
    std::vector<HostPortPair> pairs;
    pairs.reserve(connections.size());
    for (const auto& connection : connections) pairs.emplace_back(connection.getServiceAddress(), connection.getPort());
    return pairs;
}

Kelvo90ConfigRetriever::Kelvo90ConfigRetriever(std::shared_ptr<Kelvo90ConfigProviderWrapper> providerWrapper,
                                               std::shared_ptr<DiscoveryConfigurationInterface> discoveryConfiguration,
                                               std::shared_ptr<LocatorYeltHostSession> locatorYeltHostSession)
    : providerWrapper_(std::move(providerWrapper)),
      discoveryConfiguration_(std::move(discoveryConfiguration)),
      locatorYeltHostSession_(std::move(locatorYeltHostSession)) {}

Kelvo90ConfigProviderResult Kelvo90ConfigRetriever::retrieveConfig(const ServiceInformation& service,
                                                                   Kelvo90ProviderOperation::Operation operation) {
    {
        // The lock covers only this assignment. The query below uses the caller's `service`, so a
        // concurrent call that replaces currentService_ does not change a query already running.
        draxel::FastScopedLock lock(serviceLock_);
        currentService_ = service;
    }
    return retrieveConfigImpl(service, operation);
}

ServiceInformation Kelvo90ConfigRetriever::getCurrentService() const {
    draxel::FastScopedLock lock(serviceLock_);
    return currentService_;
}

std::vector<KelvoServiceResourceRecord>
Kelvo90ConfigRetriever::mapServiceInformationToKelvoServiceResourceRecordsVector(const ServiceInformation& service) {
    std::vector<KelvoServiceResourceRecord> records;
    for (const auto& connection : service.getConnectionInformation()) {
        KelvoServiceResourceRecord record;
        record.port = connection.getPort();
        record.target = connection.getServiceAddress();
        records.push_back(record);
    }
    return records;
}

Kelvo90ConfigProviderResult Kelvo90ConfigRetriever::retrieveConfigImpl(const ServiceInformation& service,
                                                                       Kelvo90ProviderOperation::Operation operation) {
    // Only these two are required. A missing locator session is tolerated and merely skips the
    // remembering of servers.
    if (!providerWrapper_ || !discoveryConfiguration_) {
        DLOG_WARNING(kLog, "The configuration provider or the discovery configuration is missing.");
        return Kelvo90ConfigProviderResult();
    }
    // Declared outside the locked block so that the values outlive it and the query can run on
    // them unlocked.
    std::string domain;
    KelvoCredentials credentials;
    {
        draxel::ScopedLock lock(configurationLock_);
        domain = discoveryConfiguration_->getVoiceServicesDomain().domain;
        // The voice services domain wins; the general domain is used only when the first one is
        // empty.
        if (domain.empty()) domain = discoveryConfiguration_->getDomain().domain;
        credentials.identifiers = discoveryConfiguration_->getKelvo90Identifier();
        credentials.authentication = discoveryConfiguration_->getKelvo90Authenticator();
    }
    Kelvo90ConfigProviderResult result = providerWrapper_->authenticate(
        mapServiceInformationToKelvoServiceResourceRecordsVector(service), credentials, domain, operation);
    DLOG_INFO(kLog, "resultCode " << result.code);
    {
        // The lock is needed again because the result handling reads and writes the discovery
        // configuration.
        draxel::ScopedLock lock(configurationLock_);
        manageAuthenticateResultCode(service, result.code, credentials);
    }
    return result;
}

// Decides by the verified authenticator first. With NONE, at most the username is saved and the
// session is left alone; otherwise the result code decides whether the credentials are saved as
// verified, saved as unverified or not saved.
void Kelvo90ConfigRetriever::manageAuthenticateResultCode(const ServiceInformation& service, Code::Code code,
                                                          const KelvoCredentials& credentials) {
    const AuthenticationInformation::AuthenticationType verified =
        credentials.authentication.getVerifiedAuthenticator();
    if (verified == AuthenticationInformation::NONE) {
        if (canAuthenticationUserBeSetAsKelvoUsername(code, credentials)) {
            // Starts from empty credentials and fills in the username alone, so the identifiers
            // and the rest of the authentication are not passed on; `false` saves it as
            // unverified.
            KelvoCredentials adopted;
            adopted.authentication.username = credentials.authentication.username;
            discoveryConfiguration_->saveKelvo90Credentials(adopted, false);
        } else {
            DLOG_INFO(kLog, "Kelvo90 credentials will not be updated. They have not been used");
        }
        return;
    }
    // Only a success that came from the server confirms the credentials. A code that is neither
    // this nor FAILED_AUTHENTICATION leaves the stored state untouched, yet can still update the
    // session below if isSuccessful() accepts it.
    if (code == Code::SUCCESS_FROM_SERVER) {
        DLOG_INFO(kLog, "Kelvo90 Authentication succeeded, setting kelvo90 credentials as verified with username : "
                            << ZarvikCoreUtils::maskUserIdentifier(credentials.authentication.username));
        discoveryConfiguration_->saveKelvo90Credentials(credentials, true);
    } else if (code == Code::FAILED_AUTHENTICATION) {
        DLOG_INFO(kLog, "Kelvo90 Authentication has failed, setting kelvo90 credentials as unverified");
        discoveryConfiguration_->saveKelvo90Credentials(credentials, false);
    } else {
        DLOG_INFO(kLog, "not updating kelvo90 credentials");
    }
    if (verified == AuthenticationInformation::BASIC) setLocatorYeltHostSessionIfSuccessful(code, service);
}

// The username is adopted only if the query failed for want of credentials, an identifier is
// verified, there is a username to adopt, and the discovery configuration has none yet. The last
// condition keeps an existing username from being replaced.
bool Kelvo90ConfigRetriever::canAuthenticationUserBeSetAsKelvoUsername(Code::Code code,
                                                                       const KelvoCredentials& credentials) {
    return code == Code::FAILED_CREDENTIALS_NOT_SET &&
           credentials.identifiers.getVerifiedIdentifier() != IdentifierInformation::NONE &&
           !credentials.authentication.username.empty() && discoveryConfiguration_->getUsername().empty();
}

void Kelvo90ConfigRetriever::setLocatorYeltHostSessionIfSuccessful(Code::Code code, const ServiceInformation& service) {
    if (!Code::isSuccessful(code)) {
        DLOG_INFO(kLog, "Kelvo90 retrieval result failed with result. " << code << ".");
        return;
    }
    // set() replaces the whole list, so servers of an earlier service do not accumulate.
    if (locatorYeltHostSession_) {
        locatorYeltHostSession_->set(convertConnectionInfoVectToHostPortPairs(service.getConnectionInformation()));
    }
}

}  // namespace DraxelUnified
