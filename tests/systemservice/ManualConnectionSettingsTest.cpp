// Manual connection settings over the real configuration service: the
// selectable list kept across rebuilds, the selection key, switching
// authenticators and the settings entries.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "ManualConnectionSettingsImpl.h"
#include "ManualTestSupport.h"
#include "StartupHandlerImpl.h"
#include "servicesframework/UnifiedException.h"
#include "systemservice/records/AuthenticatorInfoImpl.h"
#include "systemservice/records/ConnectionSettingsEntryImpl.h"

using namespace DraxelUnified;

namespace {

// Replaces the start-up configuration with one that lists the given authenticators. Entries go in
// as they are, without XML escaping, so they must be plain text. Each is written with blanks
// around it, for example "<authenticator> 1200 </authenticator>", which the reader has to ignore
// for the id to be found. A handler that has already read the file needs ResetConfig to see the
// new one.
void writeStartupConfig(const std::vector<std::string>& authenticators) {
    std::string text =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<StartupHandlerConfig>\n"
        "  <selectableAuthenticators>\n";
    for (const auto& entry : authenticators) {
        text += "    <authenticator> " + entry + " </authenticator>\n";
    }
    text +=
        "  </selectableAuthenticators>\n  <startFeatureSets><featureSet>1300</featureSet></startFeatureSets>\n"
        "</StartupHandlerConfig>\n";
    const std::string path = ZarvikCoreUtils::FileUtils::getResourcesDirectory() + "/StartupHandlerConfig.xml";
    // An output stream does not create missing directories, so this must happen before the file is
    // opened.
    ZarvikCoreUtils::FileUtils::createParentDirectory(path);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // The stream is closed on return, so the whole text is in the file before a caller makes the
    // handler read it.
    out << text;
}

// Counts changes of the selection and ignores the rest, so a test can tell a real selection from a
// mere rebuild of the list.
class SelectionObserver : public ManualConnectionSettingsObserver {
public:
    void OnInfoChanged() override {}
    void OnGuidChanged() override {}
    void OnSelectedAuthenticatorChanged() override { ++selected; }
    void OnSelectableAuthenticatorsChanged(ManualConnectionSettingsImpl::InfoList,
                                           ManualConnectionSettingsImpl::InfoList) override {}
    int selected = 0;
};

// Counts only the switches between default and own settings.
class InfoObserver : public AuthenticatorInfoObserver {
public:
    void OnInfoChanged() override {}
    void OnGuidChanged() override {}
    void OnAuthenticatorIdChanged() override {}
    void OnDisplayNameChanged() override {}
    void OnUseDefaultConnectionSettingsChanged() override { ++useDefault; }
    void OnConnectionSettingsChanged(AuthenticatorInfoImpl::EntryList, AuthenticatorInfoImpl::EntryList) override {}
    int useDefault = 0;
};

// Counts only the general change notification of an entry; value and mandatory changes are watched
// through the notifiers instead.
class EntryObserver : public ConnectionSettingEntryObserver {
public:
    void OnInfoChanged() override { ++info; }
    void OnGuidChanged() override {}
    void OnDisplayNameChanged() override {}
    void OnValueChanged() override {}
    void OnMandatoryChanged() override {}
    int info = 0;
};

class ManualConnectionSettingsTest : public manualtest::ConfigServiceFixture {
protected:
    // The base class has to run first, as the factory is used right after it. Each key is given as
    // its display name, its configuration key and whether it is mandatory. 1200 has two keys, of
    // which only the address is mandatory, and 1201 has one, so the tests can see which keys a
    // switch clears.
    void SetUp() override {
        ConfigServiceFixture::SetUp();
        factory->setAuthenticator(
            1200, "LORVIK", "Presence server",
            std::make_shared<manualtest::KeyedAuthenticator>(std::vector<AuthenticatorKeyInfo>{
                {"Server address", "PresenceServerAddress", true}, {"Domain", "ManualPresenceDomain", false}}));
        factory->setAuthenticator(1201, "Nubra", "Cloud service",
                                  std::make_shared<manualtest::KeyedAuthenticator>(
                                      std::vector<AuthenticatorKeyInfo>{{"Service URL", "PresenceServerUrl", true}}));
        // One entry is an id and the other a name, written in lower case although the
        // authenticator is registered as "Nubra".
        writeStartupConfig({"1200", "nubra"});
        handler = std::make_shared<StartupHandlerImpl>(factory);
        settings = std::make_shared<ManualConnectionSettingsImpl>(factory, handler);
        // Only a weak pointer is handed over; the fixture's observer member is what keeps the
        // observer alive.
        settings->addObserver(std::weak_ptr<ManualConnectionSettingsObserver>(observer));
    }

    std::shared_ptr<AuthenticatorInfo> listed(unsigned int id) {
        for (const auto& info : *settings->getSelectableAuthenticators()) {
            if (info->getAuthenticatorId() == id) {
                return info;
            }
        }
        // Null says that the id is not listed, which one test expects for 1300.
        return nullptr;
    }

    // Values are matched to the entries by position, so their number and order must follow the
    // keys the authenticator was registered with. A wrong count ends this helper, but not the test
    // that called it.
    void setEntries(const std::shared_ptr<AuthenticatorInfo>& info, const std::vector<std::string>& values) {
        auto entries = info->getConnectionSettings();
        ASSERT_EQ(values.size(), entries->size());
        for (std::size_t i = 0; i < values.size(); ++i) {
            (*entries)[i]->setValue(values[i]);
        }
        // Lets the notifications and other work queued by the writes run, so callers see the
        // settled state.
        pump();
    }

    std::shared_ptr<StartupHandlerImpl> handler;
    std::shared_ptr<ManualConnectionSettingsImpl> settings;
    std::shared_ptr<SelectionObserver> observer = std::make_shared<SelectionObserver>();
};

TEST_F(ManualConnectionSettingsTest, RebuildKeepsTheObjectsOfListedAuthenticators) {
    auto first = settings->getSelectableAuthenticators();
    ASSERT_EQ(2u, first->size());
    // Holds references of its own, so the objects can still be compared and used after the list
    // has dropped one of them.
    const std::vector<std::shared_ptr<AuthenticatorInfo>> kept(first->begin(), first->end());
    EXPECT_EQ(1200u, kept[0]->getAuthenticatorId());
    EXPECT_EQ(1201u, kept[1]->getAuthenticatorId());  // "nubra" resolved by name
    EXPECT_EQ("Presence server", kept[0]->getDisplayName());

    auto second = settings->getSelectableAuthenticators();
    // Each query builds a new list, but the objects in it are the earlier ones. Observers and
    // GUIDs tied to an authenticator therefore survive a rebuild.
    EXPECT_NE(first.get(), second.get());
    ASSERT_EQ(2u, second->size());
    EXPECT_EQ(kept[0].get(), (*second)[0].get());
    EXPECT_EQ(kept[1].get(), (*second)[1].get());
    EXPECT_EQ(kept[0]->getGuid(), (*second)[0]->getGuid());
    EXPECT_EQ(kept[1]->getGuid(), (*second)[1]->getGuid());

    // The start-up configuration drops 1201: only the 1200 object stays listed.
    writeStartupConfig({"1200", "unknown-name", ""});
    // Makes the handler read the rewritten file. The unknown name and the empty entry are skipped
    // without an error, which leaves one authenticator out of three entries.
    handler->ResetConfig();
    auto third = settings->getSelectableAuthenticators();
    ASSERT_EQ(1u, third->size());
    EXPECT_EQ(kept[0]->getGuid(), (*third)[0]->getGuid());
    EXPECT_EQ(1201u, kept[1]->getAuthenticatorId());  // the caller's object lives on
    // Rebuilding the list, even with an authenticator gone, is not reported as a change of
    // selection.
    EXPECT_EQ(0, observer->selected);
}

TEST_F(ManualConnectionSettingsTest, SelectionKeyReadsAsAnIdOrNothing) {
    EXPECT_FALSE(settings->getSelectedAuthenticator());
    // Zero, plain text, a number with trailing characters and a negative number all count as no
    // selection; "12x" is not read as 12.
    for (const wchar_t* text : {L"0", L"abc", L"12x", L"-5"}) {
        set(L"ManuallySelectedAuthenticator", text);
        EXPECT_FALSE(settings->getSelectedAuthenticator()) << ZarvikCoreUtils::toString(text);
    }
    set(L"ManuallySelectedAuthenticator", L"1201");
    auto selected = settings->getSelectedAuthenticator();
    ASSERT_TRUE(selected);
    // For a listed id the selection is the listed object itself and not a second one with the same
    // id.
    EXPECT_EQ(listed(1201).get(), selected.get());

    // An id the start-up configuration does not list: a new, unlisted object.
    set(L"ManuallySelectedAuthenticator", L"1300");
    selected = settings->getSelectedAuthenticator();
    ASSERT_TRUE(selected);
    EXPECT_EQ(1300u, selected->getAuthenticatorId());
    // Selecting an unlisted id does not add it to the list.
    EXPECT_FALSE(listed(1300));
}

TEST_F(ManualConnectionSettingsTest, SelectingAnotherAuthenticatorClearsThePreviousSettings) {
    auto presence = listed(1200);
    auto cloud = listed(1201);
    settings->setSelectedAuthenticator(presence);
    pump();
    EXPECT_EQ(L"1200", value(L"ManuallySelectedAuthenticator"));
    setEntries(presence, {"lorvik.example.org", "example.org"});
    // Entries write to the configuration whether or not their authenticator is selected, so the
    // next one can be set up before the switch.
    setEntries(cloud, {"https://cloud.example.org"});
    EXPECT_FALSE(presence->getUseDefaultConnectionSettings());

    settings->setSelectedAuthenticator(cloud);
    pump();
    EXPECT_EQ(L"1201", value(L"ManuallySelectedAuthenticator"));
    // Both keys must lose the user's value, not merely hold an empty one: overridden tells whether
    // a user value is still there, and value shows what is in effect.
    for (const wchar_t* key : {L"PresenceServerAddress", L"ManualPresenceDomain"}) {
        EXPECT_FALSE(overridden(key)) << ZarvikCoreUtils::toString(key);
        EXPECT_EQ(L"", value(key)) << ZarvikCoreUtils::toString(key);
    }
    EXPECT_TRUE(presence->getUseDefaultConnectionSettings());
    // The settings of the authenticator selected now stay.
    EXPECT_EQ(L"https://cloud.example.org", value(L"PresenceServerUrl"));
    // One for each call of setSelectedAuthenticator; writing the entries in between adds none.
    EXPECT_EQ(2, observer->selected);
}

TEST_F(ManualConnectionSettingsTest, ReselectingTheSameIdKeepsItsSettings) {
    auto cloud = listed(1201);
    settings->setSelectedAuthenticator(cloud);
    pump();
    setEntries(cloud, {"https://cloud.example.org"});

    // The very object, the listed object found again, and an object of the
    // same id made elsewhere: none of them is a change of authenticator.
    const std::vector<std::shared_ptr<AuthenticatorInfo>> same = {
        cloud, settings->getSelectedAuthenticator(), std::make_shared<AuthenticatorInfoImpl>(factory, 1201)};
    // The id is what counts: the third object is not the listed one, yet as its id is 1201 too,
    // selecting it clears nothing.
    for (const auto& info : same) {
        settings->setSelectedAuthenticator(info);
        pump();
        EXPECT_EQ(L"https://cloud.example.org", value(L"PresenceServerUrl"));
        EXPECT_TRUE(overridden(L"PresenceServerUrl"));
        EXPECT_EQ(L"1201", value(L"ManuallySelectedAuthenticator"));
    }
    // The first selection and the three repeats make four. Observers are told of every call, even
    // when the id stays the same.
    EXPECT_EQ(4, observer->selected);

    // An unlisted selection re-selected through a second object keeps its settings too.
    set(L"ManuallySelectedAuthenticator", L"1300");
    factory->setAuthenticator(1300, std::make_shared<manualtest::KeyedAuthenticator>(
                                        std::vector<AuthenticatorKeyInfo>{{"Host", "ManualHost1300", true}}));
    // Sets the value through one object for 1300 and then selects another of the same id. No
    // listed object ties the two together here, so the setting survives only if ids are compared.
    setEntries(settings->getSelectedAuthenticator(), {"host-1300"});
    settings->setSelectedAuthenticator(std::make_shared<AuthenticatorInfoImpl>(factory, 1300));
    pump();
    EXPECT_EQ(L"host-1300", value(L"ManualHost1300"));
}

TEST_F(ManualConnectionSettingsTest, ClearingTheSelectionClearsEveryListedAuthenticator) {
    settings->setSelectedAuthenticator(listed(1200));
    pump();
    setEntries(listed(1200), {"lorvik.example.org", "example.org"});
    setEntries(listed(1201), {"https://cloud.example.org"});

    // With no authenticator to keep, the keys of all listed ones are cleared, including those of
    // 1201, which was never selected.
    settings->setSelectedAuthenticator(nullptr);
    pump();
    // The selection key is removed altogether and not set to an empty text or to 0.
    EXPECT_FALSE(configService()->getConfig(L"ManuallySelectedAuthenticator")->getisDefined());
    for (const wchar_t* key : {L"PresenceServerAddress", L"ManualPresenceDomain", L"PresenceServerUrl"}) {
        EXPECT_FALSE(overridden(key)) << ZarvikCoreUtils::toString(key);
    }
    EXPECT_FALSE(settings->getSelectedAuthenticator());
    EXPECT_EQ(2, observer->selected);
}

TEST_F(ManualConnectionSettingsTest, UseDefaultSettingsResetsOrPinsEveryKey) {
    // The domain comes from a server; the address is the user's own.
    addServerStore({{L"ManualPresenceDomain", L"server.example.org"}});
    auto presence = listed(1200);
    auto infoObserver = std::make_shared<InfoObserver>();
    presence->addObserver(std::weak_ptr<AuthenticatorInfoObserver>(infoObserver));
    // A value that comes from a server does not count as the user's own, so the authenticator
    // still uses its defaults.
    EXPECT_TRUE(presence->getUseDefaultConnectionSettings());
    (*presence->getConnectionSettings())[0]->setValue("lorvik.example.org");
    pump();
    EXPECT_FALSE(presence->getUseDefaultConnectionSettings());

    // Going back to defaults removes only the user's values. The address had nothing beneath it
    // and becomes empty, while the domain still shows the server's value.
    presence->setUseDefaultConnectionSettings(true);
    pump();
    EXPECT_TRUE(presence->getUseDefaultConnectionSettings());
    EXPECT_EQ(L"", value(L"PresenceServerAddress"));
    EXPECT_EQ(L"server.example.org", value(L"ManualPresenceDomain"));
    // Only the explicit call is counted. Writing an entry had already turned the flag to false
    // without notifying.
    EXPECT_EQ(1, infoObserver->useDefault);

    // Pinning writes the values in effect back as the user's own.
    presence->setUseDefaultConnectionSettings(false);
    pump();
    EXPECT_FALSE(presence->getUseDefaultConnectionSettings());
    // The value looks the same as before but is now overridden by the user. The store it first
    // came from can still be read from the original value store name.
    EXPECT_TRUE(overridden(L"ManualPresenceDomain"));
    EXPECT_EQ(L"server.example.org", value(L"ManualPresenceDomain"));
    EXPECT_EQ(L"TestServerStore", configService()->getConfig(L"ManualPresenceDomain")->getOriginalValueStoreName());
    EXPECT_EQ(2, infoObserver->useDefault);
}

TEST_F(ManualConnectionSettingsTest, EntryWritesThroughTheConfigurationServiceAndNotifies) {
    auto entries = listed(1200)->getConnectionSettings();
    ASSERT_EQ(2u, entries->size());
    auto address = std::dynamic_pointer_cast<ConnectionSettingsEntryImpl>((*entries)[0]);
    ASSERT_TRUE(address);
    EXPECT_EQ("Server address", address->getDisplayName());
    EXPECT_TRUE(address->getMandatory());
    EXPECT_FALSE((*entries)[1]->getMandatory());
    EXPECT_EQ("", address->getValue());
    EXPECT_TRUE(address->isDefaultValue());

    auto entryObserver = std::make_shared<EntryObserver>();
    address->addObserver(std::weak_ptr<ConnectionSettingEntryObserver>(entryObserver));
    int valueFired = 0;
    int mandatoryFired = 0;
    auto notifiers = address->getConnectionSettingEntryNotifiers();
    auto valueConnection = notifiers->getValueNotifier()->connect([&] { ++valueFired; });
    // This notifier is connected as well because setValue fires it along with the value notifier,
    // although the mandatory flag does not change.
    auto mandatoryConnection = notifiers->getMandatoryNotifier()->connect([&] { ++mandatoryFired; });
    int configFired = 0;
    auto configConnection = configService()
                                ->getConfig(L"PresenceServerAddress")
                                ->getConfigValueNotifiers()
                                ->getValueNotifier()
                                ->connect([&] { ++configFired; });

    address->setValue("lorvik.example.org");
    pump();
    // A single setValue reaches the observer, both entry notifiers and the configuration's own
    // notifier once each.
    EXPECT_EQ(1, entryObserver->info);
    EXPECT_EQ(1, valueFired);
    EXPECT_EQ(1, mandatoryFired);
    EXPECT_EQ(1, configFired);
    EXPECT_EQ(L"lorvik.example.org", value(L"PresenceServerAddress"));
    EXPECT_TRUE(overridden(L"PresenceServerAddress"));
    EXPECT_FALSE(address->isDefaultValue());
    // Another entry object of the same key sees the value but not the notification.
    EXPECT_EQ("lorvik.example.org", (*listed(1200)->getConnectionSettings())[0]->getValue());

    // Clearing is reported by the configuration service only: its count goes from 1 to 2, while
    // those of the entry observer and the value notifier stay at 1.
    address->clearValue();
    pump();
    EXPECT_EQ("", address->getValue());
    EXPECT_TRUE(address->isDefaultValue());
    EXPECT_EQ(1, entryObserver->info);
    EXPECT_EQ(1, valueFired);
    EXPECT_EQ(2, configFired);
}

TEST_F(ManualConnectionSettingsTest, AuthenticatorWithoutKeysOrRegistration) {
    factory->setAuthenticator(1400,
                              std::make_shared<manualtest::KeyedAuthenticator>(std::vector<AuthenticatorKeyInfo>{}));
    // 1400 is registered but has no keys, and 1500 is not registered at all. Both have to behave
    // as an authenticator with nothing to configure.
    for (unsigned int id : {1400u, 1500u}) {
        auto info = std::make_shared<AuthenticatorInfoImpl>(factory, id);
        auto infoObserver = std::make_shared<InfoObserver>();
        info->addObserver(std::weak_ptr<AuthenticatorInfoObserver>(infoObserver));
        EXPECT_TRUE(info->getConnectionSettings()->empty()) << id;
        EXPECT_TRUE(info->getUseDefaultConnectionSettings()) << id;
        // Without keys there is nothing to pin, yet the observer is still told, and without any
        // pumping.
        info->setUseDefaultConnectionSettings(false);
        EXPECT_EQ(1, infoObserver->useDefault) << id;
    }
    // The id serves as the display name when no authenticator is registered under it.
    EXPECT_EQ("1500", std::make_shared<AuthenticatorInfoImpl>(factory, 1500)->getDisplayName());
}

TEST_F(ManualConnectionSettingsTest, OffTheDispatcherThreadAccessIsRefused) {
    auto presence = listed(1200);
    bool refused = false;
    std::thread other([&] {
        try {
            // Even a plain getter is bound to the dispatcher thread. The exception is caught in
            // here because it may not leave a thread function.
            presence->getAuthenticatorId();
        } catch (const DispatcherAccessExceptionImpl&) {
            refused = true;
        }
    });
    other.join();
    EXPECT_TRUE(refused);
}

TEST_F(ManualConnectionSettingsTest, MissingOrMalformedDeploymentFileListsNothing) {
    const std::string path = ZarvikCoreUtils::FileUtils::getResourcesDirectory() + "/StartupHandlerConfig.xml";
    // The cast gives both elements the type const char*; with a bare nullptr the type of the list
    // could not be deduced. Null stands for the round with no file, the other text for one that
    // breaks off in the middle of a tag.
    for (const char* text : {static_cast<const char*>(nullptr), "<StartupHandlerConfig><selectable"}) {
        // Removes what SetUp wrote, so the first round really finds no file.
        std::remove(path.c_str());
        if (text) {
            // The temporary stream is closed at the end of the statement, so the text is in the
            // file before the handler is reset.
            std::ofstream(path, std::ios::binary) << text;
        }
        handler->ResetConfig();
        EXPECT_TRUE(handler->GetSelectableAuthenticators()->empty());
        EXPECT_TRUE(settings->getSelectableAuthenticators()->empty());
    }
    // The next query reads the file again once it is there.
    writeStartupConfig({"1201"});
    // No ResetConfig comes before this, so a failed read must not be kept as an empty list.
    ASSERT_EQ(1u, settings->getSelectableAuthenticators()->size());
}

TEST_F(ManualConnectionSettingsTest, NoStartupHandlerMeansNothingSelectable) {
    // A null handler is allowed and means an empty list, not an error.
    auto without = std::make_shared<ManualConnectionSettingsImpl>(factory, nullptr);
    EXPECT_TRUE(without->getSelectableAuthenticators()->empty());
    set(L"ManuallySelectedAuthenticator", L"1200");
    auto selected = without->getSelectedAuthenticator();
    ASSERT_TRUE(selected);
    // The selection comes from the configuration key alone, so an id can be selected although
    // nothing is listed.
    EXPECT_EQ(1200u, selected->getAuthenticatorId());
}

}  // namespace
