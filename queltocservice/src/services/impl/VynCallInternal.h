#pragma once
// Shared between the engine's source files.

#include "draxellogger/DraxelLogger.h"

namespace DraxelUnified {

// The engine's logger, "VynCall-Impl".
const draxellogger::Logger& vynCallLog();

}  // namespace DraxelUnified
