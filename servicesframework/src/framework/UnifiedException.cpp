#include "servicesframework/UnifiedException.h"

namespace DraxelUnified {

DispatcherAccessExceptionImpl::DispatcherAccessExceptionImpl(std::string name)
    : UnifiedExceptionImpl("An illegal attempt to access " + name + " was made from a non dispatcher thread"),
      name_(std::move(name)) {}

}  // namespace DraxelUnified
