#pragma once
// The sign-in example of the host program (zarvik_host --sign-in ...): see
// SignInExample.cpp and the README's first section.

namespace zarvikhost {

// Runs the example with the program's arguments; answers the exit status.
// Call it first thing in main(), before any thread starts: it may move the
// process into a mount namespace of its own.
int runSignInExample(int argc, char** argv);

// Whether the arguments ask for the sign-in example.
bool wantsSignInExample(int argc, char** argv);

}  // namespace zarvikhost
