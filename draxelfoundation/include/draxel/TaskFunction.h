#pragma once
// A move-only `void()` callable for task queues. A callable of up to
// kInlineSize bytes (alignment up to that of std::max_align_t) whose move
// cannot throw is kept in the object itself, so that posting it allocates
// nothing; a larger one is kept on the heap. Unlike std::function it also
// holds callables that cannot be copied.
//
// Not thread-safe: one thread at a time uses an object (queues move it across
// threads under their own lock).

#include <cstddef>
#include <cstring>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>

namespace draxel {

class TaskFunction {
public:
    // Room for a std::function and a little more, or a lambda with a few captures.
    static constexpr std::size_t kInlineSize = 48;

    TaskFunction() noexcept = default;
    TaskFunction(std::nullptr_t) noexcept {}  // NOLINT(google-explicit-constructor)

    // Takes the callable (moved or copied in). An empty std::function or a
    // null function pointer gives an empty TaskFunction.
    template <
        typename F, typename D = std::decay_t<F>,
        typename = std::enable_if_t<!std::is_same<D, TaskFunction>::value && std::is_invocable_r<void, D&>::value>>
    TaskFunction(F&& fn) {  // NOLINT(google-explicit-constructor,bugprone-forwarding-reference-overload)
        if (isNull(fn)) {
            return;
        }
        if constexpr (fitsInline<D>()) {
            ::new (static_cast<void*>(&storage_)) D(std::forward<F>(fn));
            ops_ = &inlineOps<D>;
        } else {
            heap_ = new D(std::forward<F>(fn));  // NOLINT(cppcoreguidelines-owning-memory): owned by ops_
            ops_ = &heapOps<D>;
        }
    }

    TaskFunction(TaskFunction&& other) noexcept { moveFrom(other); }
    TaskFunction& operator=(TaskFunction&& other) noexcept {
        if (this != &other) {
            reset();
            moveFrom(other);
        }
        return *this;
    }
    TaskFunction(const TaskFunction&) = delete;
    TaskFunction& operator=(const TaskFunction&) = delete;
    ~TaskFunction() { reset(); }

    explicit operator bool() const noexcept { return ops_ != nullptr; }
    // Whether the callable is kept in the object (no heap block).
    bool isInline() const noexcept { return ops_ != nullptr && ops_->inlineStored; }

    // Calls the callable; throws std::bad_function_call when empty.
    void operator()() {
        if (ops_ == nullptr) {
            throw std::bad_function_call();
        }
        ops_->invoke(*this);
    }

    // Destroys the callable (and what it captured); the object is empty after.
    void reset() noexcept {
        if (ops_ != nullptr) {
            const Ops* ops = ops_;
            ops_ = nullptr;
            if (ops->destroy != nullptr) {
                ops->destroy(*this);
            }
        }
    }

private:
    struct Ops {
        void (*invoke)(TaskFunction&);
        // Moves the callable from the first object into the empty second one.
        void (*move)(TaskFunction&, TaskFunction&) noexcept;
        // Null when there is nothing to destroy (a trivially destructible
        // callable kept in the object).
        void (*destroy)(TaskFunction&) noexcept;
        bool inlineStored;
        // Moving is copying the stored bytes (a trivially copyable callable
        // kept in the object, or the heap pointer): queues move every entry
        // in and out, and most posted lambdas capture only pointers,
        // references and numbers.
        bool bytewise;
    };

    template <typename D>
    static constexpr bool fitsInline() {
        return sizeof(D) <= kInlineSize && alignof(D) <= alignof(std::max_align_t) &&
               std::is_nothrow_move_constructible<D>::value;
    }

    template <typename F>
    static bool isNull(const F& fn) {
        if constexpr (std::is_pointer<std::decay_t<F>>::value || std::is_member_pointer<std::decay_t<F>>::value) {
            return fn == nullptr;
        } else if constexpr (std::is_constructible<bool, const F&>::value) {
            return !static_cast<bool>(fn);  // std::function and the like
        } else {
            return false;
        }
    }

    template <typename D>
    D& inlineObject() noexcept {
        return *std::launder(reinterpret_cast<D*>(&storage_));
    }

    template <typename D>
    static void inlineInvoke(TaskFunction& self) {
        self.inlineObject<D>()();
    }
    template <typename D>
    static void inlineMove(TaskFunction& from, TaskFunction& to) noexcept {
        ::new (static_cast<void*>(&to.storage_)) D(std::move(from.inlineObject<D>()));
        from.inlineObject<D>().~D();
    }
    template <typename D>
    static void inlineDestroy(TaskFunction& self) noexcept {
        self.inlineObject<D>().~D();
    }
    template <typename D>
    static void heapInvoke(TaskFunction& self) {
        (*static_cast<D*>(self.heap_))();
    }
    static void heapMove(TaskFunction& from, TaskFunction& to) noexcept {
        to.heap_ = from.heap_;
        from.heap_ = nullptr;
    }
    template <typename D>
    static void heapDestroy(TaskFunction& self) noexcept {
        delete static_cast<D*>(self.heap_);  // NOLINT(cppcoreguidelines-owning-memory)
        self.heap_ = nullptr;
    }

    template <typename D>
    static constexpr Ops inlineOps{&inlineInvoke<D>, &inlineMove<D>,
                                   std::is_trivially_destructible<D>::value ? nullptr : &inlineDestroy<D>, true,
                                   std::is_trivially_copyable<D>::value};
    template <typename D>
    static constexpr Ops heapOps{&heapInvoke<D>, &heapMove, &heapDestroy<D>, false, true};

    void moveFrom(TaskFunction& other) noexcept {
        if (other.ops_ != nullptr) {
            if (other.ops_->bytewise) {
                std::memcpy(&storage_, &other.storage_, sizeof(storage_));
            } else {
                other.ops_->move(other, *this);
            }
            ops_ = other.ops_;
            other.ops_ = nullptr;
        }
    }

    const Ops* ops_ = nullptr;
    union {
        std::aligned_storage_t<kInlineSize, alignof(std::max_align_t)> storage_;
        void* heap_;
    };
};

}  // namespace draxel
