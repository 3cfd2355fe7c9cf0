/*
 * Plays the sign-in browser by running a Python script once for each page visit. NavigateTo() and
 * Show() both go through visit(), which blocks until the script ends, reads the final URL and page
 * from the files it left, and queues a report for the registered listener on the services
 * dispatcher. Show() opens the last requested URL again, this time with the login arguments, so
 * before the first NavigateTo() it only records the call.
 */
#include "HeadlessBrowser.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "ChildProcess.h"
#include "draxel/SecureString.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "systemservice/BrowserListener.h"

namespace zarviktest {

namespace {

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// base64(sha256(SubjectPublicKeyInfo)) of the certificate, as chromium's
// certificate-error exception list takes it.
std::string spkiHash(const std::string& workDir, const std::string& certificate) {
    const std::string out = workDir + "/spki.txt";
    // The -A option writes the base64 text without line breaks, so the file's content can be used
    // as the hash just as it stands.
    const std::string command = "openssl x509 -in '" + certificate +
                                "' -pubkey -noout | openssl pkey -pubin -outform der | openssl dgst -sha256 "
                                "-binary | openssl base64 -A > '" +
                                out + "'";
    if (runCommand({"/bin/sh", "-c", command}) != 0) {
        throw std::runtime_error("cannot hash the certificate's public key");
    }
    return readAll(out);
}

}  // namespace

HeadlessBrowser::HeadlessBrowser(std::shared_ptr<DraxelUnified::UnifiedFactory> factory, const std::string& certificate,
                                 std::string workDir, std::string user, std::string password)
    : factory_(std::move(factory)),
      workDir_(std::move(workDir)),
      user_(std::move(user)),
      password_(std::move(password)) {
    // Reads the member, because the workDir parameter has already been moved from.
    spki_ = spkiHash(workDir_, certificate);
}

bool HeadlessBrowser::available() {
    // Imports selenium with the same interpreter that visit() runs, so a copy installed for
    // another Python does not count.
    return runCommand({"/bin/sh", "-c",
                       "test -x /usr/bin/chromium && test -x /usr/bin/chromedriver && /usr/bin/python3 -c 'import "
                       "selenium'"}) == 0;
}

void HeadlessBrowser::NavigateTo(std::string url) {
    calls.push_back("NavigateTo");
    visit(url, false);
}

void HeadlessBrowser::Show() {
    calls.push_back("Show");
    if (!lastUrl_.empty()) {
        visit(lastUrl_, true);
    }
}

void HeadlessBrowser::Hide() { calls.push_back("Hide"); }

void HeadlessBrowser::RegisterListener(std::shared_ptr<DraxelUnified::BrowserListener> listener) {
    listener_ = std::move(listener);
}

void HeadlessBrowser::UnregisterListener() { listener_.reset(); }

void HeadlessBrowser::visit(const std::string& url, bool login) {
    lastUrl_ = url;
    // The number gives each visit its own files: the first uses visit1.log, visit1.url and
    // visit1.page.
    const std::string out = workDir_ + "/visit" + std::to_string(++visits_);
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     ZARVIK_TEST_SUPPORT_DIR "/headless_browser.py",
                                     "--url",
                                     url,
                                     "--out",
                                     out,
                                     "--spki",
                                     spki_};
    if (login) {
        argv.insert(argv.end(), {"--login", user_, password_});
    }
    const int status = runCommand(argv, out + ".log", std::chrono::seconds(120));
    // After a failed run the output files are not read: the requested URL stands in for the final
    // one and the page is empty. landed thus still gains one entry per visit.
    const std::string landedUrl = status == 0 ? readAll(out + ".url") : url;
    const std::string page = status == 0 ? readAll(out + ".page") : std::string();
    landed.push_back(landedUrl);
    // The task below holds its own reference, so the listener stays alive until the report runs
    // even if UnregisterListener() is called first. Without a listener the visit is recorded but
    // not reported.
    auto listener = listener_;
    if (!listener) {
        return;
    }
    // 3: the page did not load (the driver failed).
    const auto result = static_cast<DraxelUnified::NavigationResultEnum::NavigationResult>(status == 0 ? 0 : 3);
    factory_->getServicesDispatcher()->enqueue(
        [listener, result, landedUrl, page] {
            listener->SecureOnNavigationCompleted(result, draxel::SecureString(landedUrl), draxel::SecureString(page));
        },
        "HeadlessBrowser::report");
}

}  // namespace zarviktest
