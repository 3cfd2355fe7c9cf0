/*
 * Sends the token and identity requests of single sign-on and hands back their bodies. A public
 * method queues a job that holds its own reference to Impl; the job runs guarded, which lets a
 * small lambda fill an Exchange and passes it to perform for the blocking HTTP call. The resulting
 * Outcome goes to deliver or deliverRefresh, which post the callback to the services dispatcher.
 * Jobs share only the constant factory pointer, so overlapping requests need no lock. Plain copies
 * of secrets live briefly and are zeroed once the secure or request form has been built.
 */
#include "system/Postman.h"

#include <exception>
#include <utility>
#include <vector>

#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/cert/CertVerifier.h"
#include "draxelnetutils/cert/InvalidCertManagementPolicy.h"
#include "draxelnetutils/http/EdgePolicy.h"
#include "draxelnetutils/http/HttpUtils.h"
#include "draxelnetutils/http/Request.h"
#include "draxelnetutils/netutils/NetUtilsFactory.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/TaskDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "system/SingleSignOnClientSettings.h"
#include "zarvikcoreutils/StringUtils.h"
#include "zarvikcoreutils/ThreadUtils.h"

namespace DraxelUnified {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("Postman-Logger");

using draxel::SecureString;
using draxel::SecureStringUtils;
using draxel::http::HttpClientResult;
using draxel::http::HttpMethod;
using draxel::http::HttpRequestOptions;

// These paths hang off the same server root: the authorize path is cut from the given URL and one
// of the other two is put in its place.
const char kOnPremAuthorize[] = "oauth/authorize";
const char kOnPremToken[] = "token/access_token";
const char kOnPremWhoAmI[] = "user/whoami";
// The query forms start with a question mark and the body forms do not; otherwise they match. Each
// ends right where the secret is appended, so it must stay the last piece of its constant.
const char kQueryCodeGrant[] = "?grant_type=authorization_code&code=";
const char kQueryRefreshGrant[] = "?grant_type=refresh_token&refresh_token=";
const char kClientId[] = "&client_id=";
const char kBodyCodeGrant[] = "grant_type=authorization_code&code=";
const char kBodyRefreshGrant[] = "grant_type=refresh_token&refresh_token=";
const char kCloudCodeGrant[] = "grant_type=authorization_code&redirect_uri=";
// Already percent-encoded, because the body is joined from strings without any further encoding.
const char kOutOfBandRedirect[] = "urn%3Aietf%3Awg%3Aoauth%3A2.0%3Aoob";
const char kCloudCode[] = "&code=";
const char kMessengerExchange[] = "cmd=getnubratokenex&service=connect&token=";
const char kEdgeUserAgent[] = "morvanequelto";
const char kConnectionFailed[] = " Connection Failed";

// The result is an ordinary string holding the secret in the clear; the caller has to zero it when
// done.
std::string reveal(const SecureString& secret) {
    draxel::SecureStringReader reader;
    secret.getUnsecureString(reader);
    return std::string(reader.c_str(), reader.getBufSize());
}

// `text` with the first occurrence of `piece` removed (whole when absent).
std::string removeFirst(const std::string& text, const std::string& piece) {
    // With the piece "authorize", "h/oauth/authorize" becomes "h/oauth/", ready for a new last
    // segment. Without a match the text comes back whole, and the caller's suffix is simply
    // appended to it.
    const std::size_t at = text.find(piece);
    if (at == std::string::npos) return text;
    return text.substr(0, at) + text.substr(at + piece.size());
}

bool isHttps(const std::string& url) { return ZarvikCoreUtils::toLowercase(url.substr(0, 8)) == "https://"; }

// One request as the exchanges build it.
struct Exchange {
    std::string url;  // may carry a secret in its query: zeroed after use
    HttpMethod::Method method = HttpMethod::GET;
    SecureString body;
    draxel::http::HeaderList headers;
    std::int32_t authType = 0;  // 1 Basic with user/password, 3 bearer token
    std::string user;
    SecureString password;
    SecureString bearer;
    // Selects the certificate policy: when set, perform builds a client with its own verifier
    // instead of the default one.
    bool notifyAndFail = false;
    bool systemProxy = false;
    std::int32_t loggingOptions = 0;
};

// The defaults describe a failure, so an Outcome returned before anything was sent reads as a
// failed exchange with an empty body.
struct Outcome {
    HttpClientResult::Result result = HttpClientResult::URL_NOT_SET_ERROR;
    std::int32_t status = 0;
    SecureString body;
};

// Takes the exchange by mutable reference because it wipes the URL in place; an exchange can
// therefore be performed only once.
Outcome perform(Exchange& exchange) {
    Outcome outcome;
    if (exchange.url.empty()) {
        outcome.result = HttpClientResult::URL_NOT_SET_ERROR;
        return outcome;
    }
    // Checked before a client or request exists. Only the base URL is logged, since the query may
    // hold a code or refresh token.
    if (!isHttps(exchange.url)) {
        DLOG_WARNING(kLog, "Credentials are sent only over https: nothing was sent to "
                               << draxel::http::HttpUtils::extractBaseUrlFromHttpUrl(exchange.url));
        SecureStringUtils::DraxelZeroString(exchange.url);
        outcome.result = HttpClientResult::HTTP_CONFIGURATION_ERROR;
        return outcome;
    }
    draxel::netutils::NetUtilsFactory factory;
    std::shared_ptr<draxel::http::BasicHttpClient> client;
    if (exchange.notifyAndFail) {
        auto verifier = draxel::cert::CertVerifierFactory::createCertVerifier();
        verifier->addPolicy(draxel::cert::UserInteractingInvalidCertManagementPolicy::
                                NotifyingFailingAvoidableUserInteractingInvalidCertManagementPolicyBuilder()
                                    .build());
        client = factory.createBasicHttpClient(verifier);
    } else {
        client = factory.createBasicHttpClient();
    }
    // Applies to every exchange, including those meant for the edge gateway: there the gateway is
    // addressed directly by the URL that buildOnPremToken makes.
    client->addPolicy(draxel::http::EdgePolicy::NEVER_USE_EDGE_POLICY);

    auto request = std::make_shared<draxel::http::Request>(exchange.url);
    // Wiped only after the request has been built from it. The text held in the request options is
    // still needed by execute and is wiped after that call.
    SecureStringUtils::DraxelZeroString(exchange.url);
    auto options = request->getOptions();
    options->method = exchange.method;
    options->body = exchange.body;
    *options->headers = exchange.headers;
    options->connectionTimeout = Postman::kConnectionTimeoutMs;
    options->transferTimeout = Postman::kTransferTimeoutMs;
    options->loggingOptions = exchange.loggingOptions;
    // Type 0 matches neither branch and sets no credentials; such requests carry their secret in
    // the query or the form body.
    if (exchange.authType == 1) {
        options->authType = 1;
        options->credentials = std::make_shared<draxel::http::Credentials>();
        options->credentials->username = exchange.user;
        options->credentials->password = exchange.password;
    } else if (exchange.authType == 3) {
        options->authType = 3;
        options->credentials = std::make_shared<draxel::http::Credentials>();
        options->credentials->token = exchange.bearer;
    }
    request->useSystemProxy(exchange.systemProxy);

    draxel::http::Response response;
    outcome.result = client->execute(request, response);
    SecureStringUtils::DraxelZeroString(options->url);
    outcome.status = response.statusCode;
    // The result and the HTTP status are separate: a 401 answer that arrived properly keeps its
    // body, and deliverRefresh looks at the status later. The body must be copied before the next
    // line zeroes the source.
    if (outcome.result == HttpClientResult::SUCCESS) outcome.body = SecureString(response.body);
    SecureStringUtils::DraxelZeroString(response.body);
    return outcome;
}

// Runs `build` and the request, catching whatever they throw: every request
// ends with an outcome.
template <class Build>
Outcome guarded(Build&& build) {
    // Building and sending both sit inside the try. An exception that escaped would skip the
    // deliver call that follows in the job, and the callback would not be posted.
    try {
        Exchange exchange;
        // A builder returns false to send nothing; the default Outcome then travels the normal
        // failure path to the callback.
        if (!build(exchange)) return Outcome{};
        return perform(exchange);
    } catch (const std::exception& e) {
        DLOG_ERROR(kLog, "Exchange failed: " << e.what());
    } catch (...) {
        DLOG_ERROR(kLog, "Exchange failed");
    }
    return Outcome{};
}

}  // namespace

// Holds what a queued job needs after the Postman is gone: the way to the dispatchers and the
// posting of answers. Jobs capture a shared pointer to it, never the Postman itself.
class Postman::Impl : public std::enable_shared_from_this<Postman::Impl> {
public:
    explicit Impl(std::shared_ptr<UnifiedFactory> factory) : unifiedFactory_(std::move(factory)) {}

    // On the background dispatcher, or on the shared pool for the
    // on-premises refresh.
    void runOnBackground(std::function<void()> work, const std::string& name) {
        // A null factory is treated like a missing dispatcher, so the work still runs, on the
        // shared pool.
        auto dispatcher = unifiedFactory_ ? unifiedFactory_->getBackgroundDispatcher() : nullptr;
        if (dispatcher) {
            dispatcher->enqueue(std::move(work), name);
        } else {
            DLOG_ERROR(kLog, "No background dispatcher; running " << name << " on the shared pool");
            ZarvikCoreUtils::ThreadUtils::runInThreadPool(std::move(work), name);
        }
    }

    // Posts the request's own callback with the body.
    void deliver(const Callback& callback, const SecureString& body, const std::string& taskName) {
        // Callback and body are captured by value because the task runs after the job that posted
        // it may have ended. An empty callback is tolerated and the answer is then discarded.
        post(
            [callback, body] {
                if (callback) callback(body);
            },
            taskName, false);
    }

    // evaluateRefreshTokenResult: posted urgently, " Connection Failed"
    // appended to the name after a client failure.
    void deliverRefresh(const RefreshCallback& callback, const Outcome& outcome, const std::string& taskName) {
        const bool success = outcome.result == HttpClientResult::SUCCESS;
        const SecureString body = success ? outcome.body : SecureString();
        // Separates a refused refresh token from other trouble. A 401 gives the body and true, a
        // 500 gives the body and false, and a timeout gives an empty body and false, so a caller
        // can keep its token after a mere network failure.
        const bool authorizationFailed =
            success && (outcome.status == 400 || outcome.status == 401 || outcome.status == 403);
        post(
            [callback, body, authorizationFailed] {
                if (callback) callback(body, authorizationFailed);
            },
            success ? taskName : taskName + kConnectionFailed, true);
    }

    // Plain callbacks get no status: the body of a 401 is handed over just like that of a 200, and
    // only a client failure yields an empty one. The receiver has to judge the content.
    static SecureString bodyOf(const Outcome& outcome) {
        return outcome.result == HttpClientResult::SUCCESS ? outcome.body : SecureString();
    }

private:
    // Every answer passes through here, so callbacks run as services dispatcher tasks and not on
    // the thread that did the request.
    void post(std::function<void()> task, const std::string& name, bool urgent) {
        auto dispatcher = unifiedFactory_ ? unifiedFactory_->getServicesDispatcher() : nullptr;
        if (!dispatcher) {
            DLOG_ERROR(kLog, "No services dispatcher: the answer of " << name << " is dropped");
            return;
        }
        dispatcher->enqueue(std::move(task), name, urgent);
    }

    // Constant after construction, which lets jobs on several threads read the pointer without a
    // lock.
    const std::shared_ptr<UnifiedFactory> unifiedFactory_;
};

namespace {

// The match is exact, so a differing letter case, a trailing slash or an empty URL selects
// production.
SingleSignOnClientSettings::CloudEnvironment cloudEnvironment(const std::string& authorizeUrl) {
    SingleSignOnClientSettings::CloudEnvironment test = SingleSignOnClientSettings::test();
    if (authorizeUrl == test.authorizeUrl) return test;
    return SingleSignOnClientSettings::production();
}

// The on-premises token request: a GET with the grant in the query, or
// through the edge gateway a POST with it in the body. False for an empty
// host: nothing is sent.
bool buildOnPremToken(Exchange& exchange, const std::string& host, bool viaEdge, const char* queryGrant,
                      const char* bodyGrant, const SecureString& secret) {
    if (host.empty()) return false;
    const std::string clientId = SingleSignOnClientSettings::onPremClientId();
    std::string plain = reveal(secret);
    // Keeps the URL path out of the log, as the direct form below puts the secret into the query.
    // It is set for both routes.
    exchange.loggingOptions = HttpRequestOptions::NO_URL_PATH;
    if (viaEdge) {
        // "h/x/authorize" becomes "h/x/access_token". Only the last word is replaced here, while
        // the direct route swaps the longer "oauth/authorize".
        exchange.url = removeFirst(host, "authorize") + "access_token";
        exchange.method = HttpMethod::POST;
        std::string body = std::string(bodyGrant) + plain + kClientId + clientId;
        exchange.body = SecureString(body);
        SecureStringUtils::DraxelZeroString(body);
        exchange.headers.emplace_back("User-Agent", kEdgeUserAgent);
    } else {
        // For the code "abc", "h/s/oauth/authorize" becomes
        // "h/s/token/access_token?grant_type=authorization_code&code=abc&client_id=" plus the
        // client id. The method stays at its default, GET. The secret goes in as it is, so it must
        // already be fit for a query.
        exchange.url = removeFirst(host, kOnPremAuthorize) + kOnPremToken + queryGrant + plain + kClientId + clientId;
    }
    SecureStringUtils::DraxelZeroString(plain);
    return true;
}

// The cloud identity token request: a POST with the grant in the body and
// the client pair as Basic authentication.
void buildCloudToken(Exchange& exchange, const std::string& authorizeUrl) {
    // The environment supplies only the client pair; the address comes from authorizeUrl itself.
    // The body is left to the caller, which adds its grant afterwards.
    const auto environment = cloudEnvironment(authorizeUrl);
    // An empty authorizeUrl yields the bare "access_token", which fails the https test in perform
    // and so ends as a configuration error.
    exchange.url = removeFirst(authorizeUrl, "authorize") + "access_token";
    exchange.method = HttpMethod::POST;
    exchange.authType = 1;
    exchange.user = environment.clientId;
    exchange.password = environment.clientSecret;
    exchange.notifyAndFail = true;
    exchange.systemProxy = true;
}

}  // namespace

Postman::Postman(std::shared_ptr<UnifiedFactory> unifiedFactory)
    : impl_(std::make_shared<Impl>(std::move(unifiedFactory))) {}

Postman::~Postman() = default;

void Postman::getOAuthResponceUsingCode(const SecureString& code, const std::string& authorizeUrl, Callback callback) {
    // The local copy is what the job captures. Capturing this instead would leave the job with a
    // dangling pointer if the Postman were dropped first.
    auto impl = impl_;
    impl->runOnBackground(
        [impl, code, authorizeUrl, callback] {
            // Capturing by reference is fine here because guarded calls the lambda before it
            // returns, while the job's own captures are alive.
            const Outcome outcome = guarded([&](Exchange& exchange) {
                buildCloudToken(exchange, authorizeUrl);
                std::string plain = reveal(code);
                std::string body = std::string(kCloudCodeGrant) + kOutOfBandRedirect + kCloudCode + plain;
                exchange.body = SecureString(body);
                SecureStringUtils::DraxelZeroString(body);
                SecureStringUtils::DraxelZeroString(plain);
                return true;
            });
            impl->deliver(callback, Impl::bodyOf(outcome), "Postman::Impl::getOauthTokenFromCode");
        },
        "Postman::Impl::getOAuthResponce");
}

void Postman::getOAuthResponceUsingRefreshToken(const SecureString& refreshToken, const std::string& authorizeUrl,
                                                RefreshCallback callback) {
    auto impl = impl_;
    impl->runOnBackground(
        [impl, refreshToken, authorizeUrl, callback] {
            const Outcome outcome = guarded([&](Exchange& exchange) {
                buildCloudToken(exchange, authorizeUrl);
                std::string plain = reveal(refreshToken);
                // No client id is appended, unlike in the on-premises body built from the same
                // prefix: buildCloudToken has already put the client pair into the Basic
                // credentials.
                std::string body = std::string(kBodyRefreshGrant) + plain;
                exchange.body = SecureString(body);
                SecureStringUtils::DraxelZeroString(body);
                SecureStringUtils::DraxelZeroString(plain);
                return true;
            });
            // Goes through deliverRefresh rather than deliver because this callback also needs to
            // know whether the status was a refusal.
            impl->deliverRefresh(callback, outcome, "Postman::Impl::getOauthTokenFromRefreshSuccess");
        },
        "Postman::Impl::getOAuthResponce");
}

void Postman::getWhoAmI(const SecureString& accessToken, const std::string& authorizeUrl, Callback callback) {
    auto impl = impl_;
    impl->runOnBackground(
        [impl, accessToken, authorizeUrl, callback] {
            const Outcome outcome = guarded([&](Exchange& exchange) {
                // The address is the chosen environment's user URL, not one derived from
                // authorizeUrl, which serves only to pick the environment. The token travels as
                // bearer credentials, so the URL holds no secret.
                exchange.url = cloudEnvironment(authorizeUrl).userUrl;
                exchange.authType = 3;
                exchange.bearer = accessToken;
                exchange.notifyAndFail = true;
                exchange.systemProxy = true;
                return true;
            });
            impl->deliver(callback, Impl::bodyOf(outcome), "Postman::Impl::getWhoAmIDone");
        },
        "Postman::Impl::doWhoAmIQuery");
}

void Postman::getNubraTokenFromAccessToken(const SecureString& accessToken, const std::string& url, Callback callback) {
    auto impl = impl_;
    impl->runOnBackground(
        [impl, accessToken, url, callback] {
            const Outcome outcome = guarded([&](Exchange& exchange) {
                // Used exactly as given, with no path replaced. The access token goes into the
                // form body, so authType stays 0, and an empty URL ends in perform as
                // URL_NOT_SET_ERROR.
                exchange.url = url;
                exchange.method = HttpMethod::POST;
                std::string plain = reveal(accessToken);
                std::string body = std::string(kMessengerExchange) + plain;
                exchange.body = SecureString(body);
                SecureStringUtils::DraxelZeroString(body);
                SecureStringUtils::DraxelZeroString(plain);
                exchange.systemProxy = true;
                return true;
            });
            impl->deliver(callback, Impl::bodyOf(outcome), "Postman::Impl::getNubraTokenFromAccessTokenDone");
        },
        "Postman::Impl::doGetNubraTokenFromAccessTokenQuery");
}

void Postman::getUCOAuthResponceUsingCode(const SecureString& code, const std::string& host, bool viaEdge,
                                          Callback callback) {
    auto impl = impl_;
    impl->runOnBackground(
        [impl, code, host, viaEdge, callback] {
            const Outcome outcome = guarded([&](Exchange& exchange) {
                // The builder's false for an empty host is passed on to guarded, so the callback
                // still gets an empty body.
                return buildOnPremToken(exchange, host, viaEdge, kQueryCodeGrant, kBodyCodeGrant, code);
            });
            impl->deliver(callback, Impl::bodyOf(outcome), "Postman::Impl::getUCOauthTokenFromCode");
        },
        "Postman::Impl::getUCOAuthResponceUsingCode");
}

void Postman::getUCOAuthResponceUsingRefreshToken(const SecureString& refreshToken, const std::string& host,
                                                  bool viaEdge, RefreshCallback callback) {
    auto impl = impl_;
    // Goes straight to the pool, so this refresh does not depend on a background dispatcher being
    // available.
    ZarvikCoreUtils::ThreadUtils::runInThreadPool(
        [impl, refreshToken, host, viaEdge, callback] {
            const Outcome outcome = guarded([&](Exchange& exchange) {
                return buildOnPremToken(exchange, host, viaEdge, kQueryRefreshGrant, kBodyRefreshGrant, refreshToken);
            });
            // Through the edge gateway too: posted like every refresh answer.
            impl->deliverRefresh(callback, outcome, "Postman::Impl::getUCOauthTokenFromRefreshToken");
        },
        "Postman::Impl::getUCOAuthResponceUsingRefreshToken");
}

void Postman::getUCWhoAmI(const SecureString& accessToken, const std::string& host, Callback callback) {
    auto impl = impl_;
    impl->runOnBackground(
        [impl, accessToken, host, callback] {
            const Outcome outcome = guarded([&](Exchange& exchange) {
                // No host: nothing is sent (the bare path would carry the
                // token nowhere safe).
                if (host.empty()) return false;
                // "h/s/oauth/authorize" becomes "h/s/user/whoami". There is no edge variant of
                // this query, and unlike the on-premises token requests it uses the system proxy.
                exchange.url = removeFirst(host, kOnPremAuthorize) + kOnPremWhoAmI;
                exchange.authType = 3;
                exchange.bearer = accessToken;
                exchange.systemProxy = true;
                exchange.loggingOptions = HttpRequestOptions::NO_URL_PATH;
                return true;
            });
            impl->deliver(callback, Impl::bodyOf(outcome), "Postman::Impl::getUCWhoAmIDone");
        },
        "Postman::Impl::getUCWhoAmI");
}

}  // namespace DraxelUnified
