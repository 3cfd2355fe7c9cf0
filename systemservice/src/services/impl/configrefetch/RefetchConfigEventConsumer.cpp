/*
 * Classifies refetch labels by comparing them with fixed texts; isValid() builds on
 * isDiscoveryOnly(), so a label added there becomes valid as well.
 */
#include "configrefetch/RefetchConfigEventConsumer.h"

namespace DraxelUnified {

namespace ConfigRefetchEventLabel {

bool isValid(const std::string& label) {
    return label == kLongRunningTimer || label == kClientInitiated || label == kLoggedIn ||
           label == kCredentialVerified || isDiscoveryOnly(label);
}

bool isDiscoveryOnly(const std::string& label) {
    return label == kIpInterfaceChanged || label == kNetworkInterfaceMightHaveDropped;
}

}  // namespace ConfigRefetchEventLabel

}  // namespace DraxelUnified
