// The OAuth token record over the examples of RFC 6749 and RFC 6750 and the
// reading rules of the record: fragment first, first key wins, "=" runs,
// percent signs kept, hexadecimal and octal lifetimes, values holding ":"
// and nested objects dropped, SIP token validity. Where jq reads a body
// differently, the case says which keys it keeps that the record drops.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "draxel/SecureString.h"
#include "system/OAuthToken.h"
#include "system/SSOTokenHelper.h"

using DraxelUnified::OAuthToken;
using DraxelUnified::SSOTokenHelper;

namespace {

// Copies by size, so the full secret is compared. An unset secret comes out as an empty string,
// which readings() relies on to leave the key out.
std::string plain(const draxel::SecureString& secret) {
    draxel::SecureStringReader reader;
    secret.getUnsecureString(reader);
    return std::string(reader.c_str(), reader.getBufSize());
}

// What the typed getters read, non-empty and non-zero values only.
std::map<std::string, std::string> readings(OAuthToken& token) {
    std::map<std::string, std::string> out;
    // An absent value and an empty one look the same here, and neither gets an entry. A table row
    // therefore also states which values must be missing, simply by not listing them.
    const auto text = [&out](const char* key, const std::string& value) {
        if (!value.empty()) out[key] = value;
    };
    // Zero counts as absent, so the row with "expires_in":0 lists no lifetime. Negative numbers
    // are kept and appear as text such as "-5".
    const auto number = [&out](const char* key, long value) {
        if (value != 0) out[key] = std::to_string(value);
    };
    text("access_token", plain(token.getAccessToken()));
    text("refresh_token", plain(token.getRefreshToken()));
    text("sip_token", plain(token.getSIPToken()));
    text("code", plain(token.getCode()));
    // The enumerator chooses which id is read: UID gives the "uid" value and CODE the "user_id"
    // value. For ACCESS_TOKEN the getter returns an empty string, which the table test checks.
    text("uid", token.getUserID(OAuthToken::UID));
    text("user_id", token.getUserID(OAuthToken::CODE));
    text("id", token.getUUID());
    number("expires_in", token.getExpiresIn());
    number("refresh_token_expires_in", token.getRefreshTokenExpiresIn());
    number("sip_expires_in", token.getSIPExpiresIn());
    // State is read as a number, so "xyz" in the RFC examples leaves no entry while "12345" does.
    number("state", token.getState());
    return out;
}

// Decides how the record is filled: a URL goes through the constructor, a JSON body through
// createUnifiedCommunicationResponse on a default record.
enum class Form { URL, JSON };

struct Case {
    const char* name;
    Form form;
    std::string input;
    // Also drives the isEmpty and isEdgeToken checks: whether "access_token", "code" or
    // "sip_token" is listed here decides what those calls must answer.
    std::map<std::string, std::string> expected;
    // Needs acceptable characters and a lifetime above zero. A SIP token, when there is one, must
    // meet both conditions too: "s" with a lifetime of 0 and "s-t" with 60 each make the whole
    // answer invalid.
    bool accessValid;
    // Looks only at the characters of the code, with no lifetime involved. An absent code passes,
    // so in this table just "a%2Fb" gives false.
    bool codeValid;
    // JSON: keys jq reads as plain values that the record drops.
    std::vector<std::string> droppedByRecord;
};

// The table is a function-local static, built on the first call and alive until the program ends,
// so the returned reference stays good for the loop in the test.
const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {"rfc6749 4.2.2 implicit grant fragment",
         Form::URL,
         "http://example.com/cb#access_token=2YiagJIBHsa1lBjecCOlKI&state=xyz&token_type=example&expires_in=3600",
         {{"access_token", "2YiagJIBHsa1lBjecCOlKI"}, {"expires_in", "3600"}},
         true,
         true,
         {}},
        {"rfc6749 4.1.2 code in the query",
         Form::URL,
         "https://client.example.com/cb?code=SplxlOBeZQQYbYS6WxSbIA&state=xyz",
         {{"code", "SplxlOBeZQQYbYS6WxSbIA"}},
         false,
         true,
         {}},
        {"decimal state",
         Form::URL,
         "https://h/cb?code=abc&state=12345",
         {{"code", "abc"}, {"state", "12345"}},
         false,
         true,
         {}},
        {"fragment wins over the query",
         Form::URL,
         "https://h/cb?code=abc#access_token=tok&expires_in=60",
         {{"access_token", "tok"}, {"expires_in", "60"}},
         true,
         true,
         {}},
        {"empty fragment falls back to the query",
         Form::URL,
         "https://h/cb?code=abc&state=5#",
         {{"code", "abc"}, {"state", "5"}},
         false,
         true,
         {}},
        {"empty pieces and a trailing separator",
         Form::URL,
         "https://h/#&&access_token=a&&expires_in=10&",
         {{"access_token", "a"}, {"expires_in", "10"}},
         true,
         true,
         {}},
        {"first key wins",
         Form::URL,
         "https://h/#access_token=first&access_token=second&expires_in=1",
         {{"access_token", "first"}, {"expires_in", "1"}},
         true,
         true,
         {}},
        {"two separated equals signs give nothing",
         Form::URL,
         "https://h/#access_token=a=b&expires_in=5",
         // An absent access token passes the character check: the engine
         // tests isEmpty first.
         {{"expires_in", "5"}},
         true,
         true,
         {}},
        {"a doubled equals sign is one separator",
         Form::URL,
         "https://h/#access_token==abc&expires_in=5",
         {{"access_token", "abc"}, {"expires_in", "5"}},
         true,
         true,
         {}},
        {"percent encoding is kept and fails the token check",
         Form::URL,
         "https://h/#access_token=ab%2Bcd&expires_in=60",
         {{"access_token", "ab%2Bcd"}, {"expires_in", "60"}},
         false,
         true,
         {}},
        {"code with a percent sign is not valid",
         Form::URL,
         "https://h/?code=a%2Fb",
         {{"code", "a%2Fb"}},
         false,
         false,
         {}},
        {"no delimiter, no pairs", Form::URL, "access_token=a&expires_in=5", {}, false, true, {}},
        {"rfc6749 5.1 token answer",
         Form::JSON,
         "{\n  \"access_token\":\"2YiagJIBHsa1lBjecCOlKI\",\n  \"token_type\":\"example\",\n  \"expires_in\":3600,\n"
         "  \"refresh_token\":\"tGzv3JOkF0XG5Qx2TlKWIA\",\n  \"example_parameter\":\"example_value\"\n}",
         {{"access_token", "2YiagJIBHsa1lBjecCOlKI"},
          {"expires_in", "3600"},
          {"refresh_token", "tGzv3JOkF0XG5Qx2TlKWIA"}},
         true,
         true,
         {}},
        {"rfc6749 5.2 error answer", Form::JSON, "{\n  \"error\":\"invalid_request\"\n}", {}, false, true, {}},
        {"rfc6750 2.1 bearer token characters fail the check",
         Form::JSON,
         "{\"access_token\":\"mF_9.B5f-4.1JqM\",\"expires_in\":3600}",
         {{"access_token", "mF_9.B5f-4.1JqM"}, {"expires_in", "3600"}},
         false,
         true,
         {}},
        {"hexadecimal lifetime",
         Form::JSON,
         "{\"access_token\":\"a\",\"expires_in\":\"0x1A\"}",
         {{"access_token", "a"}, {"expires_in", "26"}},
         true,
         true,
         {}},
        {"octal lifetime",
         Form::JSON,
         "{\"access_token\":\"a\",\"expires_in\":\"010\"}",
         {{"access_token", "a"}, {"expires_in", "8"}},
         true,
         true,
         {}},
        {"lifetime stops at the first other character",
         Form::JSON,
         "{\"access_token\":\"a\",\"expires_in\":\"12ab\"}",
         {{"access_token", "a"}, {"expires_in", "12"}},
         true,
         true,
         {}},
        {"negative lifetime is not valid",
         Form::JSON,
         "{\"access_token\":\"a\",\"expires_in\":-5}",
         {{"access_token", "a"}, {"expires_in", "-5"}},
         false,
         true,
         {}},
        {"zero lifetime is not valid",
         Form::JSON,
         "{\"access_token\":\"a\",\"expires_in\":0}",
         {{"access_token", "a"}},
         false,
         true,
         {}},
        {"values holding a colon are dropped",
         Form::JSON,
         "{\"access_token\":\"a\",\"id\":\"https://idp.example/u/1\",\"uid\":\"12:30\",\"expires_in\":7}",
         {{"access_token", "a"}, {"expires_in", "7"}},
         true,
         true,
         {"id", "uid"}},
        {"every pair of a nested object is dropped",
         Form::JSON,
         "{\"access_token\":\"a\",\"user\":{\"name\":\"x\",\"id\":\"nested\"},\"expires_in\":7,\"uid\":\"jane\"}",
         {{"access_token", "a"}, {"expires_in", "7"}, {"uid", "jane"}},
         true,
         true,
         {}},
        {"keys and values are trimmed",
         Form::JSON,
         "{ \"access_token\" : \" abc \" , \"expires_in\" : 9 }",
         {{"access_token", "abc"}, {"expires_in", "9"}},
         true,
         true,
         {}},
        {"edge answer with SIP token and user ids",
         Form::JSON,
         "{\"access_token\":\"YWJj\",\"expires_in\":3600,\"refresh_token\":\"cmVm\",\"refresh_token_expires_in\":"
         "86400,\"user_id\":\"jane@example.com\",\"uid\":\"jane\",\"sip_token\":\"c2lw\",\"sip_expires_in\":1800}",
         {{"access_token", "YWJj"},
          {"expires_in", "3600"},
          {"refresh_token", "cmVm"},
          {"refresh_token_expires_in", "86400"},
          {"user_id", "jane@example.com"},
          {"uid", "jane"},
          {"sip_token", "c2lw"},
          {"sip_expires_in", "1800"}},
         true,
         true,
         {}},
        {"SIP token without a lifetime is not valid",
         Form::JSON,
         "{\"access_token\":\"a\",\"expires_in\":5,\"sip_token\":\"s\",\"sip_expires_in\":0}",
         {{"access_token", "a"}, {"expires_in", "5"}, {"sip_token", "s"}},
         false,
         true,
         {}},
        {"SIP token with invalid characters",
         Form::JSON,
         "{\"access_token\":\"a\",\"expires_in\":5,\"sip_token\":\"s-t\",\"sip_expires_in\":60}",
         {{"access_token", "a"}, {"expires_in", "5"}, {"sip_token", "s-t"}, {"sip_expires_in", "60"}},
         false,
         true,
         {}},
    };
    return table;
}

// What jq prints for `key` of the JSON body (plain values only).
std::string jqValue(const std::string& body, const std::string& key) {
    zarviktest::TempDir dir("oauthjq");
    const std::string path = dir.path() + "/body.json";
    zarviktest::writeFile(path, body);
    // "// empty" makes jq print nothing for a key that is missing or null, and tostring prints
    // 3600 and "3600" alike. The caller can thus take an empty result as "jq has no value".
    std::string out = zarviktest::commandOutput("jq -r '.[\"" + key + "\"] // empty | tostring' '" + path + "'");
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// Tells whether jq's text can be compared literally with the record's number. "3600" and "-5"
// pass. "010", "0x1A" and "12ab" do not, because the record reads them as 8, 26 and 12.
bool isPlainDecimal(const std::string& text) {
    const std::size_t start = !text.empty() && text[0] == '-' ? 1 : 0;
    // The size check turns away an empty text and a lone "-". Refusing a leading zero shuts out
    // octal and hexadecimal forms, and a plain "0" with them.
    if (text.size() <= start || text[start] == '0') return false;
    return text.find_first_not_of("0123456789", start) == std::string::npos;
}

// Strips blanks only, not tabs or line breaks. That covers the row where jq shows " abc " and the
// record holds "abc".
std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(' ');
    // A text of blanks alone has to end here, since npos would not be a usable start for the
    // substr below.
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

TEST(OAuthTokenRecord, ReadsUrlsAndBodiesAsTheTableSays) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<OAuthToken> token;
        if (c.form == Form::URL) {
            token = std::make_shared<OAuthToken>(draxel::SecureString(c.input));
        } else {
            // The default record is empty before the body is read, so what readings() finds comes
            // from this one input.
            token = std::make_shared<OAuthToken>();
            token->createUnifiedCommunicationResponse(draxel::SecureString(c.input));
        }
        EXPECT_EQ(readings(*token), c.expected);
        EXPECT_EQ(token->isValid(OAuthToken::ACCESS_TOKEN), c.accessValid);
        EXPECT_EQ(token->isValid(OAuthToken::CODE), c.codeValid);
        EXPECT_EQ(token->isEmpty(OAuthToken::ACCESS_TOKEN), c.expected.count("access_token") == 0);
        EXPECT_EQ(token->isEmpty(OAuthToken::CODE), c.expected.count("code") == 0);
        // A SIP token is enough to make it an edge token, even one without a lifetime or with
        // characters that fail the check.
        EXPECT_EQ(token->isEdgeToken(), c.expected.count("sip_token") == 1);
        // Types without data.
        EXPECT_TRUE(token->isEmpty(OAuthToken::UID));
        EXPECT_FALSE(token->isValid(OAuthToken::UID));
        // Seven is cast in as a type for which the record has no data. It has to be answered as
        // empty, just like UID.
        EXPECT_TRUE(token->isEmpty(static_cast<OAuthToken::OAuthTokenType>(7)));
        EXPECT_EQ(token->getUserID(OAuthToken::ACCESS_TOKEN), "");

        // jq can only read the JSON bodies, so URL rows end here.
        if (c.form != Form::JSON) continue;
        // jq agrees on every value the record keeps, once trimmed (the record
        // trims values); lifetimes only where jq shows a plain decimal number
        // (the record reads "0x1A" as 26, "010" as 8, "12ab" as 12).
        for (const auto& entry : c.expected) {
            const std::string jq = jqValue(c.input, entry.first);
            // The substring matches all three lifetime keys: expires_in, refresh_token_expires_in
            // and sip_expires_in. Token and id values are compared whatever they look like.
            if (entry.first.find("expires_in") != std::string::npos && !isPlainDecimal(jq)) continue;
            EXPECT_EQ(trimmed(jq), entry.second) << entry.first;
        }
        // Shows that the key really has a value in the body. Together with the readings above,
        // this proves that the record dropped it and that it was not simply missing from the
        // input.
        for (const auto& key : c.droppedByRecord) EXPECT_NE(jqValue(c.input, key), "") << key;
    }
}

TEST(OAuthTokenRecord, DefaultRecordIsEmptyAndLaterReadingsKeepFirstValues) {
    OAuthToken token;
    EXPECT_TRUE(token.isEmpty(OAuthToken::ACCESS_TOKEN));
    EXPECT_EQ(token.getExpiresIn(), 0);
    // The creation time is set on construction, before any token has been read.
    EXPECT_GT(token.getTimeCreated(), 0);
    // An empty answer is accepted and leaves the record as it was, so a later answer can still
    // fill it.
    token.createFromZuqalResponse(draxel::SecureString());
    EXPECT_TRUE(token.isEmpty(OAuthToken::ACCESS_TOKEN));
    token.createFromZuqalResponse(draxel::SecureString(std::string("{\"access_token\":\"one\",\"expires_in\":5}")));
    // The two answers come through different methods but meet in one record. "access_token" is
    // already held and stays "one", while "refresh_token" is new and is added.
    token.createUnifiedCommunicationResponse(
        draxel::SecureString(std::string("{\"access_token\":\"two\",\"refresh_token\":\"r\"}")));
    EXPECT_EQ(plain(token.getAccessToken()), "one");
    EXPECT_EQ(plain(token.getRefreshToken()), "r");
    // The second body has no lifetime, so validity still rests on the 5 from the first.
    EXPECT_TRUE(token.isValid(OAuthToken::ACCESS_TOKEN));
}

TEST(OAuthTokenRecord, HelperChecksCharactersAndLifetimes) {
    // An empty token passes the character check. This is why a missing access token with a
    // lifetime, as in the "a=b" row, still counts as valid.
    EXPECT_TRUE(SSOTokenHelper::validateToken(draxel::SecureString()));
    EXPECT_TRUE(SSOTokenHelper::validateToken(draxel::SecureString(std::string("QWxhZGRpbjpvcGVuIHNlc2FtZQ=="))));
    // Each text has a byte outside the standard Base64 alphabet. "-" and "_" belong to the URL
    // variant of Base64 and are refused as well, as are both bytes of a UTF-8 letter.
    for (const char* bad : {"a b", "a-b", "a_b", "a.b", "a%2B", "\xc3\xa9"}) {
        EXPECT_FALSE(SSOTokenHelper::validateToken(draxel::SecureString(std::string(bad)))) << bad;
    }
    EXPECT_TRUE(SSOTokenHelper::validateExpiry(1));
    EXPECT_FALSE(SSOTokenHelper::validateExpiry(0));
    EXPECT_FALSE(SSOTokenHelper::validateExpiry(-1));
    // The results are those of strtol with base 0: the prefix picks the base and reading stops at
    // the first unfit character. "09" is taken as octal, stops at the 9 and gives 0, and "0x"
    // without digits gives 0 too.
    const std::vector<std::pair<std::string, long>> lifetimes = {
        {"3600", 3600}, {" 42", 42}, {"+7", 7}, {"0x10", 16}, {"0X1f", 31},  {"010", 8},
        {"09", 0},      {"", 0},     {"x", 0},  {"0x", 0},    {"-0x10", -16}};
    for (const auto& l : lifetimes) EXPECT_EQ(SSOTokenHelper::readLifetime(l.first), l.second) << l.first;
}
