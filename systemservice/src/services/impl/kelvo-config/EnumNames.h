#pragma once
// Printing a small enumeration by name: a value with a name prints the name,
// any other value (and one whose name is left out) prints as its number.

#include <cstddef>
#include <ostream>

namespace draxel {
namespace kelvo90 {

template <std::size_t N>
std::ostream& printEnumName(std::ostream& out, long value, const char* const (&names)[N]) {
    if (value >= 0 && static_cast<std::size_t>(value) < N && names[value] != nullptr) {
        return out << names[value];
    }
    return out << value;
}

}  // namespace kelvo90
}  // namespace draxel
