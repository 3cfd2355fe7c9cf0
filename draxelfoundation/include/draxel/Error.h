#pragma once
// An error value: domain, code and a description built on first request.

#include <cstdint>
#include <string>

namespace draxel {

class Error {
public:
    Error(const std::string& domain, int code);
    Error(const std::string& domain, int code, const std::string& description);
    virtual ~Error() = default;

    int32_t getCode() const { return code_; }
    const std::string& getDomain() const { return domain_; }
    // The description; when none was given it becomes, and stays,
    // "Domain: <domain> Code: <code>".
    const std::string& getDescription();

private:
    std::string description_;
    std::string domain_;
    int32_t code_;
};

}  // namespace draxel
