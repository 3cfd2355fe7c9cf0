/*
 * Copies the encrypted twin of a configuration file aside under a name that the store does not
 * write to, and logs the outcome.
 */
#include "ConfigFileSafety.h"

#include "draxellogger/DraxelLogger.h"
#include "draxelstorage/EncryptFileUtils.h"
#include "zarvikcoreutils/FileUtils.h"

namespace DraxelUnified {
namespace ConfigFileSafety {

static const draxellogger::Logger& kLog = draxellogger::getLogger("ConfigService-ConfigStoreManager");

bool keepUnreadableEncryptedFile(const std::string& plainPath) {
    using ZarvikCoreUtils::FileUtils;
    const std::string twin = draxel::storage::EncryptManager::getEncryptFilePath(plainPath);
    if (!FileUtils::fileExists(twin)) return false;
    // Cuts four characters, so the twin's extension must be a dot and three letters: "a/cfg.dat"
    // has nine, keeps five and becomes "a/cfg-unreadable.bak".
    std::string copy = twin.substr(0, twin.size() - 4) + "-unreadable.bak";
    const bool ok = FileUtils::copyFile(twin, copy, false);
    if (ok) {
        DLOG_WARNING(kLog, "Kept a copy of the unreadable file " << twin << " as " << copy);
    } else {
        DLOG_ERROR(kLog, "Unable to keep a copy of the unreadable file " << twin);
    }
    return ok;
}

}  // namespace ConfigFileSafety
}  // namespace DraxelUnified
