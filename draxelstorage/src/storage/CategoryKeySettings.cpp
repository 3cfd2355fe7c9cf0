/*
 * Keeps the two key texts and the file IV in one process-wide object behind one mutex. Getters
 * hand out copies and setters replace the value in memory only, so a host with its own values has
 * to set them again in each process, before files are read or written.
 */
#include "draxelstorage/CategoryKeySettings.h"

#include "draxel/Immortal.h"
#include "draxel/Mutex.h"

namespace draxel {
namespace storage {

namespace {

// Built-in defaults: files of earlier installations were written with these.
const char kDefaultCategoryKeyText[] =
    "9D0yXI0pzgGUALcqIgr9wpfCk1Whx8YbQPtmfT7hUEuSsRbWqwyPygc4nyC4w6gaid2aBCpwdolIxx/yb+i49RLqQLpCIdk2"
    "ylCVluPV76LRJnu9L5Y0IxXu3YgpRvChLjgxG+bvGXQzHz4ZypiSYLRj3JbV+vuf9jMe9l0yGxkQIKiFZN+MMa3n88h/bY0f"
    "bmymYKImcFbK15u1wT6r9mK/P7MRHWbPOwusDOp32kYg0wsgD2iecaVFSMgqWBcN3RSH1ZcKdzuh5FZX0w+mRYzUATsLY3aP"
    "Ul8qkSmKZPY72ofinasUCAUlw/Z3F4+sNRHmbLQD5PzSgNAGSWNH6g==";
// 24 Base64 characters, two of them padding, give 6 * 3 - 2 = 16 bytes.
const char kNoKeyStoreKeyText[] = "iHx02/d2w4BzM9OWn1sl8g==";
// "9A3C0B7E", a zero byte, "QullZpr".
const unsigned char kFileIV[16] = {0x39, 0x41, 0x33, 0x43, 0x30, 0x42, 0x37, 0x45,
                                   0x00, 0x51, 0x75, 0x6c, 0x6c, 0x5a, 0x70, 0x72};

struct Settings {
    Mutex mutex;
    SecureString defaultKey GUARDED_BY(mutex){std::string(kDefaultCategoryKeyText)};
    SecureString noKeyStoreKey GUARDED_BY(mutex){std::string(kNoKeyStoreKeyText)};
    // The length comes from sizeof, since the IV holds a zero byte at index 8 where a string
    // function would stop.
    std::vector<unsigned char> iv GUARDED_BY(mutex){kFileIV, kFileIV + sizeof kFileIV};
};

// Built on first use, which C++ makes safe when threads race; nothing depends on the order of
// static initialisation.
Settings& settings() {
    static draxel::Immortal<Settings> s;  // read until the process ends
    return *s;
}

}  // namespace

// The returned copy is made before the lock is released, so a setter running at the same time
// cannot change it.
SecureString CategoryKeySettings::defaultCategoryKeyText() {
    Settings& s = settings();
    ScopedLock lock(s.mutex);
    return s.defaultKey;
}

void CategoryKeySettings::setDefaultCategoryKeyText(const SecureString& keyText) {
    Settings& s = settings();
    ScopedLock lock(s.mutex);
    s.defaultKey = keyText;
}

SecureString CategoryKeySettings::noKeyStoreKeyText() {
    Settings& s = settings();
    ScopedLock lock(s.mutex);
    return s.noKeyStoreKey;
}

void CategoryKeySettings::setNoKeyStoreKeyText(const SecureString& keyText) {
    Settings& s = settings();
    ScopedLock lock(s.mutex);
    s.noKeyStoreKey = keyText;
}

std::vector<unsigned char> CategoryKeySettings::fileIV() {
    Settings& s = settings();
    ScopedLock lock(s.mutex);
    return s.iv;
}

void CategoryKeySettings::setFileIV(const std::vector<unsigned char>& iv) {
    Settings& s = settings();
    ScopedLock lock(s.mutex);
    s.iv = iv;
}

// One lock spans the three assignments, so no setter gets in between. A caller that fetches a key
// text and the IV locks twice, though, and may get one from before this reset and one from after.
void CategoryKeySettings::useDefaults() {
    Settings& s = settings();
    ScopedLock lock(s.mutex);
    s.defaultKey = SecureString(std::string(kDefaultCategoryKeyText));
    s.noKeyStoreKey = SecureString(std::string(kNoKeyStoreKeyText));
    s.iv.assign(kFileIV, kFileIV + sizeof kFileIV);
}

}  // namespace storage
}  // namespace draxel
