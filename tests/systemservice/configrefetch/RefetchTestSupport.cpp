/*
 * Gives each test a system service registered in the factory, and runs the queued dispatcher tasks
 * on the test's own thread. Setting a key pumps the queue at once, so tasks queued by the change
 * have run when the call returns. The recording consumer locks its labels because expiries arrive
 * through the shared pool while the test thread reads them.
 */
#include "RefetchTestSupport.h"

#include <algorithm>

#include "TestSupport.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"

namespace refetchtest {

void RecordingConsumer::onRefetchConfigEvent(const std::string& label) {
    draxel::ScopedLock lock(mutex_);
    labels_.push_back(label);
}

std::vector<std::string> RecordingConsumer::labels() const {
    draxel::ScopedLock lock(mutex_);
    return labels_;
}

std::size_t RecordingConsumer::count() const {
    draxel::ScopedLock lock(mutex_);
    return labels_.size();
}

void RefetchTest::SetUp() {
    CallControlTest::SetUp();
    // A fatal failure in the base only returns from the base, so it is checked before anything is
    // built on its factory.
    if (HasFatalFailure()) return;
    startConfigService();
    if (HasFatalFailure()) return;
    system = std::make_shared<DraxelUnified::SystemServiceImpl>(factory());
    factory()->setService<DraxelUnified::SystemService>(DraxelUnified::SystemServiceImpl::kTypeId, system);
}

void RefetchTest::TearDown() {
    if (factory()) {
        pump();
        factory()->setService<DraxelUnified::SystemService>(DraxelUnified::SystemServiceImpl::kTypeId,
                                                            std::shared_ptr<DraxelUnified::SystemService>());
    }
    system.reset();
    CallControlTest::TearDown();
}

void RefetchTest::pump() {
    auto dispatcher = factory()->getServicesDispatcher();
    // The size is read again after each task, so tasks posted by a running task are run too.
    while (dispatcher->getQueueSize() > 0) {
        dispatcher->pumpNext();
        ranTasks.push_back(dispatcher->getLastTaskName());
    }
}

std::size_t RefetchTest::ran(const std::string& task) const {
    return static_cast<std::size_t>(std::count(ranTasks.begin(), ranTasks.end(), task));
}

void RefetchTest::set(const wchar_t* key, const wchar_t* value) {
    ASSERT_TRUE(configuration()->setConfig(key, value));
    pump();
}

bool RefetchTest::pumpUntil(const std::function<bool()>& condition, std::chrono::seconds limit) {
    return zarviktest::waitFor(
        [&] {
            pump();
            return condition();
        },
        limit);
}

}  // namespace refetchtest
