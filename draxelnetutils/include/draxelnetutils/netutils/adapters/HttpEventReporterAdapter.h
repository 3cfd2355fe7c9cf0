#pragma once
// The HTTP layer's network hints forwarded to the network event reporter.
// Threads: any; each call only queues work on the reporter and returns.

#include <memory>
#include <string>

#include "draxelnetutils/http/HttpNetworkEventReporter.h"
#include "draxelnetutils/netutils/NetworkEventReporter.h"

namespace draxel {
namespace netutils {
namespace adapters {

class HttpEventReporterAdapter : public http::HttpNetworkEventReporter {
public:
    explicit HttpEventReporterAdapter(std::shared_ptr<NetworkEventReporter> reporter);

    void hintNetworkInterfaceMightHaveDropped(const std::string& label) override;
    void hintNetworkStackNotReady(const std::string& label) override;
    void hintNetworkIsInUse(const std::string& label) override;
    void edgeInfrastructureEvent(const std::string& label, const std::string& server) override;

private:
    std::shared_ptr<NetworkEventReporter> reporter_;
};

}  // namespace adapters
}  // namespace netutils
}  // namespace draxel
