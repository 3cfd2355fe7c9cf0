// Credentials change comparison for a fully populated record (every secure
// string of the record and of the snapshot is decrypted to compare) against
// the floor of decrypting the same number of secure strings.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "CredentialsImpl.h"
#include "draxel/SecureString.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"

using namespace DraxelUnified;

namespace {

std::shared_ptr<CredentialsImpl> populated(const std::shared_ptr<UnifiedFactory>& factory) {
    auto credential = std::make_shared<CredentialsImpl>(factory, 1000);
    credential->setCredentials("user@example.com", draxel::SecureString(std::string(1200, 'o')),
                               draxel::SecureString(std::string(600, 's')), CredentialsAuthorizationModeEnum::OAuth_SSO,
                               true, true);
    std::string password(16, 'p');
    credential->setPassword(password);
    factory->getServicesDispatcher()->pumpAll();
    return credential;
}

// One comparison with nothing changed: every compared secret that is not
// empty is decrypted twice (current and snapshot): password, OAuth token and
// SIP token of the record, then the two computed authorisation values (the
// cloud token is empty and costs no decryption).
void BM_CredentialsChangeComparison(benchmark::State& state) {
    auto factory = std::make_shared<UnifiedFactory>();
    auto credential = populated(factory);
    for (auto _ : state) {
        credential->executeFireChanged();
    }
}
BENCHMARK(BM_CredentialsChangeComparison);

// The floor: the same ten decryptions with nothing else around them.
void BM_DecryptSameNumberOfSecureStrings(benchmark::State& state) {
    const std::vector<draxel::SecureString> secrets = {draxel::SecureString(std::string(16, 'p')),
                                                       draxel::SecureString(std::string(1200, 'o')),
                                                       draxel::SecureString(),
                                                       draxel::SecureString(std::string(600, 's')),
                                                       draxel::SecureString(std::string(1200, 'o')),
                                                       draxel::SecureString(std::string(600, 's'))};
    for (auto _ : state) {
        for (const auto& secret : secrets) {
            for (int copy = 0; copy < 2; ++copy) {
                if (secret.empty()) {
                    continue;
                }
                draxel::SecureStringReader reader;
                secret.getUnsecureString(reader);
                benchmark::DoNotOptimize(reader.c_str());
            }
        }
    }
}
BENCHMARK(BM_DecryptSameNumberOfSecureStrings);

}  // namespace
