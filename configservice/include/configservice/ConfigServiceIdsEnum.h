#pragma once
// Service ids of configuration-service events, passed through unchanged.

#include <cstdint>

namespace DraxelUnified {

struct ConfigServiceIdsEnum {
    enum ConfigServiceIds : std::uint32_t {};
};

}  // namespace DraxelUnified
