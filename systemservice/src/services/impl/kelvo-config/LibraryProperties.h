#pragma once
// Process-wide settings of the library, set by the embedding application.
// Nothing inside the library writes a property; the SRV record provider
// reads CUSTOM_DNS_SERVER_ADDRESS before its queries.
//
// Every operation may be called on any thread: each takes the one lock of
// the properties for its whole duration. The properties live until the
// process ends (a pool thread may read them while the process exits).

#include <string>

namespace draxel {
namespace kelvo90 {

class LibraryProperties {
public:
    enum Property : int {
        // The address of the name server for DNS queries ("address" or
        // "address@port").
        CUSTOM_DNS_SERVER_ADDRESS = 0,
    };

    // A copy of the value; empty when the property is not set.
    static std::string getValue(Property property);
    // The decimal number the value starts with (leading blanks and a sign
    // allowed, clamped to the type's range); 0 when it starts with none.
    static int getIntValue(Property property);
    static long getLongValue(Property property);
    // True when the value, upper-cased, is "TRUE" or "1".
    static bool getBoolValue(Property property);
    // Replaces the value.
    static void setValue(Property property, const std::string& value);
    // Removes every property.
    static void clear();

    LibraryProperties() = delete;
};

}  // namespace kelvo90
}  // namespace draxel
