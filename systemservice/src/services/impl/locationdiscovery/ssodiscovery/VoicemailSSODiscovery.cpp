/*
 * Decides whether voicemail servers are asked about single sign-on and keeps the voicemail entry
 * of the SSO store in step with the answers. A discovery run first checks the primary service,
 * then turns the configured server keys into a list of host names, and hands that list to the
 * query director. The policy remembers one answer per host until the session is reset, so a
 * repeated host is settled from memory. The discovery handler also connects a callback to the
 * server keys, so that its owner hears about changes.
 */
#include "locationdiscovery/ssodiscovery/VoicemailSSODiscovery.h"

#include <utility>

#include "configservice/ConfigFeatureSet.h"
#include "configservice/ConfigService.h"
#include "dnsutils/DnsUtils.h"
#include "draxellogger/DraxelLogger.h"
#include "kelvo-config/sso/SSOEnabledQueryDirector.h"
#include "locationdiscovery/ssodiscovery/EdgeStateWrapper.h"
#include "servicesframework/PropertyNotifier.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "systemservice/Credentials.h"
#include "systemservice/records/SingleSignOnAuthenticationInfoStoreImpl.h"
#include "systemservice/records/SystemServiceUserOperations.h"
#include "systemservice_interface/SystemService.h"
#include "zarvikcoreutils/Random.h"
#include "zarvikcoreutils/StringUtils.h"

namespace DraxelUnified {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("service-discovery");
const draxellogger::Logger& kDnsLog = draxellogger::getLogger("VoicemailDNSSplitter");

const std::uint32_t kVoicemailAuthenticatorId = 1404;
const unsigned kEdgeAuthenticatorId = 1001;
const unsigned kNubraAuthenticatorId = 1201;

// Pairs a configured server key with the key that keeps the member picked for it. The coordinated
// key is read first and the server key is the fallback.
struct ServerKeys {
    const wchar_t* server;
    const wchar_t* coordinated;
};
// The position in this table is also the index into connections_, so the table and that array must
// keep the same length.
const std::array<ServerKeys, 3> kServerKeys = {{
    {L"VVM_Mailstore_Server_0", L"SSO_VVM_Mailstore_Server_0"},
    {L"VVM_Mailstore_Server_1", L"SSO_VVM_Mailstore_Server_1"},
    {L"VVM_Mailstore_Server_2", L"SSO_VVM_Mailstore_Server_2"},
}};

// The value of the key, empty when it is unset.
std::string readKey(const std::shared_ptr<ConfigFeatureSet>& featureSet, const std::wstring& key, bool& isSet) {
    std::wstring value;
    // isSet separates a key that is set to an empty text from one that is not set; the returned
    // string is empty in both cases.
    isSet = featureSet && featureSet->getConfig(key, value, false);
    return isSet ? ZarvikCoreUtils::toString(value) : std::string();
}

}  // namespace

// --- request policy ----------------------------------------------------------------

VoicemailSSORequestPolicy::VoicemailSSORequestPolicy(std::shared_ptr<UnifiedFactory> factory,
                                                     std::shared_ptr<SingleSignOnAuthenticationInfoStoreImpl> store)
    : factory_(std::move(factory)), store_(std::move(store)) {}

VoicemailSSORequestPolicy::~VoicemailSSORequestPolicy() = default;

// Only the text "true", in any letter case, switches voicemail on: "TRUE" gives true, while "1"
// gives false.
bool VoicemailSSORequestPolicy::isVoicemailEnabled() {
    auto featureSet = factory_ ? factory_->getFeatureSet<ConfigFeatureSet>() : nullptr;
    bool isSet = false;
    const std::string value = readKey(featureSet, L"Voicemail_Enabled", isSet);
    if (value.empty()) {
        DLOG_WARNING(kLog, "Voicemail_Enabled config key is empty.");
        return false;
    }
    return ZarvikCoreUtils::toLowercase(value) == "true";
}

// Hosts are compared exactly as they were saved, so the same name in different letter case counts
// as another host.
bool VoicemailSSORequestPolicy::isInMap(const std::string& host) {
    draxel::ScopedLock lock(resultsMutex_);
    return results_.count(host) != 0;
}

// Without a store the answer is false, which stops the voicemail discovery for that service.
bool VoicemailSSORequestPolicy::isPrimaryServiceSsoEnabled(unsigned authenticatorId) {
    if (store_ && (store_->getTokenReuseEnabledServiceById(authenticatorId) ||
                   store_->getSSOEnabledServiceById(authenticatorId))) {
        return true;
    }
    DLOG_DEBUG(kLog, "Primary Service with AuthId : " << authenticatorId
                                                      << " is Not found in SingleSignOnAuthenticationInfoStore.");
    return false;
}

void VoicemailSSORequestPolicy::applyToStore(const draxel::kelvo90::SSOEnabledConfiguration& result) {
    if (!store_) {
        return;
    }
    // Either flag alone is enough for an entry: tokenReuse true with ssoEnabled false still writes
    // 1404. Only when both are false is the entry removed.
    if (result.tokenReuse || result.ssoEnabled) {
        store_->addSSOEnabledServicesInfo(kVoicemailAuthenticatorId, result.ssoEnabled, result.tokenReuse,
                                          result.allowEmbeddedSafariOnIos, result.loginUrls);
    } else {
        store_->removeSSOEnabledServiceById(kVoicemailAuthenticatorId);
    }
}

// The order of the checks matters for the store. With voicemail off or SSO disabled the method
// returns before touching it, whereas an empty host or an already recorded host may change entry
// 1404.
bool VoicemailSSORequestPolicy::shouldSSOEnabledRequestBeMade(const std::string& host) {
    if (!isVoicemailEnabled()) {
        DLOG_DEBUG(kLog, "The user is not set up with voicemail. No voicemail SSO request should be made.");
        return false;
    }
    if (ssoDisabled_.load()) {
        DLOG_DEBUG(kLog, "SSO is disabled. No voicemail SSO request should be made.");
        return false;
    }
    if (host.empty()) {
        DLOG_WARNING(kLog, "Warning : Current voicemail server is empty.");
        if (store_) {
            store_->removeSSOEnabledServiceById(kVoicemailAuthenticatorId);
        }
        return false;
    }
    bool recorded = false;
    draxel::kelvo90::SSOEnabledConfiguration result;
    {
        // The answer is copied out so that the lock is released before applyToStore() calls into
        // the store.
        draxel::ScopedLock lock(resultsMutex_);
        auto found = results_.find(host);
        if (found != results_.end()) {
            recorded = true;
            result = found->second;
        }
    }
    if (recorded) {
        if (!result.tokenReuse && !result.ssoEnabled) {
            DLOG_INFO(kLog, "Removing voicemail enabled service by ID");
        }
        // Entry 1404 is shared by all voicemail hosts and may have changed since this host was
        // answered. For example, host A is recorded as enabled, then a check with an empty host
        // removes 1404; the next check for A puts it back without a query.
        applyToStore(result);
        DLOG_INFO(kLog, host << " is already checked, not doing SSO query");
        return false;
    }
    DLOG_INFO(kLog, "Voicemail SSO Request should be made for host " << host);
    return true;
}

void VoicemailSSORequestPolicy::saveSSOEnabledResult(const draxel::kelvo90::SSOEnabledConfiguration& answer,
                                                     const std::string& host) {
    // This logs the answer as received, before the matching below may clear its flags.
    DLOG_INFO(kLog, "Saving SSO Enabled Request Result. Is SSO Enabled: " << (answer.ssoEnabled ? "Yes" : "No"));
    draxel::kelvo90::SSOEnabledConfiguration result = answer;
    // An answer that finds no match in the store, or arrives when there is no store, is turned
    // into "no SSO" by clearing both flags. The cleared copy is what gets applied and remembered,
    // so an answer of ssoEnabled true without a match removes 1404 now and again on later checks
    // of that host in the session.
    if (!store_ || !store_->findMatchedSSOAuthInfo(result.ssoEnabled, result.tokenReuse)) {
        DLOG_INFO(kLog, "VM didn't match with UC's auth Info");
        result.ssoEnabled = false;
        result.tokenReuse = false;
    }
    applyToStore(result);
    // The lock is taken only after the store call has returned. A newer answer for the same host
    // replaces the older one.
    draxel::ScopedLock lock(resultsMutex_);
    results_[host] = result;
}

// Only sets the switch. Entry 1404 stays in the store unless the caller removes it, as the inhibit
// methods do.
void VoicemailSSORequestPolicy::disableSSOEnabledRequest() {
    DLOG_INFO(kLog, "SSO has been disabled for this object");
    ssoDisabled_.store(true);
}

void VoicemailSSORequestPolicy::inhibitOnPremSSO() {
    DLOG_INFO(kLog, "Inhibiting SSO for this object");
    // The switch is set before the entry is removed. In the reverse order, a host check that
    // starts between the two steps could re-apply a recorded answer and bring 1404 back.
    disableSSOEnabledRequest();
    if (store_) {
        store_->removeSSOEnabledServiceById(kVoicemailAuthenticatorId);
    }
}

// For voicemail this has the same effect as inhibitOnPremSSO(). Both use the one ssoDisabled_
// flag, which does not count, so a single call of either allow method lifts both kinds of
// inhibition.
void VoicemailSSORequestPolicy::inhibitOnPremAndEdgeSSO() {
    DLOG_INFO(kLog, "Inhibiting OnPrem and Edge SSO for this object");
    disableSSOEnabledRequest();
    if (store_) {
        store_->removeSSOEnabledServiceById(kVoicemailAuthenticatorId);
    }
}

// Does not restore entry 1404 itself; it comes back when a recorded host is next checked or a new
// answer is saved.
void VoicemailSSORequestPolicy::allowOnPremSSO() {
    DLOG_INFO(kLog, "Allowing SSO for this object.");
    ssoDisabled_.store(false);
}

void VoicemailSSORequestPolicy::allowOnPremAndEdgeSSO() {
    DLOG_INFO(kLog, "Allowing OnPrem and Edge SSO for this object.");
    ssoDisabled_.store(false);
}

// Entry 1404 is left in the store; after the reset each host has to be queried again.
void VoicemailSSORequestPolicy::onSessionReset() {
    DLOG_INFO(kLog, "Resetting Voicemail SSO enabled Session variable.");
    draxel::ScopedLock lock(resultsMutex_);
    results_.clear();
}

// --- DNS splitter ------------------------------------------------------------------

class VoicemailDNSSplitter::Impl {
public:
    explicit Impl(std::shared_ptr<draxel::dns::DnsUtilsInterface> dns) : dns_(std::move(dns)) {}

    // Resolves the host to its addresses, looks up the names of each address and keeps one name
    // per address. For example, if "vm" has two addresses whose names are {vm, vm-a} and {vm,
    // vm-b}, the result is {vm-a, vm-b}. Addresses that lead to the same name collapse into one
    // entry.
    std::set<std::string> split(const std::string& host) {
        DLOG_INFO(kDnsLog, "DNS Look-up for:" << host);
        std::set<std::string> members;
        std::vector<draxel::dns::ARecord> records;
        const auto result = dns_->executeARecordQuery(host, records);
        // A single address means there is no cluster to split, so no reverse lookup is made and
        // the host itself is returned below.
        if (result == draxel::dns::DnsQueryResult::SUCCESS && records.size() >= 2) {
            DLOG_INFO(kDnsLog, "Hostname resolved to " << records.size() << " ipAddresses. Doing reverseDNS for each.");
            const std::string lowerHost = ZarvikCoreUtils::toLowercase(host);
            for (const auto& record : records) {
                std::set<std::string> names;
                // A failed reverse lookup drops this address only; the other addresses can still
                // supply members.
                if (!reverseLookup(record.getIP4Address(), names)) {
                    continue;
                }
                // With several names the cluster's own name is dropped, so that a member's name
                // gets chosen. A sole name is kept even if it equals the cluster name, as there is
                // nothing else to use.
                if (names.size() != 1) {
                    names.erase(lowerHost);
                }
                if (names.empty()) {
                    continue;
                }
                // The set is sorted, so the alphabetically first name is taken whatever order the
                // DNS answer had.
                const std::string chosen = *names.begin();
                members.insert(chosen);
                DLOG_INFO(kDnsLog, "Using host name: " << chosen);
            }
        } else {
            DLOG_INFO(kDnsLog, "ARecord lookup returned result: " << result << " and found "
                                                                  << (records.empty() ? "no records" : "one record"));
        }
        // Guarantees a non-empty result, which getVoicemailServerFromConfig() relies on when it
        // dereferences the first member. The host keeps its original letter case here, unlike
        // names found by reverse lookup.
        if (members.empty()) {
            DLOG_INFO(kDnsLog, "Defaulting to original host entered: " << host);
            members.insert(host);
        }
        return members;
    }

private:
    // Adds names in lower case, so that the cluster name can be erased by an exact comparison and
    // names differing only in case count once. On failure the set is left untouched.
    bool reverseLookup(const std::string& address, std::set<std::string>& names) {
        DLOG_INFO(kDnsLog, "About to perform PTR query for: " << address);
        std::vector<draxel::dns::PointerRecord> records;
        const auto result = dns_->executePtrRecordQuery(address, records);
        if (result == draxel::dns::DnsQueryResult::SUCCESS && !records.empty()) {
            DLOG_INFO(kDnsLog, "PTR query succeded and returned with: " << records.size() << " results");
            for (const auto& record : records) {
                DLOG_INFO(kDnsLog, "PTR: " << record.getHostName());
                names.insert(ZarvikCoreUtils::toLowercase(record.getHostName()));
            }
            return true;
        }
        DLOG_ERROR(kDnsLog, "PTR query failed with: " << result << ", " << records.size());
        return false;
    }

    const std::shared_ptr<draxel::dns::DnsUtilsInterface> dns_;
};

// A null argument is replaced by a DnsUtilsImpl, so Impl can use dns_ without checking it.
VoicemailDNSSplitter::VoicemailDNSSplitter(std::shared_ptr<draxel::dns::DnsUtilsInterface> dns)
    : impl_(std::make_shared<Impl>(dns ? std::move(dns) : std::make_shared<draxel::dns::DnsUtilsImpl>())) {}

VoicemailDNSSplitter::~VoicemailDNSSplitter() = default;

std::set<std::string> VoicemailDNSSplitter::splitDNSRecord(const std::string& host) { return impl_->split(host); }

// --- discovery handler -------------------------------------------------------------

VoicemailSSOEnabledDiscoveryHandler::VoicemailSSOEnabledDiscoveryHandler(
    std::shared_ptr<UnifiedFactory> factory, std::shared_ptr<VoicemailSSORequestPolicy> policy,
    std::shared_ptr<draxel::kelvo90::SSOEnabledQueryDirector> director,
    std::shared_ptr<draxel::dns::DnsUtilsInterface> dns)
    : factory_(std::move(factory)),
      policy_(std::move(policy)),
      director_(std::move(director)),
      splitter_(std::make_shared<VoicemailDNSSplitter>(std::move(dns))) {}

// Runs in three steps: the primary service must have an SSO entry in the store, the edge
// credentials must not be pending, and at least one server name must come out of the
// configuration. If any step fails, the run ends without a query, and nothing here schedules
// another attempt.
void VoicemailSSOEnabledDiscoveryHandler::voicemailSSOEnabledDiscovery(unsigned primary) {
    draxel::ScopedLock lock(mutex_);
    if (primary == 0 || !policy_ || !policy_->isPrimaryServiceSsoEnabled(primary)) {
        DLOG_INFO(kLog, "Primary Service with Id: "
                            << primary << " is Not SSO enabled. No SSOEnabledQuery will be sent to Voicemail Server.");
        return;
    }
    auto wrapper = std::make_shared<EdgeStateWrapper>(factory_);
    auto service = factory_ ? factory_->getService<SystemService>() : nullptr;
    auto operations = std::dynamic_pointer_cast<SystemServiceUserOperations>(service);
    auto edgeCredentials = operations ? operations->GetCredentialsForService(kEdgeAuthenticatorId) : nullptr;
    // Applies only to primary 1201 in edge mode. A missing system service or missing credentials
    // for 1001 count as unverified, so they also end the run. Primary 1001 skips this test, as
    // does 1201 when internal connectivity is available.
    if (primary == kNubraAuthenticatorId && wrapper->isEdgeInitialized() &&
        !(edgeCredentials && edgeCredentials->getVerified())) {
        DLOG_INFO(kLog, "Primary Service with Id: "
                            << kNubraAuthenticatorId
                            << " is SSO enabled but Edge Credentials are unverified. Do not check Voicemail yet.");
        return;
    }
    DLOG_INFO(kLog, "Primary Service with Id: "
                        << primary
                        << " is SSO enabled. About to Discover if the Voicemail (Pellan Connection) Server is SSO "
                           "Enabled.");
    const std::vector<std::string> servers = getVoicemailServersFromConfig();
    if (!servers.empty() && director_) {
        const auto result = director_->discoverSSO(servers);
        DLOG_INFO(kLog, "Discover Voicemail SSO Enabled Result: " << result);
    }
}

// Returns at most one name per entry of kServerKeys, in table order. Keys without a value add
// nothing, and equal names are not merged.
std::vector<std::string> VoicemailSSOEnabledDiscoveryHandler::getVoicemailServersFromConfig() {
    std::vector<std::string> servers;
    auto featureSet = factory_ ? factory_->getFeatureSet<ConfigFeatureSet>() : nullptr;
    if (!featureSet) {
        DLOG_WARNING(kLog, "The Config FeatureSet does not exist. Cannot get Voicemail Server!");
        return servers;
    }
    for (std::size_t index = 0; index < kServerKeys.size(); ++index) {
        DLOG_WARNING(kLog, "Getting server" << index << " from config!");
        getVoicemailServerFromConfig(kServerKeys[index].coordinated, kServerKeys[index].server, servers, featureSet);
    }
    return servers;
}

// Appends one name or none. A coordinated value wins over the server key and avoids DNS
// altogether, so a new member is picked only while the coordinated key is empty.
void VoicemailSSOEnabledDiscoveryHandler::getVoicemailServerFromConfig(
    const std::wstring& coordinatedKey, const std::wstring& serverKey, std::vector<std::string>& servers,
    const std::shared_ptr<ConfigFeatureSet>& featureSet) {
    bool isSet = false;
    const std::string coordinated = readKey(featureSet, coordinatedKey, isSet);
    if (!coordinated.empty()) {
        DLOG_DEBUG(kLog, "Voicemail SSO coordinated server already chosen, no need to lookup again: " << coordinated);
        servers.push_back(coordinated);
        return;
    }
    const std::string server = readKey(featureSet, serverKey, isSet);
    DLOG_DEBUG(kLog, "Voicemail Server has " << (isSet ? "" : "not ") << "been found. Retrieved value: " << server);
    if (server.empty()) {
        return;
    }
    const std::set<std::string> members = splitter_->splitDNSRecord(server);
    const unsigned count = static_cast<unsigned>(members.size());
    // With one member no random number is drawn. With three, the bound passed is 2, and the index
    // is compared with the count again before advancing, because stepping past the end of the set
    // would be undefined.
    const unsigned index = count > 1 ? ZarvikCoreUtils::Random().getRandom(count - 1) : 0;
    auto chosen = members.begin();
    std::advance(chosen, index < count ? index : 0);
    const std::string name = *chosen;
    // A failed write does not stop the run: the chosen name is still used for this query, but a
    // later run that finds the key empty picks again.
    if (!featureSet->setConfig(coordinatedKey, ZarvikCoreUtils::toWideString(name))) {
        DLOG_WARNING(kLog, "The coordinated voicemail server could not be written");
    }
    DLOG_DEBUG(kLog, "Writing voicemailServer to config key " << ZarvikCoreUtils::toString(coordinatedKey)
                                                              << " to coordinate with VoicemailService: " << name);
    DLOG_DEBUG(kLog, "Voicemail Server: " << name);
    servers.push_back(name);
}

void VoicemailSSOEnabledDiscoveryHandler::registerForConfigChangeForVoicemailServer(std::function<void()> callback) {
    auto dispatcher = factory_ ? factory_->getServicesDispatcher() : nullptr;
    if (!dispatcher) {
        DLOG_WARNING(kLog, "No services dispatcher: not watching the Voicemail Server keys");
        return;
    }
    // The callback is captured by reference, which relies on runOrWait() not returning before the
    // task has run.
    dispatcher->runOrWait(
        [this, &callback] { registerForConfigChangeForVoicemailServerOnDispatcherThread(std::move(callback)); },
        "VoicemailSSOEnabledDiscoveryHandler::registerForConfigChangeForVoicemailServerOnDispatcherThread");
}

void VoicemailSSOEnabledDiscoveryHandler::unregisterForConfigChangeForVoicemailServer() {
    auto dispatcher = factory_ ? factory_->getServicesDispatcher() : nullptr;
    if (!dispatcher) {
        return;
    }
    // Also waits for the task, so the connections have been dealt with by the time this returns.
    dispatcher->runOrWait([this] { unregisterForConfigChangeForVoicemailServerOnDispatcherThread(); },
                          "DiscoveryHandlerImpl::unregisterForConfigChangeForVoicemailServerOnDispatcherThread");
}

void VoicemailSSOEnabledDiscoveryHandler::registerForConfigChangeForVoicemailServerOnDispatcherThread(
    std::function<void()> callback) {
    auto configService = factory_ ? factory_->getService<ConfigService>() : nullptr;
    draxel::ScopedLock lock(connectionsMutex_);
    for (std::size_t index = 0; index < kServerKeys.size(); ++index) {
        // Makes repeated registration harmless: a slot that is still connected is skipped and
        // keeps its earlier callback, while an expired or disconnected slot is connected anew.
        auto existing = connections_[index].lock();
        if (existing && existing->connected()) {
            DLOG_DEBUG(kLog, "Property notifier has already connected to Voicemail Server ConfigValue.");
            continue;
        }
        DLOG_DEBUG(kLog, "Connecting property notifier for Voicemail Server ConfigValue");
        // Only the server keys are watched. The coordinated keys are written by this handler
        // during discovery, so watching them would make its own writes trigger the callback.
        auto value = configService ? configService->getConfig(kServerKeys[index].server) : nullptr;
        auto notifiers = value ? value->getConfigValueNotifiers() : nullptr;
        auto notifier = notifiers ? notifiers->getValueNotifier() : nullptr;
        if (!notifier) {
            DLOG_WARNING(kLog, "No value notifier for the Voicemail Server key");
            continue;
        }
        // The callback is copied, not moved, because each remaining key needs it too. The slot
        // holds only a weak reference and does not keep the connection alive.
        connections_[index] = notifier->connect(callback);
    }
}

void VoicemailSSOEnabledDiscoveryHandler::unregisterForConfigChangeForVoicemailServerOnDispatcherThread() {
    draxel::ScopedLock lock(connectionsMutex_);
    // The slots are not cleared after disconnecting. The connected() test lets a repeated call
    // pass over them, and a later registration can fill them again.
    for (auto& slot : connections_) {
        auto connection = slot.lock();
        if (connection && connection->connected()) {
            DLOG_DEBUG(kLog, "Disconnecting property notifier for Voicemail Server ConfigValue");
            connection->disconnect();
        }
    }
}

}  // namespace DraxelUnified
