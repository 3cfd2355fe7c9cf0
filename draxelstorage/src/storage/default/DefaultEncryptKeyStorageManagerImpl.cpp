/*
 * Serves as the encrypt key manager where no key store is used: the category only reaches the log,
 * the key text comes from CategoryKeySettings, and a reset removes nothing yet succeeds.
 */
#include "draxellogger/DraxelLogger.h"
#include "draxelstorage/CategoryKeySettings.h"
#include "draxelstorage/EncryptKeyStorageManager.h"

namespace draxel {
namespace storage {

static const draxellogger::Logger& kLog = draxellogger::getLogger("storage.EncryptKeyStorageManager");

SecureString DefaultEncryptKeyStorageManagerImpl::initEncryptKey(FileCategoryType::FileCategory category) {
    DLOG_INFO(kLog, "initiate encrypt key for" << toString(category));
    return CategoryKeySettings::noKeyStoreKeyText();
}

bool DefaultEncryptKeyStorageManagerImpl::resetEncryptKeys() {
    DLOG_INFO(kLog, "Removing all encrypt keys");
    return true;
}

}  // namespace storage
}  // namespace draxel
