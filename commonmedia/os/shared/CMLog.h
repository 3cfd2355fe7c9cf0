#pragma once
// Log lines of the media layer: printf-style texts to the "CommonMedia"
// logger at info level, built only when the level is enabled.

#include "draxellogger/DraxelLogger.h"

namespace commonmedia {

// The logger the media facade was given (OnInit), else the "CommonMedia"
// logger. Any thread.
const draxellogger::Logger& mediaLogger();
// Keeps the facade's logger handle for the whole process; null goes back to
// the "CommonMedia" logger. The logger must live as long as the process.
void setMediaLogger(const draxellogger::Logger* logger);

void cmTrace(const char* file, const char* function, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

}  // namespace commonmedia

#define CM_TRACE(...) ::commonmedia::cmTrace(__FILE__, __func__, __LINE__, __VA_ARGS__)
