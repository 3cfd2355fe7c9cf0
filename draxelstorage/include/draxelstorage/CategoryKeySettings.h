#pragma once
// Settings of the category key store and file cipher that every installation
// shares: the DEFAULT category's key text, the key text that the key store of
// platforms without a key store hands out, and the file IV. Each has a fixed
// default, so files written with the defaults read back; a host may set its
// own values before the first file is read or written.

#include <vector>

#include "draxel/SecureString.h"

namespace draxel {
namespace storage {

class CategoryKeySettings {
public:
    // Standard Base64 of 256 bytes.
    static SecureString defaultCategoryKeyText();
    static void setDefaultCategoryKeyText(const SecureString& keyText);

    // Standard Base64 of 16 bytes (too short for the file cipher on purpose:
    // without a key store only DEFAULT files work).
    static SecureString noKeyStoreKeyText();
    static void setNoKeyStoreKeyText(const SecureString& keyText);

    // 16 bytes.
    static std::vector<unsigned char> fileIV();
    static void setFileIV(const std::vector<unsigned char>& iv);

    // Back to the built-in defaults.
    static void useDefaults();
};

}  // namespace storage
}  // namespace draxel
