#pragma once
// Log lines of the media layer: printf-style texts to the "CommonMedia"
// logger at info level, built only when the level is enabled.

#include "draxellogger/DraxelLogger.h"

namespace commonmedia {

const draxellogger::Logger& mediaLogger();

void cmTrace(const char* file, const char* function, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

}  // namespace commonmedia

#define CM_TRACE(...) ::commonmedia::cmTrace(__FILE__, __func__, __LINE__, __VA_ARGS__)
