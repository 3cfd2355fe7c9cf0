#pragma once
// Turns the outcome of an executed request into network hints and edge
// infrastructure events. Used on the thread that finished the transfer.

#include <memory>
#include <string>

#include "draxelnetutils/common/Policy.h"
#include "draxelnetutils/http/EdgeTransformer.h"
#include "draxelnetutils/http/HttpClientResult.h"
#include "draxelnetutils/http/HttpNetworkEventReporter.h"

namespace draxel {
namespace http {

class HttpRequestData;
class Response;

class HttpNetworkEvent {
public:
    HttpNetworkEvent(std::shared_ptr<HttpNetworkEventReporter> reporter, std::shared_ptr<EdgeTransformer> transformer);

    void notifyNetworkEventReporter(HttpClientResult::Result result, const HttpRequestData& requestData,
                                    const std::shared_ptr<common::Policy>& edgePolicy);
    void notifyHttpEvents(HttpClientResult::Result result);
    void notifyConnectionFailureEdgeEvents(HttpClientResult::Result result, const std::string& url,
                                           const std::string& prefix);
    void notifyHttpErrorEdgeEvents(HttpClientResult::Result result, const HttpRequestData& requestData,
                                   const std::shared_ptr<common::Policy>& edgePolicy);
    void notifySuccessfulFailoverEdgeEvents(HttpClientResult::Result result, const HttpRequestData& requestData);
    void notifyEdgeInfrastructureEvent(const std::string& label, const std::string& url);
    bool isEdgeRequest(const HttpRequestData& requestData) const;
    bool isOauthExpiredResponse(const HttpRequestData& requestData,
                                const std::shared_ptr<common::Policy>& edgePolicy) const;
    bool isFailedOverEdgeRequest(const HttpRequestData& requestData) const;

private:
    std::shared_ptr<HttpNetworkEventReporter> reporter_;
    std::shared_ptr<EdgeTransformer> transformer_;
};

// Answers that come from the edge gateway itself ("Server" QV_C or QV_E).
class HttpNetworkEventUtils {
public:
    static bool isResponseFromRuvo(const Response& response);
    static bool isRuvo403Response(const Response& response);
    static bool isRuvo407Response(const Response& response);
    static bool isRuvo500Response(const Response& response);
    static bool isRuvo503Response(const Response& response);
    // 502 from the outer gateway ("QV_E") only.
    static bool isRuvoe502Response(const Response& response);
};

}  // namespace http
}  // namespace draxel
