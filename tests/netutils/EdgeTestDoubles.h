/*
 * Replaces the edge state and the request transformer with objects whose answers a test sets
 * through public fields. The state reports the two connectivity flags, and the transformer notes
 * each transforming call by name before returning the preset result. A test sets the fields first,
 * runs the policy, then compares the joined call list to see which route was chosen and in what
 * order.
 */
#pragma once
// Test doubles for the edge side of the edge policy.

#include <memory>
#include <string>
#include <vector>

#include "GlobalEdgeStateTestAccess.h"
#include "NullGlobalEdgeState.h"
#include "draxel/Mutex.h"
#include "draxelnetutils/edge/GlobalEdgeState.h"
#include "draxelnetutils/http/EdgeTransformer.h"
#include "draxelnetutils/netutils/GlobalEdgeStateController.h"

struct FakeGlobalEdgeState : NullGlobalEdgeState {
    bool internal = false;
    bool edge = false;
    bool isEdgeConnectivityAvailable() override { return edge; }
    bool isInternalConnectivityAvailable() override { return internal; }
    // Observers are dropped, so changing a flag notifies nobody; the new value is seen at the next
    // query.
    void registerForConnectivityChanges(std::shared_ptr<draxel::edge::GlobalEdgeStateObserver>) override {}
    void unregister(std::shared_ptr<draxel::edge::GlobalEdgeStateObserver>) override {}
};

struct FakeTransformer : draxel::http::EdgeTransformer {
    using Result = TransformRequestResult::Result;
    // Shared by the four transformRequest variants, so changing it affects whichever one is called
    // next. Cookie removal has its own result below.
    Result result = TransformRequestResult::SUCCESS;
    int cookieResult = 0;
    std::vector<std::string> calls;

    Result transformRequest(std::shared_ptr<draxel::http::HttpRequestData>) override {
        calls.push_back("transformRequest");
        return result;
    }
    Result transformRequestUsingRequestOAuthToken(std::shared_ptr<draxel::http::HttpRequestData>) override {
        calls.push_back("transformRequestUsingRequestOAuthToken");
        return result;
    }
    Result transformRequestUsingXEdgeAuth(std::shared_ptr<draxel::http::HttpRequestData>) override {
        calls.push_back("transformRequestUsingXEdgeAuth");
        return result;
    }
    Result transformRequestUsingEdgeTokenAndPellanCookie(std::shared_ptr<draxel::http::HttpRequestData>) override {
        calls.push_back("transformRequestUsingEdgeTokenAndPellanCookie");
        return result;
    }
    // Logs the URL along with the name, so a test can check which address the cookies were removed
    // for.
    int removeTransformedCookies(draxel::http::Response&, const std::string& url) override {
        calls.push_back("removeTransformedCookies(" + url + ")");
        return cookieResult;
    }
    // Fixed at false and not logged, so this query does not appear in the call list.
    bool isRequestTransformed(const draxel::http::RequestWrapper&) const override { return false; }

    // The response type is opaque here; the transformer only passes it on.
    draxel::http::Response* response() { return reinterpret_cast<draxel::http::Response*>(&storage_); }

    // Puts a comma before each entry but the first, so two calls read as
    // "transformRequest,transformRequestUsingXEdgeAuth" and no calls give an empty string.
    std::string joinedCalls() const {
        std::string all;
        for (const auto& c : calls) all += (all.empty() ? "" : ",") + c;
        return all;
    }

private:
    long storage_ = 0;
};
