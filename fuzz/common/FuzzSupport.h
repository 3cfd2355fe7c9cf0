#pragma once
// Shared set-up of the fuzz targets (header only).

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "draxellogger/DraxelLogger.h"

// A property the input broke: printed, then the run stops with the input kept.
#define FUZZ_CHECK(condition, what)                                                            \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", what, __FILE__, __LINE__); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)

namespace zarvikfuzz {

// Log records are built (debug level) and dropped: the message code runs,
// the output does not slow the run down.
inline void quietLogs() {
    struct NullSink : draxellogger::LogSink {
        void write(const draxellogger::LogRecord&) override {}
    };
    draxellogger::setSink(std::make_shared<NullSink>());
    draxellogger::setLevel(draxellogger::Level::Debug);
}

inline int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

// A private directory for this process, made on first use and removed at
// exit; "APPDIR" points at it.
inline const std::string& workDirectory() {
    static const std::string dir = [] {
        char pattern[] = "/tmp/zarvik-fuzz-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        if (made == nullptr) std::abort();
        ::setenv("APPDIR", made, 1);
        return std::string(made);
    }();
    static const bool cleanUp = [] {
        std::atexit([] { ::nftw(dir.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS); });
        return true;
    }();
    (void)cleanUp;
    return dir;
}

inline void writeFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) std::abort();
    if (size != 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);
}

inline std::string text(const std::uint8_t* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace zarvikfuzz
