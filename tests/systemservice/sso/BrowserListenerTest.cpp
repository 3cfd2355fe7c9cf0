// The browser listener over real URLs and pages, reporting to a recording
// engine (a subclass of the facade that keeps what it is told).

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "BrowserListenerImpl.h"
#include "SsoAuthorizeSupport.h"
#include "draxellogger/DraxelLogger.h"
#include "locationdiscovery/ssodiscovery/ssoauthinfostore/SSOStateInfo.h"
#include "locationdiscovery/ssodiscovery/ssoauthinfostore/SingleSignOnAuthenticationInfoStoreCache.h"
#include "sso/SingleSignOn.h"
#include "system/NubraToken.h"
#include "system/OAuthToken.h"
#include "systemservice/ServiceEvent.h"
#include "systemservice/service/SystemServiceImpl.h"

namespace ssoengine {

using namespace DraxelUnified;
using R = NavigationResultEnum;

// Copies by the reader's size instead of looking for a terminator. A null buffer becomes an empty
// string, because building a std::string from a null pointer is undefined.
std::string reveal(const draxel::SecureString& secret) {
    draxel::SecureStringReader reader;
    secret.getUnsecureString(reader);
    return reader.c_str() ? std::string(reader.c_str(), reader.getBufSize()) : std::string();
}

// Unlike a fixed engine, this one takes the service number and the flow from the test case, since
// the listener asks for both to decide how to read a URL or a page.
class RecordingEngine : public SingleSignOn {
public:
    RecordingEngine(unsigned int service, bool codeFlow) : service_(service), codeFlow_(codeFlow) {}
    unsigned int getCurrentService() override { return service_; }
    // True makes the listener look for a code in the URL and pass over an access token; false
    // makes it take the token from the fragment.
    bool getCurrentServerTokenCanBeReused() override { return codeFlow_; }
    void gotOAuthTokenInResult(std::shared_ptr<OAuthToken> token) override {
        calls.push_back("token:" + reveal(token->getAccessToken()));
    }
    void gotNubraTokenInResult(std::shared_ptr<NubraToken>) override { calls.push_back("nubra"); }
    void gotZuqalCodeInResult(const draxel::SecureString& code) override { calls.push_back("zuqal:" + reveal(code)); }
    void gotUnifiedCommunicationCodeInResult(const draxel::SecureString& code) override {
        calls.push_back("code:" + reveal(code));
    }
    void noTokenInResult(std::shared_ptr<ServiceEventList> errors) override {
        std::string text = "none[";
        // Codes are appended one after the other, so "none[]" is a report with an empty error
        // list.
        for (const auto& e : *errors) text += std::to_string(e->getCode());
        calls.push_back(text + "]");
    }
    std::vector<std::string> calls;

private:
    unsigned int service_;
    bool codeFlow_;
};

class BrowserListenerTest : public ssoauthorize::SsoAuthorizeTest {};

TEST_F(BrowserListenerTest, DispatchOverRealUrlsAndPages) {
    // The state must be the process's own id for a code to be accepted. Putting a 1 in front gives
    // a different number, for example 15 for an id of 5, and the listener answers 608. A URL
    // without any state is accepted.
    const std::string state = std::to_string(SingleSignOnAuthenticationInfoStoreCache::processStateInfo().getStateId());
    const std::string token = "https://h/cb#access_token=tok123&token_type=Bearer&expires_in=3600";
    // Used with three results: after a 4xx or a 5xx the page is passed over in silence, while an
    // unknown error is reported as 600 all the same.
    const std::string refresh = "<html><head><meta http-equiv=\"refresh\" content=\"0;url=/x\"></head></html>";
    // The result is a plain number so that the table can also hold values the listener does not
    // act on. By the cases, 0 is success, 1 a 4xx, 2 a 5xx, 3 an unknown error and 4 a certificate
    // error. With 5 and 9 nothing is reported, although the URL carries a complete token.
    struct Case {
        const char* name;
        unsigned int result;
        unsigned int service;
        bool codeFlow;
        std::string url;
        std::string page;
        std::vector<std::string> calls;
    };
    // A result page is read by removing its tags and splitting the text at "code=".
    // "c0de9code=c0de9" has equal halves and yields the code; "c0de9code=other" does not. With
    // "code=c0de9" or "c0de9code=" one half is empty, so there is no code either. The SAML
    // response case has a valid code in its URL and is still silent: the page takes precedence. A
    // token in the fragment needs its expiry, or the answer is 608.
    const std::vector<Case> cases = {
        {"code with state", 0, 1000, true, "https://h/cb?code=abc&state=" + state, "", {"code:abc"}},
        {"code without state", 0, 1000, true, "https://h/cb?code=abc", "", {"code:abc"}},
        {"code with another state", 0, 1000, true, "https://h/cb?code=abc&state=1" + state, "", {"none[608]"}},
        {"code with a text state", 0, 1000, true, "https://h/cb?code=abc&state=xyz", "", {"none[608]"}},
        {"code flow, only a token", 0, 1000, true, token, "", {"none[]"}},
        {"code flow, 4xx without code", 1, 1000, true, "https://h/x", "", {"none[400]"}},
        {"implicit token", 0, 1000, false, token, "<html></html>", {"token:tok123"}},
        {"token without expiry", 0, 1000, false, "https://h/cb#access_token=tok123", "", {"none[608]"}},
        {"4xx still carries a token", 1, 1000, false, token, "", {"token:tok123"}},
        {"5xx still carries a token", 2, 1000, false, token, "", {"token:tok123"}},
        {"certificate error", 4, 1000, false, "https://h/x", "", {"none[603]"}},
        {"4xx meta refresh ignored", 1, 1000, false, "https://h/x", refresh, {}},
        {"5xx meta refresh ignored", 2, 1000, false, "https://h/x", refresh, {}},
        {"unknown error meta refresh", 3, 1000, false, "https://h/x", refresh, {"none[600]"}},
        {"SAML response post",
         0,
         1000,
         true,
         "https://h/cb?code=abc",
         "<FORM METHOD=POST><input name=samlresponse>",
         {}},
        {"SAML request post for cloud", 0, 1800, false, "https://h/x", "<form method=\"post\">SAMLRequest", {}},
        {"SAML request post for call control",
         0,
         1000,
         false,
         "https://h/x",
         "<form method=\"post\">SAMLRequest",
         {"none[]"}},
        {"messenger error page",
         0,
         1201,
         false,
         "https://h/x",
         "<title>Pelquin Single Sign On</title>FAILURE",
         {"none[602]"}},
        {"result page equal pieces",
         0,
         1800,
         false,
         "https://h/x",
         "<html><head><title>c0de9</title></head><body><p>code=c0de9</p></body></html>",
         {"zuqal:c0de9"}},
        {"result page differing pieces",
         0,
         1800,
         false,
         "https://h/x",
         "<html><head><title>c0de9</title></head><body>code=other</body></html>",
         {"none[]"}},
        {"result page code= first", 0, 1800, false, "https://h/x", "<html><body>code=c0de9</body></html>", {"none[]"}},
        {"result page code= last", 0, 1800, false, "https://h/x", "<html><body>c0de9code=</body></html>", {"none[]"}},
        {"result 5", 5, 1000, false, token, "", {}},
        {"result 9", 9, 1000, false, token, "", {}},
    };
    for (const auto& c : cases) {
        // A new engine and listener for each case, so that neither recorded calls nor listener
        // state carry over to the next one.
        auto engine = std::make_shared<RecordingEngine>(c.service, c.codeFlow);
        auto listener = std::make_shared<BrowserListenerImpl>(factory_, engine);
        // The listener is called directly, without a browser, and must have reported by the time
        // the call returns: nothing is pumped before the comparison.
        listener->SecureOnNavigationCompleted(static_cast<R::NavigationResult>(c.result), draxel::SecureString(c.url),
                                              draxel::SecureString(c.page));
        EXPECT_EQ(engine->calls, c.calls) << c.name;
    }
}

TEST_F(BrowserListenerTest, WithoutTheEngineEveryReportIsDroppedWithAWarning) {
    draxellogger::LogCapture capture(draxellogger::Level::Warning);
    auto engine = std::make_shared<RecordingEngine>(1000, false);
    auto listener = std::make_shared<BrowserListenerImpl>(factory_, engine);
    // Releases the only owning pointer. The listener must notice that the engine is gone, not
    // extend its life or use a dangling pointer.
    engine.reset();
    listener->SecureOnNavigationCompleted(R::Success, draxel::SecureString("https://h/x"),
                                          draxel::SecureString("<html></html>"));
    listener->SecureOnNavigationCompleted(R::FailedWith4xx, draxel::SecureString("https://h/x"),
                                          draxel::SecureString(""));
    // At least one warning for each of the two reports, so both the success and the 4xx path check
    // for the engine.
    EXPECT_GE(capture.count("No sso reference"), 2u);
    // These two do not depend on the engine and must still answer after it is gone.
    EXPECT_EQ(listener->getInterfaceName(), "BrowserListener");
    EXPECT_TRUE(listener->getBrowserListenerNotifiers());
}

// Needs no fixture, as it only calls free functions on strings.
TEST(BrowserListenerTags, StrippingMatchesTheTagPatternAndLargePagesAreSafe) {
    struct Case {
        std::string html;
        std::string text;
    };
    // A tag runs from a "<" to the next ">". In "<<a>>" the first four characters form one tag and
    // the last ">" stays. In "a>b<c>d<e" only "<c>" goes: a ">" with no opening and a "<" that is
    // never closed are plain text. The empty "<>" counts as a tag.
    for (const auto& c : {Case{"a<b>c</b>d", "acd"}, Case{"<<a>>", ">"}, Case{"a<b", "a<b"},
                          Case{"a>b<c>d<e", "a>bd<e"}, Case{"", ""}, Case{"<>x<>", "x"}}) {
        EXPECT_EQ(stripTags(c.html), c.text) << c.html;
    }
    // Millions of characters in one tag and in open tags: a linear scan.
    std::string big = "<" + std::string(4000000, 'x');
    EXPECT_EQ(stripTags(big), big);
    std::string many;
    // Half a million complete tags, 1,500,000 characters, of which nothing may remain. A scan that
    // started over for each tag would take far too long here.
    for (int i = 0; i < 500000; ++i) many += "<i>";
    EXPECT_EQ(stripTags(many + "code</body>"), "code");
    // Nothing follows "code=" once the tags are gone, so the three million characters before it
    // face an empty half and no code is found.
    std::string page = "<html><body>" + std::string(3000000, 'x') + "code=" + "</body></html>";
    EXPECT_TRUE(retrieveZuqalCodeFromResponse(draxel::SecureString(page)).empty());
}

}  // namespace ssoengine
