// TLS handshakes of the basic HTTP client judged by the certificate verifier
// (through the HTTP certificate adapter) against real loopback servers: the
// recording HTTPS test server and openssl s_server sending leaf and
// intermediate, once with the leaf repeated first.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "CertPromptSupport.h"
#include "ChildProcess.h"
#include "HttpClientTestKit.h"
#include "HttpsTestServer.h"
#include "TestCertificateAuthority.h"
#include "TestSupport.h"
#include "draxel/ThreadPool.h"
#include "draxelnetutils/cert/CertVerifier.h"
#include "draxelnetutils/cert/CertificateValidityCache.h"
#include "draxelnetutils/cert/InvalidCertManagementPolicy.h"
#include "draxelnetutils/http/BasicHttpClient.h"
#include "draxelnetutils/netutils/GlobalInit.h"
#include "draxelnetutils/netutils/HttpCertAdapter.h"

using namespace draxel::http;
using draxel::cert::CertVerifierFactory;
using draxel::cert::OpenSslPlatformCertVerifier;
using zarviktest::HttpsServerOptions;
using zarviktest::HttpsTestServer;

namespace {

// Created on the first call and never deleted, so the object stays valid for the whole process and
// no destructor runs for it at exit, whatever the order in which other statics are destroyed.
zarviktest::TempDir& directory() {
    static auto* dir = new zarviktest::TempDir("certhttps");
    return *dir;
}

// One authority serves the tests of this file. Its path argument calls directory(), so the
// directory object exists before the authority is constructed.
zarviktest::TestCertificateAuthority& authority() {
    static auto* ca = new zarviktest::TestCertificateAuthority(directory().path() + "/ca");
    return *ca;
}

// A file that cannot be opened reads as an empty string instead of an error. OpenSslServer relies
// on this: it polls the log and may look before the child process has created it.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// openssl s_server on 127.0.0.1 with an ephemeral port, answering every GET
// with its status page; stopped with its owner.
class OpenSslServer {
public:
    // Accepting on port 0 lets the kernel choose a free port, so the real number has to be read
    // back from the child's output in the log. The name must differ between servers alive at the
    // same time, or one would read the port of another. Throws if the process does not start or
    // reports no port within 20 seconds.
    OpenSslServer(const zarviktest::CertificateFiles& leaf, const std::string& chainFile, const std::string& name) {
        const std::string log = directory().path() + "/" + name + ".log";
        if (!process_.launch({"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", leaf.certificate, "-key",
                              leaf.key, "-cert_chain", chainFile, "-www"},
                             log)) {
            throw std::runtime_error("cannot start openssl s_server");
        }
        const std::string accept = "ACCEPT 127.0.0.1:";
        const bool up = zarviktest::waitFor(
            [&] {
                const std::string text = readFile(log);
                const auto at = text.find(accept);
                if (at == std::string::npos || text.find('\n', at) == std::string::npos) return false;
                // atoi stops at the first character that is not a digit, here the end of the line.
                // A result of 0 keeps the wait going.
                port_ = std::atoi(text.c_str() + at + accept.size());
                return port_ > 0;
            },
            std::chrono::seconds(20));
        if (!up) throw std::runtime_error("openssl s_server did not tell its port: " + readFile(log));
    }
    std::string url(const std::string& path) const { return "https://localhost:" + std::to_string(port_) + path; }

private:
    zarviktest::ServerProcess process_;
    int port_ = 0;
};

// Verifier, pool and client are new for each test. The trusted root, the validity cache and the
// listener registration are reached through static calls and shared by the process, so SetUp puts
// them in place and TearDown takes them back.
class HttpsVerification : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(draxel::netutils::GlobalInit(), 0);
        OpenSslPlatformCertVerifier::setTrustedCertificatesFile(authority().rootCertificate());
        // A verdict remembered from an earlier test could otherwise answer for a certificate of
        // the same authority, and the verifier under test would not be asked.
        draxel::cert::CertificateValidityCache::clear();
        listener_ = std::make_shared<certprompt::TestListener>();
        certprompt::Manager::getInstance()->registerInvalidCertListener(listener_);
        verifier_ = CertVerifierFactory::createCertVerifier();
        pool_ = std::make_shared<draxel::ThreadPool>(0, 10, "AsyncHttpReq", 60);
        // The adapter holds the same verifier_ object the tests use, so a policy that a test adds
        // after the client is built still governs its handshakes.
        client_ = BasicHttpClientImpl::buildBasicHttpClientImpl(
            std::make_shared<httptest::PassThroughTransformer>(),
            std::make_shared<draxel::netutils::adapters::HttpCertAdapter>(verifier_), pool_,
            std::make_shared<httptest::RecordingReporter>());
    }
    void TearDown() override {
        certprompt::Manager::getInstance()->clearForTesting();
        listener_->join();
        draxel::cert::CertificateValidityCache::clear();
        OpenSslPlatformCertVerifier::setTrustedCertificatesFile("");
    }

    // Blocks until the request has ended and returns the result code alone; the response is
    // dropped. A prompt is answered while this call waits, so the timeouts have to leave room for
    // that as well.
    HttpClientResult::Result get(const std::string& url) {
        auto request = std::make_shared<Request>(url);
        request->getOptions()->connectionTimeout = 20000;
        request->getOptions()->transferTimeout = 60000;
        Response response;
        return client_->execute(request, response);
    }
    static std::string localUrl(const HttpsTestServer& server, const std::string& path) {
        return server.url(path, "localhost");
    }

    std::shared_ptr<certprompt::TestListener> listener_;
    std::shared_ptr<draxel::cert::CertVerifier> verifier_;
    std::shared_ptr<draxel::ThreadPool> pool_;
    std::shared_ptr<BasicHttpClientImpl> client_;
};

}  // namespace

// Runs each certificate against a server of its own under a policy that refuses without asking.
// Two things are checked per case: the result code, and whether the HTTP request arrived at the
// server at all.
TEST_F(HttpsVerification, OnlyChainsTheVerifierAcceptsGetThrough) {
    auto& ca = authority();
    verifier_->addPolicy(draxel::cert::InvalidCertManagementPolicy::SILENTLY_FAIL_POLICY);
    struct Case {
        const char* name;
        zarviktest::CertificateFiles files;
        bool lowSecurity;
        HttpClientResult::Result expected;
    };
    // The 1024-bit key is the one case with lowSecurity set: OpenSSL at security level 2 or higher
    // refuses to load a key that small, so the server could not present the certificate to be
    // judged.
    const std::vector<Case> cases = {
        {"trusted leaf", ca.leaf(), false, HttpClientResult::SUCCESS},
        {"expired", ca.expired(), false, HttpClientResult::CERTIFICATE_VALIDATION_ERROR},
        {"wrong host", ca.wrongHost(), false, HttpClientResult::CERTIFICATE_VALIDATION_ERROR},
        {"self-signed", ca.selfSigned(), false, HttpClientResult::CERTIFICATE_VALIDATION_ERROR},
        {"untrusted root", ca.untrustedLeaf(), false, HttpClientResult::CERTIFICATE_VALIDATION_ERROR},
        {"1024-bit key", ca.weakKey(), true, HttpClientResult::CERTIFICATE_VALIDATION_ERROR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto options = HttpsServerOptions::withCertificate(c.files.certificate, c.files.key);
        options.lowSecurityLevel = c.lowSecurity;
        HttpsTestServer server(directory().path(), options);
        EXPECT_EQ(get(localUrl(server, "/tls")), c.expected);
        // The server lives for one iteration, so the count belongs to this case. Zero on failure
        // shows that the connection was dropped before any request was sent, which the error code
        // alone would not prove.
        EXPECT_EQ(server.received().size(), c.expected == HttpClientResult::SUCCESS ? 1u : 0u);
    }
    EXPECT_EQ(listener_->prompts(), 0u);
}

// The three servers present the same leaf and differ in the file given as -cert_chain: the
// intermediate, the leaf followed by the intermediate, and a certificate that did not issue the
// leaf.
TEST_F(HttpsVerification, ChainsWithAnIntermediateFromOpenSslServer) {
    auto& ca = authority();
    verifier_->addPolicy(draxel::cert::InvalidCertManagementPolicy::SILENTLY_FAIL_POLICY);
    const std::string intermediate = ca.intermediateCertificate();
    const std::string repeated = directory().path() + "/leaf-then-intermediate.pem";
    {
        // The inner block closes the stream, and so flushes it, before openssl opens the file.
        std::ofstream out(repeated, std::ios::trunc);
        out << readFile(ca.intermediateLeaf().certificate) << readFile(intermediate);
    }
    OpenSslServer plain(ca.intermediateLeaf(), intermediate, "s_server-chain");
    OpenSslServer doubled(ca.intermediateLeaf(), repeated, "s_server-repeated");
    EXPECT_EQ(get(plain.url("/")), HttpClientResult::SUCCESS);
    // The server sends its own leaf and then the chain file, so the client receives leaf, leaf,
    // intermediate. The duplicate must not stop the path from being built.
    EXPECT_EQ(get(doubled.url("/")), HttpClientResult::SUCCESS);
    // Without the intermediate the root cannot be reached.
    OpenSslServer missing(ca.intermediateLeaf(), ca.leaf().certificate, "s_server-missing");
    EXPECT_EQ(get(missing.url("/")), HttpClientResult::CERTIFICATE_VALIDATION_ERROR);
}

TEST_F(HttpsVerification, AUserAcceptanceLetsTheNextRequestThrough) {
    auto& ca = authority();
    verifier_->addPolicy(draxel::cert::UserInteractingInvalidCertManagementPolicy::
                             PromptingAvoidableUserInteractingInvalidCertManagementPolicyBuilder()
                                 .build());
    HttpsTestServer server(directory().path(),
                           HttpsServerOptions::withCertificate(ca.untrustedLeaf().certificate, ca.untrustedLeaf().key));
    // The handshake thread waits for the user, who accepts for the session.
    listener_->answerWith({certprompt::TestListener::Answer::Accept});
    // The answer has to be queued before this call, since get() does not return until the prompt
    // has been decided.
    EXPECT_EQ(get(localUrl(server, "/first")), HttpClientResult::SUCCESS);
    // Must hold before shown().at(0) is read. The single status below shows that the certificate
    // has no other defect than its root.
    ASSERT_EQ(listener_->prompts(), 1u);
    EXPECT_EQ(listener_->shown().at(0).statuses,
              (std::set<draxel::cert::CertStatus::Status>{draxel::cert::CertStatus::UNTRUSTED_ROOT}));
    // Remembered: no second prompt.
    EXPECT_EQ(get(localUrl(server, "/second")), HttpClientResult::SUCCESS);
    EXPECT_EQ(listener_->prompts(), 1u);

    // A rejection is final for the session too.
    HttpsTestServer expired(directory().path(),
                            HttpsServerOptions::withCertificate(ca.expired().certificate, ca.expired().key));
    // This server uses another certificate, so the acceptance given above does not cover it and a
    // new prompt is due.
    listener_->answerWith({certprompt::TestListener::Answer::Reject});
    EXPECT_EQ(get(localUrl(expired, "/rejected")), HttpClientResult::CERTIFICATE_VALIDATION_ERROR);
    EXPECT_EQ(get(localUrl(expired, "/rejected-again")), HttpClientResult::CERTIFICATE_VALIDATION_ERROR);
    // Two prompts for four requests: one accepted, one rejected. The second request to each server
    // was settled by the remembered answer.
    EXPECT_EQ(listener_->prompts(), 2u);
    EXPECT_TRUE(expired.received().empty());
}
