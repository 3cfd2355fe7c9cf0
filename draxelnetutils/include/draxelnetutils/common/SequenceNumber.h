#pragma once

#include <cstdint>

namespace draxel {
namespace common {

class SequenceNumber {
public:
    // A process-wide counter: 1 on the first call, then one more per call,
    // staying at 0xFFFFFFFE once reached.
    static std::uint32_t getSequenceNumber();

private:
    friend class SequenceNumberTestAccess;
    static std::uint32_t counter_;
};

}  // namespace common
}  // namespace draxel
