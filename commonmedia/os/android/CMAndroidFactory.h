/*
 * Hands out the platform services as shared pointers: the network utilities and video profile
 * settings are made on first request and then shared, while each createTimer or createUdpSocket
 * call gives the caller a new object.
 */
#pragma once
// The platform factory. Any thread; the lazily made members are made under
// the factory's mutex.

#include <memory>

#include "commonmedia/ICMOSFactory.h"
#include "draxel/Mutex.h"

// Forward declarations are enough here, because shared_ptr members may hold incomplete types.
class CMAndroidVideoProfileSettings;
class CMAndroidNetworkUtils;

class CMAndroidFactory final : public ICMOSFactory {
public:
    CMAndroidFactory() = default;
    CMAndroidFactory(const CMAndroidFactory&) = delete;
    CMAndroidFactory& operator=(const CMAndroidFactory&) = delete;

    std::shared_ptr<ICMNetworkUtils> getNetworkUtils() override;
    std::shared_ptr<ICMTimer> createTimer() override;
    std::shared_ptr<ICMVideoProfileSettings> getVideoProfileSettings() override;
    std::shared_ptr<ICMUdpSocket> createUdpSocket() override;

private:
    draxel::Mutex mutex_;
    std::shared_ptr<CMAndroidVideoProfileSettings> videoProfileSettings_ GUARDED_BY(mutex_);
    std::shared_ptr<CMAndroidNetworkUtils> networkUtils_ GUARDED_BY(mutex_);
};
