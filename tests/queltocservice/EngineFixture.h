#pragma once
// What the guest-call engine tests share: the loopback guest-call server,
// the engine over the real media facade and engine with the services
// dispatcher pumped by the test, and ways to wait for what the engine does on
// its other threads.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "GuestCallServer.h"
#include "LoopbackGuestCall.h"
#include "draxel/Condition.h"
#include "draxel/Mutex.h"
#include "mediaengine/Engine.h"
#include "queltocservice/JSONObject.h"
#include "queltocservice/QueltoCRestWaitError.h"
#include "queltocservice/QueltoCRestWaitEvent.h"
#include "queltocservice/VynCallImpl.h"
#include "queltocservice/VynCallNotifiersImpl.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "system-monitor/SystemMonitor.h"

namespace guestcalltest {

// Holds the engine's task thread until opened, so that a test can queue work
// behind a running task.
class TaskLatch {
public:
    void open() {
        draxel::ScopedLock lock(mutex_);
        open_ = true;
        changed_.broadcast();
    }
    void waitOpen() {
        draxel::ScopedLock lock(mutex_);
        while (!open_) changed_.wait(mutex_);
    }
    bool running() const { return running_.load(); }
    void setRunning() { running_ = true; }

private:
    draxel::Mutex mutex_;
    draxel::Condition changed_;
    bool open_ = false;  // guarded by mutex_
    std::atomic<bool> running_{false};
};

// A far end's SDP answer in plain RTP with DTMF, audio and main video at
// these loopback ports.
inline std::string farEndAnswer(int audioPort, int videoPort) {
    const std::string text =
        "v=0\r\n"
        "o=farend 1 1 IN IP4 127.0.0.1\r\n"
        "s=-\r\n"
        "c=IN IP4 127.0.0.1\r\n"
        "t=0 0\r\n"
        "m=audio " +
        std::to_string(audioPort) +
        " RTP/AVP 0 101\r\n"
        "a=rtpmap:0 PCMU/8000\r\n"
        "a=rtpmap:101 telephone-event/8000\r\n"
        "a=fmtp:101 0-15\r\n"
        "a=sendrecv\r\n"
        "m=video " +
        std::to_string(videoPort) +
        " RTP/AVP 126\r\n"
        "a=rtpmap:126 H264/90000\r\n"
        "a=fmtp:126 profile-level-id=42e01f;packetization-mode=1\r\n"
        "a=sendrecv\r\n";
    return text;
}

class EngineFixture : public LoopbackFixture {
protected:
    using State = DraxelUnified::VynCallStateEnum;

    void SetUp() override {
        LoopbackFixture::SetUp();
        Draxel::media::rtp::EngineControl::reset();
        Draxel::media::rtp::EngineControl::setBenchmarkScore(2000);
        Draxel::media::rtp::EngineControl::setDevices(Draxel::media::rtp::VideoCapture, {"back", "front"});
        server = std::make_unique<zarviktest::GuestCallServer>(loopbackDirectory().path(), loopbackAuthority());
        server->setHoldTime(std::chrono::seconds(1));
        engine = std::make_shared<DraxelUnified::VynCallImpl>(factory);
    }
    void TearDown() override {
        engine.reset();
        dispatcher()->pumpAll();
        server.reset();
        Draxel::media::rtp::EngineControl::reset();
        LoopbackFixture::TearDown();
    }

    std::shared_ptr<DraxelUnified::ServicesDispatcher> dispatcher() { return factory->getServicesDispatcher(); }

    // Pumps the dispatcher until `done` holds (generous limit).
    bool pumpUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(40)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (true) {
            dispatcher()->pumpAll();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            dispatcher()->waitForDispatcherTask(20);
        }
    }

    // Runs everything queued on the engine's task thread so far and then
    // every dispatcher task it posted.
    void drainTaskQueue() {
        auto ran = std::make_shared<std::atomic<bool>>(false);
        engine->taskQueue()->addTask(
            std::make_shared<ZarvikCoreUtils::FunctionTask>([ran] { *ran = true; }, "test::marker"));
        EXPECT_TRUE(pumpUntil([&] { return ran->load(); }));
        dispatcher()->pumpAll();
    }

    // Blocks the task thread behind `latch` until it is opened.
    void blockTaskQueue(TaskLatch& latch) {
        engine->taskQueue()->addTask(std::make_shared<ZarvikCoreUtils::FunctionTask>(
            [&latch] {
                latch.setRunning();
                latch.waitOpen();
            },
            "test::latch"));
        EXPECT_TRUE(pumpUntil([&] { return latch.running(); }));
    }

    std::vector<zarviktest::ReceivedRequest> requests(const std::string& method, const std::string& part) {
        std::vector<zarviktest::ReceivedRequest> found;
        for (const auto& request : server->received()) {
            if (request.method == method && request.target.find(part) != std::string::npos) found.push_back(request);
        }
        return found;
    }
    // Configuration and allocation requests.
    std::size_t allocations() {
        std::size_t count = 0;
        for (const auto& request : server->received()) {
            if (request.method == "POST" && request.target == "/queltoc/rest/calls") ++count;
        }
        return count;
    }
    std::size_t actions(const std::string& action) {
        std::size_t count = 0;
        for (const auto& request : requests("POST", "/calls/call-1")) {
            if (request.body.find("\"action\":\"" + action + "\"") != std::string::npos) ++count;
        }
        return count;
    }

    // The published events named "error" (or carrying an error category).
    std::vector<std::shared_ptr<DraxelUnified::QueltoCRestWaitEvent>> events() { return *engine->getEvent(); }
    static std::int32_t category(const std::shared_ptr<DraxelUnified::QueltoCRestWaitEvent>& event) {
        return event && event->getError() ? static_cast<std::int32_t>(event->getError()->getCategory()) : -1;
    }

    // Server name given and the version checked: Disconnected; the monitor
    // (which evaluates on its own pool) has found the server.
    void ready() {
        engine->setServerName(server->server());
        ASSERT_TRUE(pumpUntil([&] { return engine->getCallState() == State::Disconnected; }));
        ASSERT_TRUE(pumpUntil([&] { return networkStatus() == Net::NETWORK_EVENT_INTERFACE_ONLINE; }));
    }
    using Net = LocalDraxelSystemMonitor::NetworkEventTypeEnum;
    static Net::NetworkEventType networkStatus() {
        return LocalDraxelSystemMonitor::SystemMonitorFactory::getInstance()->getNetworkStatus();
    }
    // A started call with its offer sent: Connecting.
    void connecting() {
        ready();
        const std::size_t offers = actions("offer");
        engine->startCall();
        ASSERT_TRUE(
            pumpUntil([&] { return engine->getCallState() == State::Connecting && actions("offer") == offers + 1; }));
    }
    // The far end answers: Connected.
    void connected() {
        connecting();
        server->queueEvent(answerEvent());
        ASSERT_TRUE(pumpUntil([&] { return engine->getCallState() == State::Connected; }));
    }
    static std::string answerEvent() {
        return R"({"event":"answer","sdp":)" + zarviktest::GuestCallServer::jsonString(farEndAnswer(40000, 40002)) +
               "}";
    }
    // Ends the call and waits for Disconnected with no call record.
    void ended() {
        engine->endCall();
        ASSERT_TRUE(pumpUntil([&] { return engine->getCallState() == State::Disconnected && !engine->getCall(); }));
        drainTaskQueue();
    }

    std::shared_ptr<DraxelUnified::UnifiedFactory> factory = std::make_shared<DraxelUnified::UnifiedFactory>();
    std::unique_ptr<zarviktest::GuestCallServer> server;
    std::shared_ptr<DraxelUnified::VynCallImpl> engine;
};

}  // namespace guestcalltest
