// Requests walked through the reflected test service and its items,
// subscriptions to their properties, and every failure message.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ScriptReflectors.h"
#include "draxellogger/DraxelLogger.h"
#include "servicesframework/UnifiedFactory.h"
#include "servicesframework/reflection/Interpreter.h"
#include "servicesframework/reflection/ReflectionTypeConversion.h"

using namespace DraxelUnified;
using namespace DraxelUnified::ReflectionTypeConversion;
using scripttest::ScriptItemImpl;
using scripttest::ScriptServiceImpl;

namespace {

// A service type without a registered reflector.
class BareService : public ScriptServiceImpl {
public:
    using ScriptServiceImpl::ScriptServiceImpl;
    // ReflectorFactory finds makers by interface name, so answering a different name here is
    // enough to make the lookup miss, although everything else is inherited from
    // ScriptServiceImpl.
    std::string getInterfaceName() const override { return "BareService"; }
};

// Neither a value nor a list property.
class OddProperty : public Property {
public:
    // Derives straight from Property, so subscribeToPropertyUsingCorrectCallback gets a property
    // that is not null and still fits neither kind it can connect.
    OddProperty() : Property("int", "Odd", false, true) {}
    std::shared_ptr<ReturnValue> getValue() override { return nullptr; }
    bool acceptsParameters(std::shared_ptr<ParametersCollection>) override { return false; }
    std::shared_ptr<ReturnValue> setValue(std::shared_ptr<ParametersCollection>) override { return nullptr; }
};

// One parameter for one path element. The element must be spelled as in the path, prefix included,
// and the type is the name the string conversion understands. Two entries with the same element
// give that element two parameters, which one of the failure cases relies on.
struct Param {
    std::string element;
    std::string type;
    std::string value;
};

// GoogleTest builds a new fixture for each test, so owners, names and ranks changed by one test do
// not reach the next. Reflector registrations go through static functions and are not undone here.
class InterpreterFixture : public ::testing::Test {
protected:
    void SetUp() override {
        scripttest::registerScriptReflectors();
        owner->setName("owner");
        service->setOwner(owner);
        // The keys are the first path element of a request and need not equal the interface name:
        // "Bare" leads to an object that calls itself "BareService".
        Interpreter::ServiceMap services{{"ScriptService", service}, {"Bare", bare}};
        interpreter = std::make_unique<Interpreter>(services);
        // GUID lookups go through this map. The bare service is entered too, so that a request can
        // find an object by GUID and then fail for want of a reflector.
        objects = std::make_shared<UnifiedBusinessObjectMap>();
        (*objects)[owner->getGuid()] = owner;
        (*objects)[bare->getGuid()] = bare;
        interpreter->setUnifiedBusinessObjectMap(objects);
    }

    // Builds a new Request for each call, because walking one with getNextMethod() removes its
    // elements and it cannot be walked twice.
    std::shared_ptr<ReturnValueResult> run(const std::string& path, const std::vector<Param>& params = {}) {
        Request request(path);
        for (const auto& p : params) {
            // A list naming a GUID that is not in the map converts to null, and
            // addParameterToMethod ignores null. Such a parameter disappears without an error and
            // the element runs as if none had been given, so objects must be in the map before
            // run() is called.
            request.addParameterToMethod(p.element, ToFormalParameterConversions::GetFormalParameterFromStrings(
                                                        p.type, "p", p.value, objects, nullptr));
        }
        return interpreter->execute(request);
    }

    // Folds a failure into the returned text, so a failed comparison prints the interpreter's
    // message. The conversion used here turns secure strings into plain text, unlike
    // getValueAsString().
    std::string text(const std::string& path, const std::vector<Param>& params = {}) {
        auto result = run(path, params);
        if (!result->succeeded) {
            return "failed: " + result->message;
        }
        return ReturnTypeToStringConversions::GetReturnValueAsString(result->value);
    }

    // Also checks that a failed result carries no value. The path is streamed into both checks
    // because callers run this over a table of cases.
    std::string failure(const std::string& path, const std::vector<Param>& params = {}) {
        auto result = run(path, params);
        EXPECT_FALSE(result->succeeded) << path;
        EXPECT_EQ(result->value, nullptr) << path;
        return result->message;
    }

    // Must stay the first member: members are initialised in the order of declaration, and the
    // service, the bare service and the owner below take the factory in their initialisers.
    std::shared_ptr<UnifiedFactory> factory = std::make_shared<UnifiedFactory>();
    std::shared_ptr<ScriptServiceImpl> service = std::make_shared<ScriptServiceImpl>(factory);
    std::shared_ptr<BareService> bare = std::make_shared<BareService>(factory);
    std::shared_ptr<ScriptItemImpl> owner = std::make_shared<ScriptItemImpl>(factory);
    std::shared_ptr<UnifiedBusinessObjectMap> objects;
    std::unique_ptr<Interpreter> interpreter;
};

}  // namespace

TEST_F(InterpreterFixture, PathWalksFromServiceThroughObjectPropertyToTheFirstAcceptingOverload) {
    // getOwner returns the owner, and its reflector then supplies rename. The two overloads are
    // told apart by parameter type alone: a string gives "renamed to Zed", while an int gives
    // "numbered 7" and sets the name to "item 7".
    EXPECT_EQ(text("ScriptService/getOwner/rename", {{"rename", "string", "Zed"}}), "renamed to Zed");
    EXPECT_EQ(owner->getName(), "Zed");
    EXPECT_EQ(text("ScriptService/getOwner/rename", {{"rename", "int", "7"}}), "numbered 7");
    EXPECT_EQ(owner->getName(), "item 7");
    // Empty segments are dropped, so this walks ScriptService, Owner, Name and reads the name left
    // by the int overload above.
    EXPECT_EQ(text("//ScriptService///Owner/Name/"), "item 7");

    // From a business object addressed by GUID.
    EXPECT_EQ(text("UnifiedBusinessObject/rename",
                   {{"UnifiedBusinessObject", "string", owner->getGuid()}, {"rename", "string", "Guid"}}),
              "renamed to Guid");

    // A property that returns an object answers it with its reflector.
    auto result = run("ScriptService/Owner");
    ASSERT_TRUE(result->succeeded);
    EXPECT_EQ(result->value->getValueAsString(), "ScriptItem " + owner->getGuid());
    // The reflector on the returned value is what lets a further path element be looked up on that
    // object.
    EXPECT_NE(result->value->getReflector(), nullptr);

    // A method taking an object built from its GUID.
    auto other = std::make_shared<ScriptItemImpl>(factory);
    other->setName("other");
    (*objects)[other->getGuid()] = other;
    // The "object" type turns the GUID into the object through the map, hence the entry made just
    // before. adopt answers the object it was given, so the path can go on to its Name, and it
    // also makes that object the new owner.
    EXPECT_EQ(text("ScriptService/adopt/Name", {{"adopt", "object", other->getGuid()}}), "other");
    EXPECT_EQ(service->getOwner(), other);

    // The names come back sorted, not in the order given to the constructor, and include a service
    // that has no reflector.
    EXPECT_EQ(interpreter->getSupportedServiceNames(), (std::vector<std::string>{"Bare", "ScriptService"}));
    EXPECT_EQ(interpreter->findScriptableRefectorForServiceName("Bare"), nullptr);
    EXPECT_EQ(interpreter->findScriptableRefectorByUnifiedBusinessObject(nullptr), nullptr);
}

TEST_F(InterpreterFixture, PropertyPrefixesReadAndSet) {
    int fired = 0;
    auto connection = owner->getScriptItemNotifiers()->getRankNotifier()->connect([&] { ++fired; });
    // "setRank" is no method but the property Rank with a prefix. The parameter is filed under the
    // element as written, "setRank", and the set notifies the rank's subscribers once.
    auto set = run("ScriptService/Owner/setRank", {{"setRank", "int", "12"}});
    EXPECT_TRUE(set->succeeded);
    EXPECT_EQ(set->value, nullptr);  // this setter answers no value
    EXPECT_EQ(owner->getRank(), 12);
    EXPECT_EQ(fired, 1);
    // The case of the prefix does not matter, as GET here and SeT below show. Whether the property
    // is read or set depends on the presence of parameters, so a set prefix without any still
    // reads.
    EXPECT_EQ(text("ScriptService/Owner/GETRank"), "12");
    EXPECT_EQ(text("ScriptService/Owner/setRank"), "12");  // no parameters: reads
    EXPECT_EQ(text("ScriptService/Owner/Rank"), "12");
    EXPECT_TRUE(run("ScriptService/Owner/SeTName", {{"SeTName", "std::string", "Q"}})->succeeded);
    EXPECT_EQ(owner->getName(), "Q");
}

TEST_F(InterpreterFixture, EveryFailureAnswersItsMessage) {
    const std::string guid = owner->getGuid();
    // Messages are compared in full, spacing and line breaks included, so a change of wording in
    // the interpreter has to be repeated here.
    struct Case {
        std::string path;
        std::vector<Param> params;
        std::string message;
    };
    // Each case stops the walk at a different point. In "ScriptService/reset/getName/rename" the
    // element reset runs but returns nothing, so getName is the one reported. In
    // "ScriptService/Codes/Name" there is a value, but a list has no reflector to look Name up in.
    // The UnifiedBusinessObject cases show that the starting object needs exactly one string
    // parameter, holding a known GUID of an object with a reflector.
    const std::vector<Case> cases = {
        {"ScriptService", {}, "Method or Property is empty."},
        {"", {}, "No Service called \"\" was found."},
        {"Nope/Name", {}, "No Service called \"Nope\" was found."},
        {"Bare/Owner", {}, "No Service called \"Bare\" was found."},
        {"ScriptService/nothing", {}, "No Method or Property named \"nothing\" was found."},
        {"ScriptService/Owner/rename",
         {{"rename", "float", "1.5"}},
         "The parameters entered for Method \"rename\" are not valid.  Either the type of one ore more parameters "
         "entered are not correct, or the number of parameters entered is not correct."},
        {"ScriptService/Owner/getRank",
         {{"getRank", "string", "x"}},
         "The parameters entered for Property \"getRank\" are not valid.  Only one parameter can be accepted to "
         "set the Property and the type must be \"int\"."},
        {"ScriptService/reset/getName/rename",
         {},
         "Method or Property \"getName\n cannot be called, because the method that executed previously failed to "
         "return a valid ReturnValue."},
        {"ScriptService/Codes/Name",
         {},
         "Cannot execute method or property \"Name\", because the ReturnValue of the previous Method or Property "
         "has no Reflector (is not an UnifiedBusinessObject)."},
        {"UnifiedBusinessObject/Name", {}, "No parameters found for method 'UnifiedBusinessObject'"},
        {"UnifiedBusinessObject/Name",
         {{"UnifiedBusinessObject", "string", guid}, {"UnifiedBusinessObject", "string", guid}},
         "Insufficient number of parameters found for method 'UnifiedBusinessObject' passed"},
        {"UnifiedBusinessObject/Name",
         {{"UnifiedBusinessObject", "int", "1"}},
         "No GUID parameter found for UnifiedBusinessObject"},
        {"UnifiedBusinessObject/Name",
         {{"UnifiedBusinessObject", "string", "999999"}},
         "No UnifiedBusinessObject found for GUID:999999"},
        {"UnifiedBusinessObject/Name",
         {{"UnifiedBusinessObject", "string", bare->getGuid()}},
         "No Reflector for given UnifiedBusinessObject was found."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure(c.path, c.params), c.message) << c.path;
    }
    // The count covers the whole table, in which a single case calls reset; another such case
    // would change the expected number. A failure further along the path does not undo what
    // earlier elements did.
    EXPECT_EQ(service->resets, 1);  // the method before the failing element ran

    // An owner that is no object any more: its value has no reflector.
    service->setOwner(nullptr);
    // Reading a null owner still succeeds and gives a value, only one without a reflector. The
    // message is therefore the one for Codes and not the one for a method that returned nothing.
    EXPECT_EQ(failure("ScriptService/Owner/Name"),
              "Cannot execute method or property \"Name\", because the ReturnValue of the previous Method or Property "
              "has no Reflector (is not an UnifiedBusinessObject).");

    // Comes last because no GUID can be resolved through this interpreter afterwards. The GUID
    // passed is still a valid one, so the message can only come from the absent map.
    interpreter->setUnifiedBusinessObjectMap(nullptr);
    EXPECT_EQ(failure("UnifiedBusinessObject/Name", {{"UnifiedBusinessObject", "string", guid}}),
              "Map of UnifiedBusinessObjects is not initialized");
}

TEST_F(InterpreterFixture, RequestsSplitTheirPathAndKeepParametersPerElement) {
    Request plain("A/b/c");
    Request messy("//A//b/c/");
    // Leading, doubled and trailing slashes add no elements: both requests hold A, b and c.
    // getExecutionPath() still answers the text exactly as it was passed in.
    EXPECT_EQ(plain.getMethodNames(), messy.getMethodNames());
    EXPECT_EQ(messy.getLastMethod(), "c");
    EXPECT_EQ(messy.getExecutionPath(), "//A//b/c/");
    EXPECT_EQ(Request("").getLastMethod(), "");
    EXPECT_EQ(Request("").getNextMethod(), "");

    // A null parameter is ignored and does not even create an empty collection for the element.
    messy.addParameterToMethod("b", nullptr);
    EXPECT_EQ(messy.getParameterCollectionByMethod("b"), nullptr);
    auto first = std::make_shared<ParametersCollection>();
    messy.addParameterCollectionToMethod("b", first);
    // The first collection set for an element stays, and a later one is discarded. The single
    // parameter added next goes into that first collection, which is why its size becomes 1.
    messy.addParameterCollectionToMethod("b", std::make_shared<ParametersCollection>());
    messy.addParameterToMethod("b", std::make_shared<ActualParameter<int>>("int", "n", 1));
    EXPECT_EQ(messy.getParameterCollectionByMethod("b"), first);
    EXPECT_EQ(first->size(), 1u);

    // getNextMethod() removes the element it answers, so afterwards only b and c are left.
    EXPECT_EQ(messy.getNextMethod(), "A");
    EXPECT_EQ(messy.getMethodNames(), (std::vector<std::string>{"b", "c"}));
}

TEST_F(InterpreterFixture, SubscriptionsFireOnPropertyChanges) {
    std::vector<std::string> heard;
    // The elements before the last are executed to reach the object, and the last names the
    // property to listen to. The id is handed back to the callback, so one callback can serve
    // several subscriptions.
    Subscription subscription("ScriptService/getOwner/Name", "owner-name");
    subscription.setNonListPropertyCallback([&](const std::string& id, Subscription::ValueGetter getter) {
        // The value is fetched through the getter during the notification, so it is the new name,
        // "Ann", and not the one at the time of subscribing.
        heard.push_back(id + "=" + ReturnTypeToStringConversions::GetReturnValueAsString(getter()));
    });
    auto result = interpreter->subscribe(subscription);
    ASSERT_TRUE(result->succeeded) << result->message;

    EXPECT_TRUE(run("ScriptService/Owner/rename", {{"rename", "string", "Ann"}})->succeeded);
    EXPECT_EQ(heard, (std::vector<std::string>{"owner-name=Ann"}));
    subscription.setNonListPropertyCallback(nullptr);  // copied when subscribing
    owner->fireName();
    EXPECT_EQ(heard.size(), 2u);

    // The result holds only a weak pointer to the connection, so it has to be locked before
    // disconnecting.
    result->value.lock()->disconnect();
    owner->fireName();
    EXPECT_EQ(heard.size(), 2u);

    // An empty callback: notifications do nothing.
    Subscription silent("ScriptService/Owner/Rank", "silent");
    auto silentResult = interpreter->subscribe(silent);
    ASSERT_TRUE(silentResult->succeeded);
    owner->fireRank();
    silentResult->value.lock()->disconnect();
}

TEST_F(InterpreterFixture, ListPropertiesGetTheirListCallbacks) {
    using Getter = Subscription::ValueGetter;
    std::vector<std::string> heard;
    auto record = [&](const std::string& what) { heard.push_back(what); };
    Subscription::BasicListPropertyCallback basic = [&](const std::string& id, Getter getter, bool reset, int added,
                                                        int removed) {
        record(id + " " + std::to_string(reset) + " " + std::to_string(added) + " " + std::to_string(removed) + " [" +
               ReturnTypeToStringConversions::GetReturnValueAsString(getter()) + "]");
    };
    Subscription::MutableObjectListPropertyCallback mutableList = [&](const std::string& id, Getter, bool reset,
                                                                      int added, int removed, int size) {
        record(id + " " + std::to_string(reset) + " " + std::to_string(added) + " " + std::to_string(removed) + " " +
               std::to_string(size));
    };
    // Supplied to both subscriptions although neither should use it. Any "non-list" entry would
    // break the expected lists below, which proves that the kind of property decides which
    // callback is called.
    Subscription::NonListPropertyCallback nonList = [&](const std::string&, Getter) { record("non-list"); };

    Subscription codes("ScriptService/Codes", "codes", nonList, basic, nullptr, nullptr);
    auto codesResult = interpreter->subscribe(codes);
    ASSERT_TRUE(codesResult->succeeded) << codesResult->message;
    // The text is split at semicolons into three numbers, reported as no reset, 3 added and 0
    // removed.
    EXPECT_TRUE(run("ScriptService/setCodes", {{"setCodes", "list(unsigned int)", "4;5;6"}})->succeeded);
    EXPECT_EQ(heard, (std::vector<std::string>{"codes 0 3 0 [4;5;6]"}));

    Subscription items("ScriptService/Items", "items", nonList, basic, nullptr, mutableList);
    auto itemsResult = interpreter->subscribe(items);
    ASSERT_TRUE(itemsResult->succeeded) << itemsResult->message;
    // The same object twice counts as two entries, both in the number added and in the size.
    auto added = std::make_shared<std::vector<std::shared_ptr<scripttest::ScriptItem>>>(
        std::vector<std::shared_ptr<scripttest::ScriptItem>>{owner, owner});
    service->setItems(added);
    service->fireItems(added, nullptr);
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[1], "items 0 2 0 2");

    // Reset of every list notifier through the notifiers object.
    std::dynamic_pointer_cast<UnifiedBusinessObjectObserver>(service->getScriptServiceNotifiers())->OnInfoChanged();
    // One reset arrives for each subscribed list, with the flag set and both counts 0. The
    // contents are untouched: codes still reads 4;5;6, and the size reported for items is the
    // current length, 2, although nothing was added.
    ASSERT_EQ(heard.size(), 4u);
    EXPECT_EQ(heard[2], "codes 1 0 0 [4;5;6]");
    EXPECT_EQ(heard[3], "items 1 0 0 2");
    // The callbacks refer to locals of this test, while the service belongs to the fixture and
    // outlives them. Disconnecting keeps a later notification from reaching destroyed variables.
    codesResult->value.lock()->disconnect();
    itemsResult->value.lock()->disconnect();
}

TEST_F(InterpreterFixture, SubscriptionFailuresAnswerTheirMessages) {
    // Unlike execute(), subscribe() does not accept a starting object given by GUID, so
    // "UnifiedBusinessObject" is looked up as a service name and not found. An unknown name has
    // its own message when it is the last element, because that one must be a property; earlier in
    // the path it fails as in execute().
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Nope/Name", "No Service called \"Nope\" was found."},
        {"UnifiedBusinessObject/Name", "No Service called \"UnifiedBusinessObject\" was found."},
        {"ScriptService/Owner/Nope",
         "Cannot subscribe Property \"Nope\" because this property could not be found by "
         "Reflection."},
        {"ScriptService/nothing/Name", "No Method or Property named \"nothing\" was found."},
        {"ScriptService/reset/Name",
         "Method or Property \"Name\n cannot be called, because the method that executed "
         "previously failed to return a valid ReturnValue."},
        {"ScriptService/Codes/Name",
         "Cannot execute method or property \"Name\", because the ReturnValue of the "
         "previous Method or Property has no Reflector (is not an UnifiedBusinessObject)."},
    };
    for (const auto& c : cases) {
        Subscription subscription(c.first, "id");
        auto result = interpreter->subscribe(subscription);
        EXPECT_FALSE(result->succeeded) << c.first;
        // An expired weak pointer is the counterpart of the null value that a failed execute()
        // answers.
        EXPECT_TRUE(result->value.expired()) << c.first;
        EXPECT_EQ(result->message, c.second) << c.first;
    }
    Subscription subscription("ScriptService/Owner", "id");
    // Called directly because a path cannot get this far with a null property: subscribe() already
    // stops with its "could not be found" message.
    EXPECT_EQ(interpreter->subscribeToPropertyUsingCorrectCallback(subscription, nullptr)->message,
              "Cannot attempt to subscribe to a Shared Pointer to a Null Property.");
    EXPECT_EQ(
        interpreter->subscribeToPropertyUsingCorrectCallback(subscription, std::make_shared<OddProperty>())->message,
        "The type of Property that we attempted to subscribe to is not a NonListProperty or ListProperty so "
        "subscription is not possible.");
}

TEST_F(InterpreterFixture, SecretsBecomePlainTextOnlyWhenTheHostAsksForTheValue) {
    const std::string secret = "tok-5ecret-77";
    // Created before the first request, at the lowest level used here, so that the log of every
    // step below is recorded.
    draxellogger::LogCapture capture(draxellogger::Level::Trace);

    std::string heard;
    Subscription subscription("ScriptService/Owner/Token", "token");
    subscription.setNonListPropertyCallback(
        [&](const std::string&, Subscription::ValueGetter getter) { heard = getter()->getValueAsString(); });
    auto subscribed = interpreter->subscribe(subscription);
    ASSERT_TRUE(subscribed->succeeded);

    EXPECT_TRUE(run("ScriptService/Owner/setToken", {{"setToken", "securestring", secret}})->succeeded);
    EXPECT_EQ(heard, "not empty");
    auto read = run("UnifiedBusinessObject/Token", {{"UnifiedBusinessObject", "string", owner->getGuid()}});
    ASSERT_TRUE(read->succeeded);
    EXPECT_EQ(read->value->getReturnType(), "draxel::SecureString");
    // The same value gives two texts: getValueAsString() only says "not empty", while
    // GetReturnValueAsString() answers the secret itself. Code that logs or displays values has to
    // use the former.
    EXPECT_EQ(read->value->getValueAsString(), "not empty");
    EXPECT_EQ(ReturnTypeToStringConversions::GetReturnValueAsString(read->value), secret);

    // A refused secret parameter: the message names the type, never the value.
    auto refused = run("ScriptService/Owner/Rank", {{"Rank", "securestring", secret}});
    EXPECT_EQ(refused->message.find(secret), std::string::npos);

    // Stands after the subscription, the accepted set, the read and the refused set, so the
    // messages logged by all of them are searched.
    for (const auto& message : capture.messages()) {
        EXPECT_EQ(message.find(secret), std::string::npos) << message;
    }
    subscribed->value.lock()->disconnect();
}

TEST_F(InterpreterFixture, GeneratedReflectorsSetObjectsAndListsFromTheirParameters) {
    auto other = std::make_shared<ScriptItemImpl>(factory);
    (*objects)[other->getGuid()] = other;

    // An object property takes the object built from its GUID.
    EXPECT_TRUE(run("ScriptService/setOwner", {{"setOwner", "object", other->getGuid()}})->succeeded);
    EXPECT_EQ(service->getOwner(), other);
    // For the "null" type the value holds the interface name, as there is no GUID to give.
    EXPECT_TRUE(run("ScriptService/setOwner", {{"setOwner", "null", "ScriptItem"}})->succeeded);
    EXPECT_EQ(service->getOwner(), nullptr);

    // A list of objects from GUIDs; subscribers hear the change and the new size.
    std::vector<std::string> heard;
    Subscription items("ScriptService/Items", "items");
    items.setMutableObjectListPropertyCallback(
        [&](const std::string& id, Subscription::ValueGetter getter, bool reset, int added, int removed, int size) {
            heard.push_back(id + " " + std::to_string(reset) + " " + std::to_string(added) + " " +
                            std::to_string(removed) + " " + std::to_string(size) + " " + getter()->getValueAsString());
        });
    auto subscribed = interpreter->subscribe(items);
    ASSERT_TRUE(subscribed->succeeded) << subscribed->message;
    const std::string guids = owner->getGuid() + ";" + other->getGuid();
    // The list keeps the order of the GUIDs, so the second entry is the other item. Setting it
    // through the interpreter notifies by itself, with 2 added, 0 removed and a size of 2.
    EXPECT_TRUE(run("ScriptService/setItems", {{"setItems", "list(ScriptItem)", guids}})->succeeded);
    ASSERT_EQ(service->getItems()->size(), 2u);
    EXPECT_EQ(service->getItems()->at(1), other);
    EXPECT_EQ(heard, (std::vector<std::string>{"items 0 2 0 2 ScriptItem " + owner->getGuid() + ";ScriptItem " +
                                               other->getGuid()}));
    // A GUID that is not in the map builds no parameter, so nothing is set.
    EXPECT_EQ(
        ToFormalParameterConversions::GetFormalParameterFromStrings("list(ScriptItem)", "p", "404", objects, nullptr),
        nullptr);
    subscribed->value.lock()->disconnect();

    // A property or method that outlives its reflector and object reads
    // empty values and calls nothing.
    auto gone = std::make_shared<ScriptItemImpl>(factory);
    auto reflector = ReflectorFactory::GetReflector(gone);
    ASSERT_NE(reflector, nullptr);
    auto parameters = std::make_shared<ParametersCollection>();
    parameters->push_back(std::make_shared<ActualParameter<int>>("int", "number", 3));
    auto name = reflector->Properties()->getProperty("Name");
    // The int parameter selects the overload. Both the property and the method must be fetched
    // while the reflector still exists.
    auto rename = reflector->Methods()->getMethod("rename", parameters);
    ASSERT_NE(rename, nullptr);
    reflector.reset();
    gone.reset();
    // Null here shows that the property does not keep its object alive; if it owned the item, the
    // name would still be readable.
    EXPECT_EQ(name->getValue(), nullptr);
    EXPECT_EQ(rename->invoke(parameters), nullptr);
}
