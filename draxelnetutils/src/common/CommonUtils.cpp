/*
 * Provides small helpers that do not depend on each other: a shared sequence counter guarded by
 * one mutex, the trimming of blanks, and the splitting of an email address into user name and
 * domain.
 */
#include "draxel/Immortal.h"
#include "draxel/Mutex.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/common/EmailAddressParser.h"
#include "draxelnetutils/common/SequenceNumber.h"
#include "draxelnetutils/common/StringUtils.h"

namespace draxel {
namespace common {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.common");

namespace {

constexpr std::uint32_t kSequenceLimit = 0xFFFFFFFEu;

draxel::Mutex& sequenceMutex() {
    static draxel::Immortal<draxel::Mutex> mutex;  // used until the process ends
    return *mutex;
}

}  // namespace

std::uint32_t SequenceNumber::counter_ = 0;

std::uint32_t SequenceNumber::getSequenceNumber() {
    draxel::ScopedLock lock(sequenceMutex());
    // Numbers run from 1 to 0xFFFFFFFE. After that the limit is repeated instead of wrapping to 0,
    // so results are no longer unique.
    if (counter_ >= kSequenceLimit) {
        DLOG_WARNING(kLog, "The counter has reached it's maximum limit. Returning maximum value.");
        return kSequenceLimit;
    }
    return ++counter_;
}

std::string StringUtils::trim(const std::string& text) {
    static const char kBlanks[] = " \t\n\v\f\r";
    const std::size_t first = text.find_first_not_of(kBlanks);
    // A text of blanks only ends here; below, first and last both exist and the length is at least
    // 1.
    if (first == std::string::npos) return std::string();
    const std::size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

EmailAddressParser::EmailAddressParser(const std::string& address) : username_(address) {
    if (address.empty()) {
        DLOG_WARNING(kLog, "Email Address is blank.");
        return;
    }
    // The last at sign splits, so "a@b@c" gives "a@b" and "c". Without one, username_ keeps the
    // whole text and domain_ stays empty.
    const std::size_t at = address.rfind('@');
    if (at == std::string::npos) {
        DLOG_WARNING(kLog, "Malformed Email Address.");
        return;
    }
    username_ = address.substr(0, at);
    domain_ = address.substr(at + 1);
}

}  // namespace common
}  // namespace draxel
