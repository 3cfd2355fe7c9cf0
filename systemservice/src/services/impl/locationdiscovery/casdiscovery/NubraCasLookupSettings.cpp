/*
 * Holds the process-wide lookup settings in one lazily created object, filled from build macros
 * and guarded by a single mutex. Getters copy a value out under the lock and setters replace it,
 * so a change is seen by the next read. Each call locks separately: two getters called in a row
 * may see settings from before and after a change.
 */
#include "locationdiscovery/casdiscovery/NubraCasLookupSettings.h"

#include "draxel/Immortal.h"
#include "draxel/Mutex.h"
#include "draxel/ThreadAnnotations.h"

// The build's defaults (systemservice/CMakeLists.txt).
#ifndef ZARVIK_CAS_DEFAULT_BASE_URL
#error "ZARVIK_CAS_DEFAULT_BASE_URL is set by the build"
#endif

namespace DraxelUnified {

namespace {

// The initialisers here and the assignments in useDefaults() must name the same defaults; a new
// setting has to be added to both.
struct Settings {
    draxel::Mutex mutex;
    std::string presenceBaseUrl GUARDED_BY(mutex) = ZARVIK_CAS_DEFAULT_BASE_URL;
    std::string identityBrokerHost GUARDED_BY(mutex) = ZARVIK_CAS_IDENTITY_BROKER_HOST;
    std::string cloudClientId GUARDED_BY(mutex) = ZARVIK_CAS_CLOUD_CLIENT_ID;
    std::chrono::milliseconds transferTimeout GUARDED_BY(mutex) = NubraCasLookupSettings::kDefaultTransferTimeout;
};

Settings& settings() {
    static draxel::Immortal<Settings> s;  // read until the process ends
    return *s;
}

}  // namespace

std::string NubraCasLookupSettings::presenceBaseUrl() {
    Settings& s = settings();
    draxel::ScopedLock lock(s.mutex);
    return s.presenceBaseUrl;
}

void NubraCasLookupSettings::setPresenceBaseUrl(const std::string& baseUrl) {
    Settings& s = settings();
    draxel::ScopedLock lock(s.mutex);
    s.presenceBaseUrl = baseUrl;
}

std::string NubraCasLookupSettings::identityBrokerHost() {
    Settings& s = settings();
    draxel::ScopedLock lock(s.mutex);
    return s.identityBrokerHost;
}

void NubraCasLookupSettings::setIdentityBrokerHost(const std::string& host) {
    Settings& s = settings();
    draxel::ScopedLock lock(s.mutex);
    s.identityBrokerHost = host;
}

std::string NubraCasLookupSettings::cloudClientId() {
    Settings& s = settings();
    draxel::ScopedLock lock(s.mutex);
    return s.cloudClientId;
}

void NubraCasLookupSettings::setCloudClientId(const std::string& clientId) {
    Settings& s = settings();
    draxel::ScopedLock lock(s.mutex);
    s.cloudClientId = clientId;
}

std::chrono::milliseconds NubraCasLookupSettings::transferTimeout() {
    Settings& s = settings();
    draxel::ScopedLock lock(s.mutex);
    return s.transferTimeout;
}

void NubraCasLookupSettings::setTransferTimeout(std::chrono::milliseconds limit) {
    Settings& s = settings();
    draxel::ScopedLock lock(s.mutex);
    // A limit of 0 or -5 ms becomes the 30000 ms default, so the stored timeout is always
    // positive.
    s.transferTimeout = limit.count() > 0 ? limit : kDefaultTransferTimeout;
}

// Takes no lock itself; identityBrokerHost() locks and releases before the string is put together.
std::string NubraCasLookupSettings::identityBrokerAuthorizeUrl() {
    return "https://" + identityBrokerHost() + "/oxv/oauth2/v1/authorize";
}

// All the values change under one lock, so no setter can slip in between the assignments.
void NubraCasLookupSettings::useDefaults() {
    Settings& s = settings();
    draxel::ScopedLock lock(s.mutex);
    s.presenceBaseUrl = ZARVIK_CAS_DEFAULT_BASE_URL;
    s.identityBrokerHost = ZARVIK_CAS_IDENTITY_BROKER_HOST;
    s.cloudClientId = ZARVIK_CAS_CLOUD_CLIENT_ID;
    s.transferTimeout = kDefaultTransferTimeout;
}

}  // namespace DraxelUnified
