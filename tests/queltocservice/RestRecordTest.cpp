// The guest-call server's records and the video size: plain accessors that
// any thread may call, and a published record written and read at once.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "GuestCallFixture.h"
#include "queltocservice/QueltoCRestCallImpl.h"
#include "queltocservice/QueltoCRestWaitErrorImpl.h"
#include "queltocservice/QueltoCRestWaitEventImpl.h"
#include "queltocservice/VynVideoSizeImpl.h"

using namespace DraxelUnified;
using guestcalltest::OffDispatcher;
using guestcalltest::runOffDispatcher;

namespace {

// Checks the guest-call records and the video size on their own, with no server or call involved.
// Each test builds objects from the fixture's factory, then looks at their first values, at access
// from a thread other than the dispatcher's, or at one event shared by two threads. The
// off-dispatcher helper runs a lambda and reports whether the access was answered or refused. The
// two-thread test accepts any mixture of old and new fields but no half-written field.
class RestRecords : public guestcalltest::GuestCallFixture {};

}  // namespace

TEST_F(RestRecords, NewRecordsAnswerTheirInitialValues) {
    auto call = std::make_shared<QueltoCRestCallImpl>(factory);
    EXPECT_EQ(call->getRequestID(), 0);
    EXPECT_EQ(call->getCallID(), "");
    EXPECT_EQ(call->getResourceUri(), "");
    EXPECT_EQ(call->getCreds(), "");
    EXPECT_FALSE(call->getUseSRTP());
    auto error = std::make_shared<QueltoCRestWaitErrorImpl>(factory);
    EXPECT_EQ(static_cast<int>(error->getCategory()), 0);  // no error
    EXPECT_EQ(error->getCode(), 0);
    EXPECT_EQ(error->getMessage(), "");
    EXPECT_EQ(error->getRequestID(), 0);
    auto event = std::make_shared<QueltoCRestWaitEventImpl>(factory);
    EXPECT_EQ(event->getEvent(), "");
    EXPECT_EQ(event->getSdp(), "");
    // A new event holds an empty error pointer, so a reader must test it before asking for a
    // category.
    EXPECT_FALSE(event->getError());
    auto size = std::make_shared<VynVideoSizeImpl>(factory);
    EXPECT_EQ(size->getWidth(), 0u);
    EXPECT_EQ(size->getHeight(), 0u);
}

TEST_F(RestRecords, PublishedRecordsAreReadAndWrittenFromAnyThreadWithoutNotifying) {
    auto call = std::make_shared<QueltoCRestCallImpl>(factory);
    call->setRequestID(7);
    call->setResourceUri("https://guests.example.test/calls/7");
    call->setUseSRTP(true);
    auto error = std::make_shared<QueltoCRestWaitErrorImpl>(factory);
    error->setCategory(QueltoCRestErrorCategoryEnum::LINK_EXPIRED_ERROR);
    auto event = std::make_shared<QueltoCRestWaitEventImpl>(factory);
    event->setError(error);
    auto size = std::make_shared<VynVideoSizeImpl>(factory);
    size->setWidth(1280);
    size->setHeight(720);
    int notified = 0;
    // Connected before the call ID is written below, so a notification caused by that write would
    // raise the count.
    auto connection = call->getQueltoCRestCallNotifiers()->getCallIDNotifier()->connect([&] { ++notified; });

    std::string uri;
    std::shared_ptr<QueltoCRestWaitError> carried;
    unsigned width = 0;
    // The lambda only collects values and writes two texts; the comparisons wait until the helper
    // has returned.
    EXPECT_EQ(runOffDispatcher([&] {
                  uri = call->getResourceUri();
                  carried = event->getError();
                  width = size->getWidth();
                  call->setCallID("from Java");
                  error->setMessage("link expired");
              }),
              OffDispatcher::Answered);
    EXPECT_EQ(uri, "https://guests.example.test/calls/7");
    // Compares pointers: the event hands out the error object it was given, not a copy of it.
    EXPECT_EQ(carried, error);
    EXPECT_EQ(width, 1280u);
    EXPECT_EQ(call->getCallID(), "from Java");
    EXPECT_EQ(error->getMessage(), "link expired");
    EXPECT_EQ(notified, 0);

    // The generated base's own accessors keep their dispatcher check.
    EXPECT_EQ(runOffDispatcher([&] { call->QueltoCRestCallBaseImpl::getResourceUri(); }), OffDispatcher::Refused);
    // The qualified name bypasses virtual dispatch, so this reaches the base's accessor and not
    // the one that answered above.
    EXPECT_EQ(runOffDispatcher([&] { size->VynVideoSizeBaseImpl::getWidth(); }), OffDispatcher::Refused);
}

TEST_F(RestRecords, AWriterAndAReaderOfOnePublishedRecordSeeWholeValues) {
    auto event = std::make_shared<QueltoCRestWaitEventImpl>(factory);
    // The two texts differ in length (2005 and 3005 bytes) and in their fill letter, so a blend of
    // them equals neither.
    const std::string offer = "v=0\r\n" + std::string(2000, 'o');
    const std::string answer = "v=0\r\n" + std::string(3000, 'a');
    auto first = std::make_shared<QueltoCRestWaitErrorImpl>(factory);
    auto second = std::make_shared<QueltoCRestWaitErrorImpl>(factory);
    // Set before the threads start, so the reader can't meet an empty SDP or a null error. The
    // event name is left unset, which is why the reader accepts "" for it.
    event->setSdp(offer);
    event->setError(first);

    // Must stay even: the last round is then i = 1999, which is odd and writes the offer, the
    // first error and "offer", as the final checks expect.
    constexpr int kRounds = 2000;
    std::atomic<int> torn{0};
    std::thread writer([&] {
        for (int i = 0; i < kRounds; ++i) {
            event->setSdp(i % 2 == 0 ? answer : offer);
            event->setError(i % 2 == 0 ? second : first);
            event->setEvent(i % 2 == 0 ? "answer" : "offer");
        }
    });
    std::thread reader([&] {
        for (int i = 0; i < kRounds; ++i) {
            const std::string sdp = event->getSdp();
            const auto error = event->getError();
            const std::string name = event->getEvent();
            // Each field is judged alone. The three setters are separate calls, so a new SDP
            // beside the previous error is a legal sight.
            if ((sdp != offer && sdp != answer) || (error != first && error != second) ||
                (name != "" && name != "offer" && name != "answer")) {
                ++torn;
            }
        }
    });
    writer.join();
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(event->getSdp(), offer);
    EXPECT_EQ(event->getError(), first);
}
