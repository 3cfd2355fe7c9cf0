/*
 * Supplies the objects that the HTTP client code calls back into, so that a test can steer them
 * beforehand and read afterwards what they were given. The verifier's overloads all end in one
 * leaf check, which records the names before it decides. Listener and reporter append their calls
 * to a list under a mutex and hand out copies, so a test can read while a client thread is still
 * reporting. Atomic switches in the verifier and the transformer force a refusal, an exception or
 * a changed answer, and may be flipped during a request.
 */
#pragma once
// What the HTTP client tests share: a certificate verifier of the tests' own
// that checks the chain against the test authority and the host name with
// OpenSSL, a recording listener, a recording network-event reporter and a
// pass-through edge transformer.

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "draxelnetutils/http/BasicHttpClient.h"
#include "draxelnetutils/http/CertVerifier.h"
#include "draxelnetutils/http/EdgeTransformer.h"
#include "draxelnetutils/http/HttpNetworkEventReporter.h"
#include "draxelnetutils/http/Request.h"

namespace httptest {

// Full chain verification against `caFile`, then the leaf must name one of
// the reference identifiers (DNS name or IP address).
class OpenSslTestVerifier : public draxel::http::CertVerifier {
public:
    // Only the path is kept. The file is loaded anew at each check, so a path that does not exist
    // makes verification fail rather than the constructor.
    explicit OpenSslTestVerifier(std::string caFile) : caFile_(std::move(caFile)) {}

    // Counts refused and throwing checks too, because the increment comes before either.
    std::atomic<int> calls{0};
    std::atomic<bool> reject{false};
    std::atomic<bool> throwInside{false};
    std::vector<std::string> lastIdentifiers() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return last_;
    }
    std::string lastDisplay() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return display_;
    }

    // The forms taking a bare certificate have no intermediates to offer, so the chain must be
    // completed from caFile alone.
    bool verifyCertificate(X509* c, const std::string& r) override { return checkLeaf(c, nullptr, {r}, ""); }
    bool verifyCertificate(X509* c, const std::string& r, const std::string& d) override {
        return checkLeaf(c, nullptr, {r}, d);
    }
    bool verifyCertificate(X509* c, const std::vector<std::string>& rs) override {
        return checkLeaf(c, nullptr, rs, "");
    }
    // Here the host joins the given identities, and matching any one of them is enough. The
    // X509_STORE_CTX form with the same arguments treats the list as a replacement for the host.
    bool verifyCertificate(X509* c, const std::string& r, const std::vector<std::string>& rs) override {
        return checkLeaf(c, nullptr, join(r, rs), "");
    }
    bool verifyCertificate(X509* c, const std::vector<std::string>& rs, const std::string& d) override {
        return checkLeaf(c, nullptr, rs, d);
    }
    bool verifyCertificate(X509* c, const std::string& r, const std::vector<std::string>& rs,
                           const std::string& d) override {
        return checkLeaf(c, nullptr, join(r, rs), d);
    }
    bool verifyCertificate(X509_STORE_CTX* x, const std::string& r) override { return check(x, {r}, ""); }
    bool verifyCertificate(X509_STORE_CTX* x, const std::string& r, const std::string& d) override {
        return check(x, {r}, d);
    }
    bool verifyCertificate(X509_STORE_CTX* x, const std::vector<std::string>& rs) override { return check(x, rs, ""); }
    bool verifyCertificate(X509_STORE_CTX* x, const std::string& r, const std::vector<std::string>& rs) override {
        // Strict matching with provided identities: the given identities are
        // what the certificate must name; without any, the host.
        return check(x, rs.empty() ? std::vector<std::string>{r} : rs, "");
    }
    bool verifyCertificate(X509_STORE_CTX* x, const std::vector<std::string>& rs, const std::string& d) override {
        return check(x, rs, d);
    }
    // With r "a.test" and rs {"custom.test"} only custom.test is accepted; with an empty rs,
    // a.test is.
    bool verifyCertificate(X509_STORE_CTX* x, const std::string& r, const std::vector<std::string>& rs,
                           const std::string& d) override {
        return check(x, rs.empty() ? std::vector<std::string>{r} : rs, d);
    }

private:
    // Takes the list by value, so inserting the host at the front leaves the caller's list
    // unchanged.
    static std::vector<std::string> join(const std::string& r, std::vector<std::string> rs) {
        rs.insert(rs.begin(), r);
        return rs;
    }
    bool check(X509_STORE_CTX* context, const std::vector<std::string>& names, const std::string& display) {
        // A null context still goes through checkLeaf, which records the call and the names before
        // refusing the null leaf. Tests can thus see which names were chosen without a TLS
        // connection.
        if (context == nullptr) return checkLeaf(nullptr, nullptr, names, display);
        // Both pointers are borrowed from the context and must not be freed here. The untrusted
        // certificates help to build the path but do not count as trust anchors.
        return checkLeaf(X509_STORE_CTX_get0_cert(context), X509_STORE_CTX_get0_untrusted(context), names, display);
    }
    bool checkLeaf(X509* leaf, STACK_OF(X509) * chain, const std::vector<std::string>& names,
                   const std::string& display) {
        ++calls;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Recorded before the switches are looked at, so the names can be read even after a
            // forced refusal or exception.
            last_ = names;
            display_ = display;
        }
        // Thrown before the OpenSSL objects are created, so nothing leaks.
        if (throwInside) throw std::runtime_error("verifier failure");
        if (reject || leaf == nullptr) return false;
        X509_STORE* store = X509_STORE_new();
        X509_STORE_CTX* verify = X509_STORE_CTX_new();
        // The && chain stops at the first failure, so no step runs on an object that was not
        // created or set up.
        bool ok = store != nullptr && verify != nullptr && X509_STORE_load_file(store, caFile_.c_str()) == 1 &&
                  X509_STORE_CTX_init(verify, store, leaf, chain) == 1 && X509_verify_cert(verify) == 1;
        // Both free functions accept null, which covers a failed allocation. The context goes
        // first because it refers to the store; leaf and chain still belong to the caller.
        X509_STORE_CTX_free(verify);
        X509_STORE_free(store);
        if (!ok) return false;
        for (const auto& name : names) {
            // Each name is tried as a DNS name and then as an address. The comparison with 1
            // matters because these functions return negative values on errors, such as a name
            // that is no address. An empty name list ends in a refusal.
            if (X509_check_host(leaf, name.c_str(), name.size(), 0, nullptr) == 1 ||
                X509_check_ip_asc(leaf, name.c_str(), 0) == 1) {
                return true;
            }
        }
        return false;
    }

    std::string caFile_;
    mutable std::mutex mutex_;
    std::vector<std::string> last_;
    std::string display_;
};

// One record for three kinds of event. Fields that do not belong to the kind keep their defaults,
// so result reads SUCCESS in a "response" or "progress" entry without meaning anything.
struct ListenerCall {
    std::string kind;  // "response", "failure", "progress"
    std::uint32_t id = 0;
    draxel::http::HttpClientResult::Result result = draxel::http::HttpClientResult::SUCCESS;
    std::int32_t status = 0;
    std::string body;
    draxel::http::ProgressData progress;
    std::string thread;
    std::thread::id threadId;
};

class RecordingListener : public draxel::http::HttpClientListener {
public:
    // Optional; runs before the progress call is recorded and without the mutex held, so it may
    // call calls(). Nothing guards the member itself, so set it before the request starts.
    std::function<void(const draxel::http::ProgressData&)> onProgress;

    void onRequestFailure(std::uint32_t id, draxel::http::HttpClientResult::Result result) override {
        ListenerCall call;
        call.kind = "failure";
        call.id = id;
        call.result = result;
        add(call);
    }
    void onResponseReceived(std::uint32_t id, const draxel::http::Response& response) override {
        ListenerCall call;
        call.kind = "response";
        call.id = id;
        call.status = response.statusCode;
        call.body = response.body;
        add(call);
    }
    void onProgressUpdated(std::uint32_t id, draxel::http::ProgressData progress) override {
        if (onProgress) onProgress(progress);
        ListenerCall call;
        call.kind = "progress";
        call.id = id;
        call.progress = progress;
        add(call);
    }
    // Waits for `count` final answers (response or failure).
    bool waitForAnswers(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(60)) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The condition is checked before the first sleep and at each wake-up, so answers that
        // came earlier count and a spurious wake-up does not end the wait. The result is false if
        // the limit passes with too few answers.
        return changed_.wait_for(lock, limit, [&] { return answersLocked() >= count; });
    }
    std::vector<ListenerCall> calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    std::vector<ListenerCall> answers() const {
        std::vector<ListenerCall> out;
        // Works on the copy from calls(), which takes the mutex itself; locking here as well would
        // deadlock, as the mutex is not recursive.
        for (const auto& c : calls()) {
            if (c.kind != "progress") out.push_back(c);
        }
        return out;
    }

private:
    // The caller must hold mutex_, as the wait in waitForAnswers does while it evaluates its
    // condition.
    std::size_t answersLocked() const {
        std::size_t n = 0;
        for (const auto& c : calls_) n += c.kind != "progress" ? 1 : 0;
        return n;
    }
    void add(ListenerCall call);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<ListenerCall> calls_;
};

// Flattens each event to one string in order of arrival, so a test compares plain text: an edge
// event for host edge.test reads "edge:<label>@edge.test".
class RecordingReporter : public draxel::http::HttpNetworkEventReporter {
public:
    void hintNetworkInterfaceMightHaveDropped(const std::string& label) override { add("dropped:" + label); }
    void hintNetworkStackNotReady(const std::string& label) override { add("notready:" + label); }
    void hintNetworkIsInUse(const std::string& label) override { add("inuse:" + label); }
    void edgeInfrastructureEvent(const std::string& label, const std::string& server) override {
        add("edge:" + label + "@" + server);
    }
    std::vector<std::string> events() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }

private:
    void add(const std::string& e) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(e);
    }
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

// Rewrites nothing; tells whether requests count as rewritten for the edge.
class PassThroughTransformer : public draxel::http::EdgeTransformer {
public:
    std::atomic<bool> transformed{false};
    std::atomic<bool> throwOnCheck{false};
    // This and the three variants below report success without touching the request, so it goes
    // out as the test built it.
    TransformRequestResult::Result transformRequest(std::shared_ptr<draxel::http::HttpRequestData>) override {
        return TransformRequestResult::SUCCESS;
    }
    TransformRequestResult::Result transformRequestUsingRequestOAuthToken(
        std::shared_ptr<draxel::http::HttpRequestData>) override {
        return TransformRequestResult::SUCCESS;
    }
    TransformRequestResult::Result transformRequestUsingXEdgeAuth(
        std::shared_ptr<draxel::http::HttpRequestData>) override {
        return TransformRequestResult::SUCCESS;
    }
    TransformRequestResult::Result transformRequestUsingEdgeTokenAndPellanCookie(
        std::shared_ptr<draxel::http::HttpRequestData>) override {
        return TransformRequestResult::SUCCESS;
    }
    int removeTransformedCookies(draxel::http::Response&, const std::string&) override { return 0; }
    bool isRequestTransformed(const draxel::http::RequestWrapper&) const override {
        // Checked before the answer is read, so the exception wins whatever transformed says.
        if (throwOnCheck) throw std::runtime_error("edge layer not initialised");
        return transformed;
    }
};

// The current thread's name.
std::string currentThreadName();

}  // namespace httptest
