// The browser listener's reading of a finished page: the first byte picks the
// navigation result and the flow, the rest splits at the first NUL into the
// URL and the page. Every report gives at most one call to the engine, and
// the tag stripping gives the text the tag pattern gives.

#include <cstdint>
#include <memory>
#include <regex>
#include <string>

#include "BrowserListenerImpl.h"
#include "FuzzSupport.h"
#include "draxel/SecureString.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "sso/SingleSignOn.h"

namespace {

class CountingEngine : public DraxelUnified::SingleSignOn {
public:
    CountingEngine(unsigned int service, bool codeFlow) : service_(service), codeFlow_(codeFlow) {}
    unsigned int getCurrentService() override { return service_; }
    bool getCurrentServerTokenCanBeReused() override { return codeFlow_; }
    void gotOAuthTokenInResult(std::shared_ptr<DraxelUnified::OAuthToken>) override { ++calls; }
    void gotNubraTokenInResult(std::shared_ptr<DraxelUnified::NubraToken>) override { ++calls; }
    void gotZuqalCodeInResult(const draxel::SecureString&) override { ++calls; }
    void gotUnifiedCommunicationCodeInResult(const draxel::SecureString&) override { ++calls; }
    void noTokenInResult(std::shared_ptr<ServiceEventList>) override { ++calls; }
    int calls = 0;

private:
    unsigned int service_;
    bool codeFlow_;
};

// One factory for the run: its dispatcher is bound to the fuzzing thread.
const std::shared_ptr<DraxelUnified::UnifiedFactory>& factory() {
    static const auto made = std::make_shared<DraxelUnified::UnifiedFactory>();
    return made;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zarvikfuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t split = rest.find('\0');
    const std::string url = split == std::string::npos ? rest : rest.substr(0, split);
    const std::string page = split == std::string::npos ? std::string() : rest.substr(split + 1);
    const unsigned int result = data[0] % 6;
    const bool codeFlow = (data[0] & 0x08) != 0;
    const unsigned int service = (data[0] & 0x10) != 0 ? 1800 : 1000;

    auto engine = std::make_shared<CountingEngine>(service, codeFlow);
    auto listener = std::make_shared<DraxelUnified::BrowserListenerImpl>(factory(), engine);
    listener->SecureOnNavigationCompleted(static_cast<DraxelUnified::NavigationResultEnum::NavigationResult>(result),
                                          draxel::SecureString(url), draxel::SecureString(page));
    factory()->getServicesDispatcher()->clear();  // the events' posted notices
    FUZZ_CHECK(engine->calls <= 1, "more than one call for one report");
    if (result == 5) {
        FUZZ_CHECK(engine->calls == 0, "a result outside the table was acted upon");
    }
    if (page.size() <= 2048) {
        const std::string expected = std::regex_replace(page, std::regex("<[^>]*>"), "");
        FUZZ_CHECK(DraxelUnified::stripTags(page) == expected, "tag stripping differs from the tag pattern");
    }
    return 0;
}
