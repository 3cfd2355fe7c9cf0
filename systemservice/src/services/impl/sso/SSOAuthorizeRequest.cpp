/*
 * Walks a list of service ids and, for each one, the authorize URLs that the discovery source
 * supplies. getServiceIDToProcess loads a service, getAuthorizeUrl shows the current URL,
 * finishedCurrentUrl moves to the next one and finishedCurrentService drops the service, until
 * isFinished answers true. Errors gathered on the way are kept in one list. The outcome is handed
 * to the stored callbacks through the services dispatcher, not by calling them directly.
 */
#include "sso/SSOAuthorizeRequest.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "draxel/FastMutex.h"
#include "draxel/Immortal.h"
#include "draxellogger/DraxelLogger.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "sso/SSODiscoverySource.h"
#include "systemservice/ServiceEvent.h"
#include "systemservice/SystemServiceEventCodesEnum.h"
#include "zarvikcoreutils/LogMasking.h"

namespace DraxelUnified {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("SSOAuthorizeRequest-Logger");

const unsigned int kEdge = 1001;

// The request ids of the process run. Kept until the process ends: a request
// may be built while static objects are destroyed.
struct RequestCounter {
    draxel::FastMutex mutex;
    std::uint32_t next GUARDED_BY(mutex) = 0;
};

// Hands out 0, 1, 2 and so on, reading and incrementing under one lock so that concurrent requests
// get different numbers. The unsigned counter wraps to 0 after its largest value.
std::uint32_t nextRequestId() {
    static draxel::Immortal<RequestCounter> counter;
    draxel::FastScopedLock lock(counter->mutex);
    return counter->next++;
}

}  // namespace

SSOAuthorizeRequest::SSOAuthorizeRequest(std::vector<unsigned int> serviceIds,
                                         std::shared_ptr<SSODiscoverySource> source, Type type)
    : SSOAuthorizeRequest(std::move(serviceIds), std::move(source), type, nullptr, nullptr, nullptr) {}

SSOAuthorizeRequest::SSOAuthorizeRequest(std::vector<unsigned int> serviceIds,
                                         std::shared_ptr<SSODiscoverySource> source, Type type,
                                         SsoDoneCallback ssoDoneCallback, std::shared_ptr<UnifiedFactory> factory)
    : SSOAuthorizeRequest(std::move(serviceIds), std::move(source), type, std::move(ssoDoneCallback), nullptr,
                          std::move(factory)) {}

SSOAuthorizeRequest::SSOAuthorizeRequest(std::vector<unsigned int> serviceIds,
                                         std::shared_ptr<SSODiscoverySource> source, Type type,
                                         SsoDoneCallback ssoDoneCallback,
                                         BrowserDisplayedCallback browserDisplayedCallback,
                                         std::shared_ptr<UnifiedFactory> factory)
    : serviceIds_(std::move(serviceIds)),
      discoverySource_(std::move(source)),
      ssoDoneCallback_(std::move(ssoDoneCallback)),
      browserDisplayedCallback_(std::move(browserDisplayedCallback)),
      requestType_(type),
      unifiedFactory_(std::move(factory)),
      authorizationErrors_(std::make_shared<ServiceEventList>()),
      requestId_(nextRequestId()) {
    // Logged before the reordering below, so this line shows the ids in the order the caller gave
    // them.
    DLOG_INFO(kLog, "Constructed " << getRequestInfo());
    putEdgeFirst();
}

// The list is worked from its back, so moving an id to the end makes it the first one processed.
// For example, {1001, 5, 7} becomes {5, 7, 1001}, and the service order is then 1001, 7, 5. If the
// id occurs more than once, only its first occurrence is moved.
void SSOAuthorizeRequest::putEdgeFirst() {
    const auto edge = std::find(serviceIds_.begin(), serviceIds_.end(), kEdge);
    if (edge == serviceIds_.end()) {
        return;
    }
    DLOG_DEBUG(kLog,
               "Putting Edge first in the list as it is needed for edge config, which is needed for voicemail "
               "authorization");
    serviceIds_.erase(edge);
    serviceIds_.push_back(kEdge);
}

void SSOAuthorizeRequest::generateHost() {
    if (baseUrls_.empty()) {
        return;
    }
    host_ = baseUrls_.front();
    if (currentService_ == kEdge && currentServerTokenCanBeReused_) {
        static const std::string kWord = "authorize";
        const auto found = host_.find(kWord);
        if (found != std::string::npos) {
            host_ = host_.substr(0, found + kWord.size());
        }
    }
    DLOG_DEBUG(kLog, "host for authorize: " << maskUrlForLog(host_));
}

// Keeps returning the current service while it has URLs left, and loads one from the back of the
// list only when none remain. The id stays in the list, so without finishedCurrentService the next
// load picks the same service again. A result of 0 means that no service is left.
unsigned int SSOAuthorizeRequest::getServiceIDToProcess() {
    if (!authorizeUrls_.empty()) {
        return currentService_;
    }
    if (serviceIds_.empty()) {
        DLOG_INFO(kLog, "no services left to process, setting currentServiceId = 0");
        currentService_ = 0;
        return 0;
    }
    currentService_ = serviceIds_.back();
    if (discoverySource_) {
        currentServerTokenCanBeReused_ = discoverySource_->isAuthenticatorTokenReuseEnabled(currentService_);
        authorizeUrls_ = discoverySource_->getAllAuthenticatorSSOUrls(currentService_);
        baseUrls_ = discoverySource_->getAllBaseSSOUrls(currentService_);
    } else {
        currentServerTokenCanBeReused_ = false;
        // Without a discovery source the service gets no URLs, so
        // haveTriedAllUrlsForCurrentService is true at once and the caller can move on.
        authorizeUrls_.clear();
        baseUrls_.clear();
    }
    // Must follow the loads above, since it reads the base URLs, the current service and the reuse
    // flag.
    generateHost();
    DLOG_DEBUG(kLog, "currentService is now: " << currentService_ << " tokenCanBeReused: "
                                               << (currentServerTokenCanBeReused_ ? "true" : "false")
                                               << " and there are " << authorizeUrls_.size() << " urls");
    return currentService_;
}

// Returns the front URL without removing it, so repeated calls give the same one until
// finishedCurrentUrl is called. An empty string means that no URL is left.
std::string SSOAuthorizeRequest::getAuthorizeUrl() {
    if (authorizeUrls_.empty()) {
        return std::string();
    }
    DLOG_DEBUG(kLog, "authorizeUrls.front(): " << maskUrlForLog(authorizeUrls_.front()));
    return authorizeUrls_.front();
}

// Drops the front of both lists so that the authorize URL and the base URL advance together, then
// derives the host again. Each list is checked on its own because their lengths may differ. After
// the last base URL is removed, the host keeps its value.
void SSOAuthorizeRequest::finishedCurrentUrl() {
    if (!authorizeUrls_.empty()) {
        authorizeUrls_.erase(authorizeUrls_.begin());
    }
    if (!baseUrls_.empty()) {
        baseUrls_.erase(baseUrls_.begin());
        generateHost();
    }
}

void SSOAuthorizeRequest::finishedCurrentService() {
    DLOG_DEBUG(
        kLog, getRequestId() << " finished attempting service: " << currentService_ << ", removing it from the vector");
    if (!serviceIds_.empty()) {
        // Removes the id at the back, which is the one getServiceIDToProcess chose. The order of
        // the list must not change between the two calls.
        serviceIds_.pop_back();
    }
    // Leftover URLs are discarded too, so a service can be given up early. The empty list is what
    // lets getServiceIDToProcess load the next one.
    authorizeUrls_.clear();
    baseUrls_.clear();
    host_.clear();
    DLOG_DEBUG(kLog, getRequestId() << " now has " << serviceIds_.size() << " serviceIds left");
}

bool SSOAuthorizeRequest::haveTriedAllUrlsForCurrentService() const {
    DLOG_DEBUG(kLog, getRequestId() << " haveTriedAllUrlsForCurrentService: currentService " << currentService_
                                    << " has " << authorizeUrls_.size() << " urls left");
    return authorizeUrls_.empty();
}

// A service id stays in the list while its URLs are tried, so using up the URLs is not enough. The
// request is finished only after finishedCurrentService has removed the last id.
bool SSOAuthorizeRequest::isFinished() const { return authorizeUrls_.empty() && serviceIds_.empty(); }

// The service being processed still counts as contained until finishedCurrentService removes it.
bool SSOAuthorizeRequest::containsServiceId(unsigned int authenticatorId) const {
    return std::find(serviceIds_.begin(), serviceIds_.end(), authenticatorId) != serviceIds_.end();
}

// Defined by exclusion, so a newly added request type counts as unattended unless it is listed
// here. Of the types named in requestTypeToString, this leaves TIMED, SECONDARY and
// UNVERIFIED_TOKEN.
bool SSOAuthorizeRequest::isAutomaticUserUnattendedFlow() const {
    return requestType_ != SsoRequestTypeEnum::REESTABLISH && requestType_ != SsoRequestTypeEnum::PRIMARY &&
           requestType_ != SsoRequestTypeEnum::EARLY_RENEWAL;
}

std::string SSOAuthorizeRequest::getRequestId() const { return "SsoAuthRequest #" + std::to_string(requestId_); }

// Gives "[5, 7]" for the ids 5 and 7, and "[]" for an empty list.
std::string SSOAuthorizeRequest::getConcatStringFromVector(const std::vector<unsigned int>& ids) {
    std::string out = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i > 0) {
            out += ", ";
        }
        out += std::to_string(ids[i]);
    }
    return out + "]";
}

std::string SSOAuthorizeRequest::getRequestInfo() const {
    return getRequestId() + " with RequestType: " + requestTypeToString(requestType_) + " and serviceIds " +
           getConcatStringFromVector(serviceIds_);
}

std::string SSOAuthorizeRequest::requestTypeToString(Type type) {
    switch (type) {
        case SsoRequestTypeEnum::REESTABLISH:
            return "REESTABLISH";
        case SsoRequestTypeEnum::TIMED:
            return "TIMED";
        case SsoRequestTypeEnum::PRIMARY:
            return "PRIMARY";
        case SsoRequestTypeEnum::SECONDARY:
            return "SECONDARY";
        case SsoRequestTypeEnum::UNVERIFIED_TOKEN:
            return "UNVERIFIED_TOKEN";
        case SsoRequestTypeEnum::EARLY_RENEWAL:
            return "EARLY_RENEWAL";
    }
    // Reached only for a value that matches no case above. The switch has no default, which lets
    // compilers warn about an unhandled enumerator.
    return std::string();
}

void SSOAuthorizeRequest::storeAuthorizationErrors(const std::shared_ptr<ServiceEventList>& errors) {
    if (!errors) {
        return;
    }
    // Appends to what is already there, so errors from several services add up until the callback
    // is released.
    authorizationErrors_->insert(authorizationErrors_->end(), errors->begin(), errors->end());
}

// Hides the values of known query keys, ignoring the case of the key. In "h?username=ann&state=7"
// the user name goes through the identifier mask and the state becomes "***", while other
// parameters stay as they are.
std::string SSOAuthorizeRequest::maskUrlForLog(const std::string& url) {
    struct Key {
        const char* name;
        bool identity;
    };
    static const Key kKeys[] = {{"login_hint=", true}, {"username=", true}, {"email=", true},
                                {"user=", true},       {"state=", false},   {"code=", false}};
    std::string out = url;
    for (const Key& key : kKeys) {
        const std::string needle(key.name);
        std::size_t from = 0;
        while (true) {
            // Rebuilt on each pass because a replacement can change the length of the text.
            // Lowercasing byte by byte keeps the offsets equal in both strings, so a position
            // found here is valid in the output. The unsigned char parameter matters because
            // tolower is undefined for negative values other than EOF.
            std::string lowered = out;
            std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            from = lowered.find(needle, from);
            if (from == std::string::npos) {
                break;
            }
            // The key must start a parameter. In "superuser=x" the text "user=" follows an "r", so
            // it is skipped. A match at position 0 is accepted, which covers a bare query string.
            if (from > 0 && lowered[from - 1] != '?' && lowered[from - 1] != '&' && lowered[from - 1] != '#') {
                from += needle.size();
                continue;
            }
            const std::size_t start = from + needle.size();
            std::size_t end = out.find_first_of("&#", start);
            if (end == std::string::npos) {
                end = out.size();
            }
            const std::string masked =
                key.identity ? ZarvikCoreUtils::maskUserIdentifier(out.substr(start, end - start)) : "***";
            out.replace(start, end - start, masked);
            // Resumes after the masked text, so the replacement is not searched again and the loop
            // moves forward even when the value is empty.
            from = start + masked.size();
        }
    }
    return out;
}

void SSOAuthorizeRequest::releaseSsoDoneCallback() { releaseSsoDoneCallback(authorizationErrors_); }

// Reports the errors to the log and queues the done callback. Without a callback it returns at
// once. With one error its code name is logged, with several only their count, and with none
// neither warning is written.
void SSOAuthorizeRequest::releaseSsoDoneCallback(const std::shared_ptr<ServiceEventList>& errors) {
    if (!ssoDoneCallback_) {
        return;
    }
    const std::size_t count = errors ? errors->size() : 0;
    const std::string prefix =
        "Releasing ssoDoneCallback for " + getRequestId() + ", RequestType: " + requestTypeToString(requestType_);
    if (count == 1) {
        const auto& event = errors->front();
        const std::string code =
            event ? SystemServiceEventCodesEnum::toString(
                        static_cast<SystemServiceEventCodesEnum::SystemServiceEventCodes>(event->getCode()))
                  : std::string();
        DLOG_WARNING(kLog, prefix << ", with error: " << code);
    } else if (count > 1) {
        DLOG_WARNING(kLog, prefix << ", with " << count << " errors.");
    }
    auto dispatcher = unifiedFactory_ ? unifiedFactory_->getServicesDispatcher() : nullptr;
    if (!dispatcher) {
        DLOG_ERROR(kLog, "No services dispatcher: the ssoDoneCallback of " << getRequestId() << " is dropped");
        return;
    }
    // Set only once a dispatcher is available, so a dropped callback does not count as released.
    doneReleased_ = true;
    // The task holds its own copy of the callback and a shared reference to the list. It does not
    // use this request, which may be destroyed before the task runs.
    auto callback = ssoDoneCallback_;
    // Null becomes an empty list, so the callback can read its argument without a null check.
    auto list = errors ? errors : std::make_shared<ServiceEventList>();
    dispatcher->enqueue([callback, list] { callback(list); }, "singleSignOnCallback", false);
}

void SSOAuthorizeRequest::releaseBrowserDisplayedCallback(bool displayed) {
    if (!browserDisplayedCallback_) {
        // Only a PRIMARY request is expected to carry this callback. For other types the same
        // message says that its absence is expected.
        DLOG_WARNING(kLog, "No browserDisplayedCallback set, this is "
                               << (requestType_ == SsoRequestTypeEnum::PRIMARY ? "NOT " : "")
                               << "EXPECTED for requestType: " << requestTypeToString(requestType_));
        return;
    }
    auto dispatcher = unifiedFactory_ ? unifiedFactory_->getServicesDispatcher() : nullptr;
    if (!dispatcher) {
        DLOG_ERROR(kLog, "No services dispatcher: the browserDisplayedCallback of " << getRequestId() << " is dropped");
        return;
    }
    // Copied for the same reason as the done callback: the queued task must not depend on the
    // lifetime of this request.
    auto callback = browserDisplayedCallback_;
    dispatcher->enqueue([callback, displayed] { callback(displayed); }, "browserDisplayedCallback", false);
}

}  // namespace DraxelUnified
