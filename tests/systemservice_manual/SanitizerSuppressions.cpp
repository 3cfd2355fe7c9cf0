// Sanitizer settings of this test binary, for OpenSSL (not built with the
// sanitizers). OpenSSL keeps a random-number generator and lock state per
// thread, released by a thread-exit handler. The background dispatcher's
// threads end without being joined, so:
// - the generators of threads still running at exit show as leaks;
// - the sanitizer sees no order between a thread's exit handler and the
//   process-exit clean-up of the same locks.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libcrypto.so\n";
}

extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
    return "race:libcrypto.so\n";
}
