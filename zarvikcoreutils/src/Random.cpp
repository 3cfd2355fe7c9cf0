#include "zarvikcoreutils/Random.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>

#include <openssl/rand.h>
#include "draxel/CryptoLibrary.h"
#include "draxel/TimeSource.h"

namespace ZarvikCoreUtils {

// Seeding the process generator is this class's contract; getRandom() draws
// from libcrypto, not from it.
Random::Random() {
    srand48(static_cast<long>(draxel::TimeSource::real()->wallSeconds()));  // NOLINT(concurrency-mt-unsafe)
}

unsigned int Random::getRandom(unsigned int bound) {
    if (bound == 0) return 0;
    unsigned char bytes[4];
    if (RAND_bytes(bytes, sizeof(bytes)) != 1) return 0;
    std::uint32_t value;
    std::memcpy(&value, bytes, sizeof(value));
    const std::uint32_t modulus = bound == std::numeric_limits<std::uint32_t>::max() ? bound : bound + 1;
    return value % modulus;
}

}  // namespace ZarvikCoreUtils

namespace {
// libcrypto is set up (without its exit-time clean-up) before this file uses it.
const bool kCryptoLibraryReady = (draxel::initialiseCryptoLibrary(), true);
}  // namespace
