#include "commonmedia/TurnCredentialSettings.h"

#include "draxel/Immortal.h"
#include "draxel/Mutex.h"

namespace {

// Built-in defaults, the values deployed guest-call servers use.
const char kDefaultPassword[] = "Tolvenq";
const char kDefaultSalt[] = "e2f-9d01ab57c3e8";

struct Settings {
    draxel::Mutex mutex;
    draxel::SecureString password{std::string(kDefaultPassword)};
    draxel::SecureString salt{std::string(kDefaultSalt)};
};

Settings& settings() {
    static draxel::Immortal<Settings> s;  // read until the process ends
    return *s;
}

}  // namespace

draxel::SecureString TurnCredentialSettings::password() {
    Settings& s = settings();
    draxel::ScopedLock lock(s.mutex);
    return s.password;
}

void TurnCredentialSettings::setPassword(const draxel::SecureString& password) {
    Settings& s = settings();
    draxel::ScopedLock lock(s.mutex);
    s.password = password;
}

draxel::SecureString TurnCredentialSettings::salt() {
    Settings& s = settings();
    draxel::ScopedLock lock(s.mutex);
    return s.salt;
}

void TurnCredentialSettings::setSalt(const draxel::SecureString& salt) {
    Settings& s = settings();
    draxel::ScopedLock lock(s.mutex);
    s.salt = salt;
}

void TurnCredentialSettings::useDefaults() {
    Settings& s = settings();
    draxel::ScopedLock lock(s.mutex);
    s.password = draxel::SecureString(std::string(kDefaultPassword));
    s.salt = draxel::SecureString(std::string(kDefaultSalt));
}
