// The guest-call REST helper against the loopback guest-call server, through
// the real basic HTTP client and certificate verifier: what reaches the
// wire, how answers and failures come back, cancelling, and what the logs
// show of keys and credentials.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <string>

#include "GlobalEdgeStateTestAccess.h"
#include "GuestCallServer.h"
#include "LoopbackGuestCall.h"
#include "NullGlobalEdgeState.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/common/DefaultPoliciesStore.h"
#include "draxelnetutils/common/FailureManagementPolicy.h"
#include "draxelnetutils/http/EdgePolicy.h"
#include "queltocservice/JSONObject.h"
#include "queltocservice/QueltoCRestHelper.h"

namespace {

using DraxelUnified::QueltoCRestHelper;
using guestcalltest::Completions;
using zarviktest::GuestCallServer;

// Sends requests through a QueltoCRestHelper to a GuestCallServer on loopback and compares both
// ends: what the server recorded as received and what the callback stored in a Completions
// collector. Outcomes arrive on another thread, so a test waits for a completion count, or for a
// log message, before it reads results. Server answers, hold times and log captures are set up
// before the request they concern. The base fixture installs the test authority's root certificate
// that lets the client accept the server.
class RestHelperTest : public guestcalltest::LoopbackFixture {
protected:
    std::shared_ptr<QueltoCRestHelper> helper(const GuestCallServer& server) {
        return std::make_shared<QueltoCRestHelper>(server.server(), "guest", "client-7");
    }
    // The server is built directly in the caller's variable, as the return expression is a
    // temporary of the same type, so no copy or move takes place.
    GuestCallServer newServer() {
        return GuestCallServer(guestcalltest::loopbackDirectory().path(), guestcalltest::loopbackAuthority());
    }
};

// A port on 127.0.0.1 that nothing listens on.
std::uint16_t closedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, which makes bind choose a free one; getsockname then writes that choice
    // back into this structure. As listen is not called, a connection to the port has nobody to
    // accept it.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Passed in as the buffer size and overwritten by getsockname with the size of the address it
    // stored.
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

TEST_F(RestHelperTest, EachOperationSendsItsMethodResourceHeadersAndBody) {
    GuestCallServer server(guestcalltest::loopbackDirectory().path(), guestcalltest::loopbackAuthority());
    // No event is queued, so the wait case at the end of the table would otherwise be held before
    // it is answered.
    server.setHoldTime(std::chrono::seconds(0));
    const std::string resource = "/queltoc/rest/calls/call-1";
    struct Case {
        // Returns the request id, which the loop compares with the id handed to the callback.
        std::function<std::uint32_t(QueltoCRestHelper&, QueltoCRestHelper::Completion)> send;
        const char* method;
        std::string target;
        std::string body;
    };
    // Holds a line break, a slash and quotes, so that the three call bodies carrying it also check
    // JSON escaping.
    const std::string sdp = "v=0\r\na=x:1/2 \"q\"\r\n";
    const std::string sdpJson = R"("v=0\r\na=x:1\/2 \"q\"\r\n")";
    // The two version calls name a host that can't be resolved, yet their requests must arrive at
    // this server: the address given to the helper's constructor decides where they go. An empty
    // caller name leaves customizedCallerName out of the body altogether instead of sending an
    // empty string.
    const std::vector<Case> cases = {
        {[](QueltoCRestHelper& h, auto done) { return h.getAPIVersion("elsewhere.invalid", done); }, "GET",
         "/queltoc/rest/calls/apiversion", ""},
        {[](QueltoCRestHelper& h, auto done) { return h.getServerVersion("elsewhere.invalid", done); }, "GET",
         "/queltoc/rest/calls/vynserverversion", ""},
        {[](QueltoCRestHelper& h, auto done) { return h.allocateCallTo("room@example.com", "", done); }, "POST",
         "/queltoc/rest/calls", R"({"clientId":"client-7","type":"guest","uri":"room@example.com"})"},
        {[](QueltoCRestHelper& h, auto done) { return h.allocateCallTo("room@example.com", "Ann B", done); }, "POST",
         "/queltoc/rest/calls",
         R"({"clientId":"client-7","customizedCallerName":"Ann B","type":"guest","uri":"room@example.com"})"},
        {[&](QueltoCRestHelper& h, auto done) { return h.offerCall(resource, sdp, done); }, "POST", resource,
         R"({"action":"offer","sdp":)" + sdpJson + "}"},
        {[&](QueltoCRestHelper& h, auto done) { return h.answerCall(resource, sdp, done); }, "POST", resource,
         R"({"action":"answer","sdp":)" + sdpJson + "}"},
        {[&](QueltoCRestHelper& h, auto done) { return h.reofferCall(resource, sdp, done); }, "POST", resource,
         R"({"action":"reoffer","sdp":)" + sdpJson + "}"},
        {[&](QueltoCRestHelper& h, auto done) { return h.requestKeyFrame(resource, done); }, "POST", resource,
         R"({"action":"keyframe"})"},
        {[&](QueltoCRestHelper& h, auto done) { return h.hangup(resource, done); }, "POST", resource,
         R"({"action":"bye"})"},
        {[&](QueltoCRestHelper& h, auto done) { return h.releaseCall(resource, done); }, "DELETE", resource, ""},
        {[&](QueltoCRestHelper& h, auto done) { return h.wait(resource + "/longpoll", done); }, "GET",
         resource + "/longpoll", ""},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        // The inner parentheses make a std::string first; without them two character pointers
        // would be added, which doesn't compile.
        SCOPED_TRACE(c.method + (" " + c.target));
        Completions completions;
        // A new helper per request, as the engine uses it.
        auto h = helper(server);
        const std::uint32_t id = c.send(*h, completions.callback());
        ASSERT_TRUE(completions.waitFor(1));
        EXPECT_EQ(completions.all()[0].id, id);
        EXPECT_EQ(completions.all()[0].code, 200u);
        const auto received = server.received();
        // The server keeps its records across the loop, so case i must be entry i of exactly i +
        // 1. A repeated or additional request would fail here, and the index below stays in range.
        ASSERT_EQ(received.size(), i + 1);
        const zarviktest::ReceivedRequest& r = received[i];
        EXPECT_EQ(r.method, c.method);
        EXPECT_EQ(r.target, c.target);  // the "#" fragment never leaves the client
        EXPECT_EQ(r.header("Accept"), "application/json");
        EXPECT_EQ(r.body, c.body);
        // The empty Expect keeps libcurl from sending "Expect: 100-continue".
        EXPECT_FALSE(r.hasHeader("Expect"));
        // The GET and DELETE cases have no body and must not announce one, not even with a length
        // of zero.
        if (c.body.empty()) {
            EXPECT_FALSE(r.hasHeader("Content-Type"));
            EXPECT_FALSE(r.hasHeader("Content-Length"));
        } else {
            EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
            // The length counts the bytes of the escaped JSON text; the body of hangup, for
            // example, gives 16.
            EXPECT_EQ(r.header("Content-Length"), std::to_string(c.body.size()));
        }
    }
}

TEST_F(RestHelperTest, AnswersOfAnyStatusReachTheCallbackOnceOnAWorkerThread) {
    GuestCallServer server = newServer();
    // The 404 and 500 rows must come back with failed unset: an HTTP error status is still an
    // answer, and its code and body are passed on as they are.
    struct Case {
        int status;
        std::string body;
    } const cases[] = {{200, R"({"apiVersion":"1.0.2.3"})"}, {404, ""}, {500, "oops"}};
    for (const Case& c : cases) {
        server.setApiVersionAnswer(c.status, c.body);
        Completions completions;
        auto h = helper(server);
        const std::uint32_t id = h->getAPIVersion(server.server(), completions.callback());
        ASSERT_TRUE(completions.waitFor(1));
        // Nothing else arrives for it once its outcome is in.
        ASSERT_TRUE(zarviktest::waitFor([&] { return h.use_count() == 1; }, std::chrono::seconds(30)));
        // Read only after h has become the helper's sole owner, so that a second callback made by
        // the request's remaining work would already be in the list.
        const auto all = completions.all();
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].id, id);
        EXPECT_EQ(all[0].code, static_cast<std::uint32_t>(c.status));
        EXPECT_EQ(all[0].text, c.body);
        EXPECT_FALSE(all[0].failed);
        // The collector was created on this thread and compares against it, so a callback run
        // inside getAPIVersion itself would set the flag.
        EXPECT_FALSE(all[0].onCallingThread);
    }
}

TEST_F(RestHelperTest, ARequestThatCannotConnectFailsWithTheResultAndItsName) {
    Completions completions;
    auto h = std::make_shared<QueltoCRestHelper>("localhost:" + std::to_string(closedPort()), "guest", "c");
    const std::uint32_t id = h->getAPIVersion("", completions.callback());
    ASSERT_TRUE(completions.waitFor(1));
    const auto c = completions.all()[0];
    EXPECT_EQ(c.id, id);
    EXPECT_TRUE(c.failed);
    // With failed set, the code is a client result and not an HTTP status, as the cast below
    // relies on.
    EXPECT_NE(c.code, 0u);
    std::ostringstream name;
    // Streaming the enum value yields its name, which is what the helper must deliver as the text.
    name << static_cast<draxel::http::HttpClientResult::Result>(c.code);
    EXPECT_EQ(c.text, name.str());
}

TEST_F(RestHelperTest, ACancelledRequestNeverCallsBackAndItsLateOutcomeIsDropped) {
    GuestCallServer server = newServer();
    // Longer than the 40 seconds allowed below for the late outcome, so that outcome has to come
    // from cancelling and not from the server's own time-out.
    server.setHoldTime(std::chrono::seconds(60));
    draxellogger::LogCapture capture;
    Completions completions;
    auto h = helper(server);
    const std::uint32_t held = h->wait("/queltoc/rest/calls/call-1/longpoll", completions.callback());
    // The request must have reached the server before it is cancelled; otherwise this would not
    // exercise a request in flight.
    ASSERT_TRUE(server.waitForRequests(1));

    // An unknown id: a warning, and the pending request goes on.
    h->cancel(held + 1000);
    EXPECT_TRUE(capture.contains("Could not find request " + std::to_string(held + 1000) + " in order to cancel it."));

    // Cancelling removes the handler, while the request's outcome still arrives later and finds
    // none under its id.
    h->cancel(held);
    EXPECT_TRUE(capture.contains("Canceling request " + std::to_string(held)));
    const std::string late = "Could not find handler for request ID " + std::to_string(held);
    ASSERT_TRUE(zarviktest::waitFor([&] { return capture.contains(late); }, std::chrono::seconds(40)));
    // This proves something only after the late outcome has been logged; checked earlier, the list
    // could be empty just because nothing had come in yet.
    EXPECT_TRUE(completions.all().empty());

    // The same helper goes on answering its other requests.
    const std::uint32_t next = h->getAPIVersion("", completions.callback());
    // One is enough here, because the cancelled request added no entry; the next check would show
    // its id if it had.
    ASSERT_TRUE(completions.waitFor(1));
    EXPECT_EQ(completions.all()[0].id, next);
    EXPECT_TRUE(completions.all().size() == 1u);
}

TEST_F(RestHelperTest, RequestsGoDirectlyWhateverTheDefaultEdgePolicy) {
    GuestCallServer server = newServer();
    // An edge state that knows no edge, and defaults that ask for it and
    // count a failed rewrite: a client following them fails unsent.
    draxel::netutils::GlobalEdgeStateControllerTestAccess::install(std::make_shared<NullGlobalEdgeState>());
    // These defaults are process-wide, so they are reset below before the test can end.
    draxel::common::DefaultPoliciesStore::setPolicy(draxel::http::EdgePolicy::ALWAYS_USE_EDGE_POLICY);
    draxel::common::DefaultPoliciesStore::setPolicy(
        draxel::common::FailureManagementPolicy::NEVER_IGNORE_FAILURE_POLICY);
    Completions completions;
    auto h = helper(server);
    (void)h->getServerVersion("", completions.callback());
    // Kept in a variable instead of asserted at once: a failing assertion returns immediately and
    // would leave the policies and the edge state in place for later tests.
    const bool answered = completions.waitFor(1);
    draxel::common::DefaultPoliciesStore::reset();
    draxel::netutils::GlobalEdgeStateControllerTestAccess::clear();
    ASSERT_TRUE(answered);
    EXPECT_FALSE(completions.all()[0].failed) << completions.all()[0].text;
    EXPECT_EQ(completions.all()[0].text, R"({"vynServerVersion":"GuestCall_2.1"})");
}

TEST_F(RestHelperTest, SendingFromAHelperNotHeldBySharedPointerThrows) {
    // An object on the stack has no owning shared pointer, so the helper's attempt to get one to
    // itself while sending throws std::bad_weak_ptr.
    QueltoCRestHelper loose("localhost:1", "guest", "c");
    EXPECT_THROW((void)loose.getAPIVersion("", [](std::uint32_t, std::uint32_t, const std::string&, bool) {}),
                 std::bad_weak_ptr);
}

TEST_F(RestHelperTest, LogsOfAnAllocationAndAWaitAnswerHoldNoKeyOrCredential) {
    GuestCallServer server = newServer();
    const std::string iv = "SeOmFsHbZbio37Jy==";
    const std::string creds = "cReDs+Base64/Value==";
    const std::string key = "KeYmAt3rial+/Zz0123456789abcdefghijklmn";
    // The values are given as JSON text, hence the quoting by jsonString.
    server.setCallMembers({{"iv", GuestCallServer::jsonString(iv)}, {"creds", GuestCallServer::jsonString(creds)}});
    // Queued ahead of the wait, so the long-poll can return it. Inside the raw strings the line
    // break is a JSON escape; localSdp further down holds the real characters, which the helper
    // has to escape.
    server.queueEvent(R"({"event":"offer","sdp":"v=0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:)" + key +
                      R"(|2^31\r\n"})");
    draxellogger::LogCapture capture(draxellogger::Level::Debug);
    Completions completions;
    auto h = helper(server);
    (void)h->allocateCallTo("room@example.com", "", completions.callback());
    ASSERT_TRUE(completions.waitFor(1));
    // Parsing is part of what is tested, since the parser logs its input too. The test makes two
    // such calls itself, which accounts for the two messages counted below.
    const DraxelUnified::JSONValue call = DraxelUnified::JSONParser::parse(completions.all()[0].text);
    ASSERT_EQ(call.index(), 5u);
    EXPECT_EQ(std::get<5>(call).get().at("iv"), DraxelUnified::JSONValue(iv));  // the caller gets them whole

    (void)h->wait("/queltoc/rest/calls/call-1/longpoll", completions.callback());
    ASSERT_TRUE(completions.waitFor(2));
    (void)DraxelUnified::JSONParser::parse(completions.all()[1].text);
    const std::string localSdp = "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + key + "|2^31\r\n";
    (void)h->offerCall("/queltoc/rest/calls/call-1", localSdp, completions.callback());
    ASSERT_TRUE(completions.waitFor(3));

    // Allocation, wait and offer. The exact counts also make sure the search for secrets has
    // messages to look through.
    EXPECT_EQ(capture.count("Completed REST request"), 3u);
    EXPECT_EQ(capture.count("Starting REST request"), 3u);
    EXPECT_EQ(capture.count("Parsing "), 2u);
    // The shorter entries are the beginnings of the full values and catch a message that shows
    // only part of a secret, such as a key cut off at its slash.
    const std::vector<std::string> secrets = {iv, creds, key, "KeYmAt3rial", "SeCrEtIv", "cReDs"};
    for (const std::string& message : capture.messages()) {
        for (const std::string& secret : secrets) {
            EXPECT_EQ(message.find(secret), std::string::npos) << message;
        }
    }
    // The mask gives the length, here 18, in place of the value.
    EXPECT_TRUE(capture.contains(R"("iv":"<masked, )" + std::to_string(iv.size()) + " characters>\""));
    // Masking must leave the other members readable, so the log still tells which call was
    // allocated.
    EXPECT_TRUE(capture.contains("\"resource-uri\":\"/queltoc/rest/calls/call-1\""));
}

}  // namespace
