// The encrypted TURN credentials of a call record: the IV and the Base64
// ciphertext as the guest-call server sends them. The input is the IV text,
// a line feed, then the ciphertext text.

#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "commonmedia/AESEncrypt.h"
#include "commonmedia/TurnCredentialSettings.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zarvikfuzz::quietLogs();
    TurnCredentialSettings::setPassword(draxel::SecureString(std::string("fuzz-password")));
    TurnCredentialSettings::setSalt(draxel::SecureString(std::string("fuzz-salt-16byte")));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = zarvikfuzz::text(data, size);
    const std::string::size_type split = text.find('\n');
    const std::string iv = text.substr(0, split);
    const std::string creds = split == std::string::npos ? std::string() : text.substr(split + 1);

    AESEncrypt aes;
    const bool initialised = aes.InitDecrypt(iv) == 0;
    std::string plain;
    const int result = aes.decryptDataBase64(creds, plain);
    FUZZ_CHECK(initialised || result != 0, "decrypted without an initialisation vector");
    FUZZ_CHECK(result != 0 || plain.size() <= creds.size(), "plain text longer than its ciphertext");

    unsigned long length = 0;
    if (aes.decryptDataBase64(creds.data(), creds.size(), nullptr, length) == 0) {
        std::string buffer(length, '\0');
        unsigned long written = buffer.size();
        if (aes.decryptDataBase64(creds.data(), creds.size(), reinterpret_cast<unsigned char*>(&buffer[0]), written) ==
            0) {
            FUZZ_CHECK(written < length && buffer[written] == '\0', "plain text not ended by a zero byte");
        }
    }
    return 0;
}
