/*
 * Gives the edge state interface fixed answers, so that a double overrides only the calls its test
 * exercises. The class has no data members: setters drop their arguments, and a later getter still
 * gives its fixed answer. Configuration requests fail at once through their return value, without
 * blocking or throwing.
 */
#pragma once
// A global edge state that answers "nothing known" to everything; test
// doubles derive from it and override what they need.

#include <memory>
#include <set>
#include <string>

#include "draxelnetutils/edge/GlobalEdgeState.h"

class NullGlobalEdgeState : public draxel::edge::GlobalEdgeState {
public:
    using Result = GetEdgeConfigurationResult;

    void onVisibilityChange() override {}
    bool isEdgeConnectivityAvailable() override { return false; }
    bool isInternalConnectivityAvailable() override { return false; }
    // The observer is not kept, so it gets no callbacks and its lifetime is not extended.
    void registerForConnectivityChanges(std::shared_ptr<draxel::edge::GlobalEdgeStateObserver>) override {}
    void unregister(std::shared_ptr<draxel::edge::GlobalEdgeStateObserver>) override {}
    std::shared_ptr<draxel::edge::Credentials> getEdgeCredentials() override {
        // A new default-constructed object per call, never null; changing one does not affect the
        // next answer.
        return std::make_shared<draxel::edge::Credentials>();
    }
    Result getEdgeConfiguration(bool) override { return Result(Result::EDGE_CONNECTIVITY_UNAVAILABLE); }
    // The listener is dropped without being called, so the returned result is the only answer.
    Result getEdgeConfigurationAsync(unsigned int& requestId,
                                     std::shared_ptr<draxel::edge::GetEdgeConfigurationListener>) override {
        requestId = 0;
        return Result(Result::EDGE_CONNECTIVITY_UNAVAILABLE);
    }
    // A double that overrides just one overload hides the other from calls made through its own
    // type.
    Result getEdgeConfiguration(const std::set<std::string>&) override {
        return Result(Result::EDGE_CONNECTIVITY_UNAVAILABLE);
    }
    Result getEdgeConfigurationAsync(const std::set<std::string>&, unsigned int& requestId,
                                     std::shared_ptr<draxel::edge::GetEdgeConfigurationListener>) override {
        requestId = 0;
        return Result(Result::EDGE_CONNECTIVITY_UNAVAILABLE);
    }
    // Stays empty even after setEdgeDomain(); a double that needs the value back overrides both.
    std::string getEdgeDomain() const override { return {}; }
    void setEdgeDomain(const std::string&) override {}
    void removeEdgeConfig() override {}
    TerminateEdgeSessionResult::Result terminateEdgeSession() override {
        return TerminateEdgeSessionResult::EDGE_CONNECTIVITY_UNAVAILABLE;
    }
    // Null even after setEdgeDetectionController(), unlike the credentials above.
    std::shared_ptr<draxel::edge::EdgeDetectionController> getEdgeDetectionController() const override {
        return nullptr;
    }
    void setEdgeConfigRequest(std::shared_ptr<draxel::edge::EdgeConfigRequest>) override {}
    void setEdgeDetectionController(std::shared_ptr<draxel::edge::EdgeDetectionController>) override {}
    void setCredentialsManager(std::shared_ptr<draxel::edge::CredentialsManager>) override {}
    void addRecentlyFailedServer(const std::string&, draxel::edge::EdgeConfigRequest::Result) override {}
    bool isEdgeConfigAvailable() override { return false; }
    void setCachedEdgeConfig(const draxel::edge::EdgeConfig&) override {}
    void notifyEdgeCredentials(const std::string&, const draxel::SecureString&, bool) override {}
};
