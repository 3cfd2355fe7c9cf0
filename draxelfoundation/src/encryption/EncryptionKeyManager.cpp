/*
 * Both classes keep the path they are given and make no further use of it here: the reads and
 * create return default-constructed values, write answers false and the two removes have no
 * effect.
 */
#include "draxel/EncryptionKeyManager.h"

namespace zarvik {
namespace encryption {

EncryptionKeyManager::EncryptionKeyManager(const std::string& path) : m_path(path) {}

EncryptionKeyResult EncryptionKeyManager::read() { return EncryptionKeyResult(); }

EncryptionKeyResult EncryptionKeyManager::create() { return EncryptionKeyResult(); }

void EncryptionKeyManager::remove() {}

EncryptionKeyReaderWriter::EncryptionKeyReaderWriter(const std::string& path) : m_path(path) {}

draxel::SecureString EncryptionKeyReaderWriter::read() { return draxel::SecureString(); }

bool EncryptionKeyReaderWriter::write(draxel::SecureString /*key*/) { return false; }

void EncryptionKeyReaderWriter::remove() {}

}  // namespace encryption
}  // namespace zarvik
