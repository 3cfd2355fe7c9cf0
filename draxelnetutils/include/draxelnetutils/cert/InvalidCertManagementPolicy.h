#pragma once
// What happens to a certificate that still fails verification: fail or
// succeed silently, notify the user and fail or succeed, or ask the user.
// Policies are immutable once built and shared between threads.

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "draxelnetutils/cert/CertStatus.h"
#include "draxelnetutils/cert/CertificateData.h"
#include "draxelnetutils/common/Policy.h"

namespace draxel {
namespace cert {

class CertificateCacheAccessor;

class InvalidCertManagementPolicy : public common::Policy {
public:
    struct PolicyValue {
        enum Value : std::int32_t {
            SILENTLY_FAIL = 0,
            SILENTLY_SUCCEED = 1,
            PROMPT_USER = 2,
            NOTIFY_USER_AND_SUCCEED = 3,
            NOTIFY_USER_AND_FAIL = 4,
        };
        // The name; any other value as its decimal number.
        static std::string atString(Value value);
    };
    using Statuses = std::set<CertStatus::Status>;

    InvalidCertManagementPolicy(PolicyValue::Value value, PolicyFailureClass::FailureClass failureClass,
                                bool interactsWithUser);

    // Policy::equals, the value and the interacts-with-user flag.
    bool equals(const Policy& other) const override;
    // The value's name.
    std::string getName() const override;
    ~InvalidCertManagementPolicy() override;
    // SILENTLY_FAIL leaves the set failing, SILENTLY_SUCCEED makes it {VALID};
    // a revoked certificate always stays failed.
    virtual PolicyEnforcingResult::EnforcingResult enforce(Statuses& statuses,
                                                           std::shared_ptr<CertificateData> certificateData) const;
    // True for SILENTLY_FAIL and SILENTLY_SUCCEED.
    virtual bool verifyEnforceability(const Statuses& statuses, std::shared_ptr<CertificateData> certificateData) const;

    PolicyValue::Value getValue() const { return value_; }
    bool interactsWithUser() const { return interactsWithUser_; }
    // The value is one of those that reach the user (PROMPT_USER and the two
    // NOTIFY values), whatever the interacts-with-user flag says.
    bool hasUserInteractingValue() const;

    static const std::shared_ptr<InvalidCertManagementPolicy> SILENTLY_FAIL_POLICY;
    static const std::shared_ptr<InvalidCertManagementPolicy> SILENTLY_SUCCEED_POLICY;

private:
    PolicyValue::Value value_;
    bool interactsWithUser_;
};

std::ostream& operator<<(std::ostream& out, InvalidCertManagementPolicy::PolicyValue::Value value);

// A management policy that warns or asks the user through the notification
// manager. Always of failure class HARD: when it cannot reach the user, the
// certificate fails (a SOFT class given to a constructor is replaced, with a
// warning), so no path accepts an invalid certificate without an explicit
// acceptance.
class UserInteractingInvalidCertManagementPolicy : public InvalidCertManagementPolicy {
public:
    using Transitions = std::map<CertStatus::Status, Statuses>;

    class AvoidableUserInteractingInvalidCertManagementPolicyBuilder {
    public:
        explicit AvoidableUserInteractingInvalidCertManagementPolicyBuilder(bool requiresUserInput);
        virtual ~AvoidableUserInteractingInvalidCertManagementPolicyBuilder() = default;
        // NOTIFY_USER_AND_FAIL, HARD (the concrete builders choose theirs).
        virtual std::shared_ptr<UserInteractingInvalidCertManagementPolicy> build() = 0;
        virtual std::shared_ptr<UserInteractingInvalidCertManagementPolicy> build(
            PolicyValue::Value value, PolicyFailureClass::FailureClass failureClass);
        // A later verification failing with `to` settles without the user
        // when an earlier decision covered `from`; ignored when equal.
        AvoidableUserInteractingInvalidCertManagementPolicyBuilder& acceptTransaction(CertStatus::Status from,
                                                                                      CertStatus::Status to);

    private:
        bool requiresUserInput_;
        Transitions transitions_;
    };
    class NotifyingFailingAvoidableUserInteractingInvalidCertManagementPolicyBuilder
        : public AvoidableUserInteractingInvalidCertManagementPolicyBuilder {
    public:
        NotifyingFailingAvoidableUserInteractingInvalidCertManagementPolicyBuilder();
        std::shared_ptr<UserInteractingInvalidCertManagementPolicy> build() override;
        using AvoidableUserInteractingInvalidCertManagementPolicyBuilder::build;
    };
    class NotifyingSucceedingAvoidableUserInteractingInvalidCertManagementPolicyBuilder
        : public AvoidableUserInteractingInvalidCertManagementPolicyBuilder {
    public:
        NotifyingSucceedingAvoidableUserInteractingInvalidCertManagementPolicyBuilder();
        std::shared_ptr<UserInteractingInvalidCertManagementPolicy> build() override;
        using AvoidableUserInteractingInvalidCertManagementPolicyBuilder::build;
    };
    class PromptingAvoidableUserInteractingInvalidCertManagementPolicyBuilder
        : public AvoidableUserInteractingInvalidCertManagementPolicyBuilder {
    public:
        PromptingAvoidableUserInteractingInvalidCertManagementPolicyBuilder();
        std::shared_ptr<UserInteractingInvalidCertManagementPolicy> build() override;
        using AvoidableUserInteractingInvalidCertManagementPolicyBuilder::build;
    };

    // NOTIFY_USER_AND_FAIL, HARD, not interacting, not avoidable.
    explicit UserInteractingInvalidCertManagementPolicy(bool requiresUserInput);
    // Interacting, not avoidable, no transitions.
    UserInteractingInvalidCertManagementPolicy(PolicyValue::Value value, bool requiresUserInput,
                                               PolicyFailureClass::FailureClass failureClass);
    // Interacting and avoidable (what the builders make).
    UserInteractingInvalidCertManagementPolicy(PolicyValue::Value value, PolicyFailureClass::FailureClass failureClass,
                                               bool requiresUserInput, Transitions transitions);

    // The base test, both flags and an equal transition map.
    bool equals(const Policy& other) const override;
    using InvalidCertManagementPolicy::enforce;
    using InvalidCertManagementPolicy::verifyEnforceability;
    // Warns or asks the user (may block until the user answers a prompt).
    virtual PolicyEnforcingResult::EnforcingResult enforce(Statuses& statuses, const std::string& commonName,
                                                           const std::string& referenceIdentifier,
                                                           const std::string& identifierToDisplay,
                                                           const std::string& fingerprint, const std::string& leafPem,
                                                           const std::vector<std::string>& chainPems,
                                                           const CertificateCacheAccessor& cacheAccessor) const;
    // A user-interacting value and a notification manager with a listener.
    virtual bool verifyEnforceability(Statuses& statuses, const std::string& commonName,
                                      const std::string& referenceIdentifier, const std::string& identifierToDisplay,
                                      const std::string& fingerprint, const std::string& leafPem,
                                      const std::vector<std::string>& chainPems) const;

    bool isUserInteractionAvoidable() const { return userInteractionAvoidable_; }
    bool requiresUserInput() const { return requiresUserInput_; }
    const Transitions& getAcceptedTransitions() const { return transitions_; }

    // Whether new failure statuses settle from an earlier decision without
    // the user (every new status an accepted transition of a decided one).
    PolicyEnforcingResult::EnforcingResult enforceWithoutUserInteraction(const Statuses& decidedStatuses,
                                                                         const Statuses& newStatuses,
                                                                         bool& accept) const;

private:
    bool evaluateTransition(const Statuses& decidedStatuses, const Statuses& newStatuses) const;
    Statuses buildAcceptableStatuses(const Statuses& decidedStatuses) const;

    bool userInteractionAvoidable_;
    bool requiresUserInput_;
    Transitions transitions_;
};

}  // namespace cert
}  // namespace draxel
