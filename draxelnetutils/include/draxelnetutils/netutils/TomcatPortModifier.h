#pragma once
// Rewrites the default HTTPS port 8443 of user-data service URLs to the port
// that DNS published for the internal user-data service (the first
// "_morvane-yelt" SRV endpoint whose port is neither 8443 nor 0). Any URL it
// cannot improve comes back unchanged.
//
// Threads: one modifier is used by one thread at a time; the lookups block
// the caller.

#include <cstdint>
#include <memory>
#include <string>

#include "draxelnetutils/edge/EdgeDetectionController.h"

namespace draxel {
namespace netutils {

class TomcatPortModifier {
public:
    // Takes the edge detection controller from the global edge state when
    // first needed (and while it is built).
    TomcatPortModifier() = default;
    explicit TomcatPortModifier(const std::shared_ptr<edge::EdgeDetectionController>& controller)
        : controller_(controller) {}

    // `url` with the published port in place of an explicit 8443; otherwise
    // `url` itself.
    std::string changeDefaultTomcatPort(const std::string& url);
    // The published port, or 8443 when none is known.
    std::uint16_t getTomcatPort();

    static constexpr std::uint16_t DEFAULT_TOMCAT_PORT = 8443;

private:
    std::weak_ptr<edge::EdgeDetectionController> controller_;
};

}  // namespace netutils
}  // namespace draxel
