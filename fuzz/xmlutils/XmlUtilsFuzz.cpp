// The XML and HTML helpers that read text from servers and users: checks,
// XPath extraction, HTML to plain text, unescaping and the streaming
// rewriter.

#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "zarvikcoreutils/StringUtils.h"
#include "zarvikcoreutils/XmlUtils.h"

namespace xu = ZarvikCoreUtils::XmlUtils;

namespace {

// Works on its own copy, cutting out each "<br />" it finds and then looking for leftover markup.
// The search goes on from the cut, so a tag formed by joining both sides is not removed: "<br<br
// /> />" shrinks to "<br />" and the function returns false.
bool markupFree(std::string text) {
    for (std::string::size_type at = text.find("<br />"); at != std::string::npos; at = text.find("<br />", at)) {
        text.erase(at, 6);
    }
    return text.find_first_of("<>\"'\r\n") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zarvikfuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = zarvikfuzz::text(data, size);
    // Cut at the first zero byte, which is where a helper that takes a C string sees the end.
    const std::string cText(text.c_str());

    (void)xu::checkXmlIsWellFormed(text);
    (void)xu::checkXmlIsWellFormed_safe(cText.c_str());
    (void)xu::extractStringUsingXmlPath(text, "//value");
    (void)xu::extractStringUsingXmlPath(text, "/*/*[1]/@name");
    int errorCode = 0;
    (void)xu::checkHtmlIsWellFormed(text, errorCode);
    (void)xu::checkHtmlIsWellFormed_safe(cText.c_str(), errorCode);
    (void)xu::checkHTMLContainsImage(text);
    (void)xu::convertHTMLToPlainText(text, true);
    (void)xu::convertHTMLToPlainText(text, false);
    (void)xu::unwrapFromOuterTag(text, "body");
    (void)xu::deEscapeJsonArgToXhtml(text);
    (void)xu::convertUTF8ToHtml(text);
    (void)xu::encodePlainTextAsXHTML(text);
    (void)xu::escapeXhtmlAsJsonArg(text);

    // Escaped text holds no markup character and no line end outside its "<br />".
    FUZZ_CHECK(markupFree(xu::escapeXmlChars(text)), "escaped text keeps a markup character");
    (void)xu::unescapeXmlChars(text);
    const std::wstring wide = ZarvikCoreUtils::toWideString(text);
    FUZZ_CHECK(markupFree(ZarvikCoreUtils::toString(xu::escapeXmlChars(wide))), "escaped wide text keeps markup");
    (void)xu::unescapeXmlChars(wide);

    // The two flags follow the input's length, so four successive lengths cover their
    // combinations: 4 gives false and false, 5 true and false, 6 false and true, 7 true and true.
    std::string output;
    (void)xu::XmlProcessor::processXml(text, output, nullptr, (size & 1) != 0, (size & 2) != 0);
    return 0;
}
