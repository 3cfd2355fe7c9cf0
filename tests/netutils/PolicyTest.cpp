/*
 * Exercises policies from the single object up to the process-wide defaults: printing, equality
 * and enforcement, sets that keep one policy per nature, holders that combine given and default
 * policies, and the store that tells observers about changes. Edge policies run against fakes
 * whose connectivity flags decide whether a request is rewritten. The default store and the global
 * edge state are shared by the whole process, so tests must leave them empty for the next; some
 * tests depend on the edge state being absent.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "EdgeTestDoubles.h"
#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/common/DefaultPoliciesStore.h"
#include "draxelnetutils/common/FailureManagementPolicy.h"
#include "draxelnetutils/common/Policy.h"
#include "draxelnetutils/common/PolicyDriven.h"
#include "draxelnetutils/common/PolicySet.h"
#include "draxelnetutils/http/EdgePolicy.h"
#include "draxelnetutils/http/SystemProxyUsagePolicy.h"
#include "draxelnetutils/ip/IpFamilyPreferencePolicy.h"
#include "draxelnetutils/netutils/GlobalEdgeStateController.h"

using namespace draxel::common;
using draxel::http::EdgePolicy;
using draxel::http::EdgeTransformer;
using draxel::http::SystemProxyUsagePolicy;
using draxel::ip::IpFamilyPreferencePolicy;
using Nature = Policy::PolicyNature;
using Enforcing = Policy::PolicyEnforcingResult;

namespace {

// Goes through the stream operator, which is a separate path from getName() and toString(). The
// two can give different texts for the same policy, so the tests check both.
template <typename T>
std::string printed(const T& value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

// The counter is a plain int read right after setPolicy(). That works because the store calls its
// observers on the calling thread, before setPolicy() returns.
struct CountingObserver : DefaultPoliciesStoreObserver {
    int calls = 0;
    void onDefaultPoliciesStoreUpdate() override { ++calls; }
};

// Passing true makes the holder take up later changes of the defaults once it is registered. A
// holder built with false keeps what it had, as the bystander in the pruning test shows.
class Following : public PolicyDriven {
public:
    Following() : PolicyDriven(true) {}
};

// The store is static, so it is emptied before the test as well as after; policies or observers
// left by an earlier test would change the counts checked here.
class DefaultStoreTest : public ::testing::Test {
protected:
    void SetUp() override { DefaultPoliciesStore::reset(); }
    void TearDown() override { DefaultPoliciesStore::reset(); }
};

}  // namespace

TEST(Policy, PrintersAndNames) {
    // Pins the number of each nature as well as its name. Numbers without a name, such as 9 and
    // -3, must come out as plain digits.
    const std::pair<int, const char*> natures[] = {{0, "EDGE_USAGE"},
                                                   {1, "FAILURE_MANAGEMENT"},
                                                   {2, "INVALID_CERT_MANAGEMENT"},
                                                   {3, "IGNORE_INVALID_CERT_CONDITION"},
                                                   {4, "EDGE_CAPABILITY"},
                                                   {5, "PERSIST_INVALID_CERT_DECISION"},
                                                   {6, "IP_FAMILY_PREFERENCE"},
                                                   {7, "SYSTEM_PROXY_USAGE"},
                                                   {8, "UNKNOWN"},
                                                   {9, "9"},
                                                   {-3, "-3"}};
    for (const auto& [value, name] : natures) {
        EXPECT_EQ(printed(static_cast<Nature::Nature>(value)), name);
    }
    EXPECT_EQ(printed(Enforcing::SUCCESS), "SUCCESS");
    EXPECT_EQ(printed(Enforcing::NOT_ENFORCEABLE), "NOT_ENFORCEABLE");
    EXPECT_EQ(printed(Enforcing::ENFORCING_FAILURE), "ENFORCING_FAILURE");
    EXPECT_EQ(printed(static_cast<Enforcing::EnforcingResult>(7)), "7");

    // The failure-management printer keeps its historic spelling; getName does not.
    using FV = FailureManagementPolicy::PolicyValue;
    EXPECT_EQ(printed(FV::IGNORE_SOFT_FAILURE), "INGNORE_SOFT_FAILURE");
    EXPECT_EQ(printed(FV::IGNORE_HARD_FAILURE), "INGNORE_HARD_FAILURE");
    EXPECT_EQ(printed(FV::ALWAYS_IGNORE_FAILURE), "ALWAYS_IGNORE_FAILURE");
    EXPECT_EQ(printed(FV::NEVER_IGNORE_FAILURE), "NEVER_IGNORE_FAILURE");
    // Streaming a policy object uses the same printer as its value, so the odd spelling shows here
    // too, while getName() on the same object gives the regular one.
    EXPECT_EQ(printed(*FailureManagementPolicy::IGNORE_SOFT_FAILURE_POLICY), "INGNORE_SOFT_FAILURE");
    EXPECT_EQ(FailureManagementPolicy::IGNORE_SOFT_FAILURE_POLICY->getName(), "IGNORE_SOFT_FAILURE");
    EXPECT_EQ(FailureManagementPolicy::IGNORE_HARD_FAILURE_POLICY->getName(), "IGNORE_HARD_FAILURE");
    EXPECT_EQ(FV::toString(static_cast<FV::Value>(12)), "12");
    EXPECT_EQ(FV::atString(FV::NEVER_IGNORE_FAILURE), "NEVER_IGNORE_FAILURE");

    using EV = EdgePolicy::PolicyValue;
    // The rows must stay in the order of the numeric values 0 to 5, because the loop below counts
    // upwards instead of storing the number in the row.
    const std::pair<std::shared_ptr<EdgePolicy>, const char*> edges[] = {
        {EdgePolicy::USE_EDGE_IF_REQUIRED_POLICY, "USE_IF_REQUIRED"},
        {EdgePolicy::NEVER_USE_EDGE_POLICY, "NEVER_USE"},
        {EdgePolicy::ALWAYS_USE_EDGE_POLICY, "ALWAYS_USE"},
        {EdgePolicy::USE_EDGE_IF_REQUIRED_AUTHENTICATE_WITH_REQUEST_OAUTH_TOKEN_POLICY,
         "USE_IF_REQUIRED_AUTHENTICATE_WITH_REQUEST_OAUTH_TOKEN"},
        {EdgePolicy::USE_EDGE_IF_REQUIRED_AUTHENTICATE_WITH_X_EDGE_AUTH_POLICY,
         "USE_IF_REQUIRED_AUTHENTICATE_WITH_X_EDGE_AUTH"},
        {EdgePolicy::USE_EDGE_IF_REQUIRED_AUTHENTICATE_EDGE_TOKEN_AND_PELLAN_COOKIE_POLICY,
         "USE_IF_REQUIRED_AUTHENTICATE_WITH_EDGE_TOKEN_AND_PELLAN_COOKIE"}};
    int expectedValue = 0;
    for (const auto& [policy, name] : edges) {
        // The counter moves on with each row: USE_IF_REQUIRED must be 0, NEVER_USE 1, ALWAYS_USE
        // 2, and so on. Inserting a value in the middle of the enum would fail here.
        EXPECT_EQ(policy->getValue(), expectedValue++);
        EXPECT_EQ(policy->getName(), name);
        EXPECT_EQ(printed(policy->getValue()), name);
        EXPECT_EQ(printed(*policy), name);
        EXPECT_EQ(policy->getNature(), Nature::EDGE_USAGE);
        EXPECT_EQ(policy->getFailureClass(), Policy::PolicyFailureClass::SOFT);
        EXPECT_TRUE(policy->isInputIndependent());
    }
    // The six edge values end at 5, so 6 is the first number without a name and falls back to
    // digits.
    EXPECT_EQ(EV::toString(static_cast<EV::Value>(6)), "6");
    EXPECT_EQ(EV::atString(EV::ALWAYS_USE), "ALWAYS_USE");

    EXPECT_EQ(SystemProxyUsagePolicy::USE_SYSTEM_PROXY_WHEN_REQUESTED_POLICY->getName(),
              "USE_SYSTEM_PROXY_WHEN_REQUESTED");
    EXPECT_EQ(SystemProxyUsagePolicy::NEVER_USE_SYSTEM_PROXY_POLICY->getName(), "NEVER_USE_SYSTEM_PROXY");
    EXPECT_EQ(SystemProxyUsagePolicy::PolicyValue::toString(static_cast<SystemProxyUsagePolicy::PolicyValue::Value>(2)),
              "2");
    EXPECT_EQ(SystemProxyUsagePolicy::NEVER_USE_SYSTEM_PROXY_POLICY->getNature(), Nature::SYSTEM_PROXY_USAGE);
    EXPECT_EQ(IpFamilyPreferencePolicy::IPV4_ONLY_POLICY->getName(), "IPV4_ONLY");
    EXPECT_EQ(IpFamilyPreferencePolicy::IPV6_ONLY_POLICY->getName(), "IPV6_ONLY");
    EXPECT_EQ(IpFamilyPreferencePolicy::DUAL_STACK_POLICY->getName(), "DUAL_STACK");
    EXPECT_EQ(IpFamilyPreferencePolicy::DUAL_STACK_POLICY->getValue(), 2);
    EXPECT_EQ(IpFamilyPreferencePolicy::IPV4_ONLY_POLICY->getFailureClass(), Policy::PolicyFailureClass::SOFT);
    // Failure-management policies are of the hard class while edge and IP family policies are
    // soft. PolicyDriven depends on this difference when it decides whether a failure may be
    // ignored.
    EXPECT_EQ(FailureManagementPolicy::NEVER_IGNORE_FAILURE_POLICY->getFailureClass(),
              Policy::PolicyFailureClass::HARD);

    EXPECT_EQ(Policy::UNKNOWN_POLICY->getNature(), Nature::UNKNOWN);
    EXPECT_EQ(Policy::UNKNOWN_POLICY->getName(), "UNKNOWN");
    EXPECT_TRUE(Policy::UNKNOWN_POLICY->isInputIndependent());
    EXPECT_EQ(Policy::UNKNOWN_POLICY->getFailureClass(), Policy::PolicyFailureClass::HARD);
    // The two-argument constructor gives the hard class even for EDGE_USAGE, whose EdgePolicy
    // objects are soft. The class comes from the constructor used and is not derived from the
    // nature.
    EXPECT_EQ(Policy(Nature::EDGE_USAGE, false).getFailureClass(), Policy::PolicyFailureClass::HARD);
}

TEST(Policy, EqualityComparesNatureClassFlagAndValue) {
    // A separate object with the same value counts as equal, so equals() does not depend on
    // identity.
    EXPECT_TRUE(EdgePolicy::NEVER_USE_EDGE_POLICY->equals(EdgePolicy(EdgePolicy::PolicyValue::NEVER_USE)));
    EXPECT_FALSE(EdgePolicy::NEVER_USE_EDGE_POLICY->equals(*EdgePolicy::ALWAYS_USE_EDGE_POLICY));
    // Same numeric value, other nature.
    EXPECT_FALSE(
        IpFamilyPreferencePolicy::IPV4_ONLY_POLICY->equals(*FailureManagementPolicy::IGNORE_SOFT_FAILURE_POLICY));
    EXPECT_FALSE(EdgePolicy::USE_EDGE_IF_REQUIRED_POLICY->equals(*Policy::UNKNOWN_POLICY));
    // UNKNOWN_POLICY equals nature UNKNOWN, hard class and flag true. The two checks after this
    // change one part at a time, first the flag and then the class, and either change is enough to
    // break equality.
    EXPECT_TRUE(Policy(Nature::UNKNOWN, true).equals(*Policy::UNKNOWN_POLICY));
    EXPECT_FALSE(Policy(Nature::UNKNOWN, false).equals(*Policy::UNKNOWN_POLICY));
    EXPECT_FALSE(Policy(Nature::UNKNOWN, Policy::PolicyFailureClass::SOFT, true).equals(*Policy::UNKNOWN_POLICY));
}

// What a failure-management policy decides depends on the failure class of the policy it is given,
// so one soft and one hard policy are enough to cover the table.
TEST(Policy, FailureManagementTable) {
    const Policy soft(Nature::EDGE_USAGE, Policy::PolicyFailureClass::SOFT, true);
    const Policy hard(Nature::INVALID_CERT_MANAGEMENT, Policy::PolicyFailureClass::HARD, true);
    struct Row {
        std::shared_ptr<FailureManagementPolicy> policy;
        bool softIgnored;
        bool hardIgnored;
    };
    const Row rows[] = {{FailureManagementPolicy::IGNORE_SOFT_FAILURE_POLICY, true, false},
                        {FailureManagementPolicy::IGNORE_HARD_FAILURE_POLICY, false, true},
                        {FailureManagementPolicy::ALWAYS_IGNORE_FAILURE_POLICY, true, true},
                        {FailureManagementPolicy::NEVER_IGNORE_FAILURE_POLICY, false, false}};
    for (const Row& row : rows) {
        // Starts as the opposite of the expected answer, so enforce() has to write it. For
        // IGNORE_SOFT_FAILURE and the soft policy the flag begins as false and must end as true; a
        // call that left it alone would fail.
        bool flag = !row.softIgnored;
        EXPECT_EQ(row.policy->enforce(soft, flag), Enforcing::SUCCESS);
        EXPECT_EQ(flag, row.softIgnored) << row.policy->getName();
        flag = !row.hardIgnored;
        EXPECT_EQ(row.policy->enforce(hard, flag), Enforcing::SUCCESS);
        EXPECT_EQ(flag, row.hardIgnored) << row.policy->getName();
        EXPECT_TRUE(row.policy->verifyEnforceability());
    }
    bool unchanged = true;
    // The value 4 matches none of the four policies. Enforcing must report failure and leave the
    // caller's flag as it was.
    FailureManagementPolicy unknown(static_cast<FailureManagementPolicy::PolicyValue::Value>(4));
    EXPECT_EQ(unknown.enforce(soft, unchanged), Enforcing::ENFORCING_FAILURE);
    EXPECT_TRUE(unchanged);
}

TEST(Policy, PolicySetStoresOnePerNature) {
    PolicySet set;
    EXPECT_EQ(set.toString(), "");
    // A missing nature yields the shared UNKNOWN_POLICY object and not a null pointer, so callers
    // can use the result without a null check.
    EXPECT_EQ(set.getPolicy(Nature::EDGE_USAGE), Policy::UNKNOWN_POLICY);

    set.addPolicy(FailureManagementPolicy::IGNORE_SOFT_FAILURE_POLICY);
    set.addPolicy(EdgePolicy::NEVER_USE_EDGE_POLICY);
    set.addPolicy(EdgePolicy::USE_EDGE_IF_REQUIRED_POLICY);  // replaces
    // Failure management was added first but is printed second: the text follows the numeric order
    // of the natures, here 0 before 1, and not the order of insertion.
    EXPECT_EQ(set.toString(), "EDGE_USAGE[USE_IF_REQUIRED], FAILURE_MANAGEMENT[IGNORE_SOFT_FAILURE]");
    EXPECT_EQ(set.getAll().size(), 2u);
    EXPECT_EQ(set.getPolicy(Nature::EDGE_USAGE), EdgePolicy::USE_EDGE_IF_REQUIRED_POLICY);

    // The argument is a new object, so contains() must compare by equality. The nature alone is
    // not enough either, as the next check with ALWAYS_USE shows.
    EXPECT_TRUE(set.contains(std::make_shared<EdgePolicy>(EdgePolicy::PolicyValue::USE_IF_REQUIRED)));
    EXPECT_FALSE(set.contains(EdgePolicy::ALWAYS_USE_EDGE_POLICY));
    EXPECT_FALSE(set.contains(IpFamilyPreferencePolicy::IPV4_ONLY_POLICY));

    set.addAll({IpFamilyPreferencePolicy::IPV6_ONLY_POLICY, SystemProxyUsagePolicy::NEVER_USE_SYSTEM_PROXY_POLICY});
    // The two added natures, 6 and 7, are appended after 0 and 1, which fits the same ordering.
    EXPECT_EQ(set.toString(),
              "EDGE_USAGE[USE_IF_REQUIRED], FAILURE_MANAGEMENT[IGNORE_SOFT_FAILURE], "
              "IP_FAMILY_PREFERENCE[IPV6_ONLY], SYSTEM_PROXY_USAGE[NEVER_USE_SYSTEM_PROXY]");

    PolicySet copy;
    // Assignment has to produce an independent set: the removals below change only the original,
    // and the copy still holds its edge policy.
    copy = set;
    set.removePolicy(Nature::EDGE_USAGE);
    set.removePolicy(Nature::EDGE_USAGE);  // absent: nothing
    EXPECT_EQ(set.getPolicy(Nature::EDGE_USAGE), Policy::UNKNOWN_POLICY);
    EXPECT_EQ(copy.getPolicy(Nature::EDGE_USAGE), EdgePolicy::USE_EDGE_IF_REQUIRED_POLICY);
    copy.resetForTesting();
    EXPECT_TRUE(copy.getAll().empty());
}

// The messages are matched word for word, including whether a space stands before the bracket, so
// rewording a log line breaks this test.
TEST(Policy, PolicySetLogsItsLookups) {
    draxellogger::LogCapture capture(draxellogger::Level::Debug);
    PolicySet set;
    set.addPolicy(EdgePolicy::NEVER_USE_EDGE_POLICY);
    set.getPolicy(Nature::EDGE_USAGE);
    set.getPolicy(Nature::IP_FAMILY_PREFERENCE);
    // The three contains() calls reach three different outcomes: nature not stored, equal policy
    // stored, and other policy of the same nature stored. Each has its own message below.
    set.contains(IpFamilyPreferencePolicy::IPV4_ONLY_POLICY);
    set.contains(EdgePolicy::NEVER_USE_EDGE_POLICY);
    set.contains(EdgePolicy::ALWAYS_USE_EDGE_POLICY);
    set.removePolicy(Nature::EDGE_USAGE);
    EXPECT_TRUE(capture.contains("Successfully found Policy with nature EDGE_USAGE [NEVER_USE]"));
    EXPECT_TRUE(capture.contains("Policy not found with nature IP_FAMILY_PREFERENCE"));
    EXPECT_TRUE(
        capture.contains("The provided policy with nature IP_FAMILY_PREFERENCE[IPV4_ONLY] is NOT already stored"));
    EXPECT_TRUE(capture.contains("The provided policy with nature EDGE_USAGE [NEVER_USE] is already stored"));
    EXPECT_TRUE(capture.contains("A different policy with the same nature [EDGE_USAGE] is already stored"));
    EXPECT_TRUE(capture.contains("Removing a policy with nature EDGE_USAGE"));
}

TEST(Policy, VerifyResultsMerge) {
    PolicySet good;
    good.addPolicy(IpFamilyPreferencePolicy::IPV4_ONLY_POLICY);
    good.addPolicy(Policy::UNKNOWN_POLICY);  // offers no check: skipped
    // Built with the input-independent flag off, so this check passes it over and it cannot turn
    // the result into a failure.
    good.addPolicy(std::make_shared<Policy>(Nature::EDGE_CAPABILITY, false));
    PolicySet::VerifyPoliciesResult a = good.verifyInputIndependentPolicies();
    EXPECT_TRUE(a.success);
    EXPECT_TRUE(a.failedPolicies.empty());

    PolicySet bad;
    // Not initialised global edge state: ALWAYS_USE cannot be honoured.
    bad.addPolicy(EdgePolicy::ALWAYS_USE_EDGE_POLICY);
    PolicySet::VerifyPoliciesResult b = bad.verifyInputIndependentPolicies();
    EXPECT_FALSE(b.success);
    EXPECT_EQ(b.failedPolicies.count(EdgePolicy::ALWAYS_USE_EDGE_POLICY), 1u);

    // Merging a success without failed policies and a failure with one gives a failure with one.
    // Starting from a copy leaves a unchanged for the concurrent part below.
    PolicySet::VerifyPoliciesResult merged(a);
    merged.merge(b);
    EXPECT_FALSE(merged.success);
    EXPECT_EQ(merged.failedPolicies.size(), 1u);
    // A default-constructed result already reads as failed, so it must not be taken for a
    // successful check.
    EXPECT_FALSE(PolicySet::VerifyPoliciesResult().success);

    // Two merges in opposite directions at once do not deadlock.
    PolicySet::VerifyPoliciesResult x = a, y = b;
    // One thread merges y into x while the other merges x into y, so both objects are needed by
    // both threads. Taking the two locks in argument order could block each thread on the other,
    // and join() would then never return. The 2000 rounds make an overlap likely.
    std::thread t1([&] {
        for (int i = 0; i < 2000; ++i) x.merge(y);
    });
    std::thread t2([&] {
        for (int i = 0; i < 2000; ++i) y.merge(x);
    });
    t1.join();
    t2.join();
    // The failure in y must have reached x; merging it back and forth cannot turn it into a
    // success.
    EXPECT_FALSE(x.success);
}

TEST_F(DefaultStoreTest, PolicyDrivenSeedsAndPrecedence) {
    // Built with nothing: no failure-management policy, nothing is ignorable.
    PolicyDriven bare;
    // The defaults are empty at this point, so a holder built without arguments has nothing to
    // take over.
    EXPECT_TRUE(bare.getAllPolicies().empty());
    EXPECT_FALSE(bare.policyFailureCanBeIgnored(*EdgePolicy::NEVER_USE_EDGE_POLICY));
    EXPECT_FALSE(bare.policyFailureCanBeIgnored(*FailureManagementPolicy::NEVER_IGNORE_FAILURE_POLICY));

    DefaultPoliciesStore::setPolicy(EdgePolicy::USE_EDGE_IF_REQUIRED_POLICY);
    // Given policies come before the defaults, so the default of a nature wins.
    PolicyDriven given({EdgePolicy::NEVER_USE_EDGE_POLICY, IpFamilyPreferencePolicy::IPV6_ONLY_POLICY}, false);
    // The holder was given NEVER_USE, but the default USE_IF_REQUIRED is added after it and
    // replaces it, since only one policy per nature is kept. IPV6_ONLY survives because the
    // defaults have no policy of that nature.
    EXPECT_EQ(given.getPolicy(Nature::EDGE_USAGE), EdgePolicy::USE_EDGE_IF_REQUIRED_POLICY);
    EXPECT_EQ(given.getPolicy(Nature::IP_FAMILY_PREFERENCE), IpFamilyPreferencePolicy::IPV6_ONLY_POLICY);
    // Nobody supplied this policy: it was neither given nor a default. It is the seed that this
    // constructor puts in, unlike the one without arguments.
    EXPECT_EQ(given.getPolicy(Nature::FAILURE_MANAGEMENT), FailureManagementPolicy::IGNORE_SOFT_FAILURE_POLICY);
    // A policy added afterwards wins over the default.
    given.addPolicy(EdgePolicy::NEVER_USE_EDGE_POLICY);
    EXPECT_EQ(given.getPolicy(Nature::EDGE_USAGE), EdgePolicy::NEVER_USE_EDGE_POLICY);

    // A default failure-management policy replaces the seeded one.
    DefaultPoliciesStore::setPolicy(FailureManagementPolicy::IGNORE_HARD_FAILURE_POLICY);
    PolicyDriven seeded(true);
    EXPECT_EQ(seeded.getPolicy(Nature::FAILURE_MANAGEMENT), FailureManagementPolicy::IGNORE_HARD_FAILURE_POLICY);
    // Under IGNORE_HARD_FAILURE the answers turn round: the failure of a soft edge policy counts,
    // and the failure of a hard failure-management policy may be ignored.
    EXPECT_FALSE(seeded.policyFailureCanBeIgnored(*EdgePolicy::NEVER_USE_EDGE_POLICY));
    EXPECT_TRUE(seeded.policyFailureCanBeIgnored(*FailureManagementPolicy::NEVER_IGNORE_FAILURE_POLICY));

    // resetForTesting leaves only the seed.
    seeded.resetForTesting();
    // The single policy left is IGNORE_SOFT_FAILURE, not the IGNORE_HARD_FAILURE still held by the
    // defaults. A testing reset therefore does not read the store again.
    EXPECT_EQ(seeded.getAllPolicies().size(), 1u);
    EXPECT_TRUE(seeded.policyFailureCanBeIgnored(*EdgePolicy::NEVER_USE_EDGE_POLICY));
    EXPECT_FALSE(seeded.policyFailureCanBeIgnored(*FailureManagementPolicy::NEVER_IGNORE_FAILURE_POLICY));
    // Without a failure-management policy the holder is back to the strict answer of the bare one
    // above: no failure is ignorable.
    seeded.removePolicy(Nature::FAILURE_MANAGEMENT);
    EXPECT_FALSE(seeded.policyFailureCanBeIgnored(*EdgePolicy::NEVER_USE_EDGE_POLICY));
}

TEST_F(DefaultStoreTest, SetPolicyNotifiesOnlyOnChange) {
    auto observer = std::make_shared<CountingObserver>();
    DefaultPoliciesStore::registerForDefaultPoliciesChanges(observer);
    DefaultPoliciesStore::registerForDefaultPoliciesChanges(observer);  // held once
    // Registering the same observer twice leaves one entry, so a change calls it once. This
    // differs from the network event callbacks, which are told as often as they were registered.
    EXPECT_EQ(DefaultPoliciesStore::getNumObservers(), 1u);
    EXPECT_EQ(observer->calls, 0);  // not called at registration

    DefaultPoliciesStore::setPolicy(EdgePolicy::USE_EDGE_IF_REQUIRED_POLICY);
    EXPECT_EQ(observer->calls, 1);
    // An equal policy, even another object, notifies nobody.
    DefaultPoliciesStore::setPolicy(std::make_shared<EdgePolicy>(EdgePolicy::PolicyValue::USE_IF_REQUIRED));
    EXPECT_EQ(observer->calls, 1);
    // Another value of the same nature replaces and notifies once.
    DefaultPoliciesStore::setPolicy(EdgePolicy::ALWAYS_USE_EDGE_POLICY);
    EXPECT_EQ(observer->calls, 2);
    // The replacement is visible at once, and the pointer is the very object passed to
    // setPolicy().
    EXPECT_EQ(DefaultPoliciesStore::getPolicy(Nature::EDGE_USAGE), EdgePolicy::ALWAYS_USE_EDGE_POLICY);
    // Removal tells nobody.
    DefaultPoliciesStore::removePolicy(Nature::EDGE_USAGE);
    EXPECT_EQ(observer->calls, 2);
    EXPECT_EQ(DefaultPoliciesStore::getPolicy(Nature::EDGE_USAGE), Policy::UNKNOWN_POLICY);

    DefaultPoliciesStore::unregister(observer);
    EXPECT_EQ(DefaultPoliciesStore::getNumObservers(), 0u);
    // The store does change here, from no edge policy to NEVER_USE, so the count staying at 2 is
    // due to the unregistering and not to an unchanged value.
    DefaultPoliciesStore::setPolicy(EdgePolicy::NEVER_USE_EDGE_POLICY);
    EXPECT_EQ(observer->calls, 2);
}

TEST_F(DefaultStoreTest, SharedDefaultsStayTheSameSetUntilAChange) {
    // Looks a policy up in a shared set. Used on older and newer sets to show which of them a
    // change has touched.
    const auto held = [](const std::shared_ptr<const PolicySet::Policies>& set, const std::shared_ptr<Policy>& p) {
        return set->count(p) == 1;
    };
    DefaultPoliciesStore::setPolicy(EdgePolicy::USE_EDGE_IF_REQUIRED_POLICY);
    const auto first = DefaultPoliciesStore::getAllPoliciesShared();
    // Compares the pointers, so the two calls must return one and the same set; the next line
    // compares the contents with the copying getter.
    EXPECT_EQ(DefaultPoliciesStore::getAllPoliciesShared(), first);  // no copy per caller
    EXPECT_EQ(*first, DefaultPoliciesStore::getAllPolicies());
    // An equal policy changes nothing; every real change gives a new set,
    // and the sets given before stay as they were.
    DefaultPoliciesStore::setPolicy(std::make_shared<EdgePolicy>(EdgePolicy::PolicyValue::USE_IF_REQUIRED));
    EXPECT_EQ(DefaultPoliciesStore::getAllPoliciesShared(), first);
    DefaultPoliciesStore::setPolicy(SystemProxyUsagePolicy::NEVER_USE_SYSTEM_PROXY_POLICY);
    const auto second = DefaultPoliciesStore::getAllPoliciesShared();
    EXPECT_TRUE(held(second, SystemProxyUsagePolicy::NEVER_USE_SYSTEM_PROXY_POLICY));
    // The first set was handed out before this policy was added and must not gain it. Callers may
    // go on reading a set they hold while the store moves on to a new one.
    EXPECT_FALSE(held(first, SystemProxyUsagePolicy::NEVER_USE_SYSTEM_PROXY_POLICY));
    DefaultPoliciesStore::removePolicy(Nature::EDGE_USAGE);
    const auto third = DefaultPoliciesStore::getAllPoliciesShared();
    EXPECT_FALSE(held(third, EdgePolicy::USE_EDGE_IF_REQUIRED_POLICY));
    // Removal also builds a new set: the third lacks the edge policy while the second still has
    // it.
    EXPECT_TRUE(held(second, EdgePolicy::USE_EDGE_IF_REQUIRED_POLICY));
    DefaultPoliciesStore::reset();
    EXPECT_TRUE(DefaultPoliciesStore::getAllPoliciesShared()->empty());

    // Readers taking sets while the defaults change never keep an old set
    // once the changes are over.
    std::atomic<bool> done{false};
    // Keeps asking for the shared set while the main thread changes the defaults. The risk is a
    // reader that builds a set from old contents and leaves it in place after a newer change.
    std::thread reader([&] {
        while (!done.load()) DefaultPoliciesStore::getAllPoliciesShared();
    });
    // The two values alternate, so every round is a real change and not an equal policy that the
    // store would ignore. The last round is i = 499, an odd number, so the final value is
    // USE_SYSTEM_PROXY_WHEN_REQUESTED.
    for (int i = 0; i < 500; ++i) {
        DefaultPoliciesStore::setPolicy(i % 2 == 0 ? SystemProxyUsagePolicy::NEVER_USE_SYSTEM_PROXY_POLICY
                                                   : SystemProxyUsagePolicy::USE_SYSTEM_PROXY_WHEN_REQUESTED_POLICY);
    }
    done.store(true);
    // The reader has to be finished before the check, so that it looks at the state after both the
    // changes and the reads are over.
    reader.join();
    EXPECT_TRUE(held(DefaultPoliciesStore::getAllPoliciesShared(),
                     SystemProxyUsagePolicy::USE_SYSTEM_PROXY_WHEN_REQUESTED_POLICY));
}

TEST_F(DefaultStoreTest, DeadObserversArePrunedAndFollowersUpdate) {
    draxellogger::LogCapture capture(draxellogger::Level::Debug);
    auto live = std::make_shared<CountingObserver>();
    auto dead = std::make_shared<CountingObserver>();
    auto follower = std::make_shared<Following>();
    // Registered like the follower but built with false. It is called and counted as an observer,
    // yet must not take the new policy.
    auto bystander = std::make_shared<PolicyDriven>(false);
    DefaultPoliciesStore::registerForDefaultPoliciesChanges(live);
    DefaultPoliciesStore::registerForDefaultPoliciesChanges(dead);
    DefaultPoliciesStore::registerForDefaultPoliciesChanges(follower);
    DefaultPoliciesStore::registerForDefaultPoliciesChanges(bystander);
    // The store does not own its observers, so this ends the object and leaves an expired entry
    // behind.
    dead.reset();
    EXPECT_EQ(DefaultPoliciesStore::getNumObservers(), 4u);  // expired one not yet purged

    // Drops the messages logged while registering, so that the checks below see only those of the
    // change.
    capture.clear();
    DefaultPoliciesStore::setPolicy(IpFamilyPreferencePolicy::IPV4_ONLY_POLICY);
    // Expired entries are removed when a change is announced, not when the observer dies: the
    // number goes from 4 to 3 here.
    EXPECT_EQ(DefaultPoliciesStore::getNumObservers(), 3u);
    EXPECT_EQ(live->calls, 1);
    EXPECT_TRUE(capture.contains("Policy set : IP_FAMILY_PREFERENCE[IPV4_ONLY]"));
    EXPECT_TRUE(capture.contains("Notified 3 observers"));
    // Followers take the change; others keep their snapshot.
    EXPECT_EQ(follower->getPolicy(Nature::IP_FAMILY_PREFERENCE), IpFamilyPreferencePolicy::IPV4_ONLY_POLICY);
    EXPECT_EQ(bystander->getPolicy(Nature::IP_FAMILY_PREFERENCE), Policy::UNKNOWN_POLICY);

    // A policy the defaults no longer hold stays with the follower.
    DefaultPoliciesStore::removePolicy(Nature::IP_FAMILY_PREFERENCE);
    // The removal before this line told nobody, so this change is what makes the follower look
    // again. It adds the defaults on top of its own policies and does not replace the whole set,
    // which is why IPV4_ONLY remains.
    DefaultPoliciesStore::setPolicy(EdgePolicy::NEVER_USE_EDGE_POLICY);
    EXPECT_EQ(follower->getPolicy(Nature::IP_FAMILY_PREFERENCE), IpFamilyPreferencePolicy::IPV4_ONLY_POLICY);
    EXPECT_EQ(follower->getPolicy(Nature::EDGE_USAGE), EdgePolicy::NEVER_USE_EDGE_POLICY);

    // reset empties the store and forgets the observers without telling them.
    DefaultPoliciesStore::reset();
    EXPECT_EQ(DefaultPoliciesStore::getNumObservers(), 0u);
    EXPECT_TRUE(DefaultPoliciesStore::getAllPolicies().empty());
    // The two calls come from setting IPV4_ONLY and NEVER_USE; neither the removal nor the reset
    // added one.
    EXPECT_EQ(live->calls, 2);
}

TEST_F(DefaultStoreTest, ObserverMayUseTheStoreFromItsCallback) {
    // Calls back into the store during a notification. It must be created by make_shared, because
    // weak_from_this() gives an empty pointer for an object that no shared_ptr owns.
    struct Reentrant : DefaultPoliciesStoreObserver, std::enable_shared_from_this<Reentrant> {
        int calls = 0;
        void onDefaultPoliciesStoreUpdate() override {
            ++calls;
            // Reading the store here would block forever if notification ran while holding a
            // non-recursive lock that this call also takes.
            DefaultPoliciesStore::getAllPolicies();
            // Changes the observer list in the middle of a notification, so the store must not be
            // iterating over the live list without protection against that.
            DefaultPoliciesStore::unregister(weak_from_this());
        }
    };
    auto observer = std::make_shared<Reentrant>();
    DefaultPoliciesStore::registerForDefaultPoliciesChanges(observer);
    DefaultPoliciesStore::setPolicy(EdgePolicy::NEVER_USE_EDGE_POLICY);
    EXPECT_EQ(observer->calls, 1);
    EXPECT_EQ(DefaultPoliciesStore::getNumObservers(), 0u);
}

TEST(Policy, SystemProxyUsageEnforce) {
    // The policy only looks at the pointer, so an int is enough behind it and no Proxy is ever
    // read. The deleter casts back to int before deleting, because the memory was allocated as
    // one.
    std::shared_ptr<draxel::http::Proxy> proxy(reinterpret_cast<draxel::http::Proxy*>(new int(1)),
                                               [](draxel::http::Proxy* p) { delete reinterpret_cast<int*>(p); });
    EXPECT_EQ(SystemProxyUsagePolicy::USE_SYSTEM_PROXY_WHEN_REQUESTED_POLICY->enforce(proxy), Enforcing::SUCCESS);
    EXPECT_NE(proxy, nullptr);
    // The pointer is passed by reference and emptied by the policy. Success here means that the
    // rule was applied, not that a proxy is available.
    EXPECT_EQ(SystemProxyUsagePolicy::NEVER_USE_SYSTEM_PROXY_POLICY->enforce(proxy), Enforcing::SUCCESS);
    EXPECT_EQ(proxy, nullptr);
    // The value 5 has no meaning for this policy. The proxy is already null, and enforcement still
    // reports failure.
    SystemProxyUsagePolicy unknown(static_cast<SystemProxyUsagePolicy::PolicyValue::Value>(5));
    EXPECT_EQ(unknown.enforce(proxy), Enforcing::ENFORCING_FAILURE);
    EXPECT_TRUE(SystemProxyUsagePolicy::NEVER_USE_SYSTEM_PROXY_POLICY->verifyEnforceability());
}

// ---- Edge policy against the global edge state ----

TEST(EdgePolicy, NotInitialisedControllerMeansNotEnforceableWithoutThrowing) {
    // Depends on other tests having cleared the global edge state they installed. It is fatal
    // because the rest makes no sense with an edge present.
    ASSERT_FALSE(draxel::netutils::GlobalEdgeStateController::isInitialized());
    FakeTransformer transformer;
    for (const auto& policy : {EdgePolicy::USE_EDGE_IF_REQUIRED_POLICY, EdgePolicy::ALWAYS_USE_EDGE_POLICY,
                               EdgePolicy::USE_EDGE_IF_REQUIRED_AUTHENTICATE_WITH_X_EDGE_AUTH_POLICY}) {
        // Runs on a pool-like thread: an escaping exception would end the process.
        bool enforceable = true;
        // Joined at once, so the thread has written enforceable before it is read and the captured
        // references stay valid.
        std::thread([&] { enforceable = policy->verifyEnforceability(); }).join();
        EXPECT_FALSE(enforceable) << policy->getName();
        auto failed = EdgeTransformer::TransformRequestResult::UNKNOWN;
        // The request is null on purpose: without an edge state the policy must decide before it
        // touches the request or the transformer.
        EXPECT_EQ(policy->enforceOnRequest(
                      nullptr, [] { return false; }, transformer, failed),
                  Enforcing::NOT_ENFORCEABLE);
        EXPECT_EQ(policy->enforce(*transformer.response(), "https://a.example/", nullptr), Enforcing::NOT_ENFORCEABLE);
    }
    // Not using the edge needs no edge state, so this policy stays enforceable where the others do
    // not.
    EXPECT_TRUE(EdgePolicy::NEVER_USE_EDGE_POLICY->verifyEnforceability());
    EXPECT_TRUE(transformer.calls.empty());
    // The controller itself still refuses loudly.
    EXPECT_THROW(draxel::netutils::GlobalEdgeStateController::getGlobalEdgeState(), std::logic_error);
}

TEST(EdgePolicy, EnforcementFollowsConnectivity) {
    auto state = std::make_shared<FakeGlobalEdgeState>();
    // The fake is installed for the whole process. The test keeps its own pointer and flips the
    // internal and edge flags on the same object to simulate connectivity.
    draxel::netutils::GlobalEdgeStateControllerTestAccess::install(state);
    using TR = EdgeTransformer::TransformRequestResult;
    struct Row {
        std::shared_ptr<EdgePolicy> policy;
        bool internal;
        bool edge;
        Enforcing::EnforcingResult expected;
        const char* call;  // transformer operation expected, "" for none
    };
    // ALWAYS_USE needs edge connectivity and then rewrites even when internal is true. The
    // USE_IF_REQUIRED kinds succeed without a rewrite when internal is true, as the last row shows
    // with both flags set. Otherwise they need the edge, and the policy value selects which
    // transformer operation runs.
    const Row rows[] = {
        {EdgePolicy::NEVER_USE_EDGE_POLICY, false, false, Enforcing::SUCCESS, ""},
        {EdgePolicy::ALWAYS_USE_EDGE_POLICY, false, false, Enforcing::NOT_ENFORCEABLE, ""},
        {EdgePolicy::ALWAYS_USE_EDGE_POLICY, true, true, Enforcing::SUCCESS, "transformRequest"},
        {EdgePolicy::USE_EDGE_IF_REQUIRED_POLICY, true, false, Enforcing::SUCCESS, ""},
        {EdgePolicy::USE_EDGE_IF_REQUIRED_POLICY, false, false, Enforcing::NOT_ENFORCEABLE, ""},
        {EdgePolicy::USE_EDGE_IF_REQUIRED_POLICY, false, true, Enforcing::SUCCESS, "transformRequest"},
        {EdgePolicy::USE_EDGE_IF_REQUIRED_AUTHENTICATE_WITH_REQUEST_OAUTH_TOKEN_POLICY, false, true, Enforcing::SUCCESS,
         "transformRequestUsingRequestOAuthToken"},
        {EdgePolicy::USE_EDGE_IF_REQUIRED_AUTHENTICATE_WITH_X_EDGE_AUTH_POLICY, false, true, Enforcing::SUCCESS,
         "transformRequestUsingXEdgeAuth"},
        {EdgePolicy::USE_EDGE_IF_REQUIRED_AUTHENTICATE_EDGE_TOKEN_AND_PELLAN_COOKIE_POLICY, false, true,
         Enforcing::SUCCESS, "transformRequestUsingEdgeTokenAndPellanCookie"},
        {EdgePolicy::USE_EDGE_IF_REQUIRED_AUTHENTICATE_WITH_X_EDGE_AUTH_POLICY, true, true, Enforcing::SUCCESS, ""},
    };
    for (const Row& row : rows) {
        state->internal = row.internal;
        state->edge = row.edge;
        // A new transformer for each row keeps the calls of one row out of the check of the next.
        FakeTransformer transformer;
        auto failed = TR::UNKNOWN;
        EXPECT_EQ(row.policy->enforceOnRequest(
                      nullptr, [] { return false; }, transformer, failed),
                  row.expected)
            << row.policy->getName() << " internal=" << row.internal << " edge=" << row.edge;
        EXPECT_EQ(transformer.joinedCalls(), row.call) << row.policy->getName();
        // The output parameter is for failed rewrites only, so it must keep its starting value in
        // these rows, even in those that are not enforceable.
        EXPECT_EQ(failed, TR::UNKNOWN);
    }

    // Already rewritten: success without a second rewrite.
    state->internal = false;
    state->edge = true;
    FakeTransformer transformer;
    auto failed = TR::UNKNOWN;
    // The callback answers true, meaning the request has been rewritten before. Connectivity would
    // allow another rewrite, so the empty call list shows that this answer alone prevented it.
    EXPECT_EQ(EdgePolicy::ALWAYS_USE_EDGE_POLICY->enforceOnRequest(
                  nullptr, [] { return true; }, transformer, failed),
              Enforcing::SUCCESS);
    EXPECT_TRUE(transformer.calls.empty());

    // A failed rewrite hands its result back and fails.
    transformer.result = TR::EDGE_AUTHENTICATION_FAILED;
    // With internal false and edge true, the policy does get as far as the rewrite. The failure
    // comes from the transformer and is told apart from NOT_ENFORCEABLE, where no rewrite was
    // tried.
    EXPECT_EQ(EdgePolicy::USE_EDGE_IF_REQUIRED_POLICY->enforceOnRequest(
                  nullptr, [] { return false; }, transformer, failed),
              Enforcing::ENFORCING_FAILURE);
    EXPECT_EQ(failed, TR::EDGE_AUTHENTICATION_FAILED);

    // An unknown value is never enforceable.
    EdgePolicy unknown(static_cast<EdgePolicy::PolicyValue::Value>(9));
    EXPECT_FALSE(unknown.verifyEnforceability());
    // Needed by the tests that expect no edge state. The checks above are EXPECTs, so this line is
    // reached even when one of them fails.
    draxel::netutils::GlobalEdgeStateControllerTestAccess::clear();
}

TEST(EdgePolicy, ResponseEnforcementRemovesEdgeCookies) {
    auto state = std::make_shared<FakeGlobalEdgeState>();
    draxel::netutils::GlobalEdgeStateControllerTestAccess::install(state);
    auto transformer = std::make_shared<FakeTransformer>();
    state->internal = true;
    state->edge = true;
    // Internal connectivity means that the edge was not required, so there are no cookies to
    // remove and the transformer is not called.
    EXPECT_EQ(EdgePolicy::USE_EDGE_IF_REQUIRED_POLICY->enforce(*transformer->response(), "u", transformer),
              Enforcing::SUCCESS);
    EXPECT_TRUE(transformer->calls.empty());
    EXPECT_EQ(EdgePolicy::NEVER_USE_EDGE_POLICY->enforce(*transformer->response(), "u", transformer),
              Enforcing::SUCCESS);
    EXPECT_TRUE(transformer->calls.empty());
    // ALWAYS_USE removes the cookies although internal is still true, in line with its rewriting
    // of requests in that state. The URL is passed on to the transformer unchanged.
    EXPECT_EQ(EdgePolicy::ALWAYS_USE_EDGE_POLICY->enforce(*transformer->response(), "https://x/", transformer),
              Enforcing::SUCCESS);
    EXPECT_EQ(transformer->joinedCalls(), "removeTransformedCookies(https://x/)");
    // Without internal connectivity the USE_IF_REQUIRED policy takes the edge path as well and has
    // to remove the cookies.
    state->internal = false;
    transformer->calls.clear();
    // A non-zero result from the removal must turn into ENFORCING_FAILURE, although the call
    // itself was made.
    transformer->cookieResult = 1;
    EXPECT_EQ(EdgePolicy::USE_EDGE_IF_REQUIRED_POLICY->enforce(*transformer->response(), "v", transformer),
              Enforcing::ENFORCING_FAILURE);
    EXPECT_EQ(transformer->joinedCalls(), "removeTransformedCookies(v)");
    draxel::netutils::GlobalEdgeStateControllerTestAccess::clear();
}

TEST(EdgePolicy, TransformResultPrinter) {
    using TR = EdgeTransformer::TransformRequestResult;
    // The values 5 and 6 have no name although 7 and 8 do, so the numbering has a gap that must be
    // kept. Unnamed values print as "Unexpected value (5)", unlike the policy printers, which give
    // bare digits.
    const std::pair<int, const char*> rows[] = {{0, "SUCCESS"},
                                                {1, "INVALID_PARAMETERS"},
                                                {2, "MALFORMED_REQUEST"},
                                                {3, "EDGE_ENVIRONMENT_UNAVAILABLE"},
                                                {4, "EDGE_AUTHENTICATION_FAILED"},
                                                {5, "Unexpected value (5)"},
                                                {6, "Unexpected value (6)"},
                                                {7, "EDGE_SSL_CONNECTION_ERROR"},
                                                {8, "UNKNOWN"},
                                                {9, "Unexpected value (9)"}};
    for (const auto& [value, text] : rows) {
        EXPECT_EQ(printed(static_cast<TR::Result>(value)), text);
    }
}

// A detached thread that keeps reading the default policies and the edge
// state while the process exits finds them intact: they are never destroyed.
TEST(Policy, ProcessWideStateOutlivesExit) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The statement runs in a child process, so neither the policy it sets nor the endless thread
    // touches the other tests. In the threadsafe style the child runs the test binary anew.
    EXPECT_EXIT(
        {
            DefaultPoliciesStore::setPolicy(std::make_shared<EdgePolicy>(EdgePolicy::PolicyValue::USE_IF_REQUIRED));
            std::atomic<bool> running{false};
            std::thread([&running] {
                // Ends only with the process, so the reads can overlap the destruction of static
                // objects during exit.
                for (;;) {
                    // The flag is a local of the starting thread. It remains usable because
                    // std::exit does not unwind the stack, so the block holding it is never left.
                    running.store(true);
                    // A nature that is not stored gives UNKNOWN_POLICY, so null would mean that
                    // the state is gone. Aborting then ends the child by a signal, and the
                    // expected exit code 0 is not met.
                    if (!DefaultPoliciesStore::getPolicy(Nature::EDGE_CAPABILITY)) std::abort();
                    DefaultPoliciesStore::getAllPolicies();
                    DefaultPoliciesStore::notifyObservers();
                    draxel::netutils::GlobalEdgeStateController::isInitialized();
                }
            }).detach();
            while (!running.load()) std::this_thread::yield();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
