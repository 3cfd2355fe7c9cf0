#pragma once
// Where the HTTP clients send what their outcomes say about the network
// (implemented by the network event reporter's adapter). Called on the thread
// that finished a transfer; implementations queue and return quickly.

#include <string>

namespace draxel {
namespace http {

class HttpNetworkEventReporter {
public:
    virtual void hintNetworkInterfaceMightHaveDropped(const std::string& label) = 0;
    virtual void hintNetworkStackNotReady(const std::string& label) = 0;
    virtual void hintNetworkIsInUse(const std::string& label) = 0;
    virtual void edgeInfrastructureEvent(const std::string& label, const std::string& server) = 0;
    virtual ~HttpNetworkEventReporter() = default;
};

}  // namespace http
}  // namespace draxel
