/*
 * Fills numbered placeholders of the form {$1}, {$2} in wide-character templates. build checks the
 * template, compares the number of values with the number of markers and then replaces marker by
 * marker in a copy, so the caller's template stays as it was. replaceMarkersWithStubs makes the
 * same check but puts one fixed text in place of the markers, whatever their number. Both throw
 * std::invalid_argument for a malformed template, while the single-marker replacements report
 * failure by returning false.
 */
#include "TemplateEngine.h"

#include <stdexcept>

#include "draxellogger/DraxelLogger.h"
#include "zarvikcoreutils/StringUtils.h"

namespace DraxelUnified {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("template-engine");

std::string narrow(const std::wstring& text) { return ZarvikCoreUtils::toString(text); }

}  // namespace

const wchar_t* const TemplateEngine::MARKER_STRING_LEFT = L"{$";
const wchar_t* const TemplateEngine::MARKER_STRING_RIGTH = L"}";
const char* const TemplateEngine::STUB_VALUE = "XXX";

std::size_t TemplateEngine::findMarker(const std::wstring& text, unsigned int n) {
    // The closing brace is part of the comparison, so a search for 1 does not stop at {$10}.
    const std::wstring marker = MARKER_STRING_LEFT + std::to_wstring(n) + MARKER_STRING_RIGTH;
    unsigned int occurrence = 0;
    for (std::size_t p = text.find(MARKER_STRING_LEFT); p != npos; p = text.find(MARKER_STRING_LEFT, p + 1)) {
        ++occurrence;
        DLOG_TRACE(kLog, "findMarker: occurrence " << occurrence << " at " << p);
        // No later position has more room, so the search can stop. Looking for 10 in the text {$1}
        // needs 5 characters where 4 are left, and gives npos.
        if (text.size() < p + marker.size()) {
            DLOG_WARNING(
                kLog, "The marker " << occurrence << " is malformed. Template \"" << narrow(text) << "\" check failed");
            return npos;
        }
        if (text.compare(p, marker.size(), marker) == 0) {
            return p;
        }
    }
    DLOG_INFO(kLog, "Not enough valid markers found in template \"" << narrow(text) << " Check failed");
    return npos;
}

unsigned int TemplateEngine::getMarkersCount(const std::wstring& text) {
    unsigned int count = 0;
    std::size_t from = 0;
    for (;;) {
        const std::size_t left = text.find(MARKER_STRING_LEFT, from);
        if (left == npos) {
            break;
        }
        // Any left mark with a closing brace after it counts, whatever stands between them;
        // checking the numbers is left to findMarker.
        const std::size_t right = text.find(MARKER_STRING_RIGTH, left);
        if (right == npos) {
            break;
        }
        ++count;
        from = right;
    }
    return count;
}

bool TemplateEngine::isValidTemplate(const std::wstring& text) {
    const unsigned int count = getMarkersCount(text);
    // Numbers from 1 up to the count must each be present, in any order: {$2} {$1} passes, while
    // {$1} {$1} counts 2 and fails on the missing 2. Since 1 is looked for before the count is
    // compared, a template without markers is not valid.
    for (unsigned int i = 1;; ++i) {
        if (findMarker(text, i) == npos) {
            DLOG_WARNING(kLog, "Template \"" << narrow(text) << "\" is not valid, missing marker " << i);
            return false;
        }
        if (i >= count) {
            return true;
        }
    }
}

bool TemplateEngine::replaceMarker(std::wstring& text, const std::string& value, unsigned int n) {
    const std::size_t p = findMarker(text, n);
    if (p == npos) {
        DLOG_WARNING(kLog, "Template \"" << narrow(text) << "\" does not contain marker " << n);
        return false;
    }
    const std::size_t right = text.find(MARKER_STRING_RIGTH, p);
    if (right == npos) {
        DLOG_WARNING(kLog, "Malformed marker in template \"" << narrow(text) << "\" Unable to perform the replacement");
        return false;
    }
    // The +1 takes in the closing brace and relies on the right mark being one character long. In
    // "Hi {$1}!" the marker starts at 3 and closes at 6, so 4 characters are replaced.
    text.replace(p, right - p + 1, ZarvikCoreUtils::toWideString(value));
    return true;
}

bool TemplateEngine::replaceFirstMarker(std::wstring& text, const std::string& value) {
    const std::size_t p = text.find(MARKER_STRING_LEFT);
    if (p == npos) {
        DLOG_WARNING(kLog, "Marker not found in template \"" << narrow(text) << "\" Unable to perform the replacement");
        return false;
    }
    const std::size_t right = text.find(MARKER_STRING_RIGTH, p);
    if (right == npos) {
        DLOG_WARNING(kLog, "Malformed marker in template \"" << narrow(text) << "\" Unable to perform the replacement");
        return false;
    }
    text.replace(p, right - p + 1, ZarvikCoreUtils::toWideString(value));
    return true;
}

std::wstring TemplateEngine::build(const std::wstring& text, const std::vector<std::string>& values) {
    if (!isValidTemplate(text)) {
        DLOG_ERROR(kLog, "build: received malformed template argument : " << narrow(text));
        throw std::invalid_argument("Unable to build the template. Received malformed template argument");
    }
    if (values.size() != getMarkersCount(text)) {
        DLOG_ERROR(kLog, "build: received argument vector arguments size doesn't match template markers");
        throw std::invalid_argument("Unable to build the template. Received a wrongly sized vector argument");
    }
    std::wstring result = text;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Values are counted from 0 and markers from 1: values[0] goes to {$1}.
        if (!replaceMarker(result, values[i], static_cast<unsigned int>(i + 1))) {
            DLOG_ERROR(kLog, "build: unable to replace the argument in the template, error in a substitution");
            throw std::invalid_argument("Unable to build the template. Error in a marker substitution");
        }
    }
    return result;
}

std::wstring TemplateEngine::replaceMarkersWithStubs(const std::wstring& text) {
    if (!isValidTemplate(text)) {
        DLOG_ERROR(kLog, "replaceMarkersWithStubs: received malformed template argument");
        throw std::invalid_argument(
            "Unable to replaceMarkersWithStubs on the template. Received malformed template argument");
    }
    std::wstring result = text;
    // Ends because each round removes a left mark and STUB_VALUE contains none. A stub with a
    // complete marker in it would keep the loop running forever.
    while (replaceFirstMarker(result, STUB_VALUE)) {
    }
    return result;
}

}  // namespace DraxelUnified
