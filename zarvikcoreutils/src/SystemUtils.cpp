#include "zarvikcoreutils/SystemUtils.h"
#include "draxel/Immortal.h"

#include <cstdlib>
#include <memory>

#include <openssl/evp.h>

#include "draxel/Base64.h"
#include "draxel/CryptoLibrary.h"

namespace ZarvikCoreUtils {

// Never destroyed: a worker thread may still read the version at exit.
static draxel::Mutex& theVersionMutex() {
    static draxel::Immortal<draxel::Mutex> value;
    return *value;
}
draxel::Mutex& SystemUtils::versionMutex = theVersionMutex();

namespace {

QueltoVersion& versionRecord() {
    static QueltoVersion record;  // no destructor to run: read until the process ends
    return record;
}

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

}  // namespace

bool operator==(const QueltoVersion& a, const QueltoVersion& b) {
    return a.major == b.major && a.middle == b.middle && a.minor == b.minor && a.build == b.build;
}
bool operator!=(const QueltoVersion& a, const QueltoVersion& b) { return !(a == b); }

void SystemUtils::setQueltoVersion(const QueltoVersion& version) {
    draxel::ScopedLock guard(versionMutex);
    versionRecord() = version;
}

QueltoVersion SystemUtils::getQueltoVersion() {
    draxel::ScopedLock guard(versionMutex);
    return versionRecord();
}

QueltoVersion SystemUtils::getDefaultQueltoVersion() { return QueltoVersion(); }

std::string SystemUtils::getEnvVar(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value ? std::string(value) : std::string();
}

std::string SystemUtils::generateNewKey() {
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, nullptr, nullptr) != 1) {
        return std::string();
    }
    unsigned char key[16];
    if (EVP_CIPHER_CTX_key_length(ctx.get()) != static_cast<int>(sizeof(key)) ||
        EVP_CIPHER_CTX_rand_key(ctx.get(), key) != 1) {
        return std::string();
    }
    std::string text = draxel::base64_encode(key, sizeof(key), true);
    OPENSSL_cleanse(key, sizeof(key));
    return text;
}

void SystemUtils::addLibrarySearchPath(const std::string& /*path*/) {}

void SystemUtils::getMemoryUsage(std::wstring& /*a*/, std::wstring& /*b*/) {}

std::string SystemUtils::GetLibraryName(void* /*handle*/) { return std::string(); }

std::string SystemUtils::GetLibraryDirectoryPath(void* /*handle*/) { return std::string(); }

}  // namespace ZarvikCoreUtils

namespace {
// libcrypto is set up (without its exit-time clean-up) before this file uses it.
const bool kCryptoLibraryReady = (draxel::initialiseCryptoLibrary(), true);
}  // namespace
