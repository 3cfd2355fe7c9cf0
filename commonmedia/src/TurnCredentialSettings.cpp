/*
 * Keeps one process-wide TURN password and salt behind a mutex, starting from built-in defaults
 * that the setters replace and useDefaults restores. Each call locks separately, so a password and
 * a salt fetched by two calls can come from either side of a change.
 */
#include "commonmedia/TurnCredentialSettings.h"

#include "draxel/FastMutex.h"
#include "draxel/Immortal.h"

namespace {

// Built-in defaults, the values deployed guest-call servers use.
const char kDefaultPassword[] = "Tolvenq";
const char kDefaultSalt[] = "e2f-9d01ab57c3e8";

struct Settings {
    draxel::FastMutex mutex;
    draxel::SecureString password GUARDED_BY(mutex){std::string(kDefaultPassword)};
    draxel::SecureString salt GUARDED_BY(mutex){std::string(kDefaultSalt)};
};

Settings& settings() {
    // The static is built on first use, and the language makes that initialisation thread-safe.
    static draxel::Immortal<Settings> s;  // read until the process ends
    return *s;
}

}  // namespace

draxel::SecureString TurnCredentialSettings::password() {
    Settings& s = settings();
    draxel::FastScopedLock lock(s.mutex);
    // The returned object is constructed before the lock is released.
    return s.password;
}

void TurnCredentialSettings::setPassword(const draxel::SecureString& password) {
    Settings& s = settings();
    draxel::FastScopedLock lock(s.mutex);
    s.password = password;
}

draxel::SecureString TurnCredentialSettings::salt() {
    Settings& s = settings();
    draxel::FastScopedLock lock(s.mutex);
    return s.salt;
}

void TurnCredentialSettings::setSalt(const draxel::SecureString& salt) {
    Settings& s = settings();
    draxel::FastScopedLock lock(s.mutex);
    s.salt = salt;
}

void TurnCredentialSettings::useDefaults() {
    Settings& s = settings();
    // One lock spans both assignments, so no reader sees them half done.
    draxel::FastScopedLock lock(s.mutex);
    s.password = draxel::SecureString(std::string(kDefaultPassword));
    s.salt = draxel::SecureString(std::string(kDefaultSalt));
}
