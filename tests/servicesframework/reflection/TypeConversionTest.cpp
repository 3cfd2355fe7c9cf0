// Text to parameters and values, values to text.

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ScriptReflectors.h"
#include "servicesframework/UnifiedFactory.h"
#include "servicesframework/reflection/ReflectionTypeConversion.h"
#include "servicesframework/reflection/ReflectorFactory.h"

using namespace DraxelUnified;
using namespace DraxelUnified::ReflectionTypeConversion;

namespace {

// Every parameter is named "p". The maps default to null, so leaving them out is how a test asks
// for a lookup without any map.
std::shared_ptr<FormalParameter> build(const std::string& type, const std::string& value,
                                       std::shared_ptr<UnifiedBusinessObjectMap> objects = nullptr,
                                       std::shared_ptr<UnifiedCallbackMap> callbacks = nullptr) {
    return ToFormalParameterConversions::GetFormalParameterFromStrings(type, "p", value, objects, callbacks);
}

template <typename T>
T valueOf(const std::shared_ptr<FormalParameter>& parameter) {
    auto typed = std::dynamic_pointer_cast<ActualParameter<T>>(parameter);
    if (!typed) {
        throw std::runtime_error("parameter of another type: " +
                                 (parameter ? parameter->getParameterType() : std::string("<none>")));
    }
    return typed->value;
}

std::string plain(const draxel::SecureString& secret) {
    return ToStringConversions::primitiveReturnTypeAsString(secret);
}

// Stands for a return type the text conversion has no case of its own for. The text is chosen by
// the test, so both a filled and an empty answer of getValueAsString can be tried.
class TextReturnValue : public NonListReturnValue {
public:
    explicit TextReturnValue(std::string text) : NonListReturnValue("Custom"), text(std::move(text)) {}
    std::string getReturnType() override { return returnType_; }
    std::string getValueAsString() override { return text; }
    std::shared_ptr<Reflector> getReflector() override { return nullptr; }
    std::string text;
};

// The interface name is the key that ties the callback to its reflector maker, so it must equal
// the name used in AddReflectorFactoryMethodForCallback below.
class ListenerCallback : public UnifiedCallback {
public:
    std::string getInterfaceName() const override { return "ListenerCallback"; }
};

// Hands out a fixed text in place of the callback itself, which proves that the parameter came
// from this reflector.
class CallbackReflector : public Reflector {
public:
    std::shared_ptr<FormalParameter> makeActualParameter() override {
        return std::make_shared<ActualParameter<std::string>>("ListenerCallback", "", "the callback");
    }
};

}  // namespace

// Conversion of plain types is lenient: text that does not fit gives a default or a shortened
// value, not an error.
TEST(FromText, PlainTypesConvertByTheirTypeName) {
    // Leading blanks are skipped and reading stops at the first character that is no digit, so "
    // 42abc" gives 42. Empty text counts as 0.
    EXPECT_EQ(valueOf<int>(build("int", " 42abc")), 42);
    EXPECT_EQ(valueOf<int>(build("int", "")), 0);
    EXPECT_EQ(valueOf<int>(build("int", "-7")), -7);
    EXPECT_EQ(valueOf<unsigned int>(build("unsigned int", "4000000000")), 4000000000u);
    EXPECT_FLOAT_EQ(valueOf<float>(build("float", "2.5x")), 2.5f);
    // Only the word "true" in any letter case gives true; "1" is false like other text.
    EXPECT_TRUE(valueOf<bool>(build("bool", "TRUE")));
    EXPECT_FALSE(valueOf<bool>(build("bool", "1")));
    // A long is held to the 32-bit range even where the platform's long has 64 bits: 99999999999
    // becomes 2147483647. Larger numbers need "long long", as in the next check.
    EXPECT_EQ(valueOf<long>(build("long", "99999999999")), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(valueOf<long long>(build("long long", "-9000000000")), -9000000000LL);
    // A char takes the first character and drops the rest; empty text gives the zero character.
    EXPECT_EQ(valueOf<char>(build("char", "")), '\0');
    EXPECT_EQ(valueOf<char>(build("char", "xy")), 'x');
    EXPECT_EQ(valueOf<std::string>(build("std::string", "a b")), "a b");
    EXPECT_EQ(valueOf<std::string>(build("string", "")), "");
    // The input is read as UTF-8: the four bytes after "gr" become two wide characters, not four.
    EXPECT_EQ(valueOf<std::wstring>(build("wstring", "gr\xC3\xBC\xC3\x9F")), L"gr\u00FC\u00DF");
    EXPECT_EQ(valueOf<std::wstring>(build("std::wstring", "x")), L"x");
    EXPECT_EQ(plain(valueOf<draxel::SecureString>(build("securestring", "pa55"))), "pa55");
    EXPECT_EQ(plain(valueOf<draxel::SecureString>(build("draxel::SecureString", "x"))), "x");

    // The parameter carries the type name and the parameter name it was asked for along with the
    // value.
    auto parameter = build("int", "1");
    EXPECT_EQ(parameter->getParameterType(), "int");
    EXPECT_EQ(parameter->getParameterName(), "p");
}

// Lists of numbers, bools and chars split at ';', lists of text at '|', so a text element may
// itself contain ';'. Each element then converts by the rules of its plain type.
TEST(FromText, ListsSplitAtTheirSeparatorAndDropEmptyElements) {
    using IntList = std::shared_ptr<std::vector<int>>;
    using TextList = std::shared_ptr<std::vector<std::string>>;
    // The empty pieces between "2" and "3" and after the last ';' are dropped, not turned into 0
    // as an empty plain int would be.
    EXPECT_EQ(*valueOf<IntList>(build("list(int)", "1;2;;3;")), (std::vector<int>{1, 2, 3}));
    // Empty text gives an empty list, not a missing parameter.
    EXPECT_TRUE(valueOf<IntList>(build("list(int)", ""))->empty());
    EXPECT_EQ(*valueOf<TextList>(build("list(string)", "a|b")), (std::vector<std::string>{"a", "b"}));
    // Leading, doubled and trailing '|' add no elements, and "a;b" stays whole.
    EXPECT_EQ(*valueOf<TextList>(build("list(std::string)", "|a;b||c|")), (std::vector<std::string>{"a;b", "c"}));
    // "no" is not dropped or refused: it is an element that is not "true", hence false. Four
    // pieces give four values.
    EXPECT_EQ(*valueOf<std::shared_ptr<std::vector<bool>>>(build("list(bool)", "true;no;FALSE;True")),
              (std::vector<bool>{true, false, false, true}));
    // "ab" is one element and is cut to 'a', as for a plain char.
    EXPECT_EQ(*valueOf<std::shared_ptr<std::vector<char>>>(build("list(char)", "ab;c")), (std::vector<char>{'a', 'c'}));
    EXPECT_EQ(*valueOf<std::shared_ptr<std::vector<unsigned int>>>(build("list(unsigned int)", "7;8")),
              (std::vector<unsigned int>{7, 8}));
    EXPECT_EQ(*valueOf<std::shared_ptr<std::vector<long>>>(build("list(long)", "-1")), (std::vector<long>{-1}));
    EXPECT_EQ(*valueOf<std::shared_ptr<std::vector<long long>>>(build("list(long long)", "5000000000;1")),
              (std::vector<long long>{5000000000LL, 1}));
    EXPECT_EQ(*valueOf<std::shared_ptr<std::vector<float>>>(build("list(float)", "0.5;1.5")),
              (std::vector<float>{0.5f, 1.5f}));
    EXPECT_EQ(*valueOf<std::shared_ptr<std::vector<std::wstring>>>(build("list(wstring)", "a|\xC3\xA9")),
              (std::vector<std::wstring>{L"a", L"\u00E9"}));
    // Secure strings follow the text rule: "x;y|z" gives "x;y" and "z". They are turned to plain
    // text one at a time for the comparison.
    auto secrets = valueOf<std::shared_ptr<std::vector<draxel::SecureString>>>(build("list(securestring)", "x;y|z"));
    ASSERT_EQ(secrets->size(), 2u);
    EXPECT_EQ(plain((*secrets)[0]), "x;y");
    EXPECT_EQ(plain((*secrets)[1]), "z");
}

// The order of steps matters here: a name is first shown to give no parameter, then a maker is
// registered, then the same name is shown to work. The makers are added through static functions,
// so the early null checks hold only if nothing earlier in the process has registered the same
// names.
TEST(FromText, OtherTypeNamesGoThroughTheRegistriesOrGiveNoParameter) {
    EXPECT_EQ(build("String", "a"), nullptr);  // type names are case-sensitive
    EXPECT_EQ(build("list(String)", "a"), nullptr);
    EXPECT_EQ(build("Colour", "Red"), nullptr);

    // Each maker puts its own word before the text it received, so the result tells which registry
    // answered and that the text arrived unchanged.
    ActualParameterFactory::AddActualParameterFactoryMethodForEnum("Colour", [](const std::string& v) {
        return std::make_shared<ActualParameter<std::string>>("Colour", "", "enum " + v);
    });
    ActualParameterFactory::AddActualParameterFactoryMethodForStruct("Point", [](const std::string& v) {
        return std::make_shared<ActualParameter<std::string>>("Point", "", "struct " + v);
    });
    // Registered under the element name "Colour", not "list(Colour)". The maker gets the whole
    // "Red;Blue" and has to split it itself.
    ActualParameterFactory::AddActualParameterFactoryMethodForListOfEnum("Colour", [](const std::string& v) {
        return std::make_shared<ActualParameter<std::string>>("list(Colour)", "", "enums " + v);
    });
    ActualParameterFactory::AddActualParameterFactoryMethodForListOfStruct(
        "Point",
        [](const std::string&) -> std::shared_ptr<FormalParameter> { throw std::runtime_error("bad point list"); });
    // For the type "null" the value text is the name of the object type, and this maker supplies a
    // typed pointer that is null.
    ActualParameterFactory::AddActualParameterFactoryMethodForNullUnifiedBusinessObject("ScriptItem", [] {
        return std::make_shared<ActualParameter<std::shared_ptr<scripttest::ScriptItem>>>("ScriptItem", "", nullptr);
    });
    EXPECT_EQ(valueOf<std::string>(build("Colour", "Red")), "enum Red");
    EXPECT_EQ(valueOf<std::string>(build("Point", "1,2")), "struct 1,2");
    EXPECT_EQ(valueOf<std::string>(build("list(Colour)", "Red;Blue")), "enums Red;Blue");
    EXPECT_EQ(build("list(Point)", "x"), nullptr);  // the maker's error means: no parameter
    // The parameter exists and the pointer inside it is null; with no parameter at all valueOf
    // would throw. An unregistered name, as in the next check, gives no parameter.
    EXPECT_EQ(valueOf<std::shared_ptr<scripttest::ScriptItem>>(build("null", "ScriptItem")), nullptr);
    EXPECT_EQ(build("null", "Unknown"), nullptr);

    // "object": by GUID through the object's reflector.
    auto factory = std::make_shared<UnifiedFactory>();
    auto item = std::make_shared<scripttest::ScriptItemImpl>(factory);
    auto objects = std::make_shared<UnifiedBusinessObjectMap>();
    (*objects)[item->getGuid()] = item;
    // The map and the reflector are both needed: first the map is missing, then the map is there
    // but no maker for ScriptItem is registered. The registration has to stay below these two
    // checks.
    EXPECT_EQ(build("object", item->getGuid()), nullptr);           // no map
    EXPECT_EQ(build("object", item->getGuid(), objects), nullptr);  // no reflector yet
    scripttest::registerScriptReflectors();
    EXPECT_EQ(build("object", "no such guid", objects), nullptr);
    // Shared pointers compare by address, so this shows that the parameter refers to the very
    // object in the map and not to a copy.
    EXPECT_EQ(valueOf<std::shared_ptr<scripttest::ScriptItem>>(build("object", item->getGuid(), objects)), item);

    // "callback": by id through the callback's reflector.
    auto callbacks = std::make_shared<UnifiedCallbackMap>();
    (*callbacks)["cb1"] = std::make_shared<ListenerCallback>();
    ReflectorFactory::AddReflectorFactoryMethodForCallback(
        "ListenerCallback", [](std::shared_ptr<UnifiedCallback>) { return std::make_shared<CallbackReflector>(); });
    // The maker is registered by now, so these two nulls come from the missing map and from the
    // unknown id.
    EXPECT_EQ(build("callback", "cb1"), nullptr);
    EXPECT_EQ(build("callback", "cb2", nullptr, callbacks), nullptr);
    EXPECT_EQ(valueOf<std::string>(build("callback", "cb1", nullptr, callbacks)), "the callback");
}

// Each type has its own conversion function, and most of the expected texts are those the
// text-to-value direction reads back.
TEST(ToText, ValuesPrintByTheirType) {
    using T = ToStringConversions;
    EXPECT_EQ(T::primitiveReturnTypeIntAsString(-5), "-5");
    EXPECT_EQ(T::primitiveReturnTypeUnsignedIntAsString(4000000000u), "4000000000");
    // This value fits a 32-bit long too, so the check holds on platforms of either size.
    EXPECT_EQ(T::primitiveReturnTypeLongAsString(-2147483647L), "-2147483647");
    EXPECT_EQ(T::primitiveReturnTypeLongLongAsString(-9000000000LL), "-9000000000");
    // Nine significant digits are printed, enough to tell any two floats apart. The float nearest
    // to 0.1 is slightly above it, hence the final 1.
    EXPECT_EQ(T::primitiveReturnTypeFloatAsString(0.1f), "0.100000001");
    EXPECT_EQ(T::primitiveReturnTypeBoolAsString(false), "false");
    EXPECT_EQ(T::primitiveReturnTypeBoolAsString(true), "true");
    EXPECT_EQ(T::primitiveReturnTypeCharAsString('q'), "q");
    EXPECT_EQ(T::primitiveReturnTypeStringAsString("text"), "text");
    // Wide text comes out as UTF-8: one wide character gives the two bytes C3 A9.
    EXPECT_EQ(T::primitiveReturnTypeWStringAsString(L"\u00E9"), "\xC3\xA9");
    EXPECT_EQ(T::primitiveReturnTypeSecureStringAsString(draxel::SecureString(std::string("s3cret"))), "s3cret");
    // An empty secret and a null image both give empty text, while a null object below gives a
    // marker word.
    EXPECT_EQ(T::primitiveReturnTypeSecureStringAsString(draxel::SecureString()), "");
    EXPECT_EQ(T::primitiveReturnTypeImageAsString(nullptr), "");

    EXPECT_EQ(T::objectReturnTypeAsString(nullptr), "NULL_SHARED_PTR");
    auto factory = std::make_shared<UnifiedFactory>();
    auto item = std::make_shared<scripttest::ScriptItemImpl>(factory);
    // An object prints as its type name, a blank and its GUID; the GUID is also what the "object"
    // type takes to find it again.
    EXPECT_EQ(T::objectReturnTypeAsString(item), "ScriptItem " + item->getGuid());
}

// GetReturnValueAsString does not fail by exception in these cases: a null pointer or a value
// without text yields a sentence that says what went wrong, returned in place of the value.
TEST(ToText, ReturnValuesPrintTheirValueOrSayWhyNot) {
    using R = ReturnTypeToStringConversions;
    EXPECT_EQ(R::GetReturnValueAsString(nullptr), "GetReturnValueAsString received a NULL pointer to a ReturnValue.");
    // Same nine digits as the direct float conversion gives.
    EXPECT_EQ(R::GetReturnValueAsString(std::make_shared<TypedReturnValue<float>>("float", 0.1f)), "0.100000001");
    EXPECT_EQ(R::GetReturnValueAsString(std::make_shared<TypedReturnValue<bool>>("bool", false)), "false");
    EXPECT_EQ(R::GetReturnValueAsString(std::make_shared<TypedReturnValue<long long>>("long long", 7)), "7");
    EXPECT_EQ(R::GetReturnValueAsString(std::make_shared<TypedReturnValue<std::wstring>>("wstring", L"w")), "w");
    // For a string, empty text is a proper value and is returned as it is. For the custom type
    // further down, empty text counts as a failed conversion and gives the error sentence.
    EXPECT_EQ(R::GetReturnValueAsString(std::make_shared<TypedReturnValue<std::string>>("std::string", "")), "");
    EXPECT_EQ(R::GetReturnValueAsString(std::make_shared<TextReturnValue>("own text")), "own text");
    EXPECT_EQ(R::GetReturnValueAsString(std::make_shared<TextReturnValue>("")),
              "Failed to convert the ReturnValue to a string successfully, for ReturnType \"Custom\".");

    // The plain text of a secret only through this conversion; its generic
    // text form says only whether there is one.
    auto secret = std::make_shared<TypedReturnValue<draxel::SecureString>>("draxel::SecureString",
                                                                           draxel::SecureString(std::string("s3cret")));
    EXPECT_EQ(R::GetReturnValueAsString(secret), "s3cret");
    EXPECT_EQ(secret->getValueAsString(), "not empty");
    EXPECT_EQ(TypedReturnValue<draxel::SecureString>("securestring", draxel::SecureString()).getValueAsString(),
              "empty");
    EXPECT_EQ(TypedReturnValue<int>("int", 3).getValueAsString(), "3");
    // A plain value has no object behind it, so there is no reflector to go on with.
    EXPECT_EQ(TypedReturnValue<int>("int", 3).getReflector(), nullptr);
    EXPECT_FALSE(TypedReturnValue<int>("int", 3).isList());
}
