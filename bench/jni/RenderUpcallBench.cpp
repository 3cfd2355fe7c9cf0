// The render upcall of the guest-call binding in a real JVM: the generated
// render sink delegate called as the frame thread calls it, against a bare
// CallVoidMethod of the same Java sink's "render" with the same ten
// arguments, both from a thread attached to the VM (the VM's creating thread).

#include <benchmark/benchmark.h>
#include <jni.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "QueltoCServiceDelegates.gen.h"

namespace {

// Times one render upcall from C++ into a Java sink in two ways: directly by CallVoidMethod and
// through the generated VynRenderSinkDelegate. The constructor starts the VM, creates the sink
// object, holds it by a global reference and wraps it in the delegate. env is set last, so the
// benchmarks need to test only env before they use sink, render and delegate. They have to run on
// the thread that created the VM, because env is valid only there.
struct Jvm {
    JNIEnv* env = nullptr;
    jobject sink = nullptr;  // global reference to the Java sink
    jmethodID render = nullptr;
    std::shared_ptr<zarvik::jni::VynRenderSinkDelegate> delegate;

    Jvm() {
        char pattern[] = "/tmp/zarvik-renderbench-XXXXXX";
        const char* base = mkdtemp(pattern);
        if (base == nullptr) {
            return;
        }
        setenv("APPDIR", base, 1);
        std::string classPath = std::string("-Djava.class.path=") + ZARVIK_JAVA_BINDING_CLASSES + ":" + BENCH_CLASSES;
        JavaVMOption options[] = {{const_cast<char*>(classPath.c_str()), nullptr},
                                  {const_cast<char*>("-Xrs"), nullptr}};
        JavaVMInitArgs args{};
        args.version = JNI_VERSION_1_6;
        args.nOptions = 2;
        args.options = options;
        JavaVM* vm = nullptr;
        void* created = nullptr;
        // The program calls JNI_OnLoad itself, because the VM does so only for libraries it loads.
        // The order matters: vm is usable only once the creation has succeeded.
        if (JNI_CreateJavaVM(&vm, &created, &args) != JNI_OK || JNI_OnLoad(vm, nullptr) != JNI_VERSION_1_6) {
            return;
        }
        JNIEnv* e = static_cast<JNIEnv*>(created);
        jclass sinkClass = e->FindClass("com/morvane/quelto/zarvik/bench/RenderBench");
        if (e->ExceptionCheck() || sinkClass == nullptr) {
            e->ExceptionDescribe();
            return;
        }
        render = e->GetMethodID(sinkClass, "render", "(JJIIIIIIJI)V");
        jobject local = e->NewObject(sinkClass, e->GetMethodID(sinkClass, "<init>", "()V"));
        if (render == nullptr || local == nullptr) {
            return;
        }
        // The global reference keeps the object alive and usable after its local reference is
        // deleted on the next line.
        sink = e->NewGlobalRef(local);
        e->DeleteLocalRef(local);
        e->DeleteLocalRef(sinkClass);
        delegate = zarvik::jni::callbackArg<zarvik::jni::VynRenderSinkDelegate>(e, sink);
        if (delegate && delegate->getJavaDelegate() != nullptr) {
            env = e;
        }
    }
};

Jvm& jvm() {
    static Jvm instance;
    return instance;
}

constexpr std::uint64_t kBuffer = 0x7f0000001000ULL;
// 1280 * 720 pixels of 4 bytes make 3686400 bytes, which fits a jint.
constexpr std::uint32_t kBufferSize = 1280 * 720 * 4;

void BM_BareRenderCallVoidMethod(benchmark::State& state) {
    Jvm& j = jvm();
    if (j.env == nullptr) {
        state.SkipWithError("no JVM");
        return;
    }
    for (auto _ : state) {
        // The arguments are variadic and read according to the signature of render, so each cast
        // has to match it: a plain int where the signature has J would be passed with the wrong
        // width.
        j.env->CallVoidMethod(j.sink, j.render, static_cast<jlong>(1), static_cast<jlong>(2), static_cast<jint>(1280),
                              static_cast<jint>(720), static_cast<jint>(0), static_cast<jint>(0),
                              static_cast<jint>(719), static_cast<jint>(1279), static_cast<jlong>(kBuffer),
                              static_cast<jint>(kBufferSize));
    }
}
BENCHMARK(BM_BareRenderCallVoidMethod);

void BM_RenderSinkDelegate(benchmark::State& state) {
    Jvm& j = jvm();
    if (j.env == nullptr) {
        state.SkipWithError("no JVM");
        return;
    }
    // Taken once, outside the timed loop; delegate is not null here, because env is set only when
    // it exists.
    DraxelUnified::VynRenderSink& sink = *j.delegate;
    for (auto _ : state) {
        sink.render(DraxelUnified::VynRenderTypeEnum::Remote, DraxelUnified::VynVideoLayoutEnum::ARGB8888, 1280, 720, 0,
                    0, 719, 1279, kBuffer, kBufferSize);
    }
}
BENCHMARK(BM_RenderSinkDelegate);

}  // namespace

BENCHMARK_MAIN();
