// The loopback guest-call server's own behaviour that the guest-call tests
// build on, seen through the REST helper: the long-poll channel (queued
// events once and in order, only to polls still waiting, time-outs, failures
// for a count) and the relay to a far-end program.

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <string>

#include "GuestCallServer.h"
#include "LoopbackGuestCall.h"
#include "queltocservice/JSONObject.h"
#include "queltocservice/QueltoCRestHelper.h"

namespace {

using DraxelUnified::JSONParser;
using DraxelUnified::JSONValue;
using DraxelUnified::QueltoCRestHelper;
using guestcalltest::Completion;
using guestcalltest::Completions;
using zarviktest::GuestCallServer;

const char kLongPoll[] = "/queltoc/rest/calls/call-1/longpoll";

class GuestCallServerTest : public guestcalltest::LoopbackFixture {
protected:
    // One wait round through a new helper, as the engine sends them.
    static Completion waitOnce(const GuestCallServer& server) {
        Completions completions;
        auto helper = std::make_shared<QueltoCRestHelper>(server.server(), "guest", "c");
        (void)helper->wait(kLongPoll, completions.callback());
        EXPECT_TRUE(completions.waitFor(1));
        const auto all = completions.all();
        return all.empty() ? Completion() : all[0];
    }
    static std::string member(const std::string& body, const std::string& name) {
        const JSONValue value = JSONParser::parse(body);
        if (value.index() != 5) return "<not an object>";
        const auto& object = std::get<5>(value).get();
        const auto found = object.find(name);
        if (found == object.end()) return "<none>";
        return std::visit(DraxelUnified::JSONStreamer(), found->second);
    }
};

TEST_F(GuestCallServerTest, LongPollsDeliverQueuedEventsOnceInOrderAfterTheFailuresAsked) {
    GuestCallServer server(guestcalltest::loopbackDirectory().path(), guestcalltest::loopbackAuthority());
    server.setHoldTime(std::chrono::seconds(0));
    server.queueEvent(R"({"event":"offer","sdp":"v=0"})");
    server.queueEvent(R"({"event":"bye"})");
    server.failWaits(503, 2, 0);

    const Completion first = waitOnce(server);
    const Completion second = waitOnce(server);
    EXPECT_EQ(first.code, 503u);
    EXPECT_EQ(second.code, 503u);
    EXPECT_EQ(member(waitOnce(server).text, "event"), R"("offer")");
    EXPECT_EQ(member(waitOnce(server).text, "event"), R"("bye")");
    EXPECT_EQ(waitOnce(server).text, R"({"event":"timeout"})");

    server.failWaits(0, 1, 0);  // a closed connection, once
    EXPECT_TRUE(waitOnce(server).failed);
    EXPECT_EQ(waitOnce(server).text, R"({"event":"timeout"})");
}

// A long-poll whose client closes its connection once the server holds it;
// the connection is closed when this returns.
void leaveAHeldLongPoll(const GuestCallServer& server) {
    CURL* curl = curl_easy_init();
    ASSERT_NE(curl, nullptr);
    const std::string url = "https://" + server.server() + kLongPoll;
    const std::string ca = guestcalltest::loopbackAuthority().rootCertificate();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &server);
    curl_easy_setopt(
        curl, CURLOPT_XFERINFOFUNCTION, +[](void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
            return static_cast<const GuestCallServer*>(data)->received().empty() ? 0 : 1;  // 1: abort
        });
    EXPECT_EQ(curl_easy_perform(curl), CURLE_ABORTED_BY_CALLBACK);
    curl_easy_cleanup(curl);
}

TEST_F(GuestCallServerTest, AHeldLongPollWhoseClientLeftTakesNoEvent) {
    GuestCallServer server(guestcalltest::loopbackDirectory().path(), guestcalltest::loopbackAuthority());
    server.setHoldTime(std::chrono::seconds(120));  // far beyond the next poll's limit
    leaveAHeldLongPoll(server);
    // A live poll held beside the one that left.
    Completions held;
    auto helper = std::make_shared<QueltoCRestHelper>(server.server(), "guest", "c");
    (void)helper->wait(kLongPoll, held.callback());
    ASSERT_TRUE(server.waitForRequests(2));

    // Both go to the live polls, in order, none to the one that left.
    server.queueEvent(R"({"event":"ring"})");
    server.queueEvent(R"({"event":"bye"})");
    ASSERT_TRUE(held.waitFor(1));
    EXPECT_EQ(member(held.all()[0].text, "event"), R"("ring")");
    EXPECT_EQ(member(waitOnce(server).text, "event"), R"("bye")");
}

TEST_F(GuestCallServerTest, TheFarEndHearsActionsAndCommandsAndItsLinesBecomeWaitEvents) {
    const std::string script = guestcalltest::loopbackDirectory().path() + "/far_end_echo.py";
    zarviktest::writeFile(script,
                          "import json, sys\n"
                          "for line in sys.stdin:\n"
                          "    print(json.dumps({'event': 'echo', 'got': json.loads(line)}), flush=True)\n");
    zarviktest::GuestCallServerOptions options;
    options.farEndCommand = "python3 -u " + script;
    GuestCallServer server(guestcalltest::loopbackDirectory().path(), guestcalltest::loopbackAuthority(), options);
    server.setHoldTime(std::chrono::seconds(30));  // answered by the far end's line, long before

    Completions completions;
    auto helper = std::make_shared<QueltoCRestHelper>(server.server(), "guest", "c");
    (void)helper->hangup("/queltoc/rest/calls/call-1", completions.callback());
    ASSERT_TRUE(completions.waitFor(1));
    EXPECT_EQ(completions.all()[0].code, 200u);
    EXPECT_EQ(member(waitOnce(server).text, "got"), R"({"action":"bye"})");

    server.sendToFarEnd("ring");
    EXPECT_EQ(member(waitOnce(server).text, "got"), R"({"command":"ring"})");
}

}  // namespace
