#pragma once
// A callback about invalid certificates with no operation of its own; no
// operation of the library takes it.

#include <string>

#include "servicesframework/UnifiedBusinessObject.h"

namespace DraxelUnified {

class InvalidCertCallback : public UnifiedCallback {
public:
    ~InvalidCertCallback() override = default;
    std::string getInterfaceName() const override { return "InvalidCertCallback"; }
};

}  // namespace DraxelUnified
