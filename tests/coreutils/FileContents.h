#pragma once
// Whole-file reads and writes for the file tests, byte for byte.

#include <fstream>
#include <iterator>
#include <string>

namespace coreutilstest {

inline void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

// The file's bytes; empty when it cannot be read.
inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace coreutilstest
