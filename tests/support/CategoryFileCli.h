#pragma once
// An encrypted category file as the openssl command-line tool reads it: the
// category's key (key text Base64-decoded, XOR the category name, 32 bytes)
// and the shared file IV, so that a test checks the file format with a tool
// of its own instead of the library's decryption.
//
// Header-only: a test that includes it links the storage library already.

#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "draxel/Base64.h"
#include "draxel/SecureString.h"
#include "draxelstorage/CategoryKeySettings.h"
#include "draxelstorage/EncryptFileUtils.h"
#include "draxelstorage/EncryptKeyStorageManager.h"

namespace zarviktest {

inline std::string hexOf(const std::vector<unsigned char>& bytes) {
    std::ostringstream out;
    for (unsigned char b : bytes) out << std::hex << std::setw(2) << std::setfill('0') << static_cast<int>(b);
    return out.str();
}

// The plain text of the category file at `path` (category `name` as the
// key mixing spells it, e.g. "CREDENTIALS"), decrypted by `openssl enc -d`;
// a failing command fails the calling test.
inline std::string decryptCategoryFileWithOpenssl(const std::string& path,
                                                  draxel::storage::FileCategoryType::FileCategory category,
                                                  const std::string& name) {
    draxel::SecureStringReader reader;
    draxel::storage::EncryptKeyStorageManager::getEncryptKeyStorageManagerPtr()
        ->getEncryptKey(category)
        .getUnsecureString(reader);
    std::vector<unsigned char> key;
    EXPECT_EQ(draxel::base64_decode(std::string(reader.c_str(), reader.getBufSize()), key), 0);
    for (std::size_t i = 0; i < name.size() && i < key.size(); ++i) {
        key[i] ^= static_cast<unsigned char>(name[i]);
    }
    key.resize(32);
    int status = -1;
    const std::string out =
        commandOutput("openssl enc -d -aes-256-cbc -K " + hexOf(key) + " -iv " +
                          hexOf(draxel::storage::CategoryKeySettings::fileIV()) + " -in '" + path + "'",
                      &status);
    EXPECT_EQ(status, 0);
    return out;
}

// The plain text of the CONFIGURATION category file at `path`.
inline std::string decryptConfigurationFileWithOpenssl(const std::string& path) {
    return decryptCategoryFileWithOpenssl(path, draxel::storage::FileCategoryType::CONFIGURATION, "CONFIGURATION");
}

}  // namespace zarviktest
