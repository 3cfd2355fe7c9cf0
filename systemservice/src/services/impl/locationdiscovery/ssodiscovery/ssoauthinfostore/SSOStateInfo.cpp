/*
 * Guards one 32-bit identifier and its set flag with a mutex, so the pair changes as one.
 * Construction already draws an identifier, so a new object reports one as set until clear() is
 * called; later draws happen inside getStateId(), on demand.
 */
#include "locationdiscovery/ssodiscovery/ssoauthinfostore/SSOStateInfo.h"

#include "zarvikcoreutils/Random.h"

namespace DraxelUnified {

SSOStateInfo::SSOStateInfo() { (void)getStateId(); }

std::uint32_t SSOStateInfo::getStateId() {
    draxel::ScopedLock lock(mutex_);
    // Checked and drawn under one lock, so two threads asking at once get the same number.
    if (!stateIdSet_) {
        // 0 .. kUpperBound - 1 from the cryptographic source, so never 0 once shifted.
        stateId_ = ZarvikCoreUtils::Random().getRandom(kUpperBound - 1) + 1;
        stateIdSet_ = true;
    }
    return stateId_;
}

bool SSOStateInfo::setStateId(std::uint32_t stateId) {
    if (!isValidStateId(stateId)) {
        return false;
    }
    draxel::ScopedLock lock(mutex_);
    stateId_ = stateId;
    stateIdSet_ = true;
    return true;
}

bool SSOStateInfo::getStateIdStatus() {
    draxel::ScopedLock lock(mutex_);
    return stateIdSet_;
}

void SSOStateInfo::clear() {
    draxel::ScopedLock lock(mutex_);
    stateId_ = 0;
    stateIdSet_ = false;
}

}  // namespace DraxelUnified
