// User identifiers as the logs show them.

#include <gtest/gtest.h>

#include "zarvikcoreutils/LogMasking.h"

namespace {

// The mask is three stars whatever the length it replaces, and the domain starts at the last at
// sign. The bytes \xc3\xa9 are one UTF-8 character and must stay together.
TEST(LogMasking, UserPartHiddenDomainKept) {
    const struct {
        std::string text, masked;
    } cases[] = {
        {"jane.doe@example.com", "j***@example.com"},
        {"first@second@example.com", "f***@example.com"},
        {"jdoe", "j***"},
        {"j", "j***"},
        {"@example.com", "***@example.com"},
        {"", ""},
        {"\xc3\xa9lise@example.com", "\xc3\xa9***@example.com"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.masked, ZarvikCoreUtils::maskUserIdentifier(c.text)) << c.text;
    }
}

}  // namespace
