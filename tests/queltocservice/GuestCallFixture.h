#pragma once
// What the guest-call tests share: a factory whose services dispatcher is
// bound to the test thread, and a way to run a call on another thread.

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <thread>

#include "servicesframework/UnifiedException.h"
#include "servicesframework/UnifiedFactory.h"

namespace guestcalltest {

class GuestCallFixture : public ::testing::Test {
protected:
    std::shared_ptr<DraxelUnified::UnifiedFactory> factory = std::make_shared<DraxelUnified::UnifiedFactory>();
};

enum class OffDispatcher { Answered, Refused, OtherFailure };

// Runs `f` on a thread of its own: whether it answered, threw the
// dispatcher-access exception, or failed otherwise.
template <typename F>
OffDispatcher runOffDispatcher(F&& f) {
    OffDispatcher outcome = OffDispatcher::OtherFailure;
    std::thread thread([&] {
        try {
            f();
            outcome = OffDispatcher::Answered;
        } catch (const DraxelUnified::DispatcherAccessExceptionImpl&) {
            outcome = OffDispatcher::Refused;
        } catch (...) {
            outcome = OffDispatcher::OtherFailure;
        }
    });
    thread.join();
    return outcome;
}

}  // namespace guestcalltest
