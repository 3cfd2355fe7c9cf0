/*
 * Runs tinyproxy as a child process and reports what it handled from its log. The constructor
 * writes a configuration for a free port, launches the program and returns only once that port
 * accepts a connection, so address() is usable straight away. The log file feeds all the
 * inspection methods: logText() reads it whole, requestLines() picks the requests out of that text
 * and sawRequestFor() searches them. Each call reads the file again, so a result covers what was
 * logged up to then.
 */
#include "ForwardProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "LoopbackDns.h"

namespace zarviktest {

namespace {

bool accepts(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    close(fd);
    return ok;
}

}  // namespace

ForwardProxy::ForwardProxy(const std::string& workDir, const std::string& user, const std::string& password) {
    mkdir(workDir.c_str(), 0700);
    static int serial = 0;
    const std::string name = workDir + "/tinyproxy-" + std::to_string(++serial);
    logPath_ = name + ".log";
    // Each attempt asks for a new port, so losing a port to another process before tinyproxy binds
    // it costs one attempt, not the whole fixture.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = freePort();
        std::ofstream conf(name + ".conf", std::ios::trunc);
        conf << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 60\nLogFile \"" << logPath_
             << "\"\nLogLevel Info\nMaxClients 100\nAllow 127.0.0.1\nDisableViaHeader Yes\n";
        if (!user.empty()) conf << "BasicAuth " << user << " " << password << "\n";
        conf.close();
        if (!process_.launch({"tinyproxy", "-d", "-c", name + ".conf"}, name + ".out")) continue;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (accepts(port_)) return;
            int status = 0;
            // With WNOHANG, waitpid returns 0 while the child runs and its pid once it has exited,
            // so an early exit ends the wait before the ten seconds are up.
            if (waitpid(process_.pid(), &status, WNOHANG) == process_.pid()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        process_.stop();
    }
    throw std::runtime_error("tinyproxy did not start");
}

ForwardProxy::~ForwardProxy() { process_.stop(); }

std::string ForwardProxy::address() const { return "127.0.0.1:" + std::to_string(port_); }

std::string ForwardProxy::logText() const {
    std::ifstream in(logPath_);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> ForwardProxy::requestLines() const {
    std::vector<std::string> lines;
    std::istringstream in(logText());
    std::string line;
    const std::string marker = "): ";
    while (std::getline(in, line)) {
        if (line.find("Request (file descriptor") == std::string::npos) continue;
        const std::size_t at = line.find(marker, line.find("Request (file descriptor"));
        if (at != std::string::npos) lines.push_back(line.substr(at + marker.size()));
    }
    return lines;
}

bool ForwardProxy::sawRequestFor(const std::string& text) const {
    for (const auto& line : requestLines()) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

}  // namespace zarviktest
