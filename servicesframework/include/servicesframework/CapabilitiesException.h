/*
 * Pairs an abstract exception interface, which exposes the name of the needed capability, with an
 * implementation that builds its message from that name.
 */
#pragma once
// Raised when an operation needs a capability the client lacks.

#include <memory>
#include <string>

#include "servicesframework/UnifiedException.h"

namespace DraxelUnified {

class CapabilitiesException : public virtual UnifiedException {
public:
    std::string getMessage() const override = 0;
    std::string getInterfaceName() const override { return "CapabilitiesException"; }
    virtual std::string getCapability() const = 0;

protected:
    // Protected along with the destructor, so the interface cannot be created, copied or deleted
    // on its own through a CapabilitiesException pointer.
    CapabilitiesException() = default;
    CapabilitiesException(const CapabilitiesException&) = default;
    CapabilitiesException& operator=(const CapabilitiesException&) = default;
    ~CapabilitiesException() = default;
};

class CapabilitiesExceptionImpl : public UnifiedExceptionImpl,
                                  public CapabilitiesException,
                                  public std::enable_shared_from_this<CapabilitiesExceptionImpl> {
public:
    // The base is initialised first, so the message is built before the name is moved from. For
    // "Video" it reads "Requested operation requires the Video capability".
    explicit CapabilitiesExceptionImpl(std::string capability)
        : UnifiedExceptionImpl("Requested operation requires the " + capability + " capability"),
          capability_(std::move(capability)) {}

    // The qualified call picks the base's stored message; an unqualified one would call this
    // override again without end.
    std::string getMessage() const override { return UnifiedExceptionImpl::getMessage(); }
    std::string getInterfaceName() const override { return CapabilitiesException::getInterfaceName(); }
    std::string getCapability() const override { return capability_; }

private:
    std::string capability_;
};

}  // namespace DraxelUnified
