/*
 * Holds one process-wide set of sign-in settings behind a single lock. The set is filled from the
 * build's macros on first use; each setter replaces one entry, and getters hand out copies. Values
 * are stored as given, without a check of their form.
 */
#include "system/SingleSignOnClientSettings.h"

#include "draxel/Immortal.h"
#include "draxel/Mutex.h"
#include "draxel/ThreadAnnotations.h"

// The build's defaults (systemservice/CMakeLists.txt).
#ifndef ZARVIK_SSO_ONPREM_CLIENT_ID
#error "ZARVIK_SSO_ONPREM_CLIENT_ID is set by the build"
#endif

namespace DraxelUnified {

namespace {

// The values fill CloudEnvironment in member order: id, secret, authorize URL, user URL. Three of
// them are plain strings, so a swap would still compile.
SingleSignOnClientSettings::CloudEnvironment defaultProduction() {
    return {ZARVIK_SSO_CLOUD_CLIENT_ID, draxel::SecureString(std::string(ZARVIK_SSO_CLOUD_CLIENT_SECRET)),
            ZARVIK_SSO_CLOUD_AUTHORIZE_URL, ZARVIK_SSO_CLOUD_USER_URL};
}

SingleSignOnClientSettings::CloudEnvironment defaultTest() {
    return {ZARVIK_SSO_CLOUD_TEST_CLIENT_ID, draxel::SecureString(std::string(ZARVIK_SSO_CLOUD_TEST_CLIENT_SECRET)),
            ZARVIK_SSO_CLOUD_TEST_AUTHORIZE_URL, ZARVIK_SSO_CLOUD_TEST_USER_URL};
}

// One mutex covers all four values, which lets useDefaults change them in one step.
struct Settings {
    draxel::Mutex mutex;
    std::string onPremClientId GUARDED_BY(mutex) = ZARVIK_SSO_ONPREM_CLIENT_ID;
    SingleSignOnClientSettings::CloudEnvironment production GUARDED_BY(mutex) = defaultProduction();
    SingleSignOnClientSettings::CloudEnvironment test GUARDED_BY(mutex) = defaultTest();
    std::string messengerLoginUrl GUARDED_BY(mutex) = ZARVIK_SSO_MESSENGER_LOGIN_URL;
};

// Built on the first call, so it does not depend on the order of static initialisation across
// files; C++ runs the initialiser once even when threads race for it.
Settings& settings() {
    static draxel::Immortal<Settings> s;  // read until the process ends
    return *s;
}

}  // namespace

std::string SingleSignOnClientSettings::onPremClientId() {
    Settings& s = settings();
    draxel::ScopedLock lock(s.mutex);
    return s.onPremClientId;
}

void SingleSignOnClientSettings::setOnPremClientId(const std::string& clientId) {
    Settings& s = settings();
    draxel::ScopedLock lock(s.mutex);
    s.onPremClientId = clientId;
}

// The copy is made before the lock is released, so its id, secret and URLs belong together. Two
// calls can straddle a change; values that must match should come from one copy.
SingleSignOnClientSettings::CloudEnvironment SingleSignOnClientSettings::production() {
    Settings& s = settings();
    draxel::ScopedLock lock(s.mutex);
    return s.production;
}

void SingleSignOnClientSettings::setProduction(const CloudEnvironment& environment) {
    Settings& s = settings();
    draxel::ScopedLock lock(s.mutex);
    s.production = environment;
}

SingleSignOnClientSettings::CloudEnvironment SingleSignOnClientSettings::test() {
    Settings& s = settings();
    draxel::ScopedLock lock(s.mutex);
    return s.test;
}

void SingleSignOnClientSettings::setTest(const CloudEnvironment& environment) {
    Settings& s = settings();
    draxel::ScopedLock lock(s.mutex);
    s.test = environment;
}

std::string SingleSignOnClientSettings::messengerLoginUrl() {
    Settings& s = settings();
    draxel::ScopedLock lock(s.mutex);
    return s.messengerLoginUrl;
}

void SingleSignOnClientSettings::setMessengerLoginUrl(const std::string& url) {
    Settings& s = settings();
    draxel::ScopedLock lock(s.mutex);
    s.messengerLoginUrl = url;
}

// The lock is held across all four assignments. Copies handed out earlier keep their old values.
void SingleSignOnClientSettings::useDefaults() {
    Settings& s = settings();
    draxel::ScopedLock lock(s.mutex);
    s.onPremClientId = ZARVIK_SSO_ONPREM_CLIENT_ID;
    s.production = defaultProduction();
    s.test = defaultTest();
    s.messengerLoginUrl = ZARVIK_SSO_MESSENGER_LOGIN_URL;
}

}  // namespace DraxelUnified
