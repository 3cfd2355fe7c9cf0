// Case-blind wide-string comparison (configuration keys) against the plain
// std::wstring comparison. Both sides compare texts equal up to the last
// character, so every character is looked at; the case-blind side gets the
// same text in mixed case.
#include <benchmark/benchmark.h>

#include <string>

#include "zarvikcoreutils/StringUtils.h"

namespace {

// Builds configuration-like keys of a chosen length and times three comparisons over them: the
// plain one, the case-blind ordering and the case-blind equality. The keys are made before the
// timed loop, so only the comparison is measured.
std::wstring keyOfLength(std::size_t length, bool mixedCase) {
    const std::wstring part = L"Policy.Network.Proxy.Server.";
    std::wstring text;
    while (text.size() < length) text += part;
    // The 28-character part is appended whole and then cut: length 64 takes three copies, 84
    // characters, trimmed to 64.
    text.resize(length);
    if (mixedCase) {
        // Raises lower-case ASCII letters at even positions only, so length 16 gives
        // "PoLiCy.NEtWoRk.P" from "Policy.Network.P".
        for (std::size_t i = 0; i < text.size(); i += 2) {
            if (text[i] >= L'a' && text[i] <= L'z') text[i] = static_cast<wchar_t>(text[i] - 32);
        }
    }
    return text;
}

void BM_WstringCompare(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const std::wstring a = keyOfLength(n, false);
    std::wstring b = a;
    // The key never contains '#', so the texts are sure to differ here; back() needs a length of
    // at least 1.
    b.back() = L'#';
    for (auto _ : state) {
        benchmark::DoNotOptimize(a.compare(b));
    }
    // Counts one side's bytes, not both.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n * sizeof(wchar_t)));
}

void BM_CaseInsensitiveCompare(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const std::wstring a = keyOfLength(n, false);
    std::wstring b = keyOfLength(n, true);
    b.back() = L'#';
    for (auto _ : state) {
        benchmark::DoNotOptimize(ZarvikCoreUtils::caseInsensitiveStringCompare(a, b));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n * sizeof(wchar_t)));
}

void BM_CaseInsensitiveEquals(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const std::wstring a = keyOfLength(n, false);
    // The last character is not replaced here: the texts differ in case alone, so equality can't
    // be settled by an early mismatch.
    const std::wstring b = keyOfLength(n, true);
    for (auto _ : state) {
        benchmark::DoNotOptimize(ZarvikCoreUtils::caseInsensitiveStringEquals(a, b));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n * sizeof(wchar_t)));
}

}  // namespace

BENCHMARK(BM_WstringCompare)->Arg(16)->Arg(64)->Arg(256);
BENCHMARK(BM_CaseInsensitiveCompare)->Arg(16)->Arg(64)->Arg(256);
BENCHMARK(BM_CaseInsensitiveEquals)->Arg(16)->Arg(64)->Arg(256);
