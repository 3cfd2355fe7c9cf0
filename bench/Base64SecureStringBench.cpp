// Base64 against OpenSSL's EVP_EncodeBlock/EVP_DecodeBlock, and secure-string
// construction and reading against a bare AES-256-CBC encrypt/decrypt with EVP.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

#include "draxel/Base64.h"
#include "draxel/SecureString.h"

namespace {

// Times draxel's Base64 and SecureString calls beside their EVP counterparts, in pairs that share
// input and sizes. The bytes come from a generator with the fixed seed 42, so equal sizes give
// equal data from run to run. Setup such as encoding the text to decode stays ahead of the timed
// loop, while output buffers are created inside it and count towards the cost. DoNotOptimize keeps
// the compiler from dropping unused results.
std::vector<unsigned char> randomBytes(std::size_t n) {
    std::mt19937 rng(42);
    std::vector<unsigned char> data(n);
    for (auto& b : data) {
        b = static_cast<unsigned char>(rng());
    }
    return data;
}

// Both sides of a pair must be registered with the same size function, or their rows no longer
// line up.
void Base64Sizes(benchmark::internal::Benchmark* b) { b->Arg(64)->Arg(4096)->Arg(1 << 20); }
void SecretSizes(benchmark::internal::Benchmark* b) { b->Arg(32)->Arg(4096); }

void BM_Base64Encode(benchmark::State& state) {
    const auto data = randomBytes(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(draxel::base64_encode(data.data(), data.size()));
    }
    // Counts source bytes, not encoded characters: 4096 bytes become 5464 characters but count as
    // 4096.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Base64Encode)->Apply(Base64Sizes);

void BM_EvpEncodeBlock(benchmark::State& state) {
    const auto data = randomBytes(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // Sized and filled per call, as a caller needing a string would do.
        std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
        // EVP_EncodeBlock adds a NUL that its return value leaves out. For 64 bytes the buffer
        // holds 4 * 22 + 1 = 89 and n is 88, so the resize cuts just the NUL.
        const int n =
            EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), data.data(), static_cast<int>(data.size()));
        out.resize(static_cast<std::size_t>(n));
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_EvpEncodeBlock)->Apply(Base64Sizes);

void BM_Base64Decode(benchmark::State& state) {
    const auto data = randomBytes(static_cast<std::size_t>(state.range(0)));
    const std::string text = draxel::base64_encode(data.data(), data.size());
    for (auto _ : state) {
        std::vector<unsigned char> out;
        benchmark::DoNotOptimize(draxel::base64_decode(text, out));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Base64Decode)->Apply(Base64Sizes);

void BM_EvpDecodeBlock(benchmark::State& state) {
    const auto data = randomBytes(static_cast<std::size_t>(state.range(0)));
    const std::string text = draxel::base64_encode(data.data(), data.size());
    for (auto _ : state) {
        // EVP_DecodeBlock writes three bytes per four characters and turns padding into zero
        // bytes. 64 source bytes give 88 characters and 66 output bytes, so the buffer must be
        // sized from the text, not the source.
        std::vector<unsigned char> out(text.size() / 4 * 3);
        benchmark::DoNotOptimize(EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                                 static_cast<int>(text.size())));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_EvpDecodeBlock)->Apply(Base64Sizes);

// The floor: one EVP AES-256-CBC pass with a context per call, fixed key and IV.
const unsigned char kKey[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
const unsigned char kIv[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

// Works in both directions and returns the number of bytes written. When encrypting, out needs up
// to 16 bytes beyond length, because the default padding adds 1 to 16 bytes: 32 bytes in give 48
// out.
int evpCipher(bool encrypt, const unsigned char* in, int length, unsigned char* out) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int updated = 0;
    int finished = 0;
    EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, kKey, kIv, encrypt ? 1 : 0);
    EVP_CipherUpdate(ctx, out, &updated, in, length);
    // Final appends behind what Update wrote. When decrypting, Update holds back the last block
    // until Final has checked its padding: for a 32-byte secret, 48 bytes give 32 from Update and
    // 0 from Final.
    EVP_CipherFinal_ex(ctx, out + updated, &finished);
    EVP_CIPHER_CTX_free(ctx);
    return updated + finished;
}

void BM_SecureStringConstruct(benchmark::State& state) {
    const auto data = randomBytes(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // The object dies at the end of each pass, so its destruction is timed too.
        draxel::SecureString secret(reinterpret_cast<const char*>(data.data()), data.size());
        benchmark::DoNotOptimize(secret);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SecureStringConstruct)->Apply(SecretSizes);

void BM_EvpEncrypt(benchmark::State& state) {
    const auto data = randomBytes(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::vector<unsigned char> out(data.size() + 32);
        benchmark::DoNotOptimize(evpCipher(true, data.data(), static_cast<int>(data.size()), out.data()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_EvpEncrypt)->Apply(SecretSizes);

void BM_SecureStringRead(benchmark::State& state) {
    const auto data = randomBytes(static_cast<std::size_t>(state.range(0)));
    const draxel::SecureString secret(reinterpret_cast<const char*>(data.data()), data.size());
    for (auto _ : state) {
        draxel::SecureStringReader reader;
        secret.getUnsecureString(reader);
        benchmark::DoNotOptimize(reader.c_str());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SecureStringRead)->Apply(SecretSizes);

void BM_EvpDecrypt(benchmark::State& state) {
    const auto data = randomBytes(static_cast<std::size_t>(state.range(0)));
    std::vector<unsigned char> cipher(data.size() + 32);
    // Cut to the true length, since decryption looks for the padding in the last block: a 32-byte
    // secret uses 48 of the 64 bytes reserved.
    cipher.resize(static_cast<std::size_t>(evpCipher(true, data.data(), static_cast<int>(data.size()), cipher.data())));
    for (auto _ : state) {
        std::vector<unsigned char> out(cipher.size());
        benchmark::DoNotOptimize(evpCipher(false, cipher.data(), static_cast<int>(cipher.size()), out.data()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_EvpDecrypt)->Apply(SecretSizes);

}  // namespace
