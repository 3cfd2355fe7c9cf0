#pragma once
// Name resolution restricted to IPv4. Any thread.

#include "commonmedia/ICMOSFactory.h"

class CMAndroidNetworkUtils final : public ICMNetworkUtils {
public:
    std::list<std::string> toListofIp4Address(const std::string& host) override;
    std::list<std::pair<std::string, bool>> toListofIpAddress(const std::string& host) override;
};
