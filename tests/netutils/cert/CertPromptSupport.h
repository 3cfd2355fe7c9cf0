/*
 * Plays the user's part in certificate prompts: it notes what it is shown and sends scripted
 * answers back to the notification manager. A test queues answers with answerWith(); a prompt that
 * allows a decision takes the next one, and a separate thread passes it to the manager through
 * give(). Tests then read copies of the recorded prompts and rejections. One mutex guards the
 * shared state, and join() waits for the answering threads, which the destructor also does.
 */
#pragma once
// A listener that stands for the user interface: it records what it is
// shown and answers prompts from a thread of its own, as told.

#include <pthread.h>

#include <deque>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "draxel/Mutex.h"
#include "draxelnetutils/cert/CertificateData.h"
#include "draxelnetutils/cert/InvalidCertListener.h"
#include "draxelnetutils/cert/InvalidCertNotificationManager.h"

namespace certprompt {

using draxel::cert::CertStatus;
using draxel::cert::InvalidCertInfo;
using Manager = draxel::cert::InvalidCertNotificationManager;

class FakeCertificateData : public draxel::cert::CertificateData {
public:
    FakeCertificateData(std::string fingerprint, std::string commonName, std::vector<std::string> pems)
        : fingerprint_(std::move(fingerprint)), commonName_(std::move(commonName)), pems_(std::move(pems)) {}
    std::string getFingerprint() const override { return fingerprint_; }
    std::vector<std::string> getPem() const override { return pems_; }
    std::string getCommonName() const override { return commonName_; }

private:
    std::string fingerprint_, commonName_;
    std::vector<std::string> pems_;
};

// The common name and PEM texts are fixed, so certificates made here differ by fingerprint alone.
inline std::shared_ptr<draxel::cert::CertificateData> data(const std::string& fingerprint) {
    return std::make_shared<FakeCertificateData>(fingerprint, "server.example.com",
                                                 std::vector<std::string>{"LEAF", "CHAIN-1"});
}

// Holds the arguments of a rejection report that tests compare; the unnamed string and the status
// set are dropped.
struct Rejection {
    std::string fingerprint, commonName, leaf;
    std::vector<std::string> chain;
};

class TestListener : public draxel::cert::InvalidCertListener {
public:
    // None leaves a prompt open. Throw and ThrowOther raise a logic_error and a runtime_error, two
    // separate branches of std::exception.
    enum class Answer { None, Accept, AcceptWithoutOptions, Reject, RejectOnce, Throw, ThrowOther };

    // Destroying a std::thread that is still joinable ends the process, so the threads are joined
    // before the members go away.
    ~TestListener() override { join(); }

    // Answers for the next prompts, in order; prompts beyond them wait.
    void answerWith(std::vector<Answer> answers) {
        draxel::ScopedLock lock(mutex_);
        answers_.insert(answers_.end(), answers.begin(), answers.end());
    }

    void promptUserForAction(const InvalidCertInfo& info) override {
        Answer answer = Answer::None;
        {
            draxel::ScopedLock lock(mutex_);
            shown_.push_back(info);
            // A notice without a decision is recorded but uses up no answer: with Accept queued, a
            // notice followed by a prompt still gives Accept to the prompt.
            if (info.userCanTakeDecision && !answers_.empty()) {
                answer = answers_.front();
                answers_.pop_front();
            }
        }
        // The prompt is already recorded here, so shown() includes it even when the callback
        // throws.
        if (answer == Answer::Throw) throw std::logic_error("the user interface is gone");
        if (answer == Answer::ThrowOther) throw std::runtime_error("the user interface failed");
        if (answer == Answer::None) return;
        draxel::ScopedLock lock(mutex_);
        // Answering from another thread keeps the manager from being called back inside its own
        // callback. The fingerprint is copied because `info` is a reference that may be gone when
        // the thread runs.
        answerers_.emplace_back([fingerprint = info.fingerprint, answer] { give(fingerprint, answer); });
    }

    void OnRejectedInvalidCert(std::string fingerprint, std::string commonName, std::string,
                               std::set<CertStatus::Status>, std::string leafPem,
                               std::vector<std::string> chainPems) override {
        draxel::ScopedLock lock(mutex_);
        rejections_.push_back({fingerprint, commonName, leafPem, chainPems});
        // The rejection is stored first, so tests can still check it after the throw.
        if (throwOnRejection_) throw 7;  // not a std::exception
    }

    // Rejection reports throw something that is not a std::exception.
    void throwOnRejection(bool enabled) {
        draxel::ScopedLock lock(mutex_);
        throwOnRejection_ = enabled;
    }

    // Returns what the manager says about the decision; None and the throwing answers are no
    // decisions and give false. It touches no member, so the answering thread needs no lock here.
    static bool give(const std::string& fingerprint, Answer answer) {
        auto manager = Manager::getInstance();
        switch (answer) {
            case Answer::Accept:
                return manager->acceptInvalidCert(fingerprint, {Manager::AcceptanceOptions::ACCEPT_FOR_SESSION});
            case Answer::AcceptWithoutOptions:
                return manager->acceptInvalidCert(fingerprint, {});
            case Answer::Reject:
                return manager->rejectInvalidCert(fingerprint);
            case Answer::RejectOnce:
                return manager->rejectInvalidCertOnce(fingerprint);
            default:
                return false;
        }
    }

    std::vector<InvalidCertInfo> shown() {
        draxel::ScopedLock lock(mutex_);
        return shown_;
    }
    std::size_t prompts() {
        std::size_t count = 0;
        // shown() does the locking and returns a copy, so the count runs without holding the
        // mutex.
        for (const auto& info : shown()) count += info.userCanTakeDecision ? 1 : 0;
        return count;
    }
    std::vector<Rejection> rejections() {
        draxel::ScopedLock lock(mutex_);
        return rejections_;
    }
    void join() {
        std::vector<std::thread> threads;
        {
            draxel::ScopedLock lock(mutex_);
            // The threads are moved out under the lock and joined without it, so a prompt arriving
            // meanwhile is not blocked. A second call finds an empty list, unless new threads were
            // added.
            threads.swap(answerers_);
        }
        for (auto& thread : threads) thread.join();
    }

private:
    draxel::Mutex mutex_;
    std::deque<Answer> answers_;
    std::vector<InvalidCertInfo> shown_;
    std::vector<Rejection> rejections_;
    std::vector<std::thread> answerers_;
    bool throwOnRejection_ = false;
};

}  // namespace certprompt
