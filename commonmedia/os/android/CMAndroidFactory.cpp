#include "os/android/CMAndroidFactory.h"

#include "draxel/Immortal.h"
#include "os/android/CMAndroidNetworkUtils.h"
#include "os/android/CMAndroidVideoProfileSettings.h"
#include "os/shared/CMDraxelTimer.h"
#include "os/shared/CMUdpSocket.h"

std::shared_ptr<ICMNetworkUtils> CMAndroidFactory::getNetworkUtils() {
    draxel::ScopedLock lock(mutex_);
    if (!networkUtils_) {
        networkUtils_ = std::make_shared<CMAndroidNetworkUtils>();
    }
    return networkUtils_;
}

std::shared_ptr<ICMTimer> CMAndroidFactory::createTimer() { return std::make_shared<CMDraxelTimer>(); }

std::shared_ptr<ICMVideoProfileSettings> CMAndroidFactory::getVideoProfileSettings() {
    draxel::ScopedLock lock(mutex_);
    if (!videoProfileSettings_) {
        videoProfileSettings_ = std::make_shared<CMAndroidVideoProfileSettings>();
    }
    return videoProfileSettings_;
}

std::shared_ptr<ICMUdpSocket> CMAndroidFactory::createUdpSocket() { return std::make_shared<CMUdpSocket>(); }

std::shared_ptr<ICMOSFactory> getOSFactory() {
    // Made once and kept until the process ends: pool and engine threads may
    // still ask for it during static destruction. The function-local static
    // gives the locked, checked-again creation.
    static draxel::Immortal<std::shared_ptr<ICMOSFactory>> factory(std::make_shared<CMAndroidFactory>());
    return *factory;
}
