// The template engine that fills the numbered markers of event descriptions.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "TemplateEngine.h"

using DraxelUnified::TemplateEngine;

namespace {

// Tests of template filling, where texts carry numbered markers such as {$1} and values are
// matched to them by number. One table runs through a helper that chains the engine's two calls
// and falls back when either throws, so it pins the text finally shown. The other tests call the
// engine directly and pin what that chain rests on: which inputs throw, with which message, and
// how markers are found, counted and replaced.
struct DescriptionCase {
    const char* what;
    std::wstring text;
    std::vector<std::string> values;
    std::wstring expected;
};

// What an event shows: build, else stubs, else the template itself.
std::wstring describe(const std::wstring& text, const std::vector<std::string>& values) {
    // Without this early return, an empty list would make build throw and the stubs step would
    // turn "Server {$1} failed" into "Server XXX failed" instead of leaving it as it is.
    if (values.empty()) {
        return text;
    }
    // A refusal here is not final: one value too many for {$1} still leaves a well-numbered
    // template, so the next step can put XXX in place of the marker.
    try {
        return TemplateEngine::build(text, values);
    } catch (const std::invalid_argument&) {
    }
    try {
        return TemplateEngine::replaceMarkersWithStubs(text);
    } catch (const std::invalid_argument&) {
    }
    return text;
}

}  // namespace

TEST(TemplateEngineTest, DescriptionsAreCharacterExact) {
    // Values go in by ascending number into the text as it stands: "{$1} {$2}" with "{$2}" and "b"
    // first becomes "{$2} {$2}", then the first {$2} takes "b", giving "b {$2}". The UTF-8 literal
    // is split after \xbc because a hex escape would otherwise swallow the letters "be" as further
    // digits.
    const std::vector<DescriptionCase> cases = {
        {"no argument", L"Server {$1} failed", {}, L"Server {$1} failed"},
        {"one argument", L"Server {$1} failed", {"alpha"}, L"Server alpha failed"},
        {"too many arguments", L"Server {$1} failed", {"alpha", "beta"}, L"Server XXX failed"},
        {"reordered markers", L"{$2} before {$1}", {"a", "b"}, L"b before a"},
        {"repeated marker", L"{$1} and {$1}", {"a", "b"}, L"{$1} and {$1}"},
        {"repeated marker, one value", L"{$1} and {$1}", {"a"}, L"{$1} and {$1}"},
        {"no markers", L"Plain text", {"a"}, L"Plain text"},
        {"argument holding a later marker", L"{$1} {$2}", {"{$2}", "b"}, L"b {$2}"},
        {"wide text",
         L"Ger\u00e4t {$1}",
         {"\xc3\xbc"
          "ber"},
         L"Ger\u00e4t \u00fcber"},
        {"three markers, too few values", L"{$1}-{$2}-{$3}", {"x"}, L"XXX-XXX-XXX"},
        {"gap in the numbering", L"{$1} {$3}", {"a", "b"}, L"{$1} {$3}"},
        {"empty template", L"", {"a"}, L""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(c.text, c.values), c.expected) << c.what;
    }
}

TEST(TemplateEngineTest, BuildAndStubsRefuseWithTheirMessages) {
    // The second entry has two markers and two values, so its size fits and only the numbering is
    // at fault. The entries pair by index with the messages below.
    const std::vector<std::pair<std::wstring, std::vector<std::string>>> refused = {
        {L"no markers", {"a"}},
        {L"{$1} and {$1}", {"a", "b"}},
        {L"Server {$1} failed", {"a", "b"}},
        {L"Server {$1} failed", {}},
    };
    const std::string messages[] = {
        "Unable to build the template. Received malformed template argument",
        "Unable to build the template. Received malformed template argument",
        "Unable to build the template. Received a wrongly sized vector argument",
        "Unable to build the template. Received a wrongly sized vector argument",
    };
    for (std::size_t i = 0; i < refused.size(); ++i) {
        try {
            TemplateEngine::build(refused[i].first, refused[i].second);
            ADD_FAILURE() << "no exception for case " << i;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(e.what(), messages[i]);
        }
    }
    // This refusal is what lets a text without markers reach the last fallback of describe
    // unchanged.
    EXPECT_THROW(TemplateEngine::replaceMarkersWithStubs(L"no markers"), std::invalid_argument);
}

TEST(TemplateEngineTest, MarkerSearchAndCount) {
    EXPECT_EQ(TemplateEngine::findMarker(L"a {$1} b {$2}", 2), 9u);
    EXPECT_EQ(TemplateEngine::findMarker(L"a {$1} b {$2}", 3), TemplateEngine::npos);
    // An occurrence too near the end to hold the marker ends the search.
    EXPECT_EQ(TemplateEngine::findMarker(L"{$1", 1), TemplateEngine::npos);
    // The unclosed "{$2 " is passed over, so the result is the offset of the complete marker, 4.
    EXPECT_EQ(TemplateEngine::findMarker(L"{$2 {$1}", 1), 4u);
    EXPECT_EQ(TemplateEngine::findMarker(L"{$1}", 10), TemplateEngine::npos);

    EXPECT_EQ(TemplateEngine::getMarkersCount(L""), 0u);
    // {$x} counts although it has no number, while the bare "{$" at the end does not.
    EXPECT_EQ(TemplateEngine::getMarkersCount(L"{$1} {$x} {$"), 2u);
    EXPECT_EQ(TemplateEngine::getMarkersCount(L"{$1} and {$1}"), 2u);
    EXPECT_TRUE(TemplateEngine::isValidTemplate(L"{$1}"));
    EXPECT_TRUE(TemplateEngine::isValidTemplate(L"{$2}{$1}"));
    // Order is free, but numbering must start at 1: a lone {$2} fails because one marker calls for
    // {$1}.
    EXPECT_FALSE(TemplateEngine::isValidTemplate(L"{$2}"));

    // The first "{$" ... "}" goes, numbered or not.
    std::wstring text = L"x {$name} y {$1}";
    EXPECT_TRUE(TemplateEngine::replaceFirstMarker(text, "N"));
    EXPECT_EQ(text, L"x N y {$1}");
    std::wstring open = L"x {$1";
    EXPECT_FALSE(TemplateEngine::replaceFirstMarker(open, "N"));
    EXPECT_EQ(open, L"x {$1");
    std::wstring none = L"none";
    EXPECT_FALSE(TemplateEngine::replaceMarker(none, "v", 1));
    EXPECT_EQ(TemplateEngine::replaceMarkersWithStubs(L"{$2}/{$1}/{$3}"), L"XXX/XXX/XXX");
}
