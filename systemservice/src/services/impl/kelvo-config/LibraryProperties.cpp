/*
 * Keeps the library's settings as strings in one process-wide map behind a mutex. The typed
 * getters store nothing of their own: they take a copy through getValue and interpret it on each
 * call.
 */
#include "kelvo-config/LibraryProperties.h"

#include <climits>
#include <cstdlib>
#include <map>

#include "draxel/Immortal.h"
#include "draxel/Mutex.h"
#include "draxel/ThreadAnnotations.h"
#include "zarvikcoreutils/StringUtils.h"

namespace draxel {
namespace kelvo90 {

namespace {

struct PropertyStore {
    draxel::Mutex allowAccess_;
    std::map<LibraryProperties::Property, std::string> values GUARDED_BY(allowAccess_);
};

// Never destroyed: a pool thread may read a property while the process exits.
PropertyStore& store() {
    // Built on the first call; the language makes that initialisation happen once even when
    // several threads arrive together.
    static draxel::Immortal<PropertyStore> properties;
    return *properties;
}

// The decimal number the text starts with, clamped to [low, high]; 0 when
// it starts with none.
long long leadingNumber(const std::string& text, long long low, long long high) {
    // strtoll stops at the first character that does not fit, so "12ab" gives 12. Beyond its own
    // range it returns the nearest limit, which the checks below then clamp: as an int,
    // "3000000000" becomes 2147483647.
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value < low) return low;
    if (value > high) return high;
    return value;
}

}  // namespace

std::string LibraryProperties::getValue(Property property) {
    PropertyStore& properties = store();
    draxel::ScopedLock lock(properties.allowAccess_);
    const auto found = properties.values.find(property);
    // The copy is made before the lock is released, so a later setValue or clear cannot affect it.
    return found == properties.values.end() ? std::string() : found->second;
}

int LibraryProperties::getIntValue(Property property) {
    return static_cast<int>(leadingNumber(getValue(property), INT_MIN, INT_MAX));
}

long LibraryProperties::getLongValue(Property property) {
    return static_cast<long>(leadingNumber(getValue(property), LONG_MIN, LONG_MAX));
}

bool LibraryProperties::getBoolValue(Property property) {
    const std::string value = ZarvikCoreUtils::toUppercase(getValue(property));
    // The whole value must match: "true" passes after upper-casing, while "2", "yes" or an unset
    // property gives false.
    return value == "TRUE" || value == "1";
}

void LibraryProperties::setValue(Property property, const std::string& value) {
    PropertyStore& properties = store();
    draxel::ScopedLock lock(properties.allowAccess_);
    properties.values[property] = value;
}

void LibraryProperties::clear() {
    PropertyStore& properties = store();
    draxel::ScopedLock lock(properties.allowAccess_);
    properties.values.clear();
}

}  // namespace kelvo90
}  // namespace draxel
