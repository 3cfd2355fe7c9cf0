#include "HttpTestEnvironment.h"

namespace httptest {

namespace {
size_t collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}
}  // namespace

const std::string& workDirectory() {
    static zarviktest::TempDir* dir = new zarviktest::TempDir("zarvik-http");
    return dir->path();
}

zarviktest::TestCertificateAuthority& authority() {
    static zarviktest::TestCertificateAuthority* ca = new zarviktest::TestCertificateAuthority(workDirectory() + "/ca");
    return *ca;
}

CurlOutcome curlGet(const std::string& url, const std::string& caFile, const std::string& proxy,
                    const std::string& proxyUser, const std::string& proxyPassword) {
    CurlOutcome out;
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        out.code = CURLE_FAILED_INIT;
        return out;
    }
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out.body);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 20L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    if (!caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
    if (!proxyUser.empty()) {
        curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, proxyUser.c_str());
        curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, proxyPassword.c_str());
        curl_easy_setopt(curl, CURLOPT_PROXYAUTH, CURLAUTH_BASIC);
    }
    out.code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
    curl_easy_cleanup(curl);
    return out;
}

}  // namespace httptest

#include <pthread.h>

#include "HttpClientTestKit.h"

namespace httptest {

void RecordingListener::add(ListenerCall call) {
    call.thread = currentThreadName();
    call.threadId = std::this_thread::get_id();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(std::move(call));
    }
    changed_.notify_all();
}

std::string currentThreadName() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

}  // namespace httptest
