/*
 * Plays a browser without a window: calls are recorded, and a navigation is fetched hop by hop
 * with libcurl on the calling thread. NavigateTo passes the URL to load, which ends in one call of
 * report; report posts the outcome to the services dispatcher, so the listener hears of it in a
 * later task and not inside NavigateTo. A listener has to be registered before the load finishes,
 * or the outcome is dropped. The records have no lock.
 */
#include "ScriptedBrowser.h"

#include <curl/curl.h>

#include <utility>

#include "draxel/SecureString.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "systemservice/BrowserListener.h"

namespace zarviktest {

namespace {

constexpr int kMaxRedirects = 10;

// libcurl may deliver a body in several pieces, so each is appended. Returning fewer octets than
// were offered would make curl abort the transfer.
std::size_t append(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

bool isWeb(const std::string& url) { return url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0; }

// An absolute Location as it stands; a path is taken on the current origin.
std::string resolve(const std::string& base, const std::string& location) {
    // A colon before the first slash also marks a scheme, as in "app:done". With neither character
    // both searches give npos, the test fails and the text is taken as a path.
    if (location.find("://") != std::string::npos || location.find(':') < location.find('/')) {
        return location;
    }
    const std::size_t scheme = base.find("://");
    const std::size_t pathStart = scheme == std::string::npos ? std::string::npos : base.find('/', scheme + 3);
    const std::string origin = pathStart == std::string::npos ? base : base.substr(0, pathStart);
    return origin + (location.empty() || location[0] != '/' ? "/" : "") + location;
}

}  // namespace

ScriptedBrowser::ScriptedBrowser(std::shared_ptr<DraxelUnified::UnifiedFactory> factory, std::string caFile,
                                 std::string redirectUri)
    : factory_(std::move(factory)), caFile_(std::move(caFile)), redirectUri_(std::move(redirectUri)) {}

void ScriptedBrowser::NavigateTo(std::string url) {
    calls_.push_back({"NavigateTo " + url, std::this_thread::get_id()});
    if (loading_) load(url);
}

void ScriptedBrowser::Show() { calls_.push_back({"Show", std::this_thread::get_id()}); }

void ScriptedBrowser::Hide() { calls_.push_back({"Hide", std::this_thread::get_id()}); }

void ScriptedBrowser::RegisterListener(std::shared_ptr<DraxelUnified::BrowserListener> listener) {
    listener_ = std::move(listener);
}

void ScriptedBrowser::UnregisterListener() { listener_.reset(); }

void ScriptedBrowser::load(const std::string& start) {
    std::string url = start;
    for (int hop = 0; hop <= kMaxRedirects; ++hop) {
        // Tested before each request, so the redirect URI is reported and never fetched. A prefix
        // match lets it carry a query; the empty check is needed because every string begins with
        // an empty one.
        if ((!redirectUri_.empty() && url.rfind(redirectUri_, 0) == 0) || !isWeb(url)) {
            report(0, url, std::string());
            return;
        }
        fetched_.push_back(url);
        // A new handle for each hop, so no cookies or connections carry over. Redirects are not
        // followed by curl itself, which lets the loop look at every target first.
        CURL* curl = curl_easy_init();
        if (curl == nullptr) {
            report(3, url, std::string());
            return;
        }
        std::string body;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile_.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &append);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        // Keeps libcurl from using signals for its timeouts, which is needed in a process with
        // several threads.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
        const CURLcode code = curl_easy_perform(curl);
        long status = 0;
        char* location = nullptr;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
        // The redirect string belongs to the curl handle, so it is copied before the cleanup frees
        // it.
        const std::string next = location != nullptr ? std::string(location) : std::string();
        curl_easy_cleanup(curl);
        if (code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CERTPROBLEM ||
            code == CURLE_SSL_CACERT_BADFILE) {
            report(4, url, std::string());
            return;
        }
        if (code != CURLE_OK) {
            report(3, url, std::string());
            return;
        }
        if (status >= 300 && status < 400 && !next.empty()) {
            url = resolve(url, next);
            continue;
        }
        // 503 gives 2, 404 gives 1 and 200 gives 0; a 3xx without a target also ends here as 0.
        // The body goes along for error pages too.
        report(status >= 500 ? 2u : status >= 400 ? 1u : 0u, url, body);
        return;
    }
    // Reached when the eleventh request, hop 10, still answers with a redirect; `url` is then the
    // target that was not requested.
    report(3, url, std::string());
}

void ScriptedBrowser::report(unsigned int result, const std::string& url, const std::string& page) {
    auto listener = listener_;
    auto dispatcher = factory_ ? factory_->getServicesDispatcher() : nullptr;
    if (!listener || !dispatcher) return;
    // The task holds its own listener pointer and copies of the strings, so it still reaches the
    // listener if UnregisterListener runs before it does.
    dispatcher->enqueue(
        [listener, result, url, page] {
            listener->SecureOnNavigationCompleted(
                static_cast<DraxelUnified::NavigationResultEnum::NavigationResult>(result), draxel::SecureString(url),
                draxel::SecureString(page));
        },
        "ScriptedBrowser::report");
}

}  // namespace zarviktest
