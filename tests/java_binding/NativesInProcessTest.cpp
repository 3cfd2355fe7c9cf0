// System-service natives in a real JVM under -Xcheck:jni, called as the JVM
// calls them, where Java cannot reach the state they read: the edge natives
// over the real service and the real global edge state (loopback edge
// gateways published through dnsmasq, the edge-state tests' detection
// controller), and the server health records a service library reports. The
// test thread is the services dispatcher thread of the service's factory.

#include <gtest/gtest.h>
#include <jni.h>

#include <memory>
#include <string>
#include <vector>

#include "AuthenticationServiceImpl.h"
#include "DiscoveryHandlerImpl.h"
#include "EdgeStateFixture.h"
#include "GlobalEdgeStateTestAccess.h"
#include "LayerJvm.h"
#include "ServerHealth.h"
#include "ZarvikJni.h"
#include "com_morvane_quelto_zarvik_impl_SystemServiceModuleJNI.h"
#include "servicesframework/LibraryLoader.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "systemservice/GlobalEdgeState.h"
#include "systemservice/service/AuthenticationServiceLocationImpl.h"
#include "systemservice/service/SystemServiceImpl.h"
#include "zarvikcoreutils/FileUtils.h"

namespace {

using draxel::netutils::GlobalEdgeStateControllerTestAccess;

// Fixture that puts a JVM, an initialised factory, the system service and an edge state under the
// natives. The natives get the service and the edge state as handles, numbers that stand for a
// shared pointer of their own. SetUp builds from the JVM up to the handles, and TearDown takes the
// handles down first, so that no handle still holds an object of the service when the factory is
// reset.
class InProcessNatives : public edgestate::EdgeStateTest {
protected:
    void SetUp() override {
        EdgeStateTest::SetUp();
        // A process can create one JVM, so the static keeps it for every test that runs in this
        // process. A failed creation stays null, and each later SetUp then stops at the assertion
        // below.
        static JavaVM* vm = layertest::createLayerJvm();
        ASSERT_NE(vm, nullptr);
        // Called in each SetUp, not just the first, because the test binary contains the natives
        // itself and no Java code loads them as a library.
        ASSERT_EQ(JNI_OnLoad(vm, nullptr), JNI_VERSION_1_6);  // as loading the library does
        void* got = nullptr;
        // GetEnv answers JNI_OK only on a thread attached to the JVM. Creating the JVM attached
        // the thread that ran it, so each SetUp has to run on that same thread.
        ASSERT_EQ(vm->GetEnv(&got, JNI_VERSION_1_6), JNI_OK);
        env = static_cast<JNIEnv*>(got);
        DraxelUnified::UnifiedFactory::setModuleLoaderCreator(DraxelUnified::LibraryLoader::creator());
        ZarvikCoreUtils::FileUtils::createDirectoryStructure(ZarvikCoreUtils::FileUtils::getConfigDirectory());
        factory = std::make_shared<DraxelUnified::UnifiedFactory>();
        factory->Init();
        // getService hands out an interface, but the tests also need members of the
        // implementation, such as getDiscoveryHandlerImpl. The cast gives an empty pointer for an
        // object of another class, which the next line turns into a failure.
        service = std::dynamic_pointer_cast<DraxelUnified::SystemServiceImpl>(
            factory->getService(DraxelUnified::SystemServiceImpl::kTypeId));
        ASSERT_TRUE(service);
        state_ = build();
        // Installed before the edge handle is made, so that the natives read the state that the
        // fixture drives: connectivity waits on state_, while answers reads through edgeHandle,
        // and both have to mean the same object.
        GlobalEdgeStateControllerTestAccess::install(state_);
        // Each handle owns its own copy of the shared pointer and keeps the object alive until
        // destroyHandle is called for it.
        serviceHandle = zarvik::jni::makeHandle(service);
        edgeHandle = zarvik::jni::makeHandle(service->getGlobalEdgeState());
    }
    void TearDown() override {
        zarvik::jni::destroyHandle(serviceHandle, "SystemService");
        zarvik::jni::destroyHandle(edgeHandle, "GlobalEdgeState");
        if (factory) {
            // The test thread is the dispatcher thread, so work still queued runs here, while the
            // factory and its services exist, and not after the reset.
            factory->getServicesDispatcher()->pumpAll();
            factory->Reset();
        }
        GlobalEdgeStateControllerTestAccess::clear();
        EdgeStateTest::TearDown();
        EXPECT_FALSE(env->ExceptionCheck());
        // The captured text grows for the whole process and is not cleared between tests, so a
        // warning caused by an earlier test in the same process fails this check too.
        EXPECT_EQ(layertest::jvmOutput().find("WARNING"), std::string::npos) << layertest::jvmOutput();
    }
    // Sets what the detection reports, starts a detection and waits until the edge state shows
    // both values, because the change is made on another thread and may come after fire has
    // returned. A wait that runs out is a fatal failure, but it leaves this helper alone: the
    // calling test goes on.
    void connectivity(bool edge, bool internal) {
        controller_->set(edge, internal);
        controller_->fire();
        ASSERT_TRUE(zarviktest::waitFor([&] {
            return state_->isEdgeConnectivityAvailable() == edge &&
                   state_->isInternalConnectivityAvailable() == internal;
        }));
    }

    // Reads the cookies through the native and copies them into C++ strings, in the order of the
    // Java array. A null array is recorded as a failure and gives an empty list; EXPECT is needed
    // since ASSERT cannot be used in a function that returns a value.
    std::vector<std::string> cookies() {
        auto array = Java_com_morvane_quelto_zarvik_impl_SystemServiceModuleJNI_SystemService_1getEdgeCookies(
            env, nullptr, serviceHandle, nullptr);
        EXPECT_NE(array, nullptr);
        std::vector<std::string> texts;
        for (jsize i = 0; array != nullptr && i < env->GetArrayLength(array); ++i) {
            auto text = static_cast<jstring>(env->GetObjectArrayElement(array, i));
            texts.push_back(zarvik::jni::toNarrow(env, text));
            // This thread does not return to Java after each call, so the VM does not free its
            // local references by itself. They would pile up until -Xcheck:jni warns about their
            // number, and TearDown fails on a warning.
            env->DeleteLocalRef(text);
        }
        env->DeleteLocalRef(array);
        return texts;
    }
    // Passes the URL through the native as Java would. A null pointer becomes a null jstring and
    // not an empty one, so the native's own handling of null is what gets tested.
    std::string transform(const char* url) {
        jstring argument = url == nullptr ? nullptr : env->NewStringUTF(url);
        jstring result = Java_com_morvane_quelto_zarvik_impl_SystemServiceModuleJNI_SystemService_1TransformUrlForEdge(
            env, nullptr, serviceHandle, nullptr, argument);
        std::string text = zarvik::jni::toNarrow(env, result);
        env->DeleteLocalRef(result);
        if (argument != nullptr) {
            env->DeleteLocalRef(argument);
        }
        return text;
    }
    // The three answers of the edge state, in the order internal, none, edge required.
    std::vector<jlong> answers() {
        // Each query has its own pair of codes, so a mixed-up answer shows: 2 or 3 for internal
        // connectivity there or not, 4 or 5 for some connectivity or none, 6 or 7 for the edge
        // required or not. On the internal network the list is 2, 4, 7.
        return {
            Java_com_morvane_quelto_zarvik_impl_SystemServiceModuleJNI_GlobalEdgeState_1isInternalConnectivityAvailable(
                env, nullptr, edgeHandle, nullptr),
            Java_com_morvane_quelto_zarvik_impl_SystemServiceModuleJNI_GlobalEdgeState_1isNoConnectivityAvailable(
                env, nullptr, edgeHandle, nullptr),
            Java_com_morvane_quelto_zarvik_impl_SystemServiceModuleJNI_GlobalEdgeState_1isEdgeRequired(
                env, nullptr, edgeHandle, nullptr)};
    }

    // Belongs to the thread that ran SetUp; a JNIEnv must not be used on another thread.
    JNIEnv* env = nullptr;
    std::shared_ptr<DraxelUnified::UnifiedFactory> factory;
    std::shared_ptr<DraxelUnified::SystemServiceImpl> service;
    // The handle 0 stands for no object.
    jlong serviceHandle = 0;
    jlong edgeHandle = 0;
};

// Takes one service through three network states in a row, internal, edge only and none, so each
// block also shows that the natives follow the change and do not repeat an earlier answer.
TEST_F(InProcessNatives, CookiesUrlsAndConnectivityCodesFollowTheEdgePath) {
    const char* url = "https://cucm.example.com:8443/path?x=1";
    // Internal network: no cookies (an empty array), the URL itself, a null URL
    // the empty text, no wait for an edge configuration.
    connectivity(false, true);
    EXPECT_TRUE(cookies().empty());
    EXPECT_EQ(transform(url), url);
    EXPECT_EQ(transform(nullptr), "");
    EXPECT_EQ(answers(), (std::vector<jlong>{2, 4, 7}));
    EXPECT_EQ(
        Java_com_morvane_quelto_zarvik_impl_SystemServiceModuleJNI_SystemService_1isEdgeConfigurationRetrievedOrNotOnEdge(
            env, nullptr, serviceHandle, nullptr, nullptr),
        JNI_TRUE);

    // Only the edge: two cookies in the service's order, URLs onto the gateway.
    for (auto& gateway : gateways_) {
        // Has to come before the switch to the edge: the configuration is fetched from the
        // gateways after it, and the second cookie must be part of their answer by then.
        gateway->setExtraCookies({"Second=two"});
    }
    connectivity(true, false);
    // The wait for the edge configuration: not there yet, so the Java
    // callback hears the request's outcome once; withdrawn afterwards.
    jclass waiterClass = env->FindClass("com/morvane/quelto/zarvik/probe/EdgeWaiter");
    // On a native thread with no Java caller, FindClass searches the class path given at the JVM's
    // creation, which holds the probe classes.
    ASSERT_NE(waiterClass, nullptr);
    jobject waiter = env->NewObject(waiterClass, env->GetMethodID(waiterClass, "<init>", "()V"));
    jfieldID calls = env->GetFieldID(waiterClass, "calls", "I");
    EXPECT_EQ(
        Java_com_morvane_quelto_zarvik_impl_SystemServiceModuleJNI_SystemService_1isEdgeConfigurationRetrievedOrNotOnEdge(
            env, nullptr, serviceHandle, nullptr, waiter),
        JNI_FALSE);
    // Calls queued for the dispatcher run only when this thread pumps, so the wait pumps in each
    // round; a plain wait would leave the callback in the queue.
    ASSERT_TRUE(zarviktest::waitFor([&] {
        factory->getServicesDispatcher()->pumpAll();
        return env->GetIntField(waiter, calls) == 1;
    }));
    EXPECT_EQ(env->GetLongField(waiter, env->GetFieldID(waiterClass, "last", "J")), 0);  // retrieved
    Java_com_morvane_quelto_zarvik_impl_SystemServiceModuleJNI_SystemService_1removeEdgeConfigurationRetrievedCallback(
        env, nullptr, serviceHandle, nullptr, waiter);
    env->DeleteLocalRef(waiter);
    env->DeleteLocalRef(waiterClass);
    ASSERT_EQ(state_->getEdgeConfiguration(false).result,
              draxel::edge::GlobalEdgeState::GetEdgeConfigurationResult::SUCCESS);
    // The service's own answer is the reference for the native, which must keep count, order and
    // text. The two checks on the content below guard against both sides being wrong in the same
    // way.
    const auto expected = *service->getEdgeCookies();
    ASSERT_EQ(expected.size(), 2u);
    EXPECT_EQ(cookies(), expected);
    // With the start position 0, rfind can match at index 0 alone, which makes this a test for the
    // prefix. The rest of the cookie is not compared.
    EXPECT_EQ(expected[0].rfind("X-Auth=", 0), 0u) << expected[0];
    EXPECT_EQ(expected[1], "Second=two");
    EXPECT_EQ(transform(url), service->TransformUrlForEdge(url));
    // Together with the line above: equal to the service's answer and different from the input, so
    // a native that hands the URL back unchanged fails.
    EXPECT_NE(transform(url), url);
    EXPECT_EQ(transform(nullptr), service->TransformUrlForEdge(""));
    // Against the internal network the first code goes from 2 to 3 and the last from 7 to 6; the
    // middle one stays 4, since the edge still counts as connectivity.
    EXPECT_EQ(answers(), (std::vector<jlong>{3, 4, 6}));

    // Neither.
    connectivity(false, false);
    // The middle code goes from 4 to 5, as there is no connectivity at all, and the edge is no
    // longer required, so the last is 7 again.
    EXPECT_EQ(answers(), (std::vector<jlong>{3, 5, 7}));
}

// A record reported by a service library, read as the Java proxies read it:
// no error reason is the handle 0, the port is text, enumerations zero-extended.
TEST_F(InProcessNatives, ServerHealthRecordsReadThroughTheirNatives) {
    using namespace DraxelUnified;
    // The type is 2 while the other enumerations are 1, so a native that reads the wrong field for
    // the type is noticed. The port is given as a number here and read back as text below.
    ServerHealth reporter(factory, "kelvo.example.com", static_cast<IPAddressFamilyEnum::IPAddressFamily>(1),
                          "Call control", 8443, "TLS", static_cast<ServerTypeEnum::ServerType>(2),
                          static_cast<ServerConnectionStatusEnum::ServerConnectionStatus>(1),
                          static_cast<ServerHealthStatusEnum::ServerHealthStatus>(1));
    reporter.commit();
    ASSERT_TRUE(zarviktest::waitFor([&] {
        factory->getServicesDispatcher()->pumpAll();
        // The list pointer itself may still be empty before the first record arrives, so it is
        // tested before the list is asked for its size.
        return service->getServerHealthInformation() && !service->getServerHealthInformation()->empty();
    }));
    jlongArray records =
        Java_com_morvane_quelto_zarvik_impl_SystemServiceModuleJNI_SystemService_1getServerHealthInformation(
            env, nullptr, serviceHandle, nullptr);
    ASSERT_NE(records, nullptr);
    ASSERT_EQ(env->GetArrayLength(records), 1);
    jlong record = 0;
    // Copies the one element into a local variable, so there is nothing to release. The length was
    // asserted first, because a range outside the array raises a Java exception.
    env->GetLongArrayRegion(records, 0, 1, &record);
    env->DeleteLocalRef(records);
    ASSERT_NE(record, 0);
// In a JNI function name _1 stands for an underscore of the Java name, so NATIVE(getPort) calls
// the Java native ServerHealthInformation_getPort.
#define NATIVE(name) Java_com_morvane_quelto_zarvik_impl_SystemServiceModuleJNI_ServerHealthInformation_1##name
    // A new record's reason is the "no error" event (code 1); once the
    // reporter clears it, the handle 0.
    const jlong reason = NATIVE(getErrorReason)(env, nullptr, record, nullptr);
    ASSERT_NE(reason, 0);
    EXPECT_EQ(
        Java_com_morvane_quelto_zarvik_impl_SystemServiceModuleJNI_ServiceEvent_1getCode(env, nullptr, reason, nullptr),
        1);
    zarvik::jni::destroyHandle(reason, "ServiceEvent");
    // The null in the place of the error reason is what clears it. The other values repeat those
    // of the constructor, with the port as text, so the reads further down expect the same ones.
    reporter.updateInfo("kelvo.example.com", static_cast<IPAddressFamilyEnum::IPAddressFamily>(1), nullptr,
                        "Call control", "8443", "TLS", static_cast<ServerTypeEnum::ServerType>(2));
    // The record handle was taken before the update and is not fetched again: it refers to the
    // live record, so the cleared reason shows through it.
    ASSERT_TRUE(zarviktest::waitFor([&] {
        factory->getServicesDispatcher()->pumpAll();
        const jlong now = NATIVE(getErrorReason)(env, nullptr, record, nullptr);
        if (now != 0) {
            zarvik::jni::destroyHandle(now, "ServiceEvent");  // each read is a new handle
        }
        return now == 0;
    }));
    const auto text = [&](jstring value) {
        std::string out = zarvik::jni::toNarrow(env, value);
        env->DeleteLocalRef(value);
        return out;
    };
    EXPECT_EQ(text(NATIVE(getAddress)(env, nullptr, record, nullptr)), "kelvo.example.com");
    EXPECT_EQ(text(NATIVE(getPort)(env, nullptr, record, nullptr)), "8443");
    EXPECT_EQ(text(NATIVE(getFriendlyName)(env, nullptr, record, nullptr)), "Call control");
    EXPECT_EQ(text(NATIVE(getTransportProtocol)(env, nullptr, record, nullptr)), "TLS");
    EXPECT_EQ(NATIVE(getAddressFamily)(env, nullptr, record, nullptr), 1);
    EXPECT_EQ(NATIVE(getType)(env, nullptr, record, nullptr), 2);
    EXPECT_EQ(NATIVE(getConnectionStatus)(env, nullptr, record, nullptr), 1);
    EXPECT_EQ(NATIVE(getHealthStatus)(env, nullptr, record, nullptr), 1);
    // No call above sets a reconnection timer. Its value reaches Java as -1, with the sign kept,
    // unlike the zero-extended enumerations.
    EXPECT_EQ(NATIVE(getReconnectionTimer)(env, nullptr, record, nullptr), -1);
    jlongArray extra = NATIVE(getAdditionalInformation)(env, nullptr, record, nullptr);
    // Both forms of no additional information are accepted, a null array and an array of length 0.
    if (extra != nullptr) {
        EXPECT_EQ(env->GetArrayLength(extra), 0);
        env->DeleteLocalRef(extra);
    }
#undef NATIVE
    zarvik::jni::destroyHandle(record, "ServerHealthInformation");
}

// What discovery found, as the handler hands it out: the services and their
// locations through their natives, a port above 2^31 as a positive long, the
// look-up by id and 0 for an id nothing was found for.
TEST_F(InProcessNatives, DiscoveredServicesAndLocationsReadThroughTheirNatives) {
    using namespace DraxelUnified;
    auto location = std::make_shared<AuthenticationServiceLocationImpl>(factory);
    location->setHost("kelvo.example.com");
    // The largest unsigned 32-bit value, 2^32 - 1. Widened through a signed int it would reach
    // Java as -1.
    location->setPort(4294967295u);
    auto found = std::make_shared<AuthenticationServiceImpl>(factory);
    found->setAuthenticatorId(1000);
    found->setName("Kelvo");
    found->setLocation(std::make_shared<std::vector<std::shared_ptr<AuthenticationServiceLocation>>>(1, location));
    // Puts the result straight into the handler, so the test needs no discovery run and no
    // network.
    service->getDiscoveryHandlerImpl()->setAuthenticationServices(
        std::make_shared<std::vector<std::shared_ptr<AuthenticationService>>>(1, found));
    const jlong discovery = zarvik::jni::makeHandle(service->getDiscoveryHandler());
#define NATIVE(name) Java_com_morvane_quelto_zarvik_impl_SystemServiceModuleJNI_##name
    // Takes the single handle out of an array and frees the array. The handle then belongs to the
    // caller, who has to destroy it; 0 comes back when there was no array.
    const auto firstOf = [&](jlongArray array) {
        EXPECT_NE(array, nullptr);
        jlong first = 0;
        if (array != nullptr) {
            EXPECT_EQ(env->GetArrayLength(array), 1);
            env->GetLongArrayRegion(array, 0, 1, &first);
            env->DeleteLocalRef(array);
        }
        return first;
    };
    const jlong listed = firstOf(NATIVE(DiscoveryHandler_1getAuthenticationServices)(env, nullptr, discovery, nullptr));
    ASSERT_NE(listed, 0);
    EXPECT_EQ(NATIVE(AuthenticationService_1getAuthenticatorId)(env, nullptr, listed, nullptr), 1000);
    jstring name = NATIVE(AuthenticationService_1getName)(env, nullptr, listed, nullptr);
    EXPECT_EQ(zarvik::jni::toNarrow(env, name), "Kelvo");
    env->DeleteLocalRef(name);
    const jlong where = firstOf(NATIVE(AuthenticationService_1getLocation)(env, nullptr, listed, nullptr));
    ASSERT_NE(where, 0);
    jstring host = NATIVE(AuthenticationServiceLocation_1getHost)(env, nullptr, where, nullptr);
    EXPECT_EQ(zarvik::jni::toNarrow(env, host), "kelvo.example.com");
    env->DeleteLocalRef(host);
    EXPECT_EQ(NATIVE(AuthenticationServiceLocation_1getPort)(env, nullptr, where, nullptr), 4294967295LL);

    const jlong byId = NATIVE(DiscoveryHandler_1GetAuthenticationServiceById)(env, nullptr, discovery, nullptr, 1000);
    ASSERT_NE(byId, 0);
    // Two handles to one service are different numbers, each with its own shared pointer, so the
    // objects behind them are compared and not the handles.
    EXPECT_EQ(zarvik::jni::objectOfHandle(byId), zarvik::jni::objectOfHandle(listed));  // the same service
    EXPECT_EQ(NATIVE(DiscoveryHandler_1GetAuthenticationServiceById)(env, nullptr, discovery, nullptr, 4242), 0);
    // Only the low 32 bits of the id: 4294967296 + 1000 is 1000.
    const jlong low =
        NATIVE(DiscoveryHandler_1GetAuthenticationServiceById)(env, nullptr, discovery, nullptr, 4294967296LL + 1000);
    EXPECT_NE(low, 0);
#undef NATIVE
    // Five handles, five copies to give back, even where they refer to the same service. The check
    // for 0 is needed because a failed EXPECT on the last look-up does not end the test.
    for (jlong handle : {listed, where, byId, low, discovery}) {
        if (handle != 0) {
            zarvik::jni::destroyHandle(handle, "AuthenticationService");
        }
    }
}

// With the edge layer up, registration answers 1 (also unregistering one
// not registered) and 3 for no callback; a registered Java callback hears a
// change on the edge state's own thread.
TEST_F(InProcessNatives, ConnectivityCallbacksRegisterThroughTheNativesAndHearChanges) {
    // Starts from the internal network, so that the switch to the edge after the registration is a
    // real change to report.
    connectivity(false, true);
    jclass listenerClass = env->FindClass("com/morvane/quelto/zarvik/probe/EdgeListener");
    ASSERT_NE(listenerClass, nullptr);
    jobject listener = env->NewObject(listenerClass, env->GetMethodID(listenerClass, "<init>", "()V"));
#define NATIVE(name) Java_com_morvane_quelto_zarvik_impl_SystemServiceModuleJNI_GlobalEdgeState_1##name
    EXPECT_EQ(NATIVE(RegisterForConnectivityChange)(env, nullptr, edgeHandle, nullptr, nullptr), 3);
    EXPECT_EQ(NATIVE(RegisterForConnectivityChange)(env, nullptr, edgeHandle, nullptr, listener), 1);
    connectivity(true, false);
    jfieldID edge = env->GetFieldID(listenerClass, "edge", "I");
    // At least one call, not exactly one: the count is read from another thread than the one that
    // makes the change, and further reports may have arrived by then.
    EXPECT_TRUE(zarviktest::waitFor([&] {
        factory->getServicesDispatcher()->pumpAll();
        return env->GetIntField(listener, edge) >= 1;
    }));
    EXPECT_EQ(NATIVE(UnRegisterForConnectivityChange)(env, nullptr, edgeHandle, nullptr, listener), 1);
    // The second removal of the same listener finds nothing registered and still answers 1; 3 is
    // kept for a null callback.
    EXPECT_EQ(NATIVE(UnRegisterForConnectivityChange)(env, nullptr, edgeHandle, nullptr, listener), 1);
    EXPECT_EQ(NATIVE(UnRegisterForConnectivityChange)(env, nullptr, edgeHandle, nullptr, nullptr), 3);
#undef NATIVE
    env->DeleteLocalRef(listener);
    env->DeleteLocalRef(listenerClass);
}

// The service keeps password-flow callbacks weakly: a Java callback added
// through the native stays registered (its delegate holds itself) until it
// is removed, and hears the flow's answers in between.
TEST_F(InProcessNatives, APasswordCallbackAddedFromJavaHearsAnswersUntilRemoved) {
    jclass listenerClass = env->FindClass("com/morvane/quelto/zarvik/probe/PasswordListener");
    ASSERT_NE(listenerClass, nullptr);
    jobject listener = env->NewObject(listenerClass, env->GetMethodID(listenerClass, "<init>", "()V"));
    jfieldID answers = env->GetFieldID(listenerClass, "answers", "I");
#define NATIVE(name) Java_com_morvane_quelto_zarvik_impl_SystemServiceModuleJNI_SystemService_1##name
    NATIVE(AddPWResetObserver)(env, nullptr, serviceHandle, nullptr, listener);
    NATIVE(AddPWResetObserver)(env, nullptr, serviceHandle, nullptr, nullptr);  // nothing made around null
    // Called on the service directly, and the count is read on the next line with no pump in
    // between: the answer has to reach Java before this call returns.
    service->OnOldPasswordVerified(true, "accepted");
    EXPECT_EQ(env->GetIntField(listener, answers), 1);
    auto last = static_cast<jstring>(
        env->GetObjectField(listener, env->GetFieldID(listenerClass, "last", "Ljava/lang/String;")));
    EXPECT_EQ(zarvik::jni::toNarrow(env, last), "true accepted");
    env->DeleteLocalRef(last);
    NATIVE(RemovePWResetObserver)(env, nullptr, serviceHandle, nullptr, listener);
    // The count must stay at 1, which shows that the removal found the delegate made for this same
    // Java object.
    service->OnOldPasswordVerified(false, "unheard");
    EXPECT_EQ(env->GetIntField(listener, answers), 1);
#undef NATIVE
    EXPECT_EQ(zarvik::jni::cache().size(), 0u);  // the delegate went with its removal
    env->DeleteLocalRef(listener);
    env->DeleteLocalRef(listenerClass);
}

}  // namespace
