#pragma once
// A double-ended queue on one growable ring of slots, for task queues: once
// it has grown to a queue's usual length, pushing and popping allocate
// nothing (std::deque allocates a block every few entries and frees it on the
// popping thread). Two rings swap in constant time, so a consumer can take a
// whole queue at once and hand its empty ring back for reuse.
//
// Not thread-safe: callers guard it with their own lock.

#include <cstddef>
#include <memory>
#include <utility>

namespace draxel {

template <typename T>
class RingDeque {
public:
    RingDeque() = default;
    RingDeque(RingDeque&& other) noexcept { swap(other); }
    RingDeque& operator=(RingDeque&& other) noexcept {
        if (this != &other) {
            RingDeque gone;
            gone.swap(other);
            swap(gone);
        }
        return *this;
    }
    RingDeque(const RingDeque&) = delete;
    RingDeque& operator=(const RingDeque&) = delete;
    ~RingDeque() = default;

    bool empty() const noexcept { return count_ == 0; }
    std::size_t size() const noexcept { return count_; }

    // Position 0 is the front.
    T& operator[](std::size_t i) noexcept { return slots_[(head_ + i) & (capacity_ - 1)]; }
    const T& operator[](std::size_t i) const noexcept { return slots_[(head_ + i) & (capacity_ - 1)]; }
    T& front() noexcept { return slots_[head_]; }
    const T& front() const noexcept { return slots_[head_]; }

    // Moved (or copied) straight into the slot: one move per entry.
    void push_back(T&& value) {
        reserveOneMore();
        slots_[(head_ + count_) & (capacity_ - 1)] = std::move(value);
        ++count_;
    }
    void push_back(const T& value) { push_back(T(value)); }
    // Makes room for one more entry at the back and answers its slot, which
    // holds a default-constructed or moved-from value for the caller to
    // overwrite field by field (no temporary entry, no move of it).
    T& push_back_slot() {
        reserveOneMore();
        T& slot = slots_[(head_ + count_) & (capacity_ - 1)];
        ++count_;
        return slot;
    }
    void push_front(T&& value) {
        reserveOneMore();
        head_ = (head_ + capacity_ - 1) & (capacity_ - 1);
        slots_[head_] = std::move(value);
        ++count_;
    }
    void push_front(const T& value) { push_front(T(value)); }
    // Moves the front into `out` (one move, no temporary); the queue must not
    // be empty. The slot keeps the moved-from value, as with pop_front().
    void pop_front_into(T& out) {
        out = std::move(slots_[head_]);
        head_ = (head_ + 1) & (capacity_ - 1);
        --count_;
    }
    // Moves the front out; the queue must not be empty. The slot keeps the
    // moved-from value until it is reused (for the smart pointers and
    // callables that queues hold, an empty one).
    T pop_front() {
        T value = std::move(slots_[head_]);
        head_ = (head_ + 1) & (capacity_ - 1);
        --count_;
        return value;
    }
    // Releases every entry; the slots are kept for reuse.
    void clear() {
        while (count_ != 0) {
            static_cast<void>(pop_front());
        }
        head_ = 0;
    }
    // Gives the slots back too (after a burst that grew the ring far).
    void shrink() noexcept {
        RingDeque gone;
        if (count_ == 0) {
            swap(gone);
        }
    }
    std::size_t capacity() const noexcept { return capacity_; }

    void swap(RingDeque& other) noexcept {
        std::swap(slots_, other.slots_);
        std::swap(capacity_, other.capacity_);
        std::swap(head_, other.head_);
        std::swap(count_, other.count_);
    }

private:
    void reserveOneMore() {
        if (count_ < capacity_) {
            return;
        }
        const std::size_t grown = capacity_ == 0 ? 16 : 2 * capacity_;
        std::unique_ptr<T[]> slots = std::make_unique<T[]>(grown);
        for (std::size_t i = 0; i < count_; ++i) {
            slots[i] = std::move((*this)[i]);
        }
        slots_ = std::move(slots);
        capacity_ = grown;
        head_ = 0;
    }

    std::unique_ptr<T[]> slots_;
    std::size_t capacity_ = 0;  // 0 or a power of two
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

}  // namespace draxel
