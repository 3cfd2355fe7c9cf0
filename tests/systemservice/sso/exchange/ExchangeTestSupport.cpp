/*
 * Provides what the exchange tests share: a process-wide directory and certificate authority, a
 * recorder for answers, and a fixture that sets up and undoes global certificate state. An answer
 * travels from a callback to add(), which stores it under a lock, while waitFor() pumps the
 * dispatcher until enough have come.
 */
#include "ExchangeTestSupport.h"

#include "draxel/Base64.h"
#include "draxelnetutils/cert/CertificateValidityCache.h"
#include "draxelnetutils/cert/InvalidCertNotificationManager.h"
#include "draxelnetutils/cert/PlatformCertVerifier.h"
#include "draxelnetutils/netutils/GlobalInit.h"
#include "servicesframework/ServicesDispatcher.h"
#include "system/SingleSignOnClientSettings.h"

namespace ssoexchange {

zarviktest::TempDir& directory() {
    static auto* dir = new zarviktest::TempDir("ssoexchange");  // lives as long as the process
    return *dir;
}

// Lives inside directory(), so the first call creates that too; its root is what SetUp() makes
// trusted.
zarviktest::TestCertificateAuthority& authority() {
    static auto* ca = new zarviktest::TestCertificateAuthority(directory().path() + "/ca");
    return *ca;
}

// Uses the reader's size, so a zero byte does not cut the text short.
std::string plain(const draxel::SecureString& secret) {
    draxel::SecureStringReader reader;
    secret.getUnsecureString(reader);
    return std::string(reader.c_str(), reader.getBufSize());
}

std::string base64(const std::string& text) {
    return draxel::base64_encode(reinterpret_cast<const unsigned char*>(text.data()), text.size(), false);
}

// The callback holds a bare this, so the recorder must outlive the request.
std::function<void(const draxel::SecureString&)> Answers::callback() {
    return [this](const draxel::SecureString& body) { add(body, false); };
}

std::function<void(const draxel::SecureString&, bool)> Answers::refreshCallback() {
    return [this](const draxel::SecureString& body, bool failed) { add(body, failed); };
}

void Answers::add(const draxel::SecureString& body, bool failed) {
    const auto dispatcher = factory_->getServicesDispatcher();
    // The task name is read during delivery, since a later task would replace it.
    Answer answer{plain(body), failed, dispatcher->getLastTaskName(), dispatcher->checkForUpdateAccess()};
    draxel::ScopedLock lock(mutex_);
    answers_.push_back(answer);
}

bool Answers::waitFor(std::size_t count) {
    return zarviktest::waitFor(
        [&] {
            // Pumped before the lock is taken, because add() may run inside the pump and needs the
            // same mutex.
            factory_->getServicesDispatcher()->pumpAll();
            draxel::ScopedLock lock(mutex_);
            return answers_.size() >= count;
        },
        std::chrono::seconds(60));
}

std::vector<Answer> Answers::all() {
    draxel::ScopedLock lock(mutex_);
    return answers_;
}

void ExchangeTest::SetUp() {
    ASSERT_EQ(draxel::netutils::GlobalInit(), 0);
    draxel::cert::OpenSslPlatformCertVerifier::setTrustedCertificatesFile(authority().rootCertificate());
    draxel::cert::CertificateValidityCache::clear();
    factory = std::make_shared<DraxelUnified::UnifiedFactory>();
    factory->Init();
}

void ExchangeTest::TearDown() {
    // Remaining tasks run before the factory is reset; the process-wide settings are put back
    // afterwards.
    factory->getServicesDispatcher()->pumpAll();
    factory->Reset();
    draxel::cert::InvalidCertNotificationManager::getInstance()->clearForTesting();
    draxel::cert::CertificateValidityCache::clear();
    draxel::cert::OpenSslPlatformCertVerifier::setTrustedCertificatesFile("");
    DraxelUnified::SingleSignOnClientSettings::useDefaults();
}

}  // namespace ssoexchange
