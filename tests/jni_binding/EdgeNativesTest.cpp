// The system service's edge natives in a real JVM under -Xcheck:jni, called
// as the JVM calls them, over the real service and the real global edge
// state (loopback edge gateways published through dnsmasq, the edge-state
// tests' detection controller). The test thread is the services dispatcher
// thread of the service's factory.

#include <gtest/gtest.h>
#include <jni.h>

#include <memory>
#include <string>
#include <vector>

#include "EdgeStateFixture.h"
#include "GlobalEdgeStateTestAccess.h"
#include "LayerJvm.h"
#include "ZarvikJni.h"
#include "com_morvane_quelto_zarvik_impl_SystemServiceModuleJNI.h"
#include "servicesframework/LibraryLoader.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "systemservice/GlobalEdgeState.h"
#include "systemservice/SystemServiceImpl.h"
#include "zarvikcoreutils/FileUtils.h"

namespace {

using draxel::netutils::GlobalEdgeStateControllerTestAccess;

// Calls the JNI entry points directly as C++ functions and compares their answers with those of
// the service behind them. SetUp builds the service and the edge state and wraps each in a handle,
// which the helpers pass to the natives as Java would. A test moves the state with connectivity()
// and then reads it through cookies(), transform() and answers(). TearDown gives the handles back
// before it resets the factory, then checks that no Java exception is pending and that the JVM
// printed no warning.
class EdgeNatives : public edgestate::EdgeStateTest {
protected:
    void SetUp() override {
        EdgeStateTest::SetUp();
        // Static because a process can create only one JVM; later tests reuse it, and a failed
        // creation is not tried again.
        static JavaVM* vm = layertest::createLayerJvm();
        ASSERT_NE(vm, nullptr);
        void* got = nullptr;
        // GetEnv does not attach a thread; it succeeds here because the test thread created the
        // JVM.
        ASSERT_EQ(vm->GetEnv(&got, JNI_VERSION_1_6), JNI_OK);
        env = static_cast<JNIEnv*>(got);
        DraxelUnified::UnifiedFactory::setModuleLoaderCreator(DraxelUnified::LibraryLoader::creator());
        ZarvikCoreUtils::FileUtils::createDirectoryStructure(ZarvikCoreUtils::FileUtils::getConfigDirectory());
        factory = std::make_shared<DraxelUnified::UnifiedFactory>();
        factory->Init();
        service = std::dynamic_pointer_cast<DraxelUnified::SystemServiceImpl>(
            factory->getService(DraxelUnified::SystemServiceImpl::kTypeId));
        ASSERT_TRUE(service);
        state_ = build();
        // The state is installed before the service is asked for its global edge state, so that
        // edgeHandle reaches the same object that connectivity() changes and waits on.
        GlobalEdgeStateControllerTestAccess::install(state_);
        serviceHandle = zarvik::jni::makeHandle(service);
        edgeHandle = zarvik::jni::makeHandle(service->getGlobalEdgeState());
    }
    void TearDown() override {
        zarvik::jni::destroyHandle(serviceHandle, "SystemService");
        zarvik::jni::destroyHandle(edgeHandle, "GlobalEdgeState");
        if (factory) {
            // Queued dispatcher work runs while the services still exist, before Reset.
            factory->getServicesDispatcher()->pumpAll();
            factory->Reset();
        }
        GlobalEdgeStateControllerTestAccess::clear();
        EdgeStateTest::TearDown();
        EXPECT_FALSE(env->ExceptionCheck());
        // The captured output is not cleared between tests, so a warning from an earlier test
        // fails the later ones as well.
        EXPECT_EQ(layertest::jvmOutput().find("WARNING"), std::string::npos) << layertest::jvmOutput();
    }
    void connectivity(bool edge, bool internal) {
        controller_->set(edge, internal);
        controller_->fire();
        // Both flags must match at once, so a half-finished change is not accepted. If the state
        // already has the wanted values, the wait ends immediately.
        ASSERT_TRUE(zarviktest::waitFor([&] {
            return state_->isEdgeConnectivityAvailable() == edge &&
                   state_->isInternalConnectivityAvailable() == internal;
        }));
    }

    std::vector<std::string> cookies() {
        // The _1 in the function name is JNI's escape for an underscore in the Java name.
        auto array = Java_com_morvane_quelto_zarvik_impl_SystemServiceModuleJNI_SystemService_1getEdgeCookies(
            env, nullptr, serviceHandle, nullptr);
        EXPECT_NE(array, nullptr);
        std::vector<std::string> texts;
        for (jsize i = 0; array != nullptr && i < env->GetArrayLength(array); ++i) {
            auto text = static_cast<jstring>(env->GetObjectArrayElement(array, i));
            texts.push_back(zarvik::jni::toNarrow(env, text));
            // No Java frame returns here to free local references, so the helpers delete them by
            // hand.
            env->DeleteLocalRef(text);
        }
        env->DeleteLocalRef(array);
        return texts;
    }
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
        return {
            Java_com_morvane_quelto_zarvik_impl_SystemServiceModuleJNI_GlobalEdgeState_1isInternalConnectivityAvailable(
                env, nullptr, edgeHandle, nullptr),
            Java_com_morvane_quelto_zarvik_impl_SystemServiceModuleJNI_GlobalEdgeState_1isNoConnectivityAvailable(
                env, nullptr, edgeHandle, nullptr),
            Java_com_morvane_quelto_zarvik_impl_SystemServiceModuleJNI_GlobalEdgeState_1isEdgeRequired(
                env, nullptr, edgeHandle, nullptr)};
    }

    JNIEnv* env = nullptr;
    std::shared_ptr<DraxelUnified::UnifiedFactory> factory;
    std::shared_ptr<DraxelUnified::SystemServiceImpl> service;
    jlong serviceHandle = 0;
    jlong edgeHandle = 0;
};

TEST_F(EdgeNatives, CookiesUrlsAndConnectivityCodesFollowTheEdgePath) {
    const char* url = "https://cucm.example.com:8443/path?x=1";
    // Internal network: no cookies (an empty array), the URL itself, a null URL the empty text.
    connectivity(false, true);
    EXPECT_TRUE(cookies().empty());
    EXPECT_EQ(transform(url), url);
    EXPECT_EQ(transform(nullptr), "");
    // Each answer has its own pair of codes. The first is 2 with the internal network and 3
    // without it, the second is 5 only when neither path is available, and the third is 6 only
    // over the edge.
    EXPECT_EQ(answers(), (std::vector<jlong>{2, 4, 7}));

    // Only the edge: two cookies in the service's order, URLs onto the gateway.
    for (auto& gateway : gateways_) {
        // Set before the edge comes up, so that the gateways already send the second cookie when
        // the configuration is fetched.
        gateway->setExtraCookies({"Second=two"});
    }
    connectivity(true, false);
    ASSERT_EQ(state_->getEdgeConfiguration(false).result,
              draxel::edge::GlobalEdgeState::GetEdgeConfigurationResult::SUCCESS);
    const auto expected = *service->getEdgeCookies();
    // Fatal, because expected[0] and expected[1] are read below.
    ASSERT_EQ(expected.size(), 2u);
    EXPECT_EQ(cookies(), expected);
    // A reverse search from position 0 can match only at the start, so this tests the prefix and
    // leaves the cookie's value open.
    EXPECT_EQ(expected[0].rfind("X-Auth=", 0), 0u) << expected[0];
    EXPECT_EQ(expected[1], "Second=two");
    EXPECT_EQ(transform(url), service->TransformUrlForEdge(url));
    // Without this check, a service that returned every URL unchanged would pass the comparison
    // above.
    EXPECT_NE(transform(url), url);
    EXPECT_EQ(transform(nullptr), service->TransformUrlForEdge(""));
    EXPECT_EQ(answers(), (std::vector<jlong>{3, 4, 6}));

    // Neither.
    connectivity(false, false);
    // The third code goes back to 7 although the internal network is missing too: the edge counts
    // as required only while it can be reached.
    EXPECT_EQ(answers(), (std::vector<jlong>{3, 5, 7}));
}

}  // namespace
