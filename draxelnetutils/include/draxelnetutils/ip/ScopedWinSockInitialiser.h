#pragma once

namespace draxel {
namespace ip {

// Held around socket work, for platforms whose socket library needs start-up
// and clean-up. Nothing to do here.
class ScopedWinSockInitialiser {
public:
    ScopedWinSockInitialiser() {}
    ~ScopedWinSockInitialiser() {}
    ScopedWinSockInitialiser(const ScopedWinSockInitialiser&) = delete;
    ScopedWinSockInitialiser& operator=(const ScopedWinSockInitialiser&) = delete;

    bool isInitialised() const { return initialised_; }

private:
    bool initialised_ = false;
};

}  // namespace ip
}  // namespace draxel
