#pragma once
// Text helpers of the media layer: decimal formatting, splitting at a
// separator text, the digit test and range-checked number reading for text
// that comes from a peer. Stateless; may be called on any thread.

#include <cstdint>
#include <string>
#include <vector>

class VideoUtils {
public:
    static std::string ConvertInt(int value);
    static std::string convertLong(long value);
    static std::string ConvertUInt(unsigned value);

    // Appends to `pieces` the pieces of `text` between exact occurrences of
    // `separator`: empty pieces included, and the piece after the last
    // separator (a text ending in the separator gives a last empty piece).
    // An empty separator appends the whole text as one piece.
    static void split(std::vector<std::string>& pieces, const std::string& text, const std::string& separator);

    // True only for a non-empty text of decimal digits.
    static bool IsNumber(const std::string& text);

    // Reads a decimal number (IsNumber) into `value` when it lies within
    // [minimum, maximum]; otherwise answers false and leaves `value` alone.
    [[nodiscard]] static bool ParseBoundedInt(const std::string& text, std::int64_t minimum, std::int64_t maximum,
                                              std::int32_t& value);
};
