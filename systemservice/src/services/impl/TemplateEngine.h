#pragma once
// Fills the numbered markers "{$1}", "{$2}", ... of a description template
// with values. Templates and results are wide strings; values are UTF-8 and
// are converted to wide text before they are put in. Static operations only;
// any thread.

#include <cstddef>
#include <string>
#include <vector>

namespace DraxelUnified {

class TemplateEngine {
public:
    TemplateEngine() = delete;

    static const wchar_t* const MARKER_STRING_LEFT;   // "{$"
    static const wchar_t* const MARKER_STRING_RIGTH;  // "}"
    static const char* const STUB_VALUE;              // "XXX"
    static constexpr std::size_t npos = std::wstring::npos;

    // Position of "{$n}", or npos. Only the occurrences of "{$" are looked
    // at; one too close to the end to hold the marker ends the search.
    static std::size_t findMarker(const std::wstring& text, unsigned int n);
    // Number of "{$" ... "}" pairs, numbered or not.
    static unsigned int getMarkersCount(const std::wstring& text);
    // Holds "{$1}" up to "{$k}" literally, k the greater of 1 and the marker
    // count (so a text without markers is not valid).
    static bool isValidTemplate(const std::wstring& text);
    // Replaces marker n (up to its "}") by the value.
    static bool replaceMarker(std::wstring& text, const std::string& value, unsigned int n);
    // Replaces the first "{$" ... "}" by the value.
    static bool replaceFirstMarker(std::wstring& text, const std::string& value);
    // Puts value i into marker i, in turn. Throws std::invalid_argument for a
    // template that is not valid, a number of values other than the marker
    // count, or a failed substitution.
    static std::wstring build(const std::wstring& text, const std::vector<std::string>& values);
    // Every marker replaced by STUB_VALUE. Throws std::invalid_argument for a
    // template that is not valid.
    static std::wstring replaceMarkersWithStubs(const std::wstring& text);
};

}  // namespace DraxelUnified
