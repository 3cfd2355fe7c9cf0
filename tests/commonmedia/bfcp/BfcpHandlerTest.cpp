// BFCP floor control: two handlers talking over loopback UDP, a raw peer for
// the exact answers, the retransmission of Hello, the source filter, the
// engine connection of ICE mode, and the thread's end in every case.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "LoopbackDns.h"
#include "TestSupport.h"
#include "commonmedia/BfcpHandler.h"
#include "draxellogger/DraxelLogger.h"
#include "mediaengine/Connections.h"

using zarviktest::waitFor;

namespace {

// The facade's task thread: runs posted work in order.
class TaskThread {
public:
    // The thread starts in the initializer list and waits on mutex_, wake_ and queue_ at once, so
    // those three must be declared before thread_; members are built in declaration order.
    TaskThread() : thread_([this] { loop(); }) {}
    // The empty function is the end mark. It queues behind the work already posted, so that work
    // still runs before join() returns; a task posted after the mark would never run.
    ~TaskThread() {
        post(nullptr);
        thread_.join();
    }
    void post(std::function<void()> task) {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(task));
        wake_.notify_one();
    }
    // Runs f on the task thread and blocks until its result is there; an exception from f comes
    // out of get(). Never call it from a task: the caller would wait for work queued behind
    // itself.
    template <typename F>
    auto run(F f) -> decltype(f()) {
        std::packaged_task<decltype(f())()> task(std::move(f));
        auto result = task.get_future();
        // std::function needs a copyable target and packaged_task only moves, so the posted lambda
        // refers to the local one; get() below keeps this frame alive until the result is set.
        post([&task] { task(); });
        return result.get();
    }

private:
    void loop() {
        while (true) {
            std::function<void()> task;
            {
                // The lock ends with this block, before the task runs, so a task may itself post()
                // without locking mutex_ twice.
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] { return !queue_.empty(); });
                task = std::move(queue_.front());
                queue_.pop_front();
            }
            if (!task) return;
            task();
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    std::thread thread_;
};

// What the media facade does with the handler's events: counts them and
// re-posts data and ticks to the task thread.
class Events : public ICommonMedia::BfcpEvents {
public:
    // Keeps a reference only, so the TaskThread must outlive these events; in the fixture it does,
    // as the sides are locals of the test body.
    explicit Events(TaskThread& tasks) : tasks_(tasks) {}
    // Held weakly: a shared pointer here would keep the handler alive after release() has reset
    // the one in Side, and its destructor would not run there.
    void attach(const std::shared_ptr<BfcpHandler>& handler) { handler_ = handler; }

    void OnScreenShareStart() override { ++shareStarts; }
    void OnScreenShareStop() override { ++shareStops; }
    void OnToggleVideoPresoTransmit() override { ++toggles; }
    // Counts on the calling thread, then hands the message to ProcessMessage() on the task thread.
    // The octets are copied into bin, cut at RUZZ_BINPACKET_MAX, because the task runs after this
    // call has returned.
    void OnReceiveBfcpData(const void* bytes, unsigned length) override {
        ++received;
        Ruzz_BINPACKET bin;
        Ruzz_BFCPLIB_clearBinPacket(&bin);
        bin.length = static_cast<int32_t>(std::min<unsigned>(length, RUZZ_BINPACKET_MAX));
        std::memcpy(bin.data, bytes, static_cast<size_t>(bin.length));
        std::weak_ptr<BfcpHandler> handler = handler_;
        // The task captures the weak pointer and not this object. If release() ran first, lock()
        // gives null and the message is dropped.
        tasks_.post([handler, bin] {
            if (auto h = handler.lock()) h->ProcessMessage(bin);
        });
    }
    // The tick is counted at once but handled later on the task thread, so ticks can be ahead of
    // the retries that were really made.
    void OnBfcpTimerFired() override {
        ++ticks;
        std::weak_ptr<BfcpHandler> handler = handler_;
        tasks_.post([handler] {
            if (auto h = handler.lock()) h->OnBfcpTimerFired();
        });
    }

    // Atomic because the callbacks raise them while the test body polls them from its own thread.
    std::atomic<int> shareStarts{0}, shareStops{0}, toggles{0}, received{0}, ticks{0};

private:
    TaskThread& tasks_;
    std::weak_ptr<BfcpHandler> handler_;
};

// One end of a conversation. End it with release(), so that the handler goes away on the task
// thread where it was initialised.
struct Side {
    std::shared_ptr<Events> events;
    std::shared_ptr<BfcpHandler> handler;
};

class BfcpHandlerTest : public ::testing::Test {
protected:
    // Builds a handler and initialises it on the task thread. By default it opens its own sockets;
    // with ownSockets false it uses the given control connection instead, which may be null.
    Side makeSide(const std::string& localAddress = "127.0.0.1", bool ownSockets = true,
                  Draxel::media::rtp::SharedPtr<Draxel::media::rtp::Connection> control = nullptr) {
        Side side;
        side.events = std::make_shared<Events>(tasks);
        side.handler = std::make_shared<BfcpHandler>();
        // Attached before Init(), so a callback raised as soon as the handler is running already
        // finds it.
        side.events->attach(side.handler);
        tasks.run([&] {
            // 40 ms keeps the tests that wait for repeats short; it is set before Init() and
            // before a session can start the timer.
            side.handler->setRetransmitIntervalMs(40);
            side.handler->Init(side.events, control, localAddress, ownSockets);
        });
        return side;
    }

    void release(Side& side) {
        // Only the handler pointer is reset. The events stay, so their counters can still be read
        // afterwards.
        tasks.run([&] { side.handler.reset(); });
    }

    int port(Side& side) {
        return tasks.run([&] { return static_cast<int>(side.handler->getLocalBfcpPort()); });
    }

    // Server and client bound to each other, Hello answered.
    void connect(Side& server, Side& client) {
        // Both ports are read before the run() below: port() calls run() itself, and nested in a
        // task it would wait for ever.
        const int serverPort = port(server);
        const int clientPort = port(client);
        // Both remotes are bound before the client starts. The other way round, the server would
        // drop the first Hello as coming from an unknown source and the client would have to
        // repeat it.
        tasks.run([&] {
            server.handler->BindRemote("127.0.0.1", clientPort);
            client.handler->BindRemote("127.0.0.1", serverPort);
            server.handler->StartBfcpSession(100, 7, 2, true);
            client.handler->StartBfcpSession(100, 7, 2, false);
        });
        // The HelloAck closes the client's pending transaction, so this wait ends when both
        // directions have worked once.
        ASSERT_TRUE(waitFor([&] { return tasks.run([&] { return !client.handler->hasPendingTransaction(); }); }));
    }

    void TearDown() override {
        // raw stays -1 in a test that opens no raw peer. It holds one descriptor, so openRaw() is
        // meant to be called once per test.
        if (raw >= 0) ::close(raw);
    }

    // A raw UDP peer on 127.0.0.1.
    int openRaw() {
        raw = zarviktest::bindLoopback(SOCK_DGRAM, 0);
        return zarviktest::boundPort(raw);
    }
    void sendRaw(const Ruzz_BINPACKET& bin, int toPort) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(toPort));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(
            ::sendto(raw, bin.data, static_cast<size_t>(bin.length), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
            bin.length);
    }
    // The next message the raw peer receives; false when none within `ms`.
    bool receiveRaw(Ruzz_BFCPPACKET& msg, int ms = 3000, int* octets = nullptr) {
        pollfd p{raw, POLLIN, 0};
        // poll() gives 0 on a timeout and -1 on an error; both count as nothing received.
        if (::poll(&p, 1, ms) != 1) return false;
        Ruzz_BINPACKET bin;
        Ruzz_BFCPLIB_clearBinPacket(&bin);
        bin.length = static_cast<int32_t>(::recv(raw, bin.data, RUZZ_BINPACKET_MAX, 0));
        // Stored before decoding, so the size is known even when the message does not decode and
        // the result is false.
        if (octets != nullptr) *octets = bin.length;
        bool more = false;
        return Ruzz_BFCPLIB_decodePacket(&msg, &more, &bin) == 1;
    }
    bool responder() const { return lastResponder; }

    TaskThread tasks;
    int raw = -1;
    bool lastResponder = false;
};

// Encodes one message for conference 100, user 7 and floor 2, the same numbers the tests pass to
// StartBfcpSession(). A reply needs responder set and the transaction number of the request it
// answers.
Ruzz_BINPACKET build(int primitive, uint16_t trans, uint16_t frid = 0, int status = 0, bool responder = false) {
    Ruzz_BFCPPACKET msg;
    Ruzz_BFCPLIB_create_bfcp_message(&msg, primitive, 100, trans, 7, 2, frid, status, 0, 7, responder);
    Ruzz_BINPACKET bin;
    Ruzz_BFCPLIB_encode(&bin, &msg);
    return bin;
}

// Leaves the server without a remote so that the client's Hello goes unanswered, then binds it and
// expects the next repeat to settle the exchange without any new call on the client.
TEST_F(BfcpHandlerTest, HelloIsRetransmittedUntilTheHelloAckArrives) {
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    Side server = makeSide();
    Side client = makeSide();
    const int serverPort = port(server);
    const int clientPort = port(client);
    ASSERT_GT(serverPort, 0);
    ASSERT_NE(serverPort, clientPort);
    // The server has no remote yet: it accepts nothing, so the client repeats.
    tasks.run([&] {
        client.handler->BindRemote("127.0.0.1", serverPort);
        EXPECT_TRUE(client.handler->StartBfcpSession(100, 7, 2, false));
        EXPECT_TRUE(client.handler->hasRetransmitTimer());
    });
    // A tick is counted before its task runs, so waiting for three gives the first one time to
    // write the retry line checked below.
    ASSERT_TRUE(waitFor([&] { return client.events->ticks >= 3; }));
    // The filter works ahead of the data callback: the repeated Hellos reached the server's
    // socket, yet none was reported.
    EXPECT_EQ(server.events->received, 0);
    EXPECT_TRUE(capture.contains("BfcpHandler::OnBfcpTimerFired() retry 1 sending BFCP_HELLO"));

    tasks.run([&] {
        // The client is left alone here; it is its own next repeat that the server now accepts and
        // answers.
        server.handler->BindRemote("127.0.0.1", clientPort);
        server.handler->StartBfcpSession(100, 7, 2, true);
    });
    ASSERT_TRUE(waitFor([&] {
        // The ack has to do two things, close the transaction and remove the timer; a timer left
        // behind would go on ticking for nothing.
        return tasks.run(
            [&] { return !client.handler->hasPendingTransaction() && !client.handler->hasRetransmitTimer(); });
    }));
    EXPECT_GE(server.events->received, 1);
    const int ticks = client.events->ticks;
    // 200 ms is five intervals of 40 ms, so a timer still running would have raised the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(client.events->ticks, ticks);  // the timer stopped
    release(client);
    release(server);
}

TEST_F(BfcpHandlerTest, GrantedFloorRequestAndReleaseReachTheCallbacks) {
    Side server = makeSide();
    Side client = makeSide();
    connect(server, client);
    EXPECT_TRUE(tasks.run([&] { return client.handler->StartLocalScreenShare(); }));
    // The grant shows at both ends: the server reports that the other side shares, the client gets
    // the toggle to send its own presentation.
    ASSERT_TRUE(waitFor([&] { return server.events->shareStarts == 1 && client.events->toggles == 1; }));
    tasks.run([&] {
        // The server gives its first request the id 2, and the client learns that id from the
        // status message; the later release has to name it.
        EXPECT_EQ(server.handler->getFloorRequestId(), 2);
        EXPECT_EQ(client.handler->getLastRequestId(), 2);
        EXPECT_FALSE(client.handler->isInTransaction());
    });
    EXPECT_TRUE(tasks.run([&] { return client.handler->StopLocalScreenShare(); }));
    // The client toggles once for the grant and once for the release, hence 2, while the server
    // sees one start and one stop.
    ASSERT_TRUE(waitFor([&] { return server.events->shareStops == 1 && client.events->toggles == 2; }));
    EXPECT_FALSE(tasks.run([&] { return client.handler->isInTransaction(); }));
    release(client);
    release(server);
}

// The roles are turned round: the server takes the floor itself and the client is told by a
// status. The server's own toggle comes with the client's acknowledgement, so toggles proves that
// the ack arrived.
TEST_F(BfcpHandlerTest, FloorStatusOfTheServerIsAcknowledged) {
    Side server = makeSide();
    Side client = makeSide();
    connect(server, client);
    EXPECT_TRUE(tasks.run([&] { return server.handler->StartLocalScreenShare(); }));
    ASSERT_TRUE(waitFor([&] { return client.events->shareStarts == 1 && server.events->toggles == 1; }));
    EXPECT_TRUE(tasks.run([&] { return server.handler->StopLocalScreenShare(); }));
    ASSERT_TRUE(waitFor([&] { return client.events->shareStops == 1 && server.events->toggles == 2; }));
    release(client);
    release(server);
}

TEST_F(BfcpHandlerTest, DatagramsFromAForeignSourceAreDropped) {
    Side server = makeSide();
    const int serverPort = port(server);
    const int rawPort = openRaw();
    Ruzz_BFCPPACKET msg;
    // Before a remote is bound nothing is accepted.
    sendRaw(build(BFCP_HELLO, 1024), serverPort);
    EXPECT_FALSE(receiveRaw(msg, 300));
    // Bound to another port of the same address: still foreign.
    tasks.run([&] {
        // Takes the neighbouring port, and the one below when rawPort is 65535, since 65536 is no
        // port: 65535 gives 65534.
        server.handler->BindRemote("127.0.0.1", rawPort + 1 == 65536 ? rawPort - 1 : rawPort + 1);
        server.handler->StartBfcpSession(100, 7, 2, true);
    });
    sendRaw(build(BFCP_HELLO, 1024), serverPort);
    EXPECT_FALSE(receiveRaw(msg, 300));
    // Two Hellos have been sent by now and neither got as far as the data callback.
    EXPECT_EQ(server.events->received, 0);
    // From the bound remote it is answered.
    tasks.run([&] { server.handler->BindRemote("127.0.0.2", rawPort); });
    tasks.run([&] { server.handler->BindRemote("127.0.0.1", rawPort); });
    sendRaw(build(BFCP_HELLO, 1024), serverPort);
    int octets = 0;
    ASSERT_TRUE(receiveRaw(msg, 3000, &octets));
    EXPECT_EQ(msg.primitive, BFCP_HELLO_ACK);
    EXPECT_EQ(msg.transId, 1024);
    // The encoded size is checked as well, because a changed attribute list could still decode to
    // the same primitive and transaction.
    EXPECT_EQ(octets, 44);
    EXPECT_EQ(server.events->received, 1);
    release(server);
}

// Drives the server with hand-built requests and compares each answer field by field. The steps
// share one handler, so their order matters: the request ids depend on the requests before.
TEST_F(BfcpHandlerTest, ServerAnswersByTheTable) {
    Side server = makeSide();
    const int serverPort = port(server);
    const int rawPort = openRaw();
    tasks.run([&] {
        server.handler->BindRemote("127.0.0.1", rawPort);
        server.handler->StartBfcpSession(100, 7, 2, true);
    });
    struct Step {
        Ruzz_BINPACKET send;
        int primitive;
        int status;
        uint16_t frid;
        uint16_t trans;
    };
    // A new transaction gets a new id, first 2, then 4. Repeating transaction 1 gives id 2 again,
    // so a client that resends a lost request does not open a second one. The release names id 4
    // and gets the same id back.
    const Step steps[] = {
        {build(BFCP_FLOOR_REQUEST, 1), BFCP_FLOOR_REQUEST_STATUS, BFCP_GRANTED, 2, 1},
        {build(BFCP_FLOOR_REQUEST, 1), BFCP_FLOOR_REQUEST_STATUS, BFCP_GRANTED, 2, 1},  // same transaction
        {build(BFCP_FLOOR_REQUEST, 2), BFCP_FLOOR_REQUEST_STATUS, BFCP_GRANTED, 4, 2},
        {build(BFCP_FLOOR_RELEASE, 3, 4), BFCP_FLOOR_REQUEST_STATUS, BFCP_RELEASED, 4, 3},
        {build(BFCP_GOODBYE, 9), BFCP_GOODBYE_ACK, 0, 0, 9},
    };
    for (const Step& step : steps) {
        sendRaw(step.send, serverPort);
        Ruzz_BFCPPACKET msg;
        ASSERT_TRUE(receiveRaw(msg));
        EXPECT_EQ(msg.primitive, step.primitive);
        EXPECT_EQ(msg.requestStatus, step.status);
        EXPECT_EQ(msg.floorRequestId, step.frid);
        EXPECT_EQ(msg.transId, step.trans);
        EXPECT_EQ(msg.confId, 100u);
        EXPECT_EQ(msg.userId, 7);
    }
    // The repeated FloorRequest is reported too: three requests make three starts although only
    // two ids were given out.
    EXPECT_TRUE(waitFor([&] { return server.events->shareStarts == 3 && server.events->shareStops == 1; }));
    sendRaw(build(BFCP_FLOOR_STATUS_ACK, 0, 0, 0, true), serverPort);
    EXPECT_TRUE(waitFor([&] { return server.events->toggles == 1; }));
    release(server);
}

// The raw peer plays the server here, so the test decides which status the client gets and when.
TEST_F(BfcpHandlerTest, ClientKeepsOneRequestOpenAndEndsItOnItsOwnGrant) {
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    Side client = makeSide();
    const int clientPort = port(client);
    const int rawPort = openRaw();
    tasks.run([&] {
        client.handler->BindRemote("127.0.0.1", rawPort);
        client.handler->StartBfcpSession(100, 7, 2, false);
    });
    Ruzz_BFCPPACKET msg;
    ASSERT_TRUE(receiveRaw(msg));
    EXPECT_EQ(msg.primitive, BFCP_HELLO);
    EXPECT_EQ(msg.transId, 1024);
    // The ack must carry the Hello's transaction 1024; the client ends its wait by it.
    sendRaw(build(BFCP_HELLO_ACK, 1024, 0, 0, true), clientPort);
    ASSERT_TRUE(waitFor([&] { return tasks.run([&] { return !client.handler->hasPendingTransaction(); }); }));

    tasks.run([&] {
        EXPECT_TRUE(client.handler->StartLocalScreenShare());
        EXPECT_TRUE(client.handler->StartLocalScreenShare());  // still open: nothing sent
    });
    ASSERT_TRUE(receiveRaw(msg));
    EXPECT_EQ(msg.primitive, BFCP_FLOOR_REQUEST);
    // Floor requests count their transactions from 1, apart from the Hello's 1024.
    EXPECT_EQ(msg.transId, 1);
    EXPECT_EQ(msg.floorIds[0], 2);
    // Silence for five intervals of 40 ms shows two things: the second call sent nothing, and an
    // open FloorRequest is not repeated as a Hello is.
    EXPECT_FALSE(receiveRaw(msg, 200));

    // A release of id 99 is acknowledged like any status but does not end the client's request,
    // although it carries the same transaction 1.
    sendRaw(build(BFCP_FLOOR_REQUEST_STATUS, 1, 99, BFCP_RELEASED, true), clientPort);  // another request
    ASSERT_TRUE(receiveRaw(msg));
    EXPECT_EQ(msg.primitive, BFCP_FLOOR_REQ_STATUS_ACK);
    EXPECT_TRUE(tasks.run([&] { return client.handler->isInTransaction(); }));
    sendRaw(build(BFCP_FLOOR_REQUEST_STATUS, 1, 6, BFCP_GRANTED, true), clientPort);
    ASSERT_TRUE(receiveRaw(msg));
    EXPECT_EQ(msg.primitive, BFCP_FLOOR_REQ_STATUS_ACK);
    // Exactly one toggle: the status for id 99 raised none, the grant for id 6 raised this one.
    ASSERT_TRUE(waitFor([&] { return client.events->toggles == 1; }));
    tasks.run([&] {
        EXPECT_FALSE(client.handler->isInTransaction());
        EXPECT_EQ(client.handler->getLastRequestId(), 6);
    });

    sendRaw(build(BFCP_ERROR, 5, 0, 0, true), clientPort);
    ASSERT_TRUE(receiveRaw(msg));
    EXPECT_EQ(msg.primitive, BFCP_ERROR_ACK);
    sendRaw(build(BFCP_FLOOR_QUERY, 6), clientPort);
    Ruzz_BINPACKET junk = build(BFCP_HELLO, 7);
    junk.data[0] = 0;  // version 0
    sendRaw(junk, clientPort);
    // The query and the broken message are judged by the log, where each must leave its own line.
    ASSERT_TRUE(waitFor([&] {
        return capture.contains("processMessage - unexpected primitive received by FP: BFCP_FLOOR_QUERY") &&
               capture.contains("BfcpHandler:ProcessMessage. Ignoring invalid message");
    }));
    release(client);
}

TEST_F(BfcpHandlerTest, UnansweredHelloIsSentTwentyOneTimesInAll) {
    Side client = makeSide();
    const int rawPort = openRaw();
    tasks.run([&] {
        // Replaces the 40 ms of makeSide() before the session starts the timer; twenty repeats
        // then take about 200 ms.
        client.handler->setRetransmitIntervalMs(10);
        client.handler->BindRemote("127.0.0.1", rawPort);
        client.handler->StartBfcpSession(100, 7, 2, false);
    });
    // The timer goes away when the client gives up. The Hellos sent until then wait in the raw
    // socket's buffer and are counted afterwards.
    ASSERT_TRUE(waitFor([&] { return tasks.run([&] { return !client.handler->hasRetransmitTimer(); }); }));
    int hellos = 0;
    Ruzz_BFCPPACKET msg;
    // Ends after 200 ms of silence, twenty intervals of 10 ms, so a Hello sent after giving up
    // would still be counted.
    while (receiveRaw(msg, 200)) {
        EXPECT_EQ(msg.primitive, BFCP_HELLO);
        ++hellos;
    }
    // One first sending and twenty repeats.
    EXPECT_EQ(hellos, 21);
    EXPECT_FALSE(tasks.run([&] { return client.handler->hasPendingTransaction(); }));
    release(client);
}

TEST_F(BfcpHandlerTest, ClientWithoutRemoteStartsSilentlyAndBindRemoteRules) {
    Side client = makeSide();
    tasks.run([&] {
        EXPECT_FALSE(client.handler->StartLocalScreenShare());  // no session yet
        // Starting without a remote succeeds but has nobody to greet, so no Hello goes out and no
        // timer runs.
        EXPECT_TRUE(client.handler->StartBfcpSession(1, 2, 3, false));
        EXPECT_TRUE(client.handler->isSessionStarted());
        EXPECT_FALSE(client.handler->hasRetransmitTimer());
        // The wildcard address and port 0 name no peer and are refused.
        EXPECT_FALSE(client.handler->BindRemote("0.0.0.0", 5000));
        EXPECT_FALSE(client.handler->BindRemote("127.0.0.1", 0));
        EXPECT_FALSE(client.handler->BindRemote("127.0.0.1", 5001));  // same address: only the port is kept
        EXPECT_TRUE(client.handler->BindRemote("127.0.0.2", 5001));
        EXPECT_TRUE(client.handler->StopBfcpSession());
        EXPECT_FALSE(client.handler->isSessionStarted());
    });
    release(client);
}

TEST_F(BfcpHandlerTest, IPv6LocalAddressOpensNoSocketAndStartsNoThread) {
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    Side side = makeSide("::1");
    // Six attempts are made, and each failure logs how many are left, from 5 down to 0.
    for (int left = 5; left >= 0; --left) {
        EXPECT_TRUE(
            capture.contains("Failed to allocate UDP port-24576. will retry " + std::to_string(left) + " more time"));
    }
    tasks.run([&] {
        EXPECT_FALSE(side.handler->wasThreadStarted());
        // A remote can still be bound without a socket; the failure shows only when writeMessage()
        // tries to send.
        EXPECT_TRUE(side.handler->BindRemote("127.0.0.1", 5000));
        EXPECT_FALSE(side.handler->writeMessage(BFCP_HELLO, 1, 2, 0, 0, 1024, 0, true));
    });
    EXPECT_TRUE(capture.contains("Alert! using internal socket layer. writeTo failed."));
    release(side);
}

TEST_F(BfcpHandlerTest, DestructionEndsTheThread) {
    // Counted first because the process may hold threads of this name from elsewhere; the checks
    // compare with this number and not with zero.
    const size_t before = zarviktest::countThreadsNamed("BfcpHandler");
    Side a = makeSide();
    Side b = makeSide();
    EXPECT_TRUE(tasks.run([&] { return a.handler->wasThreadStarted() && b.handler->isThreadRunning(); }));
    EXPECT_TRUE(waitFor([&] { return zarviktest::countThreadsNamed("BfcpHandler") == before + 2; }));
    // Captured only from here on, so the two "finished" lines can come from nothing but the
    // releases below.
    draxellogger::LogCapture capture(draxellogger::Level::Info);
    release(a);
    release(b);
    EXPECT_EQ(zarviktest::countThreadsNamedAfterJoin("BfcpHandler", before), before);
    EXPECT_EQ(capture.count("BfcpHandler::run() finished"), 2u);
}

// Events whose data callback, on the handler's own thread, lets go of the
// handler's last owner.
class DroppingEvents : public ICommonMedia::BfcpEvents {
public:
    // Called on the task thread while the data callback takes the owner out on the handler's
    // thread, hence the mutex.
    void setOwner(std::shared_ptr<BfcpHandler> handler) {
        std::lock_guard<std::mutex> lock(mutex_);
        owner_ = std::move(handler);
    }
    std::atomic<bool> dropped{false};
    void OnScreenShareStart() override {}
    void OnScreenShareStop() override {}
    void OnReceiveBfcpData(const void*, unsigned) override {
        std::shared_ptr<BfcpHandler> last;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The pointer is moved out under the lock and reset after it, so the handler's
            // destructor does not run with mutex_ held.
            last = std::move(owner_);
        }
        last.reset();
        // Set after reset() has returned, so a test that sees it knows the callback is past the
        // destruction.
        dropped = true;
    }
    void OnBfcpTimerFired() override {}
    void OnToggleVideoPresoTransmit() override {}

private:
    std::mutex mutex_;
    std::shared_ptr<BfcpHandler> owner_;
};

TEST_F(BfcpHandlerTest, TheLastReferenceDroppedOnItsOwnThreadEndsTheHandlerSafely) {
    const size_t before = zarviktest::countThreadsNamed("BfcpHandler");
    auto events = std::make_shared<DroppingEvents>();
    const int rawPort = openRaw();
    int handlerPort = 0;
    tasks.run([&] {
        auto handler = std::make_shared<BfcpHandler>();
        handler->Init(events, nullptr, "127.0.0.1", true);
        handler->BindRemote("127.0.0.1", rawPort);
        // Read before the move below, which leaves the local pointer empty and the events as the
        // test's only owner.
        handlerPort = static_cast<int>(handler->getLocalBfcpPort());
        events->setOwner(std::move(handler));
    });
    // Any datagram from the bound remote will do: no session was started, and it is the data
    // callback that drops the owner.
    sendRaw(build(BFCP_HELLO, 1024), handlerPort);
    ASSERT_TRUE(waitFor([&] { return events->dropped.load(); }));
    // Under ASan a read of the freed handler by its thread fails here.
    EXPECT_TRUE(waitFor([&] { return zarviktest::countThreadsNamed("BfcpHandler") == before; }));
}

TEST_F(BfcpHandlerTest, IceModeSendsAndReceivesOverTheEngineConnection) {
    using namespace Draxel::media::rtp;
    auto factory = ConnectionFactory::create();
    factory->setLocalAddress("127.0.0.1");
    auto controlGroup = factory->createConnectionGroup(1, 24576, 32768, 1);
    auto peerGroup = factory->createConnectionGroup(1, 24576, 32768, 1);
    ASSERT_TRUE(controlGroup && peerGroup);
    auto control = controlGroup->getConnection(0);
    auto peer = peerGroup->getConnection(0);

    draxellogger::LogCapture capture(draxellogger::Level::Info);
    // ICE mode with no connection yet: a write must fail with a log line.
    Side none = makeSide("127.0.0.1", false, nullptr);
    EXPECT_FALSE(tasks.run([&] { return none.handler->writeMessage(BFCP_HELLO, 1, 2, 0, 0, 1024, 0, true); }));
    EXPECT_TRUE(capture.contains("Alert! m_presoConnControl not initialized. Can't write to socket"));

    Side client = makeSide("127.0.0.1", false, control);
    class PeerSink : public ConnectionSink {
    public:
        void receiveData(Connection*, const void* bytes, unsigned length) override {
            // The sink is called while the test polls primitives from its own thread, so both take
            // this mutex.
            std::lock_guard<std::mutex> lock(mutex);
            Ruzz_BINPACKET bin;
            Ruzz_BFCPLIB_clearBinPacket(&bin);
            bin.length = static_cast<int32_t>(std::min<unsigned>(length, RUZZ_BINPACKET_MAX));
            std::memcpy(bin.data, bytes, static_cast<size_t>(bin.length));
            Ruzz_BFCPPACKET msg;
            bool more = false;
            if (Ruzz_BFCPLIB_decodePacket(&msg, &more, &bin)) primitives.push_back(msg.primitive);
        }
        std::mutex mutex;
        std::vector<int> primitives;
    };
    auto sink = std::make_shared<PeerSink>();
    peer->setSink(sink);
    // The peer is bound to the control connection's port and, below, the handler to the peer's, so
    // each end knows the other before the Hello goes out.
    ASSERT_TRUE(peer->bindRemote("127.0.0.1", control->getHostPort(), 1));
    tasks.run([&] {
        EXPECT_TRUE(client.handler->BindRemote("127.0.0.1", peer->getHostPort()));
        client.handler->StartBfcpSession(100, 7, 2, false);
    });
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> lock(sink->mutex);
        return !sink->primitives.empty();
    }));
    EXPECT_EQ(sink->primitives.front(), BFCP_HELLO);
    // Sent through the engine and not a plain socket: the ack has to reach the handler by way of
    // the control connection.
    const Ruzz_BINPACKET ack = build(BFCP_HELLO_ACK, 1024, 0, 0, true);
    ASSERT_TRUE(peer->sendData(ack.data, static_cast<unsigned>(ack.length)));
    ASSERT_TRUE(waitFor([&] { return tasks.run([&] { return !client.handler->hasPendingTransaction(); }); }));
    release(client);
    release(none);
}

}  // namespace
