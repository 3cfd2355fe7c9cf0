// The guest-call server's JSON answers: any text is read without a crash,
// and a value read from it whose strings hold no control bytes reads back
// the same once written (the debug log of the read, with its masking of
// keys and credentials, runs as well).

#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "queltocservice/JSONObject.h"

namespace {

using DraxelUnified::JSONArray;
using DraxelUnified::JSONObject;
using DraxelUnified::JSONValue;

bool plain(const std::string& text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20) return false;
    }
    return true;
}

bool withoutControlBytes(const JSONValue& value) {
    switch (value.index()) {
        case 3:
            return plain(std::get<3>(value));
        case 4:
            for (const JSONValue& element : std::get<4>(value).get()) {
                if (!withoutControlBytes(element)) return false;
            }
            return true;
        case 5:
            for (const auto& member : std::get<5>(value).get()) {
                if (!plain(member.first) || !withoutControlBytes(member.second)) return false;
            }
            return true;
        default:
            return true;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zarvikfuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = zarvikfuzz::text(data, size);
    const JSONValue value = DraxelUnified::JSONParser::parse(text);
    const std::string written = std::visit(DraxelUnified::JSONStreamer(), value);
    FUZZ_CHECK(!written.empty(), "a value written as nothing");
    if (withoutControlBytes(value)) {
        FUZZ_CHECK(DraxelUnified::JSONParser::parse(written) == value, "a written value read back differently");
    }
    return 0;
}
