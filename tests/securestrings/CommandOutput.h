#pragma once
// Runs a shell command for a test and answers what it printed on standard
// output; a command that cannot be run or exits non-zero fails the test.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace securestringtest {

inline std::string commandOutput(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return out;
    }
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, n);
    }
    EXPECT_EQ(pclose(pipe), 0) << command;
    return out;
}

}  // namespace securestringtest
