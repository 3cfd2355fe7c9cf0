/*
 * Checks how an XML file that pairs network service keys with numeric ids is looked up, loaded and
 * edited. The fixture points the process-wide resources directory at a temporary one, where both
 * the static lookups and a mapper created without a path find the file. Tests write the file and
 * then call in, reading the result from the return code, 0 for success, and from out parameters.
 */
#include "locationdiscovery/AuthenticatorMap.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "TestSupport.h"
#include "draxellogger/DraxelLogger.h"
#include "zarvikcoreutils/FileUtils.h"
#include "zarvikcoreutils/XmlParse.h"

namespace {

using draxel::AuthenticationIdMapperImpl;
using draxel::AuthMap;
using DraxelUnified::AuthenticatorMap;
using DraxelUnified::ServiceRecord;

// googletest builds a new fixture for each test, so no test sees rows written by another.
class AuthenticatorMapTest : public ::testing::Test {
protected:
    void SetUp() override { ZarvikCoreUtils::FileUtils::setResourcesDirectory(dir_.path()); }
    // The setting is static and outlives the test, so it is replaced before dir_ is destroyed with
    // the fixture.
    void TearDown() override { ZarvikCoreUtils::FileUtils::setResourcesDirectory(""); }

    std::string mapPath() const { return dir_.path() + "/AuthenticatorMap.xml"; }
    void writeMap(const std::string& text) { zarviktest::writeFile(mapPath(), text); }

    zarviktest::TempDir dir_;
};

// One key occurs twice, with ids 1000 and 2100, one row has no id, and one has an unknown key. The
// element named other carries a valid key with id 7, to show that it is passed over.
constexpr const char* kMap =
    "<?xml version=\"1.0\"?>\n<authenticators>\n"
    "  <authenticator networkservice=\"CORVIX_MORVANE_YELT\" id=\"1000\"/>\n"
    "  <!-- comment -->\n"
    "  <other networkservice=\"LORVIK_LORVIKLOGIN\" id=\"7\"/>\n"
    "  <authenticator networkservice=\"CORVIX_MORVANE_YELT\" id=\"2100\"/>\n"
    "  <authenticator networkservice=\"EDGE_MORVANEEDGE\"/>\n"
    "  <authenticator networkservice=\"MYSTERY_KEY\" id=\"1404\"/>\n"
    "  <authenticator networkservice=\"LORVIK_LORVIKLOGIN\" id=\"1200\"/>\n"
    "</authenticators>\n";

TEST_F(AuthenticatorMapTest, LookupsReadTheFileOnEveryCall) {
    unsigned id = 99;
    ServiceRecord::Type type = ServiceRecord::ADHOC;
    EXPECT_EQ(AuthenticatorMap::getAuthenticator("CORVIX_MORVANE_YELT", id), 1);  // no file yet

    writeMap(kMap);
    EXPECT_EQ(AuthenticatorMap::getAuthenticator("CORVIX_MORVANE_YELT", id), 0);
    EXPECT_EQ(id, 1000u);  // the first of two rows
    EXPECT_EQ(AuthenticatorMap::getAuthenticator("EDGE_MORVANEEDGE", id), 0);
    EXPECT_EQ(id, 0u);  // no "id" attribute
    EXPECT_EQ(AuthenticatorMap::getAuthenticator("NUBRA_XMPP_CLIENT", id), 1);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(AuthenticatorMap::getAuthenticator("corvix_morvane_yelt", id), 1);  // case-sensitive

    EXPECT_EQ(AuthenticatorMap::getServiceRecord(1000, type), 0);
    EXPECT_EQ(type, ServiceRecord::CORVIX);
    EXPECT_EQ(AuthenticatorMap::getServiceRecord(1200, type), 0);
    EXPECT_EQ(type, ServiceRecord::LORVIK);
    // A failing call can still write its out parameter: 1404 is found but its key is unknown, so
    // type becomes 9. Id 7 matches no authenticator element, and type keeps the value set just
    // before.
    EXPECT_EQ(AuthenticatorMap::getServiceRecord(1404, type), 1);  // unknown key in the row
    EXPECT_EQ(type, static_cast<ServiceRecord::Type>(9));
    type = ServiceRecord::EDGE;
    EXPECT_EQ(AuthenticatorMap::getServiceRecord(7, type), 1);  // only on a skipped element
    EXPECT_EQ(type, ServiceRecord::EDGE);

    // The file is replaced with no reload call, so getting 1001 instead of 1000 shows that the
    // earlier answer was not cached.
    writeMap("<authenticators><authenticator networkservice=\"CORVIX_MORVANE_YELT\" id=\"1001\"/></authenticators>");
    EXPECT_EQ(AuthenticatorMap::getAuthenticator("CORVIX_MORVANE_YELT", id), 0);
    EXPECT_EQ(id, 1001u);
}

TEST_F(AuthenticatorMapTest, DamagedFilesGiveTheirStatesAndNeverAMapper) {
    // Well-formed XML padded with 20 MiB of blanks, so its size alone makes it Unparsable.
    const std::string big = "<authenticators>" + std::string(20 * 1024 * 1024, ' ') + "</authenticators>";
    // create() returns its own code for each state: Missing 1, Unparsable 2, Empty 3. The binary
    // row passes its length, 6, because the leading zero byte would otherwise end the string at
    // once and repeat the "zero bytes" case.
    const struct {
        const char* what;
        std::string content;
        bool write;
        int state;
        int created;
        const char* logged;
    } cases[] = {
        {"missing", "", false, draxel::XmlDocHandler::Missing, 1, " does not exist"},
        {"zero bytes", "", true, draxel::XmlDocHandler::Empty, 3, " is empty"},
        {"whitespace", "  \n\t ", true, draxel::XmlDocHandler::Unparsable, 2, " has parsing error"},
        {"truncated", "<authenticators><authenticator id=\"1", true, draxel::XmlDocHandler::Unparsable, 2,
         " has parsing error"},
        {"binary", std::string("\x00\xff\xfe<a>", 6), true, draxel::XmlDocHandler::Unparsable, 2, " has parsing error"},
        {"oversized", big, true, draxel::XmlDocHandler::Unparsable, 2, " has parsing error"},
    };
    for (const auto& c : cases) {
        ::unlink(mapPath().c_str());
        if (c.write) writeMap(c.content);
        std::string path = mapPath();
        draxel::XmlDocHandler handler(path);
        EXPECT_EQ(handler.getXMLState(), c.state) << c.what;
        EXPECT_EQ(handler.getRoot(), nullptr) << c.what;

        // Starts after the handler above has parsed the file, so the expected message has to come
        // from create().
        draxellogger::LogCapture capture;
        std::shared_ptr<AuthenticationIdMapperImpl> mapper;
        EXPECT_EQ(AuthenticationIdMapperImpl::create(mapper, path), c.created) << c.what;
        EXPECT_FALSE(mapper) << c.what;
        EXPECT_TRUE(capture.contains("AuthenticationIdMapperImpl: Authentication Mapper xml file " + path + c.logged))
            << c.what;
        unsigned id = 5;
        EXPECT_EQ(AuthenticatorMap::getAuthenticator("CORVIX_MORVANE_YELT", id), 1) << c.what;
    }
}

TEST_F(AuthenticatorMapTest, EditsAreSavedAtOnceAndReadBackInANewProcess) {
    writeMap(kMap);
    std::shared_ptr<AuthenticationIdMapperImpl> mapper;
    ASSERT_EQ(AuthenticationIdMapperImpl::create(mapper), 0);
    EXPECT_EQ(mapper->getFirstMapping().id, "1000");
    EXPECT_EQ(mapper->getServiceById("1000", 0).networkService, "CORVIX_MORVANE_YELT");
    EXPECT_EQ(mapper->getServiceById("1000", 1).networkService, "");

    auto additions = std::make_shared<std::vector<AuthMap>>(std::vector<AuthMap>{
        {"NUBRA_XMPP_CLIENT", "1201"},
        {"CORVIX_MORVANE_YELT", "9999"},  // key present: skipped
        {"RUVO_SIP", ""},                 // no id: skipped
        {"", "77"},                       // no key: skipped
        {"PLEXA_MORVANEWTP", "1500"},
    });
    mapper->appendWriteAuthIdMaps(additions);
    // With an empty id the key alone decides, so both the 1000 and the 2100 row go.
    mapper->removeAuthIdMapping(AuthMap{"CORVIX_MORVANE_YELT", ""});
    EXPECT_EQ(mapper->getServiceByServiceName("CORVIX_MORVANE_YELT").networkService, "");

    // A fresh process reads what was saved.
    int status = -1;
    // xmllint runs in its own process and sees just what reached the disk. Five authenticator rows
    // plus two accepted additions minus two removed rows leaves 5.
    const std::string check = zarviktest::commandOutput(
        "xmllint --xpath 'concat(count(//authenticator), \" \", "
        "//authenticator[@networkservice=\"NUBRA_XMPP_CLIENT\"]/@id, "
        "\" \", //authenticator[@networkservice=\"PLEXA_MORVANEWTP\"]/@id, \" \", "
        "count(//authenticator[@networkservice=\"CORVIX_MORVANE_YELT\"]))' '" +
            mapPath() + "'",
        &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(check, "5 1201 1500 0\n");
    struct stat info {};
    ASSERT_EQ(::stat(mapPath().c_str(), &info), 0);
    // The -A option lists hidden entries too, so a temporary file left behind by saving would show
    // up here.
    EXPECT_EQ(zarviktest::commandOutput("ls -A '" + dir_.path() + "'"), "AuthenticatorMap.xml\n");

    unsigned id = 0;
    EXPECT_EQ(AuthenticatorMap::getAuthenticator("PLEXA_MORVANEWTP", id), 0);
    EXPECT_EQ(id, 1500u);

    mapper->clearAuthIdMaps();
    EXPECT_EQ(mapper->getFirstMapping().networkService, "");
    const auto reread = ZarvikCoreUtils::parseXmlFile(mapPath());
    ASSERT_TRUE(reread);
    EXPECT_STREQ(reinterpret_cast<const char*>(xmlDocGetRootElement(reread.doc.get())->name), "authenticators");
    // Clearing keeps the root element, so the file still parses. This check skips text and comment
    // nodes and would accept leftover whitespace.
    EXPECT_EQ(xmlFirstElementChild(xmlDocGetRootElement(reread.doc.get())), nullptr);
}

}  // namespace
