// The values one call-control configuration query carries: printed names,
// identifier equality, the file set, the key-value store and the library
// properties.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "draxel/SecureString.h"
#include "kelvo-config/ConfigData.h"
#include "kelvo-config/KelvoConfigResult.h"
#include "kelvo-config/KelvoXmlFileSet.h"
#include "kelvo-config/LibraryProperties.h"
#include "kelvo-config/XmlConfiguration.h"
#include "systemservice/records/KelvoCredentials.h"

using namespace draxel::kelvo90;

namespace {

// Goes through the type's own operator<<, so the comparisons below see the same text any other
// stream would get.
template <class T>
std::string printed(const T& value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

// Casts each number of the closed range to E, including numbers that no enumerator names. Element
// i of the answer belongs to value from + i, so printedRange(0, 11) gives twelve strings.
template <class E>
std::vector<std::string> printedRange(int from, int to) {
    std::vector<std::string> out;
    for (int value = from; value <= to; ++value) out.push_back(printed(static_cast<E>(value)));
    return out;
}

}  // namespace

TEST(QueryDataModel, ValuesPrintByNameExceptTheUnnamedOnes) {
    // The numbers 2 and 4 are gaps inside the range and 11 lies just past the last name; these
    // print as digits. A string's position is its enumerator's value, so renumbering the enum
    // breaks this list.
    EXPECT_EQ(
        printedRange<KelvoConfigResult::Result>(0, 11),
        (std::vector<std::string>{"SUCCESS", "FAILED", "2", "FAILED_TO_AUTHENTICATE_WITH_CALL_CONTROL", "4",
                                  "FAILED_CONNECTION", "INVALID_CREDENTIALS_ERROR", "FAILED_UNTRUSTED_CERT",
                                  "FAILED_CONFIGURATION_ERROR", "NON_USER_INPUT_IDENTIFIER_ERROR", "CANCELLED", "11"}));
    EXPECT_EQ(printedRange<KelvoConfigOperation::Operation>(0, 5),
              (std::vector<std::string>{"USE_CACHE_IF_POSSIBLE", "ONLY_USE_CACHE", "FETCH_USER_DATA", "FETCH_ALL", "4",
                                        "5"}));
    // LAST_ENTRY, value 7, prints by name like a real file type; 8 is the first number without a
    // name.
    EXPECT_EQ(printedRange<FileType::Type>(0, 8),
              (std::vector<std::string>{"DEFAULT_SERVICE_PROFILE", "SERVICE_PROFILE", "DEVICE_CONFIGURATION",
                                        "SHORT_DEVICE_CONFIGURATION", "ENCRYPTED_DEVICE_CONFIGURATION",
                                        "GLOBAL_SETTINGS", "HOME_CLUSTER_CONFIGURATION", "LAST_ENTRY", "8"}));
    // The order differs from FileType: the device file is 0 here and 2 there, so a cast from one
    // enum to the other picks the wrong kind.
    EXPECT_EQ(printedRange<ConfigurationType::Type>(0, 7),
              (std::vector<std::string>{"DEVICE_XML", "SERVICE_PROFILE_XML", "DEFAULT_SERVICE_PROFILE_XML",
                                        "HOME_CLUSTER_XML", "ENCRYPTED_DEVICE_XML", "SHORT_DEVICE_XML",
                                        "GLOBAL_SETTINGS_XML", "7"}));
    EXPECT_EQ(printedRange<ServerType::Type>(0, 3),
              (std::vector<std::string>{"YELT_SERVERS", "HOME_YELT_NODES", "TFTP_SERVERS", "3"}));
    EXPECT_EQ(printedRange<IdentifierInformation::IdentifierType>(0, 4),
              (std::vector<std::string>{"NONE", "EMAIL", "UPN", "USERNAME", "4"}));
    EXPECT_EQ(printedRange<AuthenticationInformation::AuthenticationType>(0, 3),
              (std::vector<std::string>{"NONE", "BASIC", "OAUTH", "3"}));
}

TEST(QueryDataModel, IdentifiersAndAuthentication) {
    IdentifierInformation left, right;
    left.email = right.email = "jane@corp.example";
    // These values are set on the right side only and the two still compare equal, so equality
    // does not take in the generated-email and prompt flags or the domain.
    right.isDefaultGeneratedEmail = true;
    right.servicesDomainSsoEmailPromptEnabled = false;
    right.isUpnGeneratedEmail = true;
    right.domain = "other.example";
    EXPECT_TRUE(left == right);
    // The verified identifier does count in the comparison, even with the same email on both
    // sides.
    right.setVerifiedIdentifier(IdentifierInformation::EMAIL);
    EXPECT_FALSE(left == right);
    EXPECT_FALSE(IdentifierInformation().isIdentifierSet());

    AuthenticationInformation token;
    token.oauthToken = draxel::SecureString(std::string("token"));
    // A token without a username is not usable: neither the OAuth check nor the general one
    // accepts it.
    EXPECT_FALSE(token.isOAuthAuthenticationAvailable());
    EXPECT_FALSE(token.isAuthenticatorSet());
    token.username = "jane";
    // The username completes the OAuth pair, and that alone makes an authenticator set. Basic
    // stays unavailable because no password was given.
    EXPECT_TRUE(token.isOAuthAuthenticationAvailable());
    EXPECT_FALSE(token.isBasicAuthenticationAvailable());
    EXPECT_TRUE(token.isAuthenticatorSet());
}

TEST(QueryDataModel, FileSetSlots) {
    KelvoXmlFileSet set;
    EXPECT_TRUE(set.isEmpty());
    // A file name alone makes the set non-empty, while contains() asks for XML and still answers
    // false.
    set[FileType::GLOBAL_SETTINGS].setFileName("global.xml");
    EXPECT_FALSE(set.isEmpty());
    EXPECT_FALSE(set.contains(FileType::GLOBAL_SETTINGS));

    set[FileType::DEVICE_CONFIGURATION].setXml(draxel::SecureString(std::string("<device/>")));
    EXPECT_TRUE(set.contains(FileType::DEVICE_CONFIGURATION));
    // "<device/>" is nine characters long, and no terminator is counted.
    EXPECT_EQ(set[FileType::DEVICE_CONFIGURATION].getXmlSize(), 9u);
    set.setDeviceModel("Model 9");
    // The printed form tells only whether there is XML, never the XML itself.
    EXPECT_EQ(printed(set[FileType::DEVICE_CONFIGURATION]), "XmlFile : filename=[] empty=[false]");
    const std::string all = printed(set);
    // Cuts the text before the SHORT_DEVICE_CONFIGURATION line, which leaves the heading and slots
    // 0 to 2 in the order of their FileType values.
    EXPECT_EQ(all.substr(0, all.find("\nSHORT")),
              "KelvoXmlFileSet : \nDEFAULT_SERVICE_PROFILE : XmlFile : filename=[] empty=[true]\n"
              "SERVICE_PROFILE : XmlFile : filename=[] empty=[true]\n"
              "DEVICE_CONFIGURATION : XmlFile : filename=[] empty=[false]");
    EXPECT_NE(all.find("\nGLOBAL_SETTINGS : XmlFile : filename=[global.xml] empty=[true]\n"), std::string::npos);

    // Clearing empties the slots, file names included, but the device model set above stays.
    set.clear();
    EXPECT_TRUE(set.isEmpty());
    EXPECT_EQ(set.getDeviceModel(), "Model 9");
    // The end marker is no slot: index 7 throws instead of reaching past the set.
    EXPECT_THROW(set[FileType::LAST_ENTRY], std::out_of_range);
}

// Only the first min(XML length, prefix length) characters are compared. The text has 30
// characters and the longest prefix 39, so 30 are compared and the answer is true. An empty file
// therefore matches every prefix, and a caller that needs the whole prefix present must check the
// size as well.
TEST(QueryDataModel, XmlStartsWith) {
    XmlFile empty;
    XmlFile file;
    const std::string text = "<?xml version=\"1.0\"?><device/>";
    file.setXml(draxel::SecureString(text));
    // The cases hold references to the two files, which must outlive the array. The last two rows
    // show that the match starts at the first character and minds upper and lower case.
    const struct {
        const XmlFile& file;
        std::string prefix;
        bool expected;
    } cases[] = {
        {empty, "", true},     {empty, "anything", true},
        {file, "", true},      {file, "<", true},
        {file, "<?xml", true}, {file, "<?xml version=\"1.0\"?>", true},
        {file, text, true},    {file, text + " and more", true},  // compared over the shorter length
        {file, "?xml", false}, {file, "<?XML", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.file.xmlStartsWith(c.prefix), c.expected) << c.prefix;
    }
}

TEST(QueryDataModel, ConfigurationEntriesAndTheirCacheForm) {
    XmlConfiguration configuration;
    configuration.urls = {"https://old.example:6972/x.xml"};
    XmlConfigurationFile file;
    file.fileName = "SEPDEVICE.cnf.xml";
    file.xml = draxel::SecureString(std::string("<device/>"));
    file.urls = {"http://tftp1.corp.example:6970/SEPDEVICE.cnf.xml", "https://10.0.0.5:6972/SEPDEVICE.cnf.xml"};
    // Adding a file takes over its name and XML and puts its URLs, in their order, before those
    // already there.
    configuration << file;
    EXPECT_EQ(configuration.fileName, "SEPDEVICE.cnf.xml");
    EXPECT_TRUE(configuration.xmlEquals(file.xml));
    EXPECT_EQ(configuration.urls,
              (std::vector<std::string>{file.urls[0], file.urls[1], "https://old.example:6972/x.xml"}));
    // Hosts are the added URLs without scheme, port and path. The old URL was assigned directly
    // and not added through a file, so it has no host here.
    EXPECT_EQ(configuration.hosts, (std::vector<std::string>{"tftp1.corp.example", "10.0.0.5"}));

    XmlConfigurationFile cached;
    cached.urls = {"kept"};
    // The way back to a file follows the same rule: three URLs go before the one already there,
    // which makes four with "kept" last.
    cached << configuration;
    EXPECT_EQ(cached.fileName, "SEPDEVICE.cnf.xml");
    EXPECT_EQ(cached.urls.size(), 4u);
    EXPECT_EQ(cached.urls.back(), "kept");

    KelvoConfigResult result;
    // A new result starts as failed, so one that nobody filled in cannot pass for a success.
    EXPECT_EQ(result.result, KelvoConfigResult::FAILED);
    result.yeltQueried = true;
    // The result still holds FAILED here, so the cache test does not depend on the result code. A
    // queried server alone does not make it false; fetched files do.
    EXPECT_TRUE(KelvoConfigResult::isResultFromCache(result));
    result.configFilesFetched = true;
    EXPECT_FALSE(KelvoConfigResult::isResultFromCache(result));
}

TEST(QueryDataModel, ConfigDataKeysInByteOrder) {
    ConfigData data;
    data.setValue("beta", "2");
    data.setValue("Zulu", "3");
    data.setValue("alpha", "1");
    data.setValue("\xc3\xa9t\xc3\xa9", "4");  // bytes above 0x7f sort last
    // A second write to the same key replaces the value; the key is still listed once below.
    data.setValue("beta", "22");
    // Keys sort as unsigned bytes: 'Z' (0x5A), 'a' (0x61), 'b' (0x62), then 0xC3. A signed
    // comparison would put the last key first.
    EXPECT_EQ(data.getKeys(), (std::vector<std::string>{"Zulu", "alpha", "beta", "\xc3\xa9t\xc3\xa9"}));
    EXPECT_EQ(data.getValue("beta"), "22");
    // An absent key reads as an empty string, and the reading does not create it, as the next
    // check shows.
    EXPECT_EQ(data.getValue("gamma"), "");
    EXPECT_FALSE(data.contains("gamma"));

    const ConfigSet& view = data;
    EXPECT_TRUE(view.contains("alpha"));
    // Wiping clears the values but keeps the keys, so afterwards contains() is the only way to
    // tell a wiped key from an absent one.
    data.zeroValuesMemory();
    EXPECT_EQ(view.getValue("alpha"), "");
    EXPECT_TRUE(view.contains("alpha"));
}

TEST(QueryDataModel, LibraryPropertyReadings) {
    constexpr auto kProperty = LibraryProperties::CUSTOM_DNS_SERVER_ADDRESS;
    // The properties are static and shared by the whole process, so this check needs the property
    // to be unset when the test starts.
    EXPECT_EQ(LibraryProperties::getValue(kProperty), "");
    EXPECT_FALSE(LibraryProperties::getBoolValue(kProperty));  // absent
    EXPECT_EQ(LibraryProperties::getIntValue(kProperty), 0);

    // True is "1" or "true" in the three spellings listed. Numbers are read from the front up to
    // the first character that does not fit: "42abc" gives 42, "10.2" gives 10, and "abc42" gives
    // 0.
    const struct {
        std::string value;
        bool asBool;
        long asNumber;
    } cases[] = {
        {"true", true, 0},   {"True", true, 0}, {"TRUE", true, 0},    {"1", true, 1},
        {"yes", false, 0},   {"", false, 0},    {"42abc", false, 42}, {" -7", false, -7},
        {"abc42", false, 0}, {"0", false, 0},   {"10.2", false, 10},
    };
    for (const auto& c : cases) {
        LibraryProperties::setValue(kProperty, c.value);
        // The text is kept exactly as set; conversion happens on reading.
        EXPECT_EQ(LibraryProperties::getValue(kProperty), c.value);
        EXPECT_EQ(LibraryProperties::getBoolValue(kProperty), c.asBool) << c.value;
        EXPECT_EQ(LibraryProperties::getIntValue(kProperty), c.asNumber) << c.value;
        EXPECT_EQ(LibraryProperties::getLongValue(kProperty), c.asNumber) << c.value;
    }
    // A number too large for int is held at the largest 32-bit value instead of wrapping round.
    LibraryProperties::setValue(kProperty, "99999999999999999999");
    EXPECT_EQ(LibraryProperties::getIntValue(kProperty), 2147483647);
    // Without this the static store would carry the last value into later tests of the same
    // process.
    LibraryProperties::clear();
    EXPECT_EQ(LibraryProperties::getValue(kProperty), "");
}
