// The discovery configuration interface over the real configuration service
// and the real system service objects: domains and their origins, switch
// words, the call-control identifiers, credentials read and saved (on the
// dispatcher thread, never blocking a worker), and what discovery writes
// back to configuration.

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "ManualTestSupport.h"
#include "UserDataSystemService.h"
#include "configservice/ConfigService.h"
#include "locationdiscovery/DiscoveryConfigurationInterfaceImpl.h"
#include "system/UserProfileBuilder.h"
#include "zarvikcoreutils/TimeUtils.h"

using namespace DraxelUnified;
using discoverytest::plain;
using discoverytest::UserDataSystemService;
using Mode = CredentialsAuthorizationModeEnum::CredentialsAuthorizationMode;
using Origin = UserProfileEmailAddress::UserProfileEmailAddressOrigin;

namespace {

// The thread running the test body plays the dispatcher: work posted to the dispatcher runs when
// that thread calls pump(). Discovery reaches configuration and the system service through the one
// factory, so a test changes what discovery sees by changing `system` or the configuration, not
// discovery itself.
class DiscoveryConfigurationTest : public manualtest::ConfigServiceFixture {
protected:
    void SetUp() override {
        manualtest::ConfigServiceFixture::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so without this
        // check the lines below would go on to use a factory that may not have been set up.
        if (HasFatalFailure()) {
            return;
        }
        system = std::make_shared<UserDataSystemService>(factory);
        // Tests that need the system service gone register a null pointer under the same 1000.
        factory->setService<SystemService>(1000, system);
        discovery = std::make_unique<DiscoveryConfigurationInterfaceImpl>(factory);
    }

    void TearDown() override {
        // Reverse of SetUp: the interface goes first, then this fixture's reference to the
        // service, and the base last, because both objects were built on its factory.
        discovery.reset();
        system.reset();
        manualtest::ConfigServiceFixture::TearDown();
    }

    // Stored credentials of `id` with that user, secret, mode and verified flag.
    std::shared_ptr<CredentialsImpl> storeCredentials(unsigned id, const std::string& user, const std::string& secret,
                                                      Mode mode, bool verified) {
        // store() makes the id visible to GetCredentialsForService and returns the user profile
        // manager's own object. Setting values on it afterwards therefore changes what discovery
        // reads, even if discovery already holds the pointer. Call this on the dispatcher thread.
        auto credentials = system->store(id);
        credentials->setCredentials(user, draxel::SecureString(secret), mode, verified);
        return credentials;
    }

    // Runs `work` on another thread, pumping the dispatcher until it is done.
    void onWorker(const std::function<void()>& work) {
        // Written by the worker and polled by the test thread, so it has to be atomic. It is set
        // after `work` returns, which keeps the pumping going for as long as the worker may still
        // be waiting on the dispatcher.
        std::atomic<bool> done{false};
        std::thread worker([&] {
            work();
            done = true;
        });
        // Joining at once would deadlock when `work` waits for something that runs on the
        // dispatcher, since this thread is the dispatcher. The short sleep keeps the loop from
        // spinning.
        while (!done) {
            pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The join also makes everything the worker wrote, such as a captured result string,
        // visible to the test thread.
        worker.join();
    }

    std::shared_ptr<UserDataSystemService> system;
    std::unique_ptr<DiscoveryConfigurationInterfaceImpl> discovery;
};

std::string printed(DomainOrigin::Origin origin) {
    std::ostringstream out;
    out << origin;
    return out.str();
}

TEST(DomainOriginText, EveryOriginAndAnUnexpectedValue) {
    EXPECT_EQ("'ServicesDomain' Key from ConfigService", printed(DomainOrigin::SERVICES_DOMAIN_KEY));
    EXPECT_EQ("VoiceServicesDomain Key from ConfigService", printed(DomainOrigin::VOICE_SERVICES_DOMAIN_KEY));
    EXPECT_EQ("Email Address from UserInput", printed(DomainOrigin::EMAIL_ADDRESS_FROM_USER_INPUT));
    EXPECT_EQ("Windows User Principal Name (UPN)", printed(DomainOrigin::WINDOWS_UPN));
    EXPECT_EQ("Unknown Origin", printed(DomainOrigin::UNKNOWN_ORIGIN));
    // A number without a matching name must still print, with the number in the text, so that a
    // log line shows what was received.
    EXPECT_EQ("Unexpected value (9)", printed(static_cast<DomainOrigin::Origin>(9)));
}

TEST(EmailAddressParts, SplitAtTheLastAtSign) {
    draxellogger::LogCapture capture(draxellogger::Level::Warning);
    const struct {
        std::string text, username, domain, warning;
    } cases[] = {
        {"jane@corp.example", "jane", "corp.example", ""},
        {"first@second@corp.example", "first@second", "corp.example", ""},
        {"jane", "jane", "", "Malformed Email Address."},
        {"", "", "", "Email Address is blank."},
        {"jane@", "jane", "", ""},
    };
    for (const auto& c : cases) {
        // One capture serves all rows, and the checks below count its records, so the previous
        // row's warning has to go first.
        capture.clear();
        const UserProfileEmailAddressParser parser(c.text);
        EXPECT_EQ(c.username, parser.getUsername()) << c.text;
        EXPECT_EQ(c.domain, parser.getDomain()) << c.text;
        if (!c.warning.empty()) {
            // This must be fatal: the next lines index the first record, which does not exist if
            // nothing was logged.
            ASSERT_EQ(1u, capture.records().size()) << c.text;
            EXPECT_EQ(c.warning, capture.records()[0].message);
            EXPECT_EQ("UserProfileEmailAddressParser", capture.records()[0].function);
        } else {
            EXPECT_TRUE(capture.records().empty()) << c.text;
        }
    }
}

// The match is case sensitive and needs the at sign directly after the name. A bare "defaultuser"
// fails for want of the sign, and "defaultusers@" because another letter comes before it.
TEST(DefaultUser, OnlyTheDefaultNameFollowedByAnAtSign) {
    EXPECT_TRUE(UserProfileBuilder::isDefaultUser("defaultuser@corp.example"));
    EXPECT_TRUE(UserProfileBuilder::isDefaultUser("defaultuser@"));
    EXPECT_FALSE(UserProfileBuilder::isDefaultUser("defaultuser"));
    EXPECT_FALSE(UserProfileBuilder::isDefaultUser("DefaultUser@corp.example"));
    EXPECT_FALSE(UserProfileBuilder::isDefaultUser("defaultusers@corp.example"));
}

TEST_F(DiscoveryConfigurationTest, DomainAndItsOrigin) {
    const struct {
        std::wstring servicesDomain;
        UserProfileEmailAddress address;
        std::string domain;
        DomainOrigin::Origin origin;
        // Whether the system service is asked for the address at all. A configured services domain
        // wins outright, so the first row expects svc.example and no address read, although an
        // address is available.
        bool readsAddress;
        std::vector<std::string> warnings;
    } cases[] = {
        {L"svc.example",
         {"jane@corp.example", Origin::USER_PROVIDED},
         "svc.example",
         DomainOrigin::SERVICES_DOMAIN_KEY,
         false,
         {}},
        {L"",
         {"jane@corp.example", Origin::USER_PROVIDED},
         "corp.example",
         DomainOrigin::EMAIL_ADDRESS_FROM_USER_INPUT,
         true,
         {}},
        {L"", {"jane@ad.example", Origin::UPN}, "ad.example", DomainOrigin::WINDOWS_UPN, true, {}},
        {L"",
         {"jane@last.example", Origin::LAST_LOGGEDIN_USER},
         "last.example",
         DomainOrigin::UNKNOWN_ORIGIN,
         true,
         {}},
        {L"",
         {"first@second@corp.example", Origin::USER_PROVIDED},
         "corp.example",
         DomainOrigin::EMAIL_ADDRESS_FROM_USER_INPUT,
         true,
         {}},
        {L"",
         {"jane", Origin::USER_PROVIDED},
         "",
         DomainOrigin::EMAIL_ADDRESS_FROM_USER_INPUT,
         true,
         {"Malformed Email Address.", "Domain is not set. Edge Login may fail!!"}},
        {L"",
         {},
         "",
         DomainOrigin::UNKNOWN_ORIGIN,
         true,
         {"Email Address is not set.", "Unable to get the email address. Edge Login may fail!!"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address.address);
        // The two branches spell the key differently, yet both reach the same entry, as key lookup
        // ignores case. If the reset missed it, the second row would still see svc.example from
        // the first instead of corp.example.
        if (c.servicesDomain.empty()) {
            configService()->resetConfig(L"servicesDomain");
        } else {
            set(L"ServicesDomain", c.servicesDomain);
        }
        pump();
        system->address = c.address;
        // The list is used below as a sign that the address was read, so reads made for an earlier
        // row must not remain in it.
        system->addressThreads.clear();
        draxellogger::LogCapture capture(draxellogger::Level::Debug);
        const DomainData data = discovery->getDomain();
        EXPECT_EQ(c.domain, data.domain);
        EXPECT_EQ(c.origin, data.origin);
        EXPECT_EQ(c.readsAddress, !system->addressThreads.empty());
        // Checks that the listed warnings are present, not that they are the only ones. A blank
        // domain has two causes with different texts: an address that has no domain part, and no
        // address at all.
        for (const auto& warning : c.warnings) {
            EXPECT_TRUE(capture.contains(warning)) << warning;
        }
        // The result is logged even when the domain is blank, so this holds for the last two rows
        // as well.
        EXPECT_TRUE(capture.contains("Domain is set to: " + c.domain));
    }
}

TEST_F(DiscoveryConfigurationTest, AddressIsReadOnTheDispatcherForAWorker) {
    const pthread_t dispatcherThread = pthread_self();
    system->address = {"jane@corp.example", Origin::USER_PROVIDED};
    std::string seen;
    // getEmailAddress returns the address to its caller, so the worker has to wait until the
    // dispatcher has read it. That is why this goes through onWorker, which pumps, and not through
    // a plain thread and join.
    onWorker([&] { seen = discovery->getEmailAddress(); });
    EXPECT_EQ("jane@corp.example", seen);
    ASSERT_EQ(1u, system->addressThreads.size());
    // The service records the thread of each address read. Equality with the test thread shows
    // that the call was handed over and did not run on the worker.
    EXPECT_TRUE(pthread_equal(dispatcherThread, system->addressThreads[0]));

    // Without a system service there is no address.
    factory->setService<SystemService>(1000, std::shared_ptr<SystemService>());
    draxellogger::LogCapture capture(draxellogger::Level::Warning);
    // Called on the dispatcher thread itself, so no pumping is needed. The missing service gives a
    // blank address and a warning.
    EXPECT_EQ("", discovery->getEmailAddress());
    EXPECT_TRUE(capture.contains("System service instance is invalid."));
}

TEST_F(DiscoveryConfigurationTest, KeysAndSwitchWords) {
    // Plain values, read through whichever store holds them.
    EXPECT_EQ(DomainData("", DomainOrigin::VOICE_SERVICES_DOMAIN_KEY).origin,
              discovery->getVoiceServicesDomain().origin);
    // With the key absent the domain is blank, but the origin still names the voice services key.
    // Callers therefore have to test the domain, not the origin, to learn whether a value was
    // found.
    EXPECT_EQ("", discovery->getVoiceServicesDomain().domain);
    // The first key is stored in capitals and is still found, which shows again that the case of a
    // key does not matter.
    addServerStore({{L"VOICESERVICESDOMAIN", L"voice.example"},
                    {L"PresenceServerUrl", L"https://presence.example"},
                    {L"ServiceDiscoveryExcludedServices", L"LORVIK,NUBRA"}});
    EXPECT_EQ("voice.example", discovery->getVoiceServicesDomain().domain);
    EXPECT_EQ(DomainOrigin::VOICE_SERVICES_DOMAIN_KEY, discovery->getVoiceServicesDomain().origin);
    EXPECT_EQ("https://presence.example", discovery->getPresenceServerUrl());
    EXPECT_EQ("LORVIK,NUBRA", discovery->getExcludedServicesList());

    using Getter = bool (DiscoveryConfigurationInterfaceImpl::*)();
    // Each switch accepts one word, in any case: "on" for the email prompt and "true" for the
    // other two. Other words count as off, so "TRUE" does not enable the prompt, and "1" or "yes"
    // does not enable telephony-only discovery. An absent key is off too.
    const struct {
        std::wstring key;
        std::wstring value;  // empty: the key is absent
        Getter getter;
        bool expected;
    } cases[] = {
        {L"ServicesDomainSsoEmailPrompt", L"on",
         &DiscoveryConfigurationInterfaceImpl::getServicesDomainSsoEmailPromptEnabled, true},
        {L"ServicesDomainSsoEmailPrompt", L"ON",
         &DiscoveryConfigurationInterfaceImpl::getServicesDomainSsoEmailPromptEnabled, true},
        {L"ServicesDomainSsoEmailPrompt", L"TRUE",
         &DiscoveryConfigurationInterfaceImpl::getServicesDomainSsoEmailPromptEnabled, false},
        {L"ServicesDomainSsoEmailPrompt", L"",
         &DiscoveryConfigurationInterfaceImpl::getServicesDomainSsoEmailPromptEnabled, false},
        {L"TelephonyOnlyDiscovery", L"true", &DiscoveryConfigurationInterfaceImpl::getTelephonyOnlyDiscoveryEnabled,
         true},
        {L"TelephonyOnlyDiscovery", L"1", &DiscoveryConfigurationInterfaceImpl::getTelephonyOnlyDiscoveryEnabled,
         false},
        {L"TelephonyOnlyDiscovery", L"yes", &DiscoveryConfigurationInterfaceImpl::getTelephonyOnlyDiscoveryEnabled,
         false},
        {L"TelephonyOnlyDiscovery", L"", &DiscoveryConfigurationInterfaceImpl::getTelephonyOnlyDiscoveryEnabled, false},
        {L"Quelto_SDK_Mode", L"True", &DiscoveryConfigurationInterfaceImpl::getQueltoSDKModeEnabled, true},
        {L"Quelto_SDK_Mode", L"on", &DiscoveryConfigurationInterfaceImpl::getQueltoSDKModeEnabled, false},
        {L"Quelto_SDK_Mode", L"", &DiscoveryConfigurationInterfaceImpl::getQueltoSDKModeEnabled, false},
    };
    for (const auto& c : cases) {
        // Rows share keys, so an absent key must be reset explicitly or the value set by an
        // earlier row would answer.
        if (c.value.empty()) {
            configService()->resetConfig(c.key);
        } else {
            set(c.key, c.value);
        }
        pump();
        // A unique_ptr has no member-pointer operator, so the object is dereferenced first and the
        // getter is then called on it.
        EXPECT_EQ(c.expected, ((*discovery).*c.getter)())
            << ZarvikCoreUtils::toString(c.key) << "=" << ZarvikCoreUtils::toString(c.value);
    }
}

TEST_F(DiscoveryConfigurationTest, CallControlIdentifierFields) {
    storeCredentials(1000, "jdoe", "secret", CredentialsAuthorizationModeEnum::Password, true);
    // The domain is taken from the voice services domain, then the services domain, then the
    // address. The address counts as a generated default when it is defaultuser@ with origin
    // GENERATED, or when its origin is GENERATED_DEFAULT. In both cases the email is left blank,
    // yet the third row still gets its domain, corp.example, from that address. A UPN address is
    // kept as the email and only flagged.
    const struct {
        UserProfileEmailAddress address;
        std::wstring voiceDomain, servicesDomain, ssoPrompt;
        std::string email;
        bool defaultGenerated, upnGenerated, ssoPromptEnabled;
        std::string domain;
    } cases[] = {
        {{"jane@corp.example", Origin::USER_PROVIDED},
         L"voice.example",
         L"svc.example",
         L"ON",
         "jane@corp.example",
         false,
         false,
         true,
         "voice.example"},
        {{"defaultuser@corp.example", Origin::GENERATED},
         L"",
         L"svc.example",
         L"",
         "",
         true,
         false,
         false,
         "svc.example"},
        {{"someone@corp.example", Origin::GENERATED_DEFAULT}, L"", L"", L"", "", true, false, false, "corp.example"},
        {{"jane@ad.example", Origin::UPN}, L"", L"", L"off", "jane@ad.example", false, true, false, "ad.example"},
    };
    discovery->setUpnName("jane.doe@ad.example");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address.address);
        const std::pair<std::wstring, std::wstring> keys[] = {{L"VoiceServicesDomain", c.voiceDomain},
                                                              {L"servicesDomain", c.servicesDomain},
                                                              {L"ServicesDomainSsoEmailPrompt", c.ssoPrompt}};
        for (const auto& key : keys) {
            // A blank cell means the key is absent. Without the reset, voice.example from the
            // first row would decide the domain of the later ones.
            if (key.second.empty()) {
                configService()->resetConfig(key.first);
            } else {
                configService()->setConfig(key.first, key.second);
            }
        }
        // Lets work queued by the configuration changes run before discovery reads the keys.
        pump();
        system->address = c.address;
        const draxel::kelvo90::IdentifierInformation id = discovery->getKelvo90Identifier();
        EXPECT_EQ("jane.doe@ad.example", id.upn);
        EXPECT_EQ(c.email, id.email);
        EXPECT_EQ("jdoe", id.username);
        EXPECT_EQ(c.defaultGenerated, id.isDefaultGeneratedEmail);
        EXPECT_EQ(c.upnGenerated, id.isUpnGeneratedEmail);
        EXPECT_EQ(c.ssoPromptEnabled, id.servicesDomainSsoEmailPromptEnabled);
        EXPECT_EQ(c.domain, id.domain);
    }
}

TEST_F(DiscoveryConfigurationTest, UserIdentifiersAreLoggedMasked) {
    storeCredentials(1000, "jdoe", "secret", CredentialsAuthorizationModeEnum::Password, true);
    // The address and the UPN have different user parts, jane.roe and jane.doe, so a failure below
    // tells which of the two reached the log in clear.
    system->address = {"jane.roe@corp.example", Origin::USER_PROVIDED};
    discovery->setUpnName("jane.doe@ad.example");
    // Captures from Trace upwards, so the search for clear names also covers the most detailed
    // messages.
    draxellogger::LogCapture capture(draxellogger::Level::Trace);
    discovery->getKelvo90Identifier();
    EXPECT_TRUE(capture.contains("UPN Name: j***@ad.example"));
    EXPECT_TRUE(capture.contains("userProfileEmailAddress : j***@corp.example result: 0"));
    // Set once some record carries isGeneratedDefaultUser as its function, so the message about
    // the address can be traced to the check that wrote it.
    bool underItsName = false;
    for (const auto& record : capture.records()) {
        EXPECT_EQ(std::string::npos, record.message.find("jane.doe")) << record.message;
        EXPECT_EQ(std::string::npos, record.message.find("jane.roe")) << record.message;
        underItsName |= record.function == "isGeneratedDefaultUser";
    }
    EXPECT_TRUE(underItsName);
}

TEST_F(DiscoveryConfigurationTest, EdgeCredentialsAndTokenExpiry) {
    {
        draxellogger::LogCapture capture(draxellogger::Level::Warning);
        // Without stored credentials the result is blank, but tokenValid is still true. The flag
        // alone does not mean that there is a token.
        const DiscoveryCredentials none = discovery->getEdgeCredentials();
        EXPECT_TRUE(none.username.empty() && none.password.empty() && none.token.empty() && none.tokenValid);
        EXPECT_TRUE(capture.contains("Edge Credentials set do not exist."));
    }
    // Fetched lazily: a second read fetches again while none is held.
    auto stored = storeCredentials(1001, "jdoe", "token-1", CredentialsAuthorizationModeEnum::OAuth_SSO, true);
    const std::int64_t now = ZarvikCoreUtils::TimeUtils::getCurrentTimeInSeconds();
    // A token whose expiry equals the current second already counts as expired. The clock may move
    // on between taking `now` and the read, which leaves the first two rows expired and is far too
    // little to reach the 3600 seconds of the last.
    const struct {
        std::int64_t expiry;
        bool valid;
    } cases[] = {{now, false}, {now - 10, false}, {now + 3600, true}};
    for (const auto& c : cases) {
        // Changes the shared credentials object in place. The following read must show the new
        // expiry, so validity is worked out on each read and not remembered from the first.
        stored->setExpiryTime(static_cast<std::int32_t>(c.expiry));
        const DiscoveryCredentials read = discovery->getEdgeCredentials();
        EXPECT_EQ("jdoe", read.username);
        // In OAuth_SSO mode the stored secret is delivered as the token and the password stays
        // blank.
        EXPECT_EQ("token-1", plain(read.token));
        EXPECT_TRUE(read.password.empty());
        EXPECT_EQ(c.valid, read.tokenValid) << c.expiry - now;
    }

    // The object still exists but holds nothing, which is reported with a different warning from
    // credentials that were not found.
    stored->clear();
    draxellogger::LogCapture capture(draxellogger::Level::Warning);
    discovery->getEdgeCredentials();
    EXPECT_TRUE(capture.contains("The Edge Credentials are blank."));
}

TEST_F(DiscoveryConfigurationTest, CallControlAuthenticator) {
    {
        draxellogger::LogCapture capture(draxellogger::Level::Warning);
        EXPECT_FALSE(discovery->getKelvo90Authenticator().isAuthenticatorSet());
        EXPECT_TRUE(capture.contains("Kelvo90 Credentials set do not exist."));
        EXPECT_EQ("", discovery->getUsername());
        EXPECT_TRUE(capture.contains("The username is empty."));
    }
    auto stored = storeCredentials(1000, "jdoe", "pass-1", CredentialsAuthorizationModeEnum::Password, true);
    // The mode decides where the one stored secret goes: Password fills `password` and leaves the
    // token blank, and OAuth_SSO below does the opposite. Filling both would leave the caller
    // unable to tell which to use.
    auto password = discovery->getKelvo90Authenticator();
    EXPECT_EQ("jdoe", password.username);
    EXPECT_EQ("pass-1", plain(password.password));
    EXPECT_TRUE(password.oauthToken.empty());

    // The same object switches mode between two reads, so the authenticator has to be built anew
    // from the current mode each time.
    stored->setCredentials("jdoe", draxel::SecureString("token-1"), CredentialsAuthorizationModeEnum::OAuth_SSO, true);
    auto token = discovery->getKelvo90Authenticator();
    EXPECT_EQ("token-1", plain(token.oauthToken));
    EXPECT_TRUE(token.password.empty());

    // Stored but blank credentials give an authenticator that is not set, just as missing ones do.
    // Only the warning tells the two cases apart.
    stored->setCredentials("", draxel::SecureString(), CredentialsAuthorizationModeEnum::Password, false);
    draxellogger::LogCapture capture(draxellogger::Level::Warning);
    EXPECT_FALSE(discovery->getKelvo90Authenticator().isAuthenticatorSet());
    EXPECT_TRUE(capture.contains("The Kelvo90 Authenticator is blank."));
}

TEST_F(DiscoveryConfigurationTest, SavingFromAWorkerReturnsBeforeTheSystemServiceChanges) {
    const pthread_t dispatcherThread = pthread_self();
    // Both start unverified and with an old secret, so the checks can tell the state before the
    // saves from the state after them.
    auto edge = storeCredentials(1001, "jdoe", "old", CredentialsAuthorizationModeEnum::Password, false);
    auto kelvo = storeCredentials(1000, "jdoe", "old", CredentialsAuthorizationModeEnum::Password, false);

    DiscoveryCredentials read;
    // A plain thread is used on purpose, as onWorker would pump. If one of these calls waited for
    // the dispatcher, the join below would never return.
    std::thread worker([&] {
        // Discovery reads on its own thread.
        discovery->initCredentials();
        read = discovery->getEdgeCredentials();
        DiscoveryCredentials credentials;
        credentials.username = "jdoe";
        credentials.password = draxel::SecureString("edge-new");
        discovery->saveEdgeCredentials(credentials, true);
        draxel::kelvo90::KelvoCredentials call;
        call.authentication.username = "jdoe";
        call.authentication.password = draxel::SecureString("kelvo-new");
        discovery->saveKelvo90Credentials(call, true);
    });
    worker.join();  // returned without the dispatcher having run anything
    // Reading the credentials needs no dispatcher, so the worker got the stored secret at once. It
    // is still the old one because neither save has run yet.
    EXPECT_EQ("old", plain(read.password));
    EXPECT_TRUE(system->updates.empty());
    EXPECT_FALSE(edge->getVerified());
    EXPECT_EQ("old", plain(kelvo->getSecurePassword()));

    // The interface may be gone before the saves run.
    discovery.reset();
    // Runs the queued saves after the interface is destroyed, so they must own everything they use
    // and must not reach back into it.
    pump();
    // Fatal because both entries are indexed next. Their order is the order of the save calls: the
    // edge gateway's 1001 first, then 1000.
    ASSERT_EQ(2u, system->updates.size());
    EXPECT_EQ(1001u, system->updates[0].authenticatorId);
    EXPECT_EQ(1000u, system->updates[1].authenticatorId);
    for (const auto& update : system->updates) {
        EXPECT_TRUE(pthread_equal(dispatcherThread, update.thread));
        EXPECT_TRUE(update.verified);
    }
    EXPECT_TRUE(edge->getVerified());
    // The relay passes the values on to the user profile manager's objects, which `edge` and
    // `kelvo` point to, so the effect is visible there and not just in the recorded calls.
    EXPECT_EQ("edge-new", plain(edge->getSecurePassword()));
    EXPECT_EQ("kelvo-new", plain(kelvo->getSecurePassword()));
}

TEST_F(DiscoveryConfigurationTest, WhatASaveWrites) {
    // UPDATE goes through the service's relay and replaces user, secret and flag, leaving one
    // entry in `updates`. VERIFY changes just the verified flag on the stored object and leaves no
    // entry. NOTHING does neither.
    enum Write { NOTHING, UPDATE, VERIFY };
    const struct {
        bool stored;
        std::string storedUser;
        Mode mode;
        bool storedVerified;
        std::string user;
        bool verified;
        Write write;
    } cases[] = {
        // Unverifying what is already unverified for the same user (any case).
        {true, "JDoe", CredentialsAuthorizationModeEnum::Password, false, "jdoe", false, NOTHING},
        {true, "JDoe", CredentialsAuthorizationModeEnum::OAuth_SSO, false, "jdoe", false, NOTHING},
        {true, "jdoe", CredentialsAuthorizationModeEnum::Password, true, "jdoe", false, UPDATE},
        {true, "jdoe", CredentialsAuthorizationModeEnum::Password, false, "jdoe", true, UPDATE},
        {true, "other", CredentialsAuthorizationModeEnum::Password, false, "jdoe", false, UPDATE},
        // Token sign-on credentials are only verified; other modes are replaced.
        {true, "jdoe", CredentialsAuthorizationModeEnum::OAuth_SSO, false, "jdoe", true, VERIFY},
        {true, "jdoe", CredentialsAuthorizationModeEnum::OAuth_SSO, true, "jdoe", false, VERIFY},
        {true, "jdoe", CredentialsAuthorizationModeEnum::Nubra_SSO, false, "jdoe", true, UPDATE},
        {false, "", CredentialsAuthorizationModeEnum::Password, false, "jdoe", true, NOTHING},
    };
    unsigned id = 1000;
    for (const auto& c : cases) {
        // The ids run from 1001 to 1009, so credentials left by one row cannot influence the next.
        ++id;  // a fresh authenticator per case
        SCOPED_TRACE(id);
        std::shared_ptr<CredentialsImpl> stored;
        if (c.stored) {
            stored = storeCredentials(id, c.storedUser, "stored-secret", c.mode, c.storedVerified);
        }
        system->updates.clear();
        DiscoveryCredentials credentials;
        credentials.username = c.user;
        credentials.password = draxel::SecureString("new-secret");
        draxellogger::LogCapture capture(draxellogger::Level::Debug);
        // Calls the dispatcher step directly, with the id as a parameter, because the public save
        // methods take no id. The cast lets the rows use ids beyond the two that discovery itself
        // saves to.
        discovery->saveCredentialsInDispatcherThread(
            credentials, c.verified, static_cast<SystemServiceAuthenticatorIdsEnum::SystemServiceAuthenticatorIds>(id));
        pump();
        EXPECT_EQ(c.write == UPDATE ? 1u : 0u, system->updates.size());
        // This message belongs to one case: stored credentials, already unverified, same user,
        // asked to be unverified. That check comes before the look at the mode, which is why the
        // OAuth_SSO row with these values also writes nothing.
        EXPECT_EQ(
            c.write == NOTHING && c.stored,
            capture.contains("The user we are attempting to unverify is already unverified. Not attempting update."));
        // Nothing was stored for this row, so the checks below would go through a null pointer.
        if (!stored) {
            EXPECT_TRUE(capture.contains("Kelvo90 Credentials are saved."));
            continue;
        }
        const bool changed = c.write != NOTHING;
        // For example, the row that unverifies a verified OAuth_SSO user ends with the flag false,
        // the user name unchanged and no recorded update.
        EXPECT_EQ(changed ? c.verified : c.storedVerified, stored->getVerified());
        EXPECT_EQ(c.write == UPDATE ? c.user : c.storedUser, stored->getUsername());
        if (c.write == UPDATE) {
            EXPECT_EQ("new-secret", plain(stored->getSecurePassword()));
        }
    }
    // The edge gateway's label.
    storeCredentials(1001, "jdoe", "s", CredentialsAuthorizationModeEnum::Password, true);
    draxellogger::LogCapture capture(draxellogger::Level::Debug);
    DiscoveryCredentials credentials;
    credentials.username = "jdoe";
    // Called on the dispatcher thread, so the save runs at once. The messages are expected without
    // a pump() in between, unlike in the worker test.
    discovery->saveEdgeCredentials(credentials, true);
    EXPECT_TRUE(capture.contains("Edge login Credentials are saved."));
    EXPECT_TRUE(
        capture.contains("Running On Disptacher Thread. Calling Directly to save Edge Credentials, verified 1"));
}

TEST_F(DiscoveryConfigurationTest, SavedDiscoveryInformationIsVisibleThroughTheConfigurationService) {
    discovery->saveManualPresenceServerTypeToConfigStore(L"LORVIK");
    EXPECT_EQ(L"LORVIK", value(L"DiscoveredPresenceServerType"));

    // The order of the list matters: the first server goes to the key without a number and the
    // second to the key ending in 2. No key ending in 1 is checked here.
    std::vector<ConnectionInformation> connections{{5222, "presence-a.example", "_lorviklogin", "internal", "_tcp"},
                                                   {5222, "presence-b.example", "_lorviklogin", "internal", "_tcp"}};
    discovery->saveServiceDiscoveryInfoToConfigStore({ServiceInformation(ServiceRecord::LORVIK, connections)});
    EXPECT_EQ(L"presence-a.example", value(L"PresenceServerAddress"));
    EXPECT_EQ(L"presence-b.example", value(L"PresenceServerAddress2"));
}

TEST_F(DiscoveryConfigurationTest, FastLogin) {
    draxellogger::LogCapture capture(draxellogger::Level::Warning);
    // No fast login object has been set yet, so the answer is false with a warning, not a failure.
    EXPECT_FALSE(discovery->isFastLoginEnabled());
    EXPECT_TRUE(capture.contains("UserProfileManager instance is invalid."));
    system->fastLogin = std::make_shared<discoverytest::FastLoginSwitch>(true);
    EXPECT_TRUE(discovery->isFastLoginEnabled());
    // Replacing the object changes the next answer, so discovery must ask the system service each
    // time and not keep the first result.
    system->fastLogin = std::make_shared<discoverytest::FastLoginSwitch>(false);
    EXPECT_FALSE(discovery->isFastLoginEnabled());

    factory->setService<SystemService>(1000, std::shared_ptr<SystemService>());
    EXPECT_FALSE(discovery->isFastLoginEnabled());
    // The switch was already off, so false alone would prove nothing about the missing service.
    // This warning shows which path was taken.
    EXPECT_TRUE(capture.contains("System service instance is invalid."));
}

}  // namespace
