// The profile address, its origins and the rules that build it from earlier
// sign-ins, and the generator over the real configuration service.

#include <gtest/gtest.h>

#include "CredentialsTestSupport.h"
#include "system/UserProfileBuilder.h"

using DraxelUnified::UserProfileBuilder;
using DraxelUnified::UserProfileEmailAddress;
using DraxelUnified::UserProfileGenerator;
using Origin = UserProfileEmailAddress::UserProfileEmailAddressOrigin;

TEST(UserProfileAddressTest, RulesBuildTheAddressAndItsOrigin) {
    // A row gives the five inputs in the order the builder takes them, then the expected address
    // and origin. Two rows that differ in a single input show which rule takes precedence.
    const struct {
        const char* what;
        const char* lastUser;
        bool lorvik;
        const char* presence;
        const char* services;
        const char* mobile;
        const char* address;
        Origin origin;
    } cases[] = {
        {"address as it is", "jane@corp.test", false, "p.test", "s.test", "m@mob.test", "jane@corp.test",
         UserProfileEmailAddress::LAST_LOGGEDIN_USER},
        {"on-premises presence: user part + services domain", "jane@corp.test", true, "p.test", "s.test", "",
         "jane@s.test", UserProfileEmailAddress::GENERATED},
        {"on-premises presence: user part + presence domain", "jane@corp.test", true, "p.test", "", "", "jane@p.test",
         UserProfileEmailAddress::GENERATED},
        {"on-premises presence, no domain", "jane@corp.test", true, "", "", "", "", UserProfileEmailAddress::UNKNOWN},
        {"plain user name + services domain", "jane", false, "p.test", "s.test", "", "jane@s.test",
         UserProfileEmailAddress::LAST_LOGGEDIN_USER},
        {"plain user name + presence domain", "jane", false, "p.test", "", "", "jane@p.test",
         UserProfileEmailAddress::LAST_LOGGEDIN_USER},
        {"mobile profile", "", false, "p.test", "", "m@mob.test", "m@mob.test",
         UserProfileEmailAddress::LAST_FROM_MOBILE_DISCOVERY},
        {"services domain disables the mobile profile", "", false, "", "s.test", "m@mob.test", "defaultuser@s.test",
         UserProfileEmailAddress::GENERATED_DEFAULT},
        {"mobile profile that is no address", "", false, "p.test", "", "mobile", "defaultuser@p.test",
         UserProfileEmailAddress::GENERATED_DEFAULT},
        {"default user without domain", "", false, "", "", "", "", UserProfileEmailAddress::UNKNOWN},
        {"trimmed", "  jane  ", false, "", " s.test", "", "jane  @ s.test",
         UserProfileEmailAddress::LAST_LOGGEDIN_USER},
        {"trimmed address", "  jane@corp.test \t", false, "", "", "", "jane@corp.test",
         UserProfileEmailAddress::LAST_LOGGEDIN_USER},
    };
    for (const auto& c : cases) {
        const UserProfileEmailAddress built =
            UserProfileBuilder::buildUserProfileEmailAddress(c.lastUser, c.lorvik, c.presence, c.services, c.mobile);
        EXPECT_EQ(built.address, c.address) << c.what;
        EXPECT_EQ(built.origin, c.origin) << c.what;
    }
    EXPECT_TRUE(UserProfileBuilder::isDefaultUser(
        UserProfileBuilder::buildUserProfileEmailAddress("", false, "", "corp.test", "").address));
}

TEST(UserProfileAddressTest, OriginNamesDefaultUserAndSuggestedUserName) {
    // The position of a name is its numeric value. These numbers are what the configuration stores
    // as the origin, so reordering the enumeration would change the meaning of saved profiles.
    const char* const names[] = {"USER_PROVIDED", "LAST_LOGGEDIN_USER", "LAST_FROM_MOBILE_DISCOVERY",
                                 "GENERATED",     "GENERATED_DEFAULT",  "UPN"};
    for (int value = 0; value < 6; ++value) {
        EXPECT_EQ(UserProfileEmailAddress::asString(value), names[value]);
        EXPECT_EQ(UserProfileEmailAddress::fromString(names[value]), value);
        // The last three origins, 3 to 5, count as generated; an address typed in, taken from the
        // last sign-in or found by mobile discovery does not.
        EXPECT_EQ(UserProfileEmailAddress(std::string("a@b"), static_cast<Origin>(value)).isGenerated(),
                  value >= 3 && value <= 5)
            << value;
    }
    // Numbers outside the range, on either side, get the name "UNKNOWN" instead of reading past
    // the table.
    EXPECT_EQ(UserProfileEmailAddress::asString(9), "UNKNOWN");
    EXPECT_EQ(UserProfileEmailAddress::asString(-1), "UNKNOWN");
    // Names are read without regard to case, and an empty text gives UNKNOWN.
    EXPECT_EQ(UserProfileEmailAddress::fromString("upn"), UserProfileEmailAddress::UPN);
    EXPECT_EQ(UserProfileEmailAddress::fromString(""), UserProfileEmailAddress::UNKNOWN);
    EXPECT_EQ(UserProfileEmailAddress::fromString("UNKNOWN"), UserProfileEmailAddress::UNKNOWN);
    const UserProfileEmailAddress none;
    EXPECT_TRUE(none.address.empty());
    EXPECT_EQ(none.origin, UserProfileEmailAddress::UNKNOWN);

    // The test is for the prefix "defaultuser@", with the at sign and in this exact case. A bare
    // "defaultuser" is an ordinary user name.
    EXPECT_TRUE(UserProfileBuilder::isDefaultUser("defaultuser@"));
    EXPECT_FALSE(UserProfileBuilder::isDefaultUser("defaultuser"));
    EXPECT_FALSE(UserProfileBuilder::isDefaultUser("DefaultUser@corp.test"));

    // The suggestion is what the user would type, not the profile address: "jane" stays "jane"
    // even with a services domain. The mobile profile replaces it in the two rows where the
    // services domain is empty and the last name is either a plain one or marked on-premises.
    // Without a last user the suggestion is empty, not the default user.
    const struct {
        const char* lastUser;
        bool lorvik;
        const char* services;
        const char* mobile;
        const char* suggested;
    } suggestions[] = {
        {"jane@corp.test", false, "s.test", "m@mob.test", "jane@corp.test"},
        {"jane@corp.test", true, "", "m@mob.test", "m@mob.test"},
        {"jane@corp.test", true, "s.test", "m@mob.test", "jane@corp.test"},
        {"jane", false, "", "m@mob.test", "m@mob.test"},
        {"jane", false, "s.test", "m@mob.test", "jane"},
        {"", false, "s.test", "", ""},
    };
    for (const auto& s : suggestions) {
        EXPECT_EQ(UserProfileBuilder::buildSuggestedUsername(s.lastUser, s.lorvik, s.services, s.mobile), s.suggested)
            << s.lastUser << " " << s.services;
    }
}

// Adds nothing to the shared fixture; the name groups the tests that need its configuration
// provider.
class UserProfileGeneratorTest : public credtest::CredentialsFixture {};

TEST_F(UserProfileGeneratorTest, ReadsTheFiveKeysOfTheConfigurationService) {
    // One generator serves the whole test. It has to read the keys again on each request, or the
    // later changes would not show.
    UserProfileGenerator generator(provider);
    EXPECT_EQ(generator.getGeneratedUserProfileEmailAddress().origin, UserProfileEmailAddress::UNKNOWN)
        << "nothing configured: no domain for the default user";
    EXPECT_EQ(generator.getGeneratedSuggestedUsername(), "");

    setText(L"LastLoggedInUserName", "jane@corp.test");
    setText(L"PresenceServerType", "lorvik");
    setText(L"servicesDomain", "s.test");
    UserProfileEmailAddress built = generator.getGeneratedUserProfileEmailAddress();
    // The server type "lorvik" turns on the on-premises rule, so the domain is replaced. The
    // suggestion keeps the full last name, because a services domain is set.
    EXPECT_EQ(built.address, "jane@s.test");
    EXPECT_EQ(built.origin, UserProfileEmailAddress::GENERATED);
    EXPECT_EQ(generator.getGeneratedSuggestedUsername(), "jane@corp.test");

    // Any change away from the on-premises type brings the last address back untouched, although
    // the services domain is still there.
    setText(L"PresenceServerType", "Nubra");
    built = generator.getGeneratedUserProfileEmailAddress();
    EXPECT_EQ(built.address, "jane@corp.test");
    EXPECT_EQ(built.origin, UserProfileEmailAddress::LAST_LOGGEDIN_USER);

    // Both removals are needed for the mobile profile to be used: a last user goes before it, and
    // a services domain rules it out.
    provider->removeConfigKey(L"LastLoggedInUserName");
    provider->removeConfigKey(L"servicesDomain");
    setText(L"PresenceDomain", "p.test");
    setText(L"previousMobileDiscoveryProfile", "m@mob.test");
    pump();
    built = generator.getGeneratedUserProfileEmailAddress();
    EXPECT_EQ(built.address, "m@mob.test");
    EXPECT_EQ(built.origin, UserProfileEmailAddress::LAST_FROM_MOBILE_DISCOVERY);
    EXPECT_EQ(generator.getGeneratedSuggestedUsername(), "m@mob.test");
}
