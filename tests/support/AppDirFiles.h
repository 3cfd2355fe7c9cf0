// The files below a test's APPDIR and what changed among them: how the write
// tests count the files a sign-in or sign-on really changed (the category
// files are encrypted under a fixed IV, so the same content gives the same
// bytes).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>

namespace zarviktest {

// Every regular file below APPDIR with its bytes (empty without APPDIR).
inline std::map<std::string, std::string> filesBelowAppDir() {
    std::map<std::string, std::string> files;
    const char* appDir = std::getenv("APPDIR");
    if (appDir == nullptr) return files;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(appDir, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (!it->is_regular_file(error)) continue;
        std::ifstream in(it->path(), std::ios::binary);
        files[it->path().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
}

// Files created, removed or given other bytes from `before` to `after`.
inline std::size_t changedFiles(const std::map<std::string, std::string>& before,
                                const std::map<std::string, std::string>& after) {
    std::size_t changed = 0;
    for (const auto& file : after) {
        auto old = before.find(file.first);
        if (old == before.end() || old->second != file.second) ++changed;
    }
    for (const auto& file : before) changed += after.count(file.first) == 0 ? 1 : 0;
    return changed;
}

}  // namespace zarviktest
