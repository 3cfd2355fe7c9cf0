#pragma once
// Turns a request data record into a configured libcurl easy handle, and the
// libcurl callbacks that move body, progress, headers, trace and the TLS
// context set-up back into the request's records.
//
// Every operation runs on the thread executing the transfer; one request data
// record and its easy handle are used by one thread at a time. No exception
// leaves a callback: a failing callback aborts the transfer and marks the
// request data (HttpRequestData::hasCallbackFailed).

#include <curl/curl.h>

#include <cstdio>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <utility>

#include "draxelnetutils/http/Request.h"

namespace draxel {
namespace http {

class HttpRequestData;
class RequestWrapper;

class CurlHttpUtils {
public:
    struct RequestPhase {
        enum Phase : std::int32_t {
            ABOUT_TO_CONNECT = 0,
            TRYING = 1,
            CONNECTED = 2,
            SSL_DATA_OUT = 3,
            SSL_DATA_IN = 4,
            CLIENT_HELLO = 5,
            SSL_CONNECTED = 6,
            SERVER_AUTH = 7,
            PROXY_AUTH = 8,
            HEADER_OUT = 9,
            HEADER_IN = 10,
            DATA_IN = 11,
            DATA_OUT = 12,
            CONNECTION = 13,
            UNKNOWN_PHASE = 14,
        };
    };
    using PhaseMap = std::set<std::pair<std::string, RequestPhase::Phase>>;

    static bool configureEasyRequest(const std::shared_ptr<HttpRequestData>& data);
    static bool setUrl(const std::shared_ptr<HttpRequestData>& data);
    static bool setHeaders(const std::shared_ptr<HttpRequestData>& data, const std::shared_ptr<HeaderList>& headers);
    static bool setHeadersFromHttpRequestData(const std::shared_ptr<HttpRequestData>& data);
    static bool addOauthToken(const std::shared_ptr<HttpRequestData>& data);
    // After every transfer: libcurl's copies of the passwords become blanks.
    static bool resetCurlPassword(const std::shared_ptr<HttpRequestData>& data);
    static bool setCookies(const std::shared_ptr<HttpRequestData>& data);
    static bool storeCookies(const std::shared_ptr<HttpRequestData>& data);
    static bool configureMultiformRequest(const std::shared_ptr<HttpRequestData>& data);
    static bool getResponseCode(HttpRequestData* data);
    static bool getIpAddress(const std::shared_ptr<HttpRequestData>& data);
    static bool isSetOptError(CURLcode code, const std::string& optionName, const std::string& errorText);
    static bool isResponseSuccessful(long status) { return status == 200; }
    static bool isFileProtocol(const std::string& url);
    static void closeFile(FILE** file);
    static bool openFile(const std::string& path, const std::string& mode, FILE** file);
    static long getFileSize(const std::string& path);
    // After the transfer: a download that succeeded replaces the target file
    // (keep true); otherwise the partial file is removed and the target stays
    // as it was. Also closes the upload file. False when the download was to
    // be kept but could not be put in place (its temporary file is removed
    // then): the request has failed.
    static bool finishFileTransfer(HttpRequestData& data, bool keep);

    static std::string loggableUrl(const HttpRequestOptions& options);
    static std::string loggableUrl(const Request& request);
    static std::string loggableFilePath(const RequestWrapper& wrapper);

    // libcurl callbacks; the user pointer is the request data (the wrapper
    // for the read callback).
    static size_t curlWriteCallback(char* data, size_t size, size_t count, void* requestData);
    static size_t curlReadFileData(char* buffer, size_t size, size_t count, void* wrapper);
    static int curlProgressFunction(void* requestData, double downloadTotal, double downloadNow, double uploadTotal,
                                    double uploadNow);
    static CURLcode curlSSLCallback(CURL* handle, void* sslContext, void* requestData);
    static size_t curlHeaderCallback(char* data, size_t size, size_t count, void* requestData);
    static int curlTraceCallback(CURL* handle, curl_infotype type, char* data, size_t size, void* requestData);

    static std::string getPhaseKey(RequestPhase::Phase phase);
    static const PhaseMap& getPhaseMap();
    static RequestPhase::Phase matchPhase(const std::pair<curl_infotype, std::string>& line);
    static RequestPhase::Phase matchPhaseFromInfoData(const std::string& text);
    static void logOperationTiming(const std::shared_ptr<HttpRequestData>& data);
    static std::string getResolvedIp(const std::string& text);
    static std::string normalizeIp(const std::string& text);
    static std::string getSslVersion(const std::string& text);
    static std::string getCipherSuite(const std::string& text);
    static bool isValidCurlString(const char* data, size_t size, size_t count);
    // name + value from "name: value"; the value starts after the colon and
    // the blanks that follow it.
    static std::pair<std::string, std::string> buildHeaderPair(const std::string& line);
    static void clearIdentityInformationOnRedirect(HttpRequestData& data);
};

std::ostream& operator<<(std::ostream& out, curl_infotype type);

}  // namespace http
}  // namespace draxel
