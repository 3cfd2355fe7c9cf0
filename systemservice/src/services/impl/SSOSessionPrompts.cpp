/*
 * Counts suppressions, keeps the arrival flag of the refresh-token prompt, and calls the
 * registered prompt callbacks. Registering adds to one of two lists; firing takes a snapshot of
 * that list's live callbacks and runs each through callPrompt on the firing thread. The delivery
 * path takes the arrival flag first and then fires the refresh-token list. Neither fire method
 * looks at the suppression count, so the caller decides from suppressionCount() or the result of
 * unsuppress() whether to prompt.
 */
#include "SSOSessionPrompts.h"

#include <exception>

#include "draxellogger/DraxelLogger.h"
#include "systemservice_interface/RefreshTokenAboutToExpirePromptCallback.h"
#include "systemservice_interface/SSOSessionExpiryPromptCallback.h"

namespace DraxelUnified {

namespace {
const draxellogger::Logger& kLog = draxellogger::getLogger("Life-Cycle-Logger");

// A prompt callback belongs to the user interface: what it throws is logged
// and the other callbacks are still called.
template <class Fn>
void callPrompt(const Fn& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        DLOG_ERROR(kLog, "A prompt callback failed: " << e.what());
    } catch (...) {
        DLOG_ERROR(kLog, "A prompt callback failed with an unknown exception");
    }
}
}  // namespace

// fetch_add returns the count before the addition, hence the + 1: the first call on a count of 0
// returns 1.
std::uint32_t SSOSessionPrompts::suppress() { return suppressionCount_.fetch_add(1) + 1; }

SSOSessionPrompts::Unsuppressed SSOSessionPrompts::unsuppress() {
    std::uint32_t current = suppressionCount_.load();
    // A plain fetch_sub at 0 would wrap to the largest uint32 value, so the count is lowered by
    // compare-and-swap. A failed exchange reloads current, and the zero check then runs again on
    // the fresh value.
    do {
        if (current == 0) {
            return Unsuppressed::AlreadyZero;
        }
    } while (!suppressionCount_.compare_exchange_weak(current, current - 1));
    // After a successful exchange current still holds the count before this call. From 2, one call
    // stores 1 and returns StillSuppressed, the next stores 0 and returns ReachedZero, and a third
    // returns AlreadyZero.
    return current == 1 ? Unsuppressed::ReachedZero : Unsuppressed::StillSuppressed;
}

void SSOSessionPrompts::registerExpiryPromptCallback(const std::shared_ptr<SSOSessionExpiryPromptCallback>& callback) {
    DLOG_DEBUG(kLog, "Registering SSO Session Expiry Prompt Callback");
    if (!callback) {
        DLOG_ERROR(kLog, "Can not register null SSO Session Expiry Prompt callback");
        return;
    }
    (void)expiryPromptCallbacks_.append(callback);
}

void SSOSessionPrompts::unregisterExpiryPromptCallback(
    const std::shared_ptr<SSOSessionExpiryPromptCallback>& callback) {
    DLOG_DEBUG(kLog, "Unregistering SSO Session Expiry Prompt Callback");
    if (!callback) {
        DLOG_ERROR(kLog, "Can not unregister null SSO Session Expiry Prompt callback");
        return;
    }
    (void)expiryPromptCallbacks_.remove(callback);
}

std::vector<std::shared_ptr<SSOSessionExpiryPromptCallback>> SSOSessionPrompts::validExpiryPromptCallbacks() {
    std::size_t invalid = 0;
    auto live = expiryPromptCallbacks_.snapshot(&invalid);
    // The total is rebuilt from the two counts: three entries with one callback gone log size 3,
    // valid 2, invalid 1.
    DLOG_DEBUG(kLog, "Prompt Providers size: " << live.size() + invalid << " (Valid: " << live.size()
                                               << ", Invalid: " << invalid << ")");
    if (invalid > 0) {
        DLOG_WARNING(kLog, "Deleting invalid SSOSessionExpiryPromptCallback");
    }
    return live;
}

std::size_t SSOSessionPrompts::fireExpiryPrompt() {
    DLOG_DEBUG(kLog, "Firing prompt providers");
    // The snapshot holds shared pointers, so a callback stays alive until the loop ends even if it
    // is unregistered meanwhile. The returned count includes callbacks that threw.
    const auto live = validExpiryPromptCallbacks();
    for (const auto& callback : live) {
        callPrompt([&callback] { callback->OnSSOSessionExpiryPromptRequired(); });
    }
    return live.size();
}

void SSOSessionPrompts::registerRefreshTokenPromptCallback(
    const std::shared_ptr<RefreshTokenAboutToExpirePromptCallback>& callback) {
    DLOG_DEBUG(kLog, "Register refresh token about to expire prompt callback");
    if (!callback) {
        DLOG_ERROR(kLog, "Can not register null refresh token about to expire prompt callback");
        return;
    }
    (void)refreshTokenPromptCallbacks_.append(callback);
}

void SSOSessionPrompts::unregisterRefreshTokenPromptCallback(
    const std::shared_ptr<RefreshTokenAboutToExpirePromptCallback>& callback) {
    DLOG_DEBUG(kLog, "Unregister refresh token about to expire prompt callback");
    if (!callback) {
        DLOG_ERROR(kLog, "Can not unregister null refresh token about to expire prompt callback");
        return;
    }
    // The empty body is intended: each remove() takes out one entry, and the loop ends at the
    // first call that finds none.
    while (refreshTokenPromptCallbacks_.remove(callback)) {
    }
}

bool SSOSessionPrompts::deliverArrivedRefreshTokenPrompt() {
    // Cleared before the calls (also when nobody is listed): a notification
    // that arrives meanwhile is kept for the next delivery.
    if (!refreshTokenPromptArrived_.exchange(false)) {
        return false;
    }
    // The number of callbacks called is not passed on, so true means that the flag was taken, even
    // when no callback was listed.
    fireRefreshTokenPrompt();
    return true;
}

std::size_t SSOSessionPrompts::fireRefreshTokenPrompt() {
    DLOG_DEBUG(kLog, "Fire refresh token about to expire prompt callbacks and clear the invalid callbacks");
    // The snapshot also drops the entries whose callback is gone.
    const auto live = refreshTokenPromptCallbacks_.snapshot();
    if (live.empty()) {
        DLOG_WARNING(kLog, "No valid refresh token about to expire prompt callbacks found");
        return 0;
    }
    for (const auto& callback : live) {
        callPrompt([&callback] { callback->OnRefreshTokenAboutToExpirePromptRequired(); });
    }
    return live.size();
}

}  // namespace DraxelUnified
