#pragma once
// One library opened with dlopen (RTLD_NOW | RTLD_LOCAL) for the parts that
// load an optional dependency when they first need it: the handle is closed
// when the object goes unless keep() was called, so a set of libraries that
// fails half-way leaves nothing loaded.
//
// Threads: one object is used by one thread at a time (the loaders run it
// inside their std::call_once).

#include <string>

namespace draxel {

class SharedLibrary {
public:
    SharedLibrary() = default;
    ~SharedLibrary();
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // Opens `file`; false with `error` saying why ("cannot load <file>: ...").
    [[nodiscard]] bool open(const std::string& file, std::string& error);

    // Resolves `name` into `out`; false with `error` ("<file> has no function
    // <name>"). Only after a successful open().
    template <class Function>
    [[nodiscard]] bool resolve(const char* name, Function& out, std::string& error) const {
        void* address = symbol(name);
        if (address == nullptr) {
            error = file_ + " has no function " + name;
            return false;
        }
        out = reinterpret_cast<Function>(address);
        return true;
    }

    // The library stays loaded for the rest of the process.
    void keep() { handle_ = nullptr; }

private:
    void* symbol(const char* name) const;

    std::string file_;
    void* handle_ = nullptr;
};

// The function a table holds in place of `Function` while its library is not
// loaded: it takes the same arguments (variadic ones included) and answers
// `Failure<Result>::value()`, so a caller that skips a check meets a refusal
// instead of a null pointer.
template <template <class> class Failure, class Function>
struct StandIn;
template <template <class> class Failure, class Result, class... Arguments>
struct StandIn<Failure, Result (*)(Arguments...)> {
    static Result call(Arguments...) { return Failure<Result>::value(); }
};
template <template <class> class Failure, class Result, class... Arguments>
struct StandIn<Failure, Result (*)(Arguments..., ...)> {
    static Result call(Arguments..., ...) { return Failure<Result>::value(); }
};

}  // namespace draxel
