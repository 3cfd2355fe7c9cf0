// The facade's DTMF digit queue: digits play one at a time as 125 ms tones
// with 63 ms gaps, stepped by the client's DoDTMF polls.

#include <chrono>
#include <cstring>

#include "commonmedia/CommonMedia.h"
#include "os/shared/CMLog.h"

using namespace Draxel::media::rtp;

namespace {

constexpr uint32_t kToneMs = 125;
constexpr uint32_t kGapMs = 63;

// True once `now` has passed `deadline` on a 32-bit millisecond count that
// may wrap between them.
bool passed(uint32_t now, uint32_t deadline) { return static_cast<int32_t>(now - deadline) > 0; }

}  // namespace

int CommonMedia::GetDTMFDigit(char digit) {
    CM_TRACE("GetDTMFDigit(%c)", digit);
    if (digit >= '0' && digit <= '9') {
        return digit - '0';
    }
    return digit == '#' ? 11 : 10;
}

uint32_t CommonMedia::GetTickCount() const {
    const auto now = draxel::steadyNow(timeSource.get()).time_since_epoch();
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void CommonMedia::AddDTMFDigits(const char* digits) {
    if (digits == nullptr) {
        return;
    }
    draxel::ScopedLock lock(mutex);
    // Digits are often a PIN: only their number is logged.
    CM_TRACE("Adding %zu digits, %zu in the buffer.", std::strlen(digits), dtmfDigits.size());
    if (audioSession) {
        dtmfDigits += digits;
        dtmfInQueue = true;
    }
}

void CommonMedia::ClearDTMF() {
    {
        draxel::ScopedLock lock(mutex);
        if (!dtmfDigits.empty()) {
            CM_TRACE("Dropping %zu queued DTMF digits.", dtmfDigits.size());
        }
        dtmfDigits.clear();
        dtmfInQueue = false;
    }
    if (dtmfState == 1) {
        if (auto audio = std::dynamic_pointer_cast<AudioSession>(audioSession)) {
            CM_TRACE("Stopping DTMF");
            MivexError ignored;
            (void)audio->stopDTMF(&ignored);
        }
    }
    dtmfState = 0;
    dtmfDeadline = 0;
}

void CommonMedia::DoDTMF() {
    auto audio = std::dynamic_pointer_cast<AudioSession>(audioSession);
    if (!audio) {
        // No call to play them into: they never reach a later one.
        ClearDTMF();
        return;
    }
    if (dtmfState == 0) {
        char digit = 0;
        {
            draxel::ScopedLock lock(mutex);
            if (dtmfDigits.empty()) {
                dtmfInQueue = false;
                return;
            }
            digit = dtmfDigits.front();
            dtmfDigits.erase(0, 1);
        }
        CM_TRACE("Starting DTMF: %c", digit);
        MivexError ignored;
        (void)audio->startDTMF(GetDTMFDigit(digit), &ignored);
        if (auto events = lockRequestEvents()) {
            const char text[2] = {digit, 0};
            events->OnRequestDTMFDigit(text);
        }
        dtmfState = 1;
        dtmfDeadline = GetTickCount() + kToneMs;
        return;
    }
    if (!passed(GetTickCount(), dtmfDeadline)) {
        return;
    }
    if (dtmfState == 2) {
        draxel::ScopedLock lock(mutex);
        dtmfState = 0;
        if (dtmfDigits.empty()) {
            dtmfInQueue = false;
        }
        return;
    }
    CM_TRACE("Stopping DTMF");
    MivexError ignored;
    (void)audio->stopDTMF(&ignored);
    dtmfState = 2;
    dtmfDeadline = GetTickCount() + kGapMs;
}
