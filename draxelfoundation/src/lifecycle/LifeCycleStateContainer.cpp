/*
 * Lets the lifecycle move from STOPPED through STARTING, STARTED and STOPPING back to STOPPED,
 * with a shortcut from STARTING to STOPPING; staying in the same state is refused.
 */
#include "draxel/LifeCycleStateContainer.h"

namespace Lifecycle {

bool LifeCycleTransitions::checkLegalTransition(STATES next, STATES current) const {
    switch (current) {
        case STOPPED:
            return next == STARTING;
        case STARTING:
            return next == STARTED || next == STOPPING;
        case STARTED:
            return next == STOPPING;
        case STOPPING:
            return next == STOPPED;
    }
    return false;  // any value above 3
}

LifeCycleStateContainer::LifeCycleStateContainer()
    : StateContainer<STATES, LifeCycleTransitions>(std::make_unique<LifeCycleTransitions>()) {}

}  // namespace Lifecycle
