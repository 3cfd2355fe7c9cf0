#pragma once
// Random (version 4) UUIDs.

#include <string>

namespace draxel {

class UuidFactory {
public:
    // A new random UUID, 36 characters, lower case.
    std::string createUuid() const;
};

}  // namespace draxel
