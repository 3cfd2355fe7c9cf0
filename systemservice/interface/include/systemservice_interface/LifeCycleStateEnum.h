#pragma once
// Where the sign-in life cycle stands. Only SIGNEDOUT accepts a new sign-in
// attempt, a reset of the user's data or a new single sign-on browser.

#include <cstdint>
#include <string>

namespace DraxelUnified {

class LifeCycleStateEnum {
public:
    enum LifeCycleState : std::int32_t {
        SIGNEDOUT = 0,   // also while the start-up handler starts for an attempt
        SIGNINGOUT = 1,  // a stop was accepted; the logout is awaited
        SIGNEDIN = 2,
        SIGNINGIN = 3,          // discovery chose an authenticator; login in progress
        DISCOVERING = 4,        // service discovery in progress
        BROWSER_DISPLAYED = 5,  // a single sign-on page is shown (only from SIGNINGIN)
        RESETTING = 6           // the user's data is being reset
    };

    // The enumerator's name; empty for any other value. Any thread.
    static std::string toString(LifeCycleState value) {
        switch (static_cast<long long>(value)) {
            case 0:
                return "SIGNEDOUT";
            case 1:
                return "SIGNINGOUT";
            case 2:
                return "SIGNEDIN";
            case 3:
                return "SIGNINGIN";
            case 4:
                return "DISCOVERING";
            case 5:
                return "BROWSER_DISPLAYED";
            case 6:
                return "RESETTING";
            default:
                return std::string();
        }
    }
};

}  // namespace DraxelUnified
