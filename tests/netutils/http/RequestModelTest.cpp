// The request model: option defaults, the text form for logs with its
// redactions, loggable URLs and paths, multipart parts, response headers and
// the refusal of line breaks in header lines.

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/http/CurlHeaders.h"
#include "draxelnetutils/http/CurlHttpUtils.h"
#include "draxelnetutils/http/Proxy.h"
#include "draxelnetutils/http/Request.h"
#include "draxelnetutils/http/RequestWrapper.h"
#include "draxelnetutils/netutils/LibCurlMemoryManager.h"

using namespace draxel::http;

namespace {
// Checks the request model's plain data and text output without sending a request. The tests build
// requests, wrappers, responses and header lists, then compare their fields, log text or libcurl
// lines with literal values; printed() gives the text a value produces when streamed. Secrets and
// line breaks get the closest attention, since both could reach a log or a header line. The tests
// share no objects, but captured log output and the libcurl release hook reach beyond one object,
// so a capture must exist before the call it observes and the hook must be put back after use.
template <typename T>
std::string printed(T value) {
    std::ostringstream out;
    out << value;
    return out.str();
}
}  // namespace

TEST(RequestModel, OptionDefaults) {
    HttpRequestOptions o("https://a.test/x");
    EXPECT_EQ(o.url, "https://a.test/x");
    EXPECT_TRUE(o.body.empty());
    EXPECT_EQ(o.numRetries, 0);
    EXPECT_TRUE(o.followRedirects);
    EXPECT_EQ(o.transferTimeout, 0);
    EXPECT_EQ(o.lowSpeedTime, 0);
    EXPECT_EQ(o.connectionTimeout, 0);
    EXPECT_EQ(o.method, HttpMethod::GET);
    // A fatal check, because the next line dereferences the pointer. New options must bring their
    // own empty header list, so callers can push to it straight away.
    ASSERT_NE(o.headers, nullptr);
    EXPECT_TRUE(o.headers->empty());
    EXPECT_TRUE(o.cookies.empty());
    EXPECT_EQ(o.credentials, nullptr);
    EXPECT_FALSE(o.useProvidedIdentity);
    EXPECT_TRUE(o.referenceIdentifiers.empty());
    EXPECT_TRUE(o.identifierToDisplay.empty());
    EXPECT_EQ(o.authType, 0);
    EXPECT_TRUE(o.multiformParts.empty());
    EXPECT_EQ(o.certIdentityValidationModel, IdentityMatchModel::SOFT_MATCH);
    // 7 is 1 + 2 + 4, the three TLS bits together. The mask table in NamesAndTexts shows which
    // names they give.
    EXPECT_EQ(o.acceptableTlsVersions, 7u);
    EXPECT_EQ(o.loggingOptions, 0);
    EXPECT_FALSE(o.forbidReuse);

    Request request("https://a.test/x");
    EXPECT_FALSE(request.isCancelled());
    EXPECT_EQ(request.getListener(), nullptr);
    EXPECT_EQ(request.getProxy(), nullptr);
    request.cancel();
    EXPECT_TRUE(request.isCancelled());

    Response response;
    EXPECT_EQ(response.statusCode, 0);
    // The lists are dereferenced with no null check: a fresh response has to hold both, empty but
    // allocated.
    EXPECT_TRUE(response.redirectLocations->empty());
    EXPECT_TRUE(response.headers->empty());
    EXPECT_TRUE(response.localAddress.isEmpty());
    EXPECT_TRUE(response.destinationAddress.isEmpty());
    ProgressData progress;
    EXPECT_EQ(progress.total, 0);
    EXPECT_EQ(progress.now, 0);
}

TEST(RequestModel, NamesAndTexts) {
    EXPECT_EQ(HttpMethod::methodName(HttpMethod::DELETE), "DELETE");
    // Values outside an enumeration must still give a defined text, and the fallback differs by
    // type: a method reads "unknown", an identity model prints nothing, and results and errors
    // print their number.
    EXPECT_EQ(HttpMethod::methodName(static_cast<HttpMethod::Method>(9)), "unknown");
    EXPECT_EQ(printed(IdentityMatchModel::STRICT_MATCH), "STRICT_MATCH");
    EXPECT_EQ(printed(static_cast<IdentityMatchModel::Model>(5)), "");
    EXPECT_EQ(printed(HttpClientResult::SSL_CONNECTION_ERROR), "SSL_CONNECTION_ERROR");
    EXPECT_EQ(printed(static_cast<HttpClientResult::Result>(11)), "11");
    EXPECT_EQ(printed(static_cast<HttpClientResult::Result>(22)), "22");
    EXPECT_EQ(printed(HttpClientError::UNRESOLVED_HOST_ERROR), "UNRESOLVED_HOST_ERROR");
    EXPECT_EQ(printed(static_cast<HttpClientError::Error>(11)), "11");

    HttpRequestOptions o("https://a.test/");
    struct Tls {
        std::uint32_t mask;
        std::string text;
    };
    // The mask is read bit by bit: 5 is 1 + 4, so TLS_1_0 and TLS_1_2 appear and TLS_1_1 is left
    // out. The prefix ends in a space and each name brings another in front, hence two spaces
    // before the first name and a single trailing one for mask 0.
    for (const Tls& t : std::vector<Tls>{{7, "[acceptable cryptographic protocols]  TLS_1_0 TLS_1_1 TLS_1_2"},
                                         {5, "[acceptable cryptographic protocols]  TLS_1_0 TLS_1_2"},
                                         {4, "[acceptable cryptographic protocols]  TLS_1_2"},
                                         {0, "[acceptable cryptographic protocols] "}}) {
        o.acceptableTlsVersions = t.mask;
        EXPECT_EQ(o.acceptableTlsVersionsAsString(), t.text) << t.mask;
    }
    o.loggingOptions = 3;
    EXPECT_EQ(o.loggingOptionAsString(), "[Logging Options] NO_FILE_PATHNO_URL");
    EXPECT_TRUE(o.isLoggingOptionSet(HttpRequestOptions::NO_URL));
    EXPECT_FALSE(o.isLoggingOptionSet(HttpRequestOptions::NO_URL_PATH));
    // 6 is 4 + 2, and of these 3 holds just the 2. The answer is still true, so a combined query
    // asks whether at least one of its bits is set, not whether all are.
    EXPECT_TRUE(o.isLoggingOptionSet(6));
}

TEST(RequestModel, SerializeShowsOnlyHarmlessHeaderValuesAndNoSecrets) {
    auto request = std::make_shared<Request>("https://a.test/path?q=1");
    auto o = request->getOptions();
    o->method = HttpMethod::POST;
    // These are 15 characters, which is the number expected in the size line; the body adds
    // nothing else to the text.
    o->body = draxel::SecureString(std::string("top-secret-body"));
    o->numRetries = 2;
    o->authType = 3;
    o->acceptableTlsVersions = 4;
    o->credentials = std::make_shared<Credentials>();
    o->credentials->username = "alice";
    o->credentials->password = draxel::SecureString(std::string("pa55word"));
    o->credentials->token = draxel::SecureString(std::string("tok3n"));
    o->headers->push_back({"Content-Type", "application/json"});
    o->headers->push_back({"user-agent", "Zarvik/1"});
    o->headers->push_back({"Authorization", "Bearer tok3n"});
    o->headers->push_back({"X-Custom", "private-value"});
    // A cookie line in the Netscape format has seven fields separated by tabs. The sixth is the
    // name and the seventh the value, so "sid" may appear in the log text and "cookie-secret" may
    // not.
    o->cookies.emplace_back("a.test\tFALSE\t/\tFALSE\t0\tsid\tcookie-secret");
    auto part = std::make_shared<MultiformPart>(MultiformPartType::FROM_STRING, "field");
    part->content = "form-secret";
    o->multiformParts.push_back(part);
    auto proxy = std::make_shared<Proxy>();
    proxy->setProxyServer("proxy.test:3128", ProxyType::HTTP);
    proxy->setAuthentication("proxyuser", draxel::SecureString(std::string("proxypass")), ProxyAuthentication::BASIC);
    proxy->setBypassList("local.test");
    request->setProxy(proxy);

    // The whole text is compared, so a field that is added, dropped or moved fails here. Anyone
    // adding a field to the output has to decide at this point how much of it may be shown. Header
    // names stay readable even where the value is replaced, and the credentials get no line at
    // all.
    const std::string expected =
        "[url] https://a.test/path?q=1\n"
        "[method] 1\n"
        "[followRedirects] 1\n"
        "[transferTimeout] 0\n"
        "[connectionTimeout] 0\n"
        "[numRetries] 2\n"
        "[authType] 3\n"
        "[acceptable cryptographic protocols]  TLS_1_2\n"
        "[useSystemProxy] 0\n"
        "[multiform part] field:1\n"
        "[header] Content-Type: application/json\n"
        "[header] user-agent: Zarvik/1\n"
        "[header] Authorization: Redacted\n"
        "[header] X-Custom: Redacted\n"
        "[cookie] sid\n"
        "[proxy]\nServer: proxy.test:3128\nUsername: *****\nPassword: *****\n\t[bypass list]: local.test\n"
        "[size of body] 15\n";
    const std::string text = request->serialize();
    EXPECT_EQ(text, expected);
    // Searching for each secret by itself makes a failure name the value that leaked, which the
    // long comparison above does not. "tok3n" covers two sources, the credentials and the
    // Authorization header.
    for (const char* secret : {"top-secret-body", "pa55word", "tok3n", "private-value", "cookie-secret", "form-secret",
                               "proxyuser", "proxypass", "alice"}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }

    // With its options gone a request has nothing to describe, and serialize() must return an
    // empty text instead of following the null pointer.
    request->setOptions(nullptr);
    EXPECT_EQ(request->serialize(), "");
}

TEST(RequestModel, SerializeRefusesLineBreaksInLoggedFields) {
    // The break sits in the URL here and in a header value below, so both ways into the text are
    // tried. What follows a break must not appear, or it would read as a log line of its own. Just
    // '\r' is searched for afterwards, because serialize() ends its own lines with '\n'.
    Request request("https://a.test/\r\nX-Injected: 1");
    request.getOptions()->headers->push_back({"Accept", "text/html\r\nX-Evil: yes"});
    const std::string text = request.serialize();
    EXPECT_EQ(text.find("X-Injected"), std::string::npos);
    EXPECT_EQ(text.find("X-Evil"), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);
}

// The check reads eight characters at a time: a break is found at every
// position of texts of every length, and no other byte counts as one.
TEST(RequestModel, LineBreakFoundAtEveryPositionAndNoOtherByte) {
    std::string others;
    for (int c = 1; c < 256; ++c) {
        if (c != '\n' && c != '\r') others.push_back(static_cast<char>(c));
    }
    // Zero is added last and brings the text to 254 bytes: 255 nonzero values, less the two line
    // breaks, plus this one. It must not end the scan early or count as a break.
    others.push_back('\0');
    // Dropping 0 to 7 leading characters moves each byte through the positions of an eight-byte
    // read. The lengths run from 254 down to 247, so every remainder modulo 8 occurs at the tail
    // as well.
    for (std::size_t start = 0; start < 8; ++start) {
        EXPECT_FALSE(containsLineBreak(others.substr(start))) << start;
    }
    // Short texts and last words that overlap characters already read.
    for (std::size_t length = 1; length <= 20; ++length) {
        EXPECT_FALSE(containsLineBreak(others.substr(others.size() - length))) << length;
        // Starting at index 3, the text begins with byte 4. From length 7 on it holds both 9 and
        // 11, the neighbours of '\n', so a comparison that is off by one shows up.
        EXPECT_FALSE(containsLineBreak(others.data() + 3, length)) << length;
    }
    EXPECT_FALSE(containsLineBreak(""));
    // Up to 20 characters cover texts shorter than one read, exact multiples such as 8 and 16, and
    // texts with a remainder after two full reads.
    for (std::size_t length = 1; length <= 20; ++length) {
        for (std::size_t at = 0; at < length; ++at) {
            for (const char lineBreak : {'\n', '\r'}) {
                // The filler differs from '\n' in one bit and surrounds the real break, which must
                // still be found. That the filler does not count by itself is settled by the loops
                // above, where 0x8a is among the other bytes; otherwise these checks would pass
                // for the wrong reason.
                std::string text(length, '\x8a');  // '\n' with the high bit set
                text[at] = lineBreak;
                // Converting to int prints 10 or 13 in a failure message instead of a raw control
                // character.
                EXPECT_TRUE(containsLineBreak(text)) << length << " " << at << " " << int{lineBreak};
            }
        }
    }
}

TEST(RequestModel, LoggableUrlAndFilePathForms) {
    struct Case {
        std::string url;
        std::int32_t options;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"https://a.test:8443/path/to?q=1", 0, "https://a.test:8443/path/to?q=1"},
        {"https://a.test:8443/path/to?q=1", HttpRequestOptions::NO_URL, ""},
        {"https://a.test:8443/path/to?q=1", HttpRequestOptions::NO_URL_PATH, "https://a.test:8443/[...]"},
        {"https://user@a.test/p", HttpRequestOptions::NO_URL_PATH, "https://*****@a.test/[...]"},
        {"https://user:pw@a.test/p", 0, "https://*****@a.test/p"},
        {"https://a.test", HttpRequestOptions::NO_URL_PATH, "https://a.test"},
        {"https://a.test/", HttpRequestOptions::NO_URL_PATH, "https://a.test/[...]"},
        {"https://a.test/p", HttpRequestOptions::NO_URL | HttpRequestOptions::NO_URL_PATH, ""},
        {"https://a.test/p\nX: y", 0, "(refused: holds a line break)"},
    };
    for (const auto& c : cases) {
        Request request(c.url);
        request.getOptions()->loggingOptions = c.options;
        EXPECT_EQ(CurlHttpUtils::loggableUrl(request), c.expected) << c.url << " " << c.options;
    }

    auto request = std::make_shared<Request>("https://a.test/file");
    RequestWrapper wrapper(request, 0.0, HTTPFileOperation::DOWNLOAD, "/tmp/secret/name.bin");
    EXPECT_EQ(wrapper.url, "https://a.test/file");
    EXPECT_EQ(CurlHttpUtils::loggableFilePath(wrapper), "/tmp/secret/name.bin");
    // The option is set after the wrapper was built and still takes effect, so it is read from the
    // shared request at the time of the call.
    request->getOptions()->loggingOptions = HttpRequestOptions::NO_FILE_PATH;
    EXPECT_EQ(CurlHttpUtils::loggableFilePath(wrapper), "[...]");
}

TEST(RequestModel, WrapperOfARequestWithoutOptionsLogsAndHasNoUrl) {
    // The null pointer is given its type so that the constructor taking options is chosen, not the
    // one taking a URL. The wrapper below must survive such a request and report it in the log.
    auto request = std::make_shared<Request>(std::shared_ptr<HttpRequestOptions>());
    draxellogger::LogCapture capture;
    RequestWrapper wrapper(request);
    EXPECT_TRUE(capture.contains("Invalid request with empty request options!"));
    EXPECT_EQ(wrapper.url, "");
    EXPECT_EQ(wrapper.fileOperation, HTTPFileOperation::NONE);
    EXPECT_EQ(wrapper.lastProgress, 0.0);
}

TEST(RequestModel, MultipartBufferPartKeepsItsOwnCopy) {
    MultiformRequest request("https://a.test/upload");
    char data[] = {'a', 'b', '\0', 'c'};
    request.addPartFromBuffer("blob", data, sizeof data);
    request.addPartFromString("text", "hello");
    request.addPartFromFile("file", "/tmp/f.txt", std::make_shared<HeaderList>(HeaderList{{"X-Part", "1"}}));
    // Overwriting the caller's array after the part was added proves the copy: a part that kept
    // the pointer would now read "zzzz".
    std::memset(data, 'z', sizeof data);

    const auto& parts = request.getOptions()->multiformParts;
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0]->type, MultiformPartType::FROM_BUFFER);
    ASSERT_EQ(parts[0]->bufferLength(), 4u);
    // The length is passed on both sides because of the zero in the middle; without it the texts
    // would end at "ab".
    EXPECT_EQ(std::string(parts[0]->buffer(), 4), std::string("ab\0c", 4));
    // Index 4 lies one past the four counted bytes. The part keeps a terminating zero there that
    // bufferLength() does not include.
    EXPECT_EQ(parts[0]->buffer()[4], '\0');
    EXPECT_EQ(parts[1]->type, MultiformPartType::FROM_STRING);
    EXPECT_EQ(parts[1]->content, "hello");
    EXPECT_EQ(parts[2]->type, MultiformPartType::FROM_FILE);
    EXPECT_EQ(parts[2]->filePath, "/tmp/f.txt");
    ASSERT_NE(parts[2]->headers, nullptr);
    EXPECT_EQ(parts[2]->headers->at(0).first, "X-Part");
}

TEST(RequestModel, ResponseHeaderLookUpIgnoresCaseAndFirstWins) {
    Response response;
    response.headers->push_back({"Content-Type", "text/plain"});
    // Same name in another spelling: the look-up must treat both entries as one header and return
    // the value that came first. A name that is not found gives an empty text.
    response.headers->push_back({"content-type", "text/html"});
    EXPECT_EQ(response.getHeader("content-type"), "text/plain");
    EXPECT_EQ(response.getHeader("CONTENT-TYPE"), "text/plain");
    EXPECT_EQ(response.getHeader("X-Missing"), "");
}

TEST(RequestModel, HeaderListKeepsOrderAndRefusesLineBreaks) {
    // One entry has the break in its value and one in its name. Both are left out whole, with one
    // log message each, and the good headers around them keep their order.
    auto headers = std::make_shared<HeaderList>(
        HeaderList{{"Accept", "*/*"}, {"X-Bad", "v\r\nX-Injected: 1"}, {"X-Bad\nName", "v"}, {"X-Last", "two words"}});
    draxellogger::LogCapture capture;
    CurlHeaders list(headers);
    std::vector<std::string> lines;
    for (curl_slist* item = list.getCurlHeaderList(); item != nullptr; item = item->next) lines.push_back(item->data);
    EXPECT_EQ(lines, (std::vector<std::string>{"Accept: */*", "X-Last: two words"}));
    EXPECT_EQ(capture.count("refused, header index: "), 2u);
    // No header list gives a null curl_slist, which libcurl takes as no custom headers.
    EXPECT_EQ(CurlHeaders(nullptr).getCurlHeaderList(), nullptr);
}

// The list's lines live in blocks of the libcurl allocation hooks (so the
// leftover-secret queries see them, as they saw libcurl's own copies), each
// appended line follows the others, and every byte is wiped on release.
namespace {
// Global because the release hook is a plain function and cannot carry state of its own.
std::vector<std::string> g_releasedTexts;
void copyingRelease(void* allocation) {
    // The hooks hand over header and content, already wiped.
    g_releasedTexts.emplace_back(static_cast<const char*>(allocation), malloc_usable_size(allocation));
    std::free(allocation);
}
}  // namespace

TEST(RequestModel, HeaderListLinesLiveInTheHooksBlocksAndAreWipedOnRelease) {
    {
        // The inner scope decides when the list is destroyed: after the hook is installed at its
        // end and before the hook is taken out below.
        auto headers = std::make_shared<HeaderList>(
            HeaderList{{"Authorization", "Bearer s3cr3t-h34d3r"}, {"X-Bad", "a\nb"}, {"Accept", "*/*"}});
        CurlHeaders list(headers);
        ASSERT_TRUE(list.append("X-Api-Key", "k3y-4pp3nd3d"));
        EXPECT_FALSE(list.append("X-Bad", "c\rd"));
        std::vector<std::string> lines;
        for (curl_slist* item = list.getCurlHeaderList(); item != nullptr; item = item->next)
            lines.push_back(item->data);
        EXPECT_EQ(lines, (std::vector<std::string>{"Authorization: Bearer s3cr3t-h34d3r", "Accept: */*",
                                                   "X-Api-Key: k3y-4pp3nd3d"}));
        // Shows that the query does find a live secret. Without this, the checks for absence after
        // the release would also pass if the blocks were never recorded.
        EXPECT_TRUE(draxel::netutils::libcurlRecordedBlocksContain("Bearer s3cr3t-h34d3r"));
        EXPECT_TRUE(draxel::netutils::libcurlRecordedBlocksContain("k3y-4pp3nd3d"));
        g_releasedTexts.clear();
        // Installed last, so that the blocks recorded are those given back when the list is
        // destroyed. The fatal check on append() comes earlier, so leaving the test there cannot
        // leave the hook in place.
        draxel::netutils::setLibcurlReleaseFunctionForTesting(copyingRelease);
    }
    draxel::netutils::setLibcurlReleaseFunctionForTesting(nullptr);
    EXPECT_FALSE(draxel::netutils::libcurlRecordedBlocksContain("s3cr3t-h34d3r"));
    EXPECT_FALSE(draxel::netutils::libcurlRecordedBlocksContain("k3y-4pp3nd3d"));
    ASSERT_EQ(g_releasedTexts.size(), 2u);  // the constructor's block and the appended one
    // Shorter pieces of the secrets are searched for, so a block that was wiped in part is more
    // likely to be noticed.
    for (const std::string& text : g_releasedTexts) {
        EXPECT_EQ(text.find("s3cr3t"), std::string::npos);
        EXPECT_EQ(text.find("k3y-4pp"), std::string::npos);
    }
}
