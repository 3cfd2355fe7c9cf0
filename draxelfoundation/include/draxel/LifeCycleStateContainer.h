#pragma once
// A current life-cycle state guarded by a read-write lock, with the table of
// legal transitions.

#include <memory>

#include "draxel/RWLock.h"

namespace Lifecycle {

enum STATES {
    STOPPED = 0,
    STARTING = 1,
    STARTED = 2,
    STOPPING = 3,
};

class LifeCycleTransitions {
public:
    // True when moving from `current` to `next` is legal:
    // STOPPED -> STARTING -> STARTED -> STOPPING -> STOPPED, and
    // STARTING -> STOPPING.
    bool checkLegalTransition(STATES next, STATES current) const;
};

template <typename State, typename Transitions>
class StateContainer {
public:
    explicit StateContainer(std::unique_ptr<Transitions> transitions) : m_transitions(std::move(transitions)) {}
    virtual ~StateContainer() = default;
    StateContainer(const StateContainer&) = delete;
    StateContainer& operator=(const StateContainer&) = delete;

    State getState() {
        draxel::ScopedReadRWLock lock(m_lock);
        return m_state;
    }

    State getPreviousState() {
        draxel::ScopedReadRWLock lock(m_lock);
        return m_previousState;
    }

    // Moves to `next` when the transition is legal; answers whether it was.
    bool setState(State next) {
        draxel::ScopedWriteRWLock lock(m_lock);
        if (!m_transitions || !m_transitions->checkLegalTransition(next, m_state)) {
            return false;
        }
        m_previousState = m_state;
        m_state = next;
        return true;
    }

private:
    draxel::RWLock m_lock;
    State m_state GUARDED_BY(m_lock) = static_cast<State>(0);
    State m_previousState GUARDED_BY(m_lock) = static_cast<State>(0);
    std::unique_ptr<Transitions> m_transitions;
};

class LifeCycleStateContainer : public StateContainer<STATES, LifeCycleTransitions> {
public:
    LifeCycleStateContainer();
};

}  // namespace Lifecycle
