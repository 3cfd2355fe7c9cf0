// The cloud messenger token from the sign-on page, the exchange's
// LoginResponse and the URL the browser ended on; values cleaned of line
// breaks and leading dashes; xmllint reads the XML answers alike.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "draxel/SecureString.h"
#include "system/NubraToken.h"

using DraxelUnified::NubraToken;

namespace {

// Builds the string from pointer and size, not from the pointer alone, so a zero byte inside the
// secret shows up as a mismatch instead of cutting the text short.
std::string plain(const draxel::SecureString& secret) {
    draxel::SecureStringReader reader;
    secret.getUnsecureString(reader);
    return std::string(reader.c_str(), reader.getBufSize());
}

// The cases fill this by position, and five of the six members are strings, so swapping two
// members here would still compile and compare the wrong fields. An empty string or a zero stands
// for a value the input did not give.
struct Expected {
    std::string userName;
    std::string token;
    std::string serviceUrl;
    std::string cluster;
    std::string boshUrl;
    long timeToLive;
};

// Compares each getter with the expected record. Emptiness depends on the token text alone: the
// "bob" answer has a user name but no token, so isEmpty() has to be true for it.
void expectToken(NubraToken& token, const Expected& e) {
    EXPECT_EQ(token.getUserName(), e.userName);
    EXPECT_EQ(plain(token.getToken()), e.token);
    EXPECT_EQ(token.getServiceUrl(), e.serviceUrl);
    EXPECT_EQ(token.getQueltoCluster(), e.cluster);
    EXPECT_EQ(token.getBoshUrl(), e.boshUrl);
    EXPECT_EQ(token.getTimeToLiveSec(), e.timeToLive);
    EXPECT_EQ(token.isEmpty(), e.token.empty());
}

// Each value carries its own kind of dirt: a line break, blanks and two dashes before the service
// URL, a blank before and a line break after the cluster, a single dash before the BOSH URL. The
// token's "+/=" has to survive the cleaning, and the lifetime has a leading zero.
const std::string kLoginResponse =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><LoginResponse><response><result>success</result></response>"
    "<returnmsg><username>jane@example.com</username><token>QUJDZA+/=</token>"
    "<serviceurl>\r\n  -- https://svc.example/</serviceurl><xmppqueltocluster> c1.example\n</xmppqueltocluster>"
    "<boshurl>-https://bosh.example/http-bind</boshurl><timetolive>010</timetolive></returnmsg></LoginResponse>";

// What xmllint prints for string(xpath) of the document.
std::string xmllint(const std::string& document, const std::string& xpath) {
    // The document goes through a file, so its quotes and line breaks never reach the shell. The
    // xpath does reach it inside single quotes and therefore must not contain one itself.
    zarviktest::TempDir dir("nubraxml");
    const std::string path = dir.path() + "/answer.xml";
    zarviktest::writeFile(path, document);
    std::string out = zarviktest::commandOutput("xmllint --xpath 'string(" + xpath + ")' '" + path + "'");
    // Takes off one line break at most, so any further ones that belong to the value stay visible
    // to the comparison.
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

}  // namespace

TEST(CloudMessengerToken, ReadsPageAnswerAndUrlForms) {
    struct Case {
        const char* name;
        // Picks the factory, and with it the number rules: the text "010" is ten when read from a
        // page and eight when read from a URL.
        bool fromUrl;
        std::string input;
        Expected expected;
    };
    const std::vector<Case> cases = {
        {"sign-on page",
         false,
         "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body><br><title>Pelquin Single Sign On</title>"
         "<screenname>jane</screenname><token>QUJD</token>"
         "<serviceurl>\n   --- https://svc.example/</serviceurl><xmppqueltocluster>c1</xmppqueltocluster>"
         "<timetolive>3600</timetolive><boshurl>https://bosh.example/</boshurl></body></html>",
         {"jane", "QUJD", "https://svc.example/", "c1", "https://bosh.example/", 3600}},
        {"federatedSSO document",
         false,
         "<federatedSSO><title>x</title><screenname>u</screenname><token>VA==</token><timetolive>010</timetolive>"
         "</federatedSSO>",
         {"u", "VA==", "", "", "", 10}},
        {"LoginResponse: 010 is ten, values cleaned",
         false,
         kLoginResponse,
         {"jane@example.com", "QUJDZA+/=", "https://svc.example/", "c1.example", "https://bosh.example/http-bind", 10}},
        {"LoginResponse with a failure result still fills what it holds",
         false,
         "<LoginResponse><response><result>failure</result></response><returnmsg><username>bob</username>"
         "</returnmsg></LoginResponse>",
         {"bob", "", "", "", "", 0}},
        {"other page is converted to text first and loses the markers",
         false,
         "<html><head><title>Welcome</title></head><body><token>QUJD</token><boshurl>b</boshurl></body></html>",
         {"", "", "", "", "", 0}},
        {"a document of neither kind", false, "<answer><token>QUJD</token></answer>", {"", "", "", "", "", 0}},
        {"not XML at all", false, "\x01\x02<<<&&&", {"", "", "", "", "", 0}},
        {"empty page", false, "", {"", "", "", "", "", 0}},
        {"URL: 010 is eight, values not decoded nor cleaned",
         true,
         "https://login.example/done?token=QUJD&username=jane%40example.com&primaryserver=https%3A%2F%2Fs&"
         "xmppqueltocluster=c1&boshurl=-b&timetolive=010",
         {"jane%40example.com", "QUJD", "https%3A%2F%2Fs", "c1", "-b", 8}},
        {"URL with hexadecimal time to live",
         true,
         "https://l/?token=QUJD&timetolive=0x10",
         {"", "QUJD", "", "", "", 16}},
        {"URL without parameters", true, "https://login.example/done", {"", "", "", "", "", 0}},
    };
    for (const Case& c : cases) {
        // The checks sit in the shared expectToken, so without this trace a failure would not tell
        // which row it belongs to.
        SCOPED_TRACE(c.name);
        // The result is dereferenced below without a null check, so both factories have to return
        // an object even for the empty page and for bytes that are not XML.
        const auto token = c.fromUrl ? NubraToken::createFromURL(draxel::SecureString(c.input))
                                     : NubraToken::createFromHTML(draxel::SecureString(c.input));
        expectToken(*token, c.expected);
    }
}

TEST(CloudMessengerToken, XmllintReadsTheAnswerAlikeBeforeCleaning) {
    const auto token = NubraToken::createFromHTML(draxel::SecureString(kLoginResponse));
    // The user name and the token hold nothing that cleaning would remove, so xmllint's raw text
    // and the getters can be compared directly.
    EXPECT_EQ(xmllint(kLoginResponse, "//LoginResponse/returnmsg/username"), token->getUserName());
    EXPECT_EQ(xmllint(kLoginResponse, "//LoginResponse/returnmsg/token"), plain(token->getToken()));
    // Compared with the literal text, because the token only offers the number 10 and the leading
    // zero is lost there.
    EXPECT_EQ(xmllint(kLoginResponse, "//LoginResponse/returnmsg/timetolive"), "010");
    // xmllint keeps the line break, blanks and dashes that the token drops.
    EXPECT_EQ(xmllint(kLoginResponse, "//LoginResponse/returnmsg/serviceurl"), "\n  -- https://svc.example/");
}

// The first row is valid and each other row breaks one condition: a lifetime of zero, a "-" that
// is outside the Base64 alphabet, and no timetolive at all, which counts as zero.
TEST(CloudMessengerToken, ValidityNeedsBase64CharactersAndALifetime) {
    const struct {
        std::string url;
        bool valid;
    } cases[] = {
        {"https://l/?token=QUJDZA+/=&timetolive=3600", true},
        {"https://l/?token=QUJDZA+/=&timetolive=0", false},
        {"https://l/?token=QU-JD&timetolive=3600", false},
        {"https://l/?token=QUJD", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NubraToken::createFromURL(draxel::SecureString(c.url))->isValid(), c.valid) << c.url;
    }
    EXPECT_TRUE(NubraToken().isEmpty());
}
