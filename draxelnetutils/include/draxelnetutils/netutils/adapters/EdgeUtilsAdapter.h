#pragma once
// The HTTP layer's edge request transformer answered by the edge utility:
// rewrites a request so that it reaches its internal server through the edge
// gateway (edge URL and failover URLs for the backup edge servers, rewritten
// and edge session cookies, the edge OAuth token or the "X-EdgeAuth" header,
// the edge user agent) and removes the rewritten cookies from answers.
//
// Threads: holds no state but its edge utility; every operation runs on the
// calling thread (the thread preparing or executing the request) and may be
// called concurrently for different requests.

#include <memory>
#include <string>

#include "draxelnetutils/edge/EdgeUtils.h"
#include "draxelnetutils/http/EdgeTransformer.h"

namespace draxel {
namespace netutils {
namespace adapters {

class EdgeUtilsAdapter : public http::EdgeTransformer {
public:
    explicit EdgeUtilsAdapter(std::shared_ptr<edge::EdgeUtils> edgeUtils);

    // Rewrites with the edge token as bearer when there is one, else with the
    // edge session cookies.
    TransformRequestResult::Result transformRequest(std::shared_ptr<http::HttpRequestData> requestData) override;
    // Rewrites and keeps the request's own authentication.
    TransformRequestResult::Result transformRequestUsingRequestOAuthToken(
        std::shared_ptr<http::HttpRequestData> requestData) override;
    // Adds "X-EdgeAuth: Bearer <edge token>" and rewrites; without an edge
    // token as transformRequest().
    TransformRequestResult::Result transformRequestUsingXEdgeAuth(
        std::shared_ptr<http::HttpRequestData> requestData) override;
    // The voicemail-server mode: the request's bearer token stays; a request
    // without cookies gets the "X-EdgeAuth" header, one with cookies the edge
    // session cookies.
    TransformRequestResult::Result transformRequestUsingEdgeTokenAndPellanCookie(
        std::shared_ptr<http::HttpRequestData> requestData) override;
    // Removes from the answer the cookies that carry `url`'s tokenized
    // segment; a non-zero answer is a mapped failure.
    int removeTransformedCookies(http::Response& response, const std::string& url) override;
    // Whether the request's URL was replaced by an edge URL that embeds the
    // path of the URL it was built with.
    bool isRequestTransformed(const http::RequestWrapper& request) const override;

    // Sets the edge token as the request's bearer credentials; false when
    // there is no edge token.
    bool attachTokenIfAvailable(const std::shared_ptr<http::HttpRequestData>& requestData);
    // Appends the "X-EdgeAuth" header; false (logged) when there is no edge token.
    bool addXEdgeAuthHeader(const std::shared_ptr<http::HttpRequestData>& requestData);
    TransformRequestResult::Result transformRequest(const std::shared_ptr<http::HttpRequestData>& requestData,
                                                    bool setCookieOrOAuthToken, bool pellanCookieMode);

    static TransformRequestResult::Result mapResult(edge::EdgeUtils::TransformHttpUrlResult::Result result);
    static TransformRequestResult::Result mapResult(edge::EdgeUtils::GetHttpCookiesResult::Result result);

private:
    std::shared_ptr<edge::EdgeUtils> edgeUtils_;
};

}  // namespace adapters
}  // namespace netutils
}  // namespace draxel
