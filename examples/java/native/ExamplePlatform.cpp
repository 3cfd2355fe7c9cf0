// The Java sign-in host's native helper: what the platform under a Java
// application does for it and the binding does not offer.
//   Platform.setEnvironment(name, value)    the process environment the
//       library reads when it loads (log file, installation directory,
//       trusted roots); called before libZarvik.so is loaded.
//   Platform.injectServices(library, file, entry)   loads a service
//       library named by its manifest and calls its entry with the factory
//       of the loaded libZarvik.so, as the C++ example host does.
// Both answer null when done, else why not. Called on the Java host's main
// thread (the one that pumps the dispatcher).

#include <dlfcn.h>
#include <jni.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "servicesframework/ServiceFactory.h"
#include "servicesframework/UnifiedBusinessObjectImpl.h"
#include "servicesframework/UnifiedFactory.h"

namespace {

using GetFactoryFn = void (*)(const wchar_t**, DraxelUnified::ServiceFactory**);
using InjectFn = void (*)(std::shared_ptr<DraxelUnified::UnifiedFactory>);

constexpr unsigned kConfigServiceId = 1300;

std::string text(JNIEnv* env, jstring value) {
    if (value == nullptr) return std::string();
    const char* chars = env->GetStringUTFChars(value, nullptr);
    if (chars == nullptr) return std::string();
    std::string out = chars;
    env->ReleaseStringUTFChars(value, chars);
    return out;
}

jstring answer(JNIEnv* env, const std::string& why) { return why.empty() ? nullptr : env->NewStringUTF(why.c_str()); }

std::string inject(const std::string& library, const std::string& file, const std::string& entry) {
    // The library the JVM loaded already (System.load): this only finds it.
    void* zarvik = ::dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (zarvik == nullptr) return library + " is not loaded";
    auto getFactory = reinterpret_cast<GetFactoryFn>(::dlsym(zarvik, "GetFactory"));
    if (getFactory == nullptr) return library + " has no GetFactory";
    const wchar_t* name = nullptr;
    DraxelUnified::ServiceFactory* factory = nullptr;
    getFactory(&name, &factory);
    if (factory == nullptr) return "GetFactory gave no factory";
    auto object =
        std::dynamic_pointer_cast<DraxelUnified::UnifiedBusinessObjectImpl>(factory->getService(kConfigServiceId));
    if (!object || !object->getFactory()) return "the configuration service gives no factory";
    void* services = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (services == nullptr) {
        const char* error = ::dlerror();
        return "cannot load " + file + ": " + (error != nullptr ? error : "");
    }
    auto call = reinterpret_cast<InjectFn>(::dlsym(services, entry.c_str()));
    if (call == nullptr) return file + " has no " + entry;
    call(object->getFactory());
    return std::string();
}

}  // namespace

extern "C" JNIEXPORT jstring JNICALL Java_com_morvane_quelto_zarvik_example_Platform_setEnvironment(JNIEnv* env, jclass,
                                                                                                    jstring name,
                                                                                                    jstring value) {
    try {
        const std::string key = text(env, name);
        if (key.empty()) return answer(env, "no name");
        if (::setenv(key.c_str(), text(env, value).c_str(), 1) != 0) return answer(env, "cannot set " + key);
        return nullptr;
    } catch (const std::exception& e) {
        return answer(env, e.what());
    }
}

extern "C" JNIEXPORT jstring JNICALL Java_com_morvane_quelto_zarvik_example_Platform_injectServices(JNIEnv* env, jclass,
                                                                                                    jstring library,
                                                                                                    jstring file,
                                                                                                    jstring entry) {
    try {
        return answer(env, inject(text(env, library), text(env, file), text(env, entry)));
    } catch (const std::exception& e) {
        return answer(env, e.what());
    }
}
