/*
 * Keeps a randomly spread, self-renewing delay running and tells a weakly held consumer each time
 * it expires. start() stores the consumer, reads the interval, arms timer_ and then subscribes to
 * the key; from there onTimer() and configRefetchIntervalChanged() set the later delays. Both use
 * the stored intervalHours_, but only start() and the change callback read it anew from the
 * configuration. Calls into the timer, the notifier and the consumer are made outside mutex_,
 * which is why values are first copied or swapped into locals.
 */
#include "configrefetch/LongRunningTimer.h"

#include <chrono>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>

#include "configrefetch/RefetchConfigEventConsumer.h"
#include "draxel/TaskSafety.h"
#include "draxellogger/DraxelLogger.h"
#include "servicesframework/PropertyNotifier.h"
#include "systemservice/records/ConfigurationServiceProvider.h"

namespace DraxelUnified {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("config-refetch");

const wchar_t kIntervalKey[] = L"ConfigRefetchInterval";

// The whole text as an unsigned decimal number; false for anything else
// (empty, signs, blanks, other characters, too large for 64 bits).
bool parseUnsigned(const std::string& text, std::uint64_t& value) {
    if (text.empty()) return false;
    std::uint64_t result = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so result never wraps. With 1844674407370955161 read so far, a
        // next digit 5 gives exactly the 64-bit maximum and passes, while a 6 lowers the bound to
        // 1844674407370955160 and is refused.
        if (result > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
        result = result * 10 + digit;
    }
    value = result;
    return true;
}

}  // namespace

std::uint32_t refetchRandomSeed(const std::shared_ptr<draxel::TimeSource>& time) {
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(draxel::wallNow(time.get()).time_since_epoch()).count();
    // 2147483647 is the modulus of std::minstd_rand0, so the result is a state that generator can
    // hold. A first remainder of 2147483650 gives seed 3; 2147483647 gives 0 and is returned as 1.
    const auto seed = (static_cast<std::uint64_t>(ns) % 0xFFFFFFFFULL) % 2147483647ULL;
    return seed == 0 ? 1U : static_cast<std::uint32_t>(seed);
}

std::shared_ptr<LongRunningTimer> LongRunningTimer::build(std::shared_ptr<ConfigurationServiceProvider> configuration,
                                                          std::shared_ptr<draxel::TimeSource> time) {
    // Copies the time source, because the next statement moves it away; the two lines cannot be
    // swapped.
    auto timer = std::make_shared<draxel::common::BackgroundTimer>(time);
    return std::make_shared<LongRunningTimer>(std::move(configuration), std::move(timer), std::move(time));
}

LongRunningTimer::LongRunningTimer(std::shared_ptr<ConfigurationServiceProvider> configuration,
                                   std::shared_ptr<draxel::common::BackgroundTimer> timer,
                                   std::shared_ptr<draxel::TimeSource> time)
    : configuration_(std::move(configuration)), timer_(std::move(timer)), random_(refetchRandomSeed(time)) {}

// Cancels the delay first, then drops the subscription. Nothing may leave a destructor as an
// exception, since that would end the process, so failures are only logged.
LongRunningTimer::~LongRunningTimer() {
    try {
        if (timer_) timer_->cancelTimer();
        std::shared_ptr<PropertyNotifierConnection> connection;
        {
            draxel::ScopedLock lock(mutex_);
            connection.swap(intervalConnection_);
        }
        if (connection) connection->disconnect();
    } catch (const std::exception& e) {
        DLOG_ERROR(kLog, "Ending the LongRunningTimer failed: " << e.what());
    } catch (...) {
        DLOG_ERROR(kLog, "Ending the LongRunningTimer failed");
    }
}

// Text "6" gives 6, "2" gives 4 with a warning, and "4h" or a number beyond 64 bits gives 8. The
// result is compared with the value in use, which begins at 8, so a first read of 8 reports no
// change.
bool LongRunningTimer::setConfigRefetchIntervalFromConfig() {
    const std::string text = configuration_ ? configuration_->getConfigValue(kIntervalKey) : std::string();
    std::uint64_t parsed = 0;
    if (!parseUnsigned(text, parsed)) parsed = static_cast<std::uint64_t>(kDefaultIntervalHours);
    std::int64_t hours = 0;
    if (parsed < static_cast<std::uint64_t>(kMinimumIntervalHours)) {
        DLOG_WARNING(kLog, "ConfigRefetchInterval : " << parsed
                                                      << " is too low, the interval will be set to the minimum "
                                                         "allowed value : "
                                                      << kMinimumIntervalHours << " hours");
        hours = kMinimumIntervalHours;
    } else {
        // The comparison is done unsigned, before the cast, so a huge value is capped instead of
        // turning negative.
        hours = parsed > static_cast<std::uint64_t>(kMaximumIntervalHours) ? kMaximumIntervalHours
                                                                           : static_cast<std::int64_t>(parsed);
        DLOG_INFO(kLog, "Setting ConfigRefetchInterval to : " << hours << " hours");
    }
    const bool changed = hours != intervalHours_;
    intervalHours_ = hours;
    return changed;
}

std::int64_t LongRunningTimer::getRandomTime() {
    // An interval of 8 draws from 25200 to 32400 seconds, both ends included, which is 7 to 9
    // hours. The interval is at least 4, so the delay stays positive.
    const std::int64_t from = (intervalHours_ - 1) * 3600;
    std::uniform_int_distribution<std::int64_t> seconds(from, from + 7200);
    return seconds(random_);
}

bool LongRunningTimer::start(const std::shared_ptr<RefetchConfigEventConsumer>& consumer) {
    if (!consumer) {
        DLOG_WARNING(kLog, "eventConsumer parameter is null");
        return false;
    }
    std::shared_ptr<PropertyNotifierConnection> previous;
    std::int64_t delay = 0;
    {
        draxel::ScopedLock lock(mutex_);
        consumer_ = consumer;
        previous.swap(intervalConnection_);
    }
    // Disconnects with mutex_ released, as the notifier's callback takes that mutex too. A
    // repeated start() thus ends the old subscription before making a new one.
    if (previous) previous->disconnect();
    {
        draxel::ScopedLock lock(mutex_);
        // The answer is ignored: start() arms the timer whether or not the interval changed.
        setConfigRefetchIntervalFromConfig();
        delay = getRandomTime();
    }
    DLOG_INFO(kLog, "Setting LongRunningTimer for " << delay << " seconds");
    // Only a weak pointer is handed over, so a pending delay does not keep this object alive. It
    // requires an object owned by a shared_ptr, as build() makes it.
    timer_->setTimer(weak_from_this(), delay);
    auto connection =
        configuration_
            ? configuration_->getConfigNotifier(
                  kIntervalKey,
                  draxel::safeTask(this, [](LongRunningTimer& self) { self.configRefetchIntervalChanged(); }))
            : nullptr;
    draxel::ScopedLock lock(mutex_);
    intervalConnection_ = std::move(connection);
    return true;
}

// Re-arms before calling the consumer, so a slow or throwing consumer cannot keep the next delay
// from being set. A consumer that is gone does not stop the cycle either.
void LongRunningTimer::onTimer() {
    std::int64_t delay = 0;
    std::shared_ptr<RefetchConfigEventConsumer> consumer;
    {
        draxel::ScopedLock lock(mutex_);
        delay = getRandomTime();
        // The strong reference keeps the consumer alive for the call below, after mutex_ is
        // released.
        consumer = consumer_.lock();
    }
    DLOG_INFO(kLog, "timer fired, setting another LongRunningTimer for " << delay << " seconds");
    timer_->setTimer(weak_from_this(), delay);
    if (!consumer) {
        DLOG_ERROR(kLog, "Unable to get strong reference for event sink");
        return;
    }
    consumer->onRefetchConfigEvent(ConfigRefetchEventLabel::kLongRunningTimer);
}

// The new interval is stored even when no delay is pending. A replaced delay counts from now:
// after 6 hours of waiting, a change to 12 means another 11 to 13 hours. Going from "2" to "3"
// changes nothing, since both become 4.
void LongRunningTimer::configRefetchIntervalChanged() {
    const bool timerSet = timer_->isSet();
    bool changed = false;
    std::int64_t delay = 0;
    {
        draxel::ScopedLock lock(mutex_);
        changed = setConfigRefetchIntervalFromConfig();
        if (timerSet && changed) delay = getRandomTime();
    }
    if (timerSet && changed) {
        DLOG_INFO(kLog, "ConfigRefetchInterval changed, setting LongRunningTimer for " << delay << " seconds");
        timer_->setTimer(weak_from_this(), delay);
        return;
    }
    DLOG_INFO(kLog, "not setting timer because of conditions : timer started = "
                        << (timerSet ? 1 : 0) << " refetch interval changed = " << (changed ? 1 : 0));
}

// Gives the limited value in use, not the configured text; 8 before the first read.
std::int64_t LongRunningTimer::getConfigRefetchInterval() const {
    draxel::ScopedLock lock(mutex_);
    return intervalHours_;
}

bool LongRunningTimer::isTimerSet() const { return timer_->isSet(); }

}  // namespace DraxelUnified
