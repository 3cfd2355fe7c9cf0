// The secure-string key setting: a built-in default or a key set by the host,
// each kept as two halves that are combined only into a caller's buffer.
#include <openssl/rand.h>

#include "draxel/Immortal.h"
#include "draxel/Mutex.h"
#include "draxel/SecureString.h"

namespace draxel {

namespace {

constexpr unsigned long kKeyLength = SecureStringKeySettings::kKeyLength;

// The built-in default key, as pairs combined byte by byte. It must never
// change: secure strings serialised by an earlier run are decrypted with it.
constexpr unsigned char kDefaultKeyFirst[kKeyLength] = {
    0xc7, 0x24, 0xb1, 0xb4, 0x92, 0xb3, 0xc0, 0xb7, 0xff, 0x58, 0x0c, 0xa0, 0x10, 0x5e, 0xff, 0xee,
    0xa1, 0x35, 0xe8, 0x49, 0xcc, 0x04, 0x37, 0x3f, 0x6f, 0x4a, 0xae, 0xc3, 0x20, 0xd6, 0x68, 0xea};
constexpr unsigned char kDefaultKeySecond[kKeyLength] = {
    0x4d, 0x07, 0xb0, 0x67, 0x52, 0xae, 0xee, 0x9a, 0x16, 0x6f, 0x64, 0x64, 0x80, 0x0d, 0x27, 0x2e,
    0xd8, 0xcf, 0xda, 0x91, 0x02, 0x5f, 0x52, 0xa2, 0x0c, 0x97, 0xec, 0xc0, 0xea, 0x0f, 0xdd, 0x77};

inline unsigned char combine(unsigned char first, unsigned char second) {
    return static_cast<unsigned char>(((first << 3) | (first >> 5)) ^ second);
}

// The host's key, if any: a random first half and the matching second half.
struct HostKey {
    Mutex mutex;
    bool set GUARDED_BY(mutex) = false;
    unsigned char first[kKeyLength] GUARDED_BY(mutex) = {};
    unsigned char second[kKeyLength] GUARDED_BY(mutex) = {};
};

HostKey& hostKey() {
    static draxel::Immortal<HostKey> key;  // read until the process ends
    return *key;
}

}  // namespace

void SecureStringKeySettings::setKey(const unsigned char* key) {
    if (key == nullptr) {
        useDefaultKey();
        return;
    }
    HostKey& host = hostKey();
    ScopedLock lock(host.mutex);
    if (RAND_bytes(host.first, static_cast<int>(kKeyLength)) != 1) {
        // No random source: a fixed mask still keeps the key from being stored whole.
        for (unsigned long i = 0; i < kKeyLength; ++i) {
            host.first[i] = kDefaultKeyFirst[i];
        }
    }
    for (unsigned long i = 0; i < kKeyLength; ++i) {
        host.second[i] = static_cast<unsigned char>(key[i] ^ combine(host.first[i], 0));
    }
    host.set = true;
}

void SecureStringKeySettings::useDefaultKey() {
    HostKey& host = hostKey();
    ScopedLock lock(host.mutex);
    guaranteed_memset(host.first, 0, kKeyLength);
    guaranteed_memset(host.second, 0, kKeyLength);
    host.set = false;
}

void SecureStringKeySettings::makeSecureStringKey(unsigned char* buffer) {
    HostKey& host = hostKey();
    ScopedLock lock(host.mutex);
    const unsigned char* first = host.set ? host.first : kDefaultKeyFirst;
    const unsigned char* second = host.set ? host.second : kDefaultKeySecond;
    for (unsigned long i = 0; i < kKeyLength; ++i) {
        buffer[i] = combine(first[i], second[i]);
    }
}

}  // namespace draxel
