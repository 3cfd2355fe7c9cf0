#pragma once
// Kinds of servers, shared by the server-address list and the server health
// records. The values in use: 2 softphone, 3 and 4 deskphone, 7 voicemail,
// 10 the presence server, 11 meetings; any other value travels as a number.

#include <cstdint>
#include <string>

namespace DraxelUnified {

class ServerTypeEnum {
public:
    enum ServerType : std::int32_t {};

    // The value in decimal.
    static std::string toString(ServerType value) { return std::to_string(static_cast<std::int32_t>(value)); }
};

}  // namespace DraxelUnified
