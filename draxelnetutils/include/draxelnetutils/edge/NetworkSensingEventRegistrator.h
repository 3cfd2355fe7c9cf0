#pragma once
// Attaches a network sensing observer to the edge detection controller as
// soon as the edge subsystem exists, retrying on a background timer until it
// does.

#include <cstdint>
#include <memory>

#include "draxel/Mutex.h"
#include "draxel/ThreadAnnotations.h"
#include "draxelnetutils/common/BackgroundTimer.h"
#include "draxelnetutils/edge/EdgeDetectionController.h"

namespace draxel {
namespace edge {

class NetworkSensingEventRegistrator : public common::BackgroundTimerCallback,
                                       public std::enable_shared_from_this<NetworkSensingEventRegistrator> {
public:
    static constexpr std::int64_t kRetryIntervalInSeconds = 5;

    // Null for an expired observer (no timer is created). The caller then
    // calls doRegistration itself.
    static std::shared_ptr<NetworkSensingEventRegistrator> build(std::weak_ptr<NetworkSensingObserver> observer);
    // With the given timer and a preset detection controller (may be null).
    static std::shared_ptr<NetworkSensingEventRegistrator> buildForTesting(
        std::weak_ptr<NetworkSensingObserver> observer, std::shared_ptr<common::BackgroundTimer> timer,
        std::shared_ptr<EdgeDetectionController> detectionController);

    // Use build(); public only for std::make_shared.
    NetworkSensingEventRegistrator(std::weak_ptr<NetworkSensingObserver> observer,
                                   std::shared_ptr<common::BackgroundTimer> timer,
                                   std::shared_ptr<EdgeDetectionController> detectionController);

    // Before the edge subsystem is built: arms the timer for a retry in
    // kRetryIntervalInSeconds (holding this registrator weakly, so dropping
    // it cancels the retries) and answers false. Otherwise registers the
    // observer with the detection controller and answers true; false, with
    // no retry, when the edge state has no controller. Any thread.
    virtual bool doRegistration(std::shared_ptr<NetworkSensingObserver> observer);
    // The retry, on the background timer's thread: registers the observer
    // unless it has expired.
    void onTimer() override;

private:
    const std::weak_ptr<NetworkSensingObserver> observer_;
    const std::shared_ptr<common::BackgroundTimer> timer_;
    draxel::Mutex mutex_;
    std::shared_ptr<EdgeDetectionController> detectionController_ GUARDED_BY(mutex_);
};

}  // namespace edge
}  // namespace draxel
