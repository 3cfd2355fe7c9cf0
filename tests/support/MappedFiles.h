// What this process has mapped: the tests of the libraries loaded on first
// use look for a library's file in /proc/self/maps before and after the use
// that loads it, and open libZarvik.so up to its first service.
#pragma once

#include <dlfcn.h>

#include <fstream>
#include <string>
#include <vector>

namespace zarviktest {

// Which of `names` (parts of a mapped file's path, such as "/libcurl.so")
// appear in /proc/self/maps, in the order given.
inline std::vector<std::string> mappedOf(const std::vector<std::string>& names) {
    std::vector<std::string> found;
    for (const auto& name : names) {
        std::ifstream maps("/proc/self/maps");
        std::string line;
        while (std::getline(maps, line)) {
            if (line.find(name) != std::string::npos) {
                found.push_back(name);
                break;
            }
        }
    }
    return found;
}

inline bool isMapped(const std::string& name) { return !mappedOf({name}).empty(); }

// Opens the library at `path` with dlopen and returns the factory its
// "GetFactory" entry point hands out, or null with `error` saying why. The
// library is never closed: its process-wide objects stay reachable.
template <typename Factory>
Factory* openLibraryFactory(const char* path, std::string& error) {
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = dlerror();
        error = reason != nullptr ? reason : "dlopen failed";
        return nullptr;
    }
    using GetFactoryFn = void (*)(const wchar_t**, Factory**);
    const auto getFactory = reinterpret_cast<GetFactoryFn>(dlsym(library, "GetFactory"));
    if (getFactory == nullptr) {
        error = "no GetFactory entry point";
        return nullptr;
    }
    const wchar_t* name = nullptr;
    Factory* factory = nullptr;
    getFactory(&name, &factory);
    if (factory == nullptr) error = "GetFactory gave no factory";
    return factory;
}

}  // namespace zarviktest
