// UTF-8 to wide text and back, checked against iconv: where iconv converts a
// text without error, the library's result must be the same; what the
// library produces always converts back unchanged.

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "zarvikcoreutils/StringUtils.h"

namespace {

// Converts `in` from one encoding to another with iconv; false on any error.
bool convert(const char* to, const char* from, const char* in, std::size_t inLength, std::string& out) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) std::abort();
    out.assign(inLength * 4 + 16, '\0');
    char* inPtr = const_cast<char*>(in);
    char* outPtr = &out[0];
    std::size_t inLeft = inLength;
    std::size_t outLeft = out.size();
    const std::size_t result = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    if (result == static_cast<std::size_t>(-1) || inLeft != 0) return false;
    out.resize(out.size() - outLeft);
    return true;
}

// Unicode scalar values only: iconv also writes longer forms for values
// above 0x10FFFF, which the library drops as it drops surrogates.
bool scalarValuesOnly(const std::wstring& text) {
    for (const wchar_t c : text) {
        const auto v = static_cast<std::uint32_t>(c);
        if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
    }
    return true;
}

std::wstring asWide(const std::string& bytes) {
    std::wstring out(bytes.size() / sizeof(wchar_t), L'\0');
    std::memcpy(&out[0], bytes.data(), out.size() * sizeof(wchar_t));
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zarvikfuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The input as UTF-8.
    const std::string utf8 = zarvikfuzz::text(data, size);
    const std::wstring wide = ZarvikCoreUtils::toWideString(utf8);
    std::string reference;
    // iconv also reads lead bytes F5..F7 into values above 0x10FFFF: compare
    // where it gives Unicode scalar values only.
    if (convert("WCHAR_T", "UTF-8", utf8.data(), utf8.size(), reference) && scalarValuesOnly(asWide(reference))) {
        FUZZ_CHECK(wide == asWide(reference), "UTF-8 decoding differs from iconv");
        FUZZ_CHECK(ZarvikCoreUtils::toString(wide) == utf8, "valid UTF-8 does not read back");
    }
    // Whatever was decoded encodes and decodes to itself.
    FUZZ_CHECK(ZarvikCoreUtils::toWideString(ZarvikCoreUtils::toString(wide)) == wide, "decoded text is unstable");
    const std::string cText(utf8.c_str());
    (void)ZarvikCoreUtils::toWideString(cText.c_str());

    // The input as wide characters.
    const std::wstring chars = asWide(std::string(utf8, 0, size - size % sizeof(wchar_t)));
    const std::string encoded = ZarvikCoreUtils::toString(chars);
    if (scalarValuesOnly(chars) && convert("UTF-8", "WCHAR_T", reinterpret_cast<const char*>(chars.data()),
                                           chars.size() * sizeof(wchar_t), reference)) {
        FUZZ_CHECK(encoded == reference, "UTF-8 encoding differs from iconv");
    }
    std::string check;
    FUZZ_CHECK(convert("WCHAR_T", "UTF-8", encoded.data(), encoded.size(), check), "encoded text is not UTF-8");
    return 0;
}
