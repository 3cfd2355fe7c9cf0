#pragma once
// The OAuth state value that authorize requests carry in "&state=": a number
// in 1 .. 2147483647, drawn from the cryptographic random source when first
// asked for and kept until cleared or replaced by the value the single
// sign-on cache file holds. One object serves the whole process
// (SingleSignOnAuthenticationInfoStoreCache::processStateInfo()).
//
// Every member may be called on any thread.

#include <cstdint>

#include "draxel/Mutex.h"
#include "draxel/ThreadAnnotations.h"

namespace DraxelUnified {

class SSOStateInfo {
public:
    // The largest positive signed 32-bit value.
    static constexpr std::uint32_t kUpperBound = 2147483647u;

    // Draws an identifier.
    SSOStateInfo();
    SSOStateInfo(const SSOStateInfo&) = delete;
    SSOStateInfo& operator=(const SSOStateInfo&) = delete;

    // The identifier; draws one (1 .. kUpperBound) when none is set. Never 0.
    std::uint32_t getStateId();
    // Keeps `stateId` when it lies in 1 .. kUpperBound; otherwise changes
    // nothing and answers false.
    [[nodiscard]] bool setStateId(std::uint32_t stateId);
    // Whether an identifier is set.
    bool getStateIdStatus();
    // Forgets the identifier; the next getStateId() draws a new one.
    void clear();

    static bool isValidStateId(std::uint32_t stateId) { return stateId != 0 && stateId <= kUpperBound; }

private:
    draxel::Mutex mutex_;
    std::uint32_t stateId_ GUARDED_BY(mutex_) = 0;
    bool stateIdSet_ GUARDED_BY(mutex_) = false;
};

}  // namespace DraxelUnified
