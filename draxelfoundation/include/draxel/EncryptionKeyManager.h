#pragma once
// Platform-neutral faces of a file-kept encryption key. On this platform no
// key is kept here (secure storage uses the platform key store), so every
// operation answers "nothing".

#include <cstdint>
#include <string>

#include "draxel/SecureString.h"

namespace zarvik {
namespace encryption {

struct EncryptionKeyResult {
    std::int32_t status = 0;
    draxel::SecureString key;
};

class EncryptionKeyManager {
public:
    explicit EncryptionKeyManager(const std::string& path);

    EncryptionKeyResult read();
    EncryptionKeyResult create();
    void remove();

private:
    std::string m_path;
    EncryptionKeyResult m_result;
};

class EncryptionKeyReaderWriter {
public:
    explicit EncryptionKeyReaderWriter(const std::string& path);

    draxel::SecureString read();
    bool write(draxel::SecureString key);
    void remove();

private:
    std::string m_path;
};

}  // namespace encryption
}  // namespace zarvik
