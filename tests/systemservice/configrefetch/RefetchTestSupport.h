#pragma once
// Shared pieces of the configuration refetch tests: the real configuration
// service and system service on the process-wide factory, whose services
// dispatcher the test thread pumps, simulated time for the timers, and a
// consumer that records the labels it is handed and where.

#include <pthread.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "CallControlTestSupport.h"
#include "configrefetch/RefetchConfigEventConsumer.h"
#include "draxel/Mutex.h"
#include "draxel/TimeSource.h"
#include "systemservice/service/SystemServiceImpl.h"

namespace refetchtest {

// Records each label with whether it came on the thread that made it.
class RecordingConsumer : public DraxelUnified::RefetchConfigEventConsumer {
public:
    void onRefetchConfigEvent(const std::string& label) override;
    std::vector<std::string> labels() const;
    std::size_t count() const;

private:
    mutable draxel::Mutex mutex_;
    std::vector<std::string> labels_;
};

class RefetchTest : public calltest::CallControlTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs the queued dispatcher tasks (and those they post), keeping their names.
    void pump();
    // How many tasks of that name have run.
    std::size_t ran(const std::string& task) const;
    // Sets a configuration key and runs what its change notifies.
    void set(const wchar_t* key, const wchar_t* value);
    // Pumps the dispatcher until `condition` holds (generous limit).
    [[nodiscard]] bool pumpUntil(const std::function<bool()>& condition,
                                 std::chrono::seconds limit = std::chrono::seconds(60));
    // Moves the simulated clocks by whole seconds.
    void advance(std::int64_t seconds) { time->advance(std::chrono::seconds(seconds)); }

    std::shared_ptr<draxel::ManualTimeSource> time = std::make_shared<draxel::ManualTimeSource>();
    std::shared_ptr<DraxelUnified::SystemServiceImpl> system;
    std::vector<std::string> ranTasks;
};

}  // namespace refetchtest
