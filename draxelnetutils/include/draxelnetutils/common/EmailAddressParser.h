#pragma once

#include <string>

namespace draxel {
namespace common {

// Splits an address at its last at sign into user name and domain. Without
// an at sign the whole address is the user name and the domain is empty.
class EmailAddressParser {
public:
    explicit EmailAddressParser(const std::string& address);

    std::string getDomain() const { return domain_; }
    std::string getUsername() const { return username_; }

private:
    std::string domain_;
    std::string username_;
};

}  // namespace common
}  // namespace draxel
