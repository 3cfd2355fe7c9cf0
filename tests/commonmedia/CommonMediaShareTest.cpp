// Screen share in host mode: the floor control peer is a UDP socket of the
// test that reads and writes real BFCP datagrams (our codec), the
// presentation video goes to a UDP peer of the test.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "FacadeTestSupport.h"
#include "RtpTestPeer.h"
#include "TestSupport.h"
#include "commonmedia/BfcpCodec.h"
#include "draxellogger/DraxelLogger.h"

using namespace Draxel::media::rtp;
using facadetest::Facade;
using zarviktest::RtpTestPeer;
using zarviktest::waitFor;

namespace {

// The peer's floor control: one UDP socket on 127.0.0.1.
class BfcpPeer {
public:
    // The address is zeroed, so bind gets port 0 and the system picks a free one, which
    // getsockname then reads back. If a step fails, port_ stays 0.
    BfcpPeer() {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    ~BfcpPeer() {
        if (fd_ >= 0) close(fd_);
    }
    // The object owns the descriptor. A copy would close the same one a second time in its
    // destructor.
    BfcpPeer(const BfcpPeer&) = delete;
    BfcpPeer& operator=(const BfcpPeer&) = delete;
    int port() const { return port_; }

    // The next message the facade sent, decoded; false when none came.
    bool receive(Ruzz_BFCPPACKET& msg, int limitMs = 10000) {
        pollfd p{fd_, POLLIN, 0};
        // A timeout gives 0 and an error a negative value; both count as no message.
        if (poll(&p, 1, limitMs) <= 0) return false;
        Ruzz_BINPACKET bin;
        Ruzz_BFCPLIB_clearBinPacket(&bin);
        const ssize_t n = recv(fd_, bin.data, RUZZ_BINPACKET_MAX, 0);
        if (n <= 0) return false;
        // The decoder takes its length from the packet and not from recv, so it must be set before
        // decoding.
        bin.length = static_cast<int32_t>(n);
        bool more = false;
        // A datagram that does not decode also gives false. The overload that looks for a
        // primitive then stops, even if further datagrams are waiting.
        return Ruzz_BFCPLIB_decodePacket(&msg, &more, &bin) == 1;
    }
    // The next message of that primitive (others before it are skipped).
    bool receive(int primitive, Ruzz_BFCPPACKET& msg) {
        // Every turn waits up to 10 seconds afresh, so the search as a whole can take longer while
        // other messages keep arriving.
        while (receive(msg)) {
            if (msg.primitive == primitive) return true;
        }
        return false;
    }
    // Sends from the same socket that receives, so the facade sees the address it knows as the
    // floor control peer. True means the whole datagram was handed over.
    bool sendTo(int port, const Ruzz_BINPACKET& bin) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<uint16_t>(port));
        return sendto(fd_, bin.data, static_cast<std::size_t>(bin.length), 0, reinterpret_cast<sockaddr*>(&to),
                      sizeof to) == bin.length;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Counts the four presentation callbacks and ignores the rest. The counters are atomic because a
// callback may come on another thread than the one that reads them.
class Events : public ICommonMedia::RequestEvents, public ICommonMedia::VideoEvents {
public:
    void OnRequestKeyFrame() override {}
    void OnRequestReInvite() override {}
    void OnRequestDTMFDigit(const char*) override {}
    void OnAudioOnly() override {}
    void OnStartVideoReceive() override {}
    void OnStopReceiveVideo() override {}
    void OnStartVideoPresoReceive() override { ++receiveStarts; }
    void OnStopReceiveVideoPreso() override { ++receiveStops; }
    void OnStartVideoPresoTransmit() override { ++transmitStarts; }
    void OnStopTransmitVideoPreso() override { ++transmitStops; }
    std::atomic<int> receiveStarts{0}, receiveStops{0}, transmitStarts{0}, transmitStops{0};
};

// A facade with screen share on, its peer's audio, main video and
// presentation at UDP peers of the test and its floor control at `bfcp`.
struct ShareCall {
    // Fills the remote record by hand instead of parsing an SDP text, so a test can bend single
    // fields before it connects. The default prepare period of 600000 ms is ten minutes: it does
    // not run out during a test, which instead calls onTimerFired at the moment it wants.
    explicit ShareCall(BfcpPeer& bfcp, bool peerServesOnly, unsigned preparePeriodMs = 600000) {
        f.media->EnableScreenShare(true);
        f.impl->setPresoPreparePeriodForTest(preparePeriodMs);
        // This call also creates the connection manager from which floorPort reads the local floor
        // control port.
        EXPECT_FALSE(f.media->GetLocalSdp().empty());
        f.media->getCachedProps()->RegisterVideoEventsCallback(events);
        remote.eAudioCodec = PAYLOAD_PCMU;
        remote.strAudioIPAddr = "127.0.0.1";
        remote.iAudioRTPPort = audio.port();
        remote.fAudioSend = remote.fAudioRecv = remote.fIsAudioValid = true;
        // Main video and presentation differ in their ports alone, so packets that arrive at the
        // preso peer belong to the presentation.
        for (VideoParms* video : {&remote.mainVideo, &remote.presoVideo}) {
            video->strVideoIPAddr = "127.0.0.1";
            video->iVideoPayload = 126;
            video->eVideoCodec = PAYLOAD_H264_MODE1;
            video->strVideoLevel = "3.1";
            video->iFmtpPacketizationMode = 1;
            video->fVideoSend = video->fVideoRecv = video->fIsVideoValid = true;
        }
        remote.mainVideo.iVideoRTPPort = video.port();
        remote.presoVideo.iVideoRTPPort = preso.port();
        remote.iVideoPresoControlIp = "127.0.0.1";
        remote.iVideoPresoControlPort = bfcp.port();
        remote.fBfcpRemoteServerOnly = peerServesOnly;
        // Chosen unlike this side's own 15, 15 and 2, so the ids in a floor message tell which
        // side's numbers the facade took.
        remote.iBfcpConfId = 7;
        remote.iBfcpUserId = 9;
        remote.iBfcpFloorId = 3;
    }
    bool connect() {
        // The record has to be in place first, because both calls that follow act on it. Tests
        // that change `remote` must do so before connect.
        f.impl->setRemoteRecordForTest(remote);
        return f.media->OnConnect(nullptr) && f.media->UpdateStreams(std::string(), nullptr);
    }
    // Runs the facade's tasks until `condition` holds.
    bool pumpUntil(const std::function<bool()>& condition) {
        // Work the facade posts to the queue waits there until runAll, which runs it on the test's
        // thread. The condition is looked at after each drain, so it sees the effect of tasks
        // posted in the meantime.
        return waitFor([&] {
            f.queue->runAll();
            return condition();
        });
    }
    int floorPort() const { return f.impl->getConnectionManager()->GetPresoControlPortLocal(); }
    // The first flag means preparing or ongoing, the second means the transmit runs. Together they
    // tell four states apart, since while stopping the first is already down and the second still
    // up.
    std::pair<bool, bool> flags() {
        return {f.impl->IsVideoPresoTxPrepareOrOngoing(), f.impl->IsVideoPresoTxOngoing()};
    }

    Facade f;
    RtpTestPeer audio, video, preso;
    RemoteSDP remote;
    std::shared_ptr<Events> events = std::make_shared<Events>();
};

// Plays the floor server's answer to a request. 7, 9 and 3 are the conference, user and floor ids
// that ShareCall puts into the remote record.
Ruzz_BINPACKET requestStatus(int status, uint16_t floorRequestId) {
    Ruzz_BINPACKET bin;
    Ruzz_BFCPLIB_clearBinPacket(&bin);
    Ruzz_BFCPLIB_encode_floor_request_status(&bin, 7, 1, 9, 3, floorRequestId, status, 9);
    return bin;
}

TEST(CommonMediaShare, LocalShareFollowsTheFloorThroughItsStates) {
    BfcpPeer bfcp;
    ShareCall call(bfcp, true);
    CommonMedia& m = *call.f.impl;
    ASSERT_TRUE(call.connect());
    ASSERT_TRUE(m.isBfcpStarted());
    Ruzz_BFCPPACKET msg;
    // The peer only serves the floor: this side is its client, with its ids.
    ASSERT_TRUE(bfcp.receive(BFCP_HELLO, msg));
    EXPECT_EQ(msg.confId, 7u);
    EXPECT_EQ(msg.userId, 9);
    const std::pair<bool, bool> idle{false, false}, preparing{true, false}, sharing{true, true}, stopping{false, true};

    // idle -> preparing, the floor asked for; the prepare period ends it.
    ASSERT_TRUE(m.StartScreenShare());
    EXPECT_EQ(call.flags(), preparing);
    ASSERT_TRUE(bfcp.receive(BFCP_FLOOR_REQUEST, msg));
    EXPECT_EQ(msg.floorIds[0], 3);
    // Stands for the prepare period running out. Without a grant the attempt is dropped and the
    // state is idle again, so the next StartScreenShare is accepted.
    m.onTimerFired(nullptr);
    EXPECT_EQ(call.flags(), idle);

    // preparing -> sharing once the floor is granted: presentation packets.
    ASSERT_TRUE(m.StartScreenShare());
    // The server chooses the request id, here 5. The release confirmation further down uses the
    // same number.
    ASSERT_TRUE(bfcp.sendTo(call.floorPort(), requestStatus(BFCP_GRANTED, 5)));
    // The grant arrives as a datagram and takes effect in a queued task, so the queue has to be
    // run until the state changes.
    ASSERT_TRUE(call.pumpUntil([&] { return m.IsVideoPresoTxOngoing(); }));
    EXPECT_EQ(call.flags(), sharing);
    EXPECT_EQ(call.events->transmitStarts, 1);
    EXPECT_GE(call.preso.collect(3), 3);
    ASSERT_TRUE(bfcp.receive(BFCP_FLOOR_REQ_STATUS_ACK, msg));

    // sharing -> stopping, the floor released; the prepare period brings the
    // flag back while the transmit runs; the peer's confirmation ends it.
    ASSERT_TRUE(m.StopScreenShare());
    EXPECT_EQ(call.flags(), stopping);
    ASSERT_TRUE(bfcp.receive(BFCP_FLOOR_RELEASE, msg));
    m.onTimerFired(nullptr);
    EXPECT_EQ(call.flags(), sharing);
    // The timer put the state back to sharing, so the stop has to be asked for again before the
    // peer's confirmation can complete it.
    ASSERT_TRUE(m.StopScreenShare());
    ASSERT_TRUE(bfcp.sendTo(call.floorPort(), requestStatus(BFCP_RELEASED, 5)));
    ASSERT_TRUE(call.pumpUntil([&] { return !m.IsVideoPresoTxOngoing(); }));
    EXPECT_EQ(call.flags(), idle);
    EXPECT_EQ(call.events->transmitStops, 1);
    EXPECT_FALSE(m.getPresoSession()->isTransmitting());

    // The peer takes the floor: this side receives; a local share request
    // ends that.
    Ruzz_BINPACKET status;
    Ruzz_BFCPLIB_clearBinPacket(&status);
    Ruzz_BFCPLIB_encode_floor_status(&status, 7, 3, 9, BFCP_GRANTED, 2, 9);
    ASSERT_TRUE(bfcp.sendTo(call.floorPort(), status));
    ASSERT_TRUE(call.pumpUntil([&] { return m.IsVideoPresoReceiving(); }));
    EXPECT_TRUE(m.getPresoSession()->isReceiving());
    EXPECT_EQ(call.events->receiveStarts, 1);
    // Takes effect within the call: the receive flag and the stop callback are checked without
    // running the queue. The new share is then preparing, which is the state the hang-up below
    // starts from.
    ASSERT_TRUE(m.StartScreenShare());
    EXPECT_FALSE(m.IsVideoPresoReceiving());
    EXPECT_EQ(call.events->receiveStops, 1);

    // Hang-up from preparing: idle, BFCP stopped.
    ASSERT_TRUE(m.Hangup(nullptr));
    EXPECT_EQ(call.flags(), idle);
    EXPECT_FALSE(m.isBfcpStarted());
}

TEST(CommonMediaShare, AShareNeverGrantedEndsWithThePreparePeriod) {
    BfcpPeer bfcp;
    // 50 ms make the real timer fire here, unlike in the other tests.
    ShareCall call(bfcp, true, 50);
    CommonMedia& m = *call.f.impl;
    ASSERT_TRUE(call.connect());
    ASSERT_TRUE(m.StartScreenShare());
    // Plain waitFor without running the queue: the end of the period has to clear the flag without
    // help from a queued task.
    EXPECT_TRUE(waitFor([&] { return !m.IsVideoPresoTxPrepareOrOngoing(); }));
    EXPECT_FALSE(m.IsVideoPresoTxOngoing());
    ASSERT_TRUE(m.Hangup(nullptr));
}

TEST(CommonMediaShare, TheFloorRoleFollowsThePeersFloorControl) {
    struct Case {
        bool peerServesOnly;
        int sharePrimitive;  // what a local share sends
        uint32_t confId;
        uint16_t userId;
        uint16_t floorId;
    };
    // If the peer only serves, this side is the client: it asks for the floor with the peer's ids
    // 7, 9 and 3. Otherwise this side serves, and a local share announces the floor's status with
    // its own ids 15, 15 and 2.
    const Case cases[] = {{true, BFCP_FLOOR_REQUEST, 7, 9, 3}, {false, BFCP_FLOOR_STATUS, 15, 15, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.peerServesOnly ? "peer serves only" : "peer may serve or ask");
        BfcpPeer bfcp;
        ShareCall call(bfcp, c.peerServesOnly);
        ASSERT_TRUE(call.connect());
        ASSERT_TRUE(call.f.impl->StartScreenShare());
        Ruzz_BFCPPACKET msg;
        // Skips what comes earlier, such as the client's Hello.
        ASSERT_TRUE(bfcp.receive(c.sharePrimitive, msg));
        EXPECT_EQ(msg.confId, c.confId);
        EXPECT_EQ(msg.userId, c.userId);
        EXPECT_EQ(msg.floorIds[0], c.floorId);
        // A request carries no grant. As the server, this side gives itself the floor at once, so
        // the first status already says granted.
        if (!c.peerServesOnly) {
            EXPECT_EQ(msg.requestStatus, BFCP_GRANTED);
        }
        ASSERT_TRUE(call.f.media->Hangup(nullptr));
    }
}

TEST(CommonMediaShare, NoBfcpWithoutAUsablePresentationOrFloorAddress) {
    BfcpPeer bfcp;
    ShareCall call(bfcp, true);
    CommonMedia& m = *call.f.impl;
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas in the table must not capture anything.
        void (*change)(RemoteSDP&);
    };
    const Case cases[] = {
        {"presentation at 0.0.0.0", [](RemoteSDP& r) { r.presoVideo.strVideoIPAddr = "0.0.0.0"; }},
        {"presentation port 0", [](RemoteSDP& r) { r.presoVideo.iVideoRTPPort = 0; }},
        {"floor control at 0.0.0.0", [](RemoteSDP& r) { r.iVideoPresoControlIp = "0.0.0.0"; }},
        {"floor control port 0", [](RemoteSDP& r) { r.iVideoPresoControlPort = 0; }},
        {"no floor control address", [](RemoteSDP& r) { r.iVideoPresoControlIp.clear(); }},
        {"presentation neither sent nor received",
         [](RemoteSDP& r) { r.presoVideo.fVideoSend = r.presoVideo.fVideoRecv = false; }},
    };
    // The unchanged record has to count as supported; otherwise the refusals below would prove
    // nothing about the single field each case changes.
    m.setRemoteRecordForTest(call.remote);
    EXPECT_TRUE(m.IsRemoteBfcpSupported());
    for (const Case& c : cases) {
        // A fresh copy for every case, so the changes do not add up.
        RemoteSDP remote = call.remote;
        c.change(remote);
        m.setRemoteRecordForTest(remote);
        EXPECT_FALSE(m.IsRemoteBfcpSupported()) << c.what;
    }
    // A call whose peer's presentation is at 0.0.0.0 starts no session.
    call.remote.presoVideo.strVideoIPAddr = "0.0.0.0";
    // The call itself still connects; what is left out is the floor control session.
    ASSERT_TRUE(call.connect());
    EXPECT_FALSE(m.isBfcpStarted());
    EXPECT_FALSE(m.getConnectionManager()->getBfcpHandler()->isSessionStarted());
    ASSERT_TRUE(m.Hangup(nullptr));
}

TEST(CommonMediaShare, ASecondStartAndAStopWithoutStartAreRefused) {
    BfcpPeer bfcp;
    ShareCall call(bfcp, true);
    CommonMedia& m = *call.f.impl;
    ASSERT_TRUE(call.connect());
    draxellogger::LogCapture capture;
    // With nothing to stop the call returns false, though it still logs its line.
    EXPECT_FALSE(m.StopScreenShare());
    EXPECT_TRUE(capture.contains("StopScreenShare TX"));
    ASSERT_TRUE(m.StartScreenShare());
    // Checked before the second start, so the single message counted afterwards must come from the
    // refusal.
    EXPECT_FALSE(capture.contains("can not start local screen share, because there has another screen share!"));
    EXPECT_FALSE(m.StartScreenShare());
    EXPECT_EQ(capture.count("can not start local screen share, because there has another screen share!"), 1u);
    // The refused start leaves the first one untouched in its preparing state.
    EXPECT_TRUE(m.IsVideoPresoTxPrepareOrOngoing());
    ASSERT_TRUE(m.Hangup(nullptr));
}

TEST(CommonMediaShare, ADatagramOverTheLimitIsHandledAsItsFirst4096Octets) {
    BfcpPeer bfcp;
    // The peer does not only serve, so this side is the floor server and has to answer the request
    // below.
    ShareCall call(bfcp, false);
    CommonMedia& m = *call.f.impl;
    ASSERT_TRUE(call.connect());
    // A floor request of the peer, then zeros up to 5000 octets.
    Ruzz_BINPACKET request;
    Ruzz_BFCPLIB_clearBinPacket(&request);
    Ruzz_BFCPPACKET msg;
    // Addressed with this side's own ids, 15 and 2, since it is the server here. 4 is the
    // transaction id, which the answer has to repeat.
    Ruzz_BFCPLIB_create_bfcp_message(&msg, BFCP_FLOOR_REQUEST, 15, 4, 15, 2, 0, 0, 0, 15, false);
    Ruzz_BFCPLIB_encode(&request, &msg);
    // 5000 octets exceed the 4096 limit. The request sits at the very front, so it survives the
    // cut and the zeros behind it must not disturb the decoder.
    std::vector<unsigned char> datagram(5000, 0);
    std::copy(request.data, request.data + request.length, datagram.begin());
    // Handed in directly rather than through the socket. The work is queued, and runs in pumpUntil
    // below.
    m.OnReceiveBfcpData(datagram.data(), static_cast<unsigned>(datagram.size()));
    datagram.assign(datagram.size(), 0xff);  // the task has its own copy
    // Served: the floor is granted to the peer, which is then received.
    ASSERT_TRUE(call.pumpUntil([&] { return m.IsVideoPresoReceiving(); }));
    ASSERT_TRUE(bfcp.receive(BFCP_FLOOR_REQUEST_STATUS, msg));
    EXPECT_EQ(msg.requestStatus, BFCP_GRANTED);
    EXPECT_EQ(msg.transId, 4);
    ASSERT_TRUE(m.Hangup(nullptr));
}

TEST(CommonMediaShare, PresentationMaxFrameSizeZeroStaysZeroBesideAnOddMainOne) {
    BfcpPeer bfcp;
    ShareCall call(bfcp, true);
    call.remote.mainVideo.iFmtpMaxFrameSize = 3601;  // the same engine's marker
    call.remote.presoVideo.iFmtpMaxFrameSize = 0;    // no limit
    call.remote.presoVideo.iFmtpMaxBitRate = 1500;
    draxellogger::LogCapture capture;
    ASSERT_TRUE(call.connect());
    // A frame size of -1 would fail the codec and fall back to the default
    // creation, which drops the peer's limits.
    EXPECT_FALSE(capture.contains("Attempt default creation"));
    auto presoCodec = std::dynamic_pointer_cast<H264AVCCodec>(call.f.impl->getPresoSession()->getTransmitCodec());
    ASSERT_TRUE(presoCodec);
    EXPECT_EQ(presoCodec->getMaxBitrate(), 1500);
    bool handedZero = false;
    for (const std::string& line : capture.messages()) {
        // Both videos use payload 126, so several lines may start this way. The bit rate 1500 was
        // set for the presentation alone, so a zero right before it is the presentation's frame
        // size.
        if (line.find("call H264AVCCodec::create with 126, ") == 0) {
            handedZero = handedZero || line.find(", 0, 1500, ") != std::string::npos;
        }
    }
    EXPECT_TRUE(handedZero);
    ASSERT_TRUE(call.f.media->Hangup(nullptr));
}

}  // namespace
