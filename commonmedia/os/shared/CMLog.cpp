/*
 * Routes printf-style trace lines to the logger set through setMediaLogger, or to a fallback
 * logger looked up once on first need. cmTrace asks mediaLogger for the target on every call, so a
 * changed handle applies from the next line.
 */
#include "os/shared/CMLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace commonmedia {

namespace {

std::atomic<const draxellogger::Logger*> g_facadeLogger{nullptr};

}  // namespace

const draxellogger::Logger& mediaLogger() {
    if (const draxellogger::Logger* given = g_facadeLogger.load(std::memory_order_acquire)) {
        return *given;
    }
    static const draxellogger::Logger& logger = draxellogger::getLogger("CommonMedia");
    return logger;
}

// Release pairs with the acquire in mediaLogger, so a thread that sees the pointer also sees the
// logger's earlier setup.
void setMediaLogger(const draxellogger::Logger* logger) { g_facadeLogger.store(logger, std::memory_order_release); }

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
