// Error, Data, Date, UUIDs and the string extensions.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "draxel/Data.h"
#include "draxel/Date.h"
#include "draxel/Error.h"
#include "draxel/StringExtension.h"
#include "draxel/UuidFactory.h"

namespace {

using draxel::StringExtension;
using Pieces = std::vector<std::string>;

// Checks small value types against fixed inputs: how text is split, sorted and tested, how errors
// and dates keep what they are given, how a byte buffer owns its memory and moves to and from
// files, and what generated UUIDs look like. The string cases run from tables whose rows hold an
// input beside its expected results. The tests share no state, and the file cases work in a
// temporary directory. The UUID case also runs the uuidparse command, so it needs that tool on the
// machine.
TEST(StringExtension, SplitAndSortByLength) {
    const struct {
        std::string text;
        std::string delimiter;
        Pieces pieces;
        Pieces ascending;
        Pieces descending;
    } cases[] = {
        {"a,,b,", ",", {"a", "", "b", ""}, {"", "", "a", "b"}, {"a", "b", "", ""}},
        {"", ",", {""}, {""}, {""}},
        {"plain", ",", {"plain"}, {"plain"}, {"plain"}},
        {"ccc,a,bb,d", ",", {"ccc", "a", "bb", "d"}, {"a", "d", "bb", "ccc"}, {"ccc", "bb", "a", "d"}},
        {"x::yy::", "::", {"x", "yy", ""}, {"", "x", "yy"}, {"yy", "x", ""}},
        {"a,b", "", {"a,b"}, {"a,b"}, {"a,b"}},  // empty delimiter: one piece, no loop
    };
    for (const auto& c : cases) {
        // Empty pieces are kept, also at the end: "a,,b," gives the four pieces "a", "", "b" and
        // "".
        EXPECT_EQ(StringExtension::split(c.text, c.delimiter), c.pieces) << c.text;
        // Pieces of equal length keep their text order in both directions. "ccc,a,bb,d" puts a
        // before d whether ascending or descending, so one result is not simply the other
        // reversed.
        EXPECT_EQ(StringExtension::splitAndSortByLength(c.text, c.delimiter, false), c.ascending) << c.text;
        EXPECT_EQ(StringExtension::splitAndSortByLength(c.text, c.delimiter, true), c.descending) << c.text;
    }
}

TEST(StringExtension, CaseAndAffixTests) {
    // The last two bytes are one non-ASCII letter in UTF-8. They must come back unchanged, since
    // altering one byte of the pair would break the character.
    EXPECT_EQ(StringExtension::stringToLower("MiXeD 123 \xC3\x84"), "mixed 123 \xC3\x84");
    EXPECT_EQ(StringExtension::stringToUpper("MiXeD 123 \xC3\xA4"), "MIXED 123 \xC3\xA4");
    const struct {
        std::string path;
        std::string extension;
        bool result;
    } extensions[] = {{"notes.tar.gz", "gz", true},  {"notes.tar.gz", "tar.gz", false},
                      {"notes.tar.gz", "GZ", false}, {"notes", "", false},
                      {"notes.", "", true},          {"dir.d/file", "d/file", true}};
    for (const auto& c : extensions) {
        // The extension is what follows the last dot, compared with case: "notes.tar.gz" has "gz"
        // but neither "tar.gz" nor "GZ". A trailing dot gives an empty extension, no dot gives
        // none, and a slash does not end the search.
        EXPECT_EQ(StringExtension::hasPathExtension(c.path, c.extension), c.result) << c.path << " " << c.extension;
    }
    EXPECT_TRUE(StringExtension::hasPrefix("prefix-rest", "prefix"));
    EXPECT_TRUE(StringExtension::hasPrefix("abc", ""));
    EXPECT_FALSE(StringExtension::hasPrefix("ab", "abc"));
    EXPECT_FALSE(StringExtension::hasPrefix("xabc", "abc"));
}

TEST(ValueTypes, ErrorDescriptionAndDate) {
    draxel::Error generated("media", 7);
    EXPECT_EQ(generated.getDescription(), "Domain: media Code: 7");
    // Comparing addresses shows that the generated text is stored once and returned by reference,
    // not built anew for each call.
    EXPECT_EQ(&generated.getDescription(), &generated.getDescription());
    draxel::Error given("media", -3, "device lost");
    EXPECT_EQ(given.getDescription(), "device lost");
    EXPECT_EQ(given.getCode(), -3);
    EXPECT_EQ(given.getDomain(), "media");

    draxel::Date date(2015, 2, 29, 25, 61, 61, 1000, -1);  // kept as given
    date.setTimeZone(-120);
    // 2015 had no 29 February and no day has an hour 25, yet the values are neither refused nor
    // carried over into the next unit.
    EXPECT_EQ(date.getDay(), 29);
    EXPECT_EQ(date.getHour(), 25);
    EXPECT_EQ(date.getMicrosecond(), -1);
    EXPECT_EQ(date.getTimeZone(), -120);
}

TEST(ValueTypes, DataFilesAndOwnership) {
    zarviktest::TempDir dir("data");
    const std::string source = dir.path() + "/in.bin";
    // The explicit length is needed because the first byte is zero: built from the literal alone,
    // the string would be empty.
    const std::string bytes("\x00\x01\x02zz\xff", 6);
    // The unnamed stream is closed at the end of this statement, so the bytes are in the file
    // before it is read back.
    std::ofstream(source, std::ios::binary) << bytes;

    draxel::Data read(source);
    ASSERT_EQ(read.getSize(), 6u);
    EXPECT_EQ(std::string(static_cast<const char*>(read.getBytes()), 6), bytes);
    const std::string copyPath = dir.path() + "/out.bin";
    EXPECT_TRUE(read.writeToFile(copyPath));
    EXPECT_EQ(draxel::Data(copyPath).getSize(), 6u);

    auto moved = read.moveBytes();
    EXPECT_EQ(moved.first, 6u);
    EXPECT_EQ(read.getSize(), 0u);
    EXPECT_EQ(read.getBytes(), nullptr);
    // moveBytes handed the buffer over and left the object empty, so the test has to release it,
    // with free.
    std::free(moved.second);

    // A missing file: empty; writing it still creates (empties) the target.
    draxel::Data missing(dir.path() + "/missing.bin");
    EXPECT_EQ(missing.getSize(), 0u);
    EXPECT_EQ(missing.getBytes(), nullptr);
    std::ofstream(copyPath) << "old content";
    EXPECT_FALSE(missing.writeToFile(copyPath));
    // Opened at its end, the file gives its size through tellg; 0 shows that the eleven old bytes
    // are gone although the write answered false.
    std::ifstream emptied(copyPath, std::ios::binary | std::ios::ate);
    ASSERT_TRUE(emptied.is_open());
    EXPECT_EQ(emptied.tellg(), 0);
    EXPECT_FALSE(missing.writeToFile(dir.path() + "/no/such/dir/file"));

    // Borrowed bytes stay the caller's; copied ones are independent.
    char buffer[3] = {'a', 'b', 'c'};
    draxel::Data borrowed(buffer, 3, false);
    draxel::Data copied(buffer, 3, true);
    buffer[0] = 'X';
    EXPECT_EQ(static_cast<const char*>(borrowed.getBytes())[0], 'X');
    EXPECT_EQ(static_cast<const char*>(copied.getBytes())[0], 'a');
}

TEST(ValueTypes, UuidsAreRandomVersionFour) {
    const draxel::UuidFactory factory;
    std::set<std::string> seen;
    std::string arguments;
    for (int i = 0; i < 20; ++i) {
        const std::string uuid = factory.createUuid();
        ASSERT_EQ(uuid.size(), 36u);
        EXPECT_EQ(uuid.find_first_not_of("0123456789abcdef-"), std::string::npos) << uuid;
        // Index 14 starts the third group (8 digits, a dash, 4 digits, a dash come before it),
        // where a UUID carries its version.
        EXPECT_EQ(uuid[14], '4') << uuid;
        seen.insert(uuid);
        arguments += " " + uuid;
    }
    EXPECT_EQ(seen.size(), 20u);
    int status = -1;
    // One call takes all the UUIDs. Without the heading line, and with two columns chosen, each
    // UUID yields exactly two words for the loop below.
    const std::string output = zarviktest::commandOutput("uuidparse -n -o VARIANT,TYPE" + arguments, &status);
    ASSERT_EQ(status, 0);
    std::istringstream lines(output);
    std::string variant;
    std::string type;
    int count = 0;
    while (lines >> variant >> type) {
        EXPECT_EQ(variant, "DCE");
        EXPECT_EQ(type, "random");
        ++count;
    }
    // Without this count, empty output would pass, because the loop would check nothing.
    EXPECT_EQ(count, 20);
}

}  // namespace
