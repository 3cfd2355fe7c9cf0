#include "systemservice/CredentialsStorePersister.h"

#include <utility>
#include <vector>

#include "draxel/Mutex.h"
#include "draxel/ThreadAnnotations.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelstorage/EncryptFileUtils.h"
#include "systemservice/EncryptionManager.h"
#include "zarvikcoreutils/FileUtils.h"
#include "zarvikcoreutils/LogMasking.h"

namespace DraxelUnified {

namespace {
const draxellogger::Logger& kLog = draxellogger::getLogger("CredentialsStorePersister");
using draxel::storage::EncryptFileUtils;
using draxel::storage::FileCategoryType;
using ZarvikCoreUtils::FileUtils;
using ZarvikCoreUtils::maskUserIdentifier;
}  // namespace

bool CredentialsXmlFileAccess::writeToFile(const std::string& path, const draxel::SecureString& data) {
    return EncryptFileUtils::writeDataToFile(path, data, FileCategoryType::CREDENTIALS);
}

bool CredentialsXmlFileAccess::readXMLFromFile(const std::string& path, draxel::SecureString& out) {
    return EncryptFileUtils::readDataFromFile(path, out, FileCategoryType::CREDENTIALS);
}

bool CredentialsXmlFileAccess::readXMLFromOldVersionFile(const std::string& contextText, const std::string& path,
                                                         draxel::SecureString& out) {
    std::vector<unsigned char> bytes;
    if (!FileUtils::getAllBytesFromFile(path, bytes) || bytes.empty()) return false;
    return EncryptionManager::decrypt(contextText, bytes, out);
}

struct CredentialsStorePersister::Impl {
    explicit Impl(std::shared_ptr<CredentialsXmlFileAccess> access) : fileAccess(std::move(access)) {}

    // Serialises the read-migrate-write against a store.
    draxel::Mutex lock;
    const std::shared_ptr<CredentialsXmlFileAccess> fileAccess;
};

CredentialsStorePersister::CredentialsStorePersister()
    : CredentialsStorePersister(std::make_shared<CredentialsXmlFileAccess>()) {}

CredentialsStorePersister::CredentialsStorePersister(std::shared_ptr<CredentialsXmlFileAccess> fileAccess)
    : impl_(std::make_shared<Impl>(fileAccess ? std::move(fileAccess) : std::make_shared<CredentialsXmlFileAccess>())) {
}

CredentialsStorePersister::~CredentialsStorePersister() = default;

std::string CredentialsStorePersister::credentialsFilePath(const std::string& profileName) {
    return FileUtils::getCredentialsDirectory() + FileUtils::FileSeparator() +
           EncryptionManager::generateSHA1Hash(profileName) + ".sav";
}

draxel::SecureString CredentialsStorePersister::retrieveCredentialsXML(const std::string& profileName) {
    DLOG_INFO(kLog, "retrieveCredentialsXML for profile : " << maskUserIdentifier(profileName));
    const std::string digest = EncryptionManager::generateSHA1Hash(profileName);
    const std::string path = credentialsFilePath(profileName);
    draxel::ScopedLock lock(impl_->lock);
    draxel::SecureString text;
    if (impl_->fileAccess->readXMLFromFile(path, text) && !text.empty()) return text;
    text = draxel::SecureString();
    if (impl_->fileAccess->readXMLFromOldVersionFile(digest, path, text) && !text.empty()) {
        DLOG_INFO(kLog, "Migrate user credentials encrypted with weak encryption algorithm.");
        if (!impl_->fileAccess->writeToFile(path, text)) {
            DLOG_ERROR(kLog, "Failed to migrate user credentials encrypted with weak encryption algorithm.");
        }
        return text;
    }
    DLOG_ERROR(kLog, "Failed to retrieve user credentials for profile : " << maskUserIdentifier(profileName));
    return draxel::SecureString();
}

void CredentialsStorePersister::persistCredentialsXML(const std::string& profileName, const draxel::SecureString& xml) {
    DLOG_INFO(kLog, "persistCredentialsXML for profile : " << maskUserIdentifier(profileName));
    const std::string path = credentialsFilePath(profileName);
    draxel::ScopedLock lock(impl_->lock);
    if (!impl_->fileAccess->writeToFile(path, xml)) {
        DLOG_ERROR(kLog, "Failed to persiste user credentials for profile : " << maskUserIdentifier(profileName));
    }
}

void CredentialsStorePersister::deleteAllCredentials() {
    std::vector<std::string> files;
    FileUtils::getFilesFromDirectory(FileUtils::getCredentialsDirectory(), ".sav", files);
    for (const auto& file : files) {
        if (FileUtils::removeFile(file) != 0) {
            DLOG_ERROR(kLog, "Failed to remove file");
        }
    }
}

}  // namespace DraxelUnified
