#include "NginxServer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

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
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (start(serverDirectives)) return;
    }
    const std::string log = readAll(dir_ + "/error.log");
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    throw std::runtime_error("nginx did not start: " + log);
}

NginxServer::~NginxServer() {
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
    std::vector<std::string> args = {"nginx", "-q", "-p", dir_ + "/", "-c", conf};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        const int devnull = ::open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
        }
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    pid_ = pid;
    // Up once its pid file is written (after the listening socket is bound).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {  // exited: port taken meanwhile?
            pid_ = -1;
            return false;
        }
        struct stat info {};
        if (::stat((dir_ + "/nginx.pid").c_str(), &info) == 0 && info.st_size > 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop();
    return false;
}

void NginxServer::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

}  // namespace zarviktest
