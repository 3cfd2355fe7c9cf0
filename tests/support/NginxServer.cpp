/*
 * Runs nginx from a generated configuration and returns from construction only when it is ready
 * for connections. The constructor makes a unique directory and calls start(), which picks a port,
 * writes the configuration, launches the process and polls for its pid file. The configuration,
 * logs and temporary files share that directory, which is deleted with the object.
 */
#include "NginxServer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "LoopbackDns.h"

namespace zarviktest {

namespace {

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

NginxServer::NginxServer(const std::string& workDir, const std::string& serverDirectives) {
    std::filesystem::create_directories(workDir);
    std::string pattern = workDir + "/nginx-XXXXXX";
    if (::mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("no directory for nginx");
    dir_ = pattern;
    // Another process can take the port between freePort() and nginx binding it, so each attempt
    // asks for a port again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (start(serverDirectives)) return;
    }
    // The log has to be read before the directory goes. The cleanup is done here because the
    // destructor does not run when a constructor throws.
    const std::string log = readAll(dir_ + "/error.log");
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    throw std::runtime_error("nginx did not start: " + log);
}

NginxServer::~NginxServer() {
    // nginx must be down first, or it could still write into the directory while it is being
    // removed.
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

std::string NginxServer::url(const std::string& path, const std::string& host) const {
    return "http://" + host + ":" + std::to_string(port_) + path;
}

std::string NginxServer::accessLog() const { return readAll(dir_ + "/access.log"); }

bool NginxServer::start(const std::string& serverDirectives) {
    port_ = freePort();
    const std::string conf = dir_ + "/nginx.conf";
    {
        // Truncation replaces the configuration of an earlier attempt, which named another port.
        // With daemon and master process off, the launched process is the server itself, so
        // process_ watches and stops the right one.
        std::ofstream out(conf, std::ios::trunc);
        out << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << dir_ << "/nginx.pid;\n"
            << "error_log " << dir_ << "/error.log info;\n"
            << "events { worker_connections 64; }\n"
            << "http {\n  access_log " << dir_ << "/access.log;\n"
            << "  client_body_temp_path " << dir_ << "/body;\n  proxy_temp_path " << dir_ << "/proxy;\n"
            << "  fastcgi_temp_path " << dir_ << "/fastcgi;\n  uwsgi_temp_path " << dir_ << "/uwsgi;\n"
            << "  scgi_temp_path " << dir_ << "/scgi;\n  default_type text/plain;\n"
            << "  server {\n    listen 127.0.0.1:" << port_ << ";\n    root " << dir_ << "/www;\n"
            << serverDirectives << "\n  }\n}\n";
    }
    std::filesystem::create_directories(dir_ + "/www");
    if (!process_.launch({"nginx", "-q", "-p", dir_ + "/", "-c", conf}, std::string(), true)) return false;
    // Up once its pid file is written (after the listening socket is bound).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (process_.exited()) return false;  // port taken meanwhile?
        struct stat info {};
        // An empty pid file does not count yet: it exists for a moment before the number is
        // written.
        if (::stat((dir_ + "/nginx.pid").c_str(), &info) == 0 && info.st_size > 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // On a time-out nginx may still be running, so it is stopped before the constructor launches
    // another.
    stop();
    return false;
}

void NginxServer::stop() { process_.stop(); }

}  // namespace zarviktest
