// What the single sign-on engine tells the life cycle about the session
// after sign-in. The session's upkeep is not kept yet: each arrival is
// logged and changes nothing.

#include "draxellogger/DraxelLogger.h"
#include "systemservice/LifeCycleImpl.h"

namespace DraxelUnified {

namespace {
const draxellogger::Logger& kLog = draxellogger::getLogger("Life-Cycle-Logger");
}

void LifeCycleImpl::singleSignOnSessionExpired() { DLOG_INFO(kLog, "Single sign-on session expired"); }

void LifeCycleImpl::ssoSessionRestablishedCallback(ServiceEventVectorPtr events) {
    DLOG_INFO(kLog, "Single sign-on session established, events: " << (events ? events->size() : 0));
}

void LifeCycleImpl::singleSignOnRefreshTokenAboutToExpire() {
    DLOG_INFO(kLog, "Single sign-on refresh token about to expire");
}

}  // namespace DraxelUnified
