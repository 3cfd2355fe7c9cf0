// OpenSSL keeps a random-number generator per thread, freed when the thread
// ends; the background dispatcher's threads that persist the configuration
// still run when the process exits, so their generators show as leaks.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libcrypto.so\n";
}
