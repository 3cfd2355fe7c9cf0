/*
 * Converts integers to decimal text, splits strings and parses bounded decimal numbers without
 * exceptions for bad input.
 */
#include "commonmedia/VideoUtils.h"

std::string VideoUtils::ConvertInt(int value) { return std::to_string(value); }

std::string VideoUtils::convertLong(long value) { return std::to_string(value); }

std::string VideoUtils::ConvertUInt(unsigned value) { return std::to_string(value); }

// Pieces are appended to what the vector already holds. Empty pieces are kept: "a,,b" split at ","
// adds "a", "" and "b".
void VideoUtils::split(std::vector<std::string>& pieces, const std::string& text, const std::string& separator) {
    // find matches an empty separator at every position without advancing, so the loop would never
    // end.
    if (separator.empty()) {
        pieces.push_back(text);
        return;
    }
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type found = text.find(separator, start);
        if (found == std::string::npos) {
            pieces.push_back(text.substr(start));
            return;
        }
        pieces.push_back(text.substr(start, found - start));
        start = found + separator.size();
    }
}

bool VideoUtils::IsNumber(const std::string& text) {
    if (text.empty()) {
        return false;
    }
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// Signs are refused, so a negative minimum admits nothing below zero. On failure value is left
// untouched; "007" within 1 to 10 gives 7.
bool VideoUtils::ParseBoundedInt(const std::string& text, std::int64_t minimum, std::int64_t maximum,
                                 std::int32_t& value) {
    if (!IsNumber(text) || minimum > maximum || maximum > INT32_MAX || minimum < INT32_MIN) {
        return false;
    }
    std::int64_t result = 0;
    for (const char c : text) {
        result = result * 10 + (c - '0');
        if (result > maximum) {  // also stops before the accumulator could overflow
            return false;
        }
    }
    if (result < minimum) {
        return false;
    }
    value = static_cast<std::int32_t>(result);
    return true;
}
