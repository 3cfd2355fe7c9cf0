#pragma once
// Text to typed values and actual parameters, and returned values to text.
// The type names of the reflection layer:
//   "int", "unsigned int", "float", "bool", "long" (32-bit), "char",
//   "std::string"/"string", "std::wstring"/"wstring",
//   "draxel::SecureString"/"securestring", "long long",
//   "list(" + one of these + ")" (elements split at ";", text types at "|"),
//   "object", "null", "callback" and the registered type names.

#include <memory>
#include <string>
#include <vector>

#include "draxel/SecureString.h"
#include "servicesframework/reflection/Reflection.h"
#include "servicesframework/reflection/ReflectionExport.h"
#include "servicesframework/reflection/ToStringConversions.h"

namespace DraxelUnified {
namespace ReflectionTypeConversion {

// Conversions from text never fail: no number gives 0 (false), a number out
// of range the nearest limit of the type.
class ZARVIK_REFLECTION_API FromStringConversions {
public:
    static int parameterTypeStringAsPrimitiveTypeInt(const std::string& text);
    static unsigned int parameterTypeStringAsPrimitiveTypeUnsignedInt(const std::string& text);
    static float parameterTypeStringAsPrimitiveTypeFloat(const std::string& text);
    static bool parameterTypeStringAsPrimitiveTypeBool(const std::string& text);
    // 32-bit range.
    static long parameterTypeStringAsPrimitiveTypeLong(const std::string& text);
    static long long parameterTypeStringAsPrimitiveTypeLongLong(const std::string& text);
    // The first byte; 0 for empty text.
    static char parameterTypeStringAsPrimitiveTypeChar(const std::string& text);
    static std::string parameterTypeStringAsPrimitiveTypeString(const std::string& text);
    static std::wstring parameterTypeStringAsPrimitiveTypeWString(const std::string& text);
    static draxel::SecureString parameterTypeStringAsPrimitiveTypeSecureString(const std::string& text);

    static std::shared_ptr<std::vector<int>> parameterTypeStringAsListOfPrimitiveTypeInt(const std::string& text);
    static std::shared_ptr<std::vector<unsigned int>> parameterTypeStringAsListOfPrimitiveTypeUnsignedInt(
        const std::string& text);
    static std::shared_ptr<std::vector<float>> parameterTypeStringAsListOfPrimitiveTypeFloat(const std::string& text);
    static std::shared_ptr<std::vector<bool>> parameterTypeStringAsListOfPrimitiveTypeBool(const std::string& text);
    static std::shared_ptr<std::vector<long>> parameterTypeStringAsListOfPrimitiveTypeLong(const std::string& text);
    static std::shared_ptr<std::vector<char>> parameterTypeStringAsListOfPrimitiveTypeChar(const std::string& text);
    static std::shared_ptr<std::vector<long long>> parameterTypeStringAsListOfPrimitiveTypeLongLong(
        const std::string& text);
    static std::shared_ptr<std::vector<std::string>> parameterTypeStringAsListOfPrimitiveTypeString(
        const std::string& text);
    static std::shared_ptr<std::vector<std::wstring>> parameterTypeStringAsListOfPrimitiveTypeWString(
        const std::string& text);
    static std::shared_ptr<std::vector<draxel::SecureString>> parameterTypeStringAsListOfPrimitiveTypeSecureString(
        const std::string& text);
};

class ZARVIK_REFLECTION_API ReturnTypeToStringConversions {
public:
    // The value of a plain typed return value by its type; else the value's
    // own text form when it has one; else a message naming its return type.
    static std::string GetReturnValueAsString(const std::shared_ptr<ReturnValue>& returnValue);
};

class ZARVIK_REFLECTION_API ToFormalParameterConversions {
public:
    // An empty pointer when the triple cannot be turned into a parameter.
    // `objects` and `callbacks` may be empty.
    static std::shared_ptr<FormalParameter> GetFormalParameterFromStrings(
        const std::string& type, const std::string& name, const std::string& value,
        std::shared_ptr<UnifiedBusinessObjectMap> objects, std::shared_ptr<UnifiedCallbackMap> callbacks);
};

}  // namespace ReflectionTypeConversion
}  // namespace DraxelUnified
