// What draxel::Immortal accepts: an object with a destructor to skip. Each
// macro plants one thing it refuses (the build's check expects the
// static_assert's text).
#include <string>

#include "draxel/Immortal.h"

const std::string& text() {
    static const draxel::Immortal<std::string> value("kept");
    return *value;
}

#if defined(HOLD_TRIVIAL)
int& counter() {
    static draxel::Immortal<int> value(1);
    return *value;
}
#endif

#if defined(HOLD_REFERENCE)
std::string& alias() {
    static draxel::Immortal<std::string&> value(const_cast<std::string&>(text()));
    return *value;
}
#endif

#if defined(HOLD_ARRAY)
std::string* names() {
    static draxel::Immortal<std::string[2]> value;
    return *value;
}
#endif

int main() { return text().empty() ? 1 : 0; }
