#pragma once
// The sign-in example of the host program (zarvik_host --sign-in ...): see
// SignInExample.cpp and the README's first section.

#include <memory>
#include <string>
#include <vector>

namespace zarvikhost {

// Runs the example with the program's arguments; answers the exit status.
// Call it first thing in main(), before any thread starts: it may move the
// process into a mount namespace of its own.
int runSignInExample(int argc, char** argv);

// Whether the arguments ask for the sign-in example.
bool wantsSignInExample(int argc, char** argv);

// The example's password sign-in, repeated (bench/signin): open() does what
// the example does up to its first Start, quietly (the mount namespace, the
// loopback enterprise, the library, the system service, the service
// library), with every sign-in a whole one (no fast login). One thread: the
// one that called open(), which becomes the services dispatcher's.
class RepeatedSignIn {
public:
    RepeatedSignIn();
    ~RepeatedSignIn();
    RepeatedSignIn(const RepeatedSignIn&) = delete;
    RepeatedSignIn& operator=(const RepeatedSignIn&) = delete;

    // Call before any thread starts. False with the reason when something
    // did not come up.
    bool open(const std::string& launcher, const std::string& library, std::string& why);
    // One sign-in and its sign-out: seconds from Start to "signed in";
    // negative when it did not sign in.
    double signIn();
    // A value of the enterprise's settings ("dns", "ca_bundle", ...).
    std::string setting(const std::string& key) const;
    // The reply lines of a launcher command ("requests": "URL ..." lines).
    std::vector<std::string> launcherCommand(const std::string& command);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zarvikhost
