// The credentials text, its encrypted per-profile file, the legacy-key and
// deprecated-name migrations, over the real configuration service and the
// CREDENTIALS category key; files are checked with openssl, xmllint,
// sha1sum and grep.

#include <gtest/gtest.h>

#include <openssl/rand.h>

#include <map>
#include <set>

#include "CredentialsTestSupport.h"
#include "draxel/Base64.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelstorage/EncryptFileUtils.h"
#include "system/CredentialsMigrationStore.h"
#include "system/EncryptionManager.h"
#include "zarvikcoreutils/EncryptionUtils.h"

using namespace credtest;
using DraxelUnified::ConfigMigrationManager;
using DraxelUnified::CredentialsImpl;
using DraxelUnified::CredentialsMap;
using DraxelUnified::CredentialsMigrationStore;
using DraxelUnified::CredentialsStore;
using DraxelUnified::CredentialsStorePersister;
using DraxelUnified::EncryptionManager;
using DraxelUnified::UserProfile;

namespace {

// The part before the "@" matters as well: the migration builds older profile names both from the
// full address and from "alice" alone.
const std::string kAddress = "alice@example.test";

// How many "cred" of `id` carry an authorizationvalue (and a secondary one).
std::string valuesOf(const std::string& text, std::uint32_t id) {
    const std::string cred = "/credentials/cred[authenticator=" + std::to_string(id) + "]";
    // Joins the two counts into one text, so "11" means both elements are there and "00" neither.
    // Elements are counted, not their content, so an empty element still counts as one.
    return xpath(text,
                 "concat(count(" + cred + "/authorizationvalue),count(" + cred + "/secondaryauthorizationvalue))");
}

// Collects the ids from the XPath output, one per line. The set ignores order and would also hide
// an id that was written twice.
std::set<std::uint32_t> writtenIds(const std::string& text) {
    std::set<std::uint32_t> ids;
    const std::string out = xpath(text, "/credentials/cred/authenticator/text()");
    std::size_t start = 0;
    while (start < out.size()) {
        const std::size_t end = out.find('\n', start);
        // On the last line without a line break, end is npos and the length becomes huge. substr
        // cuts it to what is left, and the next line then leaves the loop.
        ids.insert(static_cast<std::uint32_t>(std::stoul(out.substr(start, end - start))));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return ids;
}

class CredentialsFileTest : public CredentialsFixture {
protected:
    // Gives the text the store would write for a profile, without creating a file.
    std::string textOf(const UserProfile& profile) { return plain(store->toXMLString(profile)); }
};

}  // namespace

TEST_F(CredentialsFileTest, FixtureProfileIsWrittenByteForByteIntoTheSha1NamedFile) {
    auto primary = credential(1000, "alice", "pw-1000");
    primary->setIsPrimary(true);
    primary->setOAuthTokenCanReuse(true);
    auto voicemail = credential(1404, "vm\"&'<>user", "tok-1404", kOAuth, true, "sip-1404");
    voicemail->setExpiryTime(1700000000);
    voicemail->setExpiresIn(3600);
    // The voicemail credential is passed first, yet the text below starts with 1000: credentials
    // are written by ascending id, not in the order given.
    UserProfile profile = profileOf(kAddress, {voicemail, primary}, true);

    store->storeAllCredentials(profile);

    ASSERT_EQ(savFiles(), std::vector<std::string>{fileOf(kAddress)});
    EXPECT_EQ(CredentialsStorePersister::credentialsFilePath(kAddress), fileOf(kAddress));
    const std::string text = decrypted(fileOf(kAddress));
    // The comparison is byte for byte, so element order and empty elements are part of the format.
    // The first credential has no secondary value and still gets an empty
    // secondaryauthorizationvalue, and the five XML special characters are written as entities.
    EXPECT_EQ(text,
              "<credentials><fastloginenabled>true</fastloginenabled>"
              "<cred><authenticator>1000</authenticator><authorizationmode>password</authorizationmode>"
              "<username>alice</username><authorizationvalue>pw-1000</authorizationvalue>"
              "<secondaryauthorizationvalue></secondaryauthorizationvalue><verified>true</verified>"
              "<usernameverified>true</usernameverified><expirytime>0</expirytime><expiresin>0</expiresin>"
              "<isprimary>true</isprimary><tokenreuse>true</tokenreuse></cred>"
              "<cred><authenticator>1404</authenticator><authorizationmode>oauth_sso</authorizationmode>"
              "<username>vm&quot;&amp;&apos;&lt;&gt;user</username><authorizationvalue>tok-1404</authorizationvalue>"
              "<secondaryauthorizationvalue>sip-1404</secondaryauthorizationvalue><verified>true</verified>"
              "<usernameverified>true</usernameverified><expirytime>1700000000</expirytime>"
              "<expiresin>3600</expiresin><isprimary>false</isprimary><tokenreuse>false</tokenreuse></cred>"
              "</credentials>");
    // A separate XML reader turns the entities back, which shows that the escaped user name means
    // the same text to other parsers.
    EXPECT_EQ(xpath(text, "string(/credentials/cred[authenticator=1404]/username)"), "vm\"&'<>user");
    // None of the three secrets may be found in plain text after storing.
    for (const char* secret : {"pw-1000", "tok-1404", "sip-1404"}) {
        EXPECT_FALSE(grepFinds(secret)) << secret;
    }

    // Read back into an empty profile: every written value returns.
    UserProfile read = profileOf(kAddress);
    ASSERT_TRUE(store->retrieveAllCredentials(read));
    EXPECT_TRUE(read.fastLoginEnabled);
    ASSERT_EQ(read.credentials->size(), 2u);
    const auto& vm = read.credentials->at(1404);
    EXPECT_EQ(vm->getUsername(), "vm\"&'<>user");
    EXPECT_EQ(vm->getAuthorizationMode(), kOAuth);
    EXPECT_EQ(plain(vm->getSecureAuthorizationValue()), "tok-1404");
    EXPECT_EQ(plain(vm->getSecureSecondaryAuthorizationValue()), "sip-1404");
    EXPECT_EQ(vm->getExpiryTime(), 1700000000);
    EXPECT_EQ(vm->getExpiresIn(), 3600);
    EXPECT_TRUE(read.credentials->at(1000)->getIsTokenReuse());
    EXPECT_TRUE(read.credentials->at(1000)->getIsPrimary());
    EXPECT_EQ(plain(read.credentials->at(1000)->getSecurePassword()), "pw-1000");
    // Writing the profile that was read must give the same bytes, which also covers the fields
    // that are not checked one by one above.
    EXPECT_EQ(textOf(read), text) << "what was read writes the same text";
}

TEST_F(CredentialsFileTest, StartupAuthenticationRequiredLeavesOutTheValuesOfPrimaryLikeAndTokenCredentials) {
    const struct {
        std::uint32_t primary;
        // The outcome for an id can depend on the primary one. 1200 loses its values under 1000,
        // 2100 and 1001 but keeps them under 1404, while 1404 keeps its own unless it is the
        // primary itself.
        std::map<std::uint32_t, std::string> expected;  // id -> "11" values written, "00" left out
    } cases[] = {
        {1000, {{1000, "00"}, {1200, "00"}, {1404, "11"}, {1800, "00"}, {1801, "00"}, {1901, "00"}, {3000, "00"}}},
        {2100, {{2100, "00"}, {1200, "00"}, {1404, "11"}}},
        {1001, {{1001, "00"}, {1200, "00"}}},
        {1404, {{1404, "00"}, {1200, "11"}}},
    };
    setText(L"STARTUP_AUTHENTICATION_REQUIRED", "TRUE");
    for (const auto& c : cases) {
        UserProfile profile = profileOf(kAddress);
        for (const auto& e : c.expected) {
            // Id 3000 is the only one made with the OAuth mode; the others are password
            // credentials. Each gets a distinct non-empty value, so a missing element cannot be
            // put down to an empty value.
            auto made =
                credential(e.first, "user", "value-" + std::to_string(e.first), e.first == 3000 ? kOAuth : kPassword);
            // Each row lists its primary id among the expected ones, so exactly one credential in
            // the profile is marked.
            made->setIsPrimary(e.first == c.primary);
            (*profile.credentials)[e.first] = made;
        }
        const std::string text = textOf(profile);
        for (const auto& e : c.expected) {
            EXPECT_EQ(valuesOf(text, e.first), e.second) << "primary " << c.primary << ", id " << e.first;
        }
    }

    // Switched off: every written credential carries both, even empty ones.
    setText(L"STARTUP_AUTHENTICATION_REQUIRED", "false");
    // Has an empty password, and 1200 below has neither name nor value. With the setting off their
    // value elements must still be written, and valuesOf counts them although they are empty.
    auto primary = credential(1000, "user", "");
    primary->setIsPrimary(true);
    UserProfile profile =
        profileOf(kAddress, {primary, credential(1801, "user", "refresh", kOAuth), credential(1200, "", "")});
    const std::string text = textOf(profile);
    for (std::uint32_t id : {1000u, 1801u, 1200u}) EXPECT_EQ(valuesOf(text, id), "11") << id;
}

TEST_F(CredentialsFileTest, SyncedIdZeroAndPreventedNonLocalCredentialsAreNotWritten) {
    auto phone = credential(2100, "phone", "pw");
    auto voicemail = credential(1404, "vm", "vm-pw");
    // Ties the voicemail credential to the phone one. A credential that takes its values from
    // another is not written, so 1404 is missing from both sets below while its source 2100 is
    // present.
    ASSERT_TRUE(voicemail->setUseCredentialsFrom(phone));
    auto nonLocal = credential(1500, "dir", "dir-pw");
    nonLocal->setNonLocal(true);
    UserProfile profile = profileOf(kAddress, {phone, voicemail, nonLocal, credential(0, "zero", "zero-pw")});

    // The non-local 1500 is still written while the setting is off, and id 0 is left out
    // regardless. Only the switch on the next line removes 1500.
    EXPECT_EQ(writtenIds(textOf(profile)), (std::set<std::uint32_t>{1500, 2100}));
    setText(L"PreventNonLocalCredCaching", "True");
    EXPECT_EQ(writtenIds(textOf(profile)), (std::set<std::uint32_t>{2100}));
}

TEST_F(CredentialsFileTest, TextXmlCannotCarryLeavesOutOnlyThatCredentialAndCarriageReturnsSurvive) {
    // The carriage return matters here: an XML reader turns a raw "\r\n" into "\n", so it has to
    // be written as "&#13;" for the name to come back unchanged.
    const std::string user = "line\r\nnext \"q\" & 'a' <b>";
    const std::string value = "pass\rword\twith\xc3\xa4";
    draxellogger::LogCapture capture(draxellogger::Level::Warning);
    // Two of the four cannot be carried: XML 1.0 has no way to hold the control character 1, not
    // even as a reference, and the bytes ff fe are not valid UTF-8. One has the bad text in its
    // user name, the other in its value.
    UserProfile profile =
        profileOf(kAddress, {credential(1000, user, value), credential(1200, "ctl\x01user", "pw-1200"),
                             credential(1404, "vm", "bad\xff\xfe"), credential(2100, "ok", "pw-2100")});
    store->storeAllCredentials(profile);

    const std::string text = decrypted(fileOf(kAddress));
    EXPECT_EQ(xpath(text, "count(/credentials/cred)"), "2") << text;
    EXPECT_NE(text.find("line&#13;\nnext &quot;q&quot; &amp; &apos;a&apos; &lt;b&gt;"), std::string::npos);
    // The warning names the credential by its id. The check after the next one makes sure that the
    // value itself stays out of the log.
    EXPECT_TRUE(capture.contains("Credentials of authenticator 1200 hold text that the credentials file cannot carry"));
    EXPECT_TRUE(capture.contains("Credentials of authenticator 1404 hold text that the credentials file cannot carry"));
    EXPECT_FALSE(capture.contains("pw-1200"));

    UserProfile read = profileOf(kAddress);
    ASSERT_TRUE(store->retrieveAllCredentials(read));
    EXPECT_EQ(writtenIds(text), (std::set<std::uint32_t>{1000, 2100}));
    // Equal to the original including "\r\n", so the character reference was written and read back
    // as a carriage return.
    EXPECT_EQ(read.credentials->at(1000)->getUsername(), user);
    EXPECT_EQ(plain(read.credentials->at(1000)->getSecurePassword()), value);
    EXPECT_EQ(plain(read.credentials->at(2100)->getSecurePassword()), "pw-2100");
}

TEST_F(CredentialsFileTest, ReaderTakesEachElementAsWrittenAndDropsWhatItCannotUse) {
    const auto cred = [](const std::string& body) { return "<cred>" + body + "</cred>"; };
    const struct {
        const char* what;
        std::string body;
        // Mode texts are matched with their case: "nubra_sso" is recognised, but "OAuth_SSO" is
        // not and falls back to password. The flags are read more loosely, as "TRUE" counts as
        // true.
        Mode mode;
        const char* user;
        const char* value;
        // Survives only if the credential has both a user name and a value. The user name flag
        // needs the name alone, so a missing value clears the first flag and a missing name clears
        // both.
        bool verified;
        bool userNameVerified;
    } cases[] = {
        {"password, then authorizationvalue",
         cred("<authenticator>5</authenticator><password>old</password><authorizationvalue>new</authorizationvalue>"
              "<username>u</username><verified>true</verified><usernameverified>true</usernameverified>"),
         kPassword, "u", "new", true, true},
        {"authorizationvalue, then password",
         cred("<authenticator>5</authenticator><authorizationvalue>new</authorizationvalue><password>old</password>"
              "<username>u</username><verified>TRUE</verified>"),
         kPassword, "u", "new", true, false},
        {"toString's mode text",
         cred("<authenticator>5</authenticator><authorizationmode>OAuth_SSO</authorizationmode>"
              "<username>u</username><authorizationvalue>v</authorizationvalue>"),
         kPassword, "u", "v", false, false},
        {"lower-case mode texts",
         cred("<authenticator>5</authenticator><authorizationmode>nubra_sso</authorizationmode>"
              "<username>u</username><authorizationvalue>v</authorizationvalue>"),
         kNubra, "u", "v", false, false},
        {"no value: not verified",
         cred("<authenticator>5</authenticator><username>u</username><verified>true</verified>"
              "<usernameverified>true</usernameverified>"),
         kPassword, "u", "", false, true},
        {"no user name: neither verified",
         cred("<authenticator>5</authenticator><authorizationvalue>v</authorizationvalue><verified>true</verified>"
              "<usernameverified>true</usernameverified>"),
         kPassword, "", "v", false, false},
    };
    for (const auto& c : cases) {
        UserProfile profile = profileOf(kAddress);
        // Parses straight into a fresh profile without a file, so each row shows the reader's own
        // rules and nothing carries over from the row before.
        store->parseCredentialsXml(draxel::SecureString("<credentials>" + c.body + "</credentials>"), profile);
        ASSERT_EQ(profile.credentials->count(5), 1u) << c.what;
        const auto& read = profile.credentials->at(5);
        EXPECT_EQ(read->getAuthorizationMode(), c.mode) << c.what;
        EXPECT_EQ(read->getUsername(), c.user) << c.what;
        // When both elements are present, authorizationvalue wins over password whichever comes
        // first, as the first two rows show with "new" and "old" in either order.
        EXPECT_EQ(plain(read->getSecureAuthorizationValue()), c.value) << c.what;
        EXPECT_EQ(read->getVerified(), c.verified) << c.what;
        EXPECT_EQ(read->getUserNameVerified(), c.userNameVerified) << c.what;
    }

    UserProfile profile = profileOf(kAddress);
    // Set beforehand so that the change can be seen: the empty fastloginenabled element has to
    // turn it off. The root element is called "any", so its name does not matter to the reader.
    profile.fastLoginEnabled = true;
    store->parseCredentialsXml(
        draxel::SecureString("<any><fastloginenabled/><cred><username>no id</username></cred>"
                             "<cred><authenticator>7</authenticator><expirytime>-5</expirytime>"
                             "<expiresin>60</expiresin><tokenreuse>true</tokenreuse></cred></any>"),
        profile);
    EXPECT_FALSE(profile.fastLoginEnabled);
    ASSERT_EQ(profile.credentials->size(), 1u) << "a cred without an id is dropped";
    // Expiry times are signed, and a negative one is kept as it stands.
    EXPECT_EQ(profile.credentials->at(7)->getExpiryTime(), -5);
    EXPECT_EQ(profile.credentials->at(7)->getExpiresIn(), 60);
    EXPECT_TRUE(profile.credentials->at(7)->getIsTokenReuse());

    // Damaged text in the file: nothing changes, yet the file was read.
    persister->persistCredentialsXML(kAddress,
                                     draxel::SecureString(std::string("<credentials><cred><authenticator>9")));
    // True tells that a file was there and could be decrypted, not that its text could be parsed.
    EXPECT_TRUE(store->retrieveAllCredentials(profile));
    // The one credential is still id 7 from before. Damaged text neither clears the profile nor
    // adds to it.
    EXPECT_EQ(profile.credentials->size(), 1u);
    // The last text holds a complete authenticator 9 inside elements that are never closed. It
    // must not be taken over in part, so parsing has to succeed as a whole before the profile
    // changes.
    for (const char* damaged : {"", "\x01\x02", "<a><b></a>", "<credentials><cred><authenticator>9</authenticator>"}) {
        // The empty row is passed as a default-built secret instead of one made from an empty
        // string.
        store->parseCredentialsXml(damaged[0] ? draxel::SecureString(std::string(damaged)) : draxel::SecureString(),
                                   profile);
    }
    EXPECT_EQ(profile.credentials->size(), 1u);
}

TEST_F(CredentialsFileTest, ProfileNamesDifferingInCaseHaveTheirOwnFilesAndEmptyOrSdkProfilesNone) {
    for (const char* name : {"Jane@Corp.test", "jane@corp.test"}) {
        UserProfile profile = profileOf(name, {credential(1000, name, "pw")});
        store->storeAllCredentials(profile);
    }
    // The file name is a hash of the exact profile name, so a difference in case gives two files
    // and the second store does not overwrite the first.
    EXPECT_EQ(savFiles().size(), 2u);
    UserProfile read = profileOf("Jane@Corp.test");
    ASSERT_TRUE(store->retrieveAllCredentials(read));
    EXPECT_EQ(read.credentials->at(1000)->getUsername(), "Jane@Corp.test");

    // An empty profile name turns off both directions: storing adds no third file and retrieving
    // answers false.
    UserProfile empty = profileOf("", {credential(1000, "u", "pw")});
    store->storeAllCredentials(empty);
    EXPECT_FALSE(store->retrieveAllCredentials(empty));
    EXPECT_EQ(savFiles().size(), 2u);

    setText(L"Quelto_SDK_Mode", "true");
    UserProfile sdk = profileOf("sdk@corp.test", {credential(1000, "u", "pw")});
    store->storeAllCredentials(sdk);
    EXPECT_FALSE(exists(fileOf("sdk@corp.test")));
    // Uses a name whose file was stored above, so the false result can only come from SDK mode and
    // not from a missing file.
    UserProfile again = profileOf("jane@corp.test");
    EXPECT_FALSE(store->retrieveAllCredentials(again)) << "an existing file is not read in SDK mode";
    EXPECT_TRUE(again.credentials->empty());
    // The migration path obeys the same switch and does not look for older files in SDK mode.
    EXPECT_FALSE(CredentialsMigrationStore(provider, persister).retrieveAllCredentials(again));

    // Deleting still works while SDK mode is on, so files stored before the switch can be removed.
    store->deleteAllStoredCredentials();
    EXPECT_TRUE(savFiles().empty());
}

TEST_F(CredentialsFileTest, LegacyFileIsReadRewrittenWithTheCurrentKeyThenReadDirectly) {
    // A fresh random key for each run. The code takes it as Base64 text, so the bytes are encoded
    // before being used both to encrypt the file and to set up the legacy key.
    unsigned char keyBytes[16];
    ASSERT_EQ(RAND_bytes(keyBytes, sizeof(keyBytes)), 1);
    const draxel::SecureString keyText(draxel::base64_encode(keyBytes, sizeof(keyBytes), false));
    std::vector<unsigned char> iv = {'c', 'r', 'e', 'd', '-', 't', 'e', 's', 't', '-', 'i', 'v', 0, 1, 2, 3};
    ASSERT_TRUE(EncryptionManager::configureLegacyKey(keyText, iv));

    const std::string xml =
        "<credentials><cred><authenticator>2100</authenticator><username>old</username>"
        "<authorizationvalue>legacy-pw</authorizationvalue></cred></credentials>";
    std::vector<unsigned char> blob;
    ASSERT_TRUE(
        ZarvikCoreUtils::EncryptionUtils::encrypt(sha1sum(kAddress), keyText, iv, draxel::SecureString(xml), blob));
    // The file is written past the persister, so the directory has to be made here first.
    ZarvikCoreUtils::FileUtils::createDirectoryStructure(credentialsDirectory());
    zarviktest::writeFile(fileOf(kAddress), std::string(blob.begin(), blob.end()));

    draxellogger::LogCapture capture(draxellogger::Level::Info);
    // Reading does two things: it returns the text decrypted with the legacy key, and it replaces
    // the file, which the check on the decrypted file confirms.
    EXPECT_EQ(plain(persister->retrieveCredentialsXML(kAddress)), xml);
    EXPECT_TRUE(capture.contains("Migrate user credentials encrypted with weak encryption algorithm."));
    EXPECT_EQ(decrypted(fileOf(kAddress)), xml) << "rewritten with the current encryption";

    // With the legacy key gone, the next read can succeed only if the file now opens with the
    // current key.
    EncryptionManager::clearLegacyKey();
    UserProfile profile = profileOf(kAddress);
    ASSERT_TRUE(store->retrieveAllCredentials(profile));
    EXPECT_EQ(plain(profile.credentials->at(2100)->getSecurePassword()), "legacy-pw");
    EXPECT_FALSE(grepFinds("legacy-pw"));
    EXPECT_FALSE(capture.contains("legacy-pw"));
}

// About one legacy file in 256 also passes the padding check under the
// current key and decrypts to noise: such a file still migrates.
TEST_F(CredentialsFileTest, ALegacyFileThatTheCurrentKeyDecryptsToNoiseStillMigrates) {
    const std::string xml =
        "<credentials><cred><authenticator>2100</authenticator><username>old</username>"
        "<authorizationvalue>legacy-pw</authorizationvalue></cred></credentials>";
    std::vector<unsigned char> iv = {'c', 'r', 'e', 'd', '-', 't', 'e', 's', 't', '-', 'i', 'v', 0, 1, 2, 3};
    ZarvikCoreUtils::FileUtils::createDirectoryStructure(credentialsDirectory());
    bool noiseFound = false;
    // At odds of 1 in 256 a hit takes some 256 attempts on average. Missing 20000 times in a row
    // has a chance of about 1e-34, so the limit only stops the loop if the premise no longer
    // holds.
    for (int attempt = 0; attempt < 20000 && !noiseFound; ++attempt) {
        // The text and the initialisation vector stay the same, so the new key is what makes each
        // attempt's file different.
        unsigned char keyBytes[16];
        ASSERT_EQ(RAND_bytes(keyBytes, sizeof(keyBytes)), 1);
        const draxel::SecureString keyText(draxel::base64_encode(keyBytes, sizeof(keyBytes), false));
        std::vector<unsigned char> blob;
        ASSERT_TRUE(
            ZarvikCoreUtils::EncryptionUtils::encrypt(sha1sum(kAddress), keyText, iv, draxel::SecureString(xml), blob));
        zarviktest::writeFile(fileOf(kAddress), std::string(blob.begin(), blob.end()));
        draxel::SecureString underCurrentKey;
        // Reads the legacy file with the current key. Success with a non-empty result is the case
        // wanted: the decryption reports no error although the bytes are not the credentials.
        if (draxel::storage::EncryptFileUtils::readDataFromFile(fileOf(kAddress), underCurrentKey,
                                                                draxel::storage::FileCategoryType::CREDENTIALS) &&
            !underCurrentKey.empty()) {
            noiseFound = true;
            // Only the key of the matching file is configured, and the loop ends with that file
            // still in place for the persister to read.
            ASSERT_TRUE(EncryptionManager::configureLegacyKey(keyText, iv));
        }
    }
    ASSERT_TRUE(noiseFound) << "no legacy file decrypting to noise under the current key was found";

    // A decryption without error cannot decide which key was used. If the persister took it as
    // proof, it would return the noise here and the credentials would be lost.
    EXPECT_EQ(plain(persister->retrieveCredentialsXML(kAddress)), xml);
    EXPECT_EQ(decrypted(fileOf(kAddress)), xml) << "rewritten with the current encryption";
    // The legacy key is set through static calls and belongs to no object of this test, so it has
    // to be cleared or later tests would run with it.
    EncryptionManager::clearLegacyKey();
}

namespace {

// Notes each profile name that is asked for and passes the call on, so the order and number of
// attempts can be checked while the files are real. Only reads are recorded; storing a file leaves
// no entry.
class RecordingPersister : public CredentialsStorePersister {
public:
    draxel::SecureString retrieveCredentialsXML(const std::string& profileName) override {
        names.push_back(profileName);
        return CredentialsStorePersister::retrieveCredentialsXML(profileName);
    }
    std::vector<std::string> names;
};

// Four ways to name a credential: by service alone (Voicemail becomes 1404), by authenticator
// after or before the service (1500 and 3000), and by a service that is not known and gives
// nothing.
const std::string kDeprecated =
    "<creds><cred><username>dep-user</username><password>dep-pw</password><service>Voicemail</service></cred>"
    "<cred><service>Corvix</service><authenticator>1500</authenticator><username>d</username></cred>"
    "<cred><authenticator>3000</authenticator><service>Corvix</service><username>w</username>"
    "<password>w-pw</password></cred><cred><service>Unknown</service><username>x</username></cred></creds>";

}  // namespace

TEST_F(CredentialsFileTest, MigrationTriesTheSixteenNamesInOrderAndImportsTheFirstFound) {
    const auto names = CredentialsMigrationStore::deprecatedProfileNames(kAddress);
    // Four prefixes, two suffixes and two forms of the address make 16. The index is 4 * prefix +
    // 2 * suffix + form, so 15 = 12 + 2 + 1 is the last prefix with "Corvix" and the short name.
    ASSERT_EQ(names.size(), 16u);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4),
              (std::vector<std::string>{"MorvaneQuelto" + kAddress + "Lorvik", "MorvaneQueltoaliceLorvik",
                                        "MorvaneQuelto" + kAddress + "Corvix", "MorvaneQueltoaliceCorvix"}));
    EXPECT_EQ(names[4], "QueltoMac" + kAddress + "Lorvik");
    EXPECT_EQ(names[8], "QueltoiPhone" + kAddress + "Lorvik");
    EXPECT_EQ(names[15], "QueltoAndroidaliceCorvix");
    const auto plainNames = CredentialsMigrationStore::deprecatedProfileNames("alice");
    // Without an "@" the full and the short form are the same, so neighbours are equal. The list
    // still has 16 entries, and the positions keep their meaning.
    for (std::size_t i = 0; i < 16; i += 2) EXPECT_EQ(plainNames[i], plainNames[i + 1]);

    // Minus one stands for no older file at all. The others put it under the first name, one in
    // the middle and the last one.
    for (const int found : {-1, 0, 5, 15}) {
        auto recording = std::make_shared<RecordingPersister>();
        // Removes what the previous round left, above all the migrated file of this address.
        recording->deleteAllCredentials();
        UserProfile stale = profileOf("stale@corp.test", {credential(1000, "s", "s-pw")});
        // An unrelated profile's file, there to show what a migration deletes: it stays when
        // nothing is found and goes when something is.
        store->storeAllCredentials(stale);
        if (found >= 0) recording->persistCredentialsXML(names[found], draxel::SecureString(kDeprecated));

        UserProfile profile = profileOf(kAddress);
        CredentialsMigrationStore migration(provider, recording);
        const bool imported = migration.retrieveAllCredentials(profile);
        EXPECT_EQ(imported, found >= 0) << found;
        // The search stops at the first hit, so a file under index 5 means six names were tried.
        // Without a hit all 16 are.
        const std::size_t tried = found >= 0 ? static_cast<std::size_t>(found) + 1 : 16;
        EXPECT_EQ(recording->names, std::vector<std::string>(names.begin(), names.begin() + tried)) << found;
        if (found < 0) {
            EXPECT_EQ(savFiles().size(), 1u) << "nothing deleted when nothing was found";
            continue;
        }
        // The stale profile's file and the one under the older name are both gone. The imported
        // credentials are already stored under the current address, so one file is left.
        EXPECT_EQ(savFiles(), std::vector<std::string>{fileOf(kAddress)}) << "every older file went";
        UserProfile read = profileOf(kAddress);
        ASSERT_TRUE(store->retrieveAllCredentials(read));
        std::set<std::uint32_t> ids;
        for (const auto& entry : *read.credentials) ids.insert(entry.first);
        // The unknown service without an authenticator adds nothing, so four elements give three
        // credentials.
        EXPECT_EQ(ids, (std::set<std::uint32_t>{1404, 1500, 3000}));
        EXPECT_EQ(plain(read.credentials->at(1404)->getSecurePassword()), "dep-pw");
        EXPECT_TRUE(read.credentials->at(1404)->getVerified());
        EXPECT_FALSE(read.credentials->at(1500)->getVerified()) << "no password: not verified";
        EXPECT_TRUE(read.credentials->at(1500)->getUserNameVerified());
        // This entry names the service Corvix, just like the one with 1500, but carries its own
        // authenticator. The number decides, so the two do not collide.
        EXPECT_EQ(read.credentials->at(3000)->getUsername(), "w") << "the authenticator wins over the service";
    }
}

TEST_F(CredentialsFileTest, DeprecatedLorvikCredentialsGoWhereThePresenceSettingsSay) {
    // The fallback counts only while the server type is not set. "Lorvik" with fallback "Nubra"
    // therefore gives 1200, and an unset type with the same fallback gives 1201. Upper or lower
    // case makes no difference.
    const struct {
        const char* presenceServerType;
        const char* fallBack;
        std::uint32_t id;
    } cases[] = {
        {"nubra", "", 1201}, {"NUBRA", "Lorvik", 1201}, {"", "Nubra", 1201}, {"Lorvik", "Nubra", 1200}, {"", "", 1200},
    };
    for (const auto& c : cases) {
        // Both keys are removed first, because a value left from the row before would otherwise
        // still be in force where this row leaves the setting out.
        provider->removeConfigKey(L"PresenceServerType");
        provider->removeConfigKey(L"FallBackAuthenticator");
        // An empty text in the table means the key stays unset, which is not tested as a key with
        // an empty value.
        if (*c.presenceServerType) setText(L"PresenceServerType", c.presenceServerType);
        if (*c.fallBack) setText(L"FallBackAuthenticator", c.fallBack);
        pump();
        const bool nubra = ConfigMigrationManager(provider).isPreMigrationSetupConfiguredForNubra();
        CredentialsMap map;
        // Works on a text and a map alone, with the presence decision passed in as a flag, so no
        // file or profile is needed here.
        CredentialsMigrationStore::parseDeprecatedCredentialsXml(
            draxel::SecureString(std::string("<c><cred><service>Lorvik</service><username>p</username></cred></c>")),
            map, nubra);
        ASSERT_EQ(map.size(), 1u);
        EXPECT_EQ(map.begin()->first, c.id) << c.presenceServerType << "/" << c.fallBack;
    }
}
