#pragma once
// The switch every loopback server of the sign-in road has, so a test can
// break one server at a time and mend it again:
// - Up: it answers as scripted;
// - Stalled: it accepts the connection, completes TLS, reads the request and
//   never answers (it holds the connection until the client leaves);
// - Refusing: it accepts the connection and closes it at once, before TLS
//   (the client sees the connection reset);
// - Stopped: the server process has ended, nothing listens (connections are
//   refused); Up or another switch starts it again on the same address and
//   port.
// The python servers read the switch file ("stall", "refuse", absent for up)
// at every connection, so a change takes effect with the next one.

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

namespace zarviktest {

enum class ServerSwitch { Up, Stalled, Refusing, Stopped };

// Writes (or removes, for Up and Stopped) the switch file at `path`.
inline void writeServerSwitch(const std::string& path, ServerSwitch state) {
    if (state == ServerSwitch::Up || state == ServerSwitch::Stopped) {
        std::remove(path.c_str());
        return;
    }
    const std::string temp = path + ".new";
    {
        std::ofstream out(temp, std::ios::trunc);
        out << (state == ServerSwitch::Stalled ? "stall" : "refuse");
        if (!out) throw std::runtime_error("cannot write the server switch " + path);
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) throw std::runtime_error("cannot set the server switch " + path);
}

}  // namespace zarviktest
