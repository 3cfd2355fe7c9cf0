// Reflector registries and the property, method and parameter collections.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ScriptReflectors.h"
#include "servicesframework/UnifiedFactory.h"
#include "servicesframework/reflection/ReflectorFactory.h"

using namespace DraxelUnified;
using scripttest::FunctionMethod;

namespace {

// Carries a tag so that a test can tell which maker built the reflector it received.
class NamedReflector : public Reflector {
public:
    explicit NamedReflector(std::string tag) : tag(std::move(tag)) {}
    std::shared_ptr<FormalParameter> makeActualParameter() override {
        return std::make_shared<ActualParameter<std::string>>("std::string", "tag", tag);
    }
    std::string tag;
};

std::string tagOf(const std::shared_ptr<Reflector>& reflector) {
    auto named = std::dynamic_pointer_cast<NamedReflector>(reflector);
    return named ? named->tag : "<none>";
}

// The tag tells apart two properties with the same name, and the fixed answer to
// acceptsParameters() lets a test decide which of them refuses.
class PlainProperty : public Property {
public:
    PlainProperty(const std::string& name, std::string tag, bool accepts)
        : Property("int", name, false, true), tag(std::move(tag)), accepts(accepts) {}
    std::shared_ptr<ReturnValue> getValue() override { return nullptr; }
    bool acceptsParameters(std::shared_ptr<ParametersCollection>) override { return accepts; }
    std::shared_ptr<ReturnValue> setValue(std::shared_ptr<ParametersCollection>) override { return nullptr; }
    std::string tag;
    bool accepts;
};

// A list property whose callback takes three values: reset flag, added and removed. Its
// subscribe() connects nothing and answers an expired pointer.
class CountingList : public ListProperty {
public:
    CountingList() : ListProperty("list(int)", "L", false, true) {}
    std::shared_ptr<ReturnValue> getValue() override { return nullptr; }
    bool acceptsParameters(std::shared_ptr<ParametersCollection>) override { return false; }
    std::shared_ptr<ReturnValue> setValue(std::shared_ptr<ParametersCollection>) override { return nullptr; }
    std::weak_ptr<PropertyNotifierConnection> subscribe(std::function<void(bool, int, int)>) override { return {}; }
};

// The callback of this base takes one more number than that of ListProperty, the size of the list,
// so the two need separate subscribe() signatures.
class CountingMutableList : public MutableListProperty {
public:
    CountingMutableList() : MutableListProperty("list(X)", "M", false, false) {}
    std::shared_ptr<ReturnValue> getValue() override { return nullptr; }
    bool acceptsParameters(std::shared_ptr<ParametersCollection>) override { return false; }
    std::shared_ptr<ReturnValue> setValue(std::shared_ptr<ParametersCollection>) override { return nullptr; }
    std::weak_ptr<PropertyNotifierConnection> subscribe(std::function<void(bool, int, int, int)>) override {
        return {};
    }
};

// Both lambdas ignore the parameters they get, so the method can be asked and invoked with null.
// They capture by value because the method outlives this call.
std::shared_ptr<Method> taggedMethod(const std::string& name, const std::string& tag, bool accepts) {
    return std::make_shared<FunctionMethod>(
        "std::string", "", name, [accepts](const std::shared_ptr<ParametersCollection>&) { return accepts; },
        [tag](const std::shared_ptr<ParametersCollection>&) {
            return std::make_shared<TypedReturnValue<std::string>>("std::string", tag);
        });
}

class TaggedCallback : public UnifiedCallback {
public:
    std::string getInterfaceName() const override { return "TaggedCallback"; }
};

}  // namespace

TEST(ReflectorRegistry, LaterMakerWinsUnknownNamesAnswerEmptyAndEmptyMakersThrow) {
    int calls = 0;
    // The registry is reached through static functions and keeps its makers after the test ends.
    // These refer to the local counter, so no other test may look up "Colour".
    ReflectorFactory::AddReflectorFactoryMethodForEnum("Colour", [&](const std::string& text) {
        ++calls;
        return std::make_shared<NamedReflector>("first " + text);
    });
    ReflectorFactory::AddReflectorFactoryMethodForEnum("Colour", [&](const std::string& text) {
        ++calls;
        return std::make_shared<NamedReflector>("second " + text);
    });
    EXPECT_EQ(tagOf(ReflectorFactory::GetReflectorForEnum("Colour", "Red")), "second Red");
    // One call, not two: the second registration replaced the first maker, which is no longer run.
    EXPECT_EQ(calls, 1);

    EXPECT_EQ(ReflectorFactory::GetReflectorForEnum("colour", "Red"), nullptr);  // byte comparison
    EXPECT_EQ(calls, 1);

    // An empty maker is accepted at registration. The exception comes only when a lookup tries to
    // call it, as with any empty std::function.
    ReflectorFactory::AddReflectorFactoryMethodForStruct("Empty", nullptr);
    EXPECT_THROW(ReflectorFactory::GetReflectorForStruct("Empty", nullptr), std::bad_function_call);

    // The struct maker gets the data, not the type name.
    auto data = std::make_shared<int>(7);
    ReflectorFactory::AddReflectorFactoryMethodForStruct("Point", [](std::shared_ptr<void> d) {
        // The void pointer has lost its type, so a maker must cast back to exactly the type the
        // caller stored, here an int holding 7.
        return std::make_shared<NamedReflector>(std::to_string(*std::static_pointer_cast<int>(d)));
    });
    EXPECT_EQ(tagOf(ReflectorFactory::GetReflectorForStruct("Point", data)), "7");

    // A maker's empty answer is passed on.
    ReflectionCallbackFactory::AddCallbackFactoryMethodForCallback("Listener", [](const std::string& name) {
        EXPECT_EQ(name, "Listener");  // this registry passes the name itself
        return std::shared_ptr<ReflectionCallback>();
    });
    // A maker that answers null and a name nobody registered look the same to the caller.
    EXPECT_EQ(ReflectionCallbackFactory::GetReflectionCallback("Listener"), nullptr);
    EXPECT_EQ(ReflectionCallbackFactory::GetReflectionCallback("Unknown"), nullptr);
}

TEST(ReflectorRegistry, ObjectsAndCallbacksAreKeyedByTheirInterfaceName) {
    auto factory = std::make_shared<UnifiedFactory>();
    auto item = std::make_shared<scripttest::ScriptItemImpl>(factory);
    // Holds only if no earlier test in the same process has registered "ScriptItem", since
    // registrations are shared between tests.
    EXPECT_EQ(ReflectorFactory::GetReflector(item), nullptr);  // nothing registered yet
    EXPECT_EQ(ReflectorFactory::GetReflector(nullptr), nullptr);

    std::shared_ptr<UnifiedBusinessObject> seen;
    ReflectorFactory::AddReflectorFactoryMethod("ScriptItem", [&](std::shared_ptr<UnifiedBusinessObject> object) {
        seen = object;
        return std::make_shared<NamedReflector>("item");
    });
    // The item is passed without any name; the registry asks it for its interface name to find the
    // maker, then hands that same object over, as the next check confirms.
    EXPECT_EQ(tagOf(ReflectorFactory::GetReflector(item)), "item");
    EXPECT_EQ(seen, item);

    auto callback = std::make_shared<TaggedCallback>();
    ReflectorFactory::AddReflectorFactoryMethodForCallback("TaggedCallback", [&](std::shared_ptr<UnifiedCallback> c) {
        return std::make_shared<NamedReflector>(c == callback ? "same" : "other");
    });
    EXPECT_EQ(tagOf(ReflectorFactory::GetReflectorForCallback(callback)), "same");
    EXPECT_EQ(ReflectorFactory::GetReflectorForCallback(nullptr), nullptr);
}

TEST(ReflectorRegistry, ActualParameterMakersGetTheirArguments) {
    // Makes a maker that puts its tag in the parameter's type, so getParameterType() later reveals
    // which registry answered.
    auto text = [](const std::string& tag) {
        return [tag](const std::string& value) -> std::shared_ptr<FormalParameter> {
            return std::make_shared<ActualParameter<std::string>>(tag, "", value);
        };
    };
    auto objects = std::make_shared<UnifiedBusinessObjectMap>();
    auto callbacks = std::make_shared<UnifiedCallbackMap>();
    // All nine registrations use the same name, "T". If two kinds shared one table, the later
    // maker would replace the earlier and the tags checked below would no longer match.
    ActualParameterFactory::AddActualParameterFactoryMethodForStruct("T", text("struct"));
    ActualParameterFactory::AddActualParameterFactoryMethodForEnum("T", text("enum"));
    ActualParameterFactory::AddActualParameterFactoryMethodForListOfStruct("T", text("structs"));
    ActualParameterFactory::AddActualParameterFactoryMethodForListOfEnum("T", text("enums"));
    // Compares the map pointers, so "callback" appears only when the very map given to the lookup
    // reaches the maker. The object makers below do the same with their map.
    ActualParameterFactory::AddActualParameterFactoryMethodForCallback(
        "T", [&](const std::string& v, ActualParameterFactory::CallbackMapPtr c) -> std::shared_ptr<FormalParameter> {
            return std::make_shared<ActualParameter<std::string>>(c == callbacks ? "callback" : "?", "", v);
        });
    ActualParameterFactory::AddActualParameterFactoryMethodForListOfCallback(
        "T", [&](const std::string& v, ActualParameterFactory::CallbackMapPtr c) -> std::shared_ptr<FormalParameter> {
            return std::make_shared<ActualParameter<std::string>>(c == callbacks ? "callbacks" : "?", "", v);
        });
    ActualParameterFactory::AddActualParameterFactoryMethodForUnifiedBusinessObject(
        "T", [&](const std::string& v, ActualParameterFactory::ObjectMapPtr o) -> std::shared_ptr<FormalParameter> {
            return std::make_shared<ActualParameter<std::string>>(o == objects ? "object" : "?", "", v);
        });
    ActualParameterFactory::AddActualParameterFactoryMethodForListOfUnifiedBusinessObject(
        "T", [&](const std::string& v, ActualParameterFactory::ObjectMapPtr o) -> std::shared_ptr<FormalParameter> {
            return std::make_shared<ActualParameter<std::string>>(o == objects ? "objects" : "?", "", v);
        });
    // This maker takes no arguments: a null object has neither a value nor a map to look it up in.
    ActualParameterFactory::AddActualParameterFactoryMethodForNullUnifiedBusinessObject(
        "T", []() -> std::shared_ptr<FormalParameter> {
            return std::make_shared<ActualParameter<std::string>>("null", "", "");
        });

    using F = ActualParameterFactory;
    const std::vector<std::pair<std::shared_ptr<FormalParameter>, std::string>> cases = {
        {F::GetActualParameterForStruct("T", "v"), "struct"},
        {F::GetActualParameterForEnum("T", "v"), "enum"},
        {F::GetActualParameterForListOfStruct("T", "v"), "structs"},
        {F::GetActualParameterForListOfEnum("T", "v"), "enums"},
        {F::GetActualParameterForCallback("T", "v", callbacks), "callback"},
        {F::GetActualParameterForListOfCallback("T", "v", callbacks), "callbacks"},
        {F::GetActualParameterForUnifiedBusinessObject("T", "v", objects), "object"},
        {F::GetActualParameterForListOfUnifiedBusinessObject("T", "v", objects), "objects"},
        {F::GetActualParameterForNullUnifiedBusinessObject("T"), "null"},
    };
    for (const auto& c : cases) {
        // Has to be an ASSERT, because the next line dereferences the pointer.
        ASSERT_TRUE(c.first) << c.second;
        EXPECT_EQ(c.first->getParameterType(), c.second);
    }
    EXPECT_EQ(F::GetActualParameterForEnum("U", "v"), nullptr);
    EXPECT_EQ(F::GetActualParameterForNullUnifiedBusinessObject("U"), nullptr);
}

TEST(ReflectionCollections, PropertiesKeepTheFirstOfANameAndCheckParameters) {
    NamedReflector reflector("r");
    auto properties = reflector.Properties();
    EXPECT_EQ(properties, reflector.Properties());  // the collection itself, not a copy
    // Of the four additions two remain: the second "b" is dropped because the name is taken, and
    // the null is ignored. The names are answered sorted, a before b, although b came first.
    properties->addProperty(std::make_shared<PlainProperty>("b", "first b", false));
    properties->addProperty(std::make_shared<PlainProperty>("a", "a", true));
    properties->addProperty(std::make_shared<PlainProperty>("b", "second b", true));
    properties->addProperty(nullptr);

    EXPECT_EQ(properties->size(), 2u);
    EXPECT_EQ(properties->getPropertyNames(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(std::static_pointer_cast<PlainProperty>(properties->getProperty("b"))->tag, "first b");
    EXPECT_EQ(properties->getProperty("c"), nullptr);
    auto parameters = std::make_shared<ParametersCollection>();
    // Only the kept "b" is asked and it refuses. The discarded one would have accepted, so this
    // also shows that no trace of it is left.
    EXPECT_EQ(properties->getProperty("b", parameters), nullptr);  // present but refuses
    EXPECT_NE(properties->getProperty("a", parameters), nullptr);
    EXPECT_EQ(reflector.getBaseName(), "Reflector");
}

TEST(ReflectionCollections, OverloadsKeepTheirOrderAndTheFirstAcceptingOneIsFound) {
    NamedReflector reflector("r");
    auto methods = reflector.Methods();
    // Unlike properties, methods sharing a name are all kept, in the order they were added. That
    // order matters, because the first accepting overload wins.
    methods->addMethod(taggedMethod("run", "run refusing", false));
    methods->addMethod(taggedMethod("go", "go", true));
    methods->addMethod(taggedMethod("run", "run accepting", true));
    methods->addMethod(taggedMethod("run", "run accepting too", true));

    Methods copy = *methods;  // shares the map
    // Adding to the copy also changes the original: three run, one go and one stop make 5. The
    // names are sorted and repeated once per overload.
    copy.addMethod(taggedMethod("stop", "stop", true));
    EXPECT_EQ(methods->size(), 5u);
    EXPECT_EQ(methods->getMethodNames(), (std::vector<std::string>{"go", "run", "run", "run", "stop"}));

    auto tag = [](const std::shared_ptr<Method>& m) {
        return std::static_pointer_cast<TypedReturnValue<std::string>>(m->invoke(nullptr))->value;
    };
    // Without a parameter argument the first overload is answered without asking whether it
    // accepts. With one, even null, the refusing overload is skipped and the next accepting one is
    // taken.
    EXPECT_EQ(tag(methods->getMethod("run")), "run refusing");
    EXPECT_EQ(tag(methods->getMethod("run", nullptr)), "run accepting");
    EXPECT_EQ(methods->getMethod("walk"), nullptr);

    NamedReflector other("o");
    other.Methods()->addMethod(taggedMethod("run", "only refusing", false));
    // The name exists, but null is answered because no overload accepts.
    EXPECT_EQ(other.Methods()->getMethod("run", nullptr), nullptr);
}

TEST(ReflectionCollections, ParameterCollectionsShareTheirSequenceAndCheckTheIndex) {
    ParametersCollection parameters;
    ParametersCollection copy = parameters;
    // Pushed into the copy and visible in the original, as both refer to one sequence. A holder
    // that needs its own list must build a new collection.
    copy.push_back(std::make_shared<ActualParameter<int>>("int", "n", 3));
    ASSERT_EQ(parameters.size(), 1u);
    EXPECT_EQ(std::static_pointer_cast<ActualParameter<int>>(parameters.at(0))->value, 3);
    EXPECT_EQ(parameters.at(0)->getParameterName(), "n");
    // The size is 1, so index 1 is the first one out of range, and it throws instead of reading
    // past the end.
    EXPECT_THROW(parameters.at(parameters.size()), std::out_of_range);
}

TEST(ReflectionCollections, OnlyPlainListPropertiesAnswerIsList) {
    EXPECT_TRUE(CountingList().isList());
    // A false answer does not mean that the property holds a single value, since mutable lists
    // answer false as well; code that needs to know must check the type too.
    EXPECT_FALSE(CountingMutableList().isList());
    PlainProperty plain("p", "p", true);
    EXPECT_FALSE(plain.isList());
    EXPECT_TRUE(plain.isPrimitive());
    EXPECT_EQ(plain.getType(), "int");

    // A value property without a notifier connects nothing.
    class Unnotified : public NonListProperty {
    public:
        // The last argument is the notifier. Passing null is allowed, and subscribe() then answers
        // an expired pointer, so callers must check before locking and disconnecting.
        Unnotified() : NonListProperty("int", "u", true, true, nullptr) {}
        std::shared_ptr<ReturnValue> getValue() override { return nullptr; }
        bool acceptsParameters(std::shared_ptr<ParametersCollection>) override { return false; }
        std::shared_ptr<ReturnValue> setValue(std::shared_ptr<ParametersCollection>) override { return nullptr; }
    } unnotified;
    EXPECT_TRUE(unnotified.isReadOnly());
    EXPECT_TRUE(unnotified.subscribe([] {}).expired());
}
