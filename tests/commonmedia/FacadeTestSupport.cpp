/*
 * Supplies the fixtures of the facade tests: a task queue run by hand, TURN credentials encrypted
 * by the openssl tool, a started facade and ICE text for a peer. The password and salt constants
 * are used both by TestCredentialSettings and by the encryption, so the facade can decrypt the
 * credentials only while such an object is alive. Facade passes its queue and monitor to OnInit,
 * and tasks added later wait until the test calls runAll.
 */
#include "FacadeTestSupport.h"

#include <gtest/gtest.h>

#include <sstream>

#include "TestSupport.h"
#include "TurnCredentialsCli.h"
#include "commonmedia/TurnCredentialSettings.h"
#include "draxel/Base64.h"

namespace facadetest {

const char kTurnUser[] = "turn-user-7";
const char kTurnPassword[] = "Relay-Pass-19";

const char kCredentialPassword[] = "Zq7-facade";
const char kCredentialSalt[] = "facade-salt-0016";

void ManualQueue::addTask(std::shared_ptr<ICommonMedia::Task> task) {
    draxel::ScopedLock lock(mutex_);
    tasks_.push_back(std::move(task));
}

std::size_t ManualQueue::size() {
    draxel::ScopedLock lock(mutex_);
    return tasks_.size();
}

std::size_t ManualQueue::runAll() {
    std::vector<std::shared_ptr<ICommonMedia::Task>> tasks;
    {
        // The tasks are taken under the lock but run without it, so a task may call addTask. A
        // task added that way waits for the next call: with two queued and one adding a third,
        // this returns 2 and size() is then 1.
        draxel::ScopedLock lock(mutex_);
        tasks.swap(tasks_);
    }
    for (auto& task : tasks) {
        task->execute();
    }
    return tasks.size();
}

TestCredentialSettings::TestCredentialSettings() {
    TurnCredentialSettings::setPassword(draxel::SecureString(std::string(kCredentialPassword)));
    TurnCredentialSettings::setSalt(draxel::SecureString(std::string(kCredentialSalt)));
}

TestCredentialSettings::~TestCredentialSettings() { TurnCredentialSettings::useDefaults(); }

EncryptedCredentials encryptWithOpenssl(const std::string& plain) {
    std::vector<unsigned char> iv;
    // A fixed IV from 0x31 to 0xd6 in steps of 11, so equal text gives equal ciphertext in each
    // run.
    for (unsigned char i = 0; i < 16; ++i) iv.push_back(static_cast<unsigned char>(0x31 + i * 11));
    const std::string keyHex = zarviktest::opensslTurnKeyHex(kCredentialPassword, kCredentialSalt);
    return {draxel::base64_encode(iv.data(), iv.size()), zarviktest::opensslTurnEncrypt(plain, keyHex, iv)};
}

EncryptedCredentials turnCredentials(int port, const std::string& user, const std::string& password) {
    return encryptWithOpenssl("127.0.0.1:" + std::to_string(port) + "," + user + "," + password);
}

Facade::Facade(std::shared_ptr<ICommonMedia::SystemMonitor> m, bool waitForCpuScore)
    : media(createCommonMedia()), monitor(std::move(m)) {
    impl = dynamic_cast<CommonMedia*>(media.get());
    // Uses the members, since the parameter m has already been moved from.
    initialised = media->OnInit(&draxellogger::getLogger("CommonMedia"), queue, monitor);
    if (initialised && waitForCpuScore) {
        // OnInit measures the CPU on a thread of its own; the profiles the
        // offers are written from depend on the result.
        EXPECT_TRUE(zarviktest::waitFor([] { return Draxel::media::rtp::Engine::getCPUScore() >= 0; }));
    }
}

Facade::~Facade() {
    if (media) {
        // Runs even if OnInit returned false, and before the queue and monitor members are
        // released.
        media->OnTerm();
    }
}

std::string iceLinesFor(const ConnectionManager& manager, bool hostCandidates) {
    std::string out = "v=0\r\n";
    const Draxel::media::rtp::Media_Type media[] = {Draxel::media::rtp::Media_Audio, Draxel::media::rtp::Media_Video};
    const char* const lines[] = {"m=audio 9 RTP/AVP 0\r\n", "m=video 9 RTP/AVP 97\r\n"};
    for (int i = 0; i < 2; ++i) {
        out += lines[i];
        std::istringstream in(manager.GetLocalIceCandidateList(media[i]));
        std::string line;
        // getline removes just the \n, so a \r at the end of a line survives and the line end is
        // restored below.
        while (std::getline(in, line)) {
            if (!hostCandidates && line.find(" typ host") != std::string::npos) continue;
            out += line + "\n";
        }
    }
    return out;
}

}  // namespace facadetest
