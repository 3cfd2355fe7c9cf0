// Request-scoped tokens: a continuation bound to a token runs only while its
// request is current; a new request, a cancel and the scope's end make every
// earlier token stale.

#include "draxel/RequestScope.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(RequestScope, AStaleTokensContinuationDoesNothing) {
    struct Row {
        const char* what;
        std::function<void(std::unique_ptr<draxel::RequestScope>&)> invalidate;
        bool newRequestCurrent;  // whether a request is current afterwards
    };
    const std::vector<Row> rows = {
        {"a new request", [](std::unique_ptr<draxel::RequestScope>& scope) { scope->begin(); }, true},
        {"a cancel", [](std::unique_ptr<draxel::RequestScope>& scope) { scope->cancel(); }, false},
        {"the scope's end", [](std::unique_ptr<draxel::RequestScope>& scope) { scope.reset(); }, false},
    };
    for (const Row& row : rows) {
        auto scope = std::make_unique<draxel::RequestScope>();
        EXPECT_FALSE(scope->token().current()) << "no request before the first begin";
        const draxel::RequestScope::Token first = scope->begin();
        std::vector<std::string> answers;
        auto late = first.bind([&](const std::string& answer) { answers.push_back(answer); });
        auto onTime = scope->token().bind([&](const std::string& answer) { answers.push_back(answer); });
        onTime("on time");
        EXPECT_TRUE(first.current()) << row.what;

        row.invalidate(scope);
        late("late");
        onTime("late too");
        EXPECT_EQ(answers, std::vector<std::string>{"on time"}) << row.what;
        EXPECT_FALSE(first.current()) << row.what;
        if (scope) {
            EXPECT_EQ(scope->token().current(), row.newRequestCurrent) << row.what;
            // The next request's own answers land.
            scope->begin().bind([&](const std::string& answer) { answers.push_back(answer); })("next");
            EXPECT_EQ(answers.back(), "next") << row.what;
        }
    }
    EXPECT_FALSE(draxel::RequestScope::Token().current());
}

TEST(RequestScope, TokensAreCheckedAndRenewedFromAnyThread) {
    // Threads start and cancel requests while others check tokens: no data
    // race (ThreadSanitizer), and a token is current only for the request
    // last started.
    draxel::RequestScope scope;
    std::atomic<bool> stop{false};
    std::vector<std::thread> checkers;
    for (int t = 0; t < 3; ++t) {
        checkers.emplace_back([&] {
            while (!stop.load()) {
                const auto token = scope.token();
                token.bind([] {})();
                (void)token.current();
            }
        });
    }
    std::vector<std::thread> renewers;
    for (int t = 0; t < 3; ++t) {
        renewers.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                if ((i + t) % 5 == 0) {
                    scope.cancel();
                } else {
                    (void)scope.begin();
                }
            }
        });
    }
    for (auto& thread : renewers) thread.join();
    stop = true;
    for (auto& thread : checkers) thread.join();

    const auto older = scope.begin();
    const auto newest = scope.begin();
    EXPECT_FALSE(older.current());
    EXPECT_TRUE(newest.current());
    EXPECT_TRUE(scope.token().current());
}

}  // namespace
