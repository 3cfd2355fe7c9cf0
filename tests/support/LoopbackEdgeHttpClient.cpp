#include "LoopbackEdgeHttpClient.h"

#include <curl/curl.h>

#include <chrono>
#include <thread>

#include "draxelnetutils/edge/EdgeUtils.h"

namespace zarviktest {

using namespace draxel::edge;

namespace {

std::string plain(const draxel::SecureString& secret) {
    draxel::SecureStringReader reader;
    secret.getUnsecureString(reader);
    return std::string(reader.c_str(), reader.getBufSize());
}

size_t appendBody(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    // curl aborts the transfer with a write error when the returned count differs from the bytes
    // it passed in.
    return size * count;
}

}  // namespace

EdgeConfigHttpClient::Result LoopbackEdgeHttpClient::doGet(const HttpClientParams& params,
                                                           HttpClientResponse& response) {
    ++calls;
    std::chrono::milliseconds delay{0};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lastUrl_ = params.url;
        delay = delay_;
    }
    // The delay was copied under the lock and the sleep runs without it, so other threads can
    // still call setDelay() or lastUrl() meanwhile.
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (hold_) {
            // Cleared at once so that just this request is held. The wait gives up the mutex,
            // which lets release() in, and ends after 30 seconds even without a release.
            hold_ = false;
            held_ = true;
            changed_.notify_all();
            changed_.wait_for(lock, std::chrono::seconds(30), [this] { return released_; });
        }
    }
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return INTERNAL_ERROR;
    curl_slist* connectTo = curl_slist_append(nullptr, "::127.0.0.1:");
    curl_slist* headers =
        curl_slist_append(nullptr, ("User-Agent: " + EdgeUtils::getInstance()->getHttpUserAgent()).c_str());
    const std::string password = plain(params.password);
    const std::string token = plain(params.token);
    if (!token.empty()) headers = curl_slist_append(headers, ("Authorization: Bearer " + token).c_str());
    curl_easy_setopt(curl, CURLOPT_URL, params.url.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connectTo);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_CAINFO, caFile_.c_str());
    // Switches on curl's cookie engine, from which CURLINFO_COOKIELIST reads the cookies after the
    // transfer.
    curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 10000L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 30000L);
    // A token takes precedence; user name and password are sent only without one.
    if (token.empty()) {
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
        curl_easy_setopt(curl, CURLOPT_USERNAME, params.username.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, password.c_str());
    }
    if (!params.cookie.isEmpty()) curl_easy_setopt(curl, CURLOPT_COOKIELIST, params.cookie.getRawFormat().c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &appendBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    // The status stays 0 when no response arrived, for instance after a failed connection.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    response.httpCode = static_cast<unsigned>(status);
    curl_slist* cookies = nullptr;
    curl_easy_getinfo(curl, CURLINFO_COOKIELIST, &cookies);
    for (curl_slist* c = cookies; c != nullptr; c = c->next) {
        // The cookie sent with the request is in the engine's list too, so an unchanged copy is
        // skipped. If the server changed it, the raw text differs and it is reported.
        if (params.cookie.isEmpty() || params.cookie.getRawFormat() != c->data) {
            response.cookies.emplace_back(std::string(c->data));
        }
    }
    // curl does not copy these option lists, so the header and connect lists can be freed only
    // after the transfer.
    curl_slist_free_all(cookies);
    curl_slist_free_all(headers);
    curl_slist_free_all(connectTo);
    curl_easy_cleanup(curl);
    switch (code) {
        // Means that the transfer completed, whatever the HTTP status: a 404 is SUCCESS with
        // httpCode 404.
        case CURLE_OK:
            return SUCCESS;
        case CURLE_PEER_FAILED_VERIFICATION:
            return CERTIFICATE_VALIDATION_ERROR;
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
            return CONNECTION_FAILED;
        case CURLE_SSL_CONNECT_ERROR:
            return SSL_CONNECTION_ERROR;
        case CURLE_COULDNT_RESOLVE_HOST:
            return FAILED_TO_RESOLVE_HOST;
        case CURLE_URL_MALFORMAT:
            return INTERNAL_ERROR;
        default:
            return UNKNOWN_ERROR;
    }
}

void LoopbackEdgeHttpClient::holdNext() {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = true;
}

bool LoopbackEdgeHttpClient::waitUntilHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    // False when no request reached the hold within 10 seconds.
    return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return held_; });
}

void LoopbackEdgeHttpClient::release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
}

void LoopbackEdgeHttpClient::setDelay(std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> lock(mutex_);
    delay_ = delay;
}

std::string LoopbackEdgeHttpClient::lastUrl() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastUrl_;
}

}  // namespace zarviktest
