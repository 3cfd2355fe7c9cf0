#include "draxellogger/DraxelLogger.h"
#include "kelvo90configretriever/kelvo90configstore/Kelvo90ConfigStore.h"
#include "zarvikcoreutils/StringUtils.h"

namespace draxel {
namespace kelvo90 {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.config");

// Leading and trailing spaces only; tabs stay.
std::wstring formatData(const std::wstring& text) {
    const auto first = text.find_first_not_of(L' ');
    if (first == std::wstring::npos) return std::wstring();
    const auto last = text.find_last_not_of(L' ');
    return text.substr(first, last - first + 1);
}

void parsePair(const std::wstring& head, std::map<std::wstring, std::wstring>& map) {
    const auto equals = head.find(L'=');
    if (equals == std::wstring::npos) return;
    const std::wstring key = formatData(head.substr(0, equals));
    if (key.empty()) return;
    std::wstring value = formatData(head.substr(equals + 1));
    DLOG_DEBUG(kLog, "Support field pair: " << ZarvikCoreUtils::toString(key) << " (value of " << value.size()
                                            << " characters)");
    map[key] = std::move(value);
}

}  // namespace

// One pass over the pieces between ";" (the text gets a closing ";" when it
// lacks one), so a long field cannot exhaust the stack.
void Kelvo90SupportFieldParser::parse(const std::wstring& text, std::map<std::wstring, std::wstring>& map) {
    std::wstring::size_type start = 0;
    while (start < text.size()) {
        auto end = text.find(L';', start);
        if (end == std::wstring::npos) end = text.size();
        parsePair(text.substr(start, end - start), map);
        start = end + 1;
    }
}

}  // namespace kelvo90
}  // namespace draxel
