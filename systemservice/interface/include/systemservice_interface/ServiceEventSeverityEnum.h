#pragma once
// Severity of a service event: 0 to 3 errors, 4 a warning, 5 to 7 notices.
// The values carry no names.

#include <cstdint>

namespace DraxelUnified {

struct ServiceEventSeverityEnum {
    enum ServiceEventSeverity : std::int32_t {};
};

}  // namespace DraxelUnified
