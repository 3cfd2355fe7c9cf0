#include "servicesframework/UnifiedException.h"

namespace DraxelUnified {

// The base is constructed here, not thrown.
DispatcherAccessExceptionImpl::DispatcherAccessExceptionImpl(std::string name)
    : UnifiedExceptionImpl(  // NOLINT(bugprone-throw-keyword-missing)
          "An illegal attempt to access " + name + " was made from a non dispatcher thread"),
      name_(std::move(name)) {}

}  // namespace DraxelUnified
