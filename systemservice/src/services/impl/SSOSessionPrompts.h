#pragma once
// The life cycle's single sign-on prompt state: the suppression counter of
// the session-expiry prompt, the flag of a refresh-token prompt that arrived
// while suppressed, whether the expiry prompt has fired, and the two lists of
// prompt callbacks.
//
// Threading:
// - The suppression counter and the arrival flag are atomic (not posted to
//   the dispatcher): SuppressSSOSessionExpiryPrompt and the engine's
//   refresh-token notification arrive on other threads, the unsuppression on
//   the services dispatcher. A refresh-token prompt is delivered exactly once
//   per arrival: whoever takes the flag (takeRefreshTokenPromptArrived) fires.
// - promptFired is for the services dispatcher thread only (not guarded).
// - Both callback lists may be changed from any thread; each is a
//   draxel::WeakObserverList (its own short lock), and callbacks are called
//   on the calling thread after that lock is released.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "draxel/ObserverList.h"

namespace DraxelUnified {

class SSOSessionExpiryPromptCallback;
class RefreshTokenAboutToExpirePromptCallback;

class SSOSessionPrompts {
public:
    enum class Unsuppressed {
        AlreadyZero,      // the count was 0: nothing changed
        StillSuppressed,  // one less, but not yet 0
        ReachedZero       // this call brought the count to 0
    };

    SSOSessionPrompts() = default;
    SSOSessionPrompts(const SSOSessionPrompts&) = delete;
    SSOSessionPrompts& operator=(const SSOSessionPrompts&) = delete;

    // --- suppression (any thread) ---
    // Adds one; returns the new count.
    std::uint32_t suppress();
    // Takes one away unless the count is 0 (it never goes below 0).
    [[nodiscard]] Unsuppressed unsuppress();
    [[nodiscard]] std::uint32_t suppressionCount() const { return suppressionCount_.load(); }

    // --- refresh-token arrival flag (any thread) ---
    void markRefreshTokenPromptArrived() { refreshTokenPromptArrived_.store(true); }
    [[nodiscard]] bool refreshTokenPromptArrived() const { return refreshTokenPromptArrived_.load(); }
    // Takes the flag: when it was set, clears it and fires the refresh-token
    // prompt (fireRefreshTokenPrompt) on the calling thread, and returns
    // true. Of two threads that race here, one delivers.
    bool deliverArrivedRefreshTokenPrompt();

    // --- expiry prompt fired (services dispatcher thread) ---
    [[nodiscard]] bool promptFired() const { return promptFired_; }
    void setPromptFired(bool fired) { promptFired_ = fired; }

    // --- session-expiry prompt callbacks (any thread) ---
    // Appends (a callback registered twice is held and called twice); null is
    // refused with an error log.
    void registerExpiryPromptCallback(const std::shared_ptr<SSOSessionExpiryPromptCallback>& callback);
    // Removes the first entry of `callback` (one entry only); null is refused
    // with an error log.
    void unregisterExpiryPromptCallback(const std::shared_ptr<SSOSessionExpiryPromptCallback>& callback);
    // The live callbacks in list order; gone ones are dropped (logged).
    [[nodiscard]] std::vector<std::shared_ptr<SSOSessionExpiryPromptCallback>> validExpiryPromptCallbacks();
    // Calls OnSSOSessionExpiryPromptRequired on every live callback, in list
    // order, on the calling thread. Returns how many were called.
    std::size_t fireExpiryPrompt();

    // --- refresh-token prompt callbacks (any thread) ---
    // Appends (no duplicate check); null is refused with an error log.
    void registerRefreshTokenPromptCallback(const std::shared_ptr<RefreshTokenAboutToExpirePromptCallback>& callback);
    // Removes every entry of `callback`; null is refused with an error log.
    void unregisterRefreshTokenPromptCallback(const std::shared_ptr<RefreshTokenAboutToExpirePromptCallback>& callback);
    // Calls OnRefreshTokenAboutToExpirePromptRequired on every live callback,
    // in list order, on the calling thread; gone entries are dropped (a
    // warning when none is left). Returns how many were called. Leaves the
    // arrival flag alone.
    std::size_t fireRefreshTokenPrompt();

    [[nodiscard]] std::size_t expiryPromptEntryCount() const { return expiryPromptCallbacks_.entryCount(); }
    [[nodiscard]] std::size_t refreshTokenPromptEntryCount() const { return refreshTokenPromptCallbacks_.entryCount(); }

private:
    std::atomic<std::uint32_t> suppressionCount_{0};
    std::atomic<bool> refreshTokenPromptArrived_{false};
    bool promptFired_ = false;
    draxel::WeakObserverList<SSOSessionExpiryPromptCallback> expiryPromptCallbacks_;
    draxel::WeakObserverList<RefreshTokenAboutToExpirePromptCallback> refreshTokenPromptCallbacks_;
};

}  // namespace DraxelUnified
