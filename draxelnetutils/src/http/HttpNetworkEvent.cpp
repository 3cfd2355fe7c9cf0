/*
 * Turns the outcome of a finished request into reports for an HttpNetworkEventReporter.
 * notifyNetworkEventReporter() is the entry point: it sends a network hint for the result and, if
 * the EdgeTransformer says the request was transformed, the edge events for connection failures,
 * HTTP error answers and URLs given up before a successful failover. The HttpNetworkEventUtils
 * checks recognise an edge answer by status code and Server header. Edge events pass through
 * notifyEdgeInfrastructureEvent(), which reduces the URL to its host. A null reporter or
 * transformer is allowed and silences the reports that need it.
 */
#include "draxelnetutils/http/HttpNetworkEvent.h"

#include <algorithm>
#include <cctype>

#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/http/EdgePolicy.h"
#include "draxelnetutils/http/HttpRequestData.h"
#include "draxelnetutils/http/HttpUtils.h"

namespace draxel {
namespace http {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.httpclient");

// Upper-casing makes the comparisons below independent of case, so "qv_e" matches "QV_E". The
// whole header value is compared, so "QV_E/1" does not match. The lambda takes unsigned char
// because toupper() is undefined for most negative values.
std::string upperServer(const Response& response) {
    std::string server = response.getHeader("Server");
    std::transform(server.begin(), server.end(), server.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return server;
}

// Logs the value and passes it through, so that a check can be logged inside its return statement.
bool logged(bool result) {
    DLOG_DEBUG(kLog, "result: " << (result ? 1 : 0));
    return result;
}

// Gives nullptr for a result without a suffix, SUCCESS included, so callers must test for it
// before appending.
const char* connectionFailureSuffix(HttpClientResult::Result result) {
    switch (result) {
        case HttpClientResult::HOST_UNREACHABLE_ERROR:
            return ".hostUnreachableError";
        case HttpClientResult::UNRESOLVED_HOST_ERROR:
            return ".unresolvedHostError";
        case HttpClientResult::CONNECTION_TIMEOUT_ERROR:
            return ".connectionTimeout";
        case HttpClientResult::CERTIFICATE_VALIDATION_ERROR:
            return ".certValidationError";
        default:
            return nullptr;
    }
}

}  // namespace

bool HttpNetworkEventUtils::isResponseFromRuvo(const Response& response) {
    const std::string server = upperServer(response);
    return logged(server == "QV_C" || server == "QV_E");
}

bool HttpNetworkEventUtils::isRuvo403Response(const Response& r) {
    return logged(r.statusCode == 403 && isResponseFromRuvo(r));
}
bool HttpNetworkEventUtils::isRuvo407Response(const Response& r) {
    return logged(r.statusCode == 407 && isResponseFromRuvo(r));
}
bool HttpNetworkEventUtils::isRuvo500Response(const Response& r) {
    return logged(r.statusCode == 500 && isResponseFromRuvo(r));
}
bool HttpNetworkEventUtils::isRuvo503Response(const Response& r) {
    return logged(r.statusCode == 503 && isResponseFromRuvo(r));
}
// Unlike the checks above, this one accepts QV_E alone; a 502 from QV_C gives false.
bool HttpNetworkEventUtils::isRuvoe502Response(const Response& r) {
    return logged(r.statusCode == 502 && upperServer(r) == "QV_E");
}

HttpNetworkEvent::HttpNetworkEvent(std::shared_ptr<HttpNetworkEventReporter> reporter,
                                   std::shared_ptr<EdgeTransformer> transformer)
    : reporter_(std::move(reporter)), transformer_(std::move(transformer)) {}

// The hints do not depend on the edge check, so they come before it. A timeout on a transformed
// request gives the label "draxelnetutils.edge.connectionTimeout" with the host of the URL now in
// the options.
void HttpNetworkEvent::notifyNetworkEventReporter(HttpClientResult::Result result, const HttpRequestData& requestData,
                                                  const std::shared_ptr<common::Policy>& edgePolicy) {
    notifyHttpEvents(result);
    if (!isEdgeRequest(requestData)) return;
    const auto options = requestData.getOptions();
    const std::string url = options ? options->url : std::string();
    notifyConnectionFailureEdgeEvents(result, url, "draxelnetutils.edge");
    notifyHttpErrorEdgeEvents(result, requestData, edgePolicy);
    notifySuccessfulFailoverEdgeEvents(result, requestData);
}

void HttpNetworkEvent::notifyHttpEvents(HttpClientResult::Result result) {
    if (!reporter_) return;
    switch (result) {
        case HttpClientResult::SUCCESS:
            reporter_->hintNetworkIsInUse("draxelnetutils.http.clientRequestSuccessful");
            break;
        case HttpClientResult::HOST_UNREACHABLE_ERROR:
            reporter_->hintNetworkInterfaceMightHaveDropped("draxelnetutils.http.hostUnreachableError");
            break;
        case HttpClientResult::UNRESOLVED_HOST_ERROR:
            reporter_->hintNetworkInterfaceMightHaveDropped("draxelnetutils.http.unresolvedHostError");
            break;
        default:
            break;
    }
}

void HttpNetworkEvent::notifyConnectionFailureEdgeEvents(HttpClientResult::Result result, const std::string& url,
                                                         const std::string& prefix) {
    const char* suffix = connectionFailureSuffix(result);
    if (suffix != nullptr) notifyEdgeInfrastructureEvent(prefix + suffix, url);
}

// Here SUCCESS means only that the transfer worked; the HTTP status may still be an error. The
// branches test different status codes, so at most one event is sent, and a 403 that does not
// count as expired OAuth sends none.
void HttpNetworkEvent::notifyHttpErrorEdgeEvents(HttpClientResult::Result result, const HttpRequestData& requestData,
                                                 const std::shared_ptr<common::Policy>& edgePolicy) {
    if (result != HttpClientResult::SUCCESS) return;
    const Response& response = requestData.getResponse();
    const auto options = requestData.getOptions();
    const std::string url = options ? options->url : std::string();
    if (isOauthExpiredResponse(requestData, edgePolicy)) {
        notifyEdgeInfrastructureEvent("draxelnetutils.edge.oauthExpired", url);
    } else if (HttpNetworkEventUtils::isRuvo407Response(response)) {
        notifyEdgeInfrastructureEvent("draxelnetutils.edge.authenticationRequired", url);
    } else if (HttpNetworkEventUtils::isRuvo500Response(response)) {
        notifyEdgeInfrastructureEvent("draxelnetutils.edge.internalServerError", url);
    } else if (HttpNetworkEventUtils::isRuvo503Response(response)) {
        notifyEdgeInfrastructureEvent("draxelnetutils.edge.serviceUnavailable", url);
    } else if (HttpNetworkEventUtils::isRuvoe502Response(response)) {
        notifyEdgeInfrastructureEvent("draxelnetutils.edge.nextHopFailed", url);
    }
}

// Reports the URLs that failed before this one answered. If the first URL timed out and the second
// succeeded, the event is "edge.successful.failover.connectionTimeout" with the first URL's host.
// Failures without a suffix, such as SSL_CONNECTION_ERROR, are skipped.
void HttpNetworkEvent::notifySuccessfulFailoverEdgeEvents(HttpClientResult::Result result,
                                                          const HttpRequestData& requestData) {
    if (result != HttpClientResult::SUCCESS || !isFailedOverEdgeRequest(requestData)) return;
    for (const auto& failed : requestData.getFailedUrlInfo()) {
        notifyConnectionFailureEdgeEvents(failed.second, failed.first, "edge.successful.failover");
    }
}

// An empty URL still sends the event, with an empty host.
void HttpNetworkEvent::notifyEdgeInfrastructureEvent(const std::string& label, const std::string& url) {
    const std::string host = HttpUtils::extractHostFromHttpUrl(url);
    DLOG_DEBUG(kLog, "generating edgeInfrastructureEvent: '" << label << "' host: '" << host << "'");
    if (reporter_) reporter_->edgeInfrastructureEvent(label, host);
}

bool HttpNetworkEvent::isEdgeRequest(const HttpRequestData& requestData) const {
    return transformer_ && transformer_->isRequestTransformed(requestData.getRequestWrapper());
}

// Needs a 403 from the edge, authType 3 and a policy other than the named one. The policy test
// compares pointers, not the contents of the policies.
bool HttpNetworkEvent::isOauthExpiredResponse(const HttpRequestData& requestData,
                                              const std::shared_ptr<common::Policy>& edgePolicy) const {
    const auto options = requestData.getOptions();
    return HttpNetworkEventUtils::isRuvo403Response(requestData.getResponse()) && options && options->authType == 3 &&
           edgePolicy != EdgePolicy::USE_EDGE_IF_REQUIRED_AUTHENTICATE_WITH_REQUEST_OAUTH_TOKEN_POLICY;
}

bool HttpNetworkEvent::isFailedOverEdgeRequest(const HttpRequestData& requestData) const {
    return logged(!requestData.getFailedUrlInfo().empty() && isEdgeRequest(requestData));
}

}  // namespace http
}  // namespace draxel
