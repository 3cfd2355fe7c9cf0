// Secure strings read back from their stored forms: Base64 text and the raw
// IV-and-ciphertext bytes (both come from files), and the round trip of any
// content through its serialised form.

#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "draxel/SecureString.h"

namespace {

void readAll(const draxel::SecureString& secret) {
    draxel::SecureStringReader reader;
    secret.getUnsecureString(reader);
    FUZZ_CHECK(secret.empty() || reader.getBufSize() == 0 || reader.c_str() != nullptr, "reader without text");
    (void)secret.serializeToBase64();
    (void)(secret == secret);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zarvikfuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = zarvikfuzz::text(data, size);
    readAll(draxel::SecureString::createFromBase64(text));
    readAll(draxel::StringEncryptionFacility::decodeEncryptedString(text));
    readAll(draxel::SecureString(std::vector<unsigned char>(data, data + size)));

    // Any content survives its serialised form.
    const draxel::SecureString secret(text);
    const draxel::SecureString back = draxel::SecureString::createFromBase64(secret.serializeToBase64());
    FUZZ_CHECK(back == secret, "serialised secret reads back different");
    draxel::SecureStringReader reader;
    back.getUnsecureString(reader);
    FUZZ_CHECK(std::string(reader.c_str(), reader.getBufSize()) == text, "serialised secret lost its content");
    return 0;
}
