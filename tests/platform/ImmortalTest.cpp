/*
 * Checks that draxel::Immortal builds its value from the given arguments, leaves it undestroyed at
 * the end of a scope, and as a function-local static gives all threads the same object.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "draxel/Immortal.h"

namespace {

int destructions = 0;

struct Counted {
    explicit Counted(int v) : value(v) {}
    ~Counted() { ++destructions; }
    int value;
};

const std::map<std::string, int>& table() {
    static const draxel::Immortal<std::map<std::string, int>> t(std::map<std::string, int>{{"a", 1}, {"b", 2}});
    return *t;
}

Counted& shared() {
    static draxel::Immortal<Counted> c(41);
    return *c;
}

}  // namespace

TEST(ImmortalTest, BuiltOnceOnFirstUseAndNeverDestroyed) {
    {
        // A plain Counted would raise destructions to 1 when this block ends.
        draxel::Immortal<Counted> local(3);
        EXPECT_EQ(3, local->value);
    }
    EXPECT_EQ(0, destructions);

    std::vector<std::thread> threads;
    std::vector<Counted*> seen(8, nullptr);
    for (size_t i = 0; i < seen.size(); ++i) {
        // Each thread writes its own element of a vector that is not resized, so no lock is
        // needed.
        threads.emplace_back([&seen, i] { seen[i] = &shared(); });
    }
    for (auto& t : threads) t.join();
    for (auto* p : seen) EXPECT_EQ(seen.front(), p);
    EXPECT_EQ(41, seen.front()->value);
}

TEST(ImmortalTest, ConstantTableBuiltFromValue) {
    EXPECT_EQ(2u, table().size());
    EXPECT_EQ(2, table().at("b"));
}
