#pragma once
// Failure conditions that do not count (revocation information unavailable,
// wrong key usage, weak key), and whether a user's decision may persist.
// Immutable once built; shared between threads.

#include <memory>
#include <ostream>
#include <set>
#include <string>

#include "draxelnetutils/cert/CertStatus.h"
#include "draxelnetutils/common/Policy.h"

namespace draxel {
namespace cert {

class IgnoreInvalidCertConditionPolicy : public common::InputIndependentPolicy,
                                         public std::enable_shared_from_this<IgnoreInvalidCertConditionPolicy> {
public:
    class IgnoreInvalidCertConditionPolicyBuilder {
    public:
        IgnoreInvalidCertConditionPolicyBuilder() = default;
        explicit IgnoreInvalidCertConditionPolicyBuilder(std::string name) : name_(std::move(name)) {}
        IgnoreInvalidCertConditionPolicyBuilder& ignoreRevocationNotPerformed();
        IgnoreInvalidCertConditionPolicyBuilder& ignoreRevocationServerOffline();
        IgnoreInvalidCertConditionPolicyBuilder& ignoreRevocationStatusUnknown();
        IgnoreInvalidCertConditionPolicyBuilder& ignoreWrongKeyUsage();
        IgnoreInvalidCertConditionPolicyBuilder& ignoreWeakKey();
        std::shared_ptr<IgnoreInvalidCertConditionPolicy> build() const;

    private:
        std::string name_;
        bool revocationNotPerformed_ = false;
        bool revocationServerOffline_ = false;
        bool revocationStatusUnknown_ = false;
        bool wrongKeyUsage_ = false;
        bool weakKey_ = false;
    };

    // No switch, empty name.
    IgnoreInvalidCertConditionPolicy();
    IgnoreInvalidCertConditionPolicy(std::string name, bool revocationNotPerformed, bool revocationServerOffline,
                                     bool revocationStatusUnknown, bool wrongKeyUsage, bool weakKey);

    // InputIndependentPolicy::equals and the same switches; the name does not count.
    bool equals(const Policy& other) const override;
    std::string getName() const override { return name_; }
    ~IgnoreInvalidCertConditionPolicy() override;
    bool verifyEnforceability() const override { return true; }
    // Removes the ignored statuses; never adds one. SUCCESS.
    virtual PolicyEnforcingResult::EnforcingResult enforce(std::set<CertStatus::Status>& statuses) const;

    // What this policy ignores and `other` does not; the shared
    // DO_NOT_IGNORE_FALURE_CONDITIONS_POLICY when equal, this policy itself
    // when nothing is taken away.
    std::shared_ptr<IgnoreInvalidCertConditionPolicy> stripOut(
        const std::shared_ptr<IgnoreInvalidCertConditionPolicy>& other) const;
    // What either ignores; `other` when equal, else this policy or `other`
    // when the union equals one of them.
    std::shared_ptr<IgnoreInvalidCertConditionPolicy> merge(
        const std::shared_ptr<IgnoreInvalidCertConditionPolicy>& other) const;

    bool ignoresRevocationNotPerformed() const { return revocationNotPerformed_; }
    bool ignoresRevocationServerOffline() const { return revocationServerOffline_; }
    bool ignoresRevocationStatusUnknown() const { return revocationStatusUnknown_; }
    bool ignoresWrongKeyUsage() const { return wrongKeyUsage_; }
    bool ignoresWeakKey() const { return weakKey_; }

    static const std::shared_ptr<IgnoreInvalidCertConditionPolicy> IGNORE_REVOCATION_INFO_UNAVAILABLE_ERRORS_POLICY;
    static const std::shared_ptr<IgnoreInvalidCertConditionPolicy> IGNORE_WRONG_KEY_USAGE_ERRORS_POLICY;
    static const std::shared_ptr<IgnoreInvalidCertConditionPolicy> IGNORE_WEAK_KEY_ERRORS_POLICY;
    static const std::shared_ptr<IgnoreInvalidCertConditionPolicy> DO_NOT_IGNORE_FALURE_CONDITIONS_POLICY;

private:
    std::shared_ptr<IgnoreInvalidCertConditionPolicy> self() const;

    bool revocationNotPerformed_ = false;
    bool revocationServerOffline_ = false;
    bool revocationStatusUnknown_ = false;
    bool wrongKeyUsage_ = false;
    bool weakKey_ = false;
    std::string name_;
};

class PersistInvalidCertDecisionPolicy : public common::InputIndependentPolicy,
                                         public std::enable_shared_from_this<PersistInvalidCertDecisionPolicy> {
public:
    struct PolicyValue {
        enum Value : std::int32_t {
            PERSIST_DECISION = 0,
            DO_NOT_PERSIST_DECISION = 1,
        };
        // The name; any other value as its decimal number.
        static std::string asString(Value value);
    };

    explicit PersistInvalidCertDecisionPolicy(PolicyValue::Value value);

    bool equals(const Policy& other) const override;
    std::string getName() const override;
    ~PersistInvalidCertDecisionPolicy() override;
    bool verifyEnforceability() const override { return true; }
    // Sets `persist`; an unknown value leaves it and answers ENFORCING_FAILURE.
    virtual PolicyEnforcingResult::EnforcingResult enforce(bool& persist) const;

    PolicyValue::Value getValue() const { return value_; }

    static const std::shared_ptr<PersistInvalidCertDecisionPolicy> PERSIST_DECISION_POLICY;
    static const std::shared_ptr<PersistInvalidCertDecisionPolicy> DO_NOT_PERSIST_DECISION_POLICY;

private:
    PolicyValue::Value value_;
};

std::ostream& operator<<(std::ostream& out, PersistInvalidCertDecisionPolicy::PolicyValue::Value value);

}  // namespace cert
}  // namespace draxel
