#pragma once
// Files kept whole, encrypted under the key of their category: the file is
// the AES-256-CBC ciphertext (PKCS#7) of the data and nothing else, under the
// shared file IV; the key is the category's key text from the key store,
// Base64-decoded and mixed with the category's name.
//
// Writes go through the process's coalescing writer
// (draxel/CoalescedFileWriter.h): writes of one file within its short delay
// become one, a write of the content the file holds writes nothing, and what
// is written goes to a temporary file in the same directory that is renamed
// over the target, so a failed or interrupted write never leaves a truncated
// file. Reads (through FileUtils) see content still pending; a write answers
// true once its content is kept, and a later disk failure is logged.

#include <memory>
#include <string>
#include <vector>

#include "draxel/SecureString.h"
#include "draxelstorage/FileCategory.h"

namespace draxel {
namespace storage {

class EncryptKeyStorageManager;

// Whole-file access.
class FileOperator {
public:
    virtual ~FileOperator() = default;
    virtual bool read(const std::string& path, std::vector<unsigned char>& bytes) const;
    virtual bool write(const std::string& path, const std::vector<unsigned char>& bytes) const;
};

// The cipher and file steps of one call.
class EncryptManager {
public:
    static std::shared_ptr<EncryptManager> createEncryptManager();
    EncryptManager(std::shared_ptr<EncryptKeyStorageManager> keys, std::shared_ptr<FileOperator> files);
    virtual ~EncryptManager() = default;

    virtual bool encrypt(const SecureString& data, std::vector<unsigned char>& out,
                         FileCategoryType::FileCategory category);
    virtual bool decrypt(const std::vector<unsigned char>& in, SecureString& data,
                         FileCategoryType::FileCategory category);
    virtual bool readDataFromFile(const std::string& path, SecureString& data, FileCategoryType::FileCategory category);
    virtual bool writeDataToFile(const std::string& path, const SecureString& data,
                                 FileCategoryType::FileCategory category);
    virtual bool readDataFromFileLegacy(const std::string& path, SecureString& data,
                                        FileCategoryType::FileCategory category);
    virtual bool writeDataToFileLegacy(const std::string& path, const SecureString& data,
                                       FileCategoryType::FileCategory category);

    // The encrypted twin of a plain path: the file name loses everything from
    // its last "." on and gets ".dat"; the directory part stays.
    static std::string getEncryptFilePath(const std::string& path);

    void setEncryptKeyManager(std::shared_ptr<EncryptKeyStorageManager> keys);
    void setFileOperator(std::shared_ptr<FileOperator> files);

private:
    std::shared_ptr<EncryptKeyStorageManager> keys_;
    std::shared_ptr<FileOperator> files_;
};

class EncryptFileUtils {
public:
    EncryptFileUtils() = delete;

    static bool readDataFromFile(const std::string& path, SecureString& data, FileCategoryType::FileCategory category);
    static bool writeDataToFile(const std::string& path, const SecureString& data,
                                FileCategoryType::FileCategory category);
    // Reads the encrypted twin of `path`; failing that, reads the plain file
    // and moves it into its encrypted twin.
    static bool readDataFromFileLegacy(const std::string& path, SecureString& data,
                                       FileCategoryType::FileCategory category);
    // Writes the encrypted twin of `path`, then removes the plain file.
    static bool writeDataToFileLegacy(const std::string& path, const SecureString& data,
                                      FileCategoryType::FileCategory category);
    static bool encrypt(const SecureString& data, std::vector<unsigned char>& out,
                        FileCategoryType::FileCategory category);
    static bool decrypt(std::vector<unsigned char>& in, SecureString& data, FileCategoryType::FileCategory category);
    // The key text of PERSONAL_IDENTITIES.
    static bool getEncryptKeyForSQLite(SecureString& key);

    static bool isEncryptKeyManagerInitialized();
    static void initializeEncryptKeyManager(const std::string& seed);
    // Gives the key manager its seed without looking up any key (the
    // key-store source is still chosen at the first key lookup).
    static void setEncryptKeySeed(const std::string& seed);
    static bool isEncryptKeySeedSet();
    static bool resetEncryptKeyManager();
};

}  // namespace storage
}  // namespace draxel
