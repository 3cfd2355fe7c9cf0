/*
 * Reports whether OpenSSL uses FIPS by default, asking the default library context from 3.0 on and
 * FIPS_mode before that.
 */
#include "zarvikcoreutils/FipsUtils.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>

namespace draxel {
namespace common {

bool FipsUtils::isFipsEnabled() {
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
    return EVP_default_properties_is_fips_enabled(nullptr) != 0;
#else
    return FIPS_mode() != 0;
#endif
}

}  // namespace common
}  // namespace draxel
