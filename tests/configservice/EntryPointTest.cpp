// The boundary of the exported C entry points: a body that throws is logged
// and answered with the failure value, and the caller carries on.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "ConfigTestSupport.h"
#include "configservice/ConfigServiceImpl.h"
#include "draxel/EntryPoint.h"
#include "draxellogger/DraxelLogger.h"
#include "queltocservice/VynCall.h"
#include "servicesframework/ServiceFactory.h"
#include "systemservice_interface/SystemService.h"

using namespace DraxelUnified;

namespace {

// The hook is a plain function and carries no state of its own, so the chosen name lives here;
// null makes no entry point fail.
const char* g_failing = nullptr;

void failSelected(const char* entryPoint) {
    // Compares the text, not the pointers, because the name from the test and the one from the
    // entry point are separate strings.
    if (g_failing != nullptr && std::string(entryPoint) == g_failing) {
        throw std::runtime_error(std::string("cannot start ") + entryPoint);
    }
}

class EntryPointTest : public configtest::ConfigFixture {
protected:
    void TearDown() override {
        // Hook and name are process-wide, so they are cleared before the base class resets the
        // factory; otherwise the failure would carry over into later tests.
        draxel::entrypoint::setTestHook(nullptr);
        g_failing = nullptr;
        ConfigFixture::TearDown();
    }
    void failIn(const char* entryPoint) {
        // Only the pointer is kept, so the name has to outlive the test body; the tests pass
        // string literals.
        g_failing = entryPoint;
        draxel::entrypoint::setTestHook(&failSelected);
    }
};

// The library loader calls the real exported Inject* functions; one of them
// failing leaves the others injected and its own service absent.
TEST_F(EntryPointTest, AThrowingInjectionIsContainedAndTheOthersStillRun) {
    // The hook has to be in place before the first service lookup, because that lookup is what
    // triggers the injection.
    failIn("InjectConfigService");
    draxellogger::LogCapture capture(draxellogger::Level::Error);
    createFactory();
    EXPECT_NO_THROW(factory->getService<SystemService>());
    EXPECT_TRUE(factory->getService<SystemService>());
    EXPECT_TRUE(factory->getService<VynCall>());
    // 1300 is the id of the configuration service, whose injection was made to fail.
    EXPECT_FALSE(factory->getService(1300));
    // The text after the colon is what failSelected() threw. A count of one after several lookups
    // shows that the failed injection is not repeated on each miss.
    EXPECT_EQ(capture.count("The entry point InjectConfigService failed: cannot start InjectConfigService"), 1u);
}

TEST_F(EntryPointTest, GetFactoryThatFailsAnswersNull) {
    failIn("GetFactory");
    draxellogger::LogCapture capture(draxellogger::Level::Error);
    const wchar_t* name = nullptr;
    // A non-null start value proves that GetFactory itself writes null on failure; the pointer is
    // only compared, never followed.
    ServiceFactory* answered = reinterpret_cast<ServiceFactory*>(1);
    GetFactory(&name, &answered);
    EXPECT_EQ(answered, nullptr);
    // The name is filled in even though the factory could not be supplied.
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::wstring(name), L"QueltoServiceFactory");
    EXPECT_TRUE(capture.contains("The entry point GetFactory failed"));

    draxel::entrypoint::setTestHook(nullptr);
    // With the hook gone the same call succeeds, and a caller that does not want the name may pass
    // null for it.
    GetFactory(nullptr, &answered);
    EXPECT_NE(answered, nullptr);
}

TEST(EntryPointBoundary, BodiesThatThrowGiveTheFailureValue) {
    draxellogger::LogCapture capture(draxellogger::Level::Error);
    EXPECT_EQ(draxel::runEntryPoint("answers", -1, [] { return 5; }), 5);
    EXPECT_EQ(draxel::runEntryPoint("standard", -1, []() -> int { throw std::logic_error("broken"); }), -1);
    // An int has no what() text, so this takes the path for exceptions not derived from
    // std::exception.
    EXPECT_EQ(draxel::runEntryPoint("unknown", -1, []() -> int { throw 3; }), -1);
    // Bodies without a result take no failure value: the call answers true on completion and false
    // after a throw.
    EXPECT_TRUE(draxel::runEntryPoint("void", [] {}));
    EXPECT_FALSE(draxel::runEntryPoint("void-throws", [] { throw std::bad_alloc(); }));
    EXPECT_FALSE(capture.contains("The entry point answers"));
    EXPECT_TRUE(capture.contains("The entry point standard failed: broken"));
    EXPECT_TRUE(capture.contains("The entry point unknown failed: an exception of unknown type"));
    EXPECT_TRUE(capture.contains("The entry point void-throws failed"));
}

}  // namespace
