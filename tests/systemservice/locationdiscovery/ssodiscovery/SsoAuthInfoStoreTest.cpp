// The single sign-on information store and its encrypted cache file, over the
// real cache manager, the real configuration service (SDK mode) and the
// CONFIGURATION category key; the file is checked with the openssl and
// xmllint command-line tools.

#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <cstdlib>
#include <set>
#include <sstream>
#include <thread>

#include "ManualTestSupport.h"
#include "SsoTestSupport.h"
#include "draxellogger/DraxelLogger.h"
#include "systemservice/records/SingleSignOnAuthenticationInfoStoreImpl.h"

using namespace DraxelUnified;
using ssotest::Cache;
using ssotest::RecordingObserver;

namespace {

using Ids = std::vector<std::uint32_t>;

// Every field of every entry, order-free.
std::multiset<std::string> describe(const SSOAuthenticationInfoSet& entries) {
    // A multiset keeps duplicates, so two sets compare equal only if equal entries occur equally
    // often. The SSO flag is written in front of the streamed entry, so a difference in it shows
    // whatever the stream operator prints.
    std::multiset<std::string> out;
    for (const auto& info : entries) {
        std::ostringstream text;
        text << "sso=" << info->getSSOEnabled() << " " << *info;
        out.insert(text.str());
    }
    return out;
}

// Equal ids collapse here, so a comparison of ids cannot show that an id is held twice; tests that
// care about that check the size or use describe().
std::set<std::uint32_t> idsOf(const SSOAuthenticationInfoSet& entries) {
    std::set<std::uint32_t> ids;
    for (const auto& info : entries) ids.insert(info->getAuthenticatorId());
    return ids;
}

// The embedded Safari flag is fixed to false. The default location matters for tests that go
// through the file: the reader drops an entry whose list of locations is empty.
std::shared_ptr<SSOAuthenticationInfo> info(std::uint32_t id, bool sso, bool reuse,
                                            std::vector<std::string> locations = {"https://sso.example/a"}) {
    return std::make_shared<SSOAuthenticationInfo>(id, sso, reuse, false, std::move(locations));
}

// Each test gets its own store with one observer already registered. The state id is different: it
// is reached through a static function of the cache class, so tests that depend on it set or clear
// it themselves.
class SsoStoreTest : public manualtest::ConfigServiceFixture {
protected:
    void SetUp() override {
        manualtest::ConfigServiceFixture::SetUp();
        // A fatal assertion in the base SetUp() returns from that function alone, so without this
        // check the store would be built on a half-prepared environment.
        if (HasFatalFailure()) return;
        store = std::make_shared<SingleSignOnAuthenticationInfoStoreImpl>();
        observer = std::make_shared<RecordingObserver>();
        store->addObserver(observer);
    }

    // What a fresh cache object reads back from the file.
    static SSOAuthenticationInfoSet inFile() { return Cache().getCachedInformation(); }

    std::shared_ptr<SingleSignOnAuthenticationInfoStoreImpl> store;
    std::shared_ptr<RecordingObserver> observer;
};

}  // namespace

TEST_F(SsoStoreTest, EqualAddRewritesTheFileQuietlyAndAReplaceTellsTheId) {
    // The two flags are token reuse and embedded Safari, in that order: the entry added below with
    // SSO on, reuse on and embedded Safari off must count as equal to this one.
    store->addSSOEnabledServicesInfo(1000, true, false, {"https://cm/a"});
    EXPECT_EQ(observer->ids(), Ids{1000});
    // Success here shows that the first add wrote the file. With the file gone, its return after
    // the next add can come from that add alone.
    ASSERT_EQ(::unlink(ssotest::encryptedPath().c_str()), 0);

    store->addSSOEnabledServicesInfo(info(1000, true, true, {"https://cm/a"}));  // equal: the 4-argument form is SSO on
    EXPECT_EQ(observer->ids(), Ids{1000});
    EXPECT_TRUE(ssotest::fileExists(ssotest::encryptedPath())) << "an equal add still rewrites the file";

    // Two real replacements follow, first one more location and then SSO switched off. Each is
    // reported once, which with the first add makes three notices for 1000.
    store->addSSOEnabledServicesInfo(info(1000, true, true, {"https://cm/a", "https://cm/b"}));
    store->addSSOEnabledServicesInfo(info(1000, false, true, {"https://cm/a", "https://cm/b"}));
    EXPECT_EQ(observer->ids(), (Ids{1000, 1000, 1000}));
    ASSERT_EQ(store->getSSOEnabledServicesInfo().size(), 1u) << "one entry per id";
    EXPECT_EQ(describe(inFile()), describe(store->getSSOEnabledServicesInfo()));

    // SSO off: only the token-reuse lookup finds it; lookups hand out copies.
    EXPECT_EQ(store->getSSOEnabledServiceById(1000), nullptr);
    // At this point the stored entry has SSO off, reuse on and two locations. The copy is changed
    // in both respects that the next lookup would reveal: with reuse off in the store the lookup
    // would find nothing, and a shared location list would have one element.
    auto copy = store->getTokenReuseEnabledServiceById(1000);
    ASSERT_NE(copy, nullptr);
    copy->setLocations({"https://changed"});
    copy->setCanBeReused(false);
    EXPECT_EQ(store->getTokenReuseEnabledServiceById(1000)->getLocations().size(), 2u);
    // The arguments are the SSO flag and the reuse flag, and both must match one entry. The single
    // entry is (false, true), so asking for (true, true) finds nothing although reuse alone would
    // fit.
    EXPECT_TRUE(store->findMatchedSSOAuthInfo(false, true));
    EXPECT_FALSE(store->findMatchedSSOAuthInfo(true, true));

    // The caller's object is not the stored one either.
    auto mine = info(2100, true, false);
    store->addSSOEnabledServicesInfo(mine);
    // The entry went in with reuse off. If the store had kept the caller's pointer, this change
    // would make the lookup by token reuse find 2100.
    mine->setCanBeReused(true);
    EXPECT_EQ(store->getTokenReuseEnabledServiceById(2100), nullptr);

    observer->reset();
    store->removeSSOEnabledServiceById(1000);
    // The second removal finds no entry 1000 any more and must tell nobody, so one notice is
    // expected for the two calls.
    store->removeSSOEnabledServiceById(1000);
    EXPECT_EQ(observer->ids(), Ids{1000});
    EXPECT_EQ(idsOf(inFile()), std::set<std::uint32_t>{2100});

    // The capture has to exist before the call whose warning it is meant to see.
    draxellogger::LogCapture capture(draxellogger::Level::Warning);
    store->addSSOEnabledServicesInfo(std::shared_ptr<SSOAuthenticationInfo>());
    EXPECT_TRUE(capture.contains("SSOAuthenticationInfo passed in is NULL! Will NOT be added to the store."));
}

// Each row switches one inhibition on, offers an entry, switches the inhibition off and offers the
// same entry again. The rows share one store, so the switch back also keeps inhibitions from
// piling up from row to row.
TEST_F(SsoStoreTest, InhibitionsRefuseOnPremisesEntriesButNeverTheCloudOnes) {
    using Inhibit = void (SingleSignOnAuthenticationInfoStoreImpl::*)();
    // For the two on-premises inhibitions the id decides: 1000 and 1001 are refused, 1201 and 1800
    // pass, even when 1800 has SSO off. For the OAuth inhibition the flags decide: 1000 is refused
    // with reuse alone but passes when SSO is on as well.
    const struct {
        const char* name;
        Inhibit inhibit;
        Inhibit allow;
        std::shared_ptr<SSOAuthenticationInfo> entry;
        bool accepted;
    } cases[] = {
        {"on-prem 1000", &SingleSignOnAuthenticationInfoStoreImpl::inhibitOnPremSSO,
         &SingleSignOnAuthenticationInfoStoreImpl::allowOnPremSSO, info(1000, true, false), false},
        {"on-prem 1201", &SingleSignOnAuthenticationInfoStoreImpl::inhibitOnPremSSO,
         &SingleSignOnAuthenticationInfoStoreImpl::allowOnPremSSO, info(1201, true, false), true},
        {"on-prem 1800", &SingleSignOnAuthenticationInfoStoreImpl::inhibitOnPremSSO,
         &SingleSignOnAuthenticationInfoStoreImpl::allowOnPremSSO, info(1800, false, true), true},
        {"on-prem+edge 1001", &SingleSignOnAuthenticationInfoStoreImpl::inhibitOnPremAndEdgeSSO,
         &SingleSignOnAuthenticationInfoStoreImpl::allowOnPremAndEdgeSSO, info(1001, true, false), false},
        {"on-prem+edge 1800", &SingleSignOnAuthenticationInfoStoreImpl::inhibitOnPremAndEdgeSSO,
         &SingleSignOnAuthenticationInfoStoreImpl::allowOnPremAndEdgeSSO, info(1800, true, false), true},
        {"oauth local", &SingleSignOnAuthenticationInfoStoreImpl::inhibitOAuthLocalAuthentication,
         &SingleSignOnAuthenticationInfoStoreImpl::allowOAuthLocalAuthentication, info(1000, false, true), false},
        {"oauth sso+reuse", &SingleSignOnAuthenticationInfoStoreImpl::inhibitOAuthLocalAuthentication,
         &SingleSignOnAuthenticationInfoStoreImpl::allowOAuthLocalAuthentication, info(1000, true, true), true},
    };
    for (const auto& c : cases) {
        // Emptying the store first lets isEmpty() and the count of notices speak for this row's
        // entry alone.
        store->clear();
        observer->reset();
        ((*store).*c.inhibit)();
        store->addSSOEnabledServicesInfo(c.entry);
        EXPECT_EQ(store->isEmpty(), !c.accepted) << c.name;
        EXPECT_EQ(observer->ids().size(), c.accepted ? 1u : 0u) << c.name;
        ((*store).*c.allow)();
        // Allowing restores nothing; the entry is accepted from now on.
        EXPECT_EQ(store->isEmpty(), !c.accepted) << c.name;
        // For a refused row this is the first time the entry gets in. For an accepted row it
        // repeats an equal add, which leaves the store filled.
        store->addSSOEnabledServicesInfo(c.entry);
        EXPECT_FALSE(store->isEmpty()) << c.name;
    }
}

// Memory and file are filtered by different rules. The on-premises clearing drops 1800 from memory
// because its SSO flag is off, yet leaves it in the file because its id is a cloud one.
TEST_F(SsoStoreTest, ClearingsDropFromMemoryWhileTheFileKeepsBothCloudEntries) {
    store->addSSOEnabledServicesInfo(info(1000, true, true));
    store->addSSOEnabledServicesInfo(info(1201, true, false));
    store->addSSOEnabledServicesInfo(info(1800, false, true));  // OAuth with local authentication
    observer->reset();

    // Of the three entries, 1000 goes because of its id and 1800 because SSO is off, so 1201 stays
    // in memory. The file loses 1000 alone.
    store->inhibitOnPremSSO();
    EXPECT_EQ(idsOf(store->getSSOEnabledServicesInfo()), std::set<std::uint32_t>{1201})
        << "only SSO-enabled cloud entries are put back";
    EXPECT_EQ(observer->ids(), Ids{1201}) << "once per remaining entry";
    EXPECT_EQ(idsOf(inFile()), (std::set<std::uint32_t>{1201, 1800}));
    store->allowOnPremSSO();

    // Nothing left to drop: nobody is told.
    observer->reset();
    // Memory now holds just 1201, which this inhibition lets stay. As nothing is dropped, the
    // observers hear nothing, unlike the clearing above.
    store->inhibitOnPremAndEdgeSSO();
    EXPECT_TRUE(observer->ids().empty());
    store->allowOnPremAndEdgeSSO();

    // This entry has reuse without SSO, which the OAuth clearing removes; 2100 has both flags and
    // survives it. Both can be added because the on-premises inhibitions were lifted before.
    store->addSSOEnabledServicesInfo(info(1000, false, true));
    store->addSSOEnabledServicesInfo(info(2100, true, true));
    observer->reset();
    store->inhibitOAuthLocalAuthentication();
    EXPECT_EQ(idsOf(store->getSSOEnabledServicesInfo()), (std::set<std::uint32_t>{1201, 2100}));
    // One notice for each entry that remains, 1201 and 2100, and none for the dropped 1000.
    EXPECT_EQ(observer->ids().size(), 2u);
    // Entry 1800, which the file still held after the first clearing, is gone from it by now, so
    // the file and memory agree again.
    EXPECT_EQ(idsOf(inFile()), (std::set<std::uint32_t>{1201, 2100}));
}

TEST_F(SsoStoreTest, ReadFromCacheLoadsOnceIntoAnEmptyStoreWithTheInhibitionsApplied) {
    store->readFromCache();  // no file
    EXPECT_FALSE(store->isPopulatedFromCache());
    ssotest::writeDocument(ssotest::document(""));  // a file without entries
    store->readFromCache();
    // A readable file without entries does not count as loaded. If it did, the later call could
    // not pick up the entries written next.
    EXPECT_FALSE(store->isPopulatedFromCache());

    ssotest::writeDocument(ssotest::document(
        ssotest::entry("1000", "<ssoEnabled>true</ssoEnabled><canBeReused>false</canBeReused>" + ssotest::kLocations) +
        ssotest::entry("1800", "<ssoEnabled>false</ssoEnabled><canBeReused>true</canBeReused>" + ssotest::kLocations) +
        ssotest::entry("1201", "<canBeReused>true</canBeReused>" + ssotest::kLocations)));
    store->readFromCache();  // read again, since nothing was loaded before
    EXPECT_TRUE(store->isPopulatedFromCache());
    // Entry 1201 has no ssoEnabled element and still belongs to the expected set, as a missing
    // element is read as true.
    EXPECT_EQ(idsOf(store->getSSOEnabledServicesInfo()), (std::set<std::uint32_t>{1000, 1201, 1800}));
    // One local copy gives both iterators below the same container. The comparison ignores order,
    // since the order of the notices is not part of the rule.
    const Ids told = observer->ids();
    EXPECT_EQ(std::multiset<std::uint32_t>(told.begin(), told.end()), (std::multiset<std::uint32_t>{1000, 1201, 1800}));

    // Loaded once: a further call reads nothing.
    observer->reset();
    ::unlink(ssotest::encryptedPath().c_str());
    // The file is deleted by now, so a second load would come back with nothing; three entries and
    // no notice show that the store left its contents alone.
    store->readFromCache();
    EXPECT_EQ(store->getSSOEnabledServicesInfo().size(), 3u);
    EXPECT_TRUE(observer->ids().empty());

    // A store that holds entries keeps them and tells nobody.
    auto other = std::make_shared<SingleSignOnAuthenticationInfoStoreImpl>();
    auto otherObserver = std::make_shared<RecordingObserver>();
    // The add comes before the observer is registered, so the observer's list stays empty unless
    // the read itself tells somebody.
    other->addSSOEnabledServicesInfo(info(2100, true, false));
    other->addObserver(otherObserver);
    // The add above has written its own entry to the file. This replaces it with a file that holds
    // 1000 only, so taking over the file would show in the ids.
    ssotest::writeDocument(ssotest::document(ssotest::entry("1000", ssotest::kLocations)));
    other->readFromCache();
    // The store counts as loaded although it took nothing from the file, because it already held
    // an entry.
    EXPECT_TRUE(other->isPopulatedFromCache());
    EXPECT_EQ(idsOf(other->getSSOEnabledServicesInfo()), std::set<std::uint32_t>{2100});
    EXPECT_TRUE(otherObserver->ids().empty());

    // The inhibitions apply to what is read; the clearing tells the observers.
    auto inhibited = std::make_shared<SingleSignOnAuthenticationInfoStoreImpl>();
    auto inhibitedObserver = std::make_shared<RecordingObserver>();
    inhibited->addObserver(inhibitedObserver);
    // Both inhibitions are set before the document is written, since setting one rewrites the file
    // with its entries filtered.
    inhibited->inhibitOnPremSSO();
    inhibited->inhibitOAuthLocalAuthentication();
    ssotest::writeDocument(ssotest::document(
        ssotest::entry("1000", ssotest::kLocations) +
        ssotest::entry("1201", "<ssoEnabled>false</ssoEnabled><canBeReused>true</canBeReused>" + ssotest::kLocations) +
        ssotest::entry("1800", ssotest::kLocations)));
    inhibited->readFromCache();
    EXPECT_TRUE(inhibited->isPopulatedFromCache());
    // Entry 1000 falls to the on-premises inhibition and 1201 to the OAuth one, having reuse
    // without SSO. Entry 1800 has no flags in the file, is read with SSO on and stays.
    EXPECT_EQ(idsOf(inhibited->getSSOEnabledServicesInfo()), std::set<std::uint32_t>{1800});
    EXPECT_EQ(inhibitedObserver->ids(), Ids{1800});
}

TEST_F(SsoStoreTest, CacheFileIsByteExactAndMatchesTheElementTable) {
    // A fixed state id makes the whole document predictable, so it can be compared byte for byte.
    ASSERT_TRUE(Cache::processStateInfo().setStateId(424242));
    // The ampersand in the first location must come out unchanged, because the text stands in a
    // CDATA section. The two entries differ in all three flags, so a mixed-up flag would show.
    SSOAuthenticationInfoSet fixture{
        std::make_shared<SSOAuthenticationInfo>(1000, true, true, false,
                                                std::vector<std::string>{"https://cm1/sso?a=1&b=2", "https://cm2/sso"}),
        std::make_shared<SSOAuthenticationInfo>(1800, false, false, true, std::vector<std::string>{"https://idp/x"})};
    ASSERT_TRUE(Cache().setCachedInformation(fixture));
    EXPECT_FALSE(ssotest::fileExists(Cache::getCacheFile())) << "kept only encrypted";

    // Rebuilds the element text independently of the writer under test. Booleans, like locations,
    // are wrapped in CDATA, and the order of the child elements is fixed.
    const auto entryXml = [](const SSOAuthenticationInfo& e) {
        const auto flag = [](bool b) { return std::string("<![CDATA[") + (b ? "true" : "false") + "]]>"; };
        std::string xml = "<SSOAuthenticationInfo authenticatorId=\"" + std::to_string(e.getAuthenticatorId()) +
                          "\"><ssoEnabled>" + flag(e.getSSOEnabled()) + "</ssoEnabled><canBeReused>" +
                          flag(e.getCanBeReused()) + "</canBeReused><allowEmbeddedSafariOnIos>" +
                          flag(e.getAllowEmbeddedSafariOnIos()) + "</allowEmbeddedSafariOnIos><locations>";
        for (const auto& l : e.getLocations()) xml += "<location><![CDATA[" + l + "]]></location>";
        return xml + "</locations></SSOAuthenticationInfo>";
    };
    std::string expected = ssotest::kDeclaration +
                           "<SSOAuthenticationInfos version=\"1.1.0\"><SSOStateInfo><![CDATA[424242]]></SSOStateInfo>";
    for (const auto& e : fixture) expected += entryXml(*e);  // in the set's order
    expected += "</SSOAuthenticationInfos>";
    // Decrypting with the command-line tool instead of the cache's own reader keeps an error
    // shared by writer and reader from cancelling itself out.
    const std::string decrypted = ssotest::decryptWithOpenssl();
    EXPECT_EQ(decrypted, expected);
    ASSERT_TRUE(ssotest::wellFormed(decrypted));

    // The table checks the same document as a parser sees it: the order of the children by
    // position, and the values after CDATA is resolved, so the ampersand appears as a plain
    // character.
    const struct {
        const char* expression;
        const char* value;
    } table[] = {
        {"string(/SSOAuthenticationInfos/@version)", "1.1.0"},
        {"name(/SSOAuthenticationInfos/*[1])", "SSOStateInfo"},
        {"string(/SSOAuthenticationInfos/SSOStateInfo)", "424242"},
        {"count(/SSOAuthenticationInfos/SSOAuthenticationInfo)", "2"},
        {"name(//SSOAuthenticationInfo[@authenticatorId=\"1000\"]/*[1])", "ssoEnabled"},
        {"name(//SSOAuthenticationInfo[@authenticatorId=\"1000\"]/*[2])", "canBeReused"},
        {"name(//SSOAuthenticationInfo[@authenticatorId=\"1000\"]/*[3])", "allowEmbeddedSafariOnIos"},
        {"name(//SSOAuthenticationInfo[@authenticatorId=\"1000\"]/*[4])", "locations"},
        {"string(//SSOAuthenticationInfo[@authenticatorId=\"1000\"]/canBeReused)", "true"},
        {"string(//SSOAuthenticationInfo[@authenticatorId=\"1000\"]/locations/location[1])", "https://cm1/sso?a=1&b=2"},
        {"string(//SSOAuthenticationInfo[@authenticatorId=\"1000\"]/locations/location[2])", "https://cm2/sso"},
        {"string(//SSOAuthenticationInfo[@authenticatorId=\"1800\"]/ssoEnabled)", "false"},
        {"string(//SSOAuthenticationInfo[@authenticatorId=\"1800\"]/allowEmbeddedSafariOnIos)", "true"},
    };
    for (const auto& row : table) {
        EXPECT_EQ(ssotest::xpath(decrypted, row.expression), row.value) << row.expression;
    }
    // The last step is the round trip through the cache's own reader, in which no field may
    // change.
    EXPECT_EQ(describe(inFile()), describe(fixture));
}

TEST_F(SsoStoreTest, DocumentReadingRules) {
    // All flags are on here, so an entry that was really read (7 1 1 1 1) differs from one filled
    // with defaults (7 1 0 0 1).
    const std::string full =
        "<ssoEnabled>true</ssoEnabled><canBeReused>true</canBeReused>"
        "<allowEmbeddedSafariOnIos>true</allowEmbeddedSafariOnIos>" +
        ssotest::kLocations;
    // Versions 1.0 to 1.9.3 are read, blanks around the number included; 2.0, 0.9, text, an empty
    // or a missing version give no entries at all. Damage inside one entry costs that entry alone.
    // An id must be a positive number that fits 32 bits, so 0, -5 and 4294967296 are dropped,
    // while " 12" is read as 12. One empty location drops its entry even beside a good one.
    const struct {
        const char* name;
        std::string text;
        // Flags are true for "true" in any letter case; other text such as "1" or "yes" is false,
        // hence "2 0 0 0 1". A missing or empty flag takes its default: SSO on, the others off.
        // The multiset matters for the repeated id: the cache returns both entries with id 5,
        // unlike the store, which keeps one per id.
        std::multiset<std::string> expected;  // "id sso reuse embedded locations"
    } cases[] = {
        {"version 1.0", ssotest::document(ssotest::entry("7", full), "1.0"), {"7 1 1 1 1"}},
        {"version 1.9.3", ssotest::document(ssotest::entry("7", full), "1.9.3"), {"7 1 1 1 1"}},
        {"version blanks", ssotest::document(ssotest::entry("7", full), " 1.1.0 "), {"7 1 1 1 1"}},
        {"version 2.0", ssotest::document(ssotest::entry("7", full), "2.0"), {}},
        {"version 0.9", ssotest::document(ssotest::entry("7", full), "0.9"), {}},
        {"version abc", ssotest::document(ssotest::entry("7", full), "abc"), {}},
        {"version empty", ssotest::document(ssotest::entry("7", full), ""), {}},
        {"no version",
         ssotest::kDeclaration + "<SSOAuthenticationInfos>" + ssotest::entry("7", full) + "</SSOAuthenticationInfos>",
         {}},
        {"wrong root",
         ssotest::kDeclaration + "<Other version=\"1.1.0\">" + ssotest::entry("7", full) + "</Other>",
         {}},
        {"defaults", ssotest::document(ssotest::entry("7", ssotest::kLocations)), {"7 1 0 0 1"}},
        {"empty flags",
         ssotest::document(
             ssotest::entry("7", "<ssoEnabled/><canBeReused/><allowEmbeddedSafariOnIos/>" + ssotest::kLocations)),
         {"7 1 0 0 1"}},
        {"booleans",
         ssotest::document(
             ssotest::entry("1", "<ssoEnabled>TRUE</ssoEnabled><canBeReused>True</canBeReused>" + ssotest::kLocations) +
             ssotest::entry("2", "<ssoEnabled>1</ssoEnabled><canBeReused>yes</canBeReused>" + ssotest::kLocations)),
         {"1 1 1 0 1", "2 0 0 0 1"}},
        {"damaged entries one by one",
         ssotest::document(ssotest::entry("1", "<locations/>") +
                           ssotest::entry("2", "<locations><location>https://a</location><location/></locations>") +
                           ssotest::entry("3", "") +
                           ssotest::entry("4", "<locations><place>https://a</place></locations>") +
                           ssotest::entry("12a", ssotest::kLocations) + ssotest::entry("", ssotest::kLocations) +
                           ssotest::entry("0", ssotest::kLocations) + ssotest::entry("-5", ssotest::kLocations) +
                           ssotest::entry("4294967296", ssotest::kLocations) + ssotest::entry(" 12", full) +
                           "<SSOAuthenticationInfo>" + ssotest::kLocations + "</SSOAuthenticationInfo><Stray/>" +
                           ssotest::entry("13",
                                          "<locations><location>https://x</location><location>https://y"
                                          "</location></locations>")),
         {"12 1 1 1 1", "13 1 0 0 2"}},
        {"same id twice",
         ssotest::document(ssotest::entry("5", full) + ssotest::entry("5", ssotest::kLocations)),
         {"5 1 1 1 1", "5 1 0 0 1"}},
    };
    for (const auto& c : cases) {
        ssotest::writeDocument(c.text);
        std::multiset<std::string> read;
        for (const auto& e : inFile()) {
            read.insert(std::to_string(e->getAuthenticatorId()) + " " + std::to_string(e->getSSOEnabled()) + " " +
                        std::to_string(e->getCanBeReused()) + " " + std::to_string(e->getAllowEmbeddedSafariOnIos()) +
                        " " + std::to_string(e->getLocations().size()));
        }
        EXPECT_EQ(read, c.expected) << c.name;
    }
}

TEST_F(SsoStoreTest, StateIdFromTheFileLastOneWinsAndAnInvalidOneIsRedrawn) {
    // Valid ids run from 1 to 2147483647. The upper limit is accepted, one more is refused, and so
    // is 4294967295, which still fits 32 bits. With two elements, 5 and then 6, the result is 6.
    // The element may also stand after the entries.
    const struct {
        std::string body;
        std::uint32_t expected;  // 0: a fresh draw, not any value of the file
    } cases[] = {
        {"<SSOStateInfo>77</SSOStateInfo>", 77},
        {ssotest::entry("7", ssotest::kLocations) + "<SSOStateInfo>2147483647</SSOStateInfo>", 2147483647u},
        {"<SSOStateInfo>5</SSOStateInfo><SSOStateInfo>6</SSOStateInfo>", 6},
        {"<SSOStateInfo>0</SSOStateInfo>", 0},
        {"<SSOStateInfo>2147483648</SSOStateInfo>", 0},
        {"<SSOStateInfo>4294967295</SSOStateInfo>", 0},
        {"<SSOStateInfo>abc</SSOStateInfo>", 0},
    };
    for (const auto& c : cases) {
        // The id is set to 31 before each row, a value no row contains, so an id left over from
        // before can be told from one that was read or drawn.
        ASSERT_TRUE(Cache::processStateInfo().setStateId(31));
        ssotest::writeDocument(ssotest::document(c.body));
        draxellogger::LogCapture capture(draxellogger::Level::Warning);
        (void)inFile();
        // The store has loaded nothing itself. It sees the id because reading the file through a
        // separate cache object changed the id that both share.
        const std::uint32_t id = store->getSsoStateInfo();
        if (c.expected != 0) {
            EXPECT_EQ(id, c.expected) << c.body;
        } else {
            EXPECT_TRUE(capture.contains("SSOStateInfo node has an invalid stateId")) << c.body;
            EXPECT_TRUE(SSOStateInfo::isValidStateId(id)) << c.body;
            EXPECT_NE(id, 31u) << "drawn anew: " << c.body;
        }
    }
    // An empty element leaves the id as it was.
    ASSERT_TRUE(Cache::processStateInfo().setStateId(31));
    ssotest::writeDocument(ssotest::document("<SSOStateInfo></SSOStateInfo>"));
    (void)inFile();
    EXPECT_EQ(store->getSsoStateInfo(), 31u);
    // Both values lie just outside the valid range. The refusal must leave the current id in
    // place, unlike an invalid id in the file, which causes a new draw.
    EXPECT_FALSE(Cache::processStateInfo().setStateId(0));
    EXPECT_FALSE(Cache::processStateInfo().setStateId(2147483648u));
    EXPECT_EQ(store->getSsoStateInfo(), 31u);
}

TEST_F(SsoStoreTest, ClearForgetsEverythingAndThenAnEmptySetWritesOnlyTheRoot) {
    store->addSSOEnabledServicesInfo(info(1000, true, false));
    ssotest::writeDocument(ssotest::document(ssotest::entry("1000", ssotest::kLocations)));
    // The store already holds 1000, so the read merely marks it as loaded. That mark is what
    // clear() must reset below.
    store->readFromCache();
    ASSERT_TRUE(store->isPopulatedFromCache());
    const std::uint32_t before = store->getSsoStateInfo();
    observer->reset();

    store->clear();
    EXPECT_TRUE(store->isEmpty());
    EXPECT_FALSE(store->isPopulatedFromCache());
    EXPECT_FALSE(ssotest::fileExists(ssotest::encryptedPath()));
    EXPECT_TRUE(observer->ids().empty());
    EXPECT_FALSE(Cache::processStateInfo().getStateIdStatus());

    // This write has to come before the next getSsoStateInfo(), which draws an id. With neither
    // entries nor an id, the document is the bare root element.
    ASSERT_TRUE(Cache().setCachedInformation(SSOAuthenticationInfoSet()));
    EXPECT_EQ(ssotest::decryptWithOpenssl(), ssotest::kDeclaration +
                                                 "<SSOAuthenticationInfos version=\"1.1.0\">"
                                                 "</SSOAuthenticationInfos>");
    const std::uint32_t after = store->getSsoStateInfo();
    EXPECT_TRUE(SSOStateInfo::isValidStateId(after));
    EXPECT_NE(after, before);
}

TEST_F(SsoStoreTest, ARemovalFromAnEmptyStoreWritesNoFileWhereNoneIsKeptAndRewritesAKeptOne) {
    // Clearing leaves neither a file nor a state id, and both are needed for the first case: with
    // an id present, the removal would write a file to keep it.
    store->clear();
    ASSERT_FALSE(Cache::processStateInfo().getStateIdStatus());
    store->removeSSOEnabledServiceById(1201);
    EXPECT_FALSE(ssotest::fileExists(ssotest::encryptedPath())) << "nothing to keep, no file made";
    EXPECT_FALSE(ssotest::fileExists(Cache::getCacheFile()));

    // A file the store has not read still follows the store: emptied.
    ssotest::writeDocument(ssotest::document(ssotest::entry("1000", ssotest::kLocations)));
    ASSERT_EQ(idsOf(inFile()), std::set<std::uint32_t>{1000});
    // The store is empty and does not hold 1201, yet the removal rewrites the existing file from
    // the store's contents, so 1000 disappears from it.
    store->removeSSOEnabledServiceById(1201);
    EXPECT_TRUE(ssotest::fileExists(ssotest::encryptedPath()));
    EXPECT_TRUE(inFile().empty());

    // A drawn state id is kept, in a file of its own.
    store->clear();
    // Asking for the id after the clear draws a new one. That alone is enough for the next removal
    // to write a file, with the state element and no entries.
    const std::uint32_t stateId = store->getSsoStateInfo();
    store->removeSSOEnabledServiceById(1201);
    EXPECT_EQ(ssotest::decryptWithOpenssl(), ssotest::kDeclaration + "<SSOAuthenticationInfos version=\"1.1.0\">" +
                                                 "<SSOStateInfo><![CDATA[" + std::to_string(stateId) + "]]>" +
                                                 "</SSOStateInfo></SSOAuthenticationInfos>");
}

TEST_F(SsoStoreTest, SdkModeReadsAndWritesNothing) {
    ssotest::writeDocument(ssotest::document(ssotest::entry("1000", ssotest::kLocations)));
    // The raw encrypted bytes are kept, so even a rewrite with the same entries would show if it
    // changed the encrypted form.
    const std::string bytes = zarviktest::readFile(ssotest::encryptedPath());
    set(L"Quelto_SDK_Mode", L"TRUE");
    store->readFromCache();
    EXPECT_FALSE(store->isPopulatedFromCache());
    EXPECT_TRUE(store->isEmpty());
    store->addSSOEnabledServicesInfo(info(2100, true, false));
    EXPECT_EQ(zarviktest::readFile(ssotest::encryptedPath()), bytes);
    // A separate cache object returns nothing either, although the file still holds 1000: reading
    // is switched off in the cache and not just in the store.
    EXPECT_TRUE(Cache().getCachedInformation().empty());

    store->clear();  // deletes the file even in SDK mode: nothing is kept
    // The earlier add left an existing file alone; this one shows that no new file is made where
    // there is none.
    store->addSSOEnabledServicesInfo(info(1000, true, false));
    EXPECT_FALSE(ssotest::fileExists(ssotest::encryptedPath()));
}

TEST_F(SsoStoreTest, ObserversRunOutsideEveryLockAndMayCallBackIntoTheStore) {
    auto late = std::make_shared<RecordingObserver>();
    std::atomic<bool> otherThreadGotIn{false};
    // The callback runs once for 1000 and, nested inside that run, once for 2100. The nested run
    // finishes before the outer one starts its own thread, so both can use the same flag.
    observer->onUpdate = [&](std::uint32_t id) {
        // Same thread: the store and its observer list take calls.
        (void)store->getSSOEnabledServicesInfo();
        // The observer is registered again on each callback but is still told once per notice, so
        // repeated registration has no further effect.
        store->addObserver(late);
        if (id == 1000) store->addSSOEnabledServicesInfo(info(2100, true, false));
        // Another thread is not held up by any lock of the store.
        std::thread other([&] {
            (void)store->findMatchedSSOAuthInfo(true, false);
            // Id 9 is not in the store, so this goes through the changing path without a notice
            // that would call back again.
            store->removeSSOEnabledServiceById(9);
            otherThreadGotIn = true;
        });
        // The wait happens while the callback is still running, so a store lock held around it
        // would keep the flag from being set. The check is not fatal, because returning before
        // join() would destroy a joinable thread and end the program.
        EXPECT_TRUE(zarviktest::waitFor([&] { return otherThreadGotIn.load(); }));
        other.join();
        otherThreadGotIn = false;
    };
    store->addSSOEnabledServicesInfo(info(1000, true, false));
    EXPECT_EQ(observer->ids(), (Ids{1000, 2100}));
    // The late observer was registered during the notice for 1000 and misses it, so a round of
    // notices goes to the observers known when it began. It does hear the nested 2100.
    EXPECT_EQ(late->ids(), Ids{2100});
    store->notifyObservers();
    // One notice from before plus one for each of the two stored entries. The callback adds 2100
    // again here, but that add is equal and therefore quiet.
    EXPECT_EQ(late->ids().size(), 3u);

    store->removeObserver(late);
    store->removeObserver(observer);
    store->notifyObservers();
    EXPECT_EQ(late->ids().size(), 3u);
}

TEST_F(SsoStoreTest, ConcurrentChangesLeaveTheLastStateOnDisk) {
    constexpr int kThreads = 6;
    constexpr int kRounds = 10;
    std::vector<std::thread> threads;
    std::atomic<int> ready{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            // All threads wait until the last one has started, so that their changes overlap.
            zarviktest::waitFor([&] { return ready.load() == kThreads; });
            for (int r = 0; r < kRounds; ++r) {
                // Six threads share four ids, 1000 to 1003; thread 5 in round 9, for example, gets
                // 14 % 4 = 2 and so 1002. The threads keep replacing and removing each other's
                // entries.
                const std::uint32_t id = 1000 + static_cast<std::uint32_t>((t + r) % 4);
                // Rounds 4 and 9 remove, the other eight add. The id may already be gone, which is
                // harmless.
                if (r % 5 == 4) {
                    store->removeSSOEnabledServiceById(id);
                } else {
                    // The location names the thread and the reuse flag alternates, so most adds
                    // change something and a stale file would differ in its text.
                    store->addSSOEnabledServicesInfo(info(id, true, r % 2 == 0, {"https://t" + std::to_string(t)}));
                }
                (void)store->getSSOEnabledServiceById(id);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Which entries survive depends on timing, so the test compares file and memory with each
    // other. An older state written after a newer one would make them differ.
    EXPECT_EQ(describe(inFile()), describe(store->getSSOEnabledServicesInfo()));
}

// Run by the next case in a child process over the same application directory.
TEST(SsoStoreNextProcess, DISABLED_ReadsWhatTheLastProcessWrote) {
    // The parent passes its directory and state id through the environment. Without them, as when
    // the disabled test is run by hand, the test stops before it touches any file.
    const char* appDir = std::getenv("SSO_TEST_APPDIR");
    const char* stateId = std::getenv("SSO_TEST_STATE_ID");
    ASSERT_NE(appDir, nullptr);
    ASSERT_NE(stateId, nullptr);
    ::setenv("APPDIR", appDir, 1);  // before the library asks for any path
    // This test does not use the fixture, so it has to set up the encryption key itself before the
    // store can read the file.
    draxel::storage::EncryptFileUtils::initializeEncryptKeyManager("profile");
    auto store = std::make_shared<SingleSignOnAuthenticationInfoStoreImpl>();
    store->readFromCache();
    EXPECT_TRUE(store->isPopulatedFromCache());
    EXPECT_EQ(idsOf(store->getSSOEnabledServicesInfo()), (std::set<std::uint32_t>{1000, 1800}));
    // The new process has no id of its own yet, so an equal id must have come from the file.
    EXPECT_EQ(std::to_string(store->getSsoStateInfo()), stateId);
}

TEST_F(SsoStoreTest, ANewProcessReadsWhatThisOneWroteStateIdIncluded) {
    store->addSSOEnabledServicesInfo(info(1000, true, true));
    store->addSSOEnabledServicesInfo(info(1800, true, false));
    const std::uint32_t stateId = store->getSsoStateInfo();
    // The path names this process by its number, because /proc/self would mean the shell that runs
    // the command. The child is thus the same test binary, limited to the one disabled test.
    const std::string command = "SSO_TEST_APPDIR='" + std::string(std::getenv("APPDIR")) +
                                "' SSO_TEST_STATE_ID=" + std::to_string(stateId) + " ZARVIK_LOG_LEVEL=2 /proc/" +
                                std::to_string(::getpid()) +
                                "/exe --gtest_also_run_disabled_tests "
                                "--gtest_filter=SsoStoreNextProcess.DISABLED_ReadsWhatTheLastProcessWrote 2>&1";
    // Starting from -1, a status that is never filled in counts as a failure.
    int status = -1;
    const std::string output = zarviktest::commandOutput(command, &status);
    EXPECT_EQ(status, 0) << output;
    // An exit status of 0 is not enough, since a filter that matches no test also ends that way.
    // The summary line proves that the test ran.
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

// An entry added while another thread clears the on-premises entries: the
// clearing's filtered rewrite reads the file, so it runs after the add's
// write, and the file ends holding the entry the store holds.
TEST_F(SsoStoreTest, AnEntryAddedDuringFilteredRewritesReachesTheFile) {
    // The inhibition stays on throughout. It does not affect the added entry, because 1800 is a
    // cloud id with SSO on.
    store->inhibitOnPremSSO();
    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        std::atomic<bool> added{false};
        std::atomic<bool> started{false};
        std::thread clearing([&] {
            started = true;
            int after = 0;
            // The first pass counted may have begun before the add was finished. The second surely
            // begins after it, so at least one filtered rewrite follows the completed add.
            while (after < 2) {
                store->inhibitOnPremSSO();  // a filtered rewrite of the file each time
                if (added.load()) ++after;
            }
        });
        // Waiting for the thread to start makes it likely that the add falls between or into the
        // rewrites.
        ASSERT_TRUE(zarviktest::waitFor([&] { return started.load(); }));
        // The location carries the round number, so each add is a real change and an entry left in
        // the file from the round before would be noticed.
        store->addSSOEnabledServicesInfo(info(1800, true, false, {"https://cloud.example/" + std::to_string(round)}));
        added = true;
        // The comparison needs both sides at rest, so the thread is joined first. A failing round
        // can then also leave the test without a running thread behind it.
        clearing.join();
        ASSERT_EQ(describe(inFile()), describe(store->getSSOEnabledServicesInfo())) << "round " << round;
    }
}
