// Child process of the start-up benchmark. With a library path it does what a
// host does first: dlopen the library, GetFactory, and ask for the system
// service (type 1000) until it answers; it exits 0 when the service came.
// Without an argument it exits at once (the cost of the process alone); with
// "--dependencies" and library names it only dlopens those, in order.

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "servicesframework/ServiceFactory.h"
#include "servicesframework/UnifiedService.h"

namespace {
using GetFactoryFn = void (*)(const wchar_t**, DraxelUnified::ServiceFactory**);
constexpr unsigned kSystemServiceId = 1000;
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return 0;
    }
    if (std::strcmp(argv[1], "--dependencies") == 0) {
        for (int i = 2; i < argc; ++i) {
            if (dlopen(argv[i], RTLD_NOW | RTLD_GLOBAL) == nullptr) {
                std::fprintf(stderr, "zarvik_startup_probe: %s\n", dlerror());
                return 2;
            }
        }
        std::fflush(nullptr);
        std::_Exit(0);
    }
    void* handle = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "zarvik_startup_probe: %s\n", dlerror());
        return 2;
    }
    auto getFactory = reinterpret_cast<GetFactoryFn>(dlsym(handle, "GetFactory"));
    if (getFactory == nullptr) {
        return 3;
    }
    const wchar_t* name = nullptr;
    DraxelUnified::ServiceFactory* factory = nullptr;
    getFactory(&name, &factory);
    if (factory == nullptr) {
        return 4;
    }
    const std::shared_ptr<DraxelUnified::UnifiedService> service = factory->getService(kSystemServiceId);
    factory->pumpAllDispatcherTasks();
    // The library stays loaded (its singleton lives until the process ends);
    // leave without running its exit-time teardown in the measured time.
    std::fflush(nullptr);
    std::_Exit(service ? 0 : 5);
}
