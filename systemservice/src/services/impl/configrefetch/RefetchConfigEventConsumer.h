#pragma once
// The event labels of the configuration refetch and the interface through
// which their producers hand them to the refetch handler.
//
// Labels are compared case-sensitively; any other text is invalid. A
// discovery-only label repeats discovery and the capability checks but tells
// no application callback and does not restart the long-running timer.

#include <string>

namespace DraxelUnified {

namespace ConfigRefetchEventLabel {

constexpr const char kLongRunningTimer[] = "LongRunningTimer";
constexpr const char kClientInitiated[] = "ClientInitiated";
constexpr const char kLoggedIn[] = "LoggedIn";
constexpr const char kCredentialVerified[] = "CredentialVerified";
constexpr const char kIpInterfaceChanged[] = "IpInterfaceChanged";
constexpr const char kNetworkInterfaceMightHaveDropped[] = "hintNetworkInterfaceMightHaveDropped";

// Any thread.
[[nodiscard]] bool isValid(const std::string& label);
[[nodiscard]] bool isDiscoveryOnly(const std::string& label);

}  // namespace ConfigRefetchEventLabel

class RefetchConfigEventConsumer {
public:
    virtual ~RefetchConfigEventConsumer() = default;
    // May be called on any thread.
    virtual void onRefetchConfigEvent(const std::string& label) = 0;
};

}  // namespace DraxelUnified
