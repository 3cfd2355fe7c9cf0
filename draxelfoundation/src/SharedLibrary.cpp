/*
 * Loads a library with dlopen and closes it with the object, so pointers obtained from symbol()
 * must not be used after that.
 */
#include "draxel/SharedLibrary.h"

#include <dlfcn.h>

namespace draxel {

SharedLibrary::~SharedLibrary() {
    if (handle_ != nullptr) {
        ::dlclose(handle_);
    }
}

bool SharedLibrary::open(const std::string& file, std::string& error) {
    file_ = file;
    handle_ = ::dlopen(file_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* why = ::dlerror();
        error = "cannot load " + file_ + ": " + (why != nullptr ? why : "unknown error");
        return false;
    }
    return true;
}

// Null means that no library is loaded or the symbol was not found.
void* SharedLibrary::symbol(const char* name) const { return handle_ != nullptr ? ::dlsym(handle_, name) : nullptr; }

}  // namespace draxel
