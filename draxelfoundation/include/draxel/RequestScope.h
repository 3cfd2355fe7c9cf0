#pragma once
// Request-scoped tokens: a continuation of one request (an exchange's
// answer, a discovery's outcome, a REST answer) carries the token of the
// request it was started for and does nothing once that request is no
// longer current, so that a late answer never lands on the next request.
//
// An owner holds one RequestScope per kind of request that a newer one
// supersedes (the single sign-on engine's exchanges, a sign-in attempt, one
// REST request slot of the guest call):
//
//       class Engine {
//           void ask() { client.get(url, exchanges_.begin().bind([this](Answer a) { use(a); })); }
//           void stop() { exchanges_.cancel(); }  // every answer still owed does nothing
//           draxel::RequestScope exchanges_;
//       };
//
// Contract:
// - A new scope has no current request: every token is stale until the
//   first begin().
// - begin() starts a new request: every token issued before is stale from
//   then on. It answers the new request's token; token() answers the token
//   of the request current now (a stale one while none is).
// - cancel() and the destructor end the current request: every token is
//   stale, those that token() answers included, until the next begin().
// - A token is a value: copy it into the continuation. It keeps a small
//   shared state alive, never the owner, so it may outlive its scope (it is
//   stale then).
// - Threads: every member of both classes may be called on any thread. A
//   check is a moment's answer: a continuation that has passed its check
//   still runs when another thread invalidates the request meanwhile. Where
//   that matters, invalidate and run the continuations on one thread (the
//   services dispatcher) or under the owner's lock.
// - The token guards the request, not the owner's lifetime: a continuation
//   that calls into its owner still needs the owner's own safety
//   (draxel::safeTask, a weak pointer) unless the owner outlives it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

namespace draxel {

class RequestScope {
    // The generation of the current request; 0 while none is current.
    struct State {
        std::atomic<std::uint64_t> current{0};
        std::atomic<std::uint64_t> issued{0};
    };

public:
    class Token {
    public:
        // A token of no request: never current.
        Token() = default;

        // True while the request this token was issued for is current.
        [[nodiscard]] bool current() const {
            return state_ && generation_ != 0 && state_->current.load(std::memory_order_acquire) == generation_;
        }

        // A callable that runs `fn(args...)` only while this token is current
        // (checked when it is called), and does nothing otherwise. `fn`
        // returns nothing.
        template <class Fn>
        [[nodiscard]] auto bind(Fn&& fn) const {
            return [token = *this, fn = std::forward<Fn>(fn)](auto&&... args) mutable {
                if (token.current()) fn(std::forward<decltype(args)>(args)...);
            };
        }

    private:
        friend class RequestScope;
        Token(std::shared_ptr<const State> state, std::uint64_t generation)
            : state_(std::move(state)), generation_(generation) {}

        std::shared_ptr<const State> state_;
        std::uint64_t generation_ = 0;
    };

    RequestScope() : state_(std::make_shared<State>()) {}
    ~RequestScope() { cancel(); }
    RequestScope(const RequestScope&) = delete;
    RequestScope& operator=(const RequestScope&) = delete;

    // Starts a new request: every earlier token is stale. Answers its token.
    Token begin() {
        const std::uint64_t generation = state_->issued.fetch_add(1, std::memory_order_relaxed) + 1;
        state_->current.store(generation, std::memory_order_release);
        return Token(state_, generation);
    }

    // The token of the current request; a stale one while none is current.
    [[nodiscard]] Token token() const {
        const std::uint64_t generation = state_->current.load(std::memory_order_acquire);
        return generation == 0 ? Token() : Token(state_, generation);
    }

    // Ends the current request: every token is stale until the next begin().
    void cancel() { state_->current.store(0, std::memory_order_release); }

private:
    std::shared_ptr<State> state_;
};

}  // namespace draxel
