#pragma once
// One-time set-up of OpenSSL's libcrypto for the library.

namespace draxel {

// Initialises libcrypto without its exit-time clean-up. The library lives in
// a host process (the JVM) whose worker threads may still be inside OpenSSL,
// or be ending and freeing their per-thread OpenSSL state, while the process
// exits; OpenSSL's own atexit clean-up would free that state under them
// (seen as double frees at exit). The operating system reclaims the memory.
// Runs once; called at load time and again, cheaply, before crypto work.
void initialiseCryptoLibrary();

}  // namespace draxel
