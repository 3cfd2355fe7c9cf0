// The Java binding's per-call costs in a real JVM that loads libZarvik.so:
// a Java getter through the binding (against a plain Java call as the
// baseline) and a property change from Java until a Java observer hears it.

#include <benchmark/benchmark.h>
#include <jni.h>
#include <stdlib.h>

#include <cstdio>
#include <string>

namespace {

// The plain JNI baseline: a native that answers its argument.
jlong JNICALL echoNative(JNIEnv*, jclass, jlong value) { return value; }

// Starts the VM, resolves the Java methods and runs the Java set-up, all in the constructor. env
// is assigned only as the last step, so a non-null env means that every checked step passed; the
// other fields may already be filled when it is null. The benchmarks test env alone and skip
// themselves otherwise.
struct Jvm {
    JNIEnv* env = nullptr;
    jclass bench = nullptr;
    jmethodID nothing = nullptr;
    jmethodID getter = nullptr;
    jmethodID changeAndHear = nullptr;
    jmethodID echoLoop = nullptr;
    jmethodID callStateLoop = nullptr;
    jmethodID clientTypeLoop = nullptr;
    jmethodID callStateNativeLoop = nullptr;

    Jvm() {
        char pattern[] = "/tmp/zarvik-jnibench-XXXXXX";
        const char* base = mkdtemp(pattern);
        if (base == nullptr) {
            return;
        }
        setenv("APPDIR", base, 1);
        std::string classPath = std::string("-Djava.class.path=") + ZARVIK_JAVA_BINDING_CLASSES + ":" + BENCH_CLASSES;
        // The options hold bare pointers into classPath, which therefore has to live until
        // JNI_CreateJavaVM has returned. -Xrs reduces the VM's own use of operating system
        // signals.
        JavaVMOption options[] = {{const_cast<char*>(classPath.c_str()), nullptr},
                                  {const_cast<char*>("-Xrs"), nullptr}};
        JavaVMInitArgs args{};
        args.version = JNI_VERSION_1_6;
        args.nOptions = 2;
        args.options = options;
        JavaVM* vm = nullptr;
        void* created = nullptr;
        // This call attaches the creating thread, and the env it yields is valid on that thread
        // alone, so the benchmarks have to run on the thread that first called jvm().
        if (JNI_CreateJavaVM(&vm, &created, &args) != JNI_OK) {
            return;
        }
        JNIEnv* e = static_cast<JNIEnv*>(created);
        // This is a local reference; it stays valid across the benchmarks because the thread stays
        // attached and no enclosing Java frame ends.
        bench = e->FindClass("com/morvane/quelto/zarvik/bench/BindingBench");
        if (e->ExceptionCheck() || bench == nullptr) {
            e->ExceptionDescribe();
            return;
        }
        nothing = e->GetStaticMethodID(bench, "nothing", "()I");
        getter = e->GetStaticMethodID(bench, "getter", "()I");
        changeAndHear = e->GetStaticMethodID(bench, "changeAndHear", "()Z");
        echoLoop = e->GetStaticMethodID(bench, "echoLoop", "(I)J");
        callStateLoop = e->GetStaticMethodID(bench, "callStateLoop", "(I)J");
        clientTypeLoop = e->GetStaticMethodID(bench, "clientTypeLoop", "(I)J");
        callStateNativeLoop = e->GetStaticMethodID(bench, "callStateNativeLoop", "(I)J");
        // Registration binds the Java method echo, which takes and returns a long, straight to
        // echoNative, so the VM needs no exported symbol of a matching name.
        JNINativeMethod echo = {const_cast<char*>("echo"), const_cast<char*>("(J)J"),
                                reinterpret_cast<void*>(&echoNative)};
        if (e->RegisterNatives(bench, &echo, 1) != JNI_OK) {
            return;
        }
        jmethodID setUp = e->GetStaticMethodID(bench, "setUp", "(Ljava/lang/String;)Z");
        if (e->CallStaticBooleanMethod(bench, setUp, e->NewStringUTF(ZARVIK_LIBRARY_PATH)) && !e->ExceptionCheck()) {
            env = e;
        }
    }
};

// The constructor runs once, and a failed start is not tried again: later calls return the same
// instance with its null env.
Jvm& jvm() {
    static Jvm instance;
    return instance;
}

void BM_PlainJavaCall(benchmark::State& state) {
    Jvm& j = jvm();
    if (j.env == nullptr) {
        state.SkipWithError("no JVM");
        return;
    }
    for (auto _ : state) {
        // This call also pays for the step from native code into Java, so subtracting its time
        // from the getter's leaves the binding's share.
        benchmark::DoNotOptimize(j.env->CallStaticIntMethod(j.bench, j.nothing));
    }
}
BENCHMARK(BM_PlainJavaCall);

void BM_JavaGetterThroughBinding(benchmark::State& state) {
    Jvm& j = jvm();
    if (j.env == nullptr) {
        state.SkipWithError("no JVM");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(j.env->CallStaticIntMethod(j.bench, j.getter));
    }
}
BENCHMARK(BM_JavaGetterThroughBinding);

void BM_PropertyChangeReachesJavaObserver(benchmark::State& state) {
    Jvm& j = jvm();
    if (j.env == nullptr) {
        state.SkipWithError("no JVM");
        return;
    }
    for (auto _ : state) {
        if (!j.env->CallStaticBooleanMethod(j.bench, j.changeAndHear)) {
            state.SkipWithError("the observer did not hear the change");
            break;
        }
    }
}
BENCHMARK(BM_PropertyChangeReachesJavaObserver);

// A getter of the guest-call service from Java against a plain native call,
// both in the same Java loop of 1000 rounds per iteration.
constexpr jint kRounds = 1000;

// The loop is chosen by a pointer to member, so its method ID is read only after jvm() has filled
// the field.
void runLoop(benchmark::State& state, jmethodID Jvm::*loop) {
    Jvm& j = jvm();
    if (j.env == nullptr) {
        state.SkipWithError("no JVM");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(j.env->CallStaticLongMethod(j.bench, j.*loop, kRounds));
    }
    // Counts single Java rounds: 50 iterations give 50000 items, and 20000 ns per iteration mean
    // 20 ns per round.
    state.SetItemsProcessed(state.iterations() * kRounds);
}

void BM_PlainNativeCallFromJava(benchmark::State& state) { runLoop(state, &Jvm::echoLoop); }
BENCHMARK(BM_PlainNativeCallFromJava);

void BM_GuestCallStateGetterFromJava(benchmark::State& state) { runLoop(state, &Jvm::callStateLoop); }
BENCHMARK(BM_GuestCallStateGetterFromJava);

void BM_GuestCallStateNativeOnlyFromJava(benchmark::State& state) { runLoop(state, &Jvm::callStateNativeLoop); }
BENCHMARK(BM_GuestCallStateNativeOnlyFromJava);

void BM_GuestCallTextGetterFromJava(benchmark::State& state) { runLoop(state, &Jvm::clientTypeLoop); }
BENCHMARK(BM_GuestCallTextGetterFromJava);

}  // namespace

BENCHMARK_MAIN();
