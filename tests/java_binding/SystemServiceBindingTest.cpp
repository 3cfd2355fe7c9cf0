// The system-service module's delegates and JNI observers in-process with a
// real JVM (-Xcheck:jni): native code calls them with the argument forms of
// the services, and a Java recorder that implements the callback and
// observer interfaces writes down what arrived. Each case runs in its own
// process with its own JVM.

#include <gtest/gtest.h>
#include <jni.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CredentialsImpl.h"
#include "InvalidCertificateCallbackResponseImpl.h"
#include "JvmOutput.h"
#include "ServiceEventImpl.h"
#include "SystemServiceDelegates.gen.h"
#include "SystemServiceObservers.gen.h"
#include "ZarvikJni.h"
#include "com_morvane_quelto_zarvik_impl_CredentialsJNI.h"
#include "com_morvane_quelto_zarvik_impl_LifeCycleJNI.h"
#include "com_morvane_quelto_zarvik_impl_SystemServiceModuleJNI.h"
#include "draxellogger/DraxelLogger.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "systemservice_interface/LifeCycle.h"
#include "systemservice_interface/LifeCycleObserver.h"

using namespace zarvik::jni;
namespace fs = std::filesystem;

namespace {

using jvmtest::jvmOutput;

using Events = DraxelUnified::ServiceEventVectorPtr;
using Ids = std::shared_ptr<std::vector<std::uint32_t>>;
using Texts = std::shared_ptr<std::vector<std::string>>;

// Calls an observer's callbacks one after the other and writes down what the
// Java observer should hear. A list callback gets a sample added list and a
// null removed list.
template <typename O>
struct Calls {
    // A strong reference, so the observer outlives its removal from the cache and goes when this
    // object does. checkObserver relies on that moment.
    std::shared_ptr<O> observer;
    // One line for each call, joined by newlines with none at the end, which is the form the
    // recorder's take returns.
    std::string expected;

    // Chosen for callbacks without arguments. An inherited callback such as OnGuidChanged fits
    // too, since a pointer to a base's member converts to one of O. Returning the object lets
    // calls be chained, so the order in the source is the order of the expected lines.
    Calls& on(const char* name, void (O::*op)()) {
        ((*observer).*op)();
        // The first call gets no separator: an empty text becomes A(), and the next call makes it
        // A(), a newline and B().
        expected += std::string(expected.empty() ? "" : "\n") + name + "()";
        return *this;
    }
    // Chosen when the callback takes two lists of one type L. A null L pointer serves as a tag
    // that picks the matching sample and rendered overload by its type; it is not dereferenced.
    // The sample goes in as the added list and null as the removed one, so swapped arguments would
    // show.
    template <typename L>
    Calls& on(const char* name, void (O::*op)(L, L)) {
        ((*observer).*op)(sample(static_cast<L*>(nullptr)), nullptr);
        expected +=
            std::string(expected.empty() ? "" : "\n") + name + "(" + rendered(static_cast<L*>(nullptr)) + ",null)";
        return *this;
    }

    // Lists of objects. Each sample overload has a rendered partner below that spells the same
    // list as the recorder writes it, so the two have to be changed together.
    template <typename T>
    static std::shared_ptr<std::vector<std::shared_ptr<T>>> sample(std::shared_ptr<std::vector<std::shared_ptr<T>>>*) {
        return std::make_shared<std::vector<std::shared_ptr<T>>>(1);  // one empty entry: the handle 0
    }
    // One plain text and one whose single character takes two bytes in UTF-8, so that a conversion
    // byte by byte would be noticed.
    static Texts sample(Texts*) {
        return std::make_shared<std::vector<std::string>>(std::vector<std::string>{"a", "\xC3\xA9"});
    }
    // The second id is the largest unsigned 32-bit value and must arrive as 4294967295; widened as
    // a signed number it would be -1.
    static Ids sample(Ids*) {
        return std::make_shared<std::vector<std::uint32_t>>(std::vector<std::uint32_t>{1000, 4294967295u});
    }
    template <typename T>
    static std::string rendered(std::shared_ptr<std::vector<std::shared_ptr<T>>>*) {
        return "[0]";
    }
    static std::string rendered(Texts*) { return "[\"a\",\"\xC3\xA9\"]"; }
    static std::string rendered(Ids*) { return "[1000,4294967295]"; }
};

// Fixture whose tests start the JVM themselves, since some need other classes or a smaller heap.
// startVm comes first in each test, and once: the helpers below use env_ and factory_, which it
// sets, and a process cannot create a second JVM. TearDown reads the captured text alone, so it
// also works after a failed start.
class SystemServiceBinding : public ::testing::Test {
protected:
    // One JVM per process; `classPath` replaces the binding's classes (the
    // case without some delegate classes).
    JNIEnv* startVm(const std::string& bindingClasses = ZARVIK_JAVA_BINDING_CLASSES, const char* heap = "-Xmx256m") {
        // The option below points into this string's buffer, so the text must stay unchanged until
        // the JVM has been created.
        static std::string classPath;
        classPath = "-Djava.class.path=" + bindingClasses + ":" + ZARVIK_BINDING_PROBE_CLASSES;
        // -Xcheck:jni makes the VM print a line for each misuse it sees, and the vfprintf entry
        // sends those lines to the capture that TearDown searches. -Xrs keeps the JVM from using
        // some of the process's signals.
        JavaVMOption options[] = {{const_cast<char*>("-Xrs"), nullptr},
                                  {const_cast<char*>("-Xcheck:jni"), nullptr},
                                  {const_cast<char*>(heap), nullptr},
                                  {const_cast<char*>(classPath.c_str()), nullptr},
                                  {const_cast<char*>("vfprintf"), reinterpret_cast<void*>(&jvmtest::captureJvmOutput)}};
        JavaVMInitArgs args{};
        args.version = JNI_VERSION_1_6;
        // Has to match the number of entries above. A smaller number would drop the last one, the
        // print hook, and TearDown would search a text that stays empty; a larger one would read
        // past the array.
        args.nOptions = 5;
        args.options = options;
        JavaVM* vm = nullptr;
        void* env = nullptr;
        // The order of the two tests matters: JNI_OnLoad runs only with a created VM. It also has
        // to run before getJavaEnv, which is given no VM and depends on what the binding has
        // stored.
        if (JNI_CreateJavaVM(&vm, &env, &args) != JNI_OK || JNI_OnLoad(vm, nullptr) != JNI_VERSION_1_6) {
            return nullptr;
        }
        env_ = getJavaEnv();
        // The factory is not initialised. It serves as the argument of the objects that the tests
        // make and as the source of the dispatcher they pump.
        factory_ = std::make_shared<DraxelUnified::UnifiedFactory>();
        return env_;
    }

    void TearDown() override {
        // Misuse found by the VM does not fail a call by itself, so each test ends by searching
        // everything printed so far.
        EXPECT_EQ(jvmOutput().find("WARNING"), std::string::npos) << jvmOutput();
        EXPECT_EQ(jvmOutput().find("FATAL"), std::string::npos) << jvmOutput();
    }

    // A recorder implementing the named interfaces of com.morvane.quelto.zarvik (a local reference).
    jobject recorder(const std::vector<std::string>& interfaces) {
        jclass stringClass = env_->FindClass("java/lang/String");
        jobjectArray names = env_->NewObjectArray(static_cast<jsize>(interfaces.size()), stringClass, nullptr);
        for (std::size_t i = 0; i < interfaces.size(); ++i) {
            // The recorder takes names with dots, as Java's own class look-up does, for example
            // com.morvane.quelto.zarvik.SystemServiceObserver, while FindClass wants slashes.
            jstring name = env_->NewStringUTF(("com.morvane.quelto.zarvik." + interfaces[i]).c_str());
            env_->SetObjectArrayElement(names, static_cast<jsize>(i), name);
            // Freed in each round, as this thread has no Java caller whose return would free the
            // loop's local references.
            env_->DeleteLocalRef(name);
        }
        jclass recorderClass = env_->FindClass("com/morvane/quelto/zarvik/probe/Recorder");
        jmethodID make = env_->GetStaticMethodID(recorderClass, "make", "([Ljava/lang/String;)Ljava/lang/Object;");
        jobject made = env_->CallStaticObjectMethod(recorderClass, make, names);
        // Described on the console and cleared, because most JNI functions must not be called
        // while an exception is pending, and -Xcheck:jni would report the next one.
        if (env_->ExceptionCheck()) {
            env_->ExceptionDescribe();
            env_->ExceptionClear();
        }
        env_->DeleteLocalRef(recorderClass);
        env_->DeleteLocalRef(names);
        env_->DeleteLocalRef(stringClass);
        return made;
    }

    // What the recorder heard since the last call, one call a line.
    std::string take(const char* method = "take") {
        // The method name can be replaced to call another static method of the recorder with the
        // same signature, such as takeThreads, which gives the threads the calls came on.
        jclass recorderClass = env_->FindClass("com/morvane/quelto/zarvik/probe/Recorder");
        jmethodID id = env_->GetStaticMethodID(recorderClass, method, "()Ljava/lang/String;");
        auto text = static_cast<jstring>(env_->CallStaticObjectMethod(recorderClass, id));
        if (env_->ExceptionCheck()) {
            env_->ExceptionDescribe();
            env_->ExceptionClear();
        }
        std::string result = toNarrow(env_, text);
        env_->DeleteLocalRef(text);
        env_->DeleteLocalRef(recorderClass);
        return result;
    }

    // Makes an event whose one owner is the returned pointer. The tests on use_count rely on that
    // and count upwards from 1.
    std::shared_ptr<DraxelUnified::ServiceEventImpl> event(std::uint32_t code) {
        return std::make_shared<DraxelUnified::ServiceEventImpl>(
            factory_, code, 1000, static_cast<DraxelUnified::ServiceEventSeverityEnum::ServiceEventSeverity>(3), false,
            true);
    }

    // The handles inside the first "[...]" after `from` in `record`.
    static std::vector<jlong> handlesIn(const std::string& record, std::size_t from = 0) {
        // Reads the decimal numbers between the brackets, so a list of events that arrived as
        // [11,12] gives 11 and 12. An empty pair of brackets, or none at all, gives an empty list.
        std::vector<jlong> handles;
        const auto open = record.find('[', from);
        // When no opening bracket was found, open is npos and this search fails as well, so the
        // one test below covers both cases.
        const auto close = record.find(']', open);
        if (open == std::string::npos || close == std::string::npos) {
            return handles;
        }
        // For [1,2] at position 0 the brackets are at 0 and 4, and the length 4 - 0 - 1 = 3 leaves
        // 1,2.
        std::stringstream list(record.substr(open + 1, close - open - 1));
        std::string item;
        while (std::getline(list, item, ',')) {
            handles.push_back(std::stoll(item));
        }
        return handles;
    }

    // Makes the JNI observer of class O for a Java recorder of `name`Observer,
    // fires its callbacks through `fire` and checks what Java heard and that
    // each global reference was made and released once.
    template <typename O>
    void checkObserver(const std::string& name, const std::function<void(Calls<O>&)>& fire) {
        // All observer classes share this code, so the name is added to each failure message.
        SCOPED_TRACE(name);
        jobject javaObserver = recorder({name + "Observer"});
        ASSERT_NE(javaObserver, nullptr);
        // Begins after the recorder was made and before the observer is, so the counts below cover
        // this observer's references.
        draxellogger::LogCapture capture(draxellogger::Level::Info);
        {
            // find makes the observer, as the cache has none for this Java object yet. The inner
            // block ends its life: after the removal from the cache, calls is the last holder and
            // lets go at the closing brace. The counts of released references are right only after
            // that.
            Calls<O> calls{cache().find<O>(env_, javaObserver), ""};
            ASSERT_TRUE(calls.observer);
            fire(calls);
            EXPECT_EQ(take(), calls.expected);
            // Takes the observer out of the cache by its address. The object itself lives on in
            // calls until the block ends.
            cache().remove(calls.observer.get());
        }
        // The key, the root's and the class's own Java delegate (and the service level's).
        EXPECT_GE(capture.count("JVM Global ref created."), 3u);
        EXPECT_EQ(capture.count("JVM Global ref created."), capture.count("JVM Global ref destroyed."));
        EXPECT_EQ(capture.count("Java delegate"), 0u);  // every class and method was found
        env_->DeleteLocalRef(javaObserver);
        // Reached only when no assertion above ended the helper. A fatal failure leaves the helper
        // and not the calling test, so the test compares this count at its end.
        ++observerClasses_;
    }

    int observerClasses_ = 0;
    // Valid on the thread that called startVm. Tests that start a native thread leave it alone
    // there, and the observer and delegates get the environment of their own thread.
    JNIEnv* env_ = nullptr;
    std::shared_ptr<DraxelUnified::UnifiedFactory> factory_;
};

// ---- callback delegates ---------------------------------------------------

struct DelegateCall {
    const char* callback;                        // the callback interface
    std::function<void(JNIEnv*, jobject)> call;  // makes the delegate and calls it
    const char* heard;                           // what the Java callback records
};

// Makes or finds the delegate of a Java callback. Used as a temporary, it lives until the end of
// the statement, so the delegate is made, called once and let go; entries with several calls keep
// it in a variable.
template <typename D>
std::shared_ptr<D> delegateFor(JNIEnv* env, jobject callback) {
    return callbackArg<D>(env, callback);
}

// Runs a table of calls, each with a new recorder, and compares what Java wrote down. The expected
// texts show the forms: texts in quotes, a null list as null, an empty one as [], a missing object
// as the handle 0 and unsigned numbers without a sign.
TEST_F(SystemServiceBinding, EveryDelegateHandsJavaItsArgumentsInTheirForms) {
    ASSERT_NE(startVm(), nullptr);
    draxellogger::LogCapture capture(draxellogger::Level::Error);
    // Captured by reference in some of the entries, so it has to outlive the loop that runs the
    // table.
    const Events empty = std::make_shared<DraxelUnified::ServiceEventVector>();
    const std::vector<DelegateCall> calls = {
        {"LifeCycleCallback", [](JNIEnv* e, jobject j) { delegateFor<LifeCycleCallbackDelegate>(e, j)->OnSignedIn(); },
         "OnSignedIn()"},
        {"LifeCycleCallback",
         [](JNIEnv* e, jobject j) { delegateFor<LifeCycleCallbackDelegate>(e, j)->OnSSOBrowserRequired(); },
         "OnSSOBrowserRequired()"},
        {"LifeCycleCallback",
         [&](JNIEnv* e, jobject j) {
             delegateFor<LifeCycleCallbackDelegate>(e, j)->OnUserProfileEmailAddressRequired(empty);
         },
         "OnUserProfileEmailAddressRequired([])"},
        {"LifeCycleCallback",
         [](JNIEnv* e, jobject j) {
             // The largest unsigned 32-bit value next to a null list: the number must not turn
             // into -1, nor the list into an empty one.
             delegateFor<LifeCycleCallbackDelegate>(e, j)->OnCredentialsRequired(4294967295u, nullptr);
         },
         "OnCredentialsRequired(4294967295,null)"},
        {"LifeCycleCallback",
         [&](JNIEnv* e, jobject j) { delegateFor<LifeCycleCallbackDelegate>(e, j)->OnSignInRequired(empty); },
         "OnSignInRequired([])"},
        {"SSOBrowser",
         [](JNIEnv* e, jobject j) {
             // Characters of two bytes (ü, ß) and of three (€, 日) test the text conversion. The
             // literal is split after \x9F because the next letter, e, is a hexadecimal digit and
             // would otherwise be read as part of the escape.
             delegateFor<SSOBrowserDelegate>(e, j)->NavigateTo(
                 "https://gr\xC3\xBC\xC3\x9F"
                 "e.example/\xE2\x82\xAC?q=\xE6\x97\xA5");
         },
         "NavigateTo(\"https://gr\xC3\xBC\xC3\x9F"
         "e.example/\xE2\x82\xAC?q=\xE6\x97\xA5\")"},
        {"SSOBrowser", [](JNIEnv* e, jobject j) { delegateFor<SSOBrowserDelegate>(e, j)->Show(); }, "Show()"},
        {"SSOBrowser", [](JNIEnv* e, jobject j) { delegateFor<SSOBrowserDelegate>(e, j)->Hide(); }, "Hide()"},
        {"SSOBrowser", [](JNIEnv* e, jobject j) { delegateFor<SSOBrowserDelegate>(e, j)->RegisterListener(nullptr); },
         "RegisterListener(0)"},
        {"SSOBrowser", [](JNIEnv* e, jobject j) { delegateFor<SSOBrowserDelegate>(e, j)->UnregisterListener(); },
         "UnregisterListener()"},
        {"StartupHandlerCallback",
         [](JNIEnv* e, jobject j) {
             // One delegate makes all four calls, so the expected lines also fix their order.
             auto d = delegateFor<StartupHandlerCallbackDelegate>(e, j);
             d->OnSystemStarted();
             d->OnSystemStopped();
             d->OnSystemLoggedIn();
             d->OnSystemLoggedOut();
         },
         "OnSystemStarted()\nOnSystemStopped()\nOnSystemLoggedIn()\nOnSystemLoggedOut()"},
        {"StartupHandlerCallback",
         [&](JNIEnv* e, jobject j) { delegateFor<StartupHandlerCallbackDelegate>(e, j)->OnSystemStartFailed(empty); },
         "OnSystemStartFailed([])"},
        {"StartupHandlerCallback",
         [](JNIEnv* e, jobject j) { delegateFor<StartupHandlerCallbackDelegate>(e, j)->OnSystemStartFailed(nullptr); },
         "OnSystemStartFailed(null)"},
        {"StartupHandlerCallback",
         [](JNIEnv* e, jobject j) { delegateFor<StartupHandlerCallbackDelegate>(e, j)->OnSystemLoginFailed(nullptr); },
         "OnSystemLoginFailed(null)"},
        {"DiscoveryCallback",
         [](JNIEnv* e, jobject j) { delegateFor<DiscoveryCallbackDelegate>(e, j)->OnDiscoveryFinished(4294967295u); },
         "OnDiscoveryFinished(4294967295)"},
        {"DiscoveryCallback",
         [&](JNIEnv* e, jobject j) {
             auto d = delegateFor<DiscoveryCallbackDelegate>(e, j);
             d->OnDiscoveryFailed(empty);
             d->OnEmailAddressRequired();
             // 2^31, the smallest value that turns negative when it passes through a signed 32-bit
             // number.
             d->OnCredentialsRequired(2147483648u);
             d->OnAuthenticationFailed(nullptr, 1000);
         },
         "OnDiscoveryFailed([])\nOnEmailAddressRequired()\nOnCredentialsRequired(2147483648)\n"
         "OnAuthenticationFailed(null,1000)"},
        {"AuthenticationHandlerCallback",
         [&](JNIEnv* e, jobject j) {
             auto d = delegateFor<AuthenticationHandlerCallbackDelegate>(e, j);
             d->OnAuthenticated();
             d->OnAuthenticationFailed(empty);
             d->OnAuthenticatorCleanedup(nullptr);
         },
         "OnAuthenticated()\nOnAuthenticationFailed([])\nOnAuthenticatorCleanedup(null)"},
        {"FeatureSetLifecycleCallback",
         [](JNIEnv* e, jobject j) {
             auto d = delegateFor<FeatureSetLifecycleCallbackDelegate>(e, j);
             // The three calls cover the three forms of a list: filled, empty and null. Java has
             // to be able to tell the last two apart.
             d->OnFeatureSetsStarted(std::make_shared<std::vector<std::uint32_t>>(std::vector<std::uint32_t>{1300}));
             d->OnFeatureSetsStartFailed(std::make_shared<std::vector<std::uint32_t>>(), nullptr);
             d->OnFeatureSetsStopped(nullptr);
         },
         "OnFeatureSetsStarted([1300])\nOnFeatureSetsStartFailed([],null)\nOnFeatureSetsStopped(null)"},
        {"GlobalEdgeStateCallback",
         [](JNIEnv* e, jobject j) {
             auto d = delegateFor<GlobalEdgeStateCallbackDelegate>(e, j);
             d->OnInternalConnectivityAvailable();
             d->OnNoConnectivityAvailable();
             d->OnEdgeRequired();
         },
         "OnInternalConnectivityAvailable()\nOnNoConnectivityAvailable()\nOnEdgeRequired()"},
        {"InvalidCertificateCallback",
         [](JNIEnv* e, jobject j) {
             // Two null lists among the texts must arrive as null, while the missing response
             // object at the end arrives as the handle 0.
             delegateFor<InvalidCertificateCallbackDelegate>(e, j)->OnInvalidCert(
                 "AB:CD", "host.example", "cn", "ref", nullptr, "leaf", nullptr, false, true, nullptr);
         },
         "OnInvalidCert(\"AB:CD\",\"host.example\",\"cn\",\"ref\",null,\"leaf\",null,false,true,0)"},
        {"PasswordResetCallback",
         [](JNIEnv* e, jobject j) {
             auto d = delegateFor<PasswordResetCallbackDelegate>(e, j);
             // An enumeration is passed as its number, here 3, and a missing object as 0.
             d->OnPasswordExpired(nullptr, static_cast<DraxelUnified::PasswordStateEnum::PasswordState>(3), "expired");
             d->OnPasswordPolicyRulesRetrieved(nullptr);
             d->OnOldPasswordVerified(true, "old");
             d->OnNewPasswordVerified(false, "new");
             // An empty text must arrive as an empty Java string and not as null.
             d->OnUserPasswordChanged(true, "");
         },
         "OnPasswordExpired(0,3,\"expired\")\nOnPasswordPolicyRulesRetrieved(0)\nOnOldPasswordVerified(true,\"old\")\n"
         "OnNewPasswordVerified(false,\"new\")\nOnUserPasswordChanged(true,\"\")"},
        {"CheckForUpdatesCallback",
         [](JNIEnv* e, jobject j) {
             auto d = delegateFor<CheckForUpdatesCallbackDelegate>(e, j);
             // Two neighbouring flags with different values and a negative number: the arguments
             // must keep their order, and -5 its sign.
             d->OnUpdateChecked(true, false, -5, "2.0", "news", "https://u.example/a", "", true);
             d->OnUpdateCheckFailed();
         },
         "OnUpdateChecked(true,false,-5,\"2.0\",\"news\",\"https://u.example/a\",\"\",true)\nOnUpdateCheckFailed()"},
        {"EdgeConfigurationRetrievedCallback",
         [](JNIEnv* e, jobject j) {
             // The enumerator arrives as its number, 8, which pins the value that the Java side
             // sees.
             delegateFor<EdgeConfigurationRetrievedCallbackDelegate>(e, j)->OnEdgeConfigurationRetrieved(
                 DraxelUnified::EdgeConfigRetrieveResultEnum::REQUEST_SUBMITTED);
         },
         "OnEdgeConfigurationRetrieved(8)"},
        {"ProviderResetDataCallback",
         [](JNIEnv* e, jobject j) { delegateFor<ProviderResetDataCallbackDelegate>(e, j)->InvokeResetData(); },
         "InvokeResetData()"},
        {"UnsupportedAuthenticatorCallback",
         [](JNIEnv* e, jobject j) {
             delegateFor<UnsupportedAuthenticatorCallbackDelegate>(e, j)->OnUnsupportedAuthenticator(4294967295u);
         },
         "OnUnsupportedAuthenticator(4294967295)"},
        {"AuthenticationDiscoveryCallback",
         [&](JNIEnv* e, jobject j) {
             auto d = delegateFor<AuthenticationDiscoveryCallbackDelegate>(e, j);
             d->OnLocationDiscoveryStarted();
             d->OnLocationDiscoveryFinished();
             d->OnLocationDiscoveryFailed(empty);
         },
         "OnLocationDiscoveryStarted()\nOnLocationDiscoveryFinished()\nOnLocationDiscoveryFailed([])"},
        {"SSOSessionExpiryPromptCallback",
         [](JNIEnv* e, jobject j) {
             delegateFor<SSOSessionExpiryPromptCallbackDelegate>(e, j)->OnSSOSessionExpiryPromptRequired();
         },
         "OnSSOSessionExpiryPromptRequired()"},
        {"RefreshTokenAboutToExpirePromptCallback",
         [](JNIEnv* e, jobject j) {
             delegateFor<RefreshTokenAboutToExpirePromptCallbackDelegate>(e, j)
                 ->OnRefreshTokenAboutToExpirePromptRequired();
         },
         "OnRefreshTokenAboutToExpirePromptRequired()"},
        {"ConfigRefetchCallback",
         [](JNIEnv* e, jobject j) {
             delegateFor<ConfigRefetchCallbackDelegate>(e, j)->OnConfigRefetchEvent("LoggedIn");
         },
         "OnConfigRefetchEvent(\"LoggedIn\")"},
        // No operation of its own: made with its Java wrapper, nothing to call.
        {"InvalidCertCallback",
         [](JNIEnv* e, jobject j) {
             EXPECT_NE(delegateFor<InvalidCertCallbackDelegate>(e, j)->getJavaDelegate(), nullptr);
         },
         ""},
    };
    // take empties the record in each round, so a call that an entry makes by mistake shows up in
    // that entry and not in a later one.
    for (const auto& c : calls) {
        jobject callback = recorder({c.callback});
        ASSERT_NE(callback, nullptr) << c.callback;
        c.call(env_, callback);
        EXPECT_EQ(take(), c.heard) << c.callback;
        env_->DeleteLocalRef(callback);
    }
    // Every wrapper class and method was found.
    EXPECT_EQ(capture.count("Java delegate"), 0u);
    EXPECT_EQ(cache().size(), 0u);  // each delegate left the cache with its last holder
}

// Follows the ownership of objects that go to Java in a list: each entry becomes a handle with its
// own shared pointer, which the receiver has to destroy. The use counts are checked after each
// step, so a missing or an extra copy is seen where it arises.
TEST_F(SystemServiceBinding, ListsOfEventsAndObjectsArriveAsHandlesThatEachFreeTheirOwnCopy) {
    ASSERT_NE(startVm(), nullptr);
    auto first = event(1001);
    auto second = event(1002);
    // The list copies both pointers, which takes each event from one holder to two before the
    // delegate is called.
    auto events = std::make_shared<DraxelUnified::ServiceEventVector>(DraxelUnified::ServiceEventVector{first, second});

    jobject callback = recorder({"FeatureSetLifecycleCallback"});
    delegateFor<FeatureSetLifecycleCallbackDelegate>(env_, callback)
        ->OnFeatureSetsStartFailed(std::make_shared<std::vector<std::uint32_t>>(std::vector<std::uint32_t>{1, 2}),
                                   events);
    const std::string heard = take();
    ASSERT_EQ(heard.rfind("OnFeatureSetsStartFailed([1,2],[", 0), 0u) << heard;
    // Skips the list of ids. In F([1,2],[5,6]) the text ],[ starts at 6, so the search begins at
    // the comma at 7 and finds the bracket of the second list at 8.
    const auto handles = handlesIn(heard, heard.find("],[") + 1);
    ASSERT_EQ(handles.size(), 2u) << heard;
    EXPECT_NE(handles[0], 0);
    EXPECT_NE(handles[1], handles[0]);
    EXPECT_EQ(objectOfHandle(handles[0]), first);
    EXPECT_EQ(objectOfHandle(handles[1]), second);
    EXPECT_EQ(first.use_count(), 3);  // ours, the list's, the handle's
    // Gives back the copy of this handle alone: the first event goes from 3 holders to 2, and the
    // second stays at 3.
    destroyHandle(handles[0], "ServiceEvent");
    EXPECT_EQ(first.use_count(), 2);
    EXPECT_EQ(second.use_count(), 3);  // the other handle still holds its own copy
    destroyHandle(handles[1], "ServiceEvent");
    EXPECT_EQ(second.use_count(), 2);

    // Ten arguments, a reason list zero-extended, an empty chain, the answer object.
    jobject certificates = recorder({"InvalidCertificateCallback"});
    // Held by this variable alone, so that the count of 1 at the end proves that neither the
    // delegate nor a handle kept the object.
    auto response = std::make_shared<DraxelUnified::InvalidCertificateCallbackResponseImpl>("AB:CD", factory_);
    using Reason = DraxelUnified::InvalidCertReasonEnum::InvalidCertReason;
    delegateFor<InvalidCertificateCallbackDelegate>(env_, certificates)
        ->OnInvalidCert(
            "AB:CD", "host.example", "host", "host.example",
            std::make_shared<std::vector<Reason>>(std::vector<Reason>{static_cast<Reason>(0), static_cast<Reason>(4)}),
            "-----BEGIN", std::make_shared<std::vector<std::string>>(), true, false, response);
    const std::string prompt = take();
    // Stops right before the handle of the response, the one part that cannot be known in advance.
    const std::string expectedStart =
        "OnInvalidCert(\"AB:CD\",\"host.example\",\"host\",\"host.example\",[0,4],\"-----BEGIN\",[],true,false,";
    ASSERT_EQ(prompt.rfind(expectedStart, 0), 0u) << prompt;
    // stoll reads the digits and stops at the closing parenthesis.
    const jlong answer = std::stoll(prompt.substr(expectedStart.size()));
    EXPECT_EQ(objectOfHandle(answer), response);
    destroyHandle(answer, "InvalidCertificateCallbackResponse");
    EXPECT_EQ(response.use_count(), 1);

    // A chain of texts, the same way as an observer's text list.
    auto texts = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"one", "\xC3\xBC", ""});
    delegateFor<InvalidCertificateCallbackDelegate>(env_, certificates)
        ->OnInvalidCert("", "", "", "", std::make_shared<std::vector<Reason>>(), "", texts, false, false, nullptr);
    EXPECT_EQ(take(), "OnInvalidCert(\"\",\"\",\"\",\"\",[],\"\",[\"one\",\"\xC3\xBC\",\"\"],false,false,0)");
    env_->DeleteLocalRef(certificates);
    env_->DeleteLocalRef(callback);
}

// Checks the life of a delegate: it is shared while it is held and gone with its last holder, and
// then the Java callback can be collected too. The cache must therefore not keep either of them
// alive.
TEST_F(SystemServiceBinding, OneJavaCallbackIsOneDelegateUntilItsLastHolderLetsGo) {
    ASSERT_NE(startVm(), nullptr);
    jobject callback = recorder({"ProviderResetDataCallback"});
    // A weak reference does not keep the callback alive, so it can show at the end whether the
    // callback was collected.
    jweak watch = env_->NewWeakGlobalRef(callback);
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    auto first = callbackArg<ProviderResetDataCallbackDelegate>(env_, callback);
    // The same Java object again: the cache has to find the delegate made one line before and not
    // make a second one, which would be a different receiver for the same callback.
    auto second = callbackArg<ProviderResetDataCallbackDelegate>(env_, callback);
    EXPECT_EQ(first, second);
    EXPECT_EQ(capture.count("JVM Global ref created."), 0u);  // a delegate makes its references directly
    EXPECT_EQ(capture.count("find - New key and type added."), 1u);
    EXPECT_EQ(capture.count("find - ZarvikDelegate found."), 1u);
    // A null callback is an empty pointer, and no delegate is made for it.
    EXPECT_EQ(callbackArg<ProviderResetDataCallbackDelegate>(env_, nullptr), nullptr);
    // The test's own strong reference has to go first, or the collector could not take the
    // callback below.
    env_->DeleteLocalRef(callback);

    // Not the last holder, so nothing may be destroyed here. If it were, the clear on the next
    // line would discard the messages and the comparison below would fail.
    second.reset();
    capture.clear();
    first.reset();  // the last holder
    const auto messages = capture.messages();
    // The order is part of the check: the delegate leaves the cache before its references to Java
    // are released, so no look-up can find a delegate without them.
    const std::vector<std::string> expected = {"ProviderResetDataCallbackDelegate destructor +",
                                               "JVM Weak ref destroyed.",
                                               "remove - Key erased from cache. Cache size:[0]",
                                               "JVM Global ref destroyed.",
                                               "JVM Global ref destroyed.",
                                               "ProviderResetDataCallbackDelegate destructor -"};
    std::vector<std::string> seen;
    for (const auto& m : messages) {
        // Keeps the messages that name a step of the destruction and skips the others. The break
        // enters a message once even if it matches more than one step.
        for (const char* step : {"destructor +", "JVM Weak ref destroyed.", "remove - Key erased from cache.",
                                 "JVM Global ref destroyed.", "destructor -"}) {
            if (m.find(step) != std::string::npos) {
                seen.push_back(m);
                break;
            }
        }
    }
    // Leaves the cache (its weak key released first), then both global
    // references: the Java callback and its wrapper.
    EXPECT_EQ(seen, expected);
    // Nothing holds the Java callback any more: the collector takes it.
    jclass system = env_->FindClass("java/lang/System");
    jmethodID gc = env_->GetStaticMethodID(system, "gc", "()V");
    // System.gc is a request and may not clear the reference at once, so it is repeated up to 50
    // times. A weak reference compares equal to null once its object has been collected.
    for (int round = 0; round < 50 && !env_->IsSameObject(watch, nullptr); ++round) {
        env_->CallStaticVoidMethod(system, gc);
        ASSERT_FALSE(env_->ExceptionCheck());
    }
    EXPECT_TRUE(env_->IsSameObject(watch, nullptr));
    env_->DeleteWeakGlobalRef(watch);
    env_->DeleteLocalRef(system);
}

// ---- JNI observers ----------------------------------------------------------

#define OBSERVER(X) \
    checkObserver<X##JNIObserver>(#X, [](Calls<X##JNIObserver>& c) { \
        using O = X##JNIObserver;                                  \
        c
// The operation is written once and gives both the expected name and the member pointer, so the
// two cannot differ.
#define ON(op) .on(#op, &O::op)
// The three macros give valid code only together: OBSERVER opens the lambda and ends with the name
// c, each ON adds a chained call to it, and END closes the statement, the lambda and the call of
// checkObserver.
#define END \
    ;       \
    })

// Each statement makes one observer class, fires the listed callbacks in the order written and
// compares the Java record. An operation without arguments and one with two lists are written the
// same way, because the overloads of Calls::on tell them apart.
TEST_F(SystemServiceBinding, EveryObserverForwardsEachOfItsCallbacksToItsJavaDelegate) {
    ASSERT_NE(startVm(), nullptr);
    // clang-format off
    OBSERVER(PasswordPolicy) ON(OnrequireNotAllowDynamicTextChanged) ON(OnnotAcceptableStringsEnableChanged)
        ON(OnrequireLockChanged) ON(OnrequireMixedCaseChanged) ON(OnrestrictReuseLastPasswordsChanged)
        ON(OnrequireExpiredChanged) ON(OnrequireAutoUnlockChanged) ON(OnminimumLengthChanged)
        ON(OnminimumAlphaChanged) ON(OnminimumNumericChanged) ON(OnminimumSpecialChanged)
        ON(OnrestrictReuseLastPasswordNumberChanged) ON(OnrequireExpiredDaysChanged) ON(OnrequireLockNumberChanged)
        ON(OnrequireAutoUnlockMinsChanged) ON(OnnotAcceptableStringsChanged) END;
    // Where a class is listed with OnGuidChanged alone, this callback of the base levels shows
    // that the observer was made and reaches its Java delegate.
    OBSERVER(PasswordPolicyStruct) ON(OnGuidChanged) END;
    OBSERVER(ServiceEventHandler) ON(OnCurrentServiceEventChanged) END;
    // Mixes both kinds of callback: OnServiceEventsChanged and OnPrimaryConfigStoresChanged, for
    // instance, take an added and a removed list, while OnLocaleChanged takes nothing.
    OBSERVER(SystemService) ON(OnLifeCycleChanged) ON(OnFeatureSetsChanged) ON(OnAuthenticationHandlerChanged)
        ON(OnManualConnectionSettingsChanged) ON(OnDiscoveryHandlerChanged) ON(OnStartupHandlerChanged)
        ON(OnServiceEventsChanged) ON(OnServiceEventHandlerChanged) ON(OnSystemServiceCapabilitiesChanged)
        ON(OnProductInformationChanged) ON(OnServerHealthInformationChanged) ON(OnCombinedServerHealthStatusChanged)
        ON(OnUnreadErrorsCountChanged) ON(OnServerAddressesChanged) ON(OnLocaleChanged)
        ON(OnPrimaryConfigStoresChanged) ON(OnUserProfileEmailAddressChanged) ON(OnSuggestedUsernameChanged)
        ON(OnInvalidCertificateHandlerChanged) ON(OnHistoryUserIdChanged) ON(OnGlobalEdgeStateChanged)
        ON(OnConfigRefetchHandlerChanged) ON(OnFastLoginEnabledChanged) ON(OnBulkUpdateInProgressChanged) END;
    OBSERVER(SystemServiceCapabilities) ON(OnPasswordResetEnabledChanged) ON(OnCorvixSSOEnabledChanged)
        ON(OnLdapSSOEnabledChanged) ON(OnCheckForUpdatesEnabledChanged) END;
    OBSERVER(Credentials) ON(OnAuthenticatorIdChanged) ON(OnUseCredentialsFromChanged) ON(OnUsernameChanged)
        ON(OnSecurePasswordChanged) ON(OnSecureOAuthTokenChanged) ON(OnSecureNubraTokenChanged)
        ON(OnSecureSIPTokenChanged) ON(OnIsSSOEnabledChanged) ON(OnAuthorizationModeChanged)
        ON(OnSecureAuthorizationValueChanged) ON(OnSecureSecondaryAuthorizationValueChanged) ON(OnIsEditableChanged)
        ON(OnSyncedChanged) ON(OnVerifiedChanged) ON(OnUserNameVerifiedChanged) ON(OnNonLocalChanged)
        ON(OnIsEmptyChanged) ON(OnIsPrimaryChanged) ON(OnIsTokenReuseChanged) ON(OnExpiryTimeChanged) END;
    OBSERVER(ServerAddress) ON(OnAddressChanged) ON(OnTypeChanged) END;
    OBSERVER(ServiceEvent) ON(OnCodeChanged) ON(OnServiceIdChanged) ON(OnEventDescriptionChanged) ON(OnSeverityChanged)
        ON(OnTimeChanged) ON(OnReadChanged) ON(OnConnectionFailureChanged) ON(OnPriorityChanged)
        ON(OnEventActionChanged) END;
    OBSERVER(VersionNumber) ON(OnMajorChanged) ON(OnMiddleChanged) ON(OnMinorChanged) ON(OnBuildChanged) END;
    OBSERVER(ProductInformation) ON(OnVersionChanged) END;
    OBSERVER(ServerHealthInformation) ON(OnAddressChanged) ON(OnAddressFamilyChanged) ON(OnErrorReasonChanged)
        ON(OnFriendlyNameChanged) ON(OnPortChanged) ON(OnTransportProtocolChanged) ON(OnTypeChanged)
        ON(OnConnectionStatusChanged) ON(OnHealthStatusChanged) ON(OnAdditionalInformationChanged)
        ON(OnReconnectionTimerChanged) END;
    OBSERVER(ServerHealthAdditionalInformation) ON(OnNameChanged) ON(OnValueChanged) END;
    OBSERVER(FeatureSets) ON(OnGuidChanged) END;
    OBSERVER(StartupHandler) ON(OnCurrentStateChanged) END;
    OBSERVER(ConnectionSettingEntry) ON(OnDisplayNameChanged) ON(OnValueChanged) ON(OnMandatoryChanged) END;
    OBSERVER(AuthenticatorInfo) ON(OnAuthenticatorIdChanged) ON(OnDisplayNameChanged)
        ON(OnUseDefaultConnectionSettingsChanged) ON(OnConnectionSettingsChanged) END;
    OBSERVER(ManualConnectionSettings) ON(OnSelectedAuthenticatorChanged) ON(OnSelectableAuthenticatorsChanged) END;
    OBSERVER(AuthenticationServiceLocation) ON(OnHostChanged) ON(OnPortChanged) END;
    OBSERVER(AuthenticationService) ON(OnAuthenticatorIdChanged) ON(OnNameChanged) ON(OnLocationChanged) END;
    OBSERVER(BrowserListener) ON(OnGuidChanged) END;
    OBSERVER(LifeCycleCapabilities) ON(OnCanCancelSingleSignOnChanged) END;
    OBSERVER(AuthenticationHandler) ON(OnGuidChanged) END;
    OBSERVER(GlobalEdgeState) ON(OnGuidChanged) END;
    // The two lists are of different kinds: services arrive as handles, authenticator ids as
    // numbers.
    OBSERVER(DiscoveryHandler) ON(OnAuthenticationServicesChanged) ON(OnAlternativeAuthenticatorsChanged) END;
    OBSERVER(FeatureSetInfo) ON(OnTypeChanged) ON(OnStateChanged) ON(OnProvisionedChanged) END;
    OBSERVER(InvalidCertificateHandler) ON(OnGuidChanged) END;
    OBSERVER(InvalidCertificateCallbackResponse) ON(OnCertFingerprintChanged) END;
    OBSERVER(EncryptionResult) ON(OnBase64EncryptedDataChanged) ON(OnResultChanged) END;
    OBSERVER(DecryptionResult) ON(OnDecryptedDataChanged) ON(OnResultChanged) END;
    OBSERVER(LifeCycle) ON(OnLoginAuthenticatorChanged) ON(OnStateChanged) ON(OnSSOSessionStateChanged)
        ON(OnProductModeChanged) ON(OnLifeCycleCapabilitiesChanged) ON(OnAllowEmbeddedSafariOnIosChanged) END;
    OBSERVER(ConfigRefetchHandler) ON(OnGuidChanged) END;
    // clang-format on
    EXPECT_EQ(observerClasses_, 31);
}

// An observer has one Java delegate for each level of its class. getJavaDelegate must give the one
// of the most derived level, since the callbacks of SystemService are forwarded through it.
TEST_F(SystemServiceBinding, TheSystemServiceObserverHandsJavaItsOwnDelegate) {
    ASSERT_NE(startVm(), nullptr);
    jobject javaObserver = recorder({"SystemServiceObserver"});
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    auto observer = cache().find<SystemServiceJNIObserver>(env_, javaObserver);
    ASSERT_TRUE(observer);
    jclass own = env_->FindClass("com/morvane/quelto/zarvik/impl/SystemServiceObserverDelegate");
    EXPECT_TRUE(env_->IsInstanceOf(observer->getJavaDelegate(), own));
    // The observer holds its own global reference to the key, so the references differ and
    // IsSameObject has to compare the objects behind them.
    EXPECT_TRUE(env_->IsSameObject(observer->getKey(), javaObserver));
    // The key and the root, service and own delegates.
    EXPECT_EQ(capture.count("JVM Global ref created."), 4u);
    cache().remove(observer.get());
    // The removal above takes the observer from the cache, and this lets go of the last holder.
    // Its four global references are released with it, so the count is read afterwards.
    observer.reset();
    EXPECT_EQ(capture.count("JVM Global ref destroyed."), 4u);
    env_->DeleteLocalRef(own);
    env_->DeleteLocalRef(javaObserver);
}

// Covers what the samples of the observer test leave out: real events in a list, an empty removed
// list, and both lists null.
TEST_F(SystemServiceBinding, ListCallbacksPassAddedThenRemovedWithHandlesOfTheirOwn) {
    ASSERT_NE(startVm(), nullptr);
    jobject javaObserver = recorder({"SystemServiceObserver"});
    auto observer = cache().find<SystemServiceJNIObserver>(env_, javaObserver);
    ASSERT_TRUE(observer);
    auto first = event(1);
    auto second = event(2);
    observer->OnServiceEventsChanged(
        std::make_shared<DraxelUnified::ServiceEventVector>(DraxelUnified::ServiceEventVector{first, second}),
        std::make_shared<DraxelUnified::ServiceEventVector>());
    const std::string heard = take();
    ASSERT_EQ(heard.rfind("OnServiceEventsChanged([", 0), 0u) << heard;
    // The last four characters show the removed list as an empty array. The assertion on the start
    // of the text ensures that it is long enough for this.
    EXPECT_EQ(heard.substr(heard.size() - 4), ",[])") << heard;
    const auto handles = handlesIn(heard);
    ASSERT_EQ(handles.size(), 2u);
    EXPECT_EQ(objectOfHandle(handles[0]), first);
    EXPECT_EQ(objectOfHandle(handles[1]), second);
    // The list was a temporary and is gone, so each event is held by the test and by its handle.
    // The second handle is freed first, to show that the order does not matter.
    destroyHandle(handles[1], "ServiceEvent");
    EXPECT_EQ(first.use_count(), 2);  // ours and the first handle's
    EXPECT_EQ(second.use_count(), 1);
    destroyHandle(handles[0], "ServiceEvent");
    EXPECT_EQ(first.use_count(), 1);

    // Null lists are null arrays; an empty list is an array of length 0.
    observer->OnPrimaryConfigStoresChanged(std::make_shared<std::vector<std::string>>(), nullptr);
    observer->OnServerAddressesChanged(nullptr, nullptr);
    EXPECT_EQ(take(), "OnPrimaryConfigStoresChanged([],null)\nOnServerAddressesChanged(null,null)");
    cache().remove(observer.get());
    env_->DeleteLocalRef(javaObserver);
}

// On an attached native thread local references last until the thread detaches or they are deleted
// one by one. The test fires 1000 callbacks from such a thread and then counts the arrays it still
// holds, which must be none.
TEST_F(SystemServiceBinding, ANativeThreadFiringManyListCallbacksKeepsItsLocalReferencesFlat) {
    ASSERT_NE(startVm(), nullptr);
    jobject javaObserver = recorder({"SystemServiceObserver"});
    jobject javaCallback = recorder({"InvalidCertificateCallback"});
    auto observer = cache().find<SystemServiceJNIObserver>(env_, javaObserver);
    auto delegate = callbackArg<InvalidCertificateCallbackDelegate>(env_, javaCallback);
    ASSERT_TRUE(observer && delegate);
    // Used as the added and the removed list and as the certificate chain, so each round makes
    // three arrays of texts besides the one of reasons.
    auto stores = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"A", "B", "C"});
    using Reason = DraxelUnified::InvalidCertReasonEnum::InvalidCertReason;
    auto reasons = std::make_shared<std::vector<Reason>>(std::vector<Reason>{static_cast<Reason>(1)});
    jclass recorderClass = env_->FindClass("com/morvane/quelto/zarvik/probe/Recorder");
    jmethodID track = env_->GetStaticMethodID(recorderClass, "track", "(Z)V");
    jmethodID live = env_->GetStaticMethodID(recorderClass, "liveArguments", "()I");
    // Switched on before the thread starts, so that the recorder follows the arrays of all calls
    // and liveArguments can count those still held.
    env_->CallStaticVoidMethod(recorderClass, track, JNI_TRUE);
    ASSERT_FALSE(env_->ExceptionCheck());

    // The native thread stays attached (and would keep any local reference
    // it left behind) until the arrays it handed over have been counted.
    std::mutex mutex;
    // With the two flags and the mutex, this makes a handshake: the thread reports that it has
    // fired, then waits until the arrays have been counted.
    std::condition_variable changed;
    bool fired = false;
    bool counted = false;
    // The thread does not use env_, which belongs to the test thread; the observer and the
    // delegate have to get an environment for the thread they run on.
    std::thread native([&] {
        for (int round = 0; round < 500; ++round) {
            observer->OnPrimaryConfigStoresChanged(stores, stores);
            delegate->OnInvalidCert("a", "b", "c", "d", reasons, "e", stores, true, true, nullptr);
        }
        std::unique_lock<std::mutex> lock(mutex);
        fired = true;
        changed.notify_all();
        // Waiting gives up the lock, so the test thread can go on. The predicate is tested before
        // each wait, so a notification that came early is not lost.
        changed.wait(lock, [&] { return counted; });
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return fired; });
    }
    // Has to run between the two signals: after all calls have returned, and before the thread
    // ends and the VM drops whatever references it left.
    const jint left = env_->CallStaticIntMethod(recorderClass, live);
    // EXPECT and not ASSERT up to the join: leaving the test here would destroy a thread that can
    // still be joined, which ends the process.
    EXPECT_FALSE(env_->ExceptionCheck());
    {
        std::lock_guard<std::mutex> lock(mutex);
        counted = true;
        changed.notify_all();
    }
    // Joined before the captured variables go out of scope, as the thread uses them by reference.
    native.join();
    EXPECT_EQ(left, 0) << "arrays still held after their calls returned";
    env_->CallStaticVoidMethod(recorderClass, track, JNI_FALSE);
    EXPECT_FALSE(env_->ExceptionCheck());
    const std::string heard = take();
    // 500 rounds of 2 calls are 1000 lines, and 1000 lines without a newline at the end have 999
    // separators.
    EXPECT_EQ(std::count(heard.begin(), heard.end(), '\n'), 999);
    // The thread that created the JVM has the Java name main, so this name in the list would mean
    // a call on the wrong thread.
    EXPECT_EQ(take("takeThreads").find("main"), std::string::npos);  // all on the native thread
    cache().remove(observer.get());
    env_->DeleteLocalRef(recorderClass);
    env_->DeleteLocalRef(javaCallback);
    env_->DeleteLocalRef(javaObserver);
}

// The whole path with a real business object: the register native finds the JNI observer of the
// Java object and adds it, a change is queued for the dispatcher, and pumping it brings the call
// to Java.
TEST_F(SystemServiceBinding, ARegisteredJavaObserverHearsTheRealObject) {
    ASSERT_NE(startVm(), nullptr);
    auto credentials = std::make_shared<DraxelUnified::CredentialsImpl>(factory_, 1000u);
    // Done once the shared pointer exists and before an observer is registered.
    credentials->initNotifiers();
    const jlong handle = makeHandle(credentials);
    jobject javaObserver = recorder({"CredentialsObserver"});
    Java_com_morvane_quelto_zarvik_impl_CredentialsJNI_register(env_, nullptr, handle, javaObserver);
    // A second registration of the same Java observer must not add it again; the single line
    // expected from take below would otherwise appear twice.
    Java_com_morvane_quelto_zarvik_impl_CredentialsJNI_register(env_, nullptr, handle, javaObserver);  // once only
    credentials->setUsername("someone");
    credentials->fireOnCredentialChanged();  // what the credentials store does after a change
    // The notification is delivered by the dispatcher, and this thread is the one that pumps it.
    // Without the pump Java would have heard nothing yet.
    factory_->getServicesDispatcher()->pumpAll();
    EXPECT_EQ(take(), "OnUsernameChanged()");
    EXPECT_EQ(take("takeThreads"), "main");  // on the dispatcher thread, this one
    // Finds the JNI observer through the Java object, so the same object has to be passed as at
    // the registration.
    Java_com_morvane_quelto_zarvik_impl_CredentialsJNI_remove(env_, nullptr, handle, javaObserver);
    credentials->setUsername("someone else");
    credentials->fireOnCredentialChanged();
    factory_->getServicesDispatcher()->pumpAll();
    EXPECT_EQ(take(), "");
    // Removing an observer that was never registered changes nothing.
    jobject stranger = recorder({"CredentialsObserver"});
    Java_com_morvane_quelto_zarvik_impl_CredentialsJNI_remove(env_, nullptr, handle, stranger);
    EXPECT_FALSE(env_->ExceptionCheck());
    // Both the observer that was removed and the one that was never registered must be gone from
    // the cache.
    EXPECT_EQ(cache().size(), 0u);
    destroyHandle(handle, "Credentials");
    env_->DeleteLocalRef(stranger);
    env_->DeleteLocalRef(javaObserver);
}

// The binding's classes without two of the Java delegate classes.
std::string classesWithout(const std::vector<std::string>& missing) {
    // APPDIR has to be set and to name an existing directory without a classes folder from an
    // earlier run: the copy is made without an overwrite option, so a file that is already there
    // makes it throw.
    const fs::path copy = fs::path(std::getenv("APPDIR")) / "classes";
    fs::copy(ZARVIK_JAVA_BINDING_CLASSES, copy, fs::copy_options::recursive);
    for (const auto& name : missing) {
        // Removes the class from the copy, so the other tests keep a full set. A name that does
        // not exist is passed over in silence; the test's check for a null Java delegate would
        // catch that.
        fs::remove(copy / "com/morvane/quelto/zarvik/impl" / (name + ".class"));
    }
    return copy.string();
}

// A missing Java class must not stop the native side: the objects are still made, their calls do
// nothing, and the log gets one message per class however many calls follow.
TEST_F(SystemServiceBinding, WithoutItsJavaClassADelegateOrObserverLogsOnceAndCallsNothing) {
    ASSERT_NE(startVm(classesWithout({"LifeCycleCallbackDelegate", "SystemServiceObserverDelegate"})), nullptr);
    draxellogger::LogCapture capture(draxellogger::Level::Error);
    jobject javaCallback = recorder({"LifeCycleCallback"});
    auto delegate = callbackArg<LifeCycleCallbackDelegate>(env_, javaCallback);
    // The delegate exists although its Java wrapper does not, so its caller needs no special case.
    ASSERT_TRUE(delegate);
    EXPECT_EQ(delegate->getJavaDelegate(), nullptr);
    auto kept = event(5);
    auto events = std::make_shared<DraxelUnified::ServiceEventVector>(DraxelUnified::ServiceEventVector{kept});
    // Three calls, of which two carry events. None may reach Java, and none may add another
    // message to the one logged for the class.
    delegate->OnSignedIn();
    delegate->OnCredentialsRequired(1000, events);
    delegate->OnSignInRequired(events);

    jobject javaObserver = recorder({"SystemServiceObserver"});
    auto observer = cache().find<SystemServiceJNIObserver>(env_, javaObserver);
    ASSERT_TRUE(observer);
    // Both callbacks belong to the level whose Java class is missing, so neither of them may
    // appear in the record.
    observer->OnServiceEventsChanged(events, nullptr);
    observer->OnLocaleChanged();
    // The base levels' Java delegates still forward theirs.
    observer->OnGuidChanged();

    EXPECT_EQ(take(), "OnGuidChanged()");
    EXPECT_EQ(kept.use_count(), 2);  // no handle was made for Java
    EXPECT_EQ(capture.count("Java delegate class not found: com/morvane/quelto/zarvik/impl/LifeCycleCallbackDelegate"),
              1u);
    EXPECT_EQ(
        capture.count("Java delegate class not found: com/morvane/quelto/zarvik/impl/SystemServiceObserverDelegate"),
        1u);
    cache().remove(observer.get());
    env_->DeleteLocalRef(javaObserver);
    env_->DeleteLocalRef(javaCallback);
}

// ---- the natives, on a life cycle that writes down what it is handed --------

class RecordingLifeCycle : public DraxelUnified::UnifiedBusinessObject, public DraxelUnified::LifeCycle {
public:
    using Ids = std::shared_ptr<std::vector<std::uint32_t>>;
    // UnifiedBusinessObject
    void addObserver(std::weak_ptr<DraxelUnified::UnifiedBusinessObjectObserver>) override {}
    // The overrides up to toString exist because the base class requires them, and nothing here
    // records their use. The overload for life-cycle observers below does the counting.
    void removeObserver(std::weak_ptr<DraxelUnified::UnifiedBusinessObjectObserver>) override {}
    std::shared_ptr<DraxelUnified::UnifiedBusinessObjectNotifiers> getUnifiedBusinessObjectNotifiers() override {
        return nullptr;
    }
    std::string getGuid() const override { return "42"; }
    std::string toString() const override { return "RecordingLifeCycle"; }
    std::string getInterfaceName() const override { return "LifeCycle"; }
    // LifeCycle
    void addObserver(std::weak_ptr<DraxelUnified::LifeCycleObserver>) override { ++observersAdded; }
    // Counts the calls and stores nothing, as the test asks how often the native passed an
    // observer on and not who it was.
    void removeObserver(std::weak_ptr<DraxelUnified::LifeCycleObserver>) override { ++observersRemoved; }
    std::shared_ptr<DraxelUnified::LifeCycleNotifiers> getLifeCycleNotifiers() override { return nullptr; }
    // The largest unsigned 32-bit value, so that a native which widens it with a sign answers -1
    // and fails.
    std::uint32_t getLoginAuthenticator() const override { return 4294967295u; }
    DraxelUnified::LifeCycleStateEnum::LifeCycleState getState() const override {
        return DraxelUnified::LifeCycleStateEnum::SIGNEDOUT;
    }
    DraxelUnified::SingleSignOnSessionStateEnum::SingleSignOnSessionState getSSOSessionState() const override {
        return static_cast<DraxelUnified::SingleSignOnSessionStateEnum::SingleSignOnSessionState>(0);
    }
    std::string getProductMode() const override { return "full_mode"; }
    // An empty pointer, for the test that a getter turns it into the handle 0.
    std::shared_ptr<DraxelUnified::LifeCycleCapabilities> getLifeCycleCapabilities() const override { return nullptr; }
    bool getAllowEmbeddedSafariOnIos() const override { return true; }
    void setSSOBrowser(std::shared_ptr<DraxelUnified::SSOBrowser>) override {}
    // Keeps a strong reference, which also holds the delegate in the cache: a later native with
    // the same Java callback then finds this very delegate.
    void Start(std::shared_ptr<DraxelUnified::LifeCycleCallback> callback) override { started = callback; }
    void Stop() override { ++stops; }
    // 2^40 does not fit 32 bits, and its low 32 bits are 0, so a cut-off result shows. The braces
    // make the 1 a 64-bit number before it is shifted.
    std::int64_t getSSOSessionTimeRemaining() const override { return std::int64_t{1} << 40; }
    // A negative 32-bit value, to show that the native keeps the sign when it widens the result.
    std::int32_t GetRefreshTokenRemainingTime() const override { return -5; }
    // Stores the list as it comes, including an empty pointer, so the test can tell null from an
    // empty list. The callback is not recorded.
    void limitSupport(std::shared_ptr<DraxelUnified::UnsupportedAuthenticatorCallback>, Ids ids) override {
        limits.push_back(ids);
    }
    void CancelSingleSignOn() override {}
    void RestablishSSOSession() override {}
    void RenewOAuthSession() override {}
    void RefreshNewAccessToken() override {}
    void SuppressSSOSessionExpiryPrompt() override {}
    void UnsuppressSSOSessionExpiryPrompt(bool) override {}
    void RegisterSSOSessionExpiryPromptCallback(
        std::shared_ptr<DraxelUnified::SSOSessionExpiryPromptCallback>) override {}
    void UnregisterSSOSessionExpiryPromptCallback(
        std::shared_ptr<DraxelUnified::SSOSessionExpiryPromptCallback>) override {}
    void RegisterRefreshTokenAboutToExpirePromptCallback(
        std::shared_ptr<DraxelUnified::RefreshTokenAboutToExpirePromptCallback>) override {}
    void UnregisterRefreshTokenAboutToExpirePromptCallback(
        std::shared_ptr<DraxelUnified::RefreshTokenAboutToExpirePromptCallback>) override {}
    void ResetData(std::shared_ptr<DraxelUnified::LifeCycleCallback> callback) override { reset = callback; }
    void RegisterPriorityResetCallback(unsigned int priority,
                                       std::shared_ptr<DraxelUnified::ProviderResetDataCallback> provider) override {
        // One entry in each list for every call, so priorities[i] and providers[i] belong
        // together.
        priorities.push_back(priority);
        providers.push_back(provider);
    }
    void UnregisterResetCallback(std::shared_ptr<DraxelUnified::ProviderResetDataCallback> provider) override {
        unregistered = provider;
    }

    int observersAdded = 0;
    int observersRemoved = 0;
    int stops = 0;
    // These pointers, like the providers below, own delegates with global references to Java
    // objects. The test has to drop them before it can expect the callbacks to be free.
    std::shared_ptr<DraxelUnified::LifeCycleCallback> started;
    std::shared_ptr<DraxelUnified::LifeCycleCallback> reset;
    std::vector<Ids> limits;
    std::vector<unsigned int> priorities;
    std::vector<std::shared_ptr<DraxelUnified::ProviderResetDataCallback>> providers;
    std::shared_ptr<DraxelUnified::ProviderResetDataCallback> unregistered;
};

// Shared by the tests from here to the end of the file; the _1 stands for the underscore in the
// Java name.
#define NATIVE(name) Java_com_morvane_quelto_zarvik_impl_SystemServiceModuleJNI_LifeCycle_1##name

// Calls the natives as Java would and looks at what the recording life cycle got, then at what its
// getters give back. Numbers are chosen at the edges of 32 bits, where a wrong conversion changes
// them.
TEST_F(SystemServiceBinding, LifeCycleNativesPassTheirArgumentsInTheirForms) {
    ASSERT_NE(startVm(), nullptr);
    auto lifeCycle = std::make_shared<RecordingLifeCycle>();
    const jlong handle = makeHandle(lifeCycle);

    // limitSupport: null is an empty pointer, a list its low 32 bits in order.
    jobject unsupported = recorder({"UnsupportedAuthenticatorCallback"});
    NATIVE(limitSupport)(env_, nullptr, handle, nullptr, unsupported, nullptr);
    jlongArray ids = env_->NewLongArray(2);
    // 1001 + 2^32 is 4294968297; its low 32 bits are 1001, which is what the list must hold.
    const jlong values[] = {1000, 1001 + (jlong{1} << 32)};
    env_->SetLongArrayRegion(ids, 0, 2, values);
    NATIVE(limitSupport)(env_, nullptr, handle, nullptr, unsupported, ids);
    ASSERT_EQ(lifeCycle->limits.size(), 2u);
    EXPECT_EQ(lifeCycle->limits[0], nullptr);
    ASSERT_NE(lifeCycle->limits[1], nullptr);
    EXPECT_EQ(*lifeCycle->limits[1], (std::vector<std::uint32_t>{1000, 1001}));

    // Priorities: the low 32 bits.
    jobject provider = recorder({"ProviderResetDataCallback"});
    NATIVE(RegisterPriorityResetCallback)(env_, nullptr, handle, nullptr, 4294967295LL, provider);
    // 2^32 has no bit set in its low 32 bits and arrives as 0, while the value before, 2^32 - 1,
    // passes unchanged.
    NATIVE(RegisterPriorityResetCallback)(env_, nullptr, handle, nullptr, 4294967296LL, provider);
    EXPECT_EQ(lifeCycle->priorities, (std::vector<unsigned int>{4294967295u, 0u}));
    // One Java provider, one delegate: the unregistration hands over the very object.
    NATIVE(UnregisterResetCallback)(env_, nullptr, handle, nullptr, provider);
    // The recorded pointers keep the delegate alive between the calls, so the cache gives the same
    // one each time. A life cycle that looks for the provider by its pointer can find it only
    // because of that.
    EXPECT_EQ(lifeCycle->providers[0], lifeCycle->providers[1]);
    EXPECT_EQ(lifeCycle->unregistered, lifeCycle->providers[0]);

    // Start and ResetData with one Java callback hand over one delegate.
    jobject callback = recorder({"LifeCycleCallback"});
    NATIVE(Start)(env_, nullptr, handle, nullptr, callback);
    NATIVE(ResetData)(env_, nullptr, handle, nullptr, callback);
    ASSERT_NE(lifeCycle->started, nullptr);
    EXPECT_EQ(lifeCycle->started, lifeCycle->reset);
    // Called after both natives have returned: the delegate has its own global reference, so it
    // still reaches the Java callback.
    lifeCycle->started->OnSignedIn();
    EXPECT_EQ(take(), "OnSignedIn()");

    // Results: unsigned zero-extended, 64 bits unchanged, 32-bit signed sign-extended.
    EXPECT_EQ(NATIVE(getLoginAuthenticator)(env_, nullptr, handle, nullptr), 4294967295LL);
    EXPECT_EQ(NATIVE(getSSOSessionTimeRemaining)(env_, nullptr, handle, nullptr), jlong{1} << 40);
    EXPECT_EQ(NATIVE(GetRefreshTokenRemainingTime)(env_, nullptr, handle, nullptr), -5);
    EXPECT_EQ(NATIVE(getLifeCycleCapabilities)(env_, nullptr, handle, nullptr), 0);  // empty: the handle 0
    EXPECT_EQ(NATIVE(getAllowEmbeddedSafariOnIos)(env_, nullptr, handle, nullptr), JNI_TRUE);

    // register twice adds once; remove of a stranger changes nothing.
    jobject observer = recorder({"LifeCycleObserver"});
    Java_com_morvane_quelto_zarvik_impl_LifeCycleJNI_register(env_, nullptr, handle, observer);
    Java_com_morvane_quelto_zarvik_impl_LifeCycleJNI_register(env_, nullptr, handle, observer);
    jobject stranger = recorder({"LifeCycleObserver"});
    // This recorder implements the same interface as the registered one but is another object. A
    // removal that went by type would count here.
    Java_com_morvane_quelto_zarvik_impl_LifeCycleJNI_remove(env_, nullptr, handle, stranger);
    EXPECT_EQ(lifeCycle->observersAdded, 1);
    EXPECT_EQ(lifeCycle->observersRemoved, 0);
    Java_com_morvane_quelto_zarvik_impl_LifeCycleJNI_remove(env_, nullptr, handle, observer);
    EXPECT_EQ(lifeCycle->observersRemoved, 1);
    EXPECT_FALSE(env_->ExceptionCheck());

    // Lets go of the recorded delegates, and with them of their global references to Java, before
    // the life cycle and the local references are given up.
    lifeCycle->started.reset();
    lifeCycle->reset.reset();
    lifeCycle->providers.clear();
    lifeCycle->unregistered.reset();
    destroyHandle(handle, "LifeCycle");
    // The array is cast because the braced list needs one element type; a jlongArray is a jobject
    // as well.
    for (jobject local : {unsupported, static_cast<jobject>(ids), provider, callback, observer, stranger}) {
        env_->DeleteLocalRef(local);
    }
}

// Shows the two ways in which natives treat an empty object: commands do nothing and raise
// nothing, getters throw. Start must still convert its callback first, so the Java argument is
// handled the same with or without an object.
TEST_F(SystemServiceBinding, ACommandOnAnEmptyObjectStillFindsItsDelegateAndCallsNothing) {
    ASSERT_NE(startVm(), nullptr);
    // A handle of another interface: the life cycle's view of it is empty.
    auto other = event(9);
    const jlong handle = makeHandle(other);
    jobject callback = recorder({"LifeCycleCallback"});
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    // Neither command has a result that Java could mistake for an answer, so both simply return.
    NATIVE(Stop)(env_, nullptr, handle, nullptr);
    NATIVE(Start)(env_, nullptr, handle, nullptr, callback);
    EXPECT_FALSE(env_->ExceptionCheck());
    // The callback's delegate was made (and let go, as nothing took it).
    EXPECT_EQ(capture.count("find - New key and type added."), 1u);
    EXPECT_EQ(capture.count("LifeCycleCallbackDelegate destructor -"), 1u);
    // A getter on it raises the NullPointerException.
    EXPECT_EQ(NATIVE(getState)(env_, nullptr, handle, nullptr), 0);
    ASSERT_TRUE(env_->ExceptionCheck());
    // Gives a local reference to the pending exception, which stays usable after the clear. The
    // clear has to come before FindClass, which must not be called while an exception is pending.
    jthrowable thrown = env_->ExceptionOccurred();
    env_->ExceptionClear();
    jclass npe = env_->FindClass("java/lang/NullPointerException");
    EXPECT_TRUE(env_->IsInstanceOf(thrown, npe));
    env_->DeleteLocalRef(npe);
    env_->DeleteLocalRef(thrown);
    destroyHandle(handle, "ServiceEvent");
    env_->DeleteLocalRef(callback);
}

// An exception thrown by a Java callback has no Java caller to go to, so the delegate or observer
// logs it and clears it at once. Left pending, it would break the next JNI call on that thread.
TEST_F(SystemServiceBinding, AJavaExceptionFromACallbackIsLoggedAndClearedAndTheNextCallArrives) {
    ASSERT_NE(startVm(), nullptr);
    jobject javaCallback = recorder({"DiscoveryCallback"});
    jobject javaObserver = recorder({"DiscoveryHandlerObserver"});
    auto delegate = callbackArg<DiscoveryCallbackDelegate>(env_, javaCallback);
    auto observer = cache().find<DiscoveryHandlerJNIObserver>(env_, javaObserver);
    ASSERT_TRUE(delegate && observer);
    jclass recorderClass = env_->FindClass("com/morvane/quelto/zarvik/probe/Recorder");
    jmethodID fail = env_->GetStaticMethodID(recorderClass, "fail", "(Z)V");
    // From here on the recorder still writes down each call but then throws, so the record below
    // also holds the calls that failed.
    env_->CallStaticVoidMethod(recorderClass, fail, JNI_TRUE);
    ASSERT_FALSE(env_->ExceptionCheck());
    draxellogger::LogCapture capture(draxellogger::Level::Error);
    // Two calls one after the other on one thread: the second arrives only if the exception of the
    // first was cleared.
    std::thread native([&] {  // a thread that never returns to Java
        delegate->OnDiscoveryFinished(1000);
        observer->OnAlternativeAuthenticatorsChanged(
            std::make_shared<std::vector<std::uint32_t>>(std::vector<std::uint32_t>{7}), nullptr);
    });
    // The join also ensures that both calls are in the record before those made on this thread,
    // which fixes the expected order.
    native.join();
    delegate->OnEmailAddressRequired();  // on the Java thread: nothing left pending for the caller
    EXPECT_FALSE(env_->ExceptionCheck());
    env_->CallStaticVoidMethod(recorderClass, fail, JNI_FALSE);
    ASSERT_FALSE(env_->ExceptionCheck());
    delegate->OnCredentialsRequired(5);
    EXPECT_EQ(take(),
              "OnDiscoveryFinished(1000)\nOnAlternativeAuthenticatorsChanged([7],null)\n"
              "OnEmailAddressRequired()\nOnCredentialsRequired(5)");
    // The message names the callback and carries the exception's own text, and it appears once.
    EXPECT_EQ(capture.count("Java exception in OnDiscoveryFinished: java.lang.IllegalStateException: refused "
                            "OnDiscoveryFinished"),
              1u);
    EXPECT_EQ(capture.count("Java exception in OnAlternativeAuthenticatorsChanged"), 1u);
    EXPECT_EQ(capture.count("Java exception in OnEmailAddressRequired"), 1u);
    cache().remove(observer.get());
    env_->DeleteLocalRef(recorderClass);
    env_->DeleteLocalRef(javaObserver);
    env_->DeleteLocalRef(javaCallback);
}

// When an argument array cannot be made, the call is dropped as a whole: Java must not get null
// where a list was meant, and what was prepared for the call has to be given back.
TEST_F(SystemServiceBinding, AnArgumentTheVmCannotAllocateCallsNothingAndGivesItsHandlesBack) {
    // The small heap is what makes the allocation fail in a predictable way; the list of ids
    // itself lives in native memory and is not limited by it.
    ASSERT_NE(startVm(ZARVIK_JAVA_BINDING_CLASSES, "-Xmx32m"), nullptr);
    jobject javaCallback = recorder({"FeatureSetLifecycleCallback"});
    jobject javaObserver = recorder({"DiscoveryHandlerObserver"});
    auto delegate = callbackArg<FeatureSetLifecycleCallbackDelegate>(env_, javaCallback);
    auto observer = cache().find<DiscoveryHandlerJNIObserver>(env_, javaObserver);
    ASSERT_TRUE(delegate && observer);
    // 20 million ids: a long[] of 160 MB does not fit the 32 MB heap.
    auto huge = std::make_shared<std::vector<std::uint32_t>>(20u * 1000u * 1000u, 7u);
    auto kept = event(3);
    auto events = std::make_shared<DraxelUnified::ServiceEventVector>(DraxelUnified::ServiceEventVector{kept});
    draxellogger::LogCapture capture(draxellogger::Level::Error);
    delegate->OnFeatureSetsStarted(huge);
    // The ids fail while a second list of events waits to be passed. The event's use count below
    // tells whether a handle for it was left behind.
    delegate->OnFeatureSetsStartFailed(huge, events);
    // Here the first list is fine and the second fails, so the array already made for the first
    // must not lead to a call either.
    observer->OnAlternativeAuthenticatorsChanged(std::make_shared<std::vector<std::uint32_t>>(), huge);
    EXPECT_FALSE(env_->ExceptionCheck());
    EXPECT_EQ(take(), "");  // no call with a null array in place of the list
    // One message for each of the three calls, and none of them stops the next.
    EXPECT_EQ(capture.count("could not be made: not called"), 3u);
    EXPECT_EQ(capture.count("java.lang.OutOfMemoryError"), 3u);  // each logged and cleared
    EXPECT_EQ(kept.use_count(), 2);                              // no handle left behind
    // Small lists pass again.
    delegate->OnFeatureSetsStartFailed(std::make_shared<std::vector<std::uint32_t>>(1, 1u), nullptr);
    // The same delegate works again at once, so the failed calls left neither a pending exception
    // nor a broken state behind.
    EXPECT_EQ(take(), "OnFeatureSetsStartFailed([1],null)");
    cache().remove(observer.get());
    env_->DeleteLocalRef(javaObserver);
    env_->DeleteLocalRef(javaCallback);
}

}  // namespace
