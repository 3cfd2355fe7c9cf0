#pragma once
// One reflected value to text.

#include <memory>
#include <string>

#include "draxel/SecureString.h"
#include "servicesframework/UnifiedBusinessObject.h"
#include "servicesframework/reflection/ReflectionExport.h"

namespace DraxelUnified {

// Image values of generated business objects; only named here.
class Image;

namespace ReflectionTypeConversion {

class ZARVIK_REFLECTION_API ToStringConversions {
public:
    // Decimal, with a minus sign for negative values.
    static std::string primitiveReturnTypeAsString(int value);
    static std::string primitiveReturnTypeAsString(unsigned int value);
    static std::string primitiveReturnTypeAsString(long value);
    static std::string primitiveReturnTypeAsString(long long value);
    // General notation with 9 significant digits.
    static std::string primitiveReturnTypeAsString(float value);
    // "true" or "false".
    static std::string primitiveReturnTypeAsString(bool value);
    // The one character.
    static std::string primitiveReturnTypeAsString(char value);
    static std::string primitiveReturnTypeAsString(const std::string& value);
    // UTF-8.
    static std::string primitiveReturnTypeAsString(const std::wstring& value);
    // The plain text: the host asked for this value. It is read into the
    // answered text only.
    static std::string primitiveReturnTypeAsString(const draxel::SecureString& value);
    // Always empty.
    static std::string primitiveReturnTypeAsString(const std::shared_ptr<Image>& value);

    static std::string primitiveReturnTypeIntAsString(int value);
    static std::string primitiveReturnTypeUnsignedIntAsString(unsigned int value);
    static std::string primitiveReturnTypeFloatAsString(float value);
    static std::string primitiveReturnTypeBoolAsString(bool value);
    static std::string primitiveReturnTypeLongAsString(long value);
    static std::string primitiveReturnTypeCharAsString(char value);
    static std::string primitiveReturnTypeStringAsString(const std::string& value);
    static std::string primitiveReturnTypeWStringAsString(const std::wstring& value);
    static std::string primitiveReturnTypeSecureStringAsString(const draxel::SecureString& value);
    static std::string primitiveReturnTypeLongLongAsString(long long value);
    static std::string primitiveReturnTypeImageAsString(const std::shared_ptr<Image>& value);

    // Interface name, a blank and GUID; "NULL_SHARED_PTR" for an empty pointer.
    static std::string objectReturnTypeAsString(const std::shared_ptr<UnifiedBusinessObject>& object);
};

}  // namespace ReflectionTypeConversion
}  // namespace DraxelUnified
