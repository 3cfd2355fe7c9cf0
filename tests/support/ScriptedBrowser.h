#pragma once
// The embedded sign-in browser of the single sign-on tests. It records every
// NavigateTo, Show and Hide with the calling thread and, when loading is on,
// loads the URL over real HTTPS with libcurl (trusting the test authority's
// root only), following redirects until the redirect URI or a scheme other
// than http/https, and reports the finished page to the registered listener
// as a task posted to the services dispatcher: a 4xx status reports 1, 5xx
// 2, a transport failure 3, a certificate failure 4, anything else 0.
//
// Threads: the engine calls it on the services dispatcher thread; the test
// reads the records on the same thread (pumping it). Not for concurrent use.

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "systemservice/records/SSOBrowser.h"

namespace DraxelUnified {
class UnifiedFactory;
}

namespace zarviktest {

class ScriptedBrowser : public DraxelUnified::SSOBrowser {
public:
    struct Call {
        std::string what;  // "NavigateTo <url>", "Show", "Hide"
        std::thread::id thread;
    };
    ScriptedBrowser(std::shared_ptr<DraxelUnified::UnifiedFactory> factory, std::string caFile,
                    std::string redirectUri);

    void NavigateTo(std::string url) override;
    void Show() override;
    void Hide() override;
    void RegisterListener(std::shared_ptr<DraxelUnified::BrowserListener> listener) override;
    void UnregisterListener() override;

    // Loads the URL as NavigateTo does when loading is on.
    void load(const std::string& url);
    void setLoading(bool on) { loading_ = on; }
    const std::vector<Call>& calls() const { return calls_; }
    // The URLs requested over the network, in order (redirects included).
    const std::vector<std::string>& fetched() const { return fetched_; }
    bool hasListener() const { return listener_ != nullptr; }

private:
    void report(unsigned int result, const std::string& url, const std::string& page);

    std::shared_ptr<DraxelUnified::UnifiedFactory> factory_;
    std::string caFile_;
    std::string redirectUri_;
    std::shared_ptr<DraxelUnified::BrowserListener> listener_;
    std::vector<Call> calls_;
    std::vector<std::string> fetched_;
    bool loading_ = true;
};

}  // namespace zarviktest
