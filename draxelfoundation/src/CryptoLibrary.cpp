#include "draxel/CryptoLibrary.h"

#include <openssl/crypto.h>

namespace draxel {

void initialiseCryptoLibrary() {
    static const bool initialised =
        OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) == 1;
    (void)initialised;
}

namespace {

// Before any other static initialiser of the library can reach OpenSSL.
const struct CryptoLibraryAtLoad {
    CryptoLibraryAtLoad() { initialiseCryptoLibrary(); }
} cryptoLibraryAtLoad;

}  // namespace

}  // namespace draxel
