// Second process for the secure-string tests:
//   securestring_peer write <hex>    prints the serialised secret of the bytes
//   securestring_peer read <base64>  prints the hex of the secret it holds, or EMPTY
#include <cstdio>
#include <cstring>
#include <string>

#include "draxel/SecureString.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        return 2;
    }
    const std::string mode = argv[1];
    const std::string arg = argv[2];
    if (mode == "write") {
        std::string bytes;
        for (std::size_t i = 0; i + 1 < arg.size(); i += 2) {
            bytes += static_cast<char>(std::stoi(arg.substr(i, 2), nullptr, 16));
        }
        std::printf("%s", draxel::SecureString(bytes).serializeToBase64().c_str());
        return 0;
    }
    if (mode == "read") {
        draxel::SecureStringReader reader;
        draxel::SecureString::createFromBase64(arg).getUnsecureString(reader);
        if (reader.getBufSize() == 0) {
            std::printf("EMPTY");
        }
        for (unsigned long i = 0; i < reader.getBufSize(); ++i) {
            std::printf("%02x", static_cast<unsigned char>(reader.c_str()[i]));
        }
        return 0;
    }
    return 2;
}
