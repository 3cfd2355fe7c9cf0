/*
 * Writes an info log line with the stored name and id of a background task each time progress is
 * marked.
 */
#include "draxelnetutils/common/BackgroundTaskMarker.h"

#include "draxellogger/DraxelLogger.h"

namespace draxel {
namespace netutils {

namespace {
const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.netutils");
}  // namespace

void BackgroundTaskMarker::markProgress() const {
    DLOG_INFO(kLog, "Progressing through background task " << name_ << ", id " << id_ << ".");
}

}  // namespace netutils
}  // namespace draxel
