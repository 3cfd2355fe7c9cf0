#pragma once
// TURN credentials as a guest-call server makes them, with the openssl
// command-line tool: the AES key from "openssl kdf" (PBKDF2-HMAC-SHA1, 5
// iterations, 16 bytes) and the Base64 ciphertext from "openssl enc
// -aes-128-cbc". A failing command fails the calling test.

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace zarviktest {

inline std::string hexOfBytes(const std::vector<unsigned char>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// The AES key as the openssl tool derives it, in hexadecimal.
inline std::string opensslTurnKeyHex(const std::string& password, const std::string& salt) {
    int status = -1;
    std::string out = commandOutput("openssl kdf -keylen 16 -kdfopt digest:SHA1 -kdfopt 'pass:" + password +
                                        "' -kdfopt 'salt:" + salt + "' -kdfopt iter:5 PBKDF2",
                                    &status);
    EXPECT_EQ(status, 0);
    std::string keyHex;
    for (char c : out) {
        if (std::isxdigit(static_cast<unsigned char>(c))) keyHex += c;
    }
    EXPECT_EQ(keyHex.size(), 32u);
    return keyHex;
}

// Base64 ciphertext of `plain` from "openssl enc"; `noPadding` turns the
// padding off (the plain text must then be whole blocks).
inline std::string opensslTurnEncrypt(const std::string& plain, const std::string& keyHex,
                                      const std::vector<unsigned char>& iv, bool noPadding = false) {
    std::string octal;  // every byte as a printf escape, so any byte passes the shell
    for (unsigned char c : plain) {
        octal += '\\';
        octal += static_cast<char>('0' + ((c >> 6) & 7));
        octal += static_cast<char>('0' + ((c >> 3) & 7));
        octal += static_cast<char>('0' + (c & 7));
    }
    int status = -1;
    std::string out = commandOutput("printf '" + octal + "' | openssl enc -aes-128-cbc -K " + keyHex + " -iv " +
                                        hexOfBytes(iv) + (noPadding ? " -nopad" : "") + " -base64 -A",
                                    &status);
    EXPECT_EQ(status, 0);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

}  // namespace zarviktest
