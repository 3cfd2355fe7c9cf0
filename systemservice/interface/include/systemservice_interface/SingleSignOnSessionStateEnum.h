#pragma once
// The single sign-on session of the signed-in user.

#include <cstdint>
#include <string>

namespace DraxelUnified {

class SingleSignOnSessionStateEnum {
public:
    enum SingleSignOnSessionState : std::int32_t { NONE = 0, ESTABLISHED = 1, EXPIRED = 2 };

    // The enumerator's name; empty for any other value. Any thread.
    static std::string toString(SingleSignOnSessionState value) {
        switch (static_cast<long long>(value)) {
            case 0:
                return "NONE";
            case 1:
                return "ESTABLISHED";
            case 2:
                return "EXPIRED";
            default:
                return std::string();
        }
    }
};

}  // namespace DraxelUnified
