/*
 * Rewrites URLs that use the default Tomcat port to the port announced in the edge's internal
 * service records. changeDefaultTomcatPort() asks getTomcatPort() for the port and rebuilds the
 * URL around it. Whenever a piece is missing, the default port or the unchanged URL is returned,
 * so callers always get a usable answer without an exception for an unbuilt edge state.
 */
#include "draxelnetutils/netutils/TomcatPortModifier.h"

#include <stdexcept>

#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/edge/GlobalEdgeState.h"
#include "draxelnetutils/http/HttpUtils.h"
#include "draxelnetutils/ip/IpUtils.h"
#include "draxelnetutils/netutils/GlobalEdgeStateController.h"

namespace draxel {
namespace netutils {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.netutils");

const std::string kYeltLabel = "_morvane-yelt";

}  // namespace

std::uint16_t TomcatPortModifier::getTomcatPort() {
    // The controller is held weakly, so this object does not prolong its life. Once it has gone,
    // the next call looks it up again.
    auto controller = controller_.lock();
    if (!controller && GlobalEdgeStateController::isInitialized()) {
        try {
            const auto state = GlobalEdgeStateController::getGlobalEdgeState();
            controller = state ? state->getEdgeDetectionController() : nullptr;
            controller_ = controller;
        } catch (const std::logic_error&) {
            DLOG_WARNING(kLog, "unable to get globalEdgeState");
        }
    }
    if (!controller) {
        DLOG_WARNING(kLog, "failed to get edge detection controller");
        return DEFAULT_TOMCAT_PORT;
    }
    for (const auto& record : controller->getInternalServiceRecords(false)) {
        // A prefix test, so any text may follow kYeltLabel. The first endpoint whose port is
        // neither 0 nor the default wins.
        if (record.label.compare(0, kYeltLabel.size(), kYeltLabel) != 0) continue;
        for (const auto& endpoint : record.endpoints) {
            if (endpoint.port != DEFAULT_TOMCAT_PORT && endpoint.port != 0) return endpoint.port;
        }
    }
    return DEFAULT_TOMCAT_PORT;
}

std::string TomcatPortModifier::changeDefaultTomcatPort(const std::string& url) {
    if (http::HttpUtils::extractPortFromHttpUrl(url) != DEFAULT_TOMCAT_PORT) return url;
    const std::uint16_t port = getTomcatPort();
    if (port == DEFAULT_TOMCAT_PORT) return url;
    const std::string authority = ip::IpUtils::appendPortToAddress(http::HttpUtils::extractHostFromHttpUrl(url), port);
    // No authority could be built from the host, so the URL is left alone.
    if (authority.empty()) return url;
    const std::string scheme = http::HttpUtils::extractProtocolFromHttpUrl(url);
    std::string modified = scheme.empty() ? std::string() : scheme + "://";
    modified += authority + http::HttpUtils::extractRequestFromHttpUrl(url);
    DLOG_INFO(kLog, "modified url to use port: " << port);
    return modified;
}

}  // namespace netutils
}  // namespace draxel
