// The multipart form list and the progress callback are the older libcurl
// interfaces; their use here is deliberate.
#define CURL_DISABLE_DEPRECATION 1

#include "draxelnetutils/http/CurlHttpUtils.h"

#include <fcntl.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "draxel/Immortal.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/common/CurlLibrary.h"
#include "draxelnetutils/http/CurlOption.h"
#include "draxelnetutils/http/HttpRequestData.h"
#include "draxelnetutils/http/HttpUtils.h"
#include "draxelnetutils/http/Proxy.h"
#include "draxelnetutils/http/SslUtils.h"
#include "draxelnetutils/ip/IpUtils.h"

namespace draxel {
namespace http {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.httpclient");

// Bytes that have to pass between two progress reports: 100 * 1024. curlProgressFunction compares
// it with the distance from the last reported position.
constexpr double kProgressStep = 102400.0;
// Stands in when the options carry 0, because libcurl would take a 0 as a request for its own,
// longer default.
constexpr long kDefaultConnectionTimeoutMs = 60000;
constexpr long kDefaultLowSpeedTime = 10;

// The length comes from the reader rather than from a search for a zero byte. The result is an
// ordinary string, so whoever stores it also has the task of wiping it.
std::string plain(const SecureString& secret) {
    SecureStringReader reader;
    secret.getUnsecureString(reader);
    return std::string(reader.c_str(), reader.getBufSize());
}

// The cast to unsigned char matters: toupper is undefined for negative values, which plain char
// can hold for bytes above 127.
std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// Text made of blanks alone gives an empty string. Past that check a last non-blank must exist, so
// the length cannot wrap: "  ab " has first 2 and last 3, which gives 3 - 2 + 1 = 2 characters.
std::string trim(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Null means the request has no connection, and the callers test for it before they touch libcurl.
// The handle is borrowed from the connection and must not be cleaned up here.
CURL* handleOf(HttpRequestData& data) {
    const auto connection = data.getCurlConnection();
    return connection ? connection->getHandle() : nullptr;
}

const char* errorBufferOf(HttpRequestData& data) {
    const auto connection = data.getCurlConnection();
    return connection ? connection->getErrorBuffer() : nullptr;
}

// An allow list: a name that is not on it, such as Set-Cookie or Location, has its value replaced
// in the header dump of curlHeaderCallback. The entries have to be upper case, since the name is
// raised to upper case before the comparison.
bool isLoggableResponseHeader(const std::string& name) {
    static const char* const kShown[] = {"AGE",
                                         "CACHE-CONTROL",
                                         "CONNECTION",
                                         "CONTENT-LENGTH",
                                         "CONTENT-TYPE",
                                         "DATE",
                                         "EXPIRES",
                                         "HOST",
                                         "PRAGMA",
                                         "PROXY-AUTHENTICATE",
                                         "PROXY-CONNECTION",
                                         "RETRY-AFTER",
                                         "SERVER",
                                         "TRACKINGID",
                                         "TRANSFER-ENCODING",
                                         "USER-AGENT",
                                         "VARY",
                                         "VIA",
                                         "WWW-AUTHENTICATE",
                                         "X-CF-REQUESTID"};
    const std::string u = upper(name);
    for (const char* shown : kShown) {
        if (u == shown) return true;
    }
    return false;
}

// The separate flag is needed because CURLPROXY_HTTP is itself 0, so the returned number alone
// could not tell "HTTP" from "not recognised". configureProxy leaves the proxy type unset when
// known is false.
long proxyTypeOf(ProxyType::Type type, bool& known) {
    known = true;
    switch (type) {
        case ProxyType::HTTP:
            return CURLPROXY_HTTP;
        case ProxyType::HTTP_1_0:
            return CURLPROXY_HTTP_1_0;
        case ProxyType::SOCKS4:
            return CURLPROXY_SOCKS4;
        case ProxyType::SOCKS4A:
            return CURLPROXY_SOCKS4A;
        case ProxyType::SOCKS5:
            return CURLPROXY_SOCKS5;
        case ProxyType::SOCKS5_HOSTNAME:
            return CURLPROXY_SOCKS5_HOSTNAME;
    }
    known = false;
    return 0;
}

// A value outside the list is treated like ANY, which lets libcurl pick among the methods the
// proxy offers.
unsigned long proxyAuthOf(ProxyAuthentication::Type type) {
    switch (type) {
        case ProxyAuthentication::BASIC:
            return CURLAUTH_BASIC;
        case ProxyAuthentication::DIGEST:
            return CURLAUTH_DIGEST;
        case ProxyAuthentication::NTLM:
            return CURLAUTH_NTLM;
        case ProxyAuthentication::ANY:
        default:
            return CURLAUTH_ANY;
    }
}

// Opens the download's stream beside the target; false when that directory
// cannot take it.
bool openDownloadTemp(RequestWrapper& wrapper) {
    // The stream moves into the wrapper only after it has opened. A non-null wrapper.download
    // therefore stands for an opened stream, which prepareFiles and curlWriteCallback rely on when
    // they restart it or write to it.
    auto stream = std::make_unique<AtomicFileStream>();
    const AtomicWriteResult opened = stream->open(wrapper.filePath);
    if (!opened) {
        DLOG_WARNING(kLog, "Cannot open the download file for " << CurlHttpUtils::loggableFilePath(wrapper)
                                                                << ": error " << opened.error());
        return false;
    }
    wrapper.download = std::move(stream);
    return true;
}

// Shared by the catch blocks of the libcurl callbacks. libcurl is C code and an exception must not
// pass through it, so a failure is logged, marked on the request and then turned into the return
// value that stops the transfer. The pointer is tested because the failure may come from a call
// without a request.
void reportCallbackFailure(void* requestData, const char* which, const char* what) {
    DLOG_ERROR(kLog, "The " << which << " callback failed, aborting the transfer: " << what);
    if (requestData != nullptr) static_cast<HttpRequestData*>(requestData)->setCallbackFailed();
}

}  // namespace

// ---- configuration ----

bool CurlHttpUtils::isSetOptError(CURLcode code, const std::string& optionName, const std::string& errorText) {
    // True means the option was refused, so a caller can use the result directly as its failure
    // condition. The numeric code is logged beside the text the caller supplies.
    if (code == CURLE_OK) return false;
    DLOG_ERROR(kLog, "Failed to set option : " << optionName << " : " << static_cast<int>(code) << " " << errorText);
    return true;
}

bool CurlHttpUtils::setUrl(const std::shared_ptr<HttpRequestData>& data) {
    CURL* handle = handleOf(*data);
    const auto options = data->getOptions();
    if (handle == nullptr || !options) return false;
    // A line break inside the URL could end the request line early and start a header line of its
    // own. configureEasyRequest makes the same test on the encoded URL; this one also covers a
    // direct call.
    if (containsLineBreak(options->url)) {
        DLOG_ERROR(kLog, "Failed to set option : CURLOPT_URL : the URL holds a line break and is refused");
        return false;
    }
    return curloption::set(handle, CURLOPT_URL, "CURLOPT_URL", options->url.c_str(), errorBufferOf(*data));
}

// Replaces the whole header list of the request, including lines added to the earlier list by
// addOauthToken. A null or empty list of headers yields a null head, which tells libcurl to send
// no custom headers.
bool CurlHttpUtils::setHeaders(const std::shared_ptr<HttpRequestData>& data,
                               const std::shared_ptr<HeaderList>& headers) {
    CURL* handle = handleOf(*data);
    if (handle == nullptr) return false;
    auto list = std::make_shared<CurlHeaders>(headers);
    const bool set = curloption::set(handle, CURLOPT_HTTPHEADER, "CURLOPT_HTTPHEADER", list->getCurlHeaderList(),
                                     errorBufferOf(*data));
    // The wrapper has to own the list for as long as the handle points at it, because libcurl
    // keeps the pointer and does not copy the nodes. The assignment comes after the option call:
    // it may destroy the previous list, and by then the handle has been given the new one.
    data->getRequestWrapper().headers = list;
    return set;
}

bool CurlHttpUtils::setHeadersFromHttpRequestData(const std::shared_ptr<HttpRequestData>& data) {
    const auto options = data->getOptions();
    return setHeaders(data, options ? options->headers : nullptr);
}

bool CurlHttpUtils::addOauthToken(const std::shared_ptr<HttpRequestData>& data) {
    const auto options = data->getOptions();
    // A missing token is not an error: the request goes on without an Authorization header, and
    // the true result lets the set-up continue.
    if (!options || !options->credentials || options->credentials->token.empty()) {
        DLOG_DEBUG(kLog, "Using authentication OAUTH");
        return true;
    }
    std::string value = "Bearer " + plain(options->credentials->token);
    bool ok = false;
    RequestWrapper& wrapper = data->getRequestWrapper();
    // During set-up setHeaders has already stored a list, so the token line is appended to the
    // caller's headers. The other branch serves a call made before any list exists.
    if (wrapper.headers) {
        ok = wrapper.headers->append("Authorization", value);
        // The list may have been empty: libcurl must see its new head.
        CURL* handle = handleOf(*data);
        if (ok && handle != nullptr) {
            ok = curloption::set(handle, CURLOPT_HTTPHEADER, "CURLOPT_HTTPHEADER", wrapper.headers->getCurlHeaderList(),
                                 errorBufferOf(*data));
        }
    } else {
        ok = setHeaders(data, std::make_shared<HeaderList>(HeaderList{{"Authorization", value}}));
    }
    // By now the line has been copied into the header list, so the local string can be wiped
    // whether or not the option was accepted.
    SecureStringUtils::DraxelZeroString(value);
    DLOG_DEBUG(kLog, "Using authentication OAUTH with token");
    return ok;
}

// Overwrites the credentials in the handle once they are no longer needed. The user name is kept
// and the password becomes blanks of equal length: user "bob" with a password of four characters
// gives "bob:" and four spaces. The result is true only if there were credentials and both options
// were accepted, so a request without credentials reports false.
bool CurlHttpUtils::resetCurlPassword(const std::shared_ptr<HttpRequestData>& data) {
    CURL* handle = handleOf(*data);
    const auto options = data->getOptions();
    if (handle == nullptr || !options) return false;
    bool set = false;
    if (options->credentials) {
        std::string password = plain(options->credentials->password);
        std::string blanked = options->credentials->username + ":" + std::string(password.size(), ' ');
        set = ZARVIK_CURL_SET(handle, CURLOPT_USERPWD, blanked.c_str());
        SecureStringUtils::DraxelZeroString(password);
        SecureStringUtils::DraxelZeroString(blanked);
    }
    // The proxy password libcurl may hold goes the same way.
    return ZARVIK_CURL_SET(handle, CURLOPT_PROXYPASSWORD, "") && set;
}

// Has to run after easy_reset and before the transfer. Cookies are loaded one at a time, and a
// refused one ends the set-up with those before it still in the engine; the next call clears them.
// "ALL" is a libcurl command word that erases the cookies held in memory, not a cookie.
bool CurlHttpUtils::setCookies(const std::shared_ptr<HttpRequestData>& data) {
    CURL* handle = handleOf(*data);
    const auto options = data->getOptions();
    if (handle == nullptr || !options) return false;
    // The handle's cookie engine outlives curl_easy_reset: what an earlier
    // request's answers set is dropped, so only the caller's cookies are sent
    // and only this request's answers are reported.
    if (!curloption::set(handle, CURLOPT_COOKIEFILE, "CURLOPT_COOKIEFILE", "", errorBufferOf(*data)) ||
        !curloption::set(handle, CURLOPT_COOKIELIST, "CURLOPT_COOKIELIST", "ALL", errorBufferOf(*data))) {
        return false;
    }
    std::string names;
    for (const auto& cookie : options->cookies) {
        if (cookie.isEmpty()) continue;
        std::string line = cookie.getRawFormat();
        const bool set =
            curloption::set(handle, CURLOPT_COOKIELIST, "CURLOPT_COOKIELIST", line.c_str(), errorBufferOf(*data));
        // Wiped before the result is tested, so the failing return leaves no copy of the cookie in
        // this string either.
        SecureStringUtils::DraxelZeroString(line);
        if (!set) return false;
        // Only names are gathered for the log line; the values stay out of it.
        names += " " + cookie.getName();
    }
    if (!names.empty()) DLOG_DEBUG(kLog, "Request " << data->getRequestId() << " cookies:" << names);
    return true;
}

// Copies what the handle's cookie engine holds into the response. Cookies that setCookies loaded
// sit in the same engine and can therefore appear here too. Earlier results are dropped first, so
// a second call does not add duplicates, and a failed query leaves the stored cookies as they
// were.
bool CurlHttpUtils::storeCookies(const std::shared_ptr<HttpRequestData>& data) {
    CURL* handle = handleOf(*data);
    if (handle == nullptr) {
        DLOG_ERROR(kLog,
                   "Unable to store the cookies. The provided HttpRequestData does not own an EasyCURLConnection");
        return false;
    }
    curl_slist* list = nullptr;
    if (netutils::curl().easy_getinfo(handle, CURLINFO_COOKIELIST, &list) != CURLE_OK) {
        DLOG_WARNING(kLog, "failed to get list of cookies");
        return false;
    }
    Response& response = data->getResponse();
    if (!response.cookies.empty()) {
        DLOG_DEBUG(kLog, "removing " << response.cookies.size() << " previously stored cookies");
        response.cookies.clear();
    }
    for (curl_slist* item = list; item != nullptr; item = item->next) {
        if (item->data == nullptr) continue;
        response.cookies.emplace_back(std::string(item->data));
        // The copy in the response is made first, then libcurl's text is overwritten in place.
        // This has to happen before slist_free_all, which frees the memory without wiping it.
        SecureStringUtils::DraxelZeroMemory(item->data, std::strlen(item->data));
    }
    netutils::curl().slist_free_all(list);
    return true;
}

// Adds each part to the form chain that starts at wrapper.formPostFirst; configureEasyRequest
// hands that chain to libcurl afterwards. Null parts are skipped. A failure stops at the part
// concerned and leaves the earlier ones in the chain.
bool CurlHttpUtils::configureMultiformRequest(const std::shared_ptr<HttpRequestData>& data) {
    const auto options = data->getOptions();
    if (!options) return false;
    RequestWrapper& wrapper = data->getRequestWrapper();
    for (const auto& part : options->multiformParts) {
        if (!part) continue;
        auto headers = std::make_shared<CurlHeaders>(part->headers);
        // formadd stores the pointer to the part's header list without copying it, so the wrapper
        // keeps each list alive until the form is no longer used.
        wrapper.partHeaders.push_back(headers);
        // Part contents are never logged: name, type and size only.
        const std::size_t size = part->type == MultiformPartType::FROM_BUFFER   ? part->bufferLength()
                                 : part->type == MultiformPartType::FROM_STRING ? part->content.size()
                                                                                : 0;
        DLOG_DEBUG(kLog,
                   "Adding " << part->name << ", type " << static_cast<int>(part->type) << ", " << size << " bytes");
        CURLFORMcode code = CURL_FORMADD_OK;
        switch (part->type) {
            case MultiformPartType::FROM_FILE:
                // Only the path is taken here. libcurl opens and reads the file during the
                // transfer, so it has to exist until then, and a missing file shows up later than
                // this call.
                code = netutils::curl().formadd(&wrapper.formPostFirst, &wrapper.formPostLast, CURLFORM_COPYNAME,
                                                part->name.c_str(), CURLFORM_FILE, part->filePath.c_str(),
                                                CURLFORM_CONTENTHEADER, headers->getCurlHeaderList(), CURLFORM_END);
                break;
            case MultiformPartType::FROM_STRING:
                if (wrapper.formPostFirst == nullptr) DLOG_DEBUG(kLog, "Items are in fact null.");
                // Name and contents are both copied, so the part's string may change afterwards.
                // The explicit length keeps zero bytes inside the content; without it libcurl
                // would stop at the first one.
                code = netutils::curl().formadd(&wrapper.formPostFirst, &wrapper.formPostLast, CURLFORM_COPYNAME,
                                                part->name.c_str(), CURLFORM_COPYCONTENTS, part->content.c_str(),
                                                CURLFORM_CONTENTSLENGTH, static_cast<long>(part->content.size()),
                                                CURLFORM_CONTENTHEADER, headers->getCurlHeaderList(), CURLFORM_END);
                break;
            case MultiformPartType::FROM_BUFFER:
                // The buffer is passed by pointer and not copied: the part must keep it alive and
                // unchanged until the transfer is over. The part's name is used twice, as the
                // field name and as the file name shown to the server.
                code = netutils::curl().formadd(&wrapper.formPostFirst, &wrapper.formPostLast, CURLFORM_COPYNAME,
                                                part->name.c_str(), CURLFORM_BUFFER, part->name.c_str(),
                                                CURLFORM_BUFFERPTR, part->buffer(), CURLFORM_BUFFERLENGTH,
                                                static_cast<long>(part->bufferLength()), CURLFORM_CONTENTHEADER,
                                                headers->getCurlHeaderList(), CURLFORM_END);
                break;
            default:
                // Goes on with the next part of the loop, so a part of a type not listed is left
                // out of the form without failing the request.
                continue;
        }
        if (code != CURL_FORMADD_OK) {
            DLOG_ERROR(kLog, "Fail to add multiform part - CURLFORMcode: " << static_cast<int>(code));
            return false;
        }
    }
    return true;
}

// Takes a raw pointer because curlWriteCallback calls it with the pointer libcurl hands back.
// libcurl reports 0 as long as no response code has arrived, and that 0 is stored like a real
// code. On failure the previous statusCode stays.
bool CurlHttpUtils::getResponseCode(HttpRequestData* data) {
    CURL* handle = data != nullptr ? handleOf(*data) : nullptr;
    if (handle == nullptr) {
        DLOG_ERROR(kLog,
                   "Unable to get the response code. The provided HttpRequestData does not own an EasyCURLConnection");
        return false;
    }
    long status = 0;
    const CURLcode code = netutils::curl().easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK) {
        DLOG_WARNING(kLog, "Unable to get the response code: " << static_cast<int>(code) << " for request "
                                                               << data->formattedRequestID() << ".");
        return false;
    }
    data->getResponse().statusCode = static_cast<std::int32_t>(status);
    return true;
}

// Needs a handle that has been connected, since the addresses are those of its connection. Both
// text addresses are fetched before either response field is written, so a failed lookup leaves
// the response untouched.
bool CurlHttpUtils::getIpAddress(const std::shared_ptr<HttpRequestData>& data) {
    CURL* handle = handleOf(*data);
    if (handle == nullptr) return false;
    std::string local;
    std::string remote;
    if (!ip::IpUtils::getIpAddressesFromCurl(handle, local, remote)) return false;
    data->getResponse().localAddress = ip::IpAddress::createIpAddress(local);
    data->getResponse().destinationAddress = ip::IpAddress::createIpAddress(remote);
    return true;
}

bool CurlHttpUtils::isFileProtocol(const std::string& url) {
    return HttpUtils::extractProtocolFromHttpUrl(url) == "file";
}

// Takes the address of the caller's pointer so that it can null it after closing. A second call,
// or a call for a file that was not opened, therefore does nothing instead of closing twice.
void CurlHttpUtils::closeFile(FILE** file) {
    if (file != nullptr && *file != nullptr) {
        std::fclose(*file);
        *file = nullptr;
    }
}

// An empty path or mode returns before *file is written, so the caller's pointer keeps its value.
// A failed fopen does write it, as null.
bool CurlHttpUtils::openFile(const std::string& path, const std::string& mode, FILE** file) {
    if (path.empty() || mode.empty() || file == nullptr) return false;
    *file = std::fopen(path.c_str(), mode.c_str());
    return *file != nullptr;
}

// Measures by seeking to the end of a file opened just for this purpose. A file that cannot be
// opened gives 0, the same as an empty one; configureMethod calls this after prepareFiles has
// already shown that the file can be opened.
long CurlHttpUtils::getFileSize(const std::string& path) {
    FILE* file = nullptr;
    if (!openFile(path, "rb", &file)) {
        DLOG_WARNING(kLog, "Unable to open the file in order to get the size.");
        return 0;
    }
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    std::fseek(file, 0, SEEK_SET);
    DLOG_INFO(kLog, "file size: " << size);
    std::fclose(file);
    return size;
}

// Ends the file side of a request. An upload file is closed in either case; a download is moved
// into place only if keep is true and is otherwise thrown away. True also covers the case without
// any download, so it means that no commit failed, not that a file was written.
bool CurlHttpUtils::finishFileTransfer(HttpRequestData& data, bool keep) {
    RequestWrapper& wrapper = data.getRequestWrapper();
    closeFile(&wrapper.uploadFile);
    // Moving the stream into a local empties the wrapper on each path out of this function. A
    // second call finds no download and cannot commit twice.
    const std::unique_ptr<AtomicFileStream> download = std::move(wrapper.download);
    if (!download || !keep) return true;  // the stream's destruction removes a partial file
    if (!download->commit()) {
        // A failed commit removed the temporary file; the target is as it was.
        DLOG_WARNING(kLog, "Failed to move the downloaded file into place: " << loggableFilePath(wrapper));
        return false;
    }
    return true;
}

namespace {

// Sets one option on the request's handle; a refusal names the option and
// fails the set-up.
#define SET_OPTION(option, value)                   \
    curloption::set(handle, option, #option, value, \
                    data.getCurlConnection() != nullptr ? data.getCurlConnection()->getErrorBuffer() : nullptr)

// Bounds a redirect loop: once the chain is longer than 20 hops, libcurl ends the transfer with an
// error.
constexpr long kMaxRedirects = 20;

// The request's body as the upload libcurl reads (a PUT from memory): an upload
// keeps its method and body across 301, 302, 307 and 308 and turns into a GET
// without a body after a 303, which a custom method string would not.
size_t readBody(char* buffer, size_t size, size_t count, void* wrapperPointer) {
    auto* wrapper = static_cast<RequestWrapper*>(wrapperPointer);
    if (wrapper == nullptr) return CURL_READFUNC_ABORT;
    // Measured up to the first zero byte, the same way configureMethod computes the announced
    // size. The two must agree, or libcurl would wait for bytes that do not come or cut the body
    // short.
    const std::size_t length = std::strlen(wrapper->body.c_str());
    // The min keeps the unsigned subtraction from wrapping. For a body "abc", zero byte, "d" the
    // length is 3, yet seekUpload accepts offsets up to 5; offset 5 then gives 3 - 3 = 0 bytes
    // left.
    const std::size_t left = length - std::min(wrapper->bodyOffset, length);
    const std::size_t n = std::min(left, size * count);
    if (n != 0) std::memcpy(buffer, wrapper->body.data() + wrapper->bodyOffset, n);
    // The offset carries the position from call to call. A body of 10 bytes read through a buffer
    // of 4 gives 4, 4, 2 and then 0, which libcurl takes as the end of the upload.
    wrapper->bodyOffset += n;
    return n;
}

// A redirect that keeps the body sends it again from its start.
int seekUpload(void* wrapperPointer, curl_off_t offset, int origin) {
    auto* wrapper = static_cast<RequestWrapper*>(wrapperPointer);
    // CANTSEEK tells libcurl that it may look for another way to rewind, while FAIL ends the
    // transfer. The three cases that follow are an open upload file, an upload file not opened
    // yet, and a body in memory.
    if (wrapper == nullptr || origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
    if (wrapper->uploadFile != nullptr) {
        return std::fseek(wrapper->uploadFile, static_cast<long>(offset), SEEK_SET) == 0 ? CURL_SEEKFUNC_OK
                                                                                         : CURL_SEEKFUNC_FAIL;
    }
    if (wrapper->fileOperation == HTTPFileOperation::UPLOAD) {
        // The file is opened by the first read; nothing was read yet.
        return offset == 0 ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_CANTSEEK;
    }
    // An offset equal to the size is accepted and means the end of the body. The sign was checked
    // above, so the cast to unsigned cannot turn a negative offset into a large one.
    if (static_cast<std::uint64_t>(offset) > wrapper->body.size()) return CURL_SEEKFUNC_FAIL;
    wrapper->bodyOffset = static_cast<std::size_t>(offset);
    return CURL_SEEKFUNC_OK;
}

// Installs the callbacks with a raw pointer to the request, so the request has to live until the
// handle has finished with it. VERBOSE is needed for curlTraceCallback to be called at all. The
// connection is used without a null test because configureEasyRequest has already found its
// handle.
bool configureCallbacks(HttpRequestData& data, CURL* handle, const std::shared_ptr<Request>& request) {
    void* self = &data;
    const auto connection = data.getCurlConnection();
    bool ok = SET_OPTION(CURLOPT_HEADERFUNCTION, CurlHttpUtils::curlHeaderCallback) &&
              SET_OPTION(CURLOPT_HEADERDATA, self) &&
              SET_OPTION(CURLOPT_WRITEFUNCTION, CurlHttpUtils::curlWriteCallback) &&
              SET_OPTION(CURLOPT_WRITEDATA, self) && SET_OPTION(CURLOPT_ERRORBUFFER, connection->getErrorBuffer()) &&
              SET_OPTION(CURLOPT_DEBUGFUNCTION, CurlHttpUtils::curlTraceCallback) &&
              SET_OPTION(CURLOPT_DEBUGDATA, self) && SET_OPTION(CURLOPT_VERBOSE, 1L);
    // Progress calls are off by default in libcurl and are switched on only for a request with a
    // listener. Without one, curlProgressFunction does not run, and a cancellation is noticed only
    // when a header or a piece of the body arrives.
    if (ok && request && request->getListener()) {
        ok = SET_OPTION(CURLOPT_NOPROGRESS, 0L) &&
             SET_OPTION(CURLOPT_PROGRESSFUNCTION, CurlHttpUtils::curlProgressFunction) &&
             SET_OPTION(CURLOPT_PROGRESSDATA, self);
    }
    return ok;
}

// The file a download writes (emptied for a new round) or the file an upload
// reads (checked to be readable).
bool prepareFiles(HttpRequestData& data) {
    // Runs before the network is touched, so a target that cannot be written or a source that
    // cannot be read fails the set-up rather than the transfer. A request without a path or a file
    // operation has nothing to prepare.
    RequestWrapper& wrapper = data.getRequestWrapper();
    if (wrapper.filePath.empty() || wrapper.fileOperation == HTTPFileOperation::NONE) return true;
    if (wrapper.fileOperation == HTTPFileOperation::DOWNLOAD) {
        // A stream left from an earlier attempt is reused and emptied, so bytes from two servers
        // cannot end up in one file. If emptying fails, the stream is dropped and the request
        // refused.
        if (wrapper.download) {
            // A new round (failover): what an earlier URL sent is dropped.
            if (!wrapper.download->restart()) {
                wrapper.download.reset();
                return false;
            }
        } else if (openDownloadTemp(wrapper)) {
            DLOG_DEBUG(kLog,
                       "Successfully test-opened file with write option " << CurlHttpUtils::loggableFilePath(wrapper));
        } else {
            DLOG_ERROR(kLog, "Unable to open file to download - " << CurlHttpUtils::loggableFilePath(wrapper));
            return false;
        }
    } else if (wrapper.fileOperation == HTTPFileOperation::UPLOAD && wrapper.uploadFile == nullptr) {
        // Opens and closes the file only to test it. The handle used for the transfer is opened by
        // curlReadFileData at the first read, and a file already open is not tested again.
        FILE* probe = nullptr;
        if (!CurlHttpUtils::openFile(wrapper.filePath, "rb", &probe)) {
            DLOG_ERROR(kLog, "Unable to open file to upload - " << CurlHttpUtils::loggableFilePath(wrapper));
            return false;
        }
        DLOG_DEBUG(kLog, "Successfully test-opened file with read option " << CurlHttpUtils::loggableFilePath(wrapper));
        CurlHttpUtils::closeFile(&probe);
    }
    return true;
}

// Method and body. Redirects follow RFC 9110 15.4: 307 and 308 keep method and
// body; 301 and 302 keep them too, except that a POST becomes a GET; 303 makes
// a GET without a body of any method (libcurl's own handling of POST and of an
// upload; a custom method is replaced by the header callback).
bool configureMethod(HttpRequestData& data, CURL* handle, const HttpRequestOptions& options) {
    // Chooses the method first and then the source of the body: memory through wrapper.body, or a
    // file through the read callback. The body options are sent for POST and PUT only; DELETE and
    // OPTIONS go without one, and an unlisted method is sent as a GET.
    RequestWrapper& wrapper = data.getRequestWrapper();
    const bool uploadFromFile = !wrapper.filePath.empty() && wrapper.fileOperation == HTTPFileOperation::UPLOAD;
    // The old body is wiped before the assignment, which might otherwise release its memory with
    // the text still in it. The offset returns to 0 so that a new attempt sends the body from its
    // start.
    const auto takeBody = [&] {
        SecureStringUtils::DraxelZeroString(wrapper.body);
        wrapper.body = plain(options.body);
        wrapper.bodyOffset = 0;
    };
    // Reader, seek function and size belong together and share one user pointer. That pointer is
    // the RequestWrapper, while the write, header and progress callbacks receive the
    // HttpRequestData; each callback casts back to its own type, so the two must not be swapped.
    const auto uploadWith = [&](curl_read_callback reader, curl_off_t size) {
        return SET_OPTION(CURLOPT_READFUNCTION, reader) && SET_OPTION(CURLOPT_READDATA, &wrapper) &&
               SET_OPTION(CURLOPT_SEEKFUNCTION, seekUpload) && SET_OPTION(CURLOPT_SEEKDATA, &wrapper) &&
               SET_OPTION(CURLOPT_INFILESIZE_LARGE, size);
    };
    switch (options.method) {
        case HttpMethod::POST:
            if (!SET_OPTION(CURLOPT_POST, 1L)) return false;
            if (!uploadFromFile) {
                // Must come before the next option. libcurl keeps the POSTFIELDS pointer without
                // copying the text, so wrapper.body has to be filled first and then stay unchanged
                // until the transfer ends.
                takeBody();
                // No size given: the body is sent up to its first zero byte.
                return SET_OPTION(CURLOPT_POSTFIELDS, wrapper.body.c_str());
            } else {
                // With POSTFIELDS null, libcurl fetches the POST body through the read callback,
                // here piece by piece from the file. POSTFIELDSIZE announces the length that a
                // string body would otherwise have supplied.
                const long size = CurlHttpUtils::getFileSize(wrapper.filePath);
                return SET_OPTION(CURLOPT_POSTFIELDS, static_cast<char*>(nullptr)) &&
                       uploadWith(CurlHttpUtils::curlReadFileData, size) && SET_OPTION(CURLOPT_POSTFIELDSIZE, size);
            }
        case HttpMethod::PUT:
            // UPLOAD is what makes libcurl send a PUT. The size given to uploadWith is the length
            // announced to the server, so the reader must deliver exactly that many bytes.
            if (!SET_OPTION(CURLOPT_UPLOAD, 1L)) return false;
            if (!uploadFromFile) {
                takeBody();
                // As a POST body: up to its first zero byte.
                return uploadWith(readBody, static_cast<curl_off_t>(std::strlen(wrapper.body.c_str())));
            }
            return uploadWith(CurlHttpUtils::curlReadFileData, CurlHttpUtils::getFileSize(wrapper.filePath));
        case HttpMethod::DELETE:
            // A custom string replaces only the method word. libcurl otherwise treats the request
            // as the GET that easy_reset left as the default, which is why the string has to be
            // dropped after a 303.
            return SET_OPTION(CURLOPT_CUSTOMREQUEST, "DELETE");
        case HttpMethod::OPTIONS:
            return SET_OPTION(CURLOPT_CUSTOMREQUEST, "OPTIONS");
        case HttpMethod::GET:
        default:
            return SET_OPTION(CURLOPT_HTTPGET, 1L);
    }
}

bool configureAuthentication(const std::shared_ptr<HttpRequestData>& shared, CURL* handle,
                             const HttpRequestOptions& options) {
    // authType 1 selects Basic and 4 selects NTLM, both with the password in USERPWD if there are
    // credentials. Type 3 adds a bearer line to the header list instead and therefore depends on
    // setHeaders having run. Any other value, or 3 without credentials, adds nothing and counts as
    // success.
    HttpRequestData& data = *shared;
    const auto credentials = options.credentials;
    if (options.authType == 1 || options.authType == 4) {
        if (!SET_OPTION(CURLOPT_HTTPAUTH, options.authType == 1 ? CURLAUTH_BASIC : CURLAUTH_NTLM)) return false;
        if (credentials) {
            std::string userPassword = credentials->username + ":" + plain(credentials->password);
            const bool set = SET_OPTION(CURLOPT_USERPWD, userPassword.c_str());
            // libcurl has made its own copy of the string by now, so this one is wiped before the
            // result is tested. resetCurlPassword later replaces the copy in the handle.
            SecureStringUtils::DraxelZeroString(userPassword);
            if (!set) return false;
        }
        DLOG_DEBUG(kLog, "Using authentication " << (options.authType == 1 ? "HTTP_BASIC" : "NTLM")
                                                 << (credentials ? " with credentials" : ""));
    } else if (options.authType == 3 && credentials) {
        return CurlHttpUtils::addOauthToken(shared);
    }
    return true;
}

bool configureProxy(HttpRequestData& data, CURL* handle, const HttpRequestOptions& options,
                    const std::shared_ptr<Proxy>& proxy) {
    if (!proxy || proxy->getURL().empty()) {
        // Only the proxy the request chose is used, never one from libcurl's
        // own environment variables.
        return SET_OPTION(CURLOPT_PROXY, "");
    }
    DLOG_DEBUG(kLog, "Proxy set, comparing the host to the proxy bypass list");
    ProxyBypassReader bypass(proxy->getBypassList());
    if (!bypass.isProxyRequired(HttpUtils::extractHostFromHttpUrl(options.url))) return true;
    DLOG_DEBUG(kLog, "Configuring proxy data for request " << data.getRequestId() << ": " << proxy->serialize());
    // SEPARATE keeps the request's own headers, an Authorization line among them, out of the
    // CONNECT sent to the proxy. The null list then states that the proxy gets no custom headers
    // either.
    if (!SET_OPTION(CURLOPT_PROXY, proxy->getURL().c_str()) || !SET_OPTION(CURLOPT_HEADEROPT, CURLHEADER_SEPARATE) ||
        !SET_OPTION(CURLOPT_PROXYHEADER, static_cast<curl_slist*>(nullptr))) {
        return false;
    }
    std::string withScheme = proxy->getURL();
    if (withScheme.find("://") == std::string::npos) withScheme = "http://" + withScheme;
    const bool defaultPort = HttpUtils::extractPortFromHttpUrl(withScheme) == 0;
    if (defaultPort && !SET_OPTION(CURLOPT_PROXYPORT, 80L)) return false;
    bool known = false;
    const long type = proxyTypeOf(proxy->getProxyType(), known);
    if (known && !SET_OPTION(CURLOPT_PROXYTYPE, type)) return false;
    std::string password = plain(proxy->getPassword());
    const bool credentials = SET_OPTION(CURLOPT_PROXYUSERNAME, proxy->getUsername().c_str()) &&
                             SET_OPTION(CURLOPT_PROXYPASSWORD, password.c_str());
    // Wiped between the calls and the test of their result, so the refused case does not leave the
    // password behind either.
    SecureStringUtils::DraxelZeroString(password);
    if (!credentials || !SET_OPTION(CURLOPT_PROXYAUTH, proxyAuthOf(proxy->getProxyAuthenticationType()))) {
        return false;
    }
    DLOG_INFO(kLog, "Request " << data.getRequestId() << " proxy configuration:"
                               << " URL '" << loggableProxyUrl(proxy->getURL()) << "'."
                               << (defaultPort ? " Use default proxy port 80." : "") << " Set authentication.");
    return true;
}

// Redirects, connection reuse, slow transfers.
bool configureConnection(HttpRequestData& data, CURL* handle, const HttpRequestOptions& options,
                         const std::shared_ptr<Proxy>& proxy) {
    if (options.followRedirects &&
        (!SET_OPTION(CURLOPT_FOLLOWLOCATION, 1L) || !SET_OPTION(CURLOPT_MAXREDIRS, kMaxRedirects))) {
        return false;
    }
    if (options.forbidReuse) {
        if (!SET_OPTION(CURLOPT_FORBID_REUSE, 1L)) return false;
        DLOG_INFO(kLog, "Setting curl option CURLOPT_FORBID_REUSE to true");
    }
    // Applies to file transfers only. A limit of 1 byte per second catches a transfer that has
    // practically stopped, and lowSpeedTime is how many seconds that may last before libcurl gives
    // up: 10 if the options hold 0. A slow but moving transfer is left alone.
    if (data.getRequestWrapper().fileOperation != HTTPFileOperation::NONE) {
        const long lowSpeedTime = options.lowSpeedTime != 0 ? options.lowSpeedTime : kDefaultLowSpeedTime;
        DLOG_DEBUG(kLog, "Setting low transfer speed timeout value in seconds to : " << lowSpeedTime);
        if (!SET_OPTION(CURLOPT_LOW_SPEED_LIMIT, 1L) || !SET_OPTION(CURLOPT_LOW_SPEED_TIME, lowSpeedTime)) {
            return false;
        }
    }
    // A kept-alive connection was verified for one set of TLS requirements;
    // libcurl does not compare them, so the handle keeps one connection only
    // and a request whose requirements differ gets a new one. A connection
    // that carried a password is kept for the same host and credentials
    // only: the basic client replaces the handle before a transfer of
    // another identity; the multi client's shared stack keeps none.
    const auto connection = data.getCurlConnection();
    // Joins everything the certificate check depends on into one comparable text. Versions 6,
    // model 1, no provided identity, no display name, a verifier at address 4096 and identifiers a
    // and b give "6|1|0||4096|a|b". The verifier counts by address, so another verifier object
    // makes the text differ even if it would judge alike. A new option that affects the check has
    // to be added here.
    std::string requirements = std::to_string(options.acceptableTlsVersions) + "|" +
                               std::to_string(static_cast<int>(options.certIdentityValidationModel)) + "|" +
                               (options.useProvidedIdentity ? "1" : "0") + "|" + options.identifierToDisplay + "|" +
                               std::to_string(reinterpret_cast<std::uintptr_t>(data.getSSLData().certVerifier.get()));
    for (const auto& identity : options.referenceIdentifiers) requirements += "|" + identity;
    if (!SET_OPTION(CURLOPT_MAXCONNECTS, 1L)) return false;
    if (HttpUtils::extractProtocolFromHttpUrl(options.url) == "https" &&
        requirements != connection->getTlsRequirements()) {
        // A handle new to these requirements never takes a connection another
        // handle (of a shared multi stack) verified for other ones.
        if (!SET_OPTION(CURLOPT_FRESH_CONNECT, 1L)) return false;
    }
    // Stored only after the comparison above; the other way round the texts would always match and
    // no fresh connection would be asked for. It is stored for plain http too, and regardless of
    // how the transfer ends.
    connection->setTlsRequirements(requirements);
    // Counts a password sent to the server by Basic or NTLM and a password for the proxy. A bearer
    // token is not counted, since it travels as a header of each single request and does not
    // authenticate the connection.
    const bool carriesPassword = (options.credentials && (options.authType == 1 || options.authType == 4)) ||
                                 (proxy && !proxy->getPassword().empty());
    // The basic client names the identity of its handle's connection (the
    // handle is renewed for another one); without that name, a connection
    // that carried a password goes with its transfer.
    return !carriesPassword || !connection->getIdentity().empty() || SET_OPTION(CURLOPT_FORBID_REUSE, 1L);
}

// libcurl's own host name check is off because curlSSLCallback installs SslUtils::verifyCb, which
// then decides about the certificate. That callback must therefore stay in place whenever these
// options are used. The session cache is off because a resumed TLS session skips the certificate
// step, and the callback would not be asked.
bool configureTls(HttpRequestData& data, CURL* handle) {
    // The chain is judged by the application verifier alone: libcurl loads
    // no CA bundle of its own for each new connection.
    return SET_OPTION(CURLOPT_SSL_SESSIONID_CACHE, 0L) && SET_OPTION(CURLOPT_CAINFO, static_cast<char*>(nullptr)) &&
           SET_OPTION(CURLOPT_CAPATH, static_cast<char*>(nullptr)) && SET_OPTION(CURLOPT_SSL_VERIFYHOST, 0L) &&
           SET_OPTION(CURLOPT_SSL_CTX_FUNCTION, CurlHttpUtils::curlSSLCallback) &&
           SET_OPTION(CURLOPT_SSL_CTX_DATA, static_cast<void*>(&data));
}

bool configureTimeouts(HttpRequestData& data, CURL* handle, const HttpRequestOptions& options) {
    const long connectionTimeout =
        options.connectionTimeout != 0 ? options.connectionTimeout : kDefaultConnectionTimeoutMs;
    // NOSIGNAL stops libcurl from using signals for its timeouts, which would be unsuited to a
    // process with several threads. A transferTimeout of 0 is passed on as it is and means no
    // limit to libcurl, unlike a connectionTimeout of 0, which was replaced by 60000 above.
    if (!SET_OPTION(CURLOPT_NOSIGNAL, 1L) || !SET_OPTION(CURLOPT_CONNECTTIMEOUT_MS, connectionTimeout) ||
        !SET_OPTION(CURLOPT_TIMEOUT_MS, static_cast<long>(options.transferTimeout))) {
        return false;
    }
    DLOG_DEBUG(kLog, "Request " << data.getRequestId() << " configured with: connection timeout " << connectionTimeout
                                << " msec, transfer timeout " << options.transferTimeout << " msec");
    return true;
}

#undef SET_OPTION

}  // namespace

// Prepares the handle for one attempt and may be called again for another URL. The first step that
// fails ends the set-up with false, and options set until then stay on the handle, so a handle
// must not be used for a transfer after a false result.
bool CurlHttpUtils::configureEasyRequest(const std::shared_ptr<HttpRequestData>& data) {
    const auto options = data ? data->getOptions() : nullptr;
    if (!options) return false;
    const auto request = data->getRequest();
    DLOG_INFO(kLog, "*-----* Configuring request " << data->getRequestId() << " " << options->methodName() << " "
                                                   << loggableUrl(*options));
    CURL* handle = handleOf(*data);
    if (handle == nullptr) {
        DLOG_ERROR(kLog,
                   "Unable to configure the easy request. The provided HttpRequestData does not own an "
                   "EasyCURLConnection");
        return false;
    }
    // Clears the options of the previous request but keeps live connections and cookies. Each
    // option this request needs must therefore be set again below, and setCookies has to empty the
    // cookie engine itself.
    netutils::curl().easy_reset(handle);
    // The header list comes first because addOauthToken appends to it later. The callbacks follow
    // early so that the error buffer is already in place when the remaining options are set.
    if (!setHeadersFromHttpRequestData(data) || !configureCallbacks(*data, handle, request)) return false;

    // The encoded form is written back into the options, since the steps below read the URL from
    // there: setUrl, the proxy bypass test and the check for https. The line break test comes
    // after this, on the text that will be sent.
    const std::string encoded = HttpUtils::encodeForHttp(options->url);
    if (encoded != options->url) {
        options->url = encoded;
        DLOG_DEBUG(kLog, "Encoded URL: " << loggableUrl(*options));
    }
    if (containsLineBreak(options->url)) {
        DLOG_ERROR(kLog, "The URL of request " << data->getRequestId() << " holds a line break and is refused");
        return false;
    }
    const std::shared_ptr<Proxy> proxy = request ? request->getProxy() : nullptr;
    // The order counts: prepareFiles proves that an upload file can be opened before
    // configureMethod asks for its size, and authentication needs the header list set above.
    if (!setUrl(data) || !prepareFiles(*data) || !configureMethod(*data, handle, *options) ||
        !configureAuthentication(data, handle, *options) || !configureProxy(*data, handle, *options, proxy)) {
        return false;
    }
    RequestWrapper& wrapper = data->getRequestWrapper();
    // Comes after configureMethod because HTTPPOST also turns the request into a multipart POST,
    // and the later option decides. With parts present, the method and body chosen before give way
    // to the form.
    if (!options->multiformParts.empty()) {
        if (!configureMultiformRequest(data) ||
            !curloption::set(handle, CURLOPT_HTTPPOST, "CURLOPT_HTTPPOST", wrapper.formPostFirst)) {
            return false;
        }
    }
    return configureConnection(*data, handle, *options, proxy) && configureTls(*data, handle) && setCookies(data) &&
           configureTimeouts(*data, handle, *options);
}

// ---- body, upload, progress, TLS ----

size_t CurlHttpUtils::curlWriteCallback(char* bytes, size_t size, size_t count, void* requestData) {
    // Takes one piece of the answer's body at a time and sends it either to memory or to the
    // download stream. libcurl continues only if the returned number equals the size of the piece,
    // so each early return of 0 ends the transfer with a write error. The catch blocks lead to the
    // same result.
    try {
        auto* data = static_cast<HttpRequestData*>(requestData);
        if (data == nullptr) {
            DLOG_WARNING(kLog, "Private user object is NULL.");
            return 0;
        }
        const auto request = data->getRequest();
        if (request && request->isCancelled()) {
            DLOG_INFO(kLog,
                      "Request " << data->formattedRequestID() << " has been canceled, not processing the response.");
            return 0;
        }
        // The code is read again for each piece, because the choice between file and memory below
        // depends on it. A failed query is only logged, and the choice then uses the code stored
        // before.
        if (!getResponseCode(data)) {
            DLOG_WARNING(kLog, "Failed to get the response code for request " << data->formattedRequestID() << ".");
        }
        const size_t total = size * count;
        RequestWrapper& wrapper = data->getRequestWrapper();
        Response& response = data->getResponse();
        // The body stops at the caller's limit: a longer answer is never held whole.
        const auto bodyFits = [&]() {
            // A limit of 0 means no limit. With a limit of 1000 and 900 bytes held, a piece of 100
            // still fits and one of 101 stops the transfer before anything is appended. Bytes
            // written to a file are not counted.
            const auto options = data->getOptions();
            const std::uint64_t limit = options ? options->maxResponseBodyBytes : 0;
            if (limit == 0 || response.body.size() + total <= limit) return true;
            DLOG_WARNING(kLog, "The answer to request " << data->formattedRequestID() << " is longer than the " << limit
                                                        << " bytes its caller accepts, transfer stopped.");
            return false;
        };
        if (wrapper.fileOperation != HTTPFileOperation::DOWNLOAD || wrapper.filePath.empty()) {
            if (!bodyFits()) return 0;
            response.body.append(bytes, total);
        } else {
            // prepareFiles normally left an open stream here. If there is none, it is opened on
            // demand, so the write below can use it without another test.
            if (!wrapper.download && !openDownloadTemp(wrapper)) {
                DLOG_WARNING(kLog, "For request " << data->formattedRequestID() << ", unable to open the file '"
                                                  << loggableFilePath(wrapper) << "' for writing, aborting transfer.");
                return 0;
            }
            // Only status 200 reaches the file; a 404 page, or any other code, is kept in memory
            // where the caller can read the server's message. A file URL is exempt because it has
            // no HTTP status to compare.
            if (response.statusCode != 200 && !isFileProtocol(wrapper.url)) {
                DLOG_WARNING(kLog, "The request " << data->formattedRequestID()
                                                  << " has chosen to write data to a file but the response code "
                                                     "indicated an error, appending the data to the response body "
                                                     "instead.");
                if (!bodyFits()) return 0;
                response.body.append(bytes, total);
            } else if (!wrapper.download->write(bytes, total)) {
                // A failed write removed the partial file.
                DLOG_WARNING(kLog, "Failed to write data to file '" << loggableFilePath(wrapper)
                                                                    << "'. Removing the file and aborting transfer.");
                wrapper.download.reset();
                return 0;
            }
        }
        // The piece has been copied or written by now, so libcurl's buffer can be wiped. Doing
        // this earlier would store zeros.
        SecureStringUtils::DraxelZeroMemory(bytes, total);
        // libcurl passes a size of 1 to write callbacks, so count is the number of bytes.
        data->addBytesReceived(static_cast<std::uint32_t>(count));
        return total;
    } catch (const std::exception& e) {
        reportCallbackFailure(requestData, "write", e.what());
    } catch (...) {
        reportCallbackFailure(requestData, "write", "unknown exception");
    }
    return 0;
}

size_t CurlHttpUtils::curlReadFileData(char* buffer, size_t size, size_t count, void* wrapperPointer) {
    auto* wrapper = static_cast<RequestWrapper*>(wrapperPointer);
    try {
        // The file is opened at the first read and stays open in the wrapper, so its position
        // carries over to the next call. seekUpload rewinds the same file, and finishFileTransfer
        // closes it.
        if (wrapper == nullptr) return CURL_READFUNC_ABORT;
        if (wrapper->uploadFile == nullptr && !openFile(wrapper->filePath, "rb", &wrapper->uploadFile)) {
            DLOG_WARNING(
                kLog, "Unable to open the file " << loggableFilePath(*wrapper) << " for reading, aborting transfer.");
            return CURL_READFUNC_ABORT;
        }
        // The error mark stays on the stream, so after an fread that failed in an earlier call
        // this one aborts instead of reading on.
        if (std::ferror(wrapper->uploadFile) != 0) return CURL_READFUNC_ABORT;
        const size_t items = std::fread(buffer, size, count, wrapper->uploadFile);
        return size * items;
    } catch (...) {
        DLOG_ERROR(kLog, "The read callback failed, aborting the transfer");
    }
    return CURL_READFUNC_ABORT;
}

int CurlHttpUtils::curlProgressFunction(void* requestData, double downloadTotal, double downloadNow, double uploadTotal,
                                        double uploadNow) {
    try {
        auto* data = static_cast<HttpRequestData*>(requestData);
        if (data == nullptr) {
            DLOG_WARNING(kLog, "Private user object is NULL.");
            return 0;
        }
        const auto request = data->getRequest();
        if (!request) return 0;
        // This is the way to cancel a transfer on which no data arrives, since libcurl calls the
        // progress function even while it is idle. A nonzero return makes it abort.
        if (request->isCancelled()) {
            DLOG_INFO(kLog, "Cancelling request " << data->formattedRequestID() << " to URL " << loggableUrl(*request));
            return 1;
        }
        RequestWrapper& wrapper = data->getRequestWrapper();
        const bool upload = wrapper.fileOperation == HTTPFileOperation::UPLOAD;
        const double total = upload ? uploadTotal : downloadTotal;
        const double now = upload ? uploadNow : downloadNow;
        // Reports after each full step and once more at the end. For 150000 bytes, 50000 is not
        // reported, 110000 is, and 150000 is only 40000 further but equals the total, so it is. A
        // repeated call at 150000 is silent because it equals lastProgress. An unknown total is 0
        // and leaves only the step rule.
        if (now - wrapper.lastProgress >= kProgressStep || (total > 0 && now == total && now != wrapper.lastProgress)) {
            wrapper.lastProgress = now;
            if (const auto listener = request->getListener()) {
                // The listener runs inside the transfer and holds it up while it works. An
                // exception it throws is caught below and ends the transfer.
                listener->onProgressUpdated(data->getRequestId(), ProgressData{total, now});
            }
        }
        return 0;
    } catch (const std::exception& e) {
        reportCallbackFailure(requestData, "progress", e.what());
    } catch (...) {
        reportCallbackFailure(requestData, "progress", "unknown exception");
    }
    return 1;
}

CURLcode CurlHttpUtils::curlSSLCallback(CURL* handle, void* sslContext, void* requestData) {
    // libcurl calls this for a new TLS connection, before the handshake and after its own set-up
    // of the context, so what is set here has the last word. Any result other than CURLE_OK makes
    // the connection fail.
    try {
        auto* data = static_cast<HttpRequestData*>(requestData);
        auto* context = static_cast<SSL_CTX*>(sslContext);
        if (data == nullptr || context == nullptr) return CURLE_SSL_CONNECT_ERROR;
        const auto options = data->getOptions();
        SSL_CTX_set_options(context,
                            OpenSSLOptions::getOptions(options ? options->acceptableTlsVersions : kAllTlsVersions));
        SSLData& ssl = data->getSSLData();
        char* effective = nullptr;
        // The effective URL is the one being fetched now, so after a redirect it names the new
        // host. If it cannot be read, the names stay unfilled, but the verify callback is still
        // installed below.
        if (netutils::curl().easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK) {
            DLOG_WARNING(kLog, "Failed to get last url from Curl");
        } else if (effective == nullptr) {
            DLOG_ERROR(kLog, "fqdn not set");
        } else {
            const std::string host = HttpUtils::extractHostFromHttpUrl(effective);
            DLOG_DEBUG(kLog, "fqdn : " << host);
            // Only empty fields are filled, so a name the caller supplied wins.
            // clearIdentityInformationOnRedirect empties them, which lets the next handshake take
            // the new host.
            if (ssl.identifierToDisplay.empty()) {
                ssl.identifierToDisplay = host;
                ssl.displayFromUrl = true;
            }
            if (ssl.referenceIdentifier.empty()) {
                ssl.referenceIdentifier = host;
                // The reference counts as taken from the URL only if the caller gave no
                // identifiers of its own; the host is stored in either case.
                if (ssl.customReferenceIdentifiers.empty()) ssl.referenceFromUrl = true;
            }
        }
        // Replaces OpenSSL's own check of the certificate chain. The context keeps a plain pointer
        // to the SSLData, so the request must outlive the handshake.
        SSL_CTX_set_cert_verify_callback(context, SslUtils::verifyCb, &ssl);
        return CURLE_OK;
    } catch (const std::exception& e) {
        reportCallbackFailure(requestData, "TLS set-up", e.what());
    } catch (...) {
        reportCallbackFailure(requestData, "TLS set-up", "unknown exception");
    }
    return CURLE_SSL_CONNECT_ERROR;
}

// ---- headers and trace ----

bool CurlHttpUtils::isValidCurlString(const char* data, size_t size, size_t count) {
    // Tested before a string is built from the raw pointer. The CR LF that ends a header block is
    // exactly two bytes long and passes.
    if (data == nullptr || size == 0 || count == 0 || size * count < 2) return false;
    const std::string text(data, size * count);
    return !text.empty() && text != " ";
}

std::pair<std::string, std::string> CurlHttpUtils::buildHeaderPair(const std::string& line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) return {line, std::string()};
    std::size_t start = colon + 1;
    std::size_t end = line.size();
    while (start < end && (line[start] == ' ' || line[start] == '\t')) ++start;
    while (end > start && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
    return {line.substr(0, colon), line.substr(start, end - start)};
}

// Called when a Location header arrives and redirects are followed. Emptied fields are not
// refilled here: curlSSLCallback fills them from the effective URL at the next handshake, so the
// new server is checked under its own name and not the old one.
void CurlHttpUtils::clearIdentityInformationOnRedirect(HttpRequestData& data) {
    SSLData& ssl = data.getSSLData();
    const auto options = data.getOptions();
    if (!ssl.identifierToDisplay.empty()) {
        DLOG_INFO(kLog, "resetting the identifier to display on redirect");
        ssl.identifierToDisplay.clear();
        ssl.displayFromUrl = false;
    }
    if (!ssl.referenceIdentifier.empty()) {
        DLOG_INFO(kLog, "resetting the server Curl FQDN on redirect");
        ssl.referenceIdentifier.clear();
    }
    // Under strict matching with provided identities, the caller's list stays valid for the
    // redirect target as well. In the other cases the list is dropped, and since it is then empty,
    // the next handshake marks the reference as taken from the URL.
    if (options && options->certIdentityValidationModel == IdentityMatchModel::STRICT_MATCH &&
        options->useProvidedIdentity) {
        DLOG_INFO(kLog,
                  "certIdentityValidationModel is set to STRICT and custom identities have been provided, the "
                  "identity information will not be cleared on redirect");
    } else if (!ssl.customReferenceIdentifiers.empty()) {
        DLOG_INFO(kLog,
                  "custom reference identifiers were specified, but the server hostname will be used as the request "
                  "has been redirected");
        ssl.referenceFromUrl = false;
        ssl.customReferenceIdentifiers.clear();
        ssl.referenceIdentifier.clear();
    }
}

namespace {

// libcurl repeats a custom method string (DELETE, OPTIONS) on every request it
// follows; after a 303 the next request is a GET. The string is dropped here,
// before libcurl builds that request.
void turnCustomMethodIntoGetAfter303(HttpRequestData& data, const std::string& statusLine) {
    const auto options = data.getOptions();
    if (!options || !options->followRedirects) return;
    if (options->method != HttpMethod::DELETE && options->method != HttpMethod::OPTIONS) return;
    // In "HTTP/1.1 303 See Other" the first space is at index 8, so the three characters from
    // index 9 are the code. A line with no space is left alone.
    const std::size_t space = statusLine.find(' ');
    if (space == std::string::npos || statusLine.compare(space + 1, 3, "303") != 0) return;
    CURL* handle = handleOf(data);
    // A null string removes the custom method, and libcurl falls back to the GET underneath it.
    if (handle != nullptr && ZARVIK_CURL_SET(handle, CURLOPT_CUSTOMREQUEST, static_cast<char*>(nullptr))) {
        DLOG_DEBUG(kLog, "Request " << data.formattedRequestID() << " follows a 303 with a GET");
    }
}

}  // namespace

size_t CurlHttpUtils::curlHeaderCallback(char* bytes, size_t size, size_t count, void* requestData) {
    // Computed outside the try block so that each path can return it. Returning total lets the
    // transfer go on, even for input that is ignored; 0 aborts it and is used for a cancelled
    // request and for exceptions.
    const size_t total = size * count;
    try {
        auto* data = static_cast<HttpRequestData*>(requestData);
        if (data == nullptr) {
            DLOG_WARNING(kLog, "Private user object is NULL.");
            return total;
        }
        if (!isValidCurlString(bytes, size, count)) {
            DLOG_WARNING(kLog, "The string libCURL provided is invalid.");
            return total;
        }
        const auto request = data->getRequest();
        if (request && request->isCancelled()) {
            DLOG_INFO(kLog,
                      "Request " << data->formattedRequestID() << " has been canceled, not processing the header.");
            return 0;
        }
        std::string line(bytes, total);
        Response& response = data->getResponse();
        // The empty line ends a header block. The headers are only logged here and stay in the
        // response, since a further block may follow or this may be the final one.
        if (line == "\r\n" || line == "\n") {
            if (kLog.isEnabled(draxellogger::Level::Debug)) {
                std::string all;
                // An empty value is shown as redacted too, even under a name on the allow list.
                for (const auto& h : *response.headers) {
                    all += "\n" + h.first + ": " +
                           (isLoggableResponseHeader(h.first) && !h.second.empty() ? h.second
                                                                                   : std::string("Redacted by client"));
                }
                DLOG_DEBUG(kLog,
                           "Request " << data->formattedRequestID() << " got CR-LF pair.  Accumulated headers:" << all);
            }
            return total;
        }
        // A line ends with CR LF or a bare LF.
        if (!line.empty() && line.back() == '\n') line.pop_back();
        // Removed after the LF, because the CR stands before it. A bare LF simply finds nothing to
        // remove here.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() < 1) {
            DLOG_WARNING(kLog, "Got header line with unexpected length " << total);
            return total;
        }
        // For "X-A: one" followed by a line of a tab and "two", the stored value becomes "one
        // two". This has to come before the colon test, since a continuation may contain a colon
        // and would be taken for a new header. Without an earlier header there is nothing to
        // continue, and the line is handled like any other.
        if ((line[0] == ' ' || line[0] == '\t') && !response.headers->empty()) {
            // A folded line continues the previous header's value, joined
            // with one space.
            const std::string more = trim(line);
            std::string& value = response.headers->back().second;
            if (!more.empty()) value += value.empty() ? more : " " + more;
            return total;
        }
        if (line.find(':') == std::string::npos) {
            if (line.rfind("HTTP", 0) == 0) {
                DLOG_DEBUG(kLog, "Request " << data->formattedRequestID() << " got status line: " << line);
                turnCustomMethodIntoGetAfter303(*data, line);
                // One transfer can bring several header blocks, for example an interim answer, a
                // proxy's reply or a redirect. Clearing at each status line leaves only the last
                // block for the caller. redirectLocations is a separate list and is not cleared,
                // so it collects the whole chain.
                if (!response.headers->empty()) {
                    DLOG_DEBUG(kLog, "For request " << data->formattedRequestID() << ", removing "
                                                    << response.headers->size()
                                                    << " previous headers because a new response is starting");
                    response.headers->clear();
                }
            }
            return total;
        }
        auto header = buildHeaderPair(line);
        response.headers->push_back(header);
        // Header names are not case sensitive, hence the comparison in upper case. The target is
        // recorded even if redirects are not followed, but the identity data is cleared only if
        // libcurl will go there itself.
        if (upper(header.first) == "LOCATION") {
            response.redirectLocations->push_back(header.second);
            const auto options = data->getOptions();
            if (options && options->followRedirects) clearIdentityInformationOnRedirect(*data);
        }
        return total;
    } catch (const std::exception& e) {
        reportCallbackFailure(requestData, "header", e.what());
    } catch (...) {
        reportCallbackFailure(requestData, "header", "unknown exception");
    }
    return 0;
}

// The keys are pieces of libcurl's verbose messages and have to match them exactly, blanks
// included. getResolvedIp, getSslVersion and getCipherSuite also cut the text relative to these
// keys, so a changed key shifts what they return.
std::string CurlHttpUtils::getPhaseKey(RequestPhase::Phase phase) {
    switch (phase) {
        case RequestPhase::ABOUT_TO_CONNECT:
            return "About to ";
        case RequestPhase::TRYING:
            return "  Trying ";
        case RequestPhase::CONNECTED:
            return "Connected";
        case RequestPhase::CLIENT_HELLO:
            return "handshake, Client hello";
        case RequestPhase::SSL_CONNECTED:
            return "SSL connection using";
        case RequestPhase::SERVER_AUTH:
            return "Server auth using ";
        case RequestPhase::PROXY_AUTH:
            return "Proxy auth using ";
        case RequestPhase::CONNECTION:
            return "Connectio";
        default:
            return "Unknown phase";
    }
}

// Built once, at the first call; C++ makes that initialisation safe across threads. The keys come
// from getPhaseKey so that both directions agree. A new phase needs an entry in the list here as
// well as a key there, or text will not be matched to it.
const CurlHttpUtils::PhaseMap& CurlHttpUtils::getPhaseMap() {
    static const draxel::Immortal<PhaseMap> map([] {
        PhaseMap m;
        for (RequestPhase::Phase p : {RequestPhase::ABOUT_TO_CONNECT, RequestPhase::TRYING, RequestPhase::CONNECTED,
                                      RequestPhase::CLIENT_HELLO, RequestPhase::SSL_CONNECTED, RequestPhase::CONNECTION,
                                      RequestPhase::SERVER_AUTH, RequestPhase::PROXY_AUTH}) {
            m.emplace(getPhaseKey(p), p);
        }
        return m;
    }());
    return *map;
}

CurlHttpUtils::RequestPhase::Phase CurlHttpUtils::matchPhaseFromInfoData(const std::string& text) {
    if (text.empty()) return RequestPhase::UNKNOWN_PHASE;
    // The key may stand anywhere in the text and the case has to match. A text that contains two
    // keys gets the phase of whichever entry the map yields first.
    for (const auto& entry : getPhaseMap()) {
        if (entry.first.size() <= text.size() && text.find(entry.first) != std::string::npos) return entry.second;
    }
    return RequestPhase::UNKNOWN_PHASE;
}

// Only text lines need a look at their content; for the other kinds the type alone decides.
// curlTraceCallback passes on text lines only, so it does not reach those other cases.
CurlHttpUtils::RequestPhase::Phase CurlHttpUtils::matchPhase(const std::pair<curl_infotype, std::string>& line) {
    switch (line.first) {
        case CURLINFO_TEXT:
            return matchPhaseFromInfoData(line.second);
        case CURLINFO_HEADER_IN:
            return RequestPhase::HEADER_IN;
        case CURLINFO_HEADER_OUT:
            return RequestPhase::HEADER_OUT;
        case CURLINFO_DATA_IN:
            return RequestPhase::DATA_IN;
        case CURLINFO_DATA_OUT:
            return RequestPhase::DATA_OUT;
        case CURLINFO_SSL_DATA_IN:
            return RequestPhase::SSL_DATA_IN;
        case CURLINFO_SSL_DATA_OUT:
            return RequestPhase::SSL_DATA_OUT;
        default:
            return RequestPhase::UNKNOWN_PHASE;
    }
}

int CurlHttpUtils::curlTraceCallback(CURL*, curl_infotype type, char* bytes, size_t size, void* requestData) {
    try {
        if (type != CURLINFO_TEXT) return 0;  // only text lines are classified and logged
        // libcurl's data is not zero-terminated, so the given size sets the length.
        std::string text(bytes != nullptr ? bytes : "", bytes != nullptr ? size : 0);
        const RequestPhase::Phase phase = matchPhase({type, text});
        // Removing the final newline lets an ordinary message pass the line break test below. A
        // text with a break inside is not logged, since it would spread over several log lines.
        if (!text.empty() && text.back() == '\n') text.pop_back();
        auto* data = static_cast<HttpRequestData*>(requestData);
        const std::string id = data != nullptr ? data->formattedRequestID() : std::string("#?");
        if (kLog.isEnabled(draxellogger::Level::Debug) && !containsLineBreak(text)) {
            switch (phase) {
                case RequestPhase::TRYING:
                    DLOG_DEBUG(kLog, "Request " << id << " pre connect phase: '" << text << "'");
                    break;
                case RequestPhase::CONNECTED:
                    DLOG_DEBUG(kLog, "Request " << id << " post connect phase: '" << text << "'");
                    break;
                case RequestPhase::CLIENT_HELLO:
                    DLOG_DEBUG(kLog, "Request " << id << " SSL handshake phase: '" << text << "'");
                    break;
                case RequestPhase::SSL_CONNECTED:
                    DLOG_DEBUG(kLog, "Request " << id << " post SSL handshake phase: '" << text << "'");
                    break;
                case RequestPhase::SERVER_AUTH:
                case RequestPhase::PROXY_AUTH: {
                    const std::size_t quote = text.find('\'');
                    if (quote != std::string::npos) {
                        // Logs the length of the quoted user name instead of the name. For text
                        // ending in 'bob' with the opening quote at index q, the size is q + 5,
                        // and q + 5 - 2 - q = 3. If the quote is the last character, the result is
                        // -1 and nothing is logged.
                        const long nameLength = static_cast<long>(text.size()) - 2 - static_cast<long>(quote);
                        if (nameLength >= 0) {
                            DLOG_DEBUG(kLog, "Request " << id << " auth phase: " << text.substr(0, quote)
                                                        << "name length = " << nameLength);
                        }
                    }
                    break;
                }
                default:
                    break;
            }
        }
        SecureStringUtils::DraxelZeroString(text);
    } catch (...) {
        DLOG_ERROR(kLog, "The trace callback failed");
    }
    // libcurl expects 0 from a debug callback, so a failure in here is logged but does not stop
    // the transfer.
    return 0;
}

void CurlHttpUtils::logOperationTiming(const std::shared_ptr<HttpRequestData>& data) {
    CURL* handle = data ? handleOf(*data) : nullptr;
    if (handle == nullptr) {
        DLOG_ERROR(kLog,
                   "Unable to log the operation timing. The provided HttpRequestData does not own an "
                   "EasyCURLConnection");
        return;
    }
    // Returns before the handle is queried, because the values are used for a debug line and
    // nothing else.
    if (!kLog.isEnabled(draxellogger::Level::Debug)) return;
    // Apart from the redirect time, these values are seconds counted from the start of the
    // transfer, so each includes the phases before it. The duration of one phase is the difference
    // of two neighbours, not the value itself.
    const std::pair<CURLINFO, const char*> items[] = {{CURLINFO_NAMELOOKUP_TIME, "name lookup"},
                                                      {CURLINFO_CONNECT_TIME, "connect"},
                                                      {CURLINFO_APPCONNECT_TIME, "ssl connect"},
                                                      {CURLINFO_PRETRANSFER_TIME, "pre-transfer"},
                                                      {CURLINFO_STARTTRANSFER_TIME, "start-transfer"},
                                                      {CURLINFO_TOTAL_TIME, "total"},
                                                      {CURLINFO_REDIRECT_TIME, "redirect"}};
    std::string text = "[";
    bool first = true;
    for (const auto& item : items) {
        double seconds = 0;
        const CURLcode code = netutils::curl().easy_getinfo(handle, item.first, &seconds);
        if (!first) text += " ; ";
        first = false;
        text += std::string(item.second) + " = ";
        if (code == CURLE_OK) {
            text += std::to_string(seconds);
        } else {
            DLOG_WARNING(kLog, "failed to get " << item.second << "time: " << netutils::curl().easy_strerror(code));
            // A value that cannot be read is named as unavailable, and the loop goes on, so the
            // line keeps the same fields in the same order.
            text += "unavailable";
        }
    }
    text += "]";
    DLOG_DEBUG(kLog, "Request " << data->formattedRequestID() << " network IO timestamps: " << text);
}

// libcurl ends its "Trying" message with three dots, so the text is cut there before it is tested.
// An IPv6 form is tested as the host of a URL. Text that passes neither test gives an empty
// string, so a host name is not returned as an address.
std::string CurlHttpUtils::normalizeIp(const std::string& text) {
    std::string candidate = trim(text);
    const std::size_t dots = candidate.find("...");
    if (dots != std::string::npos) candidate = trim(candidate.substr(0, dots));
    if (ip::IpUtils::isIpAddress(candidate) || HttpUtils::checkUrlForIpV6("http://" + candidate)) return candidate;
    return std::string();
}

std::string CurlHttpUtils::getResolvedIp(const std::string& text) {
    const std::string key = getPhaseKey(RequestPhase::TRYING);
    const std::size_t at = text.find(key);
    // The second condition covers a text that ends with the key and has no address behind it.
    if (at == std::string::npos || at + key.size() >= text.size()) return std::string();
    return normalizeIp(text.substr(at + key.size()));
}

std::string CurlHttpUtils::getSslVersion(const std::string& text) {
    // For "TLSv1.3 (OUT), TLS handshake, Client hello (1):" the part before the key is "TLSv1.3
    // (OUT), TLS " and the text up to its first comma is "TLSv1.3 (OUT)". The direction stays in
    // the result. Cutting at the key first makes sure that the comma inside the key is not the one
    // found.
    const std::size_t at = text.find(getPhaseKey(RequestPhase::CLIENT_HELLO));
    if (at == std::string::npos) return std::string();
    const std::string before = text.substr(0, at);
    const std::size_t comma = before.find(',');
    if (comma == std::string::npos) return std::string();
    return before.substr(0, comma);
}

std::string CurlHttpUtils::getCipherSuite(const std::string& text) {
    const std::string key = getPhaseKey(RequestPhase::SSL_CONNECTED);
    const std::size_t at = text.find(key);
    // The extra 1 skips the blank after the key: "SSL connection using X" gives "X". The bound
    // demands at least one character behind that blank, otherwise the result is empty.
    if (at == std::string::npos || at + key.size() + 1 >= text.size()) return std::string();
    return text.substr(at + key.size() + 1);
}

std::ostream& operator<<(std::ostream& out, curl_infotype type) {
    static const char* const kNames[] = {"TEXT",     "HEADER_IN",   "HEADER_OUT",  "DATA_IN",
                                         "DATA_OUT", "SSL_DATA_IN", "SSL_DATA_OUT"};
    // The names stand in the order of libcurl's enum values, 0 to 6, and the value is used as the
    // index. The range test guards the array, so a value added to the table needs the upper bound
    // raised too.
    const int value = static_cast<int>(type);
    if (value >= 0 && value <= 6) return out << kNames[value];
    return out << "Unexpected value (" << value << ")";
}

}  // namespace http
}  // namespace draxel
