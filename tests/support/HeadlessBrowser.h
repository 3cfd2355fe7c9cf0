#pragma once
// The embedded sign-in browser of the single sign-on tests as a real
// headless browser: Debian's chromium driven through chromium-driver by
// tests/support/headless_browser.py, loopback only (background networking
// off, every host name but localhost resolving to nothing), trusting only
// the test server's certificate (its public-key hash). NavigateTo loads the
// URL and reports the page it ends on to the listener; Show plays the user:
// it fills the sign-in form of the last page with the given user name and
// password, submits it and reports the page that follows. Reports are tasks
// posted to the services dispatcher (always result 0: the driver does not
// tell the HTTP status).
//
// Threads: the engine calls it on the services dispatcher thread, where each
// visit runs to its end (a few seconds) before the call returns.

#include <memory>
#include <string>
#include <vector>

#include "systemservice/records/SSOBrowser.h"

namespace DraxelUnified {
class UnifiedFactory;
}

namespace zarviktest {

class HeadlessBrowser : public DraxelUnified::SSOBrowser {
public:
    // `certificate` is the PEM file of the server certificate to trust;
    // `workDir` holds the visits' files.
    HeadlessBrowser(std::shared_ptr<DraxelUnified::UnifiedFactory> factory, const std::string& certificate,
                    std::string workDir, std::string user, std::string password);
    // Whether chromium, chromium-driver and selenium are installed.
    static bool available();

    void NavigateTo(std::string url) override;
    void Show() override;
    void Hide() override;
    void RegisterListener(std::shared_ptr<DraxelUnified::BrowserListener> listener) override;
    void UnregisterListener() override;

    // "NavigateTo", "Show", "Hide" in order; the URLs each visit ended on.
    std::vector<std::string> calls;
    std::vector<std::string> landed;

private:
    void visit(const std::string& url, bool login);

    std::shared_ptr<DraxelUnified::UnifiedFactory> factory_;
    std::string spki_;
    std::string workDir_;
    std::string user_;
    std::string password_;
    std::string lastUrl_;
    int visits_ = 0;
    std::shared_ptr<DraxelUnified::BrowserListener> listener_;
};

}  // namespace zarviktest
