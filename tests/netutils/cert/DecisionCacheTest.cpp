// The process-wide decision caches and their clear entry points.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CertKit.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/cert/CertCacheInterface.h"
#include "draxelnetutils/cert/CertificateValidityCache.h"

using namespace draxel::cert;
using Cache = CertificateValidityCache;
using Set = std::set<CertStatus::Status>;

TEST(DecisionCache, AcceptedAndRejectedEntriesGrowAndAreRemovedPerFingerprint) {
    // The caches are static and outlive a single test, so entries left by an earlier test in the
    // same process would break the empty check below.
    Cache::clear();
    const std::string fp = "aa bb ";
    EXPECT_TRUE(Cache::getAcceptedInvalidCacheValue(fp).empty());
    Cache::addAcceptedInvalidCertificate(fp, Set{CertStatus::UNTRUSTED_ROOT});
    // Adding to a known fingerprint merges instead of replacing: UNTRUSTED_ROOT from the set form
    // plus EXPIRED from the single-status form must give both.
    Cache::addAcceptedInvalidCertificate(fp, CertStatus::EXPIRED);
    EXPECT_EQ(Cache::getAcceptedInvalidCacheValue(fp), (Set{CertStatus::UNTRUSTED_ROOT, CertStatus::EXPIRED}));
    // A fingerprint may be accepted and rejected at the same time.
    Cache::addRejectedInvalidCertificate(fp, Set{CertStatus::CN_NO_MATCH});
    EXPECT_EQ(Cache::getRejectedInvalidCacheValue(fp), Set{CertStatus::CN_NO_MATCH});
    EXPECT_TRUE(Cache::getRejectedInvalidCacheValue("other ").empty());
    // Removal drops the fingerprint's whole status set at once and leaves the rejected entry under
    // the same key alone.
    Cache::removeFromAcceptedInvalidCache(fp);
    EXPECT_TRUE(Cache::getAcceptedInvalidCacheValue(fp).empty());
    EXPECT_EQ(Cache::getRejectedInvalidCacheValue(fp), Set{CertStatus::CN_NO_MATCH});
    Cache::removeFromRejectedInvalidCache(fp);
    EXPECT_TRUE(Cache::getRejectedInvalidCacheValue(fp).empty());
    // Removing an unknown fingerprint must be a no-op; there is nothing to assert beyond a normal
    // return.
    Cache::removeFromRejectedInvalidCache("never-there ");
}

TEST(DecisionCache, ClearingAcceptedOnlyKeepsRejectionsAndTheFullClearEmptiesAll) {
    certkit::Kit kit;
    auto certificate = certkit::Kit::load(kit.make("valid", "/CN=valid.example.com"));
    Cache::clear();
    Cache::addAcceptedInvalidCertificate("acc ", Set{CertStatus::EXPIRED});
    Cache::addRejectedInvalidCertificate("rej ", Set{CertStatus::EXPIRED});
    // This cache is filled from a certificate here, not from a fingerprint string, which is why
    // the test needs a generated one.
    Cache::addAcceptedValidCertificate(certificate.get());
    draxellogger::LogCapture capture;
    CertCacheInterface::clearAcceptedInvalidCerts();
    EXPECT_TRUE(capture.contains("Clearing accepted invalid certificates from memory"));
    EXPECT_TRUE(Cache::getAcceptedInvalidCacheValue("acc ").empty());
    EXPECT_EQ(Cache::getRejectedInvalidCacheValue("rej "), Set{CertStatus::EXPIRED});
    EXPECT_TRUE(Cache::findInAcceptedValidCache(certificate.get()));
    // In spite of its name this call also empties the accepted-valid cache, as the last check
    // shows; the narrower call above left that entry in place.
    CertCacheInterface::clearInvalidCertificateCache();
    EXPECT_TRUE(capture.contains("Clearing accepted and rejected certificates from memory"));
    EXPECT_TRUE(Cache::getRejectedInvalidCacheValue("rej ").empty());
    EXPECT_TRUE(Cache::getAcceptedValidFingerprints().empty());
}

TEST(DecisionCache, CertificateFormsUseTheFingerprint) {
    certkit::Kit kit;
    const std::string path = kit.make("cert", "/CN=c.example.com");
    auto certificate = certkit::Kit::load(path);
    auto other = certkit::Kit::load(kit.make("other", "/CN=o.example.com"));
    // The expected key comes from the test kit and the certificate file, not from the cache, so a
    // fingerprint in another format would fail the lookups by fp.
    const std::string fp = certkit::opensslFingerprint(path);
    Cache::clear();

    draxellogger::LogCapture capture;
    EXPECT_FALSE(Cache::verifyValidCertificate(certificate.get()));
    EXPECT_TRUE(capture.contains("Fingerprint is not trusted as valid!"));
    EXPECT_FALSE(Cache::verifyAcceptedCertificate(certificate.get()));
    // The earlier message reads "trusted as valid!", so it cannot satisfy this search by accident.
    EXPECT_TRUE(capture.contains("Fingerprint is not trusted!"));

    Cache::addAcceptedInvalidCertificate(certificate.get(), CertStatus::UNTRUSTED_ROOT);
    EXPECT_EQ(Cache::getAcceptedInvalidCacheValue(fp), Set{CertStatus::UNTRUSTED_ROOT});
    EXPECT_TRUE(Cache::verifyAcceptedCertificate(certificate.get()));
    // An accepted-invalid entry is enough for verifyAcceptedCertificate but not for this stricter
    // check.
    EXPECT_FALSE(Cache::verifyValidCertificate(certificate.get()));
    Cache::addRejectedInvalidCertificate(other.get(), Set{CertStatus::EXPIRED});
    EXPECT_EQ(Cache::getRejectedInvalidCacheValue(other.get()), Set{CertStatus::EXPIRED});
    Cache::removeFromRejectedInvalidCache(other.get());
    EXPECT_TRUE(Cache::getRejectedInvalidCacheValue(other.get()).empty());
    Cache::removeFromAcceptedInvalidCache(certificate.get());
    EXPECT_FALSE(Cache::verifyAcceptedCertificate(certificate.get()));

    Cache::addAcceptedValidCertificate(certificate.get());
    EXPECT_TRUE(Cache::verifyValidCertificate(certificate.get()));
    // The accepted-invalid entry is gone by now, so this passes on the valid entry alone.
    EXPECT_TRUE(Cache::verifyAcceptedCertificate(certificate.get()));
    EXPECT_TRUE(Cache::findInAcceptedValidCache(fp));
    EXPECT_EQ(Cache::getAcceptedValidFingerprints(), std::set<std::string>{fp});
    EXPECT_FALSE(Cache::findInAcceptedValidCache(other.get()));
    Cache::clear();
}

TEST(DecisionCache, AnEmptyFingerprintRemembersNothing) {
    Cache::clear();
    draxellogger::LogCapture capture;
    Cache::addAcceptedInvalidCertificate("", Set{CertStatus::UNTRUSTED_ROOT});
    Cache::addRejectedInvalidCertificate("", CertStatus::EXPIRED);
    // A null certificate has to act like an empty fingerprint: were it stored, the set of valid
    // fingerprints below would not be empty.
    Cache::addAcceptedValidCertificate(nullptr);
    EXPECT_TRUE(Cache::getAcceptedInvalidCacheValue("").empty());
    EXPECT_TRUE(Cache::getRejectedInvalidCacheValue("").empty());
    EXPECT_FALSE(Cache::findInAcceptedValidCache(""));
    EXPECT_TRUE(Cache::getAcceptedValidFingerprints().empty());
    // A certificate whose fingerprint cannot be computed is never trusted.
    EXPECT_FALSE(Cache::verifyValidCertificate(nullptr));
    EXPECT_FALSE(Cache::verifyAcceptedCertificate(nullptr));
    EXPECT_TRUE(capture.contains("Fingerprint was empty!"));
}

TEST(DecisionCache, ConcurrentWritersAndReadersKeepEveryStatus) {
    Cache::clear();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) {
                // The sum wraps over 25 values, so statuses run from 1 to 25 and each thread
                // passes through the range eight times in 200 rounds. For t = 3 and i = 24 the
                // status is 1 + 27 % 25 = 3.
                const auto status = static_cast<CertStatus::Status>(1 + (i + t) % 25);
                Cache::addAcceptedInvalidCertificate("shared ", status);
                Cache::addRejectedInvalidCertificate("fp" + std::to_string(i % 10) + " ", status);
                (void)Cache::getAcceptedInvalidCacheValue("shared ");
                // Runs at i = 0, 50, 100 and 150, rounds that have just written "fp0 ", so erasing
                // competes with inserts on the same key. What remains there depends on timing,
                // hence no check on it.
                if (i % 50 == 0) Cache::removeFromRejectedInvalidCache("fp0 ");
            }
        });
    }
    // Joining comes first so that the count sees every write, and because destroying a joinable
    // std::thread ends the process.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(Cache::getAcceptedInvalidCacheValue("shared ").size(), 25u);
    Cache::clear();
}
