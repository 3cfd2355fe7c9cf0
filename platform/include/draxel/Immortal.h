#pragma once
// A process-wide object that is never destroyed.
//
// Use it for true constants (tables, shared policy objects) and for locks or
// slots that a detached thread may still touch while the process exits: a
// function-local `static draxel::Immortal<T> x(args...)` is built on first
// use (thread-safe, as for any local static) and its destructor never runs,
// so no exit-time destructor can race a late reader.
//
//     const std::map<std::string, int>& table() {
//         static const draxel::Immortal<std::map<std::string, int>> t(
//             std::map<std::string, int>{{"a", 1}, {"b", 2}});
//         return *t;
//     }
//
// Not for objects that own threads, pools or files that must be stopped or
// flushed in order: those belong to an owner that shuts them down.
//
// May be used on any thread; access to the object itself is the object's
// own business (wrap mutable state in its own lock).

#include <new>
#include <type_traits>
#include <utility>

namespace draxel {

template <class T>
class Immortal {
public:
    template <class... Args>
    explicit Immortal(Args&&... args) {
        ::new (static_cast<void*>(&storage_)) T(std::forward<Args>(args)...);
    }
    ~Immortal() = default;  // T's destructor is never run, on purpose.
    Immortal(const Immortal&) = delete;
    Immortal& operator=(const Immortal&) = delete;

    T* get() { return std::launder(reinterpret_cast<T*>(&storage_)); }
    const T* get() const { return std::launder(reinterpret_cast<const T*>(&storage_)); }
    T& operator*() { return *get(); }
    const T& operator*() const { return *get(); }
    T* operator->() { return get(); }
    const T* operator->() const { return get(); }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace draxel
