/*
 * Forwards HTTP-side network hints and edge events to one shared NetworkEventReporter. Every call
 * runs on the caller's thread and passes its arguments on unchanged. The adapter shares ownership
 * of the reporter, and with a null one each event is dropped silently.
 */
#include "draxelnetutils/netutils/adapters/HttpEventReporterAdapter.h"

namespace draxel {
namespace netutils {
namespace adapters {

HttpEventReporterAdapter::HttpEventReporterAdapter(std::shared_ptr<NetworkEventReporter> reporter)
    : reporter_(std::move(reporter)) {}

void HttpEventReporterAdapter::hintNetworkInterfaceMightHaveDropped(const std::string& label) {
    if (reporter_) reporter_->hintNetworkInterfaceMightHaveDropped(label);
}

void HttpEventReporterAdapter::hintNetworkStackNotReady(const std::string& label) {
    if (reporter_) reporter_->hintNetworkStackNotReady(label);
}

void HttpEventReporterAdapter::hintNetworkIsInUse(const std::string& label) {
    if (reporter_) reporter_->hintNetworkIsInUse(label);
}

// Unlike the hints, this event carries a second string, so keep the order label, then server.
void HttpEventReporterAdapter::edgeInfrastructureEvent(const std::string& label, const std::string& server) {
    if (reporter_) reporter_->edgeInfrastructureEvent(label, server);
}

}  // namespace adapters
}  // namespace netutils
}  // namespace draxel
