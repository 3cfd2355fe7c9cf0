// The natives of ServiceFactory and ObjectFoundry.

#include <jni.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "ZarvikJni.h"
#include "com_morvane_quelto_zarvik_ObjectFoundry.h"
#include "com_morvane_quelto_zarvik_ServiceFactory.h"
#include "draxellogger/DraxelLogger.h"
#include "servicesframework/ServiceFactory.h"

// Bridges Java calls to the native service factory and turns native objects into Java proxies. The
// exported functions run their work in a lambda passed to entryPoint, so exceptions thrown there,
// such as the one for an absent factory, first reach that wrapper. A service lookup goes from id
// to shared pointer, then to a jlong handle, and finally to a proxy built around that handle.
// Proxy creation is shared by both Java classes, but it leaves the handle's ownership to its
// caller.
static const draxellogger::Logger& kLog = draxellogger::getLogger("JNI-Layer");

namespace {

// Throws rather than returning null, so callers can chain a call onto the result. The shared
// pointer is returned by value, and that temporary holds a reference until the chained call has
// finished.
std::shared_ptr<DraxelUnified::ServiceFactory> factory() {
    auto instance = DraxelUnified::ServiceFactory::getInstance();
    if (!instance) {
        throw std::runtime_error("no service factory");
    }
    return instance;
}

// Builds the Java proxy for a handle, choosing the class from the object's interface name: "Foo"
// gives com/morvane/quelto/zarvik/impl/FooImpl. Returns null for a zero handle, no object, no
// class, no matching constructor or a constructor that throws. It does not destroy the handle on
// those paths, so the caller must still deal with it.
jobject forge(JNIEnv* env, jlong handle) {
    if (handle == 0) {
        return nullptr;
    }
    auto object = zarvik::jni::objectOfHandle(handle);
    if (!object) {
        return nullptr;
    }
    const std::string className = "com/morvane/quelto/zarvik/impl/" + object->getInterfaceName() + "Impl";
    const draxel::jni::LocalRef<jclass> proxyClass(env, zarvik::jni::findAppClass(env, className.c_str()));
    if (!proxyClass) {
        DLOG_ERROR(kLog, "forge - no proxy class " << className);
        return nullptr;
    }
    jmethodID ctor = env->GetMethodID(proxyClass.get(), "<init>", "(J)V");
    jobject proxy = nullptr;
    if (ctor == nullptr) {
        // A failed GetMethodID leaves a NoSuchMethodError pending; clearing it lets Java receive
        // null instead of that error.
        env->ExceptionClear();
        DLOG_ERROR(kLog, "forge - no (J)V constructor in " << className);
    } else {
        proxy = env->NewObject(proxyClass.get(), ctor, handle);
        if (zarvik::jni::checkJavaException(env, "forge")) {
            proxy = nullptr;
        }
    }
    return proxy;
}

}  // namespace

extern "C" JNIEXPORT jobject JNICALL Java_com_morvane_quelto_zarvik_ServiceFactory_getService(JNIEnv* env, jclass,
                                                                                              jint id) {
    return zarvik::jni::entryPoint(env, "ServiceFactory.getService", static_cast<jobject>(nullptr), [&] {
        // A negative id wraps to a large unsigned one: -1 is looked up as 4294967295.
        auto service = factory()->getService(static_cast<unsigned int>(id));
        if (!service) {
            // The cast keeps the lambda's return types identical; a bare nullptr would break the
            // deduction.
            return static_cast<jobject>(nullptr);  // no service under this id
        }
        // The cast pointer shares ownership with service, so the object keeps a single reference
        // count.
        const jlong handle =
            zarvik::jni::makeHandle(std::static_pointer_cast<DraxelUnified::UnifiedBusinessObject>(service));
        jobject proxy = forge(env, handle);
        if (proxy == nullptr) {
            zarvik::jni::destroyHandle(handle, "UnifiedService");  // nobody adopted it
        }
        return proxy;
    });
}

extern "C" JNIEXPORT void JNICALL Java_com_morvane_quelto_zarvik_ServiceFactory_pumpAllDispatcherTasks(JNIEnv* env,
                                                                                                       jclass) {
    zarvik::jni::entryPoint(env, "ServiceFactory.pumpAllDispatcherTasks", [] { factory()->pumpAllDispatcherTasks(); });
}

extern "C" JNIEXPORT void JNICALL Java_com_morvane_quelto_zarvik_ServiceFactory_pumpNextDispatcherTask(JNIEnv* env,
                                                                                                       jclass) {
    zarvik::jni::entryPoint(env, "ServiceFactory.pumpNextDispatcherTask", [] { factory()->pumpNextDispatcherTask(); });
}

// The trailing "__" is JNI's mangling for an overloaded native with no arguments; the long
// overload ends in "__J". Both suffixes must match the Java signatures for the lookup to succeed.
extern "C" JNIEXPORT void JNICALL Java_com_morvane_quelto_zarvik_ServiceFactory_waitForDispatcherTask__(JNIEnv* env,
                                                                                                        jclass) {
    zarvik::jni::entryPoint(env, "ServiceFactory.waitForDispatcherTask", [] { factory()->waitForDispatcherTask(); });
}

extern "C" JNIEXPORT void JNICALL Java_com_morvane_quelto_zarvik_ServiceFactory_waitForDispatcherTask__J(JNIEnv* env,
                                                                                                         jclass,
                                                                                                         jlong ms) {
    zarvik::jni::entryPoint(env, "ServiceFactory.waitForDispatcherTask(ms)", [ms] {
        // Only the low 32 bits of ms count, read as signed: 4294967296 becomes 0 and 4294967295
        // becomes -1.
        factory()->waitForDispatcherTask(static_cast<long>(static_cast<std::int32_t>(ms)));
    });
}

extern "C" JNIEXPORT void JNICALL Java_com_morvane_quelto_zarvik_ServiceFactory_resetDispatcherThread(JNIEnv* env,
                                                                                                      jclass) {
    zarvik::jni::entryPoint(env, "ServiceFactory.resetDispatcherThread", [] { factory()->resetDispatcherThread(); });
}

// Unlike getService, a null result here leaves the handle alive, since it came from the Java
// caller.
extern "C" JNIEXPORT jobject JNICALL Java_com_morvane_quelto_zarvik_ObjectFoundry_forge(JNIEnv* env, jclass,
                                                                                        jlong handle) {
    return zarvik::jni::entryPoint(env, "ObjectFoundry.forge", static_cast<jobject>(nullptr),
                                   [&] { return forge(env, handle); });
}

extern "C" JNIEXPORT void JNICALL Java_com_morvane_quelto_zarvik_ObjectFoundry_release(JNIEnv* env, jclass,
                                                                                       jlongArray handles) {
    zarvik::jni::entryPoint(env, "ObjectFoundry.release", [&] { zarvik::jni::dropHandles(env, handles); });
}
