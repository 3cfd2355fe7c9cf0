#pragma once
// The key management bridge's calls into the Java class (see
// draxelstorage/NativePrivateKeyManagement.h). Same contracts as the
// CertManagementAndroid functions that forward to them.

#include <string>

#include "draxel/SecureString.h"

namespace draxel {
namespace storage {
namespace javakeys {

SecureString retrieveEncryptKey(const std::string& name);
bool generateEncryptKey(const std::string& name, const SecureString& seed);
SecureString getKey(const std::string& id);
SecureString getCert(const std::string& id);
bool storeKeyAndCert(const std::string& id, const SecureString& key, const SecureString& cert);
bool removeKeyAndCert(const std::string& id);
bool removeAllKeysAndCerts();

}  // namespace javakeys
}  // namespace storage
}  // namespace draxel
