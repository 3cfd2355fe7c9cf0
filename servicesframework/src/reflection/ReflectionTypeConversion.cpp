// Text to typed values and parameters; returned values to text.

#include "servicesframework/reflection/ReflectionTypeConversion.h"

#include <utility>

#include "servicesframework/reflection/ReflectorFactory.h"
#include "zarvikcoreutils/StringUtils.h"

namespace DraxelUnified {
namespace ReflectionTypeConversion {

namespace {

// Converts in both directions between text and the typed values that reflected calls use.
// Incoming, a type name selects a converter and the value is wrapped as a parameter; enums,
// structs, objects and callbacks go through factories or maps supplied by the caller. Outgoing, a
// return value is matched against the plain types first and otherwise asked for its own text. An
// incoming text that cannot be converted gives a null parameter, while a failed outgoing
// conversion gives a message as the text.
const char kNumberSeparator[] = ";";
// Lists of texts use another separator, so their elements may contain semicolons: "a;b|c" gives
// "a;b" and "c".
const char kTextSeparator[] = "|";

// Splits `text` at `separators` (runs collapse, no empty piece) and converts
// each piece in order. The pieces are wiped afterwards: they may hold the
// plain text of secure strings.
template <typename T, typename Convert>
std::shared_ptr<std::vector<T>> convertList(const std::string& text, const char* separators, Convert convert) {
    // A text without pieces yields an empty list, not a null one, so the parameter made from it is
    // still valid.
    auto list = std::make_shared<std::vector<T>>();
    std::vector<std::string> pieces;
    ZarvikCoreUtils::split(text, pieces, separators);
    list->reserve(pieces.size());
    for (const auto& piece : pieces) {
        list->push_back(convert(piece));
    }
    // A pass of its own after the conversion, because wiping earlier would destroy text still to
    // be converted. The list elements are separate values and keep their content.
    for (auto& piece : pieces) {
        draxel::SecureStringUtils::DraxelZeroString(piece);
    }
    return list;
}

// T follows from the converter's return type and fixes the parameter's class. Receivers cast to
// ActualParameter<T>, so the converter must return exactly the type they expect: "int" gives
// ActualParameter<int>, and "list(int)" one that holds a shared pointer to a vector of int.
template <typename T>
std::shared_ptr<FormalParameter> makeParameter(const std::string& type, const std::string& name, T value) {
    return std::make_shared<ActualParameter<T>>(type, name, std::move(value));
}

// Rule 1: the plain types.
std::shared_ptr<FormalParameter> plainParameter(const std::string& type, const std::string& name,
                                                const std::string& value) {
    using F = FromStringConversions;
    // Type names are compared exactly, case and spaces included: "Int" matches nothing here.
    if (type == "int") {
        return makeParameter(type, name, F::parameterTypeStringAsPrimitiveTypeInt(value));
    }
    if (type == "unsigned int") {
        return makeParameter(type, name, F::parameterTypeStringAsPrimitiveTypeUnsignedInt(value));
    }
    if (type == "float") {
        return makeParameter(type, name, F::parameterTypeStringAsPrimitiveTypeFloat(value));
    }
    if (type == "bool") {
        return makeParameter(type, name, F::parameterTypeStringAsPrimitiveTypeBool(value));
    }
    if (type == "long") {
        return makeParameter(type, name, F::parameterTypeStringAsPrimitiveTypeLong(value));
    }
    if (type == "char") {
        return makeParameter(type, name, F::parameterTypeStringAsPrimitiveTypeChar(value));
    }
    // Both spellings give the same parameter class, and the parameter keeps the spelling it was
    // given as its type.
    if (type == "std::string" || type == "string") {
        return makeParameter(type, name, F::parameterTypeStringAsPrimitiveTypeString(value));
    }
    if (type == "std::wstring" || type == "wstring") {
        return makeParameter(type, name, F::parameterTypeStringAsPrimitiveTypeWString(value));
    }
    // The long and the short name share one converter, as with the two string types above.
    if (type == "draxel::SecureString" || type == "securestring") {
        return makeParameter(type, name, F::parameterTypeStringAsPrimitiveTypeSecureString(value));
    }
    if (type == "long long") {
        return makeParameter(type, name, F::parameterTypeStringAsPrimitiveTypeLongLong(value));
    }
    // Null means that the type is not a plain one and lets fromStrings try its next rule.
    return nullptr;
}

// Rule 7: lists of the plain types.
std::shared_ptr<FormalParameter> plainListParameter(const std::string& type, const std::string& name,
                                                    const std::string& value) {
    using F = FromStringConversions;
    // The whole type text is compared, brackets included, so "list( int )" does not match.
    if (type == "list(int)") {
        return makeParameter(type, name, F::parameterTypeStringAsListOfPrimitiveTypeInt(value));
    }
    if (type == "list(unsigned int)") {
        return makeParameter(type, name, F::parameterTypeStringAsListOfPrimitiveTypeUnsignedInt(value));
    }
    if (type == "list(float)") {
        return makeParameter(type, name, F::parameterTypeStringAsListOfPrimitiveTypeFloat(value));
    }
    if (type == "list(bool)") {
        return makeParameter(type, name, F::parameterTypeStringAsListOfPrimitiveTypeBool(value));
    }
    if (type == "list(long)") {
        return makeParameter(type, name, F::parameterTypeStringAsListOfPrimitiveTypeLong(value));
    }
    if (type == "list(char)") {
        return makeParameter(type, name, F::parameterTypeStringAsListOfPrimitiveTypeChar(value));
    }
    // List elements allow the same two spellings as the plain type, but both parts must fit:
    // "list(string)" matches, "list(String)" does not.
    if (type == "list(std::string)" || type == "list(string)") {
        return makeParameter(type, name, F::parameterTypeStringAsListOfPrimitiveTypeString(value));
    }
    if (type == "list(std::wstring)" || type == "list(wstring)") {
        return makeParameter(type, name, F::parameterTypeStringAsListOfPrimitiveTypeWString(value));
    }
    if (type == "list(draxel::SecureString)" || type == "list(securestring)") {
        return makeParameter(type, name, F::parameterTypeStringAsListOfPrimitiveTypeSecureString(value));
    }
    if (type == "list(long long)") {
        return makeParameter(type, name, F::parameterTypeStringAsListOfPrimitiveTypeLongLong(value));
    }
    // Null sends fromStrings on to the lists of objects, callbacks, enums and structs.
    return nullptr;
}

// Tries the rules in a fixed order and returns the first parameter made: plain types, enums,
// structs, the words "object", "null" and "callback", plain lists, then other lists. The order
// settles which rule wins when a type name could fit several. The parameter name reaches only the
// plain types and plain lists; the factories and reflectors are not given it.
std::shared_ptr<FormalParameter> fromStrings(const std::string& type, const std::string& name, const std::string& value,
                                             const std::shared_ptr<UnifiedBusinessObjectMap>& objects,
                                             const std::shared_ptr<UnifiedCallbackMap>& callbacks) {
    if (auto parameter = plainParameter(type, name, value)) {
        return parameter;
    }
    // The enum and struct factories are asked about any type that is not plain, so null from them
    // means only that they do not handle it, or not with this value.
    if (auto parameter = ActualParameterFactory::GetActualParameterForEnum(type, value)) {
        return parameter;
    }
    if (auto parameter = ActualParameterFactory::GetActualParameterForStruct(type, value)) {
        return parameter;
    }
    // The value is a key into the object map. From here on a failure is final: a missing map, key
    // or reflector returns null without trying the later rules.
    if (type == "object") {
        if (!objects) {
            return nullptr;
        }
        const auto it = objects->find(value);
        if (it == objects->end()) {
            return nullptr;
        }
        // The reflector makes the parameter because it knows the concrete type of the object,
        // which is known here only through its base.
        const auto reflector = ReflectorFactory::GetReflector(it->second);
        return reflector ? reflector->makeActualParameter() : nullptr;
    }
    if (type == "null") {
        return ActualParameterFactory::GetActualParameterForNullUnifiedBusinessObject(value);
    }
    // Works like "object", with the callback map and a reflector made for callbacks.
    if (type == "callback") {
        if (!callbacks) {
            return nullptr;
        }
        const auto it = callbacks->find(value);
        if (it == callbacks->end()) {
            return nullptr;
        }
        const auto reflector = ReflectorFactory::GetReflectorForCallback(it->second);
        return reflector ? reflector->makeActualParameter() : nullptr;
    }
    // Has to come before the general list rule, which would otherwise offer "int" from "list(int)"
    // to the object and callback factories.
    if (auto parameter = plainListParameter(type, name, value)) {
        return parameter;
    }
    static const std::string kListPrefix = "list(";
    // compare() copes with types shorter than the prefix, so "int" is simply unequal. For
    // "list(Track)" the size is 11 and the prefix 5, so 11 - 5 - 1 = 5 characters remain: "Track".
    // The bare "list(" takes the other branch and gives an empty element, which keeps the
    // subtraction from going below zero.
    if (type.compare(0, kListPrefix.size(), kListPrefix) == 0) {
        // Between "list(" and the last character.
        const std::string element = type.size() > kListPrefix.size()
                                        ? type.substr(kListPrefix.size(), type.size() - kListPrefix.size() - 1)
                                        : std::string();
        // Without an object map this kind is skipped rather than refused, since the element may
        // still be a callback, enum or struct.
        if (objects) {
            if (auto parameter =
                    ActualParameterFactory::GetActualParameterForListOfUnifiedBusinessObject(element, value, objects)) {
                return parameter;
            }
        }
        // Reached also when the object factory answered null, so the same element name is offered
        // to each factory in turn.
        if (callbacks) {
            if (auto parameter =
                    ActualParameterFactory::GetActualParameterForListOfCallback(element, value, callbacks)) {
                return parameter;
            }
        }
        if (auto parameter = ActualParameterFactory::GetActualParameterForListOfEnum(element, value)) {
            return parameter;
        }
        // The last candidate, so its null is the final answer for the list.
        return ActualParameterFactory::GetActualParameterForListOfStruct(element, value);
    }
    return nullptr;
}

// Writes text only when the value holds exactly a T; on false the text is untouched, so several
// types can be tried in a row on the same variable.
template <typename T>
bool typedText(const std::shared_ptr<ReturnValue>& returnValue, std::string& text) {
    const auto typed = std::dynamic_pointer_cast<TypedReturnValue<T>>(returnValue);
    if (!typed) {
        return false;
    }
    text = ToStringConversions::primitiveReturnTypeAsString(typed->value);
    return true;
}

}  // namespace

// ---- FromStringConversions -------------------------------------------------

int FromStringConversions::parameterTypeStringAsPrimitiveTypeInt(const std::string& text) {
    // What happens with text that is not a number is up to ZarvikCoreUtils, here and in the other
    // number converters. If it throws, GetFormalParameterFromStrings answers null.
    return ZarvikCoreUtils::toInt(text);
}

unsigned int FromStringConversions::parameterTypeStringAsPrimitiveTypeUnsignedInt(const std::string& text) {
    return ZarvikCoreUtils::toUnsignedInt(text);
}

float FromStringConversions::parameterTypeStringAsPrimitiveTypeFloat(const std::string& text) {
    return ZarvikCoreUtils::toFloat(text);
}

bool FromStringConversions::parameterTypeStringAsPrimitiveTypeBool(const std::string& text) {
    return ZarvikCoreUtils::toBool(text);
}

long FromStringConversions::parameterTypeStringAsPrimitiveTypeLong(const std::string& text) {
    return ZarvikCoreUtils::toLong(text);
}

long long FromStringConversions::parameterTypeStringAsPrimitiveTypeLongLong(const std::string& text) {
    return ZarvikCoreUtils::toLongLong(text);
}

// Takes the first character and ignores the rest: "abc" gives 'a'. Empty text gives the null
// character instead of failing.
char FromStringConversions::parameterTypeStringAsPrimitiveTypeChar(const std::string& text) {
    return text.empty() ? '\0' : text[0];
}

// Returns a copy, which matters in lists: convertList wipes its pieces afterwards, and the copies
// in the list must keep their content.
std::string FromStringConversions::parameterTypeStringAsPrimitiveTypeString(const std::string& text) { return text; }

std::wstring FromStringConversions::parameterTypeStringAsPrimitiveTypeWString(const std::string& text) {
    return ZarvikCoreUtils::toWideString(text);
}

// Builds a secure string from the plain text. The caller's text is const and stays unchanged here.
draxel::SecureString FromStringConversions::parameterTypeStringAsPrimitiveTypeSecureString(const std::string& text) {
    return draxel::SecureString(text);
}

// "1;2;3" gives the three numbers 1, 2 and 3 in that order, and ";;1" only the 1, as empty pieces
// are dropped. An element can therefore not be left out to mean zero.
std::shared_ptr<std::vector<int>> FromStringConversions::parameterTypeStringAsListOfPrimitiveTypeInt(
    const std::string& text) {
    return convertList<int>(text, kNumberSeparator, parameterTypeStringAsPrimitiveTypeInt);
}

std::shared_ptr<std::vector<unsigned int>> FromStringConversions::parameterTypeStringAsListOfPrimitiveTypeUnsignedInt(
    const std::string& text) {
    return convertList<unsigned int>(text, kNumberSeparator, parameterTypeStringAsPrimitiveTypeUnsignedInt);
}

std::shared_ptr<std::vector<float>> FromStringConversions::parameterTypeStringAsListOfPrimitiveTypeFloat(
    const std::string& text) {
    return convertList<float>(text, kNumberSeparator, parameterTypeStringAsPrimitiveTypeFloat);
}

std::shared_ptr<std::vector<bool>> FromStringConversions::parameterTypeStringAsListOfPrimitiveTypeBool(
    const std::string& text) {
    return convertList<bool>(text, kNumberSeparator, parameterTypeStringAsPrimitiveTypeBool);
}

std::shared_ptr<std::vector<long>> FromStringConversions::parameterTypeStringAsListOfPrimitiveTypeLong(
    const std::string& text) {
    return convertList<long>(text, kNumberSeparator, parameterTypeStringAsPrimitiveTypeLong);
}

// One character is taken from each piece: "ab;c" gives 'a' and 'c'. A semicolon cannot be an
// element, because it separates.
std::shared_ptr<std::vector<char>> FromStringConversions::parameterTypeStringAsListOfPrimitiveTypeChar(
    const std::string& text) {
    return convertList<char>(text, kNumberSeparator, parameterTypeStringAsPrimitiveTypeChar);
}

std::shared_ptr<std::vector<long long>> FromStringConversions::parameterTypeStringAsListOfPrimitiveTypeLongLong(
    const std::string& text) {
    return convertList<long long>(text, kNumberSeparator, parameterTypeStringAsPrimitiveTypeLongLong);
}

// Splits at the bar, so a bar cannot be part of an element, and empty texts cannot be elements
// because empty pieces are dropped.
std::shared_ptr<std::vector<std::string>> FromStringConversions::parameterTypeStringAsListOfPrimitiveTypeString(
    const std::string& text) {
    return convertList<std::string>(text, kTextSeparator, parameterTypeStringAsPrimitiveTypeString);
}

std::shared_ptr<std::vector<std::wstring>> FromStringConversions::parameterTypeStringAsListOfPrimitiveTypeWString(
    const std::string& text) {
    return convertList<std::wstring>(text, kTextSeparator, parameterTypeStringAsPrimitiveTypeWString);
}

// Wiping the pieces in convertList matters most here, as they hold the plain text of the elements.
std::shared_ptr<std::vector<draxel::SecureString>>
FromStringConversions::parameterTypeStringAsListOfPrimitiveTypeSecureString(const std::string& text) {
    return convertList<draxel::SecureString>(text, kTextSeparator, parameterTypeStringAsPrimitiveTypeSecureString);
}

// ---- ToStringConversions ---------------------------------------------------

std::string ToStringConversions::primitiveReturnTypeAsString(int value) { return ZarvikCoreUtils::toString(value); }

std::string ToStringConversions::primitiveReturnTypeAsString(unsigned int value) {
    return ZarvikCoreUtils::toString(value);
}

std::string ToStringConversions::primitiveReturnTypeAsString(long value) { return ZarvikCoreUtils::toString(value); }

std::string ToStringConversions::primitiveReturnTypeAsString(long long value) {
    return ZarvikCoreUtils::toString(value);
}

std::string ToStringConversions::primitiveReturnTypeAsString(float value) { return ZarvikCoreUtils::toString(value); }

// Writes words rather than digits, whatever the number conversions do.
std::string ToStringConversions::primitiveReturnTypeAsString(bool value) { return value ? "true" : "false"; }

// The result has length 1 even for the null character, so it is not empty in that case.
std::string ToStringConversions::primitiveReturnTypeAsString(char value) { return std::string(1, value); }

std::string ToStringConversions::primitiveReturnTypeAsString(const std::string& value) { return value; }

std::string ToStringConversions::primitiveReturnTypeAsString(const std::wstring& value) {
    return ZarvikCoreUtils::toString(value);
}

// Gives the plain text in an ordinary std::string. The bytes are copied while the reader is still
// in scope, and the length comes from the reader, so a null byte inside the text does not cut it
// short. A null pointer from the reader gives an empty text.
std::string ToStringConversions::primitiveReturnTypeAsString(const draxel::SecureString& value) {
    draxel::SecureStringReader reader;
    value.getUnsecureString(reader);
    const char* plain = reader.c_str();
    return plain ? std::string(plain, reader.getBufSize()) : std::string();
}

// Images have no text form here: the result is empty for any argument, a null pointer included.
std::string ToStringConversions::primitiveReturnTypeAsString(const std::shared_ptr<Image>& /*value*/) {
    return std::string();
}

// The named forms have one signature each and leave the work to the overload for their parameter
// type. A change to an overload therefore reaches its named form as well.
std::string ToStringConversions::primitiveReturnTypeIntAsString(int value) {
    return primitiveReturnTypeAsString(value);
}

std::string ToStringConversions::primitiveReturnTypeUnsignedIntAsString(unsigned int value) {
    return primitiveReturnTypeAsString(value);
}

std::string ToStringConversions::primitiveReturnTypeFloatAsString(float value) {
    return primitiveReturnTypeAsString(value);
}

std::string ToStringConversions::primitiveReturnTypeBoolAsString(bool value) {
    return primitiveReturnTypeAsString(value);
}

std::string ToStringConversions::primitiveReturnTypeLongAsString(long value) {
    return primitiveReturnTypeAsString(value);
}

std::string ToStringConversions::primitiveReturnTypeCharAsString(char value) {
    return primitiveReturnTypeAsString(value);
}

std::string ToStringConversions::primitiveReturnTypeStringAsString(const std::string& value) {
    return primitiveReturnTypeAsString(value);
}

std::string ToStringConversions::primitiveReturnTypeWStringAsString(const std::wstring& value) {
    return primitiveReturnTypeAsString(value);
}

// Returns plain text just as the overload does, so the result needs the same care.
std::string ToStringConversions::primitiveReturnTypeSecureStringAsString(const draxel::SecureString& value) {
    return primitiveReturnTypeAsString(value);
}

std::string ToStringConversions::primitiveReturnTypeLongLongAsString(long long value) {
    return primitiveReturnTypeAsString(value);
}

// Empty for any image, as in the overload it calls.
std::string ToStringConversions::primitiveReturnTypeImageAsString(const std::shared_ptr<Image>& value) {
    return primitiveReturnTypeAsString(value);
}

// Gives the interface name, a space and the GUID, such as "Track 42". ObjectListReturnValue joins
// these texts with semicolons, so a null element shows up as the marker below and keeps its place
// in the list.
std::string ToStringConversions::objectReturnTypeAsString(const std::shared_ptr<UnifiedBusinessObject>& object) {
    if (!object) {
        return "NULL_SHARED_PTR";
    }
    return object->getInterfaceName() + " " + object->getGuid();
}

// ---- ReturnTypeToStringConversions -----------------------------------------

std::string ReturnTypeToStringConversions::GetReturnValueAsString(const std::shared_ptr<ReturnValue>& returnValue) {
    // A null pointer is answered with a message in place of the text; callers get no separate
    // error signal.
    if (!returnValue) {
        return "GetReturnValueAsString received a NULL pointer to a ReturnValue.";
    }
    std::string text;
    // The chain stops at the first type that matches. It answers even when the text is empty, so
    // an empty std::string value is returned as empty and not taken for a failure.
    if (typedText<int>(returnValue, text) || typedText<unsigned int>(returnValue, text) ||
        typedText<float>(returnValue, text) || typedText<bool>(returnValue, text) ||
        typedText<long>(returnValue, text) || typedText<char>(returnValue, text) ||
        typedText<std::string>(returnValue, text) || typedText<std::wstring>(returnValue, text) ||
        typedText<draxel::SecureString>(returnValue, text) || typedText<long long>(returnValue, text)) {
        return text;
    }
    // Objects, lists and other values that are not plain come here and supply their own text.
    text = returnValue->getValueAsString();
    // From here on an empty text counts as a failed conversion and is replaced by the message
    // below, which names the return type.
    if (!text.empty()) {
        return text;
    }
    return "Failed to convert the ReturnValue to a string successfully, for ReturnType \"" +
           returnValue->getReturnType() + "\".";
}

// ---- ToFormalParameterConversions ------------------------------------------

std::shared_ptr<FormalParameter> ToFormalParameterConversions::GetFormalParameterFromStrings(
    const std::string& type, const std::string& name, const std::string& value,
    std::shared_ptr<UnifiedBusinessObjectMap> objects, std::shared_ptr<UnifiedCallbackMap> callbacks) {
    // An unknown type, a missing key and a conversion that throws all look the same to the caller:
    // null. Request::addParameterToMethod drops a null parameter without a word, so callers should
    // test for it before adding.
    try {
        return fromStrings(type, name, value, objects, callbacks);
    } catch (...) {
        // Any failure on the way (a maker's included) means: no parameter.
        return nullptr;
    }
}

}  // namespace ReflectionTypeConversion
}  // namespace DraxelUnified
