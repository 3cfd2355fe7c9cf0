#pragma once
// Shared pieces of the media facade tests: the client's task queue and
// system monitor, TURN credentials made with the openssl tool, and a
// facade initialised on the engine.

#include <memory>
#include <string>
#include <vector>

#include "commonmedia/CommonMedia.h"
#include "draxel/Mutex.h"

namespace facadetest {

extern const char kTurnUser[];
extern const char kTurnPassword[];
// The password and salt TestCredentialSettings sets.
extern const char kCredentialPassword[];
extern const char kCredentialSalt[];

// The client's media task thread, run by the test: tasks wait until
// runAll().
class ManualQueue : public ICommonMedia::TaskQueue {
public:
    void addTask(std::shared_ptr<ICommonMedia::Task> task) override;
    std::size_t size();
    // Runs the tasks queued so far, in order; the number run.
    std::size_t runAll();

private:
    draxel::Mutex mutex_;
    std::vector<std::shared_ptr<ICommonMedia::Task>> tasks_;  // guarded by mutex_
};

// Local addresses of loopback.
class LoopbackMonitor : public ICommonMedia::SystemMonitor {
public:
    explicit LoopbackMonitor(std::string ipv4 = "127.0.0.1", std::string ipv6 = std::string())
        : ipv4_(std::move(ipv4)), ipv6_(std::move(ipv6)) {}
    std::string getLocalAddressToUse() override { return ipv4_; }
    std::string getLocalIPv6AddressToUse() override { return ipv6_; }
    std::string getLocalAddressToUse(const std::string&) override { return ipv4_; }
    std::string getLocalIPv6AddressToUse(const std::string&) override { return ipv6_; }

private:
    std::string ipv4_;
    std::string ipv6_;
};

// Sets the tests' shared password and salt for the TURN credential key (and
// back to the defaults when destroyed).
class TestCredentialSettings {
public:
    TestCredentialSettings();
    ~TestCredentialSettings();
    TestCredentialSettings(const TestCredentialSettings&) = delete;
    TestCredentialSettings& operator=(const TestCredentialSettings&) = delete;
};

struct EncryptedCredentials {
    std::string iv;     // Base64
    std::string creds;  // Base64 ciphertext
};

// `plain` encrypted by the openssl tool under the tests' password and salt.
EncryptedCredentials encryptWithOpenssl(const std::string& plain);
// "127.0.0.1:port,user,password" encrypted.
EncryptedCredentials turnCredentials(int port, const std::string& user = kTurnUser,
                                     const std::string& password = kTurnPassword);

// A facade made by createCommonMedia() and initialised with the queue and a
// loopback monitor.
struct Facade {
    // Waits for the CPU score OnInit starts unless told not to.
    explicit Facade(std::shared_ptr<ICommonMedia::SystemMonitor> monitor = std::make_shared<LoopbackMonitor>(),
                    bool waitForCpuScore = true);
    ~Facade();
    std::shared_ptr<ICommonMedia> media;
    CommonMedia* impl = nullptr;
    std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
    std::shared_ptr<ICommonMedia::SystemMonitor> monitor;
    bool initialised = false;
};

// The SDP text of the local ICE lines of both media of a manager, for the
// peer's ICE machine (our descriptions carry none). Without
// `hostCandidates`, host candidate lines are left out.
std::string iceLinesFor(const ConnectionManager& manager, bool hostCandidates = true);

}  // namespace facadetest
