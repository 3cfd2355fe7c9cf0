/*
 * Checks small helpers that do not depend on one another: sequence numbers, the FIPS query,
 * trimming, splitting email addresses and the socket start-up guard. Most checks compare returned
 * values, and some also count the warnings logged on the way. The sequence counter and the FIPS
 * default are shared by the whole process, so those two tests depend on the state they find and
 * can affect code that runs after them.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <string>

#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/common/EmailAddressParser.h"
#include "draxelnetutils/common/FipsUtils.h"
#include "draxelnetutils/common/SequenceNumber.h"
#include "draxelnetutils/common/StringUtils.h"
#include "draxelnetutils/ip/ScopedWinSockInitialiser.h"

namespace draxel {
namespace common {
// Writes the counter directly, so the upper limit can be tested without some four billion calls.
class SequenceNumberTestAccess {
public:
    static void set(std::uint32_t value) { SequenceNumber::counter_ = value; }
};
}  // namespace common
}  // namespace draxel

using namespace draxel::common;

TEST(SequenceNumber, StartsAtOneAndStopsBelowTheMaximum) {
    draxellogger::LogCapture capture(draxellogger::Level::Warning);
    // Holds only if nothing else in the process has drawn a number before this test.
    EXPECT_EQ(SequenceNumber::getSequenceNumber(), 1u);
    EXPECT_EQ(SequenceNumber::getSequenceNumber(), 2u);
    // The next number is one above the stored value: 0xFFFFFFFC gives 0xFFFFFFFD, then 0xFFFFFFFE.
    SequenceNumberTestAccess::set(0xFFFFFFFCu);
    EXPECT_EQ(SequenceNumber::getSequenceNumber(), 0xFFFFFFFDu);
    EXPECT_EQ(SequenceNumber::getSequenceNumber(), 0xFFFFFFFEu);
    // Reaching the limit for the first time is a normal result and logs nothing; each further
    // request repeats the same number and warns.
    EXPECT_EQ(capture.count("The counter has reached it's maximum limit. Returning maximum value."), 0u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(SequenceNumber::getSequenceNumber(), 0xFFFFFFFEu);
    EXPECT_EQ(capture.count("The counter has reached it's maximum limit. Returning maximum value."), 3u);
}

TEST(FipsUtils, FollowsTheCryptoLibrary) {
    // Expects FIPS to be off when the test starts.
    EXPECT_FALSE(FipsUtils::isFipsEnabled());
    // Asking for FIPS properties by default is what the library's query reports.
    ASSERT_EQ(EVP_default_properties_enable_fips(nullptr, 1), 1);
    EXPECT_TRUE(FipsUtils::isFipsEnabled());
    // The null context means the library's default one, shared across the process, so the setting
    // is turned back off for later code.
    ASSERT_EQ(EVP_default_properties_enable_fips(nullptr, 0), 1);
    EXPECT_FALSE(FipsUtils::isFipsEnabled());
}

TEST(StringUtils, TrimsTheSixBlanksAtBothEnds) {
    // Blanks inside the text stay, as the tab between x and y shows. The row with NUL characters
    // gives its length of 3, since a plain literal would end at the first NUL.
    const std::pair<std::string, std::string> rows[] = {
        {"\t a b \r\n", "a b"},
        {" \t\n\v\f\r", ""},
        {"", ""},
        {"x", "x"},
        {"\v\fx\ty\f\v", "x\ty"},
        {"\xA0x\xA0", "\xA0x\xA0"},  // other characters are kept
        {std::string("\0x\0", 3), std::string("\0x\0", 3)},
    };
    for (const auto& [in, out] : rows) EXPECT_EQ(StringUtils::trim(in), out);
}

TEST(EmailAddressParser, SplitsAtTheLastAtSign) {
    draxellogger::LogCapture capture(draxellogger::Level::Warning);
    struct Row {
        const char* address;
        const char* user;
        const char* domain;
        // Null means that the address must not log anything at all, not merely no known warning.
        const char* warning;
    };
    const Row rows[] = {
        {"jo@example.com", "jo", "example.com", nullptr},     {"a@b@example.com", "a@b", "example.com", nullptr},
        {"nobody", "nobody", "", "Malformed Email Address."}, {"", "", "", "Email Address is blank."},
        {"@example.com", "", "example.com", nullptr},         {"jo@", "jo", "", nullptr}};
    for (const Row& row : rows) {
        // Each row starts with an empty capture, so a warning from the row before is not counted
        // again.
        capture.clear();
        EmailAddressParser parser(row.address);
        EXPECT_EQ(parser.getUsername(), row.user) << row.address;
        EXPECT_EQ(parser.getDomain(), row.domain) << row.address;
        if (row.warning != nullptr) {
            EXPECT_EQ(capture.count(row.warning), 1u) << row.address;
        } else {
            EXPECT_TRUE(capture.records().empty()) << row.address;
        }
    }
}

TEST(ScopedWinSockInitialiser, DoesNothingHere) {
    draxel::ip::ScopedWinSockInitialiser guard;
    EXPECT_FALSE(guard.isInitialised());
}
