/*
 * Remembers decisions about certificates for the current process context, keyed by fingerprint
 * text. Two maps hold the statuses of invalid certificates that were accepted or rejected, and a
 * set holds the certificates accepted as valid. The overloads that take a certificate first
 * compute its fingerprint, so callers that pass text must use the same digest and format. Each
 * cache has its own mutex, so work that touches two of them is not one atomic step. An empty
 * fingerprint, the result of a failed digest, is neither stored nor found.
 */
#include "draxelnetutils/cert/CertificateValidityCache.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "draxel/FastMutex.h"
#include "draxel/ProcessContext.h"
#include "draxellogger/DraxelLogger.h"

namespace draxel {
namespace cert {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.cert");

// Digest behind the stored keys; a fingerprint made with another digest through the two-argument
// overload will not match them.
const EVP_MD* const CertificateValidityCache::defaultType = EVP_sha1();

namespace {

using Statuses = CertificateValidityCache::Statuses;
using StatusMap = std::map<std::string, Statuses>;

// One map or set with its mutex.
struct StatusCache {
    draxel::FastMutex mutex;
    StatusMap entries GUARDED_BY(mutex);
};

struct FingerprintSet {
    draxel::FastMutex mutex;
    std::set<std::string> entries GUARDED_BY(mutex);
};

// The three caches of the current process context. Each accessor answers a
// pointer that keeps the caches alive while the caller uses them.
struct DecisionCaches : draxel::ContextPart {
    StatusCache accepted;
    StatusCache rejected;
    FingerprintSet valid;
};

std::shared_ptr<DecisionCaches> caches() {
    // The context is asked again on each call and nothing is kept here, so the functions follow
    // whichever context is current.
    return draxel::ProcessContext::current()->part<DecisionCaches>(draxel::contextkeys::kCertificateValidityCache);
}

std::shared_ptr<StatusCache> accepted() {
    auto all = caches();
    // The aliasing constructor points at one member but shares ownership of the whole struct, so
    // the mutex outlives a lock on it even if the context lets its part go meanwhile.
    return std::shared_ptr<StatusCache>(all, &all->accepted);
}

std::shared_ptr<StatusCache> rejected() {
    auto all = caches();
    return std::shared_ptr<StatusCache>(all, &all->rejected);
}

std::shared_ptr<FingerprintSet> valid() {
    auto all = caches();
    return std::shared_ptr<FingerprintSet>(all, &all->valid);
}

// An empty result means an unknown fingerprint, but also an entry that was stored with no
// statuses; the two look alike to the caller.
Statuses lookup(StatusCache& cache, const std::string& fingerprint) {
    if (fingerprint.empty()) return {};
    draxel::FastScopedLock lock(cache.mutex);
    auto found = cache.entries.find(fingerprint);
    // The set is copied while the lock is held, so the caller can read it without locking.
    return found == cache.entries.end() ? Statuses() : found->second;
}

void add(StatusCache& cache, const std::string& fingerprint, const Statuses& statuses) {
    if (fingerprint.empty()) {
        DLOG_WARNING(kLog, "Empty fingerprint: the decision is not remembered");
        return;
    }
    draxel::FastScopedLock lock(cache.mutex);
    // Statuses accumulate: adding {a} and later {b} for one fingerprint leaves {a, b}, and
    // repeating a status changes nothing.
    cache.entries[fingerprint].insert(statuses.begin(), statuses.end());
}

void remove(StatusCache& cache, const std::string& fingerprint) {
    draxel::FastScopedLock lock(cache.mutex);
    // Drops the entry with all its statuses; an absent fingerprint is no error.
    cache.entries.erase(fingerprint);
}

}  // namespace

// Writes each digest byte as two lowercase hex digits and a space, also after the last byte: the
// bytes 0A FF become "0a ff ". The trailing space is part of the key, so text from elsewhere must
// carry it too. Any failure gives an empty string.
std::string CertificateValidityCache::generateFingerprint(X509 const* certificate, const EVP_MD* digest) {
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (certificate == nullptr || digest == nullptr || X509_digest(certificate, digest, bytes, &length) != 1) {
        DLOG_ERROR(kLog, "Could not generate fingerprint.");
        return std::string();
    }
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    // Three characters per byte: a SHA-1 digest of 20 bytes makes 60 characters.
    text.reserve(std::size_t{length} * 3);
    for (unsigned int i = 0; i < length; ++i) {
        // The upper four bits come first: for 0x3C the shift gives 3, and the mask below gives 12,
        // written as 'c'.
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0x0F]);
        text.push_back(' ');
    }
    return text;
}

std::string CertificateValidityCache::generateFingerprint(X509 const* certificate) {
    return generateFingerprint(certificate, defaultType);
}

void CertificateValidityCache::clear() {
    // The caches are emptied one after another, each under its own lock in its own scope. Two
    // locks are never held together, so no lock order is needed, but another thread may add an
    // entry to a cache already emptied.
    DLOG_INFO(kLog, "Clearing accepted and rejected certificates from memory");
    {
        const auto cache = accepted();
        // Declared after the pointer, the lock is released before the pointer lets go of the
        // caches that contain the mutex.
        draxel::FastScopedLock lock(cache->mutex);
        cache->entries.clear();
    }
    {
        const auto cache = rejected();
        draxel::FastScopedLock lock(cache->mutex);
        cache->entries.clear();
    }
    const auto cache = valid();
    draxel::FastScopedLock lock(cache->mutex);
    cache->entries.clear();
}

void CertificateValidityCache::clearAcceptedInvalidCerts() {
    DLOG_INFO(kLog, "Clearing accepted invalid certificates from memory");
    // Rejected decisions and the set of valid certificates stay as they are.
    const auto cache = accepted();
    draxel::FastScopedLock lock(cache->mutex);
    cache->entries.clear();
}

std::set<std::string> CertificateValidityCache::getAcceptedValidFingerprints() {
    const auto cache = valid();
    draxel::FastScopedLock lock(cache->mutex);
    // Answers a copy, a snapshot that later additions do not change.
    return cache->entries;
}

bool CertificateValidityCache::findInAcceptedValidCache(const std::string& fingerprint) {
    if (fingerprint.empty()) return false;
    const auto cache = valid();
    draxel::FastScopedLock lock(cache->mutex);
    return cache->entries.count(fingerprint) != 0;
}

bool CertificateValidityCache::findInAcceptedValidCache(X509 const* certificate) {
    return findInAcceptedValidCache(generateFingerprint(certificate));
}

void CertificateValidityCache::addAcceptedValidCertificate(X509 const* certificate) {
    const std::string fingerprint = generateFingerprint(certificate);
    if (fingerprint.empty()) {
        DLOG_WARNING(kLog, "Empty fingerprint: the certificate is not trusted as valid");
        return;
    }
    const auto cache = valid();
    draxel::FastScopedLock lock(cache->mutex);
    // Only the valid set changes; an entry for the same certificate in the accepted or rejected
    // map stays.
    cache->entries.insert(fingerprint);
}

// The strict check: only the valid set counts. A certificate accepted despite being invalid fails
// here but passes verifyAcceptedCertificate().
bool CertificateValidityCache::verifyValidCertificate(X509 const* certificate) {
    const std::string fingerprint = generateFingerprint(certificate);
    if (fingerprint.empty()) {
        DLOG_INFO(kLog, "Fingerprint was empty!");
        return false;
    }
    if (!findInAcceptedValidCache(fingerprint)) {
        DLOG_INFO(kLog, "Fingerprint is not trusted as valid!");
        return false;
    }
    return true;
}

bool CertificateValidityCache::verifyAcceptedCertificate(X509 const* certificate) {
    const std::string fingerprint = generateFingerprint(certificate);
    if (fingerprint.empty()) {
        DLOG_INFO(kLog, "Fingerprint was empty!");
        return false;
    }
    if (findInAcceptedValidCache(fingerprint)) return true;
    {
        const auto cache = accepted();
        draxel::FastScopedLock lock(cache->mutex);
        // Asks whether an entry exists rather than reading its statuses, so an acceptance stored
        // with an empty set still counts.
        if (cache->entries.count(fingerprint) != 0) return true;
    }
    DLOG_INFO(kLog, "Fingerprint is not trusted!");
    return false;
}

Statuses CertificateValidityCache::getAcceptedInvalidCacheValue(const std::string& fingerprint) {
    // The temporary pointer lives until the end of the whole expression, which keeps the cache
    // alive while lookup() works on the reference.
    return lookup(*accepted(), fingerprint);
}

Statuses CertificateValidityCache::getAcceptedInvalidCacheValue(X509 const* certificate) {
    return getAcceptedInvalidCacheValue(generateFingerprint(certificate));
}

Statuses CertificateValidityCache::getRejectedInvalidCacheValue(const std::string& fingerprint) {
    return lookup(*rejected(), fingerprint);
}

Statuses CertificateValidityCache::getRejectedInvalidCacheValue(X509 const* certificate) {
    return getRejectedInvalidCacheValue(generateFingerprint(certificate));
}

void CertificateValidityCache::addAcceptedInvalidCertificate(const std::string& fingerprint, const Statuses& statuses) {
    // Accepting does not withdraw an earlier rejection of the same fingerprint; the maps are
    // independent, and the remove functions have to be called for that.
    add(*accepted(), fingerprint, statuses);
}

void CertificateValidityCache::addAcceptedInvalidCertificate(const std::string& fingerprint,
                                                             CertStatus::Status status) {
    // The single status joins those already stored for the fingerprint and does not replace them.
    add(*accepted(), fingerprint, Statuses{status});
}

void CertificateValidityCache::addAcceptedInvalidCertificate(X509 const* certificate, const Statuses& statuses) {
    // If the digest fails, the fingerprint is empty and add() logs a warning without storing
    // anything.
    add(*accepted(), generateFingerprint(certificate), statuses);
}

void CertificateValidityCache::addAcceptedInvalidCertificate(X509 const* certificate, CertStatus::Status status) {
    add(*accepted(), generateFingerprint(certificate), Statuses{status});
}

void CertificateValidityCache::addRejectedInvalidCertificate(const std::string& fingerprint, const Statuses& statuses) {
    // Repeated rejections merge their statuses, as in the accepted map.
    add(*rejected(), fingerprint, statuses);
}

void CertificateValidityCache::addRejectedInvalidCertificate(const std::string& fingerprint,
                                                             CertStatus::Status status) {
    add(*rejected(), fingerprint, Statuses{status});
}

void CertificateValidityCache::addRejectedInvalidCertificate(X509 const* certificate, const Statuses& statuses) {
    add(*rejected(), generateFingerprint(certificate), statuses);
}

void CertificateValidityCache::addRejectedInvalidCertificate(X509 const* certificate, CertStatus::Status status) {
    add(*rejected(), generateFingerprint(certificate), Statuses{status});
}

void CertificateValidityCache::removeFromAcceptedInvalidCache(const std::string& fingerprint) {
    remove(*accepted(), fingerprint);
}

void CertificateValidityCache::removeFromAcceptedInvalidCache(X509 const* certificate) {
    // A failed digest makes this a plain no-op, because no entry has an empty key.
    remove(*accepted(), generateFingerprint(certificate));
}

void CertificateValidityCache::removeFromRejectedInvalidCache(const std::string& fingerprint) {
    remove(*rejected(), fingerprint);
}

void CertificateValidityCache::removeFromRejectedInvalidCache(X509 const* certificate) {
    remove(*rejected(), generateFingerprint(certificate));
}

}  // namespace cert
}  // namespace draxel
