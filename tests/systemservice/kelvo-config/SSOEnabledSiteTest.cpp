// The SSO-enabled queries, the answer parser, the login URL builder and the
// SSO server discoverer, against the call-control site (servers answering
// the SSO-enabled path, the OAuth callback page and the edge gateway's
// per-domain path), dnsmasq for short host names, the real configuration
// service, the real discovery session policy over the real SSO store, and
// python3 as the reference for the edge path's Base64 and the query values.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "CallControlTestSupport.h"
#include "ChildProcess.h"
#include "configservice/ConfigFeatureSet.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/edge/EdgeUtils.h"
#include "kelvo-config/sso/SSOEnabledQueryDirector.h"
#include "kelvo-config/sso/SSOServerDiscoverer.h"
#include "locationdiscovery/DiscoverySession.h"
#include "locationdiscovery/ssodiscovery/DiscoverySessionSSORequestPolicy.h"
#include "systemservice/records/SingleSignOnAuthenticationInfoStoreImpl.h"
#include "zarvikcoreutils/LogMasking.h"

namespace {

using namespace draxel::kelvo90;
using DraxelUnified::Blacklist;
using DraxelUnified::BlacklistMatchType;
using zarviktest::SiteRoute;
using zarviktest::SiteServerKind;
using zarviktest::SiteServerSetup;

// Path of the plain, non-edge query. The tests register it as a route and compare it with the
// request targets the servers recorded, so both sides follow this one constant.
const char kSsoPath[] = "/ssosp/ws/public/singleSignOn";

// Builds the XML body a server would send. The attribute name is a parameter because the parser
// goes by the first attribute, whatever it is called. An empty `uri` leaves the Uri element out
// altogether. Text goes in without XML escaping, so a URI containing an ampersand would have to be
// passed already escaped.
std::string ssoAnswer(const std::string& sso, const std::string& token, const std::string& uri,
                      const std::string& attribute = "enabled") {
    std::string body = "<SSOResult><Response><SingleSignOn>";
    body += "<Status " + attribute + "=\"" + sso + "\"/><Token " + attribute + "=\"" + token + "\"/>";
    if (!uri.empty()) body += "<Uri>" + uri + "</Uri>";
    return body + "</SingleSignOn></Response></SSOResult>";
}

// Runs python3 with `script` and the arguments; its standard output.
std::string python(const std::string& dir, const std::string& script, const std::vector<std::string>& args) {
    // With `-c`, python3 hands the words after the script over as sys.argv[1:], which is where the
    // scripts below read the URLs and domains.
    std::vector<std::string> argv{"python3", "-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string out = dir + "/python.out";
    std::remove(out.c_str());  // the command appends
    // EXPECT and not ASSERT, because a fatal assertion can only stand in a function returning
    // void. After a failed run the caller still gets whatever text there is and compares it.
    EXPECT_EQ(zarviktest::runCommand(argv, out), 0);
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A query that records what the director asks and answers from a script.
class RecordingQuery : public SSOEnabledQuery {
public:
    // The comparison operator lets a whole vector of requests be checked at once, so order,
    // time-outs and the edge flag are verified together with the number of requests.
    struct Asked {
        std::string host;
        unsigned int timeout;
        bool edge;
        bool operator==(const Asked& o) const { return host == o.host && timeout == o.timeout && edge == o.edge; }
    };
    // The request is noted before the answer is given, so `asked` also holds the hosts that
    // failed.
    SSOEnabledQueryResult isSSOEnabled(const SSOEnabledQueryRequest& request) override {
        asked.push_back({request.getHost(), request.getTimeout(), request.isEdgeSSORequest()});
        return SSOEnabledQueryResult(enabledAnswer);
    }
    // Answers are used up from the front, one per request. Once the script has run out the reply
    // is UNKNOWN, the one answer that makes the director go on asking.
    SSOSupportedQueryResult::Code isSSOSupported(const SSOQueryRequest& request) override {
        asked.push_back({request.getHost(), request.getTimeout(), request.isEdgeSSORequest()});
        if (supportedAnswers.empty()) return SSOSupportedQueryResult::UNKNOWN;
        const auto code = supportedAnswers.front();
        supportedAnswers.erase(supportedAnswers.begin());
        return code;
    }
    std::vector<Asked> asked;
    // A connection failure as the default sends the director on to the next host, so a test that
    // sets no answer sees the full list of hosts it is willing to ask.
    SSOEnabledQueryResultCode::Code enabledAnswer = SSOEnabledQueryResultCode::CONNECTION_FAILED;
    std::vector<SSOSupportedQueryResult::Code> supportedAnswers;
};

// Fixture with a configuration service and a site of four named HTTPS servers. Tests add routes to
// the servers, run the real query against them and then read back what each server received.
class SSOEnabledTest : public calltest::CallControlTest {
protected:
    void SetUp() override {
        calltest::CallControlTest::SetUp();
        startConfigService();
        zarviktest::SiteOptions options;
        options.servers = {SiteServerSetup::named("sso1.cc.lan"), SiteServerSetup::named("sso2.cc.lan"),
                           SiteServerSetup::named("edge.cc.lan"),
                           SiteServerSetup::named("wrong.cc.lan", SiteServerKind::WrongHost)};
        // Index 1 is sso2.cc.lan, second in the list above. The extra port lets a test tell a host
        // written with a port from the default 8443; reordering the servers would move it to
        // another name.
        options.servers[1].extraHttpsPorts = {9443};
        startSite(options);
    }

    // The query gets the blacklist as a plain pointer. Tests declare their Blacklist before the
    // director that holds the query, so it is destroyed after it. Without an argument there is no
    // blacklist to fill.
    std::shared_ptr<SSOEnabledQueryImpl> realQuery(Blacklist* blacklist = nullptr) {
        auto query = std::make_shared<SSOEnabledQueryImpl>(blacklist);
        query->injectHttpUtils(std::make_shared<HttpUtils>(newClient()));
        return query;
    }
    // The resolver lets the builder find out whether a short host name can be completed to a full
    // one in the domain of the host that answered.
    static std::shared_ptr<SSOEnabledConfigurationBuilder> builder() {
        return std::make_shared<SSOEnabledConfigurationBuilder>(std::make_shared<draxel::dns::DnsHostResolver>());
    }
    // Request targets, path and query included, that one server received on one port. The default
    // 8443 is the port used for a host written without one.
    std::vector<std::string> targets(const std::string& name, std::uint16_t port = 8443) {
        std::vector<std::string> out;
        for (const auto& request : site().received(name, port)) out.push_back(request.target);
        return out;
    }
};

TEST_F(SSOEnabledTest, TheDirectorAsksAtMostThreeHostsWithTheirTimeOuts) {
    using Asked = RecordingQuery::Asked;
    // With three or more hosts the first gets 10000 and the next two 5000 each; with one or two,
    // each gets 10000. Of the five hosts in the first case, d and e are not asked. An empty list
    // counts as SUCCESS because no request failed.
    const struct {
        std::vector<std::string> hosts;
        std::vector<Asked> asked;
        KelvoConfigResult::Result expected;
    } cases[] = {
        {{"a", "b", "c", "d", "e"},
         {{"a", 10000, false}, {"b", 5000, false}, {"c", 5000, false}},
         KelvoConfigResult::FAILED_CONNECTION},
        {{"a", "b"}, {{"a", 10000, false}, {"b", 10000, false}}, KelvoConfigResult::FAILED_CONNECTION},
        {{"a"}, {{"a", 10000, false}}, KelvoConfigResult::FAILED_CONNECTION},
        {{}, {}, KelvoConfigResult::SUCCESS},
    };
    // Query and policy are new for each case, so the recorded requests start empty and no result
    // saved earlier can suppress a request.
    for (const auto& c : cases) {
        auto query = std::make_shared<RecordingQuery>();
        auto policy = std::make_shared<EdgeDiscoveryRequestPolicy>();
        SSOEnabledQueryDirector director(query, policy, builder());
        EXPECT_EQ(director.discoverSSO(c.hosts), c.expected);
        EXPECT_EQ(query->asked, c.asked) << c.hosts.size();
    }

    // Identifiers make every request an edge request; no policy gives 8 or 1.
    auto query = std::make_shared<RecordingQuery>();
    // This director has no policy of its own. A call without identifiers then ends in a
    // configuration error, and one with identifiers but a null policy in FAILED.
    SSOEnabledQueryDirector director(query, builder());
    EXPECT_EQ(director.discoverSSO({"a"}), KelvoConfigResult::FAILED_CONFIGURATION_ERROR);
    IdentifierInformation user;
    user.email = "user@example.com";
    EXPECT_EQ(director.discoverSSO({"a"}, user, nullptr), KelvoConfigResult::FAILED);
    // Disabling must also work on a director that has no policy to pass it to. The empty record
    // after it shows that neither of the two calls before reached the query.
    director.disableSsoDiscovery();
    EXPECT_TRUE(query->asked.empty());
    // A policy passed with the call takes the place of the one the director lacks, so both hosts
    // are now asked.
    EXPECT_EQ(director.discoverSSO({"a", "b"}, user, std::make_shared<EdgeDiscoveryRequestPolicy>()),
              KelvoConfigResult::FAILED_CONNECTION);
    EXPECT_EQ(query->asked, (std::vector<Asked>{{"a", 10000, true}, {"b", 10000, true}}));
}

TEST_F(SSOEnabledTest, SSOSupportedStopsAtTheFirstDefiniteAnswer) {
    using Asked = RecordingQuery::Asked;
    using S = SSOSupportedQueryResult;
    // UNKNOWN is the only answer that leads to another request. A single host with `repeat` set is
    // tried up to three times, while without it one UNKNOWN is final. With two hosts the second
    // request goes to b, so {UNKNOWN, SUPPORTED} ends after two.
    const struct {
        std::vector<std::string> hosts;
        bool repeat;
        std::vector<S::Code> answers;
        S::Code expected;
        std::size_t askedCount;
    } cases[] = {
        {{"a"}, true, {S::UNKNOWN, S::UNKNOWN, S::SUPPORTED}, S::SUPPORTED, 3},
        {{"a"}, true, {S::NOT_SUPPORTED}, S::NOT_SUPPORTED, 1},
        {{"a"}, true, {}, S::UNKNOWN, 3},
        {{"a"}, false, {S::UNKNOWN, S::SUPPORTED}, S::UNKNOWN, 1},
        {{"a", "b"}, true, {S::UNKNOWN, S::SUPPORTED}, S::SUPPORTED, 2},
    };
    for (const auto& c : cases) {
        auto query = std::make_shared<RecordingQuery>();
        query->supportedAnswers = c.answers;
        SSOEnabledQueryDirector director(query, builder());
        EXPECT_EQ(director.isSSOSupported(c.hosts, c.repeat), c.expected);
        ASSERT_EQ(query->asked.size(), c.askedCount);
        // Picks the two cases in which host a is tried three times. The time-outs are those of a
        // list of three hosts, 10000 and then 5000 twice, and these requests carry the edge flag
        // although no user is given.
        if (c.repeat && c.hosts.size() == 1 && c.askedCount == 3) {
            EXPECT_EQ(query->asked, (std::vector<Asked>{{"a", 10000, true}, {"a", 5000, true}, {"a", 5000, true}}));
        }
    }

    // On the wire: the OAuth callback page, never blacklisted.
    site().route("sso1.cc.lan", "/oauthcb", SiteRoute::answer(200, "ok", "text/html"));
    site().route("sso2.cc.lan", "/oauthcb", SiteRoute::answer(302, "", "text/html"));
    // No policy is needed here: whether SSO is supported is asked straight from the query, and
    // nothing is saved.
    auto discoverer =
        std::make_shared<SSOServerDiscovererImpl>(std::make_shared<SSOEnabledQueryDirector>(realQuery(), builder()));
    // A 200 on the callback page means supported and a redirect means not supported. A host that
    // can't be resolved gives no definite answer, so the third case moves on to sso1.
    const struct {
        std::vector<std::string> hosts;
        S::Code expected;
    } wire[] = {
        {{"sso1.cc.lan"}, S::SUPPORTED},
        {{"sso2.cc.lan"}, S::NOT_SUPPORTED},
        {{"missing.cc.lan", "sso1.cc.lan"}, S::SUPPORTED},
    };
    for (const auto& c : wire) {
        EXPECT_EQ(discoverer->isSSOSupported(std::make_shared<std::vector<std::string>>(c.hosts), true), c.expected);
    }
    EXPECT_EQ(discoverer->isSSOSupported(nullptr, true), S::UNKNOWN);
    // Two requests, from the first and the third case. The null host list added none.
    EXPECT_EQ(targets("sso1.cc.lan"), (std::vector<std::string>{"/oauthcb", "/oauthcb"}));
    // The redirect was a definite answer, so sso2 was asked once even though repeating was
    // allowed.
    EXPECT_EQ(targets("sso2.cc.lan"), (std::vector<std::string>{"/oauthcb"}));
}

TEST_F(SSOEnabledTest, FailingHostsAreBlacklistedAndTheAnswerReachesTheSessionStore) {
    // The URI names the server by its address on purpose, so that the replacement by the host name
    // can be seen in the stored URLs below.
    const std::string loginUri = "https://" + site().address("sso1.cc.lan") + ":8443/ssosp/oauth/login?x=1";
    site().route("sso1.cc.lan", kSsoPath, SiteRoute::answer(200, ssoAnswer("true", "true", loginUri)));
    site().route("sso2.cc.lan", kSsoPath, SiteRoute::answer(404, "not here"), 9443);

    auto store = std::make_shared<DraxelUnified::SingleSignOnAuthenticationInfoStoreImpl>();
    auto policy = std::make_shared<DraxelUnified::DiscoverySessionSSORequestPolicy>(store, nullptr);
    auto session = std::make_shared<DraxelUnified::DiscoverySession>(store);
    // The policy has to be registered as an observer, since that is how it learns of the session
    // reset further down.
    session->registerObserver(policy);
    Blacklist blacklist;
    SSOEnabledQueryDirector director(realQuery(&blacklist), policy, builder());

    // Three hosts, the most the director asks: one that doesn't resolve, one that answers 404 on
    // its explicit port, and one that gives the answer. Adding a host in front would push sso1 out
    // of reach.
    const std::vector<std::string> hosts{"missing.cc.lan", "sso2.cc.lan:9443", "sso1.cc.lan"};
    EXPECT_EQ(director.discoverSSO(hosts), KelvoConfigResult::SUCCESS);
    EXPECT_EQ(targets("sso2.cc.lan", 9443), (std::vector<std::string>{kSsoPath}));
    EXPECT_TRUE(targets("sso2.cc.lan").empty()) << "the explicit port is used";
    EXPECT_EQ(targets("sso1.cc.lan"), (std::vector<std::string>{kSsoPath}));
    // The size must hold before the two entries are indexed. A name that can't be reached is
    // blocked as a HOST, whereas the 404 came from a working server, so only that URL is blocked.
    // Entries stand in the order of the failures.
    ASSERT_EQ(blacklist.getAddresses().size(), 2u);
    EXPECT_EQ(blacklist.getAddresses()[0].getMatchType(), BlacklistMatchType::HOST);
    EXPECT_EQ(blacklist.getAddresses()[0].getRequest(), "https://missing.cc.lan:8443" + std::string(kSsoPath));
    EXPECT_EQ(blacklist.getAddresses()[1].getMatchType(), BlacklistMatchType::URL);
    EXPECT_EQ(blacklist.getAddresses()[1].getRequest(), "https://sso2.cc.lan:9443" + std::string(kSsoPath));

    // The address in the login URI is replaced by the host that answered;
    // the other hosts follow (a host written with a port gives no URL).
    const std::vector<std::string> urls{"https://sso1.cc.lan:8443/ssosp/oauth/login?x=1",
                                        "https://missing.cc.lan:8443/ssosp/oauth/login?x=1", ""};
    // One answer is entered under three service ids, each with the same flags and the same URLs.
    for (const std::uint32_t id : {1000u, 2100u, 1200u}) {
        const auto entry = store->getTokenReuseEnabledServiceById(id);
        ASSERT_NE(entry, nullptr) << id;
        EXPECT_TRUE(entry->getSSOEnabled()) << id;
        EXPECT_TRUE(entry->getCanBeReused()) << id;
        EXPECT_EQ(entry->getLocations(), urls) << id;
    }

    // One saved result per session: no host is asked any more, also after
    // a new session once discovery was disabled.
    store->clear();
    EXPECT_EQ(director.discoverSSO(hosts), KelvoConfigResult::SUCCESS);
    // The reset comes first and the disabling second, so that the new session starts without
    // permission to ask. The single request counted for sso1 covers both calls made after the
    // first discovery.
    session->resetSession();
    director.disableSsoDiscovery();
    EXPECT_EQ(director.discoverSSO(hosts), KelvoConfigResult::SUCCESS);
    EXPECT_EQ(targets("sso1.cc.lan").size(), 1u);
    EXPECT_TRUE(store->getSSOEnabledServicesInfo().empty());
}

TEST_F(SSOEnabledTest, ACertificateFailureStopsTheLoopWithoutAnEntry) {
    // A complete, valid answer waits on the second host, so a loop that wrongly went on would show
    // up as SUCCESS and as a request to sso1.
    site().route("sso1.cc.lan", kSsoPath, SiteRoute::answer(200, ssoAnswer("true", "false", "https://x.cc.lan/l")));
    Blacklist blacklist;
    auto policy = std::make_shared<EdgeDiscoveryRequestPolicy>();
    SSOEnabledQueryDirector director(realQuery(&blacklist), policy, builder());
    EXPECT_EQ(director.discoverSSO({"wrong.cc.lan", "sso1.cc.lan"}), KelvoConfigResult::FAILED_UNTRUSTED_CERT);
    // Unlike a 404 or an unknown name, a certificate that doesn't match the host leaves no
    // blacklist entry.
    EXPECT_TRUE(blacklist.getAddresses().empty());
    EXPECT_TRUE(targets("sso1.cc.lan").empty());
    // Equality with a default-constructed configuration shows that nothing was saved in the
    // policy.
    EXPECT_EQ(policy->getConfiguration(), SSOEnabledConfiguration());
}

TEST_F(SSOEnabledTest, ConfigurationKeysTurnTheServersFlagsOff) {
    // The keys can only take away what the server granted. Case doesn't matter, and words other
    // than true and false, such as yes and no, change nothing. SSO_ENABLED set to false also turns
    // token reuse off, as in the fourth case, where DisableTokenReuse itself is false.
    const struct {
        const wchar_t* ssoEnabled;
        const wchar_t* disableTokenReuse;
        bool expectedSso, expectedToken;
    } cases[] = {
        {L"", L"", true, true},          {L"FALSE", L"", false, false},
        {L"true", L"TRUE", true, false}, {L"false", L"false", false, false},
        {L"yes", L"no", true, true},
    };
    site().route("sso1.cc.lan", kSsoPath,
                 SiteRoute::answer(200, ssoAnswer("TRUE", "True", "https://sso1.cc.lan:8443/login", "any")));
    auto config = configuration();
    ASSERT_TRUE(config);
    // Both keys are written for each case, because the in-memory values would otherwise carry over
    // from the case before.
    for (const auto& c : cases) {
        ASSERT_TRUE(config->setInMemoryConfig(L"SSO_ENABLED", c.ssoEnabled));
        ASSERT_TRUE(config->setInMemoryConfig(L"DisableTokenReuse", c.disableTokenReuse));
        auto policy = std::make_shared<EdgeDiscoveryRequestPolicy>();
        SSOEnabledQueryDirector director(realQuery(), policy, builder());
        EXPECT_EQ(director.discoverSSO({"sso1.cc.lan"}), KelvoConfigResult::SUCCESS);
        // The login URL is expected even where the keys turn both flags off. It follows from the
        // server's own flags, which are true in this answer.
        EXPECT_EQ(policy->getConfiguration(),
                  SSOEnabledConfiguration(c.expectedSso, c.expectedToken, {"https://sso1.cc.lan:8443/login"}, false))
            << policy->getConfiguration();
    }
}

TEST_F(SSOEnabledTest, EdgeUrlsComeInOrderAndCarryTheIdentifiersIntact) {
    // These values hold characters with a meaning of their own in a query: a plus or a space, and
    // an ampersand, equals sign, hash or percent sign. Unescaped, they would split, cut or change
    // the value.
    IdentifierInformation user;
    user.domain = "example.com";
    user.email = "a+b c@example.com";
    user.upn = "u&x=1#f%@corp.example.com";
    // A user name that differs from the email comes first. Otherwise it is derived from the part
    // before the at sign and comes last. A generated default email is left out together with the
    // name derived from it, which leaves only `useridentifier`.
    const struct {
        std::string username;
        bool generated;
        std::vector<std::string> parameters;
    } cases[] = {
        {"", false, {"email", "useridentifier", "username"}},
        {"", true, {"useridentifier"}},
        {"a+b c@example.com", false, {"email", "useridentifier", "username"}},
        {"jo/e?", false, {"username", "email", "useridentifier"}},
    };
    // Prints one line per URL in the form name=value|count. parse_qs turns a bare plus into a
    // space, so only a properly escaped plus comes back intact, and the count shows that the name
    // occurs once.
    const std::string script =
        "import sys, urllib.parse\n"
        "for url in sys.argv[1:]:\n"
        "    q = urllib.parse.parse_qs(urllib.parse.urlsplit(url).query, keep_blank_values=True)\n"
        "    print(';'.join(k + '=' + v[0] + '|' + str(len(v)) for k, v in sorted(q.items())))\n";
    for (const auto& c : cases) {
        user.username = c.username;
        user.isDefaultGeneratedEmail = c.generated;
        const auto urls = SSOEnabledQueryImpl::createEdgeSSORequestUrl("edge.cc.lan", user);
        // Each URL carries a single parameter, so there are as many URLs as names in the case.
        ASSERT_EQ(urls.size(), c.parameters.size());
        std::string expected;
        for (const auto& parameter : c.parameters) {
            // Works out the value that should come back: for `username`, "a+b c" is the part of
            // the email before the at sign, and "jo/e?" is used as given.
            const std::string value = parameter == "email"                             ? user.email
                                      : parameter == "useridentifier"                  ? user.upn
                                      : c.username.empty() || c.username == user.email ? "a+b c"
                                                                                       : c.username;
            expected += parameter + "=" + value + "|1\n";
        }
        EXPECT_EQ(python(dir().path(), script, urls), expected) << c.username;
    }
    // The domain forms the first part of the edge path, so without one no URL can be built.
    user.domain.clear();
    EXPECT_TRUE(SSOEnabledQueryImpl::createEdgeSSORequestUrl("edge.cc.lan", user).empty());
    user.domain = "example.com";
    user.username.clear();
    EXPECT_EQ(SSOEnabledQueryImpl::createEdgeSSORequestUrl("edge.cc.lan", user).front().find("a@example.com"),
              std::string::npos);
    IdentifierInformation plain;
    plain.domain = "example.com";
    plain.email = "plain.user@example.com";
    // A port written with the host replaces 8443, and the at sign stays unescaped. The 11 bytes of
    // example.com give 16 Base64 characters, the last one padding, so 15 remain in the path.
    EXPECT_EQ(SSOEnabledQueryImpl::createEdgeSSORequestUrl("edge.cc.lan:7443", plain).front(),
              "https://edge.cc.lan:7443/ZXhhbXBsZS5jb20/get_edge_sso?email=plain.user@example.com");

    // The domain's URL-safe Base64 without padding, against python3 on the
    // vectors of RFC 4648 and bytes that need the URL-safe letters.
    const std::vector<std::string> domains{"f", "fo", "foo", "foob", "fooba", "foobar", "\xfb\xff\xbe", "?>~"};
    // Python reads argument bytes that aren't valid UTF-8 as surrogates. Encoding with
    // surrogateescape turns them back into the original bytes, so both sides encode the same
    // input.
    const std::string reference = python(dir().path(),
                                         "import sys, base64\n"
                                         "for d in sys.argv[1:]:\n"
                                         "    raw = d.encode('utf-8', 'surrogateescape')\n"
                                         "    print(base64.urlsafe_b64encode(raw).decode().rstrip('='))\n",
                                         domains);
    std::string ours;
    for (const auto& domain : domains) {
        plain.domain = domain;
        const std::string url = SSOEnabledQueryImpl::createEdgeSSORequestUrl("e.cc.lan", plain).front();
        const std::string prefix = "https://e.cc.lan:8443/";
        // Cuts out the path part between the fixed prefix and the edge page name, one per line
        // like the script's output.
        ours += url.substr(prefix.size(), url.find("/get_edge_sso?") - prefix.size()) + "\n";
    }
    EXPECT_EQ(ours, reference);
}

TEST_F(SSOEnabledTest, TheDiscovererAsksTheEdgeGatewayForTheUser) {
    const std::string edgePath = "/ZXhhbXBsZS5jb20/get_edge_sso";
    site().route("edge.cc.lan", edgePath, SiteRoute::answer(200, ssoAnswer("false", "false", "")));
    IdentifierInformation user;
    user.domain = "example.com";
    user.email = "a+b@example.com";
    user.upn = "upn@example.com";
    auto discoverer =
        std::make_shared<SSOServerDiscovererImpl>(std::make_shared<SSOEnabledQueryDirector>(realQuery(), builder()));
    auto hosts = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"edge.cc.lan"});

    // Both flags false on every URL: SUCCESS with the default configuration.
    SSOEnabledConfiguration configuration(true, true, {"kept"}, true);
    {
        // The capture lives only inside this block, so the counts of exactly one belong to this
        // single discovery.
        draxellogger::LogCapture capture(draxellogger::Level::Debug);
        EXPECT_EQ(discoverer->discoverSSO(hosts, user, configuration), KelvoConfigResult::SUCCESS);
        const std::string masked = ZarvikCoreUtils::maskUserIdentifier(user.email);
        EXPECT_EQ(capture.count("Email adress:" + masked), 1u);
        EXPECT_EQ(capture.count("Adding email=" + masked), 1u);
        EXPECT_EQ(capture.count(user.email), 0u) << "the address is masked in every line";
        EXPECT_EQ(capture.count(user.upn), 0u);
    }
    EXPECT_EQ(configuration, SSOEnabledConfiguration());
    const auto received = site().received("edge.cc.lan");
    // An answer with both flags false doesn't end the loop, so all three URLs for this user were
    // requested. The size is asserted before the elements are read.
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0].target, edgePath + "?email=a%2Bb@example.com");
    EXPECT_EQ(received[1].target, edgePath + "?useridentifier=upn@example.com");
    // No user name was set; "a+b" comes from the email.
    EXPECT_EQ(received[2].target, edgePath + "?username=a%2Bb");
    const auto& edgeUtils = draxel::edge::EdgeUtils::getInstance();
    // The instance may be null and the agent empty. The header is compared only when there is a
    // value to compare it with.
    const std::string agent = edgeUtils ? edgeUtils->getHttpUserAgent() : std::string();
    if (!agent.empty()) {
        EXPECT_EQ(received[0].header("User-Agent"), agent);
    }

    // The second URL answers: the policy keeps that answer, the host used
    // replaces the short name of the login URI.
    site().route("edge.cc.lan", edgePath, SiteRoute::answer(200, ssoAnswer("true", "false", "https://idp:9443/l")));
    // With the email gone and no user name set, the `upn` is the only identifier left to ask with.
    user.email.clear();
    EXPECT_EQ(discoverer->discoverSSO(hosts, user, configuration), KelvoConfigResult::SUCCESS);
    // Only the host of the login URI changes: "idp" becomes edge.cc.lan, while port 9443 and the
    // path stay.
    EXPECT_EQ(configuration, SSOEnabledConfiguration(true, false, {"https://edge.cc.lan:9443/l"}, false));

    // Nothing to ask: FAILED and the configuration unchanged.
    IdentifierInformation nobody;
    // A domain alone identifies no user, so no edge URL results from it.
    nobody.domain = "example.com";
    // Taken before the failing calls, so the comparison at the end shows that none of them sent a
    // request.
    const std::size_t before = site().received("edge.cc.lan").size();
    EXPECT_EQ(discoverer->discoverSSO(hosts, nobody, configuration), KelvoConfigResult::FAILED);
    EXPECT_EQ(discoverer->discoverSSO(nullptr, user, configuration), KelvoConfigResult::FAILED);
    // An empty list fails here, whereas the director's call without identifiers reports SUCCESS
    // for one.
    EXPECT_EQ(discoverer->discoverSSO(std::make_shared<std::vector<std::string>>(), user, configuration),
              KelvoConfigResult::FAILED);
    EXPECT_EQ(configuration, SSOEnabledConfiguration(true, false, {"https://edge.cc.lan:9443/l"}, false));
    EXPECT_EQ(site().received("edge.cc.lan").size(), before);

    // This policy doesn't limit requests: it allows them after a saved result and even after
    // disabling. A second save replaces the first, whichever host it came from.
    EdgeDiscoveryRequestPolicy policy;
    EXPECT_TRUE(policy.shouldSSOEnabledRequestBeMade("any"));
    policy.saveSSOEnabledResult(SSOEnabledConfiguration(true, true, {"a"}, false), "h1");
    policy.saveSSOEnabledResult(SSOEnabledConfiguration(false, true, {"b"}, false), "h2");
    policy.disableSSOEnabledRequest();
    EXPECT_TRUE(policy.shouldSSOEnabledRequestBeMade("any"));
    EXPECT_EQ(policy.getConfiguration(), SSOEnabledConfiguration(false, true, {"b"}, false));
}

TEST_F(SSOEnabledTest, AnswersParseToFlagsOrAConfigurationError) {
    using C = SSOEnabledQueryResultCode;
    // Only the first attribute counts, so a="yes" b="true" reads as false, and an element without
    // attributes is an error. ErrorCode may be absent or 0. A URI is required when SSO is on, but
    // not when only token reuse is. substr(11) drops the opening SSOResult tag so that an
    // ErrorCode can go in front. The last body needs its explicit length of 8, or the string would
    // end at the NUL.
    const struct {
        std::string body;
        C::Code code;
        bool sso, token;
        std::string uri;
    } cases[] = {
        {ssoAnswer("TRUE", "TRUE", "https://h/l", "x"), C::SUCCESS, true, true, "https://h/l"},
        {"<SSOResult><ErrorCode>0</ErrorCode>" + ssoAnswer("true", "false", "u").substr(11), C::SUCCESS, true, false,
         "u"},
        {"<SSOResult><ErrorCode>1</ErrorCode>" + ssoAnswer("true", "true", "u").substr(11), C::CONFIGURATION_ERROR,
         false, false, ""},
        {ssoAnswer("false", "true", ""), C::SUCCESS, false, true, ""},
        {ssoAnswer("true", "true", ""), C::CONFIGURATION_ERROR, false, false, ""},
        {"<SSOResult><Response><SingleSignOn><Status/><Token a=\"true\"/></SingleSignOn></Response></SSOResult>",
         C::CONFIGURATION_ERROR, false, false, ""},
        {"<SSOResult><Response><SingleSignOn><Status a=\"yes\" b=\"true\"/><Token a=\"true\"/>"
         "</SingleSignOn></Response></SSOResult>",
         C::SUCCESS, false, true, ""},
        {"", C::CONFIGURATION_ERROR, false, false, ""},
        {"<SSOResult><Response", C::CONFIGURATION_ERROR, false, false, ""},
        {std::string("<a>\0</a>", 8), C::CONFIGURATION_ERROR, false, false, ""},
    };
    for (const auto& c : cases) {
        SSOEnabledQueryResponseParser parser;
        const SSOEnabledQueryResult result = parser.parseSSOResponse(c.body);
        EXPECT_EQ(result.code, c.code) << c.body;
        // For an error the table expects both flags false and no URI, so nothing from a rejected
        // body, such as the one with ErrorCode 1, leaks into the result.
        SSOEnabledHttpData expected;
        expected.ssoEnabled = c.sso;
        expected.tokenReuse = c.token;
        expected.loginUri = c.uri;
        EXPECT_EQ(result.httpData, expected) << c.body;
        // The parser sees only the body, so it can't know which host sent it.
        EXPECT_TRUE(result.httpData.hostUsed.empty());
    }
}

TEST_F(SSOEnabledTest, LoginUrlsUseTheAnsweringHostAndCompleteShortNamesThatResolve) {
    // The address is only known at run time, so it is looked up before the table that uses it is
    // built.
    const std::string address = site().address("sso1.cc.lan");
    // The host that answered comes first and the others follow in list order: sso1, sso2, ghost
    // with sso2 used gives sso2, sso1, ghost. The URI keeps a full host name of its own, as
    // login.cc.lan shows. Hosts that get no URL still hold their place with an empty string.
    const struct {
        SSOEnabledHttpData data;
        std::vector<std::string> hosts;
        std::vector<std::string> urls;
    } cases[] = {
        // Hosts A, B, C with B used: "sso1" resolves in the domain, "ghost" does not.
        {{true, false, false, "sso2.cc.lan", "https://sso2.cc.lan:8443/ssosp/login?a=b"},
         {"sso1", "sso2.cc.lan", "ghost"},
         {"https://sso2.cc.lan:8443/ssosp/login?a=b", "https://sso1.cc.lan:8443/ssosp/login?a=b",
          "https://ghost:8443/ssosp/login?a=b"}},
        // An address in the URI, answered by a named host.
        {{false, true, false, "sso1.cc.lan", "https://" + address + ":8443/l"},
         {"sso1.cc.lan", "sso2.cc.lan"},
         {"https://sso1.cc.lan:8443/l", "https://sso2.cc.lan:8443/l"}},
        // A short name in the URI takes the full name of the host used.
        {{true, true, false, "sso1.cc.lan", "https://sso1:8443/l"}, {"sso1.cc.lan"}, {"https://sso1.cc.lan:8443/l"}},
        // No port in the URI: the other hosts give empty URLs.
        {{true, false, false, "sso1.cc.lan", "https://login.cc.lan/l"},
         {"sso1.cc.lan", "sso2.cc.lan", "10.0.0.1"},
         {"https://login.cc.lan/l", "", ""}},
        // Neither flag, or no URI: no login URLs.
        {{false, false, false, "sso1.cc.lan", "https://login.cc.lan:8443/l"}, {"sso1.cc.lan"}, {}},
        {{true, false, false, "sso1.cc.lan", ""}, {"sso1.cc.lan"}, {}},
    };
    for (const auto& c : cases) {
        const SSOEnabledConfiguration configuration = builder()->buildSSOEnabledConfiguration(c.data, c.hosts);
        // Either flag alone is enough to produce login URLs, as the first two cases show.
        EXPECT_EQ(configuration.loginUrls, c.urls) << c.data.loginUri;
        EXPECT_EQ(configuration.ssoEnabled, c.data.ssoEnabled);
        EXPECT_EQ(configuration.tokenReuse, c.data.tokenReuse);
    }
}

}  // namespace
