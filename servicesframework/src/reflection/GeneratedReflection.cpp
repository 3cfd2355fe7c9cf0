// Non-template parts of the building blocks of generated reflectors.

#include "servicesframework/reflection/GeneratedReflection.h"

#include "servicesframework/reflection/ToStringConversions.h"
#include "zarvikcoreutils/StringUtils.h"

namespace DraxelUnified {

// Wraps business objects as return values, singly or as a list, and turns a text of GUIDs into the
// objects it names. A single object hands out a reflector, so a call path can continue on it; a
// list answers null, and a further step after it fails.
ObjectReturnValue::ObjectReturnValue(const std::string& returnType, std::shared_ptr<UnifiedBusinessObject> object)
    : NonListReturnValue(returnType), object_(std::move(object)) {}

std::string ObjectReturnValue::getReturnType() { return returnType_; }

std::string ObjectReturnValue::getValueAsString() {
    return ReflectionTypeConversion::ToStringConversions::objectReturnTypeAsString(object_);
}

std::shared_ptr<Reflector> ObjectReturnValue::getReflector() { return ReflectorFactory::GetReflector(object_); }

ObjectListReturnValue::ObjectListReturnValue(const std::string& returnType,
                                             std::vector<std::shared_ptr<UnifiedBusinessObject>> objects)
    : ReturnValue(returnType), objects_(std::move(objects)) {}

bool ObjectListReturnValue::isList() { return true; }

std::string ObjectListReturnValue::getReturnType() { return returnType_; }

std::string ObjectListReturnValue::getValueAsString() {
    std::string text;
    for (std::size_t i = 0; i < objects_.size(); ++i) {
        // The separator goes before each element but the first: two objects give "A;B", one gives
        // "A", none gives an empty text.
        if (i > 0) {
            text += ";";
        }
        text += ReflectionTypeConversion::ToStringConversions::objectReturnTypeAsString(objects_[i]);
    }
    return text;
}

std::shared_ptr<Reflector> ObjectListReturnValue::getReflector() { return nullptr; }

namespace detail {

bool objectsByGuids(const std::string& guids, const std::shared_ptr<UnifiedBusinessObjectMap>& objects,
                    std::vector<std::shared_ptr<UnifiedBusinessObject>>& found) {
    // Emptied before the map check, so objects from an earlier call do not survive a false result.
    found.clear();
    if (!objects) {
        return false;
    }
    std::vector<std::string> pieces;
    ZarvikCoreUtils::split(guids, pieces, ";");
    for (const auto& guid : pieces) {
        auto it = objects->find(guid);
        // One unknown GUID or null entry rejects the whole text: "a;b" with only a in the map
        // gives false and an empty vector.
        if (it == objects->end() || !it->second) {
            found.clear();
            return false;
        }
        found.push_back(it->second);
    }
    return true;
}

}  // namespace detail
}  // namespace DraxelUnified
