/*
 * Sorts each page report of the embedded browser into one outcome for the sign-on engine: a code,
 * a token, a list of errors, or silence while sign-in is still under way.
 * SecureOnNavigationCompleted picks the success or the error path, and each path tries its parsers
 * in a fixed order until one claims the page. A parser that returns true has dealt with the page,
 * which includes having reported invalid data, so its caller must not report again. The engine is
 * locked from a weak pointer for each use; once it is gone, results are dropped.
 */
#include "BrowserListenerImpl.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "ServiceEventImpl.h"
#include "draxellogger/DraxelLogger.h"
#include "locationdiscovery/ssodiscovery/ssoauthinfostore/SSOStateInfo.h"
#include "locationdiscovery/ssodiscovery/ssoauthinfostore/SingleSignOnAuthenticationInfoStoreCache.h"
#include "sso/SingleSignOn.h"
#include "system/NubraToken.h"
#include "system/OAuthToken.h"
#include "system/SSOTokenHelper.h"
#include "systemservice/BrowserListenerNotifiersImpl.h"

namespace DraxelUnified {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("BrowserListener-Logger");

// Codes carried by the service event that goes to the engine. kPageLoadError also steers
// processErrorNavigation: with this code alone a refresh page is ignored.
constexpr std::uint32_t kPageLoadError = 400;
constexpr std::uint32_t kUnknownError = 600;
constexpr std::uint32_t kNubraCloudError = 602;
constexpr std::uint32_t kCertificateError = 603;
constexpr std::uint32_t kInvalidBrowserResponse = 608;
// Service numbers compared with the engine's current service. For these two a page posting a SAML
// request is an intermediate step, not a result.
constexpr unsigned int kZuqal = 1800;
constexpr unsigned int kVoicemail = 1404;

// A plain copy of a secret, zeroed when it goes.
class Revealed {
public:
    // A null buffer leaves the text empty, since assigning from a null pointer is undefined. The
    // length comes from the reader, so a zero byte inside the secret does not cut the copy.
    explicit Revealed(const draxel::SecureString& secret) {
        draxel::SecureStringReader reader;
        secret.getUnsecureString(reader);
        if (reader.c_str() != nullptr) {
            text.assign(reader.c_str(), reader.getBufSize());
        }
    }
    ~Revealed() { draxel::SecureStringUtils::DraxelZeroString(text); }
    // Copying is off so that the plain text is not duplicated along with the object. Code that
    // copies out of `text` has to zero its own copy.
    Revealed(const Revealed&) = delete;
    Revealed& operator=(const Revealed&) = delete;
    std::string text;
};

void zero(std::string& text) { draxel::SecureStringUtils::DraxelZeroString(text); }

// Lowers both sides, so the case of the pattern does not matter either. The pattern is a fixed
// word rather than a secret and is not zeroed.
bool secureCaseInsensitiveFind(const draxel::SecureString& secret, const std::string& pattern) {
    Revealed plain(secret);
    for (auto& c : plain.text) {
        // The cast to unsigned char is needed because std::tolower is undefined for negative
        // values, which bytes above 127 can be where char is signed.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    std::string lowered = pattern;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return plain.text.find(lowered) != std::string::npos;
}

// Only the pattern is logged, not the content it was found in.
bool doesStringContainPattern(const draxel::SecureString& secret, const std::string& pattern) {
    if (secret.empty()) {
        return false;
    }
    if (!secureCaseInsensitiveFind(secret, pattern)) {
        return false;
    }
    DLOG_INFO(kLog, "Pattern found in content: " << pattern);
    return true;
}

// Order and distance of the two words do not matter. The second is searched only after the first
// was found, each time in a fresh plain copy.
bool containsBoth(const draxel::SecureString& secret, const std::string& first, const std::string& second) {
    return doesStringContainPattern(secret, first) && doesStringContainPattern(secret, second);
}

// Wraps the code in a list of exactly one event, the form noTokenInResult takes.
std::shared_ptr<SingleSignOn::ServiceEventList> makeServiceErrorVector(const std::shared_ptr<UnifiedFactory>& factory,
                                                                       std::uint32_t code) {
    auto events = std::make_shared<SingleSignOn::ServiceEventList>();
    events->push_back(std::make_shared<ServiceEventImpl>(factory, code, 1000u,
                                                         static_cast<ServiceEventImpl::Severity>(3), true, true));
    return events;
}

// Builds the result in a second buffer so the old one can be zeroed whole. For "a&nbsp;b" it
// appends "a", moves `from` to 1 + 6 = 7 and appends "b". `what` must not be empty, or `from`
// would never advance.
void eraseAll(std::string& text, const std::string& what) {
    std::string out;
    // The result is never longer than the input, so this one reservation avoids a reallocation
    // that would leave secret text behind in freed memory.
    out.reserve(text.size());
    std::size_t from = 0;
    std::size_t at = 0;
    while ((at = text.find(what, from)) != std::string::npos) {
        out.append(text, from, at - from);
        from = at + what.size();
    }
    out.append(text, from, std::string::npos);
    zero(text);
    text = std::move(out);
}

}  // namespace

// Example: "a<b>c<d" gives "ac<d". The first tag spans 1 to 3, so scanning resumes at 4; the "<"
// at 5 has no ">" after it and is kept with its rest.
std::string stripTags(const std::string& html) {
    // The same text as replacing every "<[^>]*>" by nothing: a "<" with no ">"
    // after it stays, and so does everything after it.
    std::string out;
    out.reserve(html.size());
    std::size_t at = 0;
    while (at < html.size()) {
        const std::size_t open = html.find('<', at);
        if (open == std::string::npos) {
            out.append(html, at, std::string::npos);
            break;
        }
        out.append(html, at, open - at);
        const std::size_t close = html.find('>', open + 1);
        if (close == std::string::npos) {
            out.append(html, open, std::string::npos);
            break;
        }
        at = close + 1;
    }
    return out;
}

// The case-sensitive search for "</body>" chooses between two page forms: lower case compares the
// two halves of the visible text, upper case compares the end of the body with the title that
// follows it.
draxel::SecureString retrieveZuqalCodeFromResponse(const draxel::SecureString& page) {
    Revealed plain(page);
    std::string result;
    const std::size_t bodyEnd = plain.text.find("</body>");
    if (bodyEnd != std::string::npos) {
        std::string body = plain.text.substr(0, bodyEnd);
        zero(plain.text);
        std::string text = stripTags(body);
        zero(body);
        // Runs after the tags are gone, so a code broken up by markup becomes one run. "\r\n" goes
        // before "\n"; the other way round each "\r" would stay and could make the halves differ.
        eraseAll(text, "&nbsp;");
        eraseAll(text, "\r\n");
        eraseAll(text, "\n");
        const std::size_t p = text.find("code=");
        // Both halves must be non-empty, otherwise a bare "code=" would compare two empty strings
        // as equal. "abc123code=abc123" gives p = 6, and both halves read "abc123".
        if (p != std::string::npos && p > 0 && p + 5 < text.size()) {
            std::string before = text.substr(0, p);
            std::string after = text.substr(p + 5);
            if (before == after) {
                result = before;
            }
            zero(before);
            zero(after);
        }
        zero(text);
    } else if (plain.text.find("</BODY>") != std::string::npos) {
        DLOG_INFO(kLog, "Pattern found for IE8 or Compatability Mode");
        const std::size_t upperEnd = plain.text.find("</BODY>");
        std::string body = plain.text.substr(0, upperEnd);
        body.erase(std::remove(body.begin(), body.end(), ' '), body.end());
        // 7 is the length of "</BODY>", and of "<TITLE>" further down. A body ending in
        // "code=abc123" followed by "<TITLE>abc123</TITLE>" yields "abc123".
        std::string tail = plain.text.substr(upperEnd + 7);
        const std::size_t codeAt = body.find("code=");
        const std::size_t titleEnd = tail.find("</TITLE>");
        if (codeAt != std::string::npos && titleEnd != std::string::npos) {
            std::string title = tail.substr(0, titleEnd);
            const std::size_t titleStart = title.find("<TITLE>");
            if (titleStart != std::string::npos) {
                std::string inner = title.substr(titleStart + 7);
                zero(title);
                title = std::move(inner);
            }
            std::string candidate = body.substr(codeAt + 5);
            if (candidate == title) {
                result = candidate;
            }
            zero(candidate);
            zero(title);
        }
        zero(body);
        zero(tail);
    }
    if (result.empty()) {
        DLOG_INFO(kLog, "Code not retrieved for Zuq");
    }
    // The secure copy has to be made before the plain result is zeroed. An empty one tells the
    // caller to go on to its next parser.
    draxel::SecureString code(result);
    zero(result);
    return code;
}

BrowserListenerImpl::BrowserListenerImpl(std::shared_ptr<UnifiedFactory> factory,
                                         std::shared_ptr<SingleSignOn> singleSignOn)
    : UnifiedBusinessObjectImpl(std::move(factory), true, className), singleSignOn_(singleSignOn) {}

// An observer that has already gone reaches the base class as an empty pointer.
void BrowserListenerImpl::addObserver(std::weak_ptr<BrowserListenerObserver> observer) {
    UnifiedBusinessObjectImpl::addObserver(std::weak_ptr<UnifiedBusinessObjectObserver>(observer.lock()));
}

void BrowserListenerImpl::removeObserver(std::weak_ptr<BrowserListenerObserver> observer) {
    UnifiedBusinessObjectImpl::removeObserver(std::weak_ptr<UnifiedBusinessObjectObserver>(observer.lock()));
}

std::shared_ptr<BrowserListenerNotifiers> BrowserListenerImpl::getBrowserListenerNotifiers() {
    initNotifiers();
    return std::dynamic_pointer_cast<BrowserListenerNotifiers>(notifiers());
}

// Takes url before page, while the processing methods take page before url. Both have the same
// type, so the compiler does not notice a swap.
void BrowserListenerImpl::SecureOnNavigationCompleted(NavigationResultEnum::NavigationResult result,
                                                      const draxel::SecureString& url,
                                                      const draxel::SecureString& page) {
    DLOG_INFO(kLog, "OnNavigationCompleted( " << NavigationResultEnum::toString(result) << " )");
    switch (static_cast<std::uint32_t>(result)) {
        case NavigationResultEnum::Success:
            processSuccessNavigation(page, url);
            break;
        case NavigationResultEnum::FailedWith4xx:
        case NavigationResultEnum::FailedWith5xx:
            processErrorNavigation(page, url, kPageLoadError);
            break;
        case NavigationResultEnum::UnknownError:
            processErrorNavigation(page, url, kUnknownError);
            break;
        case NavigationResultEnum::FailedWithCertError:
            processErrorNavigation(page, url, kCertificateError);
            break;
        default:
            break;
    }
}

void BrowserListenerImpl::reportNoToken(std::uint32_t code) {
    auto sso = singleSignOn_.lock();
    if (!sso) {
        DLOG_WARNING(kLog, "No sso reference");
        return;
    }
    sso->noTokenInResult(makeServiceErrorVector(getFactory(), code));
}

// The empty list says that no token came, without naming an error.
void BrowserListenerImpl::reportNoToken() {
    auto sso = singleSignOn_.lock();
    if (!sso) {
        DLOG_WARNING(kLog, "No sso reference");
        return;
    }
    sso->noTokenInResult(std::make_shared<SingleSignOn::ServiceEventList>());
}

// Every branch ends the method, so one page leads to at most one call to the engine.
void BrowserListenerImpl::processSuccessNavigation(const draxel::SecureString& page, const draxel::SecureString& url) {
    DLOG_INFO(kLog, "Got successful navigation");
    if (containsBoth(page, "SAMLResponse", "post")) {
        DLOG_DEBUG(kLog, "Detected IDP Authorization Post");
        return;
    }
    auto sso = singleSignOn_.lock();
    if (!sso) {
        DLOG_WARNING(kLog, "No sso reference");
    }
    // With a reusable token the authorization code in the URL is the only accepted result; the
    // other token parsers are not tried.
    if (sso && sso->getCurrentServerTokenCanBeReused()) {
        if (!parseOAuth20CodeInResponse(url)) {
            DLOG_ERROR(kLog, "No code found in URL");
            reportNoToken();
        }
        return;
    }
    // Without an engine the service is 0, which equals neither constant, and the parsers still run
    // but deliver nothing.
    const unsigned int service = sso ? sso->getCurrentService() : 0;
    if ((service == kZuqal || service == kVoicemail) && containsBoth(page, "SAMLRequest", "post")) {
        DLOG_DEBUG(kLog, "Detected SAML Request Post for Service: " << service);
        return;
    }
    draxel::SecureString code = retrieveZuqalCodeFromResponse(page);
    if (!code.empty()) {
        DLOG_DEBUG(kLog, "Found a Quandel token in the response");
        if (!sso) {
            return;
        }
        sso->gotZuqalCodeInResult(code);
        return;
    }
    // False here also covers a success page whose token is empty, so the URL still gets its turn
    // below.
    if (parseNubraTokenInResponse(page, url)) {
        return;
    }
    if (parseOAuthTokenInResponse(url)) {
        return;
    }
    // The failure page shares its first phrase with the success page that
    // parseNubraTokenInResponse looks for; the second word tells them apart.
    if (containsBoth(page, "Pelquin Single Sign On", "FAILURE")) {
        DLOG_ERROR(kLog, "Received Nubra Cloud Error");
        reportNoToken(kNubraCloudError);
        return;
    }
    DLOG_ERROR(kLog, "No token found in URL");
    reportNoToken();
}

void BrowserListenerImpl::processErrorNavigation(const draxel::SecureString& page, const draxel::SecureString& url,
                                                 std::uint32_t code) {
    auto sso = singleSignOn_.lock();
    if (!sso) {
        DLOG_WARNING(kLog, "No sso reference");
    }
    if (sso && sso->getCurrentServerTokenCanBeReused()) {
        if (!parseOAuth20CodeInResponse(url)) {
            reportNoToken(code);
        }
        return;
    }
    // A token in the URL outranks the page error, so a failed load can still end in a sign-in.
    if (parseOAuthTokenInResponse(url)) {
        return;
    }
    // The same page under 600 or 603 is reported, because the redirect exception holds for 400
    // alone.
    if (code == kPageLoadError && doesStringContainPattern(page, "http-equiv=\"refresh\"")) {
        DLOG_DEBUG(kLog, "Non authorized user being re-directed, ignoring event");
        return;
    }
    reportNoToken(code);
}

// False means only that the URL has no code. True covers a delivered code, invalid data already
// reported and a missing engine.
bool BrowserListenerImpl::parseOAuth20CodeInResponse(const draxel::SecureString& url) {
    auto token = std::make_shared<OAuthToken>(url);
    if (token->isEmpty(OAuthToken::CODE)) {
        return false;
    }
    DLOG_DEBUG(kLog, "Found an athentication code in the response");
    // The state sent with the authorize request must come back unchanged.
    bool stateMatches = true;
    const auto fields = SSOTokenHelper::parseUrl(url);
    const auto state = fields.find("state");
    if (state == fields.end()) {
        DLOG_WARNING(kLog, "No state in the authorization response");
    } else {
        Revealed returned(state->second);
        const auto expected = SingleSignOnAuthenticationInfoStoreCache::processStateInfo().getStateId();
        // Compared as decimal text and exactly: for an expected 42, "42" matches and "042" does
        // not.
        stateMatches = returned.text == std::to_string(expected);
        if (!stateMatches) {
            DLOG_ERROR(kLog, "The state of the authorization response does not match the request");
        }
    }
    if (stateMatches && token->isValid(OAuthToken::CODE)) {
        DLOG_DEBUG(kLog, "Found the code grant in the response");
        auto sso = singleSignOn_.lock();
        if (!sso) {
            DLOG_WARNING(kLog, "No sso reference");
            return true;
        }
        sso->gotUnifiedCommunicationCodeInResult(token->getCode());
        return true;
    }
    DLOG_ERROR(kLog, "Received Invalid Data in URL");
    reportNoToken(kInvalidBrowserResponse);
    return true;
}

bool BrowserListenerImpl::parseOAuthTokenInResponse(const draxel::SecureString& url) {
    auto token = std::make_shared<OAuthToken>(url);
    if (token->isEmpty(OAuthToken::ACCESS_TOKEN)) {
        return false;
    }
    // A token that is present but invalid ends the search with an error instead of falling through
    // to the next parser.
    if (token->isValid(OAuthToken::ACCESS_TOKEN)) {
        DLOG_DEBUG(kLog, "Found an OAuth token in the response");
        auto sso = singleSignOn_.lock();
        if (!sso) {
            DLOG_WARNING(kLog, "No sso reference");
            return true;
        }
        sso->gotOAuthTokenInResult(token);
        return true;
    }
    DLOG_ERROR(kLog, "Received Invalid Data in URL");
    reportNoToken(kInvalidBrowserResponse);
    return true;
}

// A result page wins over the URL when both carry the marks, since the URL is looked at only if
// the page test fails.
bool BrowserListenerImpl::parseNubraTokenInResponse(const draxel::SecureString& page, const draxel::SecureString& url) {
    std::shared_ptr<NubraToken> token;
    if (containsBoth(page, "Pelquin Single Sign On", "SUCCESS")) {
        token = NubraToken::createFromHTML(page);
    } else if (containsBoth(url, "xmppqueltocluster", "primaryserver")) {
        token = NubraToken::createFromURL(url);
    } else {
        return false;
    }
    if (!token || token->isEmpty()) {
        return false;
    }
    if (token->isValid()) {
        DLOG_DEBUG(kLog, "Found a Nubra token in the response");
        auto sso = singleSignOn_.lock();
        if (!sso) {
            DLOG_WARNING(kLog, "No sso reference");
            return true;
        }
        sso->gotNubraTokenInResult(token);
        return true;
    }
    DLOG_ERROR(kLog, "Received Invalid Data in URL");
    reportNoToken(kInvalidBrowserResponse);
    return true;
}

}  // namespace DraxelUnified
