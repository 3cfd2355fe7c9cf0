#pragma once
// Exceptions that the framework throws to its callers.

#include <exception>
#include <memory>
#include <string>

namespace DraxelUnified {

// Root of every framework exception interface.
class UnifiedException {
public:
    virtual std::string getMessage() const = 0;
    virtual std::string getInterfaceName() const { return "UnifiedException"; }

protected:
    UnifiedException() = default;
    UnifiedException(const UnifiedException&) = default;
    UnifiedException& operator=(const UnifiedException&) = default;
    // Never deleted through this interface.
    ~UnifiedException() = default;
};

// Holds the message text. Also a std::exception, so that generic catch sites
// (thread bodies, the JNI boundary) can log what went wrong.
class UnifiedExceptionImpl : public virtual UnifiedException, public std::exception {
public:
    UnifiedExceptionImpl() = default;
    explicit UnifiedExceptionImpl(std::string message) : message_(std::move(message)) {}

    std::string getMessage() const override { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// Raised when an operation reserved for the services dispatcher thread is
// called from another thread.
class DispatcherAccessException : public virtual UnifiedException {
public:
    std::string getMessage() const override = 0;
    std::string getInterfaceName() const override { return "DispatcherAccessException"; }
    virtual std::string getName() const = 0;

protected:
    DispatcherAccessException() = default;
    DispatcherAccessException(const DispatcherAccessException&) = default;
    DispatcherAccessException& operator=(const DispatcherAccessException&) = default;
    ~DispatcherAccessException() = default;
};

class DispatcherAccessExceptionImpl : public UnifiedExceptionImpl,
                                      public DispatcherAccessException,
                                      public std::enable_shared_from_this<DispatcherAccessExceptionImpl> {
public:
    // `name` is the operation that was refused.
    explicit DispatcherAccessExceptionImpl(std::string name);

    std::string getMessage() const override { return UnifiedExceptionImpl::getMessage(); }
    std::string getInterfaceName() const override { return DispatcherAccessException::getInterfaceName(); }
    std::string getName() const override { return name_; }

private:
    std::string name_;
};

}  // namespace DraxelUnified
