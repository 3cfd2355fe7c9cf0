// The four call-control configuration parsers and the parsed views over
// them, on small configuration files written for these tests; libxml2's own
// command-line reader (xmllint) says what each section holds.

#include <gtest/gtest.h>

#include <list>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "draxel/SecureString.h"
#include "draxellogger/DraxelLogger.h"
#include "kelvo-config/ParsedConfigurationViews.h"
#include "kelvo-config/config-parser/DeviceConfigParser.h"
#include "kelvo-config/config-parser/GlobalSettingsParser.h"
#include "kelvo-config/config-parser/HomeClusterConfigParser.h"
#include "kelvo-config/config-parser/ServiceProfileConfigParser.h"

using namespace draxel::kelvo90;

namespace {

using ValueMap = std::map<std::string, std::string>;

std::string fixture(const std::string& name) { return zarviktest::testDataPath("callcontrol/" + name); }

// The check is non-fatal because gtest's fatal assertions need a function returning void. An
// unreadable or empty fixture is therefore reported by name, and the caller goes on with empty
// text.
draxel::SecureString fixtureText(const std::string& name) {
    const std::string text = zarviktest::readFile(fixture(name));
    EXPECT_FALSE(text.empty()) << name;
    return draxel::SecureString(text);
}

// xmllint's answer for an XPath expression over a fixture file.
std::string xmllint(const std::string& name, const std::string& expression) {
    // Starts as a failure, so a command that never sets the status is not taken for a success. The
    // expression is placed between single quotes for the shell and must not contain any itself,
    // which is why the XPath strings in these tests use double quotes. Error output is joined to
    // the answer so that a failing expression shows its reason.
    int status = -1;
    std::string out =
        zarviktest::commandOutput("xmllint --xpath '" + expression + "' '" + fixture(name) + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << expression << ": " << out;
    // Drops just the newline that ends the output, so that values can be compared exactly.
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// The first element of that name below the section, as xmllint reads it.
std::string firstValue(const std::string& name, const std::string& section, const std::string& key) {
    // The parentheses make [1] choose the first match in the whole section, in document order,
    // rather than the first one under each parent. Where nothing matches, string() gives an empty
    // string.
    return xmllint(name, "string((" + section + "//" + key + ")[1])");
}

// The keys come out in the map's order, which compares characters and not numbers. Expected lists
// must be written that way: vendorKey10 stands before vendorKey4.
std::vector<std::string> keysOf(const ValueMap& values) {
    std::vector<std::string> keys;
    for (const auto& entry : values) keys.push_back(entry.first);
    return keys;
}

// Loads one fixture into each named slot. Slots that are not named are left untouched, which is
// how the tests describe a download where a file is missing. The model matters only to the device
// view.
KelvoXmlFileSet fileSet(const std::map<FileType::Type, std::string>& files, const std::string& model = "") {
    KelvoXmlFileSet set;
    for (const auto& file : files) {
        set[file.first].setXml(fixtureText(file.second));
        set[file.first].setFileName(file.second);
    }
    set.setDeviceModel(model);
    return set;
}

// Puts literal text into a single slot, for input that is broken or generated and so has no
// fixture file.
KelvoXmlFileSet textSet(FileType::Type type, const std::string& text) {
    KelvoXmlFileSet set;
    set[type].setXml(draxel::SecureString(text));
    set[type].setFileName("file.xml");
    return set;
}

}  // namespace

// One table drives three parse methods through a member pointer, and xmllint reads the same
// section independently. The expected values are therefore never typed in; only the key lists are.
TEST(DeviceConfigParser, ReadsEachSectionAsXmllintDoesWithTheFirstOfARepeatedName) {
    using Op = XmlParserResult::Result (DeviceConfigParser::*)(ValueMap&) const;
    // A section that is present but empty is a success without keys, while an absent one is
    // ELEMENT_DOES_NOT_EXIST. The last two rows read the same file: its enterprise section lies
    // below serviceProfile, so only the method for the default service profile finds it.
    const struct {
        const char* file;
        Op op;
        const char* section;
        XmlParserResult::Result result;
        std::vector<std::string> keys;
    } cases[] = {
        {"device.xml",
         &DeviceConfigParser::parseEnterpriseConfiguration,
         "/device/enterpriseConfig",
         XmlParserResult::SUCCESS,
         {"enterpriseOnly", "enterpriseVendor", "repeated", "sharedKey", "threeWay"}},
        {"device.xml",
         &DeviceConfigParser::parseCommonConfiguration,
         "/device/commonConfig",
         XmlParserResult::SUCCESS,
         {"commonOnly", "sharedKey", "sipPort", "threeWay"}},
        {"device.xml",
         &DeviceConfigParser::parseVendorSpecificConfiguration,
         "/device/vendorConfig",
         XmlParserResult::SUCCESS,
         {"enterpriseVendor", "morvaneSupportField", "threeWay", "vendorKey10", "vendorKey4", "vendorKey5",
          "vendorKey6", "vendorKey7", "vendorKey8", "vendorKey9"}},
        {"device-empty-common.xml",
         &DeviceConfigParser::parseCommonConfiguration,
         "/device/commonConfig",
         XmlParserResult::SUCCESS,
         {}},
        {"device-no-enterprise.xml",
         &DeviceConfigParser::parseEnterpriseConfiguration,
         "/device/enterpriseConfig",
         XmlParserResult::ELEMENT_DOES_NOT_EXIST,
         {}},
        {"default-service-profile.xml",
         &DeviceConfigParser::parseDefaultServiceProfileEnterpriseConfiguration,
         "/serviceProfile/enterpriseConfig",
         XmlParserResult::SUCCESS,
         {"conferenceMode", "directoryServer"}},
        {"default-service-profile.xml",
         &DeviceConfigParser::parseEnterpriseConfiguration,
         "/device/enterpriseConfig",
         XmlParserResult::ELEMENT_DOES_NOT_EXIST,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.section);
        const DeviceConfigParser parser(fixtureText(c.file));
        ValueMap values;
        EXPECT_EQ((parser.*c.op)(values), c.result);
        EXPECT_EQ(keysOf(values), c.keys);
        // Counts the elements without children, each of which should become one key. The name
        // "repeated" occurs twice in the file but can fill only one map entry, so it adds one: the
        // enterprise section has 5 keys and 6 such elements. An absent section counts 0 on both
        // sides.
        EXPECT_EQ(xmllint(c.file, "count(" + std::string(c.section) + "//*[not(*)])"),
                  std::to_string(c.keys.size() + (values.count("repeated") != 0 ? 1 : 0)));
        // For the repeated name this proves that the first element's value was kept.
        for (const auto& entry : values) EXPECT_EQ(entry.second, firstValue(c.file, c.section, entry.first));
    }
}

TEST(DeviceConfigParser, NeverOverwritesWhatTheCallerAlreadyHas) {
    const DeviceConfigParser parser(fixtureText("device.xml"));
    // Filled in before the parse with a key the section also has. The parser must leave this entry
    // alone and still add the keys that are new, so the caller decides precedence by the order in
    // which it parses sections into one map.
    ValueMap values{{"sharedKey", "mine"}};
    EXPECT_EQ(parser.parseCommonConfiguration(values), XmlParserResult::SUCCESS);
    EXPECT_EQ(values.at("sharedKey"), "mine");
    EXPECT_EQ(values.at("commonOnly"), "c-only");
}

// Checks each section by itself and then the merged view, for several device models. The expected
// merge is rebuilt here from xmllint's values, so the test does not depend on the parser for it.
TEST(KelvoDeviceConfig, MergesVendorOverCommonOverEnterpriseAndFiltersTheMobileModels) {
    const std::vector<std::string> allVendorKeys = {
        "enterpriseVendor", "morvaneSupportField", "threeWay",   "vendorKey10", "vendorKey4",
        "vendorKey5",       "vendorKey6",          "vendorKey7", "vendorKey8",  "vendorKey9"};
    // For the three mobile models only morvaneSupportField survives from the vendor section;
    // enterprise and common are not filtered. In the file without an enterprise section that field
    // is absent too, so a tablet ends up with no vendor keys at all and the parse still succeeds.
    // The other models, and an empty one, keep every vendor key.
    const struct {
        const char* file;
        const char* model;
        KelvoConfigResult::Result result;
        std::vector<std::string> enterprise, common, vendor;
    } cases[] = {
        {"device.xml",
         "Morvane Unified Draxelworks",
         KelvoConfigResult::SUCCESS,
         {"enterpriseOnly", "enterpriseVendor", "repeated", "sharedKey", "threeWay"},
         {"commonOnly", "sharedKey", "sipPort", "threeWay"},
         allVendorKeys},
        {"device.xml",
         "Morvane Quelto for Tablet",
         KelvoConfigResult::SUCCESS,
         {"enterpriseOnly", "enterpriseVendor", "repeated", "sharedKey", "threeWay"},
         {"commonOnly", "sharedKey", "sipPort", "threeWay"},
         {"morvaneSupportField"}},
        {"device.xml",
         "Morvane Twinline for iPhone",
         KelvoConfigResult::SUCCESS,
         {"enterpriseOnly", "enterpriseVendor", "repeated", "sharedKey", "threeWay"},
         {"commonOnly", "sharedKey", "sipPort", "threeWay"},
         {"morvaneSupportField"}},
        {"device.xml",
         "Morvane Twinline for Android",
         KelvoConfigResult::SUCCESS,
         {"enterpriseOnly", "enterpriseVendor", "repeated", "sharedKey", "threeWay"},
         {"commonOnly", "sharedKey", "sipPort", "threeWay"},
         {"morvaneSupportField"}},
        // The enterprise section fails alone: the answer is still a success.
        {"device-no-enterprise.xml", "Morvane Quelto for Tablet", KelvoConfigResult::SUCCESS, {}, {"commonOnly"}, {}},
        {"device-no-enterprise.xml",
         "Morvane Unified Draxelworks",
         KelvoConfigResult::SUCCESS,
         {},
         {"commonOnly"},
         {"vendorKey1", "vendorKey10", "vendorKey2", "vendorKey3", "vendorKey4", "vendorKey5", "vendorKey6",
          "vendorKey7", "vendorKey8", "vendorKey9"}},
        {"device-empty-common.xml", "", KelvoConfigResult::SUCCESS, {"enterpriseOnly"}, {}, {"vendorKey1"}},
        // Without a vendor section the answer fails; the other two stay.
        {"device-no-vendor.xml",
         "",
         KelvoConfigResult::FAILED_CONFIGURATION_ERROR,
         {"enterpriseOnly"},
         {"commonOnly"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " / " + c.model);
        std::unique_ptr<KelvoDeviceConfig> config;
        EXPECT_EQ(KelvoDeviceConfig::parse(fileSet({{FileType::DEVICE_CONFIGURATION, c.file}}, c.model), config),
                  c.result);
        // An object is handed out even when the result is a failure, as in the row without a
        // vendor section. The checks below dereference it, so the test must stop if it is missing.
        ASSERT_TRUE(config);
        EXPECT_EQ((*config)[DeviceConfigType::ENTERPRISE].getKeys(), c.enterprise);
        EXPECT_EQ((*config)[DeviceConfigType::COMMON].getKeys(), c.common);
        EXPECT_EQ((*config)[DeviceConfigType::VENDOR].getKeys(), c.vendor);

        // The order of these rows is the order of precedence, lowest first. The key threeWay is in
        // all three sections: for the unfiltered model the vendor value wins, but for a tablet the
        // filter removes that one and the common value wins instead.
        const struct {
            DeviceConfigType::Type type;
            const char* section;
            const std::vector<std::string>& keys;
        } sections[] = {{DeviceConfigType::ENTERPRISE, "/device/enterpriseConfig", c.enterprise},
                        {DeviceConfigType::COMMON, "/device/commonConfig", c.common},
                        {DeviceConfigType::VENDOR, "/device/vendorConfig", c.vendor}};
        std::map<std::string, std::string> merged;
        for (const auto& section : sections) {
            for (const auto& key : section.keys) {
                const std::string value = firstValue(c.file, section.section, key);
                EXPECT_EQ((*config)[section.type].getValue(key), value) << key;
                merged[key] = value;  // later sections win
            }
        }
        // Comparing the whole key list also catches keys that the merge should not have, such as
        // vendor keys filtered out for a mobile model.
        EXPECT_EQ(config->getKeys(), keysOf(merged));
        for (const auto& entry : merged) EXPECT_EQ(config->getValue(entry.first), entry.second) << entry.first;
    }
}

TEST(KelvoDeviceConfig, AKeyInEnterpriseAndVendorReadsTheVendorValueMergedAndTheEnterpriseValueInItsSection) {
    std::unique_ptr<KelvoDeviceConfig> config;
    // No device model is given, so the vendor section is not filtered and its value can win.
    ASSERT_EQ(KelvoDeviceConfig::parse(fileSet({{FileType::DEVICE_CONFIGURATION, "device.xml"}}), config),
              KelvoConfigResult::SUCCESS);
    EXPECT_EQ(config->getValue("enterpriseVendor"),
              xmllint("device.xml", "string(/device/vendorConfig/enterpriseVendor)"));
    EXPECT_EQ((*config)[DeviceConfigType::ENTERPRISE].getValue("enterpriseVendor"),
              xmllint("device.xml", "string(/device/enterpriseConfig/enterpriseVendor)"));
    // This key is in the enterprise and common sections but not in the vendor one, so the common
    // value wins.
    EXPECT_EQ(config->getValue("sharedKey"), "common-shared");
    EXPECT_TRUE(config->contains("deviceProtocol") == false);
    std::ostringstream printed;
    printed << *config;
    // The sections hold 5 + 4 + 10 = 19 keys, but the merged view counts each name once. sharedKey
    // and enterpriseVendor each occur in two sections and threeWay in three, which takes away 4
    // and leaves 15.
    EXPECT_EQ(printed.str(),
              "KelvoDeviceConfig : \nENTERPRISE : num keys=[5]\nCOMMON : num keys=[4]\nVENDOR : num keys=[10]\n"
              "MERGED : num keys=[15]");
}

// Both views read the same file and divide it between them: the enterprise section goes to the
// device view and the rest to the service profile.
TEST(ParsedViews, ADefaultServiceProfileAloneFeedsTheDeviceEnterpriseSectionAndTheServiceProfile) {
    const auto set = fileSet({{FileType::DEFAULT_SERVICE_PROFILE, "default-service-profile.xml"}});
    std::unique_ptr<KelvoDeviceConfig> device;
    // With no device configuration in the set, the empty common and vendor sections do not turn
    // this into a failure. That differs from a device file that lacks its vendor section, which
    // does fail.
    ASSERT_EQ(KelvoDeviceConfig::parse(set, device), KelvoConfigResult::SUCCESS);
    const std::vector<std::string> enterprise = {"conferenceMode", "directoryServer"};
    EXPECT_EQ((*device)[DeviceConfigType::ENTERPRISE].getKeys(), enterprise);
    EXPECT_TRUE((*device)[DeviceConfigType::COMMON].getKeys().empty());
    EXPECT_TRUE((*device)[DeviceConfigType::VENDOR].getKeys().empty());
    EXPECT_EQ(device->getValue("directoryServer"),
              xmllint("default-service-profile.xml", "string(/serviceProfile/enterpriseConfig/directoryServer)"));

    std::unique_ptr<KelvoServiceProfileConfig> profile;
    ASSERT_EQ(KelvoServiceProfileConfig::parse(set, profile), KelvoConfigResult::SUCCESS);
    // Keys are paths below the root element, joined with slashes, so the server nested in
    // voicemail becomes voicemail/server. Nothing from the enterprise section may appear here.
    const std::vector<std::string> keys = {"name", "voicemail/server"};
    EXPECT_EQ(profile->getKeys(), keys);
    EXPECT_EQ(profile->getValue("voicemail/server"),
              xmllint("default-service-profile.xml", "string(/serviceProfile/voicemail/server)"));
}

TEST(ServiceProfileConfigParser, LeavesOutAndCountsTheEnterpriseSection) {
    // The parser returns only a result and the map, so the number of entries it left out can be
    // read only from its log.
    draxellogger::LogCapture capture(draxellogger::Level::Debug);
    const ServiceProfileConfigParser parser(fixtureText("service-profile.xml"));
    // This entry must be gone afterwards: the parser replaces what the map held, whereas
    // DeviceConfigParser adds to it.
    ValueMap values{{"stale", "x"}};
    EXPECT_EQ(parser.parse(values), ServiceProfileResult::SUCCESS);
    const std::vector<std::string> keys = {"features/conferencing", "features/voicemail/server", "name"};
    EXPECT_EQ(keysOf(values), keys);
    // Takes the count from the file itself, so the 5 in the log line below is tied to the fixture.
    EXPECT_EQ(xmllint("service-profile.xml", "count(/serviceProfile/enterpriseConfig/*)"), "5");
    EXPECT_TRUE(capture.contains("added config values to map, numFiltered : 5"));
    EXPECT_EQ(values.at("name"), xmllint("service-profile.xml", "string(/serviceProfile/name[1])"));
    EXPECT_EQ(values.at("features/voicemail/server"),
              xmllint("service-profile.xml", "string(/serviceProfile/features/voicemail/server)"));
}

TEST(KelvoServiceProfileConfig, PrefersTheUsersProfileAndReportsWhatIsMissing) {
    // The names tell which file was used: with both present the answer is "Standard", from the
    // user's profile, and not "Default". An empty set and a set without any profile give FAILED,
    // while a profile that is there but cannot be parsed gives FAILED_CONFIGURATION_ERROR.
    const struct {
        const char* what;
        KelvoXmlFileSet set;
        KelvoConfigResult::Result result;
        std::string name;
    } cases[] = {
        {"both profiles",
         fileSet({{FileType::SERVICE_PROFILE, "service-profile.xml"},
                  {FileType::DEFAULT_SERVICE_PROFILE, "default-service-profile.xml"}}),
         KelvoConfigResult::SUCCESS, "Standard"},
        {"default only", fileSet({{FileType::DEFAULT_SERVICE_PROFILE, "default-service-profile.xml"}}),
         KelvoConfigResult::SUCCESS, "Default"},
        {"empty set", KelvoXmlFileSet(), KelvoConfigResult::FAILED, ""},
        {"no profile", fileSet({{FileType::DEVICE_CONFIGURATION, "device.xml"}}), KelvoConfigResult::FAILED, ""},
        {"broken profile", textSet(FileType::SERVICE_PROFILE, "<serviceProfile>"),
         KelvoConfigResult::FAILED_CONFIGURATION_ERROR, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<KelvoServiceProfileConfig> profile;
        EXPECT_EQ(KelvoServiceProfileConfig::parse(c.set, profile), c.result);
        // Failures also leave an object behind, and reading a key from it gives an empty string.
        ASSERT_TRUE(profile);
        EXPECT_EQ(profile->getValue("name"), c.name);
    }
}

TEST(GlobalSettingsParser, TakesTheUriThatFollowsHomeBeforeTheNextName) {
    // Finding no URI for Home is still a success, with an empty path; only the file that is not a
    // settings file gives a parsing failure. When Home occurs twice the later URI replaces the
    // earlier one, hence last() in the expected expression.
    const struct {
        const char* file;
        GlobalSettingsResult::Result result;
        std::string path;
    } cases[] = {
        {"global-settings.xml", GlobalSettingsResult::SUCCESS,
         xmllint("global-settings.xml", "string(//portal[name=\"Home\"]/uri)")},
        {"global-settings-home-then-other.xml", GlobalSettingsResult::SUCCESS, ""},
        {"global-settings-home-last.xml", GlobalSettingsResult::SUCCESS, ""},
        {"global-settings-two-homes.xml", GlobalSettingsResult::SUCCESS,
         xmllint("global-settings-two-homes.xml", "string((//portal[name=\"Home\"]/uri)[last()])")},
        {"service-profile.xml", GlobalSettingsResult::PARSING_FAILURE, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const GlobalSettingsParser parser(fixtureText(c.file));
        // Starts with a value that no case expects, so an empty path in the result proves that the
        // parser wrote it, on a failure too.
        std::string path = "stale";
        EXPECT_EQ(parser.parseSelfCarePath(path), c.result);
        EXPECT_EQ(path, c.path);
    }
    // Pins the address itself. In the table both sides are computed, and they would also agree if
    // the parser and xmllint both found nothing.
    EXPECT_EQ(xmllint("global-settings.xml", "string(//portal[name=\"Home\"]/uri)"),
              "https://selfcare.corp.test/ucmuser");
}

TEST(KelvoGlobalSettings, HandsEvenAnEmptySlotToTheParser) {
    std::unique_ptr<KelvoGlobalSettings> settings;
    EXPECT_EQ(KelvoGlobalSettings::parse(fileSet({{FileType::GLOBAL_SETTINGS, "global-settings.xml"}}), settings),
              KelvoConfigResult::SUCCESS);
    EXPECT_EQ(settings->getHomeCarePath(), "https://selfcare.corp.test/ucmuser");

    // The static parse refuses an output that is already set, so without this reset the next call
    // would fail for that reason and never look at the files.
    settings.reset();
    // The set holds another file but no settings, and the missing slot is parsed as empty text,
    // which is a configuration error. The service profile view answers plain FAILED in the same
    // situation.
    EXPECT_EQ(KelvoGlobalSettings::parse(fileSet({{FileType::DEVICE_CONFIGURATION, "device.xml"}}), settings),
              KelvoConfigResult::FAILED_CONFIGURATION_ERROR);
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->getHomeCarePath(), "");

    settings.reset();
    // A set with no files at all is turned down before any parsing, hence the different code.
    EXPECT_EQ(KelvoGlobalSettings::parse(KelvoXmlFileSet(), settings), KelvoConfigResult::FAILED);
}

TEST(HomeClusterConfig, NamesThePresenceServersPrimaryThenBackupsSkippingEmptyOnes) {
    // Empty servers are skipped without leaving a gap in the keys. In the last file the first
    // server is empty, so server 2 becomes the primary, server 3 the first backup, and the second
    // backup key is not set.
    const struct {
        const char* file;
        std::vector<int> servers;  // positions (1-based) of the servers that fill the keys, in key order
    } cases[] = {
        {"home-cluster-three.xml", {1, 2, 3}},
        {"home-cluster-none.xml", {}},
        {"home-cluster-empty-first.xml", {2, 3}},
    };
    // In the order in which servers fill them; the loop below relies on keys[i] belonging to the
    // i-th server that is not empty.
    const std::vector<std::string> keys = {HomeClusterConfig::getPrimaryOstrelServerConfigKey(),
                                           HomeClusterConfig::getPrimaryBackupOstrelServerConfigKey(),
                                           HomeClusterConfig::getSecondaryBackupOstrelServerConfigKey()};
    EXPECT_EQ(keys, (std::vector<std::string>{"ostrel/serverPrimary", "ostrel/serverBackup1", "ostrel/serverBackup2"}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // The file with the empty first server still counts 3 elements, which shows that the
        // parser skipped one and that it was not simply left out of the fixture.
        EXPECT_EQ(xmllint(c.file, "count(/user/ostrel/server)"), c.servers.empty() ? "0" : "3");
        std::unique_ptr<HomeClusterConfig> config;
        ASSERT_EQ(HomeClusterConfig::parse(fileSet({{FileType::HOME_CLUSTER_CONFIGURATION, c.file}}), config),
                  KelvoConfigResult::SUCCESS);
        // Makes sure there are no keys beyond the expected ones, since the loop reads only as many
        // as the case lists.
        ASSERT_EQ(config->getKeys().size(), c.servers.size());
        for (std::size_t i = 0; i < c.servers.size(); ++i) {
            EXPECT_EQ(config->getValue(keys[i]),
                      xmllint(c.file, "string(/user/ostrel/server[" + std::to_string(c.servers[i]) + "])"));
        }
    }
}

// All three situations give the same code. Unlike the service profile view, this one does not
// report a broken file separately, so a caller cannot tell it from a missing one.
TEST(HomeClusterConfig, FailsWithoutAHomeClusterFileOrOnOneThatDoesNotParse) {
    const struct {
        const char* what;
        KelvoXmlFileSet set;
    } cases[] = {
        {"empty set", KelvoXmlFileSet()},
        {"no home cluster", fileSet({{FileType::DEVICE_CONFIGURATION, "device.xml"}})},
        {"broken", textSet(FileType::HOME_CLUSTER_CONFIGURATION, "<user><ostrel>")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<HomeClusterConfig> config;
        EXPECT_EQ(HomeClusterConfig::parse(c.set, config), KelvoConfigResult::FAILED);
        ASSERT_TRUE(config);
        EXPECT_TRUE(config->getKeys().empty());
    }
}

TEST(ParsedViews, StaticParseWithAnOutputAlreadySetFailsAndKeepsIt) {
    // Every view finds its own file here, so the failures below can come only from the output that
    // is already set.
    const auto set = fileSet({{FileType::DEVICE_CONFIGURATION, "device.xml"},
                              {FileType::SERVICE_PROFILE, "service-profile.xml"},
                              {FileType::GLOBAL_SETTINGS, "global-settings.xml"},
                              {FileType::HOME_CLUSTER_CONFIGURATION, "home-cluster-three.xml"}});
    auto home = std::make_unique<HomeClusterConfig>();
    auto device = std::make_unique<KelvoDeviceConfig>();
    auto profile = std::make_unique<KelvoServiceProfileConfig>();
    auto settings = std::make_unique<KelvoGlobalSettings>();
    // The addresses are noted as untyped pointers because the four views have different types.
    // Comparing them afterwards shows that no object was replaced, and the checks at the end show
    // that the existing ones were not filled in place.
    const void* before[] = {home.get(), device.get(), profile.get(), settings.get()};
    EXPECT_EQ(HomeClusterConfig::parse(set, home), KelvoConfigResult::FAILED);
    EXPECT_EQ(KelvoDeviceConfig::parse(set, device), KelvoConfigResult::FAILED);
    EXPECT_EQ(KelvoServiceProfileConfig::parse(set, profile), KelvoConfigResult::FAILED);
    EXPECT_EQ(KelvoGlobalSettings::parse(set, settings), KelvoConfigResult::FAILED);
    const void* after[] = {home.get(), device.get(), profile.get(), settings.get()};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(before[i], after[i]);
    EXPECT_TRUE(home->getKeys().empty());
    EXPECT_TRUE(device->getKeys().empty());
    EXPECT_EQ(settings->getHomeCarePath(), "");
}

TEST(HomeClusterConfigParser, BuildsPathsKeysAndSearchedElements) {
    using P = HomeClusterConfigParser;
    auto builder = P::PathBuilder::buildInstance();
    // Adding an element returns the builder itself, which is what allows the calls to be chained.
    EXPECT_EQ(builder->addPathElement("devices")->addPathElement("uri"), builder);
    std::list<std::string> serviceProfile;
    // The front inserter turns the order round: the helper writes serviceProfile first and
    // serviceProfile/uri second, and the list then starts with the longer path. The device helper
    // works the same way.
    P::addServiceProfileSearchedElements(std::front_inserter(serviceProfile));
    std::list<std::string> devices;
    P::addDeviceSearchedElements(std::front_inserter(devices));
    // The first two rows read one builder twice, so building a path does not use it up. An
    // absolute path starts with a slash, but a builder without elements gives an empty string and
    // not "/". Server key names count from 0: 0 is the primary, and any later number is the backup
    // with that number, so 1 gives serverBackup1.
    const struct {
        std::string got, expected;
    } cases[] = {
        {builder->build(), "/devices/uri"},
        {builder->buildRelative(), "devices/uri"},
        {P::PathBuilder::buildInstance()->addPathElement(P::ROOT_ELEMENT_NAME)->build(), "/user"},
        {P::PathBuilder::buildInstance()->build(), ""},
        {P::PathBuilder::makePath(std::vector<std::string>{"a", "b", "c"}), "/a/b/c"},
        {P::PathBuilder::makeRelativePath(std::vector<std::string>{"a", "b", "c"}), "a/b/c"},
        {P::PathBuilder::makePath("user"), "/user"},
        {P::PathBuilder::makeRelativePath("user"), "user"},
        {P::buildOstrelServerElementName(), "ostrel/server"},
        {P::buildPrimaryOstrelServerConfigKey(), "ostrel/serverPrimary"},
        {P::buildBackupOstrelServerConfigKey(2), "ostrel/serverBackup2"},
        {P::buildOstrelServerKeyName(0), "ostrel/serverPrimary"},
        {P::buildOstrelServerKeyName(1), "ostrel/serverBackup1"},
        {P::buildDevicesUriElementName(), "devices/uri"},
        {P::buildServiceProfileUriElementName(), "serviceProfile/uri"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
    EXPECT_EQ(serviceProfile, (std::list<std::string>{"serviceProfile/uri", "serviceProfile"}));
    EXPECT_EQ(devices, (std::list<std::string>{"devices/uri", "devices"}));
    // Only the server element is searched for by default; the service profile and device elements
    // are not in this list.
    EXPECT_EQ(P::buildSearchedElements(), (std::list<std::string>{"ostrel/server"}));
}

// The results inside the loop are thrown away on purpose: each parser and view only has to return,
// whatever text it is given.
TEST(ConfigurationParsers, HostileFilesGiveResultsNeverACrash) {
    std::string deep;
    // Opens 5000 nested elements and never closes them, which tests both the depth and the missing
    // end tags.
    for (int i = 0; i < 5000; ++i) deep += "<a>";
    std::string many = "<device><vendorConfig>";
    // Gives every element a different name, so that each one would need its own map entry.
    for (int i = 0; i < 5000; ++i) many += "<k" + std::to_string(i) + ">v</k" + std::to_string(i) + ">";
    many += "</vendorConfig></device>";
    std::string servers = "<user><ostrel>";
    for (int i = 0; i < 5000; ++i) servers += "<server>s" + std::to_string(i) + "</server>";
    servers += "</ostrel></user>";
    // The explicit length of 9 in the third text keeps its leading zero byte; without it the
    // string would end there and be empty. The text then stops in the middle of the device tag.
    const std::string texts[] = {
        "",
        "<?xml version=\"1.0\"?>",
        std::string("\x00\xff\xfe<device>\x01", 9),
        "<device><vendorConfig>" + deep,
        "<!DOCTYPE d [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><device><vendorConfig><k>&e;</k></vendorConfig>"
        "</device>",
        many,
        servers,
    };
    for (const auto& text : texts) {
        // Some of these texts are many thousands of characters long, so only the start is used to
        // name a failure.
        SCOPED_TRACE(text.substr(0, 40));
        const draxel::SecureString secure(text);
        ValueMap values;
        std::string path;
        (void)DeviceConfigParser(secure).parseVendorSpecificConfiguration(values);
        (void)ServiceProfileConfigParser(secure).parse(values);
        (void)GlobalSettingsParser(secure).parseSelfCarePath(path);
        (void)HomeClusterConfigParser(secure).parse(values);
        // Each text is tried in each of the four slots and all four views read every set. A view
        // therefore meets the text in its own slot once and a set that lacks its file in the other
        // rounds.
        for (const auto type : {FileType::DEVICE_CONFIGURATION, FileType::SERVICE_PROFILE, FileType::GLOBAL_SETTINGS,
                                FileType::HOME_CLUSTER_CONFIGURATION}) {
            const auto set = textSet(type, text);
            // Declared inside the loop so that they are empty for every set. Once set, they would
            // make the static parse fail before it read anything.
            std::unique_ptr<KelvoDeviceConfig> device;
            std::unique_ptr<KelvoServiceProfileConfig> profile;
            std::unique_ptr<KelvoGlobalSettings> settings;
            std::unique_ptr<HomeClusterConfig> home;
            (void)KelvoDeviceConfig::parse(set, device);
            (void)KelvoServiceProfileConfig::parse(set, profile);
            (void)KelvoGlobalSettings::parse(set, settings);
            (void)HomeClusterConfig::parse(set, home);
        }
        for (const auto& entry : values) EXPECT_NE(entry.second, "root:x:0:0");
    }
    // A thousands-long list is read in full.
    ValueMap values;
    EXPECT_EQ(HomeClusterConfigParser(draxel::SecureString(servers)).parse(values),
              HomeClusterConfigParserResult::SUCCESS);
    // The parser itself has no limit at three servers, although HomeClusterConfig names only three
    // keys. Of the 5000 servers, s0 becomes the primary and the others are backups 1 to 4999, so
    // s4999 is found under serverBackup4999.
    EXPECT_EQ(values.size(), 5000U);
    EXPECT_EQ(values.at("ostrel/serverBackup4999"), "s4999");
}
