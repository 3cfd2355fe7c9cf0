#pragma once
// What remembers something for one sign-in attempt: registered with the
// discovery session (DiscoverySession.h), told to forget when a new attempt
// starts. Its own header so that the configuration retrieval's sessions can
// be observers without reaching the discovery session itself.

namespace DraxelUnified {

class DiscoverySessionObserver {
public:
    // Called on the thread that resets the session, outside the session's
    // lock.
    virtual void onSessionReset() = 0;
    virtual ~DiscoverySessionObserver() = default;
};

}  // namespace DraxelUnified
