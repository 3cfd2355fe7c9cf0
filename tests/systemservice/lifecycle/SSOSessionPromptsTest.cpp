// The single sign-on prompt state of the life cycle: the suppression count,
// the refresh-token arrival flag and the two prompt callback lists.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "SSOSessionPrompts.h"
#include "draxellogger/DraxelLogger.h"
#include "systemservice_interface/RefreshTokenAboutToExpirePromptCallback.h"
#include "systemservice_interface/SSOSessionExpiryPromptCallback.h"

using namespace DraxelUnified;

namespace {

class CountingExpiryPrompt : public SSOSessionExpiryPromptCallback {
public:
    void OnSSOSessionExpiryPromptRequired() override {
        ++calls;
        // Runs after the count has gone up, so a hook that unregisters its own callback doesn't
        // lose the call being made.
        if (during) during();
    }
    std::atomic<int> calls{0};
    std::function<void()> during;
};

class CountingRefreshPrompt : public RefreshTokenAboutToExpirePromptCallback {
public:
    void OnRefreshTokenAboutToExpirePromptRequired() override { ++calls; }
    // Atomic because the racing test delivers from two threads.
    std::atomic<int> calls{0};
};

TEST(SSOSessionPromptsTest, SuppressionCountsUpAndDownAndNeverBelowZero) {
    using U = SSOSessionPrompts::Unsuppressed;
    SSOSessionPrompts prompts;
    EXPECT_EQ(prompts.unsuppress(), U::AlreadyZero);
    EXPECT_EQ(prompts.suppress(), 1u);
    EXPECT_EQ(prompts.suppress(), 2u);
    // Each row is the expected result and the count after that call. From 2 the calls give 1, then
    // 0, then stay at 0; an unsigned count that went on down would wrap to a huge value and
    // suppress the prompts.
    const std::vector<std::pair<U, std::uint32_t>> steps{
        {U::StillSuppressed, 1}, {U::ReachedZero, 0}, {U::AlreadyZero, 0}, {U::AlreadyZero, 0}};
    for (const auto& [expected, count] : steps) {
        EXPECT_EQ(prompts.unsuppress(), expected);
        EXPECT_EQ(prompts.suppressionCount(), count);
    }
}

TEST(SSOSessionPromptsTest, ExpiryPromptListKeepsDuplicatesAndDropsOneEntryPerUnregister) {
    SSOSessionPrompts prompts;
    auto twice = std::make_shared<CountingExpiryPrompt>();
    auto gone = std::make_shared<CountingExpiryPrompt>();
    prompts.registerExpiryPromptCallback(twice);
    prompts.registerExpiryPromptCallback(gone);
    prompts.registerExpiryPromptCallback(twice);
    gone.reset();
    {
        draxellogger::LogCapture capture(draxellogger::Level::Debug);
        // The return value counts entries called, not distinct callbacks: the two entries of the
        // same object give 2, and the expired one gives nothing.
        EXPECT_EQ(prompts.fireExpiryPrompt(), 2u);
        EXPECT_TRUE(capture.contains("Prompt Providers size: 3 (Valid: 2, Invalid: 1)"));
        EXPECT_TRUE(capture.contains("Deleting invalid SSOSessionExpiryPromptCallback"));
    }
    EXPECT_EQ(twice->calls, 2);
    EXPECT_EQ(prompts.expiryPromptEntryCount(), 2u);

    // Takes one of the two entries, so the next firing adds a single call and the total goes from
    // 2 to 3.
    prompts.unregisterExpiryPromptCallback(twice);
    EXPECT_EQ(prompts.fireExpiryPrompt(), 1u);
    EXPECT_EQ(twice->calls, 3);

    // A callback may unregister itself while it is called (no lock held).
    twice->during = [&prompts, &twice] { prompts.unregisterExpiryPromptCallback(twice); };
    // The callback removes its last entry during this firing and is still counted as called; the
    // firing after it finds the list empty.
    EXPECT_EQ(prompts.fireExpiryPrompt(), 1u);
    EXPECT_EQ(prompts.fireExpiryPrompt(), 0u);

    draxellogger::LogCapture capture(draxellogger::Level::Error);
    prompts.registerExpiryPromptCallback(nullptr);
    prompts.unregisterExpiryPromptCallback(nullptr);
    EXPECT_TRUE(capture.contains("Can not register null SSO Session Expiry Prompt callback"));
    EXPECT_TRUE(capture.contains("Can not unregister null SSO Session Expiry Prompt callback"));
}

TEST(SSOSessionPromptsTest, RefreshTokenListDropsEveryEntryPerUnregisterAndAnArrivalIsDeliveredOnce) {
    SSOSessionPrompts prompts;
    auto twice = std::make_shared<CountingRefreshPrompt>();
    auto other = std::make_shared<CountingRefreshPrompt>();
    prompts.registerRefreshTokenPromptCallback(twice);
    prompts.registerRefreshTokenPromptCallback(other);
    prompts.registerRefreshTokenPromptCallback(twice);

    // Nothing arrived: nothing is delivered.
    EXPECT_FALSE(prompts.deliverArrivedRefreshTokenPrompt());
    prompts.markRefreshTokenPromptArrived();
    // Delivering takes the flag and calls each live entry. The second attempt returns false
    // because the flag is already cleared, so the counts stay at 2 and 1.
    EXPECT_TRUE(prompts.deliverArrivedRefreshTokenPrompt());
    EXPECT_FALSE(prompts.refreshTokenPromptArrived());
    EXPECT_FALSE(prompts.deliverArrivedRefreshTokenPrompt());
    EXPECT_EQ(twice->calls, 2);
    EXPECT_EQ(other->calls, 1);

    // Both entries go at once, 3 down to 1, unlike the expiry list, where one call removes one
    // entry.
    prompts.unregisterRefreshTokenPromptCallback(twice);
    EXPECT_EQ(prompts.refreshTokenPromptEntryCount(), 1u);
    // A gone callback is dropped at the next firing; with nobody left the
    // arrival is still taken.
    other.reset();
    prompts.markRefreshTokenPromptArrived();
    draxellogger::LogCapture capture(draxellogger::Level::Warning);
    // True means that an arrival was taken, not that a callback heard it: the only entry left has
    // expired, so a warning is logged and the entry is dropped.
    EXPECT_TRUE(prompts.deliverArrivedRefreshTokenPrompt());
    EXPECT_TRUE(capture.contains("No valid refresh token about to expire prompt callbacks found"));
    EXPECT_EQ(prompts.refreshTokenPromptEntryCount(), 0u);
    EXPECT_FALSE(prompts.refreshTokenPromptArrived());
}

// The engine's notification (mark, then deliver when nothing suppresses)
// racing with suppress/unsuppress cycles on another thread (deliver at the
// unsuppression to 0): every arrival is delivered, none twice.
TEST(SSOSessionPromptsTest, ArrivalsRacingWithUnsuppressionAreDeliveredOnceEach) {
    SSOSessionPrompts prompts;
    auto callback = std::make_shared<CountingRefreshPrompt>();
    prompts.registerRefreshTokenPromptCallback(callback);
    constexpr int kRounds = 2000;
    std::atomic<int> delivered{0};
    std::thread engine([&] {
        for (int i = 0; i < kRounds; ++i) {
            // The mark has to come before the count is read. If the engine then sees 1, the other
            // thread's unsuppress is still to come and will find the flag set; with the order
            // reversed, an arrival could be left with nobody to deliver it.
            prompts.markRefreshTokenPromptArrived();
            if (prompts.suppressionCount() == 0 && prompts.deliverArrivedRefreshTokenPrompt()) ++delivered;
        }
    });
    std::thread other([&] {
        for (int i = 0; i < kRounds; ++i) {
            prompts.suppress();
            // Only this thread suppresses, so the count moves between 0 and 1 and each unsuppress
            // here reaches zero.
            if (prompts.unsuppress() == SSOSessionPrompts::Unsuppressed::ReachedZero &&
                prompts.deliverArrivedRefreshTokenPrompt()) {
                ++delivered;
            }
        }
    });
    engine.join();
    other.join();
    EXPECT_EQ(prompts.suppressionCount(), 0u);
    // Holds even if the last mark fell inside a suppression, since the unsuppress that ends it
    // delivers.
    EXPECT_FALSE(prompts.refreshTokenPromptArrived());
    // Only bounds can be checked. A mark made while the flag is still set adds no second delivery,
    // so 2000 marks may give fewer than 2000 deliveries, but not more.
    EXPECT_GE(delivered.load(), 1);
    EXPECT_LE(delivered.load(), kRounds);
    // With one entry registered, each successful delivery makes exactly one call, so a difference
    // would mean an arrival was taken without a call or delivered twice.
    EXPECT_EQ(callback->calls.load(), delivered.load());
}

}  // namespace
