// The home Yelt queries' readers of the server answers, their result codes,
// the query factory's version table and the 10.x device selection over
// every platform row, without a server.

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Blacklist.h"
#include "draxel/SecureString.h"
#include "kelvo-config/yelt/HomeYelt100Query.h"
#include "kelvo-config/yelt/HomeYelt90Query.h"
#include "kelvo-config/yelt/HomeYeltQuery.h"

using namespace draxel::kelvo90;
using Strings = std::vector<std::string>;

namespace {

// Formats through operator<<, so the checks that use it see the text a log line would show, not
// the enumerator's numeric value.
template <typename T>
std::string printed(const T& value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

// The inner text is pasted in unescaped, so it has to be well-formed XML already if the row
// expects a successful parse.
std::string devices90(const std::string& inner, const std::string& attributes = "") {
    return "<devices" + attributes + ">" + inner + "</devices>";
}

// Both parts are optional: without a uriAttribute the uri attribute is left out altogether, and
// without uris there is no provision element. device90({}) therefore gives
// <device><name>SEP1</name></device>, a device that offers no address at all.
std::string device90(const Strings& uris, const std::string& uriAttribute = "") {
    std::string text = "<device" + (uriAttribute.empty() ? "" : " uri=\"" + uriAttribute + "\"") + "><name>SEP1</name>";
    if (!uris.empty()) {
        text += "<provision>";
        for (const auto& uri : uris) text += "<uri>" + uri + "</uri>";
        text += "</provision>";
    }
    return text + "</device>";
}

}  // namespace

TEST(HomeYeltQueryFactory, PicksTheQueryByTheVersionPrefix) {
    // The rows pin where the prefix ends: "90.1" begins with the same digit as "9.0" but gets the
    // 10.x query, and so does an empty version.
    const struct {
        const char* version;
        // True where a HomeYelt90Query is expected; false stands for a HomeYelt100Query.
        bool nine;
    } cases[] = {{"9.1.2", true}, {"9.0", true}, {"10.5.2", false}, {"11.0", false}, {"", false}, {"90.1", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        const auto query = HomeYeltQueryFactory::createHomeYeltInstance(c.version, "https://h/u", "d");
        // ASSERT rather than EXPECT, because the lines below dereference the query.
        ASSERT_TRUE(query);
        // The two casts are checked as a pair, so exactly one may succeed. If one query class came
        // to derive from the other, one of these checks would fail.
        EXPECT_EQ(dynamic_cast<HomeYelt90Query*>(query.get()) != nullptr, c.nine);
        EXPECT_EQ(dynamic_cast<HomeYelt100Query*>(query.get()) != nullptr, !c.nine);
        ASSERT_TRUE(query->getKelvoUserConfiguration());
        EXPECT_EQ(query->getKelvoUserConfiguration()->getKelvoVersion(), c.version);
    }
    // The same versions lie on either side of the https rewrite in the HomeYelt100Response rows:
    // 10.5 keeps its http URLs, 11.0 does not.
    EXPECT_TRUE(HomeYelt100Query::compareKelvoVersion("10.5"));
    EXPECT_FALSE(HomeYelt100Query::compareKelvoVersion("11.0"));
    EXPECT_EQ(HomeYelt100Query::constructDeviceUrl("https://h/u"), "https://h/u/devices");
}

// The transfer result is weighed before the status code. Only a transfer that succeeded is judged
// by its status, where 401 is told apart from other failures such as 404 and 500.
TEST(HomeYeltUtilities, MapsTransferResultsAndStatusCodes) {
    const struct {
        HttpUtilsResult::Result http;
        // Has no influence once the transfer itself failed: the unreachable host row carries 200
        // and still expects HOME_YELT_CONNECTION_FAILED.
        unsigned int status;
        HomeYeltResult::Result expected;
    } cases[] = {
        {HttpUtilsResult::SUCCESS, 200, HomeYeltResult::SUCCESS},
        {HttpUtilsResult::SUCCESS, 401, HomeYeltResult::HOME_YELT_AUTHENTICATION_FAILED},
        {HttpUtilsResult::SUCCESS, 404, HomeYeltResult::HOME_YELT_QUERY_FAILED},
        {HttpUtilsResult::SUCCESS, 500, HomeYeltResult::HOME_YELT_QUERY_FAILED},
        {HttpUtilsResult::CERTIFICATE_VALIDATION_ERROR, 0, HomeYeltResult::FAILED_UNTRUSTED_CERT},
        {HttpUtilsResult::EDGE_AUTHENTICATION_FAILED, 0, HomeYeltResult::EDGE_AUTHENTICATION_FAILED},
        {HttpUtilsResult::HOST_UNREACHABLE_ERROR, 200, HomeYeltResult::HOME_YELT_CONNECTION_FAILED},
        {HttpUtilsResult::HTTP_CONFIGURATION_ERROR, 0, HomeYeltResult::HOME_YELT_CONNECTION_FAILED},
        {HttpUtilsResult::REQUEST_CANCELLED, 0, HomeYeltResult::HOME_YELT_CONNECTION_FAILED},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HomeYeltUtilities::convertHttpUtilsResult(c.http, c.status), c.expected) << c.http << " " << c.status;
    }
    // The stream operator writes this value as its number but the next one as its name, so both
    // forms can turn up in text built from results.
    EXPECT_EQ(printed(HomeYeltResult::EDGE_AUTHENTICATION_FAILED), "11");
    EXPECT_EQ(printed(HomeYeltResult::NO_SOFTPHONE_DEVICE_AVAILABLE), "NO_SOFTPHONE_DEVICE_AVAILABLE");
    // Streaming a result onto a blacklist address adds it to the address's reasons. The check
    // searches for the name within that text, so other wording around it is allowed.
    DraxelUnified::BlacklistAddress address("https://h.test:8443/x", DraxelUnified::BlacklistMatchType::HOST);
    address << HomeYeltResult::FAILED_UNTRUSTED_CERT;
    EXPECT_NE(address.getReasons().find("FAILED_UNTRUSTED_CERT"), std::string::npos);

    // The old entry shows that the list is replaced, not extended. Of the three URLs the empty one
    // gives no host, and the two equal hosts are both kept, so the result has two entries without
    // scheme, port or path.
    Strings hosts{"stale"};
    HomeYeltUtilities::extractHostsFromUrls(
        {"http://tftp1.corp.test:6970/a.xml", "", "https://tftp1.corp.test:6972/b.xml"}, hosts);
    EXPECT_EQ(hosts, (Strings{"tftp1.corp.test", "tftp1.corp.test"}));
}

TEST(HomeYelt90Response, TakesTheFirstDevicesProvisioningUrisOrItsDeviceUri) {
    const struct {
        const char* what;
        std::string answer;
        HomeYeltResult::Result result;
        // The list goes in holding "stale". An expected {} therefore means parse cleared it, while
        // {"stale"} in the empty answer's row means parse returned before touching it.
        Strings urls;
        // The version goes in as "9.1" and changes only where the devices element carries a
        // version attribute, as in the row that ends with "9.2.7".
        std::string version;
        // Filled only when no provisioning URI was found. In the "first without uris" row the
        // first device does have a uri attribute, but the second device's provisioning URI is used
        // and this stays empty.
        std::string deviceUri;
    } cases[] = {
        {"two devices",
         devices90(device90({"http://t1/a.xml", "http://t2/a.xml"}) + device90({"http://t3/b.xml"})),
         HomeYeltResult::SUCCESS,
         {"http://t1/a.xml", "http://t2/a.xml"},
         "9.1",
         ""},
        {"under user, with a version",
         "<user><devices version=\"9.2.7\">" + device90({"http://t1/a.xml"}) + "</devices></user>",
         HomeYeltResult::SUCCESS,
         {"http://t1/a.xml"},
         "9.2.7",
         ""},
        {"first without uris",
         devices90(device90({}, "https://y/dev/1") + device90({"http://t3/b.xml"})),
         HomeYeltResult::SUCCESS,
         {"http://t3/b.xml"},
         "9.1",
         ""},
        {"only a device uri",
         devices90(device90({}, "https://y/dev/1")),
         HomeYeltResult::NO_PROVISION_URI,
         {},
         "9.1",
         "https://y/dev/1"},
        {"no devices", "<devices/>", HomeYeltResult::NO_PROVISION_URI, {}, "9.1", ""},
        {"empty", "", HomeYeltResult::XML_DOCUMENT_EMPTY, {"stale"}, "9.1", ""},
        {"not xml", "\x01\x02 binary", HomeYeltResult::FAILED_TO_PARSE_RESPONSE_ERROR, {}, "9.1", ""},
        {"declaration only", "<?xml version=\"1.0\"?>", HomeYeltResult::FAILED_TO_PARSE_RESPONSE_ERROR, {}, "9.1", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // All three arguments are made anew for each row, because parse changes them in place and
        // a leftover value would hide a missing write.
        Strings urls{"stale"};
        std::string version = "9.1";
        std::string deviceUri;
        EXPECT_EQ(HomeYelt90Response(draxel::SecureString(c.answer)).parse(urls, version, deviceUri), c.result);
        EXPECT_EQ(urls, c.urls);
        EXPECT_EQ(version, c.version);
        EXPECT_EQ(deviceUri, c.deviceUri);
    }
    // Thousands of provisioning URIs are all taken; deep nesting is a result.
    Strings thousands;
    for (int i = 0; i < 4000; ++i) thousands.push_back("http://t" + std::to_string(i) + "/a.xml");
    Strings many;
    std::string version = "9.1";
    std::string deviceUri;
    EXPECT_EQ(HomeYelt90Response(draxel::SecureString(devices90(device90(thousands)))).parse(many, version, deviceUri),
              HomeYeltResult::SUCCESS);
    EXPECT_EQ(many, thousands);
    // The elements are opened 5000 levels deep and never closed. The reader has to come back with
    // a result code; one that recursed without a limit could run out of stack instead.
    std::string deep = "<devices><device>";
    for (int i = 0; i < 5000; ++i) deep += "<provision>";
    EXPECT_EQ(HomeYelt90Response(draxel::SecureString(deep)).parse(many, version, deviceUri),
              HomeYeltResult::FAILED_TO_PARSE_RESPONSE_ERROR);
    // The single device reader answers the same unclosed text differently: it reports that no URI
    // was found, not that parsing failed. The bare "<device>" below gets the same answer.
    EXPECT_EQ(HomeYelt90DeviceResponse(draxel::SecureString(deep)).parse(many), HomeYeltResult::NO_PROVISION_URI);

    Strings urls;
    // Here the device element is the root of the document, without the devices wrapper that the
    // list reader is given.
    EXPECT_EQ(
        HomeYelt90DeviceResponse(draxel::SecureString(device90({"http://t1/d.xml", "http://t2/d.xml"}))).parse(urls),
        HomeYeltResult::SUCCESS);
    EXPECT_EQ(urls, (Strings{"http://t1/d.xml", "http://t2/d.xml"}));
    EXPECT_EQ(HomeYelt90DeviceResponse(draxel::SecureString(device90({}))).parse(urls),
              HomeYeltResult::NO_PROVISION_URI);
    // An empty text is a parse failure for this reader, whereas HomeYelt90Response answers
    // XML_DOCUMENT_EMPTY. Callers can't treat the two result codes alike.
    EXPECT_EQ(HomeYelt90DeviceResponse(draxel::SecureString("")).parse(urls),
              HomeYeltResult::FAILED_TO_PARSE_RESPONSE_ERROR);
    EXPECT_EQ(HomeYelt90DeviceResponse(draxel::SecureString("<device>")).parse(urls), HomeYeltResult::NO_PROVISION_URI);
}

TEST(HomeYelt100Response, FindsTheServiceProfileAttributeFirstThenTheElementText) {
    // The line end matters: this text alone counts as a parse failure, while a declaration with
    // nothing behind it counts as an empty document.
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    const struct {
        const char* what;
        // A std::string, so that the binary row can hold a zero byte. That row passes the length 8
        // explicitly; built from the bare literal, the text would stop at the zero and test the
        // empty answer instead.
        std::string answer;
        std::string version;
        // A missing serviceProfile and an empty one are different failures: the first is
        // FAILED_TO_PARSE_RESPONSE_ERROR, the second FAILED_TO_FIND_URI_ERROR.
        HomeYeltResult::Result result;
        // Order counts. Where a profile has both forms, the attribute's URL comes before the text
        // of the uri element.
        Strings urls;
    } cases[] = {
        {"attribute",
         "<user><serviceProfile uri=\"http://tftp1:6970/SPA.cnf.xml\"/></user>",
         "10.5",
         HomeYeltResult::SUCCESS,
         {"http://tftp1:6970/SPA.cnf.xml"}},
        {"child",
         "<user><serviceProfile><uri>http://tftp2:6970/SPB.cnf.xml</uri></serviceProfile></user>",
         "10.5",
         HomeYeltResult::SUCCESS,
         {"http://tftp2:6970/SPB.cnf.xml"}},
        {"both",
         "<user><serviceProfile uri=\"http://tftp1:6970/SPA.cnf.xml\"><uri>http://tftp2:6970/SPB.cnf.xml</uri>"
         "</serviceProfile></user>",
         "10.5",
         HomeYeltResult::SUCCESS,
         {"http://tftp1:6970/SPA.cnf.xml", "http://tftp2:6970/SPB.cnf.xml"}},
        {"both, declared",
         declaration + "<user>\n  <serviceProfile uri=\"http://tftp1:6970/SPA.cnf.xml\">\n    "
                       "<uri>http://tftp2:6970/SPB.cnf.xml</uri>\n  </serviceProfile>\n</user>\n",
         "10.5",
         HomeYeltResult::SUCCESS,
         {"http://tftp1:6970/SPA.cnf.xml", "http://tftp2:6970/SPB.cnf.xml"}},
        {"version 11 moves to https",
         "<user><serviceProfile "
         "uri=\"http://tftp1.corp.test:6970/SPA.cnf.xml\"><uri>http://tftp2:80/dir/SPB.cnf.xml</uri>"
         "</serviceProfile></user>",
         "11.0",
         HomeYeltResult::SUCCESS,
         {"https://tftp1.corp.test:6972/SPA.cnf.xml", "https://tftp2:6972/SPB.cnf.xml"}},
        {"version 11, IPv6 literals whole beside IPv4",
         "<user><serviceProfile uri=\"http://[fd00::20]:6970/SPA.cnf.xml\"><uri>http://10.0.0.5/SPB.cnf.xml</uri>"
         "</serviceProfile></user>",
         "11.0",
         HomeYeltResult::SUCCESS,
         {"https://[fd00::20]:6972/SPA.cnf.xml", "https://10.0.0.5:6972/SPB.cnf.xml"}},
        {"version 11, a bare IPv6 literal",
         "<user><serviceProfile uri=\"[fd00:abcd::9]/SPC.cnf.xml\"/></user>",
         "11.0",
         HomeYeltResult::SUCCESS,
         {"https://[fd00:abcd::9]:6972/SPC.cnf.xml"}},
        {"version 10 keeps",
         "<user><serviceProfile uri=\"http://tftp1.corp.test:6970/SPA.cnf.xml\"/></user>",
         "10.0",
         HomeYeltResult::SUCCESS,
         {"http://tftp1.corp.test:6970/SPA.cnf.xml"}},
        {"no profile", "<user><userId>u</userId></user>", "10.5", HomeYeltResult::FAILED_TO_PARSE_RESPONSE_ERROR, {}},
        {"empty profile", "<user><serviceProfile/></user>", "10.5", HomeYeltResult::FAILED_TO_FIND_URI_ERROR, {}},
        {"declaration alone", "<?xml version=\"1.0\"?>", "10.5", HomeYeltResult::XML_DOCUMENT_EMPTY, {}},
        {"declaration and a line end", declaration, "10.5", HomeYeltResult::FAILED_TO_PARSE_RESPONSE_ERROR, {}},
        {"unended declaration", "<?xml version=\"1.0\"", "10.5", HomeYeltResult::XML_DOCUMENT_EMPTY, {}},
        {"empty", "", "10.5", HomeYeltResult::XML_DOCUMENT_EMPTY, {}},
        {"binary", std::string("\0\xff<user>", 8), "10.5", HomeYeltResult::FAILED_TO_PARSE_RESPONSE_ERROR, {}},
        // A processing instruction later in the text is not a declaration.
        {"inner instruction",
         "<user><?pi x?><serviceProfile uri=\"http://t/SP.cnf.xml\"/></user>",
         "10.5",
         HomeYeltResult::SUCCESS,
         {"http://t/SP.cnf.xml"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        XmlConfiguration configuration;
        EXPECT_EQ(HomeYelt100Response(draxel::SecureString(c.answer)).parse(configuration, c.version), c.result);
        EXPECT_EQ(configuration.urls, c.urls);
    }
    std::string uri;
    // The conversion works in place, and an empty text has to stay empty instead of becoming a
    // scheme and port without a host.
    HomeYelt100Response::convertServiceProfileUriToHttps(uri);
    EXPECT_EQ(uri, "");
}

TEST(HomeYelt100DeviceSelector, TriesThePlatformRowsInOrder) {
    // The devices have distinct names, so the name that comes back tells which one was chosen.
    const HomeYeltDevice iphone{HomeYelt100DeviceSelector::IPHONE_MODEL, "TCTIPHONE"};
    const HomeYeltDevice tablet{HomeYelt100DeviceSelector::TABLET_MODEL, "TABTABLET"};
    const HomeYeltDevice android{HomeYelt100DeviceSelector::ANDROID_MODEL, "BOTANDROID"};
    const HomeYeltDevice desktop{HomeYelt100DeviceSelector::DESKTOP_MODEL, "CSFDESK"};
    // Shares its model with the device before it. The rows expect CSFDESK, so among equal models
    // the earlier one in the list wins.
    const HomeYeltDevice desktop2{HomeYelt100DeviceSelector::DESKTOP_MODEL, "CSFDESK2"};
    const std::vector<HomeYeltDevice> all = {iphone, tablet, android, desktop, desktop2};
    const struct {
        Platform::Type platform;
        // Moves iOS from the iPhone model to the tablet model. With no tablet in the list, an iPad
        // falls back to the desktop device and passes over the iPhone one, as the {iphone,
        // desktop} row shows.
        bool iPad;
        std::vector<HomeYeltDevice> devices;
        HomeYeltResult::Result result;
        // Empty where nothing fits: the device passed in is freshly made and must not be given a
        // name on failure.
        std::string name;
    } cases[] = {
        {Platform::iOS, false, all, HomeYeltResult::SUCCESS, "TCTIPHONE"},
        {Platform::iOS, true, all, HomeYeltResult::SUCCESS, "TABTABLET"},
        {Platform::iOS, true, {iphone, desktop}, HomeYeltResult::SUCCESS, "CSFDESK"},
        {Platform::Android, false, all, HomeYeltResult::SUCCESS, "BOTANDROID"},
        {Platform::Windows, false, all, HomeYeltResult::SUCCESS, "CSFDESK"},
        {Platform::Unknown, false, all, HomeYeltResult::SUCCESS, "CSFDESK"},
        {Platform::Unknown, false, {iphone, tablet, android}, HomeYeltResult::NO_SOFTPHONE_DEVICE_AVAILABLE, ""},
        {Platform::Linux,
         false,
         {{"morvane unified draxelworks", "LOWER"}},
         HomeYeltResult::NO_SOFTPHONE_DEVICE_AVAILABLE,
         ""},
        {Platform::Unknown, false, {}, HomeYeltResult::NO_SOFTPHONE_DEVICE_AVAILABLE, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(printed(c.platform) + (c.iPad ? " iPad" : ""));
        HomeYelt100DeviceSelector selector;
        selector.setPlatform(c.platform);
        selector.setIPad(c.iPad);
        HomeYeltDevice device;
        EXPECT_EQ(selector.selectDefaultDevice(c.devices, device), c.result);
        EXPECT_EQ(device.name, c.name);
    }
    // This build reports its platform as Unknown. In the rows above Unknown leads to the desktop
    // model, and to no device at all when just the phone and tablet models are offered.
    EXPECT_EQ(HomeYelt100DeviceSelector::getCurrentPlatform(), Platform::Unknown);
    EXPECT_EQ(printed(Platform::iOS), "iOS");
    // A value outside the enumeration is printed as its number, so the operator needs a fallback
    // behind its named cases.
    EXPECT_EQ(printed(static_cast<Platform::Type>(9)), "9");
}

TEST(HomeYelt100DeviceResponse, ReadsModelAndNameOfEveryDevice) {
    // Device i is named "D" plus its number, so the first of the 3000 must read back as D0.
    std::string many = "<devices>";
    for (int i = 0; i < 3000; ++i) many += "<device><name>D" + std::to_string(i) + "</name><model>m</model></device>";
    many += "</devices>";
    // 3000 open levels without an end tag. As with the short "broken" answer, the unfinished text
    // must give XML_DOCUMENT_EMPTY and no devices.
    std::string deep = "<devices><device>";
    for (int i = 0; i < 3000; ++i) deep += "<a>";
    const struct {
        const char* what;
        std::string answer;
        HomeYeltResult::Result result;
        // Devices with missing parts count too: in the "two" row the second one has a model but no
        // name.
        std::size_t count;
        // In the nested row the model P inside product is read first and then overwritten by the
        // device's own M, because the later element of that name wins.
        std::string firstModel, firstName;
    } cases[] = {
        {"two", "<devices><device><name>A</name><model>M1</model></device><device><model>M2</model></device></devices>",
         HomeYeltResult::SUCCESS, 2, "M1", "A"},
        {"nested names, last wins",
         "<devices><device><name>A</name><product><model>P</model></product><model>M</model></device></devices>",
         HomeYeltResult::SUCCESS, 1, "M", "A"},
        {"no devices", "<devices/>", HomeYeltResult::NO_SOFTPHONE_DEVICE_AVAILABLE, 0, "", ""},
        {"empty", "", HomeYeltResult::XML_DOCUMENT_EMPTY, 0, "", ""},
        {"broken", "<devices><device>", HomeYeltResult::XML_DOCUMENT_EMPTY, 0, "", ""},
        {"thousands", many, HomeYeltResult::SUCCESS, 3000, "m", "D0"},
        {"deep", deep, HomeYeltResult::XML_DOCUMENT_EMPTY, 0, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The old entry must be gone in the failing rows as well, since they expect a count of 0.
        std::vector<HomeYeltDevice> devices{{"stale", "stale"}};
        EXPECT_EQ(HomeYelt100DeviceResponse(draxel::SecureString(c.answer)).parseYeltDeviceDocument(devices), c.result);
        // Stops the test on a wrong count, which keeps the index 0 below within the list.
        ASSERT_EQ(devices.size(), c.count);
        if (c.count != 0) {
            EXPECT_EQ(devices[0].model, c.firstModel);
            EXPECT_EQ(devices[0].name, c.firstName);
        }
    }
    // 42 is no known parser result. It has to map to a failure, so that a value added later can't
    // pass as a success unnoticed.
    EXPECT_EQ(HomeYelt100DeviceResponse::toHomeYeltResult(static_cast<XmlParserResult::Result>(42)),
              HomeYeltResult::FAILED_TO_PARSE_RESPONSE_ERROR);
}
