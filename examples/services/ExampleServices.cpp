// The example's service library: what a deployment's service libraries
// give the sign-in, registered through the factory the way any service
// library registers its own.
//
// InjectZarvikExampleServices(factory), called by the host that loaded the
// library from its manifest, registers
// - the password authenticator under 1000 ("KELVO90"), which accepts the
//   user name and password of the settings file named by the environment
//   variable "ZARVIK_EXAMPLE_SETTINGS" (for the loopback enterprise, the
//   account it writes; test data), and that user's single sign-on
//   credentials (a token, no password);
// - the telemetry service (type 9117) that takes the sign-in's records; the
//   example never reads them back, so it keeps none once submitted or sent
//   (a host that signs in for hours would otherwise grow by each one).
// Called on the services dispatcher thread, once.
//
// ZarvikExampleSignOnBrowser(factory, caFile, redirect) gives the sign-in
// browser a deployment's user interface would show: a scripted one that
// loads the login page over HTTPS (trusting only `caFile`) and follows its
// redirects until `redirect`. The host hands it to the life cycle.

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "RecordingTelemetryService.h"
#include "ScriptedBrowser.h"
#include "TestAuthenticator.h"
#include "servicesframework/UnifiedFactory.h"

namespace {

constexpr std::uint32_t kPasswordAuthenticator = 1000;
constexpr std::uint32_t kTelemetryService = 9117;

std::string settingOf(const std::string& path, const std::string& key) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    }
    return std::string();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void InjectZarvikExampleServices(
    std::shared_ptr<DraxelUnified::UnifiedFactory> factory) {
    if (!factory) return;
    const char* settings = std::getenv("ZARVIK_EXAMPLE_SETTINGS");
    const std::string path = settings != nullptr ? settings : "";
    auto authenticator =
        zarviktest::injectTestAuthenticator(factory, kPasswordAuthenticator, settingOf(path, "username"),
                                            draxel::SecureString(settingOf(path, "password")), "KELVO90");
    authenticator->acceptSingleSignOn();
    factory->setService<DraxelUnified::TelemetryService>(
        kTelemetryService, std::make_shared<zarviktest::RecordingTelemetryService>(factory, 0));
}

extern "C" __attribute__((visibility("default"))) std::shared_ptr<DraxelUnified::SSOBrowser> ZarvikExampleSignOnBrowser(
    std::shared_ptr<DraxelUnified::UnifiedFactory> factory, const std::string& caFile, const std::string& redirect) {
    if (!factory) return nullptr;
    return std::make_shared<zarviktest::ScriptedBrowser>(std::move(factory), caFile, redirect);
}
