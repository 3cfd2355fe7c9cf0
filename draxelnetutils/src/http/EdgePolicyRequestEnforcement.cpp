// The request-side edge policy step, over the request data of the HTTP
// clients.

#include "draxelnetutils/http/EdgePolicy.h"
#include "draxelnetutils/http/HttpRequestData.h"

namespace draxel {
namespace http {

common::Policy::PolicyEnforcingResult::EnforcingResult EdgePolicy::enforce(
    std::shared_ptr<HttpRequestData> requestData, std::shared_ptr<EdgeTransformer> transformer) const {
    // Both pointers are dereferenced below, so a null one fails at once, even for a policy that
    // would transform nothing.
    if (!requestData || !transformer) return PolicyEnforcingResult::ENFORCING_FAILURE;
    EdgeTransformer::TransformRequestResult::Result failed = EdgeTransformer::TransformRequestResult::UNKNOWN;
    const auto result = enforceOnRequest(
        requestData, [&] { return transformer->isRequestTransformed(requestData->getRequestWrapper()); }, *transformer,
        failed);
    // UNKNOWN is the starting value, so it means that no transformation failure was reported. A
    // transformer that itself returns UNKNOWN still fails the enforcement but leaves no result on
    // the request data.
    if (result == PolicyEnforcingResult::ENFORCING_FAILURE &&
        failed != EdgeTransformer::TransformRequestResult::UNKNOWN) {
        requestData->setEdgeTransformResult(failed);
    }
    return result;
}

}  // namespace http
}  // namespace draxel
