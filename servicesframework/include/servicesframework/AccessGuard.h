#pragma once

#include <memory>
#include <string_view>

namespace DraxelUnified {

class ServicesDispatcher;

// Checks callers against the services dispatcher thread.
class AccessGuard {
public:
    explicit AccessGuard(std::shared_ptr<ServicesDispatcher> dispatcher);

    // With `enforce` true, throws DispatcherAccessExceptionImpl(name) unless
    // the caller runs on the dispatcher thread; with false, does nothing.
    // The name is read only for a refusal: an allowed call copies nothing.
    void check(std::string_view name, bool enforce) const;

private:
    std::shared_ptr<ServicesDispatcher> dispatcher_;
};

}  // namespace DraxelUnified
