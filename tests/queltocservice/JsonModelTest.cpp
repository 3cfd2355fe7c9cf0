// The guest call's JSON model: what the reader makes of a text and the exact
// text the writer makes of a value.

#include <gtest/gtest.h>

#include <string>

#include "draxellogger/DraxelLogger.h"
#include "queltocservice/JSONObject.h"

namespace {

using DraxelUnified::JSONArray;
using DraxelUnified::JSONNull;
using DraxelUnified::JSONObject;
using DraxelUnified::JSONParser;
using DraxelUnified::JSONStreamer;
using DraxelUnified::JSONValue;

// Runs texts through JSONParser::parse and compares the resulting variant by its alternative index
// or by equality, and turns values back into text by visiting them with JSONStreamer. The two
// directions are first pinned separately against literals, then chained to show that a written
// value parses back equal. The last test captures the log while parsing, because the parser
// records the text it is given. The tests share no state and need no order.
std::string write(const JSONValue& value) { return std::visit(JSONStreamer(), value); }

TEST(JsonModel, ReadsMembersIntoKeyOrderAndWritesThemWithoutSpaces) {
    const JSONValue value = JSONParser::parse(R"({ "b" : 1, "a" : [true, null, "x"] })");
    // This has to stop the test on a mismatch, since std::get<5> throws on a value holding another
    // alternative.
    ASSERT_EQ(value.index(), 5u);
    const JSONObject& object = std::get<5>(value).get();
    ASSERT_EQ(object.size(), 2u);
    const JSONArray expectedA{JSONValue(true), JSONValue(JSONNull()), JSONValue(std::string("x"))};
    EXPECT_EQ(object.at("a"), JSONValue(expectedA));
    EXPECT_EQ(object.at("b"), JSONValue(1));
    // The input names b before a, so the swapped order here comes from the object's key order, not
    // from the order of reading.
    EXPECT_EQ(write(value), R"({"a":[true,null,"x"],"b":1})");
}

TEST(JsonModel, ReadsEachKindOfText) {
    // Fractions are cut toward zero: -2.9 gives -2, where rounding down would give -3. Empty,
    // truncated or malformed text yields the same value as a literal null, so the result alone
    // can't tell the two apart.
    struct Case {
        const char* text;
        JSONValue expected;
    } const cases[] = {
        {"2.9", JSONValue(2)},
        {"-2.9", JSONValue(-2)},
        {"-7", JSONValue(-7)},
        {"1e3", JSONValue(1000)},
        {"99999999999", JSONValue(2147483647)},  // saturates at the int limits
        {"true", JSONValue(true)},
        {"false", JSONValue(false)},
        {"null", JSONValue(JSONNull())},
        {R"("caf\u00e9 \/")", JSONValue(std::string("caf\xc3\xa9 /"))},
        {R"({"k":1,"k":2})", JSONValue(JSONObject{{"k", JSONValue(1)}})},  // the first member wins
        {"[]", JSONValue(JSONArray())},
        {"{}", JSONValue(JSONObject())},
        {"", JSONValue(JSONNull())},
        {"{\"a\":", JSONValue(JSONNull())},
        {"not json", JSONValue(JSONNull())},
        {"[1,]", JSONValue(JSONNull())},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JSONParser::parse(c.text), c.expected) << c.text;
    }
}

TEST(JsonModel, WritesValuesByteExactly) {
    JSONObject nested{{"z", JSONValue(JSONArray{JSONValue(JSONObject()), JSONValue(JSONArray())})}};
    // The smallest int is spelled -2147483647 - 1 because 2147483648 doesn't fit an int. A slash
    // is written escaped, while UTF-8 bytes and 0x7f pass through unchanged.
    struct Case {
        JSONValue value;
        const char* text;
    } const cases[] = {
        {JSONValue(-7), "-7"},
        {JSONValue(0), "0"},
        {JSONValue(-2147483647 - 1), "-2147483648"},
        {JSONValue(JSONNull()), "null"},
        {JSONValue(false), "false"},
        {JSONValue(std::string("a/b")), R"("a\/b")"},
        {JSONValue(std::string("\x01")), "\"\x01\""},  // other control bytes stay as they are
        {JSONValue(std::string("\b\t\n\f\r\"\\")), R"("\b\t\n\f\r\"\\")"},
        {JSONValue(std::string("\xc3\xa9\x7f")), "\"\xc3\xa9\x7f\""},
        {JSONValue(nested), R"({"z":[{},[]]})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(write(c.value), c.text);
    }
}

TEST(JsonModel, WrittenValuesReadBackTheSame) {
    const std::string text = R"({"action":"offer","list":[1,-2,"v=0\r\na=x:y/z",{"deep":[[[]]]}],"on":false})";
    const JSONValue value = JSONParser::parse(text);
    // Only the slash differs from the input, which is already in key order and without spaces. So
    // the two texts differ while their values are equal, which is why the next check compares
    // values.
    EXPECT_EQ(write(value), R"({"action":"offer","list":[1,-2,"v=0\r\na=x:y\/z",{"deep":[[[]]]}],"on":false})");
    EXPECT_EQ(JSONParser::parse(write(value)), value);
}

TEST(JsonModel, ParsingLogsTheTextWithItsSecretsMasked) {
    draxellogger::LogCapture capture(draxellogger::Level::Debug);
    (void)JSONParser::parse(
        R"({"iv": "SECRET-IV", "creds":"SECRET\"CREDS", "sdp":"a=crypto:1 X inline:S3CR\/ETKEY|2^31", "id":"c1"})");
    const auto messages = capture.messages();
    // Without this count the search below would also pass on an empty log.
    ASSERT_EQ(capture.count("Parsing "), 1u);
    for (const std::string& m : messages) {
        EXPECT_EQ(m.find("SECRET"), std::string::npos) << m;
        EXPECT_EQ(m.find("S3CR"), std::string::npos) << m;
    }
    EXPECT_TRUE(capture.contains(R"("iv": "<masked, 9 characters>")"));
    // The count is taken on the raw text, before unescaping: S3CR, the two characters of the
    // escaped slash and ETKEY make 4 + 2 + 5 = 11. Masking ends at the bar, so the lifetime stays
    // readable.
    EXPECT_TRUE(capture.contains(R"(inline:<masked, 11 characters>|2^31)"));
    EXPECT_TRUE(capture.contains(R"("id":"c1")"));
}

}  // namespace
