#pragma once
// Bridge between certificate verification and the user interface: hands
// prompts and warnings to the registered UI callbacks on the services
// dispatcher, and records rejected certificates as service events.

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "draxel/Mutex.h"
#include "draxelnetutils/cert/InvalidCertListener.h"
#include "servicesframework/UnifiedBusinessObjectImpl.h"
#include "systemservice/InvalidCertificateHandler.h"

namespace DraxelUnified {

class UnifiedFactory;

class InvalidCertificateHandlerImpl : public UnifiedBusinessObjectImpl,
                                      public virtual InvalidCertificateHandler,
                                      public draxel::cert::InvalidCertListener,
                                      public std::enable_shared_from_this<InvalidCertificateHandlerImpl> {
public:
    static constexpr const char className[] = "InvalidCertificateHandlerImpl";

    explicit InvalidCertificateHandlerImpl(std::shared_ptr<UnifiedFactory> factory);

    void initNotifiers() override;
    using UnifiedBusinessObjectImpl::commitToServicesDispatcher;

    // Verifying thread; only posts, never blocks.
    void promptUserForAction(const draxel::cert::InvalidCertInfo& info) override;
    void OnRejectedInvalidCert(std::string fingerprint, std::string commonName, std::string identifierToDisplay,
                               std::set<draxel::cert::CertStatus::Status> statuses, std::string leafCertificatePem,
                               std::vector<std::string> chainPems) override;

    // Services dispatcher. A null callback throws std::invalid_argument.
    void RegisterInvalidCertificateCallback(std::shared_ptr<InvalidCertificateCallback> callback) override;
    void UnRegisterInvalidCertificateCallback(std::shared_ptr<InvalidCertificateCallback> callback) override;
    // Any thread.
    void ClearInvalidCertificateCache() override;

    using UnifiedBusinessObjectImpl::addObserver;
    using UnifiedBusinessObjectImpl::removeObserver;
    void addObserver(std::weak_ptr<InvalidCertificateHandlerObserver> observer) override;
    void removeObserver(std::weak_ptr<InvalidCertificateHandlerObserver> observer) override;
    std::shared_ptr<InvalidCertificateHandlerNotifiers> getInvalidCertificateHandlerNotifiers() override;

    // The dispatcher half of a prompt: every callback gets the same response.
    void promptUserForActionImpl(const draxel::cert::InvalidCertInfo& info);

    // Reasons for a status set, in ascending status order; VALID, WEAK_KEY
    // and unknown values have none.
    static std::shared_ptr<std::vector<InvalidCertReasonEnum::InvalidCertReason>> toReasons(
        const std::set<draxel::cert::CertStatus::Status>& statuses);

    // Answers the prompt for `fingerprint` with a rejection on the background
    // task dispatcher (the verifying thread is the one waiting for it), or at
    // once on the dropping thread if the dispatcher drops that task unrun.
    static void rejectOnUsersBehalf(const std::shared_ptr<UnifiedFactory>& factory, const std::string& fingerprint);

    std::size_t callbackCount() const;

private:
    std::vector<std::shared_ptr<InvalidCertificateCallback>> callbacksSnapshot() const;

    mutable draxel::Mutex callbacksMutex_;
    std::shared_ptr<std::vector<std::shared_ptr<InvalidCertificateCallback>>> callbacks_ GUARDED_BY(callbacksMutex_);
};

}  // namespace DraxelUnified
