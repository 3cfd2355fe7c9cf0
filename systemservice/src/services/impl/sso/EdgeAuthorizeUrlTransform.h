#pragma once
// Authorize URLs for a device that reaches the enterprise only through the
// edge gateway: the user identity parameters and the OAuth state appended to
// an authorize URL, and a voicemail server's authorize URL rewritten into one
// authorize URL per edge gateway location and identity parameter.
//
// Every identity value the transform appends is percent-encoded (RFC 3986:
// unreserved characters and "@" stay literal); the URLs the caller passes and
// the gateway locations are used as they stand. Identity values are masked in
// every log line.
//
// Threads: every operation may be called on any thread. The UPN the
// transform remembers is guarded by its own mutex; the adapter keeps no state.
// The e-mail address is read through the system service's user relays, which
// answer on the services dispatcher thread (see SystemServiceUserOperations).

#include <memory>
#include <string>
#include <vector>

#include "draxel/Mutex.h"
#include "draxel/ThreadAnnotations.h"
#include "draxelnetutils/edge/GlobalEdgeState.h"

namespace DraxelUnified {

class SystemService;
class UpnRetriever;

// The narrow window onto the global edge state and the edge URL rewriter.
// Reaches the global edge state on every call; without one every answer is
// empty (or false). Any thread.
class EdgeUtilsAdapter {
public:
    virtual ~EdgeUtilsAdapter() = default;
    // "https://<address>:<port>/" for each location of the cached
    // configuration's HTTP edge service, in order; a location whose address
    // or port is not valid is left out. Empty without a cached configuration.
    virtual std::vector<std::string> getEdgeServiceLocations();
    virtual std::string getEdgeDomain();
    // The rewriter's tokenised, encoded form of the URL; empty on failure.
    virtual std::string buildTokenizedBaseUrlEncoded(const std::string& url);
    // Edge connectivity available and internal connectivity not.
    virtual bool isInEdgeMode();
};

// Hears the background fetch that a configuration request may start; it only
// logs the outcome. Called on the global edge state's worker threads.
class GetEdgeServiceLocationsListener : public draxel::edge::GetEdgeConfigurationListener {
public:
    void onEdgeConfigurationRetrieved(unsigned int requestId,
                                      const draxel::edge::GlobalEdgeState::GetEdgeConfigurationResult& result) override;
    ~GetEdgeServiceLocationsListener() override = default;
};

class EdgeAuthorizeUrlTransform {
public:
    // A new adapter and the system service of the process-wide service
    // factory (none if there is none); the UPN retriever is made on first use.
    EdgeAuthorizeUrlTransform();
    // Any of the three may be empty: no adapter means no edge answers, no
    // system service no user name or e-mail address, no retriever one made
    // on first use.
    EdgeAuthorizeUrlTransform(std::shared_ptr<EdgeUtilsAdapter> adapter, std::shared_ptr<SystemService> systemService,
                              std::shared_ptr<UpnRetriever> upnRetriever);
    virtual ~EdgeAuthorizeUrlTransform() = default;
    EdgeAuthorizeUrlTransform(const EdgeAuthorizeUrlTransform&) = delete;
    EdgeAuthorizeUrlTransform& operator=(const EdgeAuthorizeUrlTransform&) = delete;

    // One URL per edge location and identity parameter, grouped by location;
    // empty when the URL, the identity, the edge domain, the cached
    // configuration or its HTTP edge service is missing.
    virtual std::vector<std::string> transformVoicemailAuthUrl(const std::string& url);
    // The URL followed by one identity parameter, for each parameter in the
    // order user name, e-mail address, UPN; empty when the URL or the
    // identity is empty.
    virtual std::vector<std::string> addUserToEdgeAuthUrl(const std::string& url);
    // Each URL followed by "&state=" and the state; empty for no URL or state 0.
    virtual std::vector<std::string> addStateToEdgeAuthUrl(const std::vector<std::string>& urls, unsigned int state);
    // The user profile e-mail address; empty without a system service.
    virtual std::string getEmailAddress();

private:
    struct Parameter {
        std::string name;   // "&username=" and the like
        std::string value;  // as the user has it (not encoded)
        std::string text() const;
        std::string masked() const;
    };
    std::vector<Parameter> userParameters();
    std::string currentUpn();

    std::shared_ptr<EdgeUtilsAdapter> adapter_;
    // Weak: the system service owns the life cycle that owns this object.
    std::weak_ptr<SystemService> systemService_;
    draxel::Mutex mutex_;
    std::shared_ptr<UpnRetriever> upnRetriever_ GUARDED_BY(mutex_);
    std::string upn_ GUARDED_BY(mutex_);
};

}  // namespace DraxelUnified
