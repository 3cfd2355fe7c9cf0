// Error values.
#include "draxel/Error.h"

namespace draxel {

// Carries a domain, a code and a description; an empty description is built on first request and
// kept, for example "Domain: net Code: 7".
Error::Error(const std::string& domain, int code) : domain_(domain), code_(code) {}

Error::Error(const std::string& domain, int code, const std::string& description)
    : description_(description), domain_(domain), code_(code) {}

const std::string& Error::getDescription() {
    if (description_.empty()) {
        description_ = "Domain: " + domain_ + " Code: " + std::to_string(code_);
    }
    return description_;
}

}  // namespace draxel
