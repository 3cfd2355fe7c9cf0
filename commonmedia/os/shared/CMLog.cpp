#include "os/shared/CMLog.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace commonmedia {

const draxellogger::Logger& mediaLogger() {
    static const draxellogger::Logger& logger = draxellogger::getLogger("CommonMedia");
    return logger;
}

void cmTrace(const char* file, const char* function, int line, const char* format, ...) {
    const draxellogger::Logger& logger = mediaLogger();
    if (!logger.isEnabled(draxellogger::Level::Info)) {
        return;
    }
    // Messages are cut at 10000 bytes.
    std::vector<char> buffer(10000);
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    va_end(args);
    logger.log(draxellogger::Level::Info, file, line, function, buffer.data());
}

}  // namespace commonmedia
