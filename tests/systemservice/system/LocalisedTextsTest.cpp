// Event descriptions and localised strings read from the resource files of
// the service library that provides the service id, through the real library
// loader and system service.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ServiceEventImpl.h"
#include "TestSupport.h"
#include "draxellogger/DraxelLogger.h"
#include "servicesframework/LibraryLoader.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "system/ServiceEventManager.h"
#include "system/StringManager.h"
#include "systemservice/SystemServiceEventCodesEnum.h"
#include "systemservice/service/SystemServiceImpl.h"
#include "zarvikcoreutils/FileUtils.h"

using namespace DraxelUnified;
using ZarvikCoreUtils::FileUtils;

namespace {

using Severity = ServiceEventSeverityEnum::ServiceEventSeverity;

// Builds the path from the resources directory in force at the time of the call. With the name
// "Desc" it gives <resources>/services/Desc.
std::string libraryDirectory(const std::string& name) {
    return FileUtils::getResourcesDirectory() + "/services/" + name;
}

// A manifest that lists the system service under library `name`.
void writeManifest(const std::string& name) {
    // A failed assertion in a void helper returns from the helper alone; the calling test still
    // goes on to start().
    ASSERT_TRUE(FileUtils::createDirectoryStructure(libraryDirectory(name)));
    // The name serves four times: as directory, manifest file name, <name> and <path>. The text
    // files that the tests add carry it as their prefix, as in DescEventDescriptions_en-US.xml, so
    // a test must pass the same name throughout.
    zarviktest::writeFile(libraryDirectory(name) + "/" + name + ".xml",
                          "<library><name>" + name + "</name><path>" + name +
                              "</path><services><service name=\"DraxelUnified::SystemService\" id=\"1000\"/>"
                              "</services></library>");
}

// The body goes in unescaped, so callers can pass nested elements or CDATA, and must keep it well
// formed themselves.
std::string eventsFile(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><EventDescriptions>" + body + "</EventDescriptions>";
}

// Each test first puts its resource files in place, then calls start(), then asks for texts. The
// order matters because the manifests are read by the first service look-up, inside start().
// Description and string files are read later, on demand.
class LocalisedTextsTest : public ::testing::Test {
protected:
    void SetUp() override {
        FileUtils::createDirectoryStructure(FileUtils::getResourcesDirectory() + "/services");
        // The creator is set on the class, before start() makes a factory that has to load modules
        // through it.
        UnifiedFactory::setModuleLoaderCreator(LibraryLoader::creator());
    }
    void TearDown() override {
        // Still null when a test ended before start(), since TearDown also runs after a fatal
        // failure.
        if (factory) {
            // Tasks still posted run while the factory is intact; Reset comes after them.
            factory->getServicesDispatcher()->pumpAll();
            factory->Reset();
        }
    }

    // The factory with the library loader; its first look-up reads the
    // manifests and injects the modules.
    void start() {
        factory = std::make_shared<UnifiedFactory>();
        factory->Init();
        // The look-up returns the interface, while the event and string managers are reached
        // through the implementation class. The cast gives null if the library supplied some other
        // class, and the assertion below catches that.
        service = std::dynamic_pointer_cast<SystemServiceImpl>(factory->getService<SystemService>());
        ASSERT_TRUE(service);
        manager = service->getEventManager();
        ASSERT_TRUE(manager);
    }

    // Makes an event of service 1000 with a fixed severity, so tests vary nothing but the code.
    // The factory must exist, hence start() comes first.
    std::shared_ptr<ServiceEventImpl> event(std::uint32_t code) {
        auto made = std::make_shared<ServiceEventImpl>(factory, code, 1000, static_cast<Severity>(3), true, true);
        // The event has to look its text up in the very manager on which the tests call setLocale,
        // or a change of locale would not reach it.
        EXPECT_EQ(made->getManager(), manager);
        return made;
    }

    std::shared_ptr<UnifiedFactory> factory;
    std::shared_ptr<SystemServiceImpl> service;
    std::shared_ptr<ServiceEventManager> manager;
};

}  // namespace

// The German file translates code 6 but not 7, which gives one overridden text and one that must
// fall back to English.
TEST_F(LocalisedTextsTest, DescriptionsLoadLazilyAndTheLocaleOverridesEnglish) {
    writeManifest("Desc");
    zarviktest::writeFile(libraryDirectory("Desc") + "/DescEventDescriptions_en-US.xml",
                          eventsFile("<Service id=\"1000\">"
                                     "<Event code=\"6\">Configuration unreadable</Event>"
                                     "<Event code=\"7\">Wrong state</Event>"
                                     "<Event code=\"101\">Certificate of {$1} rejected</Event>"
                                     "</Service>"));
    zarviktest::writeFile(
        libraryDirectory("Desc") + "/DescEventDescriptions_de-DE.xml",
        eventsFile("<Service id=\"1000\"><Event code=\"6\">Konfiguration unlesbar</Event></Service>"));
    start();

    draxellogger::LogCapture capture(draxellogger::Level::Info);
    const auto configuration = event(6);
    EXPECT_EQ(capture.count("Loading event descriptions XML"), 0u);  // nothing read before it is asked for
    EXPECT_EQ(configuration->getEventDescription(), L"Configuration unreadable");
    // The message that names the prefix is spelt with capitals and does not add to this count.
    EXPECT_EQ(capture.count("Loading event descriptions XML "), 1u);  // "en-US" only
    EXPECT_TRUE(capture.contains("Loading Event Descriptions XML with prefix DescEventDescriptions_"));
    EXPECT_EQ(event(7)->getEventDescription(), L"Wrong state");
    EXPECT_EQ(capture.count("Loading event descriptions XML "), 1u);  // held now

    auto rejected = event(101);
    // Placeholders count from 1: {$1} takes the first element of the vector.
    rejected->setDescriptionArguments({"server.example.test"});
    EXPECT_EQ(rejected->getEventDescription(), L"Certificate of server.example.test rejected");

    capture.clear();
    manager->setLocale("de-DE");
    // This event was made and read before the locale changed, yet gives the German text: the
    // description is looked up at each request, not kept in the event.
    EXPECT_EQ(configuration->getEventDescription(), L"Konfiguration unlesbar");
    // A new locale drops the held texts, so the English file is read again as well as the German
    // one.
    EXPECT_EQ(capture.count("Loading event descriptions XML "), 2u);
    EXPECT_TRUE(capture.contains("Loading event descriptions XML DescEventDescriptions_de-DE.xml"));
    EXPECT_EQ(event(7)->getEventDescription(), L"Wrong state");  // missing in German: English stays

    // An unknown code: empty, and both files are read again at the next request.
    capture.clear();
    EXPECT_EQ(event(1234)->getEventDescription(), L"");
    EXPECT_EQ(event(1234)->getEventDescription(), L"");
    // Two requests times two files, en-US and de-DE, make four reads. A code without a text is not
    // remembered as absent.
    EXPECT_EQ(capture.count("Loading event descriptions XML "), 4u);
}

TEST_F(LocalisedTextsTest, DescriptionFileShapes) {
    writeManifest("Shapes");
    // Each element below tries one way in which a file can stray from the plain shape; the table
    // after start() gives the text that must come out of it.
    zarviktest::writeFile(libraryDirectory("Shapes") + "/ShapesEventDescriptions_en-US.xml",
                          eventsFile("<Other id=\"1000\"><Event code=\"1\">ignored parent</Event></Other>"
                                     "<Service><Event code=\"2\">service without id</Event></Service>"
                                     "<Service id=\"1000\">"
                                     "<Event code=\"12abc\">numeric prefix</Event>"
                                     "<Event code=\"abc\">no digits</Event>"
                                     "<Event>no code</Event>"
                                     "<Note code=\"3\">not an event</Note>"
                                     "<Event code=\"4\">first</Event><Event code=\"4\">later wins</Event>"
                                     "<Event code=\"5\"></Event>"
                                     "<Event code=\"8\"><b>element first</b> then text</Event>"
                                     "<Event code=\"9\"><![CDATA[cdata <text>]]></Event>"
                                     "</Service>"
                                     "<Service id=\"77x\"><Event code=\"1\">other service</Event></Service>"));
    start();
    // Codes are read by their leading digits: "12abc" becomes 12 and "abc" becomes 0. The event
    // without a code must not be stored under 0, or, coming later, it would replace "no digits".
    // Codes 1 to 3 stay empty because of a wrong parent, a service without id and a wrong element
    // name. Code 8 is empty because its content starts with an element instead of text.
    const std::vector<std::pair<std::uint32_t, std::wstring>> expected = {
        {12, L"numeric prefix"},
        {0, L"no digits"},
        {1, L""},
        {2, L""},
        {3, L""},
        {4, L"later wins"},
        {5, L""},
        {8, L""},
        {9, L"cdata <text>"},
    };
    for (const auto& e : expected) {
        // The last argument allows the files to be read when the text is not held. With false,
        // only held texts are found.
        EXPECT_EQ(manager->getEventDescription(1000, e.first, true), e.second) << e.first;
    }
    // The id in the file is the key, whichever id caused the read.
    EXPECT_EQ(manager->getEventDescription(77, 1, false), L"other service");
}

TEST_F(LocalisedTextsTest, MalformedOrMissingFilesGiveEmptyTextsAndAnError) {
    writeManifest("Broken");
    // Cut off before the closing tags, so the parse fails although a complete start tag for code 6
    // is present.
    zarviktest::writeFile(libraryDirectory("Broken") + "/BrokenEventDescriptions_en-US.xml",
                          "<EventDescriptions><Service id=\"1000\"><Event code=\"6\">unclosed");
    zarviktest::writeFile(libraryDirectory("Broken") + "/BrokenStrings_en-US.xml", "<Strings><Service id=");
    start();
    draxellogger::LogCapture capture(draxellogger::Level::Error);
    EXPECT_EQ(event(6)->getEventDescription(), L"");
    EXPECT_TRUE(capture.contains("Failed to read xml from file: " + libraryDirectory("Broken") +
                                 "/BrokenEventDescriptions_en-US.xml"));
    // There is no French file, and the English fallback is still the broken one, so neither source
    // can supply a text.
    manager->setLocale("fr-FR");
    EXPECT_EQ(event(6)->getEventDescription(), L"");
    EXPECT_TRUE(capture.contains("Could not load event description file: " + libraryDirectory("Broken") +
                                 "/BrokenEventDescriptions_fr-FR.xml"));

    // A failed string look-up leaves two errors: one for the unreadable file and one that names
    // the key and the service.
    EXPECT_EQ(service->getStringManager()->getLocalString(1000, "Kelvo90ProductName", true), "");
    EXPECT_TRUE(capture.contains("Error reading localized strings XML"));
    EXPECT_TRUE(capture.contains("Unable to load the localized string matching 'Kelvo90ProductName' for service 1000"));

    // No library provides the id: empty, and nothing is logged.
    capture.clear();
    EXPECT_EQ(manager->getEventDescription(4242, 6, true), L"");
    // The manifest lists 1000 alone, so 4242 has no library whose files could be tried.
    EXPECT_EQ(service->getStringManager()->getLocalString(4242, "Any", true), "");
    EXPECT_TRUE(capture.messages().empty());
}

TEST_F(LocalisedTextsTest, StringsLoadLazilyByKeyAndLocale) {
    writeManifest("Texts");
    zarviktest::writeFile(libraryDirectory("Texts") + "/TextsStrings_en-US.xml",
                          "<Strings><Service id=\"1000\">"
                          "<String code=\"Kelvo90ProductName\">Call control</String>"
                          "<String code=\"Greeting\">Hello</String>"
                          "<String>no code</String>"
                          "<String code=\"12abc\">codes are texts</String>"
                          "</Service></Strings>");
    zarviktest::writeFile(libraryDirectory("Texts") + "/TextsStrings_de-DE.xml",
                          "<Strings><Service id=\"1000\"><String code=\"Greeting\">Hallo</String></Service></Strings>");
    start();
    auto strings = service->getStringManager();
    EXPECT_EQ(strings->getLocalString(1000, "Kelvo90ProductName", true), "Call control");
    EXPECT_EQ(strings->getLocalString(1000, "12abc", false), "codes are texts");
    // Unlike event codes, string codes are not cut down to their digits: "12" does not find
    // "12abc".
    EXPECT_EQ(strings->getLocalString(1000, "12", false), "");
    EXPECT_EQ(strings->getLocalString(1000, "kelvo90productname", false), "");  // keys compare exactly
    strings->setLocale("en-US");
    EXPECT_EQ(strings->getLocalString(1000, "Greeting", false), "Hello");  // same locale: table kept
    strings->setLocale("de-DE");
    // With false no file is read, so the emptied table shows. The same request with true, next,
    // fills it again.
    EXPECT_EQ(strings->getLocalString(1000, "Greeting", false), "");  // another locale: emptied
    EXPECT_EQ(strings->getLocalString(1000, "Greeting", true), "Hallo");
    // The German file lacks this key, so the English text stands in.
    EXPECT_EQ(strings->getLocalString(1000, "Kelvo90ProductName", true), "Call control");
    // Replaces the loaded "Hallo" in the held table; the look-up with false shows that no file is
    // involved.
    strings->setLocalString(1000, "Greeting", "Servus");
    EXPECT_EQ(strings->getLocalString(1000, "Greeting", false), "Servus");
}

TEST_F(LocalisedTextsTest, ShippedResourcesDescribeEveryEventInEnglishAndGerman) {
    // Must precede start(), which reads the manifests from this directory. No manifest is written
    // here, as the shipped one is under test.
    FileUtils::setResourcesDirectory(ZARVIK_RESOURCES_DIR);
    start();
    // Kept by hand: a code added to the enum is checked here once it is also added to this list.
    const std::uint32_t codes[] = {1,    2,    3,    4,    6,    7,    8,    99,   100,  101, 400,
                                   500,  600,  601,  602,  603,  604,  605,  606,  607,  608, 701,
                                   1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010};
    // Runs parallel to codes: english[i] belongs to codes[i]. The assertion in the loop ends the
    // test on failure, so the two cannot drift apart.
    std::vector<std::wstring> english;
    for (const auto code : codes) {
        ASSERT_FALSE(SystemServiceEventCodesEnum::toString(
                         static_cast<SystemServiceEventCodesEnum::SystemServiceEventCodes>(code))
                         .empty());
        english.push_back(manager->getEventDescription(1000, code, true));
        EXPECT_FALSE(english.back().empty()) << code;
    }
    manager->setLocale("de-DE");
    for (std::size_t i = 0; i < english.size(); ++i) {
        const std::wstring german = manager->getEventDescription(1000, codes[i], true);
        EXPECT_FALSE(german.empty()) << codes[i];
        // An untranslated event falls back to English and would pass the check for empty text, so
        // the two languages must also differ.
        EXPECT_NE(german, english[i]) << codes[i];
    }
    auto rejected = event(101);
    // The German sentence uses all three arguments: address, name in brackets and fingerprint.
    rejected->setDescriptionArguments({"server.example.test", "Example Server", "AB:CD"});
    EXPECT_EQ(rejected->getEventDescription(),
              L"Das Zertifikat von server.example.test (Example Server) wurde abgelehnt. Fingerabdruck: AB:CD");

    auto strings = service->getStringManager();
    // Still English although the event manager is set to German: the string manager keeps a locale
    // of its own.
    EXPECT_EQ(strings->getLocalString(1000, "Kelvo90ProductName", true), "Kelvo call control");
    strings->setLocale("de-DE");
    EXPECT_EQ(strings->getLocalString(1000, "Kelvo90ProductName", true), "Kelvo-Anrufsteuerung");
}
