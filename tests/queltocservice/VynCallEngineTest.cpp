// The guest-call engine against the loopback guest-call server: server names
// and links, the version checks, configuration and auto call, the call's
// life cycle through the wait channel, the failure rules, and the mended
// faults (answers that find the call ended, releases with any 2xx body,
// members of an unexpected type, server URIs that are not paths).

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "EngineFixture.h"
#include "draxel/TimeSource.h"
#include "draxellogger/DraxelLogger.h"
#include "queltocservice/QueltoCRestCall.h"
#include "queltocservice/QueltoCRestErrorCategoryEnum.h"
#include "queltocservice/VynAutoCallCallback.h"
#include "queltocservice/VynCallLink.h"
#include "system-monitor/SystemMonitor.h"

using namespace DraxelUnified;
using guestcalltest::EngineFixture;
using zarviktest::GuestCallServer;

namespace {

// Drives the guest-call engine against a loopback server and checks its state, the events it
// publishes and the requests the server received. The test's own thread acts as the dispatcher, so
// queued work advances only while a test pumps it; checks made straight after a call see what that
// call did at once. A case usually scripts the server's answers first, brings the engine to the
// wanted stage with the fixture's helpers, acts, and pumps until a condition holds. Request and
// event counts add up over a test, so cases with several rounds compare against running totals.
// Where something must not happen, the task queue is often drained first so that a wrong step has
// had its chance to show.
class VynCallEngine : public EngineFixture {};

// Turns each callback into a text, so a test can compare both the order and the delays. The list
// has no lock, so the callbacks must come on the thread that reads it.
class RecordingAutoCall : public VynAutoCallCallback {
public:
    void onAutoCallPrepared(std::int32_t seconds) override { reports.push_back("prepared " + std::to_string(seconds)); }
    void onServerConfigurationPrepared() override { reports.push_back("configuration"); }
    void onAutoCallExecuted() override { reports.push_back("executed"); }
    std::vector<std::string> reports;
};

}  // namespace

TEST(VynCallLink, ServerNamesApiVersionsAndServerPaths) {
    struct Name {
        const char* name;
        bool valid;
        const char* host;
        unsigned port;
    };
    // A name without a port gets 443, but a colon must be followed by a port other than 0. An
    // empty host, a second colon, a slash or an "@" refuses the name.
    for (const Name& row : std::vector<Name>{{"guests.example.test", true, "guests.example.test", 443},
                                             {"guests.example.test:8443", true, "guests.example.test", 8443},
                                             {"guests.example.test:", false, "", 0},
                                             {"guests.example.test:0", false, "", 0},
                                             {":443", false, "", 0},
                                             {"guests/example:443", false, "", 0},
                                             {"a:b:443", false, "", 0},
                                             {"user@guests.example.test", false, "", 0}}) {
        std::string host;
        unsigned port = 0;
        EXPECT_EQ(vynlink::splitServerName(row.name, host, port), row.valid) << row.name;
        // For a refused name only the return value is checked; host and port are not part of what
        // this test promises.
        if (row.valid) {
            EXPECT_EQ(host, row.host);
            EXPECT_EQ(port, row.port);
        }
    }
    struct Version {
        const char* text;
        bool four;
        unsigned major;
        unsigned minor;
    };
    // Empty pieces are skipped, so "..1..0.2.3" reads as 1, 0, 2, 3. At least four pieces are
    // needed, a fifth is ignored, and a piece that is not a number reads as 0.
    for (const Version& row : std::vector<Version>{{"1.0.0.0", true, 1, 0},
                                                   {"1.0.7.9", true, 1, 0},
                                                   {"1.0.2.3.4", true, 1, 0},
                                                   {"..1..0.2.3", true, 1, 0},
                                                   {"1.1.0.0", true, 1, 1},
                                                   {"1.0.2", false, 0, 0},
                                                   {"", false, 0, 0},
                                                   {"x.y.z.w", true, 0, 0}}) {
        // Filled with 9 so that a number the parser failed to write shows up; starting from 0
        // would hide that in the rows that expect 0.
        unsigned numbers[4] = {9, 9, 9, 9};
        EXPECT_EQ(vynlink::parseApiVersion(row.text, numbers), row.four) << row.text;
        if (row.four) {
            EXPECT_EQ(numbers[0], row.major) << row.text;
            EXPECT_EQ(numbers[1], row.minor) << row.text;
        }
    }
    for (const char* path : {"/queltoc/rest/calls/call-1", "/a?b=c"}) EXPECT_TRUE(vynlink::isServerPath(path)) << path;
    // A server path starts with exactly one slash and holds no "@", backslash, space or tab.
    // "//evil.example/x" is refused because a URI with two leading slashes names another host.
    for (const char* uri :
         {"", "//evil.example/x", "https://evil.example/x", "/a@evil", "/a\\b", "/a b", "/a\tb", "evil.example/x"}) {
        EXPECT_FALSE(vynlink::isServerPath(uri)) << uri;
    }
}

TEST_F(VynCallEngine, InvalidServerNamesLeaveNoServerAndPublishOneErrorEach) {
    const std::vector<std::string> names = {"guests.example.test:", "guests.example.test:0", ":443",
                                            "guests/example.test", "a:b:443"};
    for (const std::string& name : names) {
        engine->setServerName(server->server());  // something valid first
        engine->setServerName(name);
        // The valid name set just before must be gone: a refused name clears the old one instead
        // of leaving the engine on it.
        EXPECT_EQ(engine->getServerName(), "") << name;
        EXPECT_EQ(engine->getCallState(), State::NotInitialized) << name;
    }
    dispatcher()->pumpAll();
    const auto all = events();
    // The valid names set in between add no events of their own, so five bad names give five
    // events.
    ASSERT_EQ(all.size(), names.size());
    for (const auto& event : all) {
        EXPECT_EQ(event->getEvent(), "error");
        EXPECT_EQ(category(event), QueltoCRestErrorCategoryEnum::NET_ERROR);
        EXPECT_EQ(event->getError()->getCode(), 21);
        EXPECT_EQ(event->getError()->getMessage(), "Server name contains invalid characters.");
        EXPECT_EQ(event->getError()->getRequestID(), 0);
    }
}

TEST_F(VynCallEngine, ApiVersionsDecideTheStateAndTheServerVersionIsAlwaysAsked) {
    struct Row {
        const char* body;
        int category;  // 0: accepted
    };
    // The first two numbers decide: 1.0 is accepted whatever follows, while 1.1 and 2.0 are
    // unsupported. Fewer than four numbers, a missing member or one that is not a text counts as
    // an invalid version.
    const std::vector<Row> rows = {
        {R"({"apiVersion":"1.0.0.0"})", 0},
        {R"({"apiVersion":"1.0.7.9"})", 0},
        {R"({"apiVersion":"1.0.2.3.4"})", 0},
        {R"({"apiVersion":"1.1.0.0"})", QueltoCRestErrorCategoryEnum::UNSUPPORTED_API_VERSION_ERROR},
        {R"({"apiVersion":"2.0.0.0"})", QueltoCRestErrorCategoryEnum::UNSUPPORTED_API_VERSION_ERROR},
        {R"({"apiVersion":"1.0.2"})", QueltoCRestErrorCategoryEnum::INVALID_API_VERSION_ERROR},
        {R"({"apiVersion":""})", QueltoCRestErrorCategoryEnum::INVALID_API_VERSION_ERROR},
        {R"({"other":1})", QueltoCRestErrorCategoryEnum::INVALID_API_VERSION_ERROR},
        {R"({"apiVersion":1})", QueltoCRestErrorCategoryEnum::INVALID_API_VERSION_ERROR},  // not a text
    };
    std::size_t errors = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        server->setApiVersionAnswer(200, rows[i].body);
        engine->setServerName(server->server());  // the same name asks again
        const State::VynCallState expected = rows[i].category == 0 ? State::Disconnected : State::NotInitialized;
        // Both conditions are needed: the state shows the verdict on the API version, and the
        // request count shows that the server version was asked for this row too, even after a
        // refusal.
        ASSERT_TRUE(pumpUntil([&] {
            return engine->getCallState() == expected && requests("GET", "vynserverversion").size() == i + 1;
        })) << rows[i].body;
        if (rows[i].category != 0) {
            ++errors;
            // Events of earlier rows stay in the list, so the size is compared with the running
            // total, which reaches 6 after the nine rows.
            ASSERT_EQ(events().size(), errors) << rows[i].body;
            EXPECT_EQ(category(events().back()), rows[i].category) << rows[i].body;
        }
    }
    EXPECT_EQ(events().size(), errors);
    EXPECT_EQ(events()[0]->getError()->getMessage(), "Incompatible API version: 1.1.0.0");
}

TEST_F(VynCallEngine, ServerVersionsAfterTheirUnderscoreAndUnknownFor404) {
    // The text after the underscore is taken, so "GuestCall_2.1" gives "2.1"; without an
    // underscore the whole text stands. The empty row stands for a 404 answer.
    for (const auto& row : std::vector<std::pair<std::string, std::string>>{
             {R"({"vynServerVersion":"GuestCall_2.1"})", "2.1"}, {R"({"vynServerVersion":"3.4"})", "3.4"}, {"", ""}}) {
        if (row.first.empty()) {
            server->setServerVersionAnswer(404, "");
        } else {
            server->setServerVersionAnswer(200, row.first);
        }
        const std::string expected = row.second.empty() ? "Unknown" : row.second;
        engine->setServerName(server->server());
        // Each row expects a value different from the row before, so a leftover version can't
        // satisfy the wait.
        ASSERT_TRUE(pumpUntil([&] { return engine->getServerVersion() == expected; })) << expected;
    }
    // Even the 404 publishes nothing: a missing server version is not an error to the user.
    EXPECT_TRUE(events().empty());
}

TEST_F(VynCallEngine, StartBeforeAServerNameAndDuringTheVersionCheck) {
    // Without a server name the start is refused with an event and the state does not move.
    engine->startCall();
    dispatcher()->pumpAll();
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(events()[0]->getError()->getMessage(), "Invalid server name");
    EXPECT_EQ(engine->getCallState(), State::NotInitialized);

    // Started while Initializing: allocated once the version is good and the
    // settings arrived.
    engine->setToAddress("room@example.test");
    engine->setServerName(server->server());
    EXPECT_EQ(engine->getCallState(), State::Initializing);
    engine->startCall();
    ASSERT_TRUE(pumpUntil([&] { return engine->getCallState() == State::Connecting; }));
    ended();

    // Ended while Initializing: the request is cleared, nothing starts.
    engine->setServerName(server->server());
    // Nothing is pumped between the start and the end, so the version check is still open when the
    // end comes.
    engine->startCall();
    engine->endCall();
    EXPECT_EQ(engine->getCallState(), State::NotInitialized);
    drainTaskQueue();
    // Both requests date from the first part of the test. A start that survived the end would have
    // added to them by now.
    EXPECT_EQ(allocations(), 2u);  // settings and allocation
}

TEST_F(VynCallEngine, FullLinkSetsTheCallerAndQueriesTheServerBetweenSlashesAndQuery) {
    // The query is decoded: "%40" becomes "@", and both "+" and "%20" become a space. "NAME" shows
    // that keys match in any case, and "extra" has no value and is passed over.
    engine->setFullServerUrl("https://" + server->server() +
                             "?uri=alice%40example.test&callername=Guest+One&NAME=Room%201&extra");
    EXPECT_EQ(engine->getToAddress(), "alice@example.test");
    EXPECT_EQ(engine->getCustomizedCallerName(), "Guest One");
    EXPECT_EQ(engine->getRemoteDisplayName(), "Room 1");
    EXPECT_EQ(engine->getServerName(), server->server());
    // Settings not in the link: a configuration request after the version.
    ASSERT_TRUE(pumpUntil([&] { return allocations() == 1; }));
    const auto body = requests("POST", "/queltoc/rest/calls")[0].body;  // the first POST
    EXPECT_NE(body.find(R"("customizedCallerName":"Guest One")"), std::string::npos) << body;
    // Without an auto-call callback nothing starts; no "autoCallAfterSecs": -1.
    drainTaskQueue();
    // The configuration answer alone produces a call object, so a non-null call does not mean that
    // a call was started; the state still reads Disconnected.
    ASSERT_TRUE(pumpUntil([&] { return engine->getCall() != nullptr; }));
    EXPECT_EQ(engine->getAutoCallAfterSecs(), -1);
    EXPECT_EQ(engine->getCallState(), State::Disconnected);
}

TEST_F(VynCallEngine, LinkWithAutoCallZeroStartsWithoutConfigurationAndTheVideoPolicyHolds) {
    auto callback = std::make_shared<RecordingAutoCall>();
    engine->registerAutoCallCallback(callback);
    server->setCallMembers({{"videoPolicy", GuestCallServer::jsonString("recvonlyinitially")}});
    engine->setFullServerUrl("https://" + server->server() +
                             "?uri=room%40example.test&autoCallAfterSecs=0&videoPolicy=recvonlyinitially");
    // Read before anything is pumped: the link's video policy takes effect as the link is parsed,
    // not with the server's answer.
    EXPECT_EQ(engine->getVideoOutMuteState(), VynMuteStateEnum::Muted);
    EXPECT_FALSE(engine->getVideoControlEnabled());
    // The link's settings forbid switching video before the allocation.
    engine->muteVideoOut(false);
    // Gives the unmute request its turn on the queue, so the check below shows that it was refused
    // and not merely waiting.
    dispatcher()->pumpAll();
    EXPECT_EQ(engine->getVideoOutMuteState(), VynMuteStateEnum::Muted);

    // Compares by order, since one pump may carry the engine past Allocated before the condition
    // is looked at again.
    ASSERT_TRUE(pumpUntil([&] { return engine->getCallState() >= State::Allocated; }));
    // The link already gave both the auto-call delay and the video policy, so no separate
    // configuration request is made.
    EXPECT_EQ(allocations(), 1u);  // the allocation only
    // Allocation gives the control back without switching video on: the policy mutes only at the
    // start, and the user has to unmute.
    EXPECT_TRUE(engine->getVideoControlEnabled());
    EXPECT_EQ(engine->getVideoOutMuteState(), VynMuteStateEnum::Muted);
    engine->muteVideoOut(false);  // now allowed
    ASSERT_TRUE(pumpUntil([&] { return engine->getVideoOutMuteState() == VynMuteStateEnum::Unmuted; }));
    EXPECT_EQ(callback->reports, (std::vector<std::string>{"prepared 0", "configuration", "executed"}));
}

TEST_F(VynCallEngine, ConfiguredAutoCallStartsOnlyWithACallback) {
    server->setCallMembers({{"autoCallAfterSecs", "0"}});
    engine->setToAddress("room@example.test");
    ready();
    ASSERT_TRUE(pumpUntil([&] { return engine->getCall() != nullptr; }));
    // A call object shows that the configuration has arrived; draining then gives an unwanted auto
    // call the chance to start before the state is read.
    drainTaskQueue();
    EXPECT_EQ(engine->getCallState(), State::Disconnected);  // no callback, no start

    auto callback = std::make_shared<RecordingAutoCall>();
    engine->registerAutoCallCallback(callback);
    // Registering the callback does not start anything by itself here. Setting the same name again
    // repeats the check and the configuration, which now find the callback.
    engine->setServerName(server->server());
    ASSERT_TRUE(pumpUntil([&] { return engine->getCallState() == State::Connecting; }));
    EXPECT_EQ(callback->reports[0], "prepared 0");
}

TEST_F(VynCallEngine, AnArmedAutoCallStartsTheCallWhenItsTimerFires) {
    server->setCallMembers({{"autoCallAfterSecs", "1"}});
    auto callback = std::make_shared<RecordingAutoCall>();
    engine->registerAutoCallCallback(callback);
    engine->setToAddress("room@example.test");
    ready();
    ASSERT_TRUE(pumpUntil([&] { return engine->getCallState() == State::Connecting; }));
    // The same order as with a delay of 0: the delay is announced first, then the configuration,
    // and the execution is reported last.
    EXPECT_EQ(callback->reports, (std::vector<std::string>{"prepared 1", "configuration", "executed"}));
}

// A delay the auto-call timer cannot hold (its milliseconds pass 32 bits) is
// refused with a log line, never armed as a shorter one; one that fits is
// armed.
TEST_F(VynCallEngine, AnAutoCallDelayBeyondTheTimersRangeIsRefusedNotShortened) {
    struct Case {
        const char* seconds;
        bool armed;
    };
    // The limit is 4294967295 milliseconds. 4294967 seconds make 4294967000 and fit; 4294968
    // seconds make 4294968000, which would wrap to 704 milliseconds and start the call almost at
    // once.
    const Case cases[] = {{"4294968", false}, {"2147483647", false}, {"4294967", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        // A new engine for each case, so that neither an armed timer nor an earlier configuration
        // carries over.
        engine = std::make_shared<DraxelUnified::VynCallImpl>(factory);
        server->setCallMembers({{"autoCallAfterSecs", c.seconds}});
        auto callback = std::make_shared<RecordingAutoCall>();
        engine->registerAutoCallCallback(callback);
        engine->setToAddress("room@example.test");
        // Opened before the server is contacted, because the refusal is logged while the
        // configuration is being handled.
        draxellogger::LogCapture capture;
        ready();
        const std::string prepared = std::string("prepared ") + c.seconds;
        // The delay is reported as prepared in refused cases too, so this report alone does not
        // show that a timer is running.
        ASSERT_TRUE(pumpUntil([&] { return !callback->reports.empty() && callback->reports[0] == prepared; }));
        EXPECT_EQ(engine->isAutoCallArmed(), c.armed);
        EXPECT_EQ(capture.contains("beyond the timer's range"), !c.armed);
        EXPECT_EQ(engine->getCallState(), State::Disconnected);
        // Disarms the one delay that was accepted, which would otherwise stay pending for about 49
        // days.
        engine->cancelAutoCallAfterSecs();
    }
}

// The link's value is read without overflow: 2^32 + 1 seconds is not 1.
TEST_F(VynCallEngine, ALinksAutoCallDelayIsClampedNotWrapped) {
    auto callback = std::make_shared<RecordingAutoCall>();
    engine->registerAutoCallCallback(callback);
    engine->setFullServerUrl("https://" + server->server() + "?uri=room%40example.test&autoCallAfterSecs=4294967297");
    // 4294967297 is 2^32 + 1 and would wrap to 1; it is held at 2147483647 instead. That many
    // seconds is beyond the timer's range, so nothing is armed either.
    EXPECT_EQ(engine->getAutoCallAfterSecs(), std::numeric_limits<std::int32_t>::max());
    EXPECT_FALSE(engine->isAutoCallArmed());
    // Leading blanks and a sign are read, and reading stops at the first character that is not a
    // digit. No digits at all give 0, and a value too low is held at the minimum.
    EXPECT_EQ(DraxelUnified::vynlink::parseAutoCallSeconds(" -12x"), -12);
    EXPECT_EQ(DraxelUnified::vynlink::parseAutoCallSeconds("abc"), 0);
    EXPECT_EQ(DraxelUnified::vynlink::parseAutoCallSeconds("-99999999999"), std::numeric_limits<std::int32_t>::min());
}

TEST_F(VynCallEngine, HostModeCallConnectsAndEndsWithByeAndRelease) {
    connected();
    const auto call = engine->getCall();
    ASSERT_TRUE(call);
    EXPECT_EQ(call->getCallID(), "call-1");
    EXPECT_FALSE(requests("GET", "longpoll").empty());
    // Statistics: a new object per read once media is up.
    ASSERT_TRUE(pumpUntil([&] { return engine->getAudioStatistics() != nullptr; }));
    // Compares two pointers that are both alive during the comparison, so equal addresses could
    // only mean a shared object.
    EXPECT_NE(engine->getAudioStatistics(), engine->getAudioStatistics());

    engine->muteAudioOut(true);
    // Muting takes effect through the queue, so the state has to be waited for and can't be read
    // right after the request.
    ASSERT_TRUE(pumpUntil([&] { return engine->getAudioOutMuteState() == VynMuteStateEnum::Muted; }));
    ended();
    EXPECT_EQ(actions("bye"), 1u);
    EXPECT_EQ(requests("DELETE", "/calls/call-1").size(), 1u);
    EXPECT_FALSE(engine->isCommonMediaInitialized());
    EXPECT_EQ(engine->getAudioStatistics(), nullptr);
    // The mute states after a call.
    EXPECT_EQ(engine->getAudioOutMuteState(), VynMuteStateEnum::Unmuted);
    // The call's video direction allows sending, so outgoing video is left unmuted after it, while
    // incoming video goes back to muted.
    EXPECT_EQ(engine->getVideoOutMuteState(), VynMuteStateEnum::Unmuted);  // "sendrecv"
    EXPECT_EQ(engine->getVideoInMuteState(), VynMuteStateEnum::Muted);
    EXPECT_TRUE(events().empty());
}

TEST_F(VynCallEngine, WaitEventsPublishOnlyTheErrorsThatCountAndByeEndsTheCall) {
    connecting();
    // Of the three errors only the one in category 5 is published; categories 1 and 11 pass
    // without an event. The offer request leads to one re-offer, and the key frame request and the
    // unnamed event publish nothing.
    server->queueEvent(R"({"event":"error","error":{"category":1,"code":491,"message":"glare"}})");
    server->queueEvent(R"({"event":"error","error":{"category":11,"code":3,"message":"state"}})");
    server->queueEvent(R"({"event":"error","error":{"category":5,"code":7,"message":"bad uri"}})");
    server->queueEvent(R"({"event":"offerrequest"})");
    server->queueEvent(R"({"event":"keyframe"})");
    server->queueEvent(R"({"event":42})");  // not a text: an unnamed event
    // The offer request was queued behind the three errors, so the re-offer marks the point at
    // which those have been handled.
    ASSERT_TRUE(pumpUntil([&] { return actions("reoffer") == 1; }));
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(category(events()[0]), 5);
    EXPECT_EQ(engine->getCallState(), State::Connecting);

    // The error travels inside the "bye" event: one event is published, not one for the end and
    // one for the error.
    server->queueEvent(R"({"event":"bye","error":{"category":50,"code":1,"message":"gone"}})");
    ASSERT_TRUE(pumpUntil([&] { return engine->getCallState() == State::Disconnected && !engine->getCall(); }));
    ASSERT_EQ(events().size(), 2u);
    EXPECT_EQ(events()[1]->getEvent(), "bye");
    EXPECT_EQ(category(events()[1]), 50);
    // The client still sends its own bye once and releases the call, although the server ended it.
    EXPECT_EQ(actions("bye"), 1u);
    ASSERT_TRUE(pumpUntil([&] { return requests("DELETE", "/calls/call-1").size() == 1; }));
}

TEST_F(VynCallEngine, WaitFailuresWithinTheWindowPublishNothing) {
    // The failure window is measured on the engine's time source, so moving this clock by hand
    // replaces real waiting.
    auto clock = std::make_shared<draxel::ManualTimeSource>();
    engine->setTimeSource(clock);
    // With no hold time the server answers each wait at once, so the request counts below grow
    // quickly.
    server->setHoldTime(std::chrono::seconds(0));
    server->failWaits(503, 3, 0);
    connecting();
    // A second wait request means that the first failure has been handled, so the window opened
    // before the clock is moved.
    ASSERT_TRUE(pumpUntil([&] { return requests("GET", "longpoll").size() >= 2; }));
    clock->advance(std::chrono::seconds(9));
    // The fourth succeeds ("timeout") and the channel goes on.
    ASSERT_TRUE(pumpUntil([&] { return requests("GET", "longpoll").size() >= 6; }));
    clock->advance(std::chrono::seconds(20));  // a later success reset the window
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(engine->getCallState(), State::Connecting);
}

TEST_F(VynCallEngine, WaitFailuresBeyondTheWindowPublishOneErrorAndEndTheCall) {
    auto clock = std::make_shared<draxel::ManualTimeSource>();
    engine->setTimeSource(clock);
    server->failWaits(503, 1000, 0);
    connecting();
    // As above, the window has to open before the clock moves; otherwise the jump would fall in
    // front of it and not count.
    ASSERT_TRUE(pumpUntil([&] { return requests("GET", "longpoll").size() >= 2; }));
    // Sixteen seconds are past the window, whereas the nine of the previous test were within it.
    // The next failure then ends the call.
    clock->advance(std::chrono::seconds(16));
    ASSERT_TRUE(pumpUntil([&] { return engine->getCallState() == State::Disconnected && !engine->getCall(); }));
    // Many waits failed, but only the expiry of the window is published, with the HTTP status as
    // its code.
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(category(events()[0]), QueltoCRestErrorCategoryEnum::HTTP_ERROR);
    EXPECT_EQ(events()[0]->getError()->getCode(), 503);
}

TEST_F(VynCallEngine, AllocationErrorReturnsToDisconnectedWithoutACall) {
    server->setAllocationError(50, 4, "Link not found");
    ready();
    engine->startCall();
    ASSERT_TRUE(pumpUntil([&] { return !events().empty(); }));
    EXPECT_EQ(engine->getCallState(), State::Disconnected);
    // A failed allocation leaves no call object, so there is nothing to hang up or release.
    EXPECT_FALSE(engine->getCall());
    EXPECT_EQ(category(events()[0]), QueltoCRestErrorCategoryEnum::LINK_NOT_FOUND_ERROR);
    EXPECT_EQ(events()[0]->getError()->getMessage(), "Link not found");
}

TEST_F(VynCallEngine, AVersionFailureOfACancelledCheckLeavesTheNextCheckAlone) {
    // The version check fails and its failure is on the dispatcher's queue
    // when the check is cancelled (endCall) and a new one starts (the network
    // comes back) against the mended server: the new check decides the
    // state; the old failure publishes nothing and cancels nothing.
    server->setApiVersionAnswer(500, "");
    engine->setServerName(server->server());
    dispatcher()->pumpAll();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    // Waits without running anything: the failure has to remain on the queue for the cancellation
    // to overtake it. Pumping here would deliver it and lose the case.
    while ((requests("GET", "apiversion").empty() || dispatcher()->getQueueSize() == 0) &&
           std::chrono::steady_clock::now() < deadline) {
        dispatcher()->waitForDispatcherTask(20);
    }
    ASSERT_EQ(requests("GET", "apiversion").size(), 1u);
    ASSERT_GT(dispatcher()->getQueueSize(), 0u) << "the failure never reached the dispatcher";
    // Cancels the check while its failure is still queued. The server name is kept, which lets the
    // network report below start a new check.
    engine->endCall();
    EXPECT_EQ(engine->getCallState(), State::NotInitialized);
    server->setApiVersionAnswer(200, R"({"apiVersion":"1.0.0.0"})");
    engine->updateNetworkStatus(VynNetworkStatusEnum::Online);
    EXPECT_EQ(engine->getCallState(), State::Initializing);

    // The old failure is delivered during this pumping. One server version request against two API
    // version requests shows that only the new check went on to that step.
    const bool checked = pumpUntil([&] {
        return requests("GET", "apiversion").size() == 2 && requests("GET", "vynserverversion").size() == 1 &&
               engine->getCallState() == State::Disconnected;
    });
    ASSERT_TRUE(checked) << "state " << State::toString(engine->getCallState());
    EXPECT_TRUE(events().empty()) << "the cancelled check's failure was published";
}

TEST_F(VynCallEngine, EndWhileAllocatingReleasesTheLateCallAndDoesNotConnect) {
    ready();
    engine->startCall();
    EXPECT_EQ(engine->getCallState(), State::Allocating);
    // Called before anything is pumped, so the allocation's answer can't have been handled yet.
    engine->endCall();
    EXPECT_EQ(engine->getCallState(), State::Disconnected);
    // The call still comes into being at the server, so its late answer is used only to release
    // it. Without this the server would keep a call nobody uses.
    ASSERT_TRUE(pumpUntil([&] { return requests("DELETE", "/calls/call-1").size() == 1; }));
    drainTaskQueue();
    EXPECT_EQ(engine->getCallState(), State::Disconnected);
    EXPECT_FALSE(engine->getCall());
    EXPECT_EQ(actions("offer"), 0u);
    EXPECT_FALSE(engine->isCommonMediaInitialized());
}

TEST_F(VynCallEngine, AnyTwoHundredAnswerToTheReleaseIsDone) {
    struct Row {
        int status;
        const char* body;
        bool empty204;
    };
    // An answer without a body, one with an empty body and one that is not JSON: the status alone
    // decides, so none of them may become an error event.
    for (const Row& row : std::vector<Row>{{204, "", true}, {200, "", false}, {200, "not json", false}}) {
        server->setReleaseAnswer(row.status, row.body, row.empty204);
        // The server keeps its request log across the rows, so each row has to add exactly one
        // release to the count taken here.
        const std::size_t deletes = requests("DELETE", "/calls/call-1").size();
        connecting();
        ended();
        EXPECT_EQ(requests("DELETE", "/calls/call-1").size(), deletes + 1) << row.status << " " << row.body;
    }
    EXPECT_TRUE(events().empty());
}

TEST_F(VynCallEngine, ServerUrisThatAreNotPathsAreMalformedAnswers) {
    ready();
    const std::vector<std::string> uris = {
        "//evil.example/x", "https://evil.example/x", "/a@evil.example", "/a\\b", "/a b", ""};
    for (std::size_t i = 0; i < uris.size(); ++i) {
        server->setCallMembers({{"resource-uri", GuestCallServer::jsonString(uris[i])}});
        // Each round starts again from Disconnected on the same engine, so a refused answer must
        // leave nothing behind that blocks the next call.
        engine->startCall();
        ASSERT_TRUE(pumpUntil([&] { return events().size() == i + 1; })) << uris[i];
        EXPECT_EQ(category(events()[i]), QueltoCRestErrorCategoryEnum::UNKNOWN_ERROR);
        // The code is the HTTP status: the request itself succeeded, and it is the content of the
        // answer that is refused.
        EXPECT_EQ(events()[i]->getError()->getCode(), 200);
        EXPECT_EQ(engine->getCallState(), State::Disconnected);
    }
    drainTaskQueue();
    EXPECT_EQ(actions("offer"), 0u);
    EXPECT_FALSE(engine->isCommonMediaInitialized());
}

TEST_F(VynCallEngine, MembersOfAnotherTypeReadAsMissing) {
    // Quoted texts stand where a boolean and a number belong, and a bare number and a boolean
    // stand where texts belong. Each falls back to its default without spoiling the rest of the
    // answer.
    server->setCallMembers({{"useSRTP", GuestCallServer::jsonString("yes")},
                            {"autoCallAfterSecs", GuestCallServer::jsonString("5")},
                            {"videoPolicy", "7"},
                            {"id", "true"}});
    engine->setToAddress("room@example.test");
    ready();
    ASSERT_TRUE(pumpUntil([&] { return engine->getCall() != nullptr; }));
    EXPECT_FALSE(engine->getCall()->getUseSRTP());
    EXPECT_EQ(engine->getCall()->getCallID(), "");
    EXPECT_EQ(engine->getAutoCallAfterSecs(), -1);
    EXPECT_TRUE(engine->getVideoControlEnabled());  // "sendrecv" by default
    EXPECT_TRUE(events().empty());
}

TEST_F(VynCallEngine, EndingOfflineReleasesLocally) {
    connecting();
    engine->updateNetworkStatus(VynNetworkStatusEnum::Offline);
    // The report is evaluated on the monitor's pool.
    ASSERT_TRUE(pumpUntil([&] { return networkStatus() == Net::NETWORK_EVENT_INTERFACE_OFFLINE; }));
    // With the interface known to be offline, the call is dropped on this side only. The wait
    // above matters, as ending before the status has changed could still send the bye and the
    // release.
    ended();
    EXPECT_EQ(actions("bye"), 0u);
    EXPECT_TRUE(requests("DELETE", "/calls/call-1").empty());
    engine->updateNetworkStatus(VynNetworkStatusEnum::Online);
    ASSERT_TRUE(pumpUntil([&] { return engine->getCallState() == State::Disconnected; }));
}

TEST_F(VynCallEngine, SecondEndWhileDisconnectingSendsTheReleaseAtOnce) {
    connecting();
    guestcalltest::TaskLatch latch;
    // Holds the task queue, so the hang-up queued by the first end can't run until the latch
    // opens.
    blockTaskQueue(latch);
    engine->endCall();
    EXPECT_EQ(engine->getCallState(), State::Disconnecting);
    // The second end does not wait for the queued hang-up; its release goes out while the task
    // queue is still blocked.
    engine->endCall();
    ASSERT_TRUE(pumpUntil([&] { return requests("DELETE", "/calls/call-1").size() == 1; }));
    EXPECT_EQ(actions("bye"), 0u);  // the hang-up has not run yet
    // The hang-up can now run, and only then does the engine leave Disconnecting and drop the
    // call.
    latch.open();
    ASSERT_TRUE(pumpUntil([&] { return engine->getCallState() == State::Disconnected && !engine->getCall(); }));
}

// A connection manager that is not ready gives no local description: it is
// a failure to make the offer, published as an error, and the call ends.
TEST_F(VynCallEngine, AnEmptyLocalSdpIsNeverOfferedAndEndsTheCallWithAnError) {
    ready();
    // The host connection manager cannot be made: no local description.
    Draxel::media::rtp::EngineControl::failNext("ConnectionFactory::create");
    // The allocation still succeeds; the failure arranged above strikes when the local description
    // is needed for the offer.
    engine->startCall();
    ASSERT_TRUE(pumpUntil([&] { return !events().empty() && engine->getCallState() == State::Disconnected; }));
    // The call object can outlive the change to Disconnected, so its disappearance is waited for
    // separately.
    ASSERT_TRUE(pumpUntil([&] { return !engine->getCall(); }));
    drainTaskQueue();
    EXPECT_EQ(actions("offer"), 0u);
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(category(events()[0]), DraxelUnified::QueltoCRestErrorCategoryEnum::BLANK_SDP);
    // The call was ended at the server as well.
    EXPECT_EQ(actions("bye"), 1u);
}

namespace {

// Records the thread of each network event; while `hold` is set, the next
// event waits in the observer (with the evaluation under way) until opened.
class ThreadRecorder : public LocalDraxelSystemMonitor::NetworkEventObserver {
public:
    void onNetworkEvent(LocalDraxelSystemMonitor::NetworkEventTypeEnum::NetworkEventType /*type*/) override {
        {
            draxel::ScopedLock lock(mutex_);
            threads_.push_back(std::this_thread::get_id());
        }
        // Waits after the lock is released, so the test can still read the thread list while an
        // event is held here. The entry is made first, which makes the list's size a sign that the
        // event has arrived.
        if (hold) latch.waitOpen();
    }
    std::vector<std::thread::id> threads() {
        draxel::ScopedLock lock(mutex_);
        return threads_;
    }
    // Atomic because the test's thread sets it while the monitor's pool reads it.
    std::atomic<bool> hold{false};
    guestcalltest::TaskLatch latch;

private:
    draxel::Mutex mutex_;
    std::vector<std::thread::id> threads_;
};

}  // namespace

// The server name and the device's network reports are evaluated (name
// resolution and TCP probes) on the monitor's poll pool, never on the
// dispatcher; the status getter answers the last outcome meanwhile.
TEST_F(VynCallEngine, NetworkEvaluationsRunOffTheDispatcherAndTheStatusAnswersTheLastOutcome) {
    using Net = LocalDraxelSystemMonitor::NetworkEventTypeEnum;
    const auto monitor = LocalDraxelSystemMonitor::SystemMonitorFactory::getInstance();
    monitor->reset(true);
    auto recorder = std::make_shared<ThreadRecorder>();
    // Added before the server name is set, so that the first evaluation is already recorded.
    monitor->addNetworkObserver(recorder);
    engine->setServerName(server->server());
    ASSERT_TRUE(pumpUntil([&] { return !recorder->threads().empty(); }));
    ASSERT_NE(recorder->threads()[0], std::this_thread::get_id()) << "evaluated on the dispatcher";
    ASSERT_TRUE(pumpUntil([&] { return monitor->getNetworkStatus() == Net::NETWORK_EVENT_INTERFACE_ONLINE; }));
    ASSERT_TRUE(pumpUntil([&] { return engine->getCallState() == State::Disconnected; }));

    // An evaluation held inside its event on the pool: the dispatcher's next
    // report and the status read go on at once, the read with the outcome of
    // the held evaluation.
    recorder->hold = true;
    monitor->requestNetworkStatus(Net::NETWORK_EVENT_INTERFACE_OFFLINE);
    // The second entry shows that the offline evaluation has reached the observer and is now held
    // there.
    ASSERT_TRUE(pumpUntil([&] { return recorder->threads().size() >= 2; }));
    engine->updateNetworkStatus(VynNetworkStatusEnum::Online);
    dispatcher()->pumpAll();
    // The offline outcome is already stored while its observer is still running, and the online
    // report has not replaced it because it is waiting its turn.
    EXPECT_EQ(monitor->getNetworkStatus(), Net::NETWORK_EVENT_INTERFACE_OFFLINE);
    // Cleared before the latch opens, so the evaluation queued next does not stop in the observer
    // as well.
    recorder->hold = false;
    recorder->latch.open();
    // The queued report is evaluated next.
    ASSERT_TRUE(pumpUntil([&] { return monitor->getNetworkStatus() == Net::NETWORK_EVENT_INTERFACE_ONLINE; }));
    // The monitor is a shared instance that outlives this test, so the recorder has to be taken
    // off it.
    monitor->removeNetworkObserver(recorder);
}
