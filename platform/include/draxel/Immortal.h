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
// Checked: T is one object type (no reference, array, function or void) with
// a destructor to skip; a trivially destructible T (an int, an atomic, a
// std::mutex of glibc) is a plain function-local static, which runs no
// destructor either. An Immortal lives at function scope or as a class's
// static member, never at namespace scope, where it would be built in the
// unordered static initialisation of the program: the house rule
// "immortal-scope" (scripts/check-house-rules.py) fails on one. Put it in a
// function that answers it (the accessor) instead.
//
// May be used on any thread; access to the object itself is the object's
// own business (wrap mutable state in its own lock).

#include <new>
#include <type_traits>
#include <utility>

namespace draxel {

template <class T>
class Immortal {
    static_assert(std::is_object<T>::value && !std::is_array<T>::value,
                  "Immortal holds one object: no reference, array, function or void");
    static_assert(!std::is_trivially_destructible<T>::value,
                  "T is trivially destructible: use a plain function-local static of T, which is never destroyed "
                  "either");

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
