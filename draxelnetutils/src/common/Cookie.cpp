/*
 * Parses one cookie line of seven tab-separated fields and holds the result. Parsing splits the
 * line, checks the token count and only then fills the members, so a refused line changes nothing
 * in the object. The value and the whole line are kept as SecureString; the whole line also
 * decides emptiness and equality. Plain-text copies made for parsing and comparing go through
 * DraxelZeroString before they are dropped.
 */
#include "draxelnetutils/common/Cookie.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "draxellogger/DraxelLogger.h"

namespace draxel {
namespace common {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.netutils");

constexpr std::size_t kCookieFields = 7;

// The result is an ordinary std::string, so a caller that holds a secret this way has to wipe it
// itself, as operator== does.
std::string plain(const SecureString& secret) {
    SecureStringReader reader;
    secret.getUnsecureString(reader);
    return std::string(reader.c_str(), reader.getBufSize());
}

// Splits at every tab; a tab that ends the line starts no further token, an
// empty line gives none.
std::vector<std::string> splitAtTabs(const std::string& line) {
    std::vector<std::string> tokens;
    std::size_t start = 0;
    while (start < line.size()) {
        const std::size_t tab = line.find('\t', start);
        if (tab == std::string::npos) {
            tokens.push_back(line.substr(start));
            break;
        }
        tokens.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
    return tokens;
}

// Accepts "true" in any letter case; "1", "yes" and an empty field all count as false.
bool booleanWord(const std::string& word) {
    if (word.size() != 4) return false;
    static const char kTrue[] = "true";
    for (std::size_t i = 0; i < 4; ++i) {
        // Without the cast, a char with a negative value would be undefined behaviour in
        // std::tolower.
        if (std::tolower(static_cast<unsigned char>(word[i])) != kTrue[i]) return false;
    }
    return true;
}

// A decimal number from the start of the field (leading blanks skipped); 0
// when none begins there. Values beyond 32 bits are clamped.
std::int32_t expirationField(const std::string& field) {
    errno = 0;
    char* end = nullptr;
    // "12abc" gives 12, "abc" gives 0 and "4102444800" gives 2147483647. Input too long even for
    // long long saturates in strtoll and is then clamped below.
    const long long value = std::strtoll(field.c_str(), &end, 10);
    if (end == field.c_str()) return 0;
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(value);
}

void wipe(std::vector<std::string>& tokens) {
    for (auto& token : tokens) SecureStringUtils::DraxelZeroString(token);
}

}  // namespace

Cookie::Cookie() = default;

Cookie::Cookie(const std::string& rawLine) { parse(rawLine); }

void Cookie::parse(const std::string& rawLine) {
    // Only tabs separate fields, so a line break would otherwise end up inside one of them.
    if (rawLine.find_first_of("\r\n") != std::string::npos) {
        DLOG_ERROR(kLog, "Cookie raw format holds a line break and is refused");
        return;
    }
    std::vector<std::string> tokens = splitAtTabs(rawLine);
    // A line that ends right after the sixth tab has six tokens, not seven, and is refused here.
    if (tokens.size() != kCookieFields) {
        DLOG_ERROR(kLog, "Unexpected number of tokens in cookie raw format : " << tokens.size());
        wipe(tokens);
        return;
    }
    domain_ = tokens[0];
    tailMatch_ = booleanWord(tokens[1]);
    path_ = tokens[2];
    secure_ = booleanWord(tokens[3]);
    expiration_ = expirationField(tokens[4]);
    name_ = tokens[5];
    value_ = SecureString(tokens[6]);
    // Set on success only, which is what lets isEmpty() tell a parsed cookie from one that never
    // was.
    raw_ = SecureString(rawLine);
    wipe(tokens);
}

std::string Cookie::getRawFormat() const { return plain(raw_); }

std::string Cookie::getValue() const { return plain(value_); }

bool Cookie::isEmpty() const { return raw_.empty(); }

bool Cookie::operator==(const Cookie& other) const {
    std::string mine = plain(raw_);
    std::string theirs = plain(other.raw_);
    const bool same = mine == theirs;
    SecureStringUtils::DraxelZeroString(mine);
    SecureStringUtils::DraxelZeroString(theirs);
    return same;
}

}  // namespace common
}  // namespace draxel
