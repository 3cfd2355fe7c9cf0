// Password policy objects: defaults, store-only setters, shared list, and
// fire members that notify on the services dispatcher only.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "servicesframework/UnifiedException.h"
#include "servicesframework/UnifiedFactory.h"
#include "systemservice/PasswordPolicyBaseImpl.h"
#include "systemservice/PasswordPolicyStructBaseImpl.h"

using namespace DraxelUnified;

namespace {

// The tests drive a password policy object and compare the strings its callbacks leave behind.
// Setters store a value and tell nobody; a separate fire call then reaches observers and connected
// notifiers directly, before it returns. Fire calls are accepted on the thread that initialised
// the factory and throw DispatcherAccessException on another one. The observer here appends one
// entry per callback, so both the order and the number of notifications can be checked.
class RecordingPolicyObserver : public PasswordPolicyObserver {
public:
    std::vector<std::string> calls;
    void OnInfoChanged() override { calls.push_back("info"); }
    void OnGuidChanged() override { calls.push_back("guid"); }
    void OnrequireNotAllowDynamicTextChanged() override { calls.push_back("requireNotAllowDynamicText"); }
    void OnnotAcceptableStringsEnableChanged() override { calls.push_back("notAcceptableStringsEnable"); }
    void OnrequireLockChanged() override { calls.push_back("requireLock"); }
    void OnrequireMixedCaseChanged() override { calls.push_back("requireMixedCase"); }
    void OnrestrictReuseLastPasswordsChanged() override { calls.push_back("restrictReuseLastPasswords"); }
    void OnrequireExpiredChanged() override { calls.push_back("requireExpired"); }
    void OnrequireAutoUnlockChanged() override { calls.push_back("requireAutoUnlock"); }
    void OnminimumLengthChanged() override { calls.push_back("minimumLength"); }
    void OnminimumAlphaChanged() override { calls.push_back("minimumAlpha"); }
    void OnminimumNumericChanged() override { calls.push_back("minimumNumeric"); }
    void OnminimumSpecialChanged() override { calls.push_back("minimumSpecial"); }
    void OnrestrictReuseLastPasswordNumberChanged() override { calls.push_back("restrictReuseLastPasswordNumber"); }
    void OnrequireExpiredDaysChanged() override { calls.push_back("requireExpiredDays"); }
    void OnrequireLockNumberChanged() override { calls.push_back("requireLockNumber"); }
    void OnrequireAutoUnlockMinsChanged() override { calls.push_back("requireAutoUnlockMins"); }
    void OnnotAcceptableStringsChanged(std::shared_ptr<std::vector<std::string>> added,
                                       std::shared_ptr<std::vector<std::string>> removed) override {
        // A null list counts as 0, the same as an empty one: one added string and a null removed
        // list give "notAcceptableStrings:1:0".
        calls.push_back("notAcceptableStrings:" + std::to_string(added ? added->size() : 0) + ":" +
                        std::to_string(removed ? removed->size() : 0));
    }
};

class PasswordPolicyObjects : public ::testing::Test {
protected:
    void SetUp() override {
        factory = std::make_shared<UnifiedFactory>();
        // Runs on the test thread, which is why the fire calls made directly in the test bodies
        // are accepted.
        factory->Init();
        policy = std::make_shared<PasswordPolicyBaseImpl>(factory);
    }
    std::shared_ptr<UnifiedFactory> factory;
    // Declared after the factory, so the fixture destroys the policy first.
    std::shared_ptr<PasswordPolicyBaseImpl> policy;
};

}  // namespace

TEST_F(PasswordPolicyObjects, NewPolicyIsEmpty) {
    // Reading through a const reference also makes the compiler check that the getters are const.
    const PasswordPolicy& p = *policy;
    EXPECT_EQ(p.getInterfaceName(), "PasswordPolicy");
    EXPECT_EQ(policy->getClassName(), "PasswordPolicyBaseImpl");
    for (bool flag : {p.getrequireNotAllowDynamicText(), p.getnotAcceptableStringsEnable(), p.getrequireLock(),
                      p.getrequireMixedCase(), p.getrestrictReuseLastPasswords(), p.getrequireExpired(),
                      p.getrequireAutoUnlock()}) {
        EXPECT_FALSE(flag);
    }
    for (std::int32_t number : {p.getminimumLength(), p.getminimumAlpha(), p.getminimumNumeric(), p.getminimumSpecial(),
                                p.getrestrictReuseLastPasswordNumber(), p.getrequireExpiredDays(),
                                p.getrequireLockNumber(), p.getrequireAutoUnlockMins()}) {
        EXPECT_EQ(number, 0);
    }
    // An assertion rather than an expectation, because the next line dereferences the pointer. A
    // new policy has an empty list, not a null one.
    ASSERT_TRUE(p.getnotAcceptableStrings());
    EXPECT_TRUE(p.getnotAcceptableStrings()->empty());

    auto empty = std::make_shared<PasswordPolicyStructBaseImpl>(factory, true);
    EXPECT_EQ(empty->getInterfaceName(), "PasswordPolicyStruct");
    EXPECT_EQ(empty->getClassName(), "PasswordPolicyStructBaseImpl");
}

TEST_F(PasswordPolicyObjects, SettersOnlyStoreAndFireNotifiesOnTheDispatcherOnly) {
    auto observer = std::make_shared<RecordingPolicyObserver>();
    // Registered through a weak pointer, so the local shared pointer has to keep the observer
    // alive until the last check.
    policy->addObserver(std::weak_ptr<PasswordPolicyObserver>(observer));

    // Setters and getters work from any thread and tell nobody.
    std::thread filler([&] {
        policy->setminimumLength(12);
        policy->setrequireMixedCase(true);
        // A negative number of minutes is stored as given; the setter applies no range check.
        policy->setrequireAutoUnlockMins(-5);
    });
    // Joining first orders the thread's writes before the reads below, so the checks do not race
    // with it.
    filler.join();
    EXPECT_EQ(policy->getminimumLength(), 12);
    EXPECT_TRUE(policy->getrequireMixedCase());
    EXPECT_EQ(policy->getrequireAutoUnlockMins(), -5);
    EXPECT_TRUE(observer->calls.empty());

    policy->fireminimumLength();
    // Nothing is pumped between the fire call and this check, so the callback has to run inside
    // the call. It carries no value; an observer reads the new one through the getter.
    EXPECT_EQ(observer->calls, std::vector<std::string>{"minimumLength"});

    bool refused = false;
    std::thread other([&] {
        // The exception has to be caught inside the thread, since one that leaves a thread
        // function terminates the process. The plain bool is enough because it is read only after
        // the join.
        try {
            policy->firerequireMixedCase();
        } catch (const DispatcherAccessException&) {
            refused = true;
        }
    });
    other.join();
    EXPECT_TRUE(refused);
    // Still only the minimumLength entry: the refused call threw without reaching the observer.
    EXPECT_EQ(observer->calls.size(), 1u);

    auto added = std::make_shared<std::vector<std::string>>(1, "secret");
    policy->firenotAcceptableStrings(added, nullptr);
    EXPECT_EQ(observer->calls.back(), "notAcceptableStrings:1:0");
}

TEST_F(PasswordPolicyObjects, ListIsSharedNotCopied) {
    auto list = std::make_shared<std::vector<std::string>>();
    policy->setnotAcceptableStrings(list);
    // Added after the setter ran, yet visible through the getter. Whoever keeps the pointer can
    // change the policy's list this way without a setter call or a notification.
    list->push_back("password");
    EXPECT_EQ(policy->getnotAcceptableStrings(), list);
    EXPECT_EQ(*policy->getnotAcceptableStrings(), std::vector<std::string>{"password"});
}

TEST_F(PasswordPolicyObjects, NotifiersFireInPropertyOrderAndResetTheList) {
    auto notifiers = policy->getPasswordPolicyNotifiers();
    std::vector<std::string> fired;
    // Connected in a different order from the one expected below, so the result shows the policy's
    // own order and not the order of connection.
    notifiers->getminimumLengthNotifier()->connect([&] { fired.push_back("minimumLength"); });
    notifiers->getrequireLockNotifier()->connect([&] { fired.push_back("requireLock"); });
    notifiers->getnotAcceptableStringsNotifier()->connect(
        [&](bool reset, std::shared_ptr<std::vector<std::string>> a, std::shared_ptr<std::vector<std::string>> r) {
            // Gives "list:reset" for a reset with two null lists; a list passed along with it
            // would add ":lists" and fail the comparison.
            fired.push_back(std::string("list:") + (reset ? "reset" : "change") + (a || r ? ":lists" : ""));
        });
    // No property was set before this, so the call notifies whether or not a value has changed.
    policy->fireOnInfoChanged();
    EXPECT_EQ(fired, (std::vector<std::string>{"requireLock", "minimumLength", "list:reset"}));
    fired.clear();
    policy->fireminimumLength();
    // A single property's fire call reaches its own notifier and leaves the other two silent.
    EXPECT_EQ(fired, std::vector<std::string>{"minimumLength"});
}
