#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "draxel/RingDeque.h"
#include "draxel/TaskFunction.h"

using draxel::TaskFunction;

namespace {

// Counts how many copies of a capture are alive, to see what a
// TaskFunction releases and when.
struct Alive {
    explicit Alive(int& count) : count(&count) { ++*this->count; }
    Alive(const Alive& other) : count(other.count) { ++*count; }
    Alive(Alive&& other) noexcept : count(other.count) { ++*count; }
    Alive& operator=(const Alive&) = delete;
    Alive& operator=(Alive&&) = delete;
    ~Alive() { --*count; }
    int* count;
};

}  // namespace

// Small, large and move-only callables run once each through moves, and
// what they captured is released with the last holder (or by reset()).
TEST(TaskFunctionTest, InlineHeapAndMoveOnlyCallablesRunAndReleaseTheirCaptures) {
    int alive = 0;
    int runs = 0;
    std::array<char, 200> big{};
    big[199] = 7;
    struct Case {
        const char* what;
        TaskFunction fn;
        bool inlineStored;
    };
    Case cases[] = {
        {"small lambda", TaskFunction([a = Alive(alive), &runs] { ++runs; }), true},
        {"large lambda", TaskFunction([a = Alive(alive), big, &runs] { runs += big[199] == 7 ? 1 : 100; }), false},
        {"move-only", TaskFunction([a = Alive(alive), p = std::make_unique<int>(1), &runs] { runs += *p; }), true},
        {"std::function", TaskFunction(std::function<void()>([a = Alive(alive), &runs] { ++runs; })), true},
    };
    ASSERT_EQ(4, alive);
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.inlineStored, c.fn.isInline());
        TaskFunction moved(std::move(c.fn));
        EXPECT_FALSE(static_cast<bool>(c.fn));
        TaskFunction assigned;
        assigned = std::move(moved);
        const int before = runs;
        assigned();
        EXPECT_EQ(before + 1, runs);
        const int held = alive;
        assigned.reset();
        EXPECT_EQ(held - 1, alive);
        EXPECT_FALSE(static_cast<bool>(assigned));
    }
    EXPECT_EQ(0, alive);
}

// Callables of plain data (numbers, pointers, references) are moved as bytes:
// every capture arrives intact through construction, assignment and a ring
// that grows and wraps, and each runs exactly once.
TEST(TaskFunctionTest, PlainDataCallablesKeepTheirCapturesAcrossMoves) {
    std::vector<long> seen;
    draxel::RingDeque<TaskFunction> ring;
    for (long i = 0; i < 40; ++i) {
        const double scale = 0.5;
        ring.push_back(TaskFunction([i, scale, out = &seen, tag = 'x'] {
            out->push_back(tag == 'x' ? static_cast<long>(i * scale * 2) : -1);
        }));
        if (i % 3 == 2) {
            TaskFunction front;
            ring.pop_front_into(front);
            TaskFunction moved(std::move(front));
            EXPECT_FALSE(static_cast<bool>(front));
            EXPECT_TRUE(moved.isInline());
            moved();
        }
    }
    while (!ring.empty()) {
        ring.pop_front()();
    }
    ASSERT_EQ(40u, seen.size());
    for (long i = 0; i < 40; ++i) {
        EXPECT_EQ(i, seen[static_cast<std::size_t>(i)]);
    }
}

TEST(TaskFunctionTest, EmptyFunctionsStayEmptyAndThrowWhenCalled) {
    void (*none)() = nullptr;
    std::vector<TaskFunction> empties;
    empties.emplace_back();
    empties.emplace_back(std::function<void()>());
    empties.emplace_back(none);
    for (auto& fn : empties) {
        EXPECT_FALSE(static_cast<bool>(fn));
        EXPECT_THROW(fn(), std::bad_function_call);
    }
    // An exception from the callable leaves the call and the callable intact.
    int calls = 0;
    TaskFunction throwing([&calls] {
        ++calls;
        throw std::runtime_error("boom");
    });
    EXPECT_THROW(throwing(), std::runtime_error);
    EXPECT_THROW(throwing(), std::runtime_error);
    EXPECT_EQ(2, calls);
}

// Front and back pushes across growth and wrap-around keep deque order; a
// swapped-out ring leaves an empty one that still serves.
TEST(TaskFunctionTest, RingDequeKeepsOrderAcrossGrowthWrapAndSwap) {
    draxel::RingDeque<std::unique_ptr<int>> ring;
    std::deque<int> expected;
    for (int i = 0; i < 300; ++i) {
        if (i % 5 == 0) {
            ring.push_front(std::make_unique<int>(i));
            expected.push_front(i);
        } else {
            ring.push_back(std::make_unique<int>(i));
            expected.push_back(i);
        }
        if (i % 3 == 0) {
            EXPECT_EQ(expected.front(), *ring.pop_front());
            expected.pop_front();
        }
    }
    ASSERT_EQ(expected.size(), ring.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(expected[i], *ring[i]);
    }
    draxel::RingDeque<std::unique_ptr<int>> other;
    other.swap(ring);
    EXPECT_TRUE(ring.empty());
    ring.push_back(std::make_unique<int>(-1));
    EXPECT_EQ(-1, *ring.front());
    EXPECT_EQ(expected.size(), other.size());
    other.clear();
    EXPECT_TRUE(other.empty());
    EXPECT_GE(other.capacity(), 256u) << "slots are kept for reuse";
    other.shrink();
    EXPECT_EQ(0u, other.capacity());
}
