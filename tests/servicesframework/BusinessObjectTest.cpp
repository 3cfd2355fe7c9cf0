// Business-object base: GUIDs, dispatcher guard, observer list and filtering.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "servicesframework/CapabilitiesException.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "servicesframework/UnifiedServiceImpl.h"
#include "servicesframework/VersionNumberBaseImpl.h"

using namespace DraxelUnified;

namespace {

// Records the calls it gets, by label.
class RecordingObserver : public VersionNumberObserver {
public:
    RecordingObserver(std::string label, std::vector<std::string>& log) : label_(std::move(label)), log_(log) {}
    void OnInfoChanged() override { log_.push_back(label_ + ":info"); }
    void OnGuidChanged() override { log_.push_back(label_ + ":guid"); }
    void OnMajorChanged() override { log_.push_back(label_ + ":major"); }
    void OnMiddleChanged() override { log_.push_back(label_ + ":middle"); }
    void OnMinorChanged() override { log_.push_back(label_ + ":minor"); }
    void OnBuildChanged() override { log_.push_back(label_ + ":build"); }

private:
    std::string label_;
    std::vector<std::string>& log_;
};

// An observer that is not a VersionNumberObserver.
class PlainObserver : public UnifiedBusinessObjectObserver {
public:
    void OnInfoChanged() override { ++info; }
    void OnGuidChanged() override {}
    int info = 0;
};

template <typename F>
void onOtherThread(F&& f) {
    std::thread t(std::forward<F>(f));
    t.join();
}

}  // namespace

TEST(BusinessObject, FirstGuidsOfAFreshProcessAreOneAndTwo) {
    auto factory = std::make_shared<UnifiedFactory>();
    factory->Init();
    auto first = std::make_shared<VersionNumberBaseImpl>(factory);
    auto second = std::make_shared<VersionNumberBaseImpl>(factory, true);
    EXPECT_EQ(first->getGuid(), "1");
    EXPECT_EQ(second->getGuid(), "2");
    EXPECT_EQ(std::make_shared<VersionNumberBaseImpl>(factory)->getGuid(), "3");
}

TEST(BusinessObject, GuidsStayUniqueAcrossThreads) {
    auto factory = std::make_shared<UnifiedFactory>();
    std::vector<std::vector<std::string>> perThread(4);
    std::vector<std::thread> threads;
    for (auto& out : perThread) {
        threads.emplace_back([&factory, &out] {
            for (int i = 0; i < 500; ++i) {
                out.push_back(VersionNumberBaseImpl(factory, true).getGuid());
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    std::set<std::string> all;
    for (const auto& out : perThread) {
        all.insert(out.begin(), out.end());
    }
    EXPECT_EQ(all.size(), 2000u);
}

TEST(BusinessObject, DispatcherGuardOnConstructionAndAfterCommit) {
    auto factory = std::make_shared<UnifiedFactory>();
    std::shared_ptr<VersionNumberBaseImpl> detached;
    std::string message;
    onOtherThread([&] {
        try {
            VersionNumberBaseImpl committed(factory);
            message = "constructed";
        } catch (const DispatcherAccessExceptionImpl& e) {
            message = e.getMessage();
        }
        detached = std::make_shared<VersionNumberBaseImpl>(factory, true);
        detached->setMajor(7);  // unguarded family, detached: fine anywhere
    });
    EXPECT_EQ(message, "An illegal attempt to access  was made from a non dispatcher thread");
    ASSERT_TRUE(detached);
    EXPECT_EQ(detached->getMajor(), 7u);

    // Fire members always guard once the object is committed.
    bool threw = false;
    onOtherThread([&] { detached->fireMajor(); });  // still detached: allowed
    detached->commitToServicesDispatcher();
    onOtherThread([&] {
        try {
            detached->fireMajor();
        } catch (const DispatcherAccessExceptionImpl&) {
            threw = true;
        }
    });
    EXPECT_TRUE(threw);
    EXPECT_NO_THROW(detached->fireMajor());  // on the dispatcher thread
}

TEST(BusinessObject, NotificationSkipsExpiredObserverPrunesItAndReordersTheRest) {
    auto factory = std::make_shared<UnifiedFactory>();
    auto object = std::make_shared<VersionNumberBaseImpl>(factory);
    std::vector<std::string> log;
    auto a = std::make_shared<RecordingObserver>("A", log);
    auto b = std::make_shared<RecordingObserver>("B", log);
    auto c = std::make_shared<RecordingObserver>("C", log);
    object->addObserver(std::weak_ptr<VersionNumberObserver>(a));
    object->addObserver(std::weak_ptr<VersionNumberObserver>(b));
    object->addObserver(std::weak_ptr<VersionNumberObserver>(c));
    a.reset();
    EXPECT_EQ(object->observerEntryCount(), 3u);

    object->fireMajor();
    EXPECT_EQ(log, (std::vector<std::string>{"C:major", "B:major"}));
    EXPECT_EQ(object->observerEntryCount(), 2u);

    log.clear();
    object->fireOnInfoChanged();  // order now C, B
    EXPECT_EQ(log, (std::vector<std::string>{"C:info", "B:info"}));
}

TEST(BusinessObject, ObserversOfOtherTypesStayButAreNotCalledByFamilyFires) {
    auto factory = std::make_shared<UnifiedFactory>();
    auto object = std::make_shared<VersionNumberBaseImpl>(factory);
    auto plain = std::make_shared<PlainObserver>();
    object->addObserver(std::weak_ptr<UnifiedBusinessObjectObserver>(plain));
    object->fireBuild();
    EXPECT_EQ(object->observerEntryCount(), 1u);
    object->fireOnInfoChanged();
    EXPECT_EQ(plain->info, 1);
}

TEST(BusinessObject, DuplicateObserverIsCalledTwiceAndRemovedOneAtATime) {
    auto factory = std::make_shared<UnifiedFactory>();
    auto object = std::make_shared<VersionNumberBaseImpl>(factory);
    std::vector<std::string> log;
    auto a = std::make_shared<RecordingObserver>("A", log);
    auto b = std::make_shared<RecordingObserver>("B", log);
    object->addObserver(std::weak_ptr<VersionNumberObserver>(a));
    object->addObserver(std::weak_ptr<VersionNumberObserver>(b));
    object->addObserver(std::weak_ptr<VersionNumberObserver>(a));
    object->fireMinor();
    EXPECT_EQ(log, (std::vector<std::string>{"A:minor", "B:minor", "A:minor"}));

    log.clear();
    object->removeObserver(std::weak_ptr<VersionNumberObserver>(a));
    object->fireMinor();
    EXPECT_EQ(log, (std::vector<std::string>{"B:minor", "A:minor"}));

    // An expired observer removes nothing.
    std::weak_ptr<VersionNumberObserver> gone;
    {
        auto temp = std::make_shared<RecordingObserver>("T", log);
        gone = temp;
    }
    object->removeObserver(gone);
    EXPECT_EQ(object->observerEntryCount(), 2u);
}

TEST(BusinessObject, ObserverReleasedDuringNotificationStaysAliveUntilTheWalkEnds) {
    auto factory = std::make_shared<UnifiedFactory>();
    auto object = std::make_shared<VersionNumberBaseImpl>(factory);
    std::vector<std::string> log;
    std::shared_ptr<RecordingObserver> second = std::make_shared<RecordingObserver>("S", log);
    struct Dropper : RecordingObserver {
        Dropper(std::vector<std::string>& log, std::shared_ptr<RecordingObserver>& victim)
            : RecordingObserver("D", log), victim_(victim) {}
        void OnMajorChanged() override {
            RecordingObserver::OnMajorChanged();
            victim_.reset();
        }
        std::shared_ptr<RecordingObserver>& victim_;
    };
    auto dropper = std::make_shared<Dropper>(log, second);
    object->addObserver(std::weak_ptr<VersionNumberObserver>(dropper));
    object->addObserver(std::weak_ptr<VersionNumberObserver>(second));
    object->fireMajor();
    EXPECT_EQ(log, (std::vector<std::string>{"D:major", "S:major"}));
    object->fireMajor();
    EXPECT_EQ(object->observerEntryCount(), 1u);
}

TEST(BusinessObject, ToStringAnswersTheMostDerivedInterfaceAndServicesHaveTheirNames) {
    auto factory = std::make_shared<UnifiedFactory>();
    auto version = std::make_shared<VersionNumberBaseImpl>(factory);
    EXPECT_EQ(version->toString(), "VersionNumber");
    EXPECT_EQ(version->getClassName(), "VersionNumberBaseImpl");
    std::shared_ptr<UnifiedBusinessObject> asRoot = version;
    EXPECT_EQ(asRoot->getInterfaceName(), "VersionNumber");

    CapabilitiesExceptionImpl e("Voicemail");
    EXPECT_EQ(e.getMessage(), "Requested operation requires the Voicemail capability");
    EXPECT_EQ(e.getCapability(), "Voicemail");
    EXPECT_EQ(e.getInterfaceName(), "CapabilitiesException");
}

// What observers do to the list while a notification runs changes only later
// notifications: the one under way calls the observers it started with.
TEST(BusinessObject, ListChangesDuringANotificationApplyToTheNextOne) {
    auto factory = std::make_shared<UnifiedFactory>();
    auto object = std::make_shared<VersionNumberBaseImpl>(factory);
    std::vector<std::string> log;
    auto b = std::make_shared<RecordingObserver>("B", log);
    auto late = std::make_shared<RecordingObserver>("L", log);
    std::function<void()> onMajor;
    struct Acting : RecordingObserver {
        Acting(std::vector<std::string>& log, std::function<void()>& act) : RecordingObserver("A", log), act_(act) {}
        void OnMajorChanged() override {
            RecordingObserver::OnMajorChanged();
            if (act_) act_();
        }
        std::function<void()>& act_;
    };
    auto a = std::make_shared<Acting>(log, onMajor);
    object->addObserver(std::weak_ptr<VersionNumberObserver>(a));
    object->addObserver(std::weak_ptr<VersionNumberObserver>(b));

    // Removing a later observer and adding one: this walk still calls B, not L.
    onMajor = [&] {
        object->removeObserver(std::weak_ptr<VersionNumberObserver>(b));
        object->addObserver(std::weak_ptr<VersionNumberObserver>(late));
    };
    object->fireMajor();
    EXPECT_EQ(log, (std::vector<std::string>{"A:major", "B:major"}));
    log.clear();
    onMajor = nullptr;
    object->fireMajor();
    EXPECT_EQ(log, (std::vector<std::string>{"A:major", "L:major"}));

    // A nested notification of the same and of another kind runs in full
    // before the outer one goes on.
    log.clear();
    int depth = 0;
    onMajor = [&] {
        if (depth++ == 0) {
            object->fireMajor();
            object->fireOnInfoChanged();
        }
    };
    object->fireMajor();
    EXPECT_EQ(log, (std::vector<std::string>{"A:major", "A:major", "L:major", "A:info", "L:info", "L:major"}));

    // An observer that throws ends the notification; every reference it took
    // is released, and the next one walks normally.
    log.clear();
    std::weak_ptr<RecordingObserver> lateWatch = late;
    onMajor = [&] {
        late.reset();  // from now on only the notification under way keeps it
        EXPECT_FALSE(lateWatch.expired());
        throw std::runtime_error("observer failed");
    };
    EXPECT_THROW(object->fireMajor(), std::runtime_error);
    EXPECT_TRUE(lateWatch.expired());
    onMajor = nullptr;
    log.clear();
    object->fireMajor();
    EXPECT_EQ(log, (std::vector<std::string>{"A:major"}));
    EXPECT_EQ(object->observerEntryCount(), 1u);
}

TEST(BusinessObject, EachObserverIsCalledAsTheTypeAskedFor) {
    // One list holding an observer of the family and a plain one, notified as
    // both types in turn: each type's cast is kept apart.
    auto factory = std::make_shared<UnifiedFactory>();
    auto object = std::make_shared<VersionNumberBaseImpl>(factory);
    std::vector<std::string> log;
    auto plain = std::make_shared<PlainObserver>();
    auto family = std::make_shared<RecordingObserver>("F", log);
    object->addObserver(std::weak_ptr<UnifiedBusinessObjectObserver>(plain));
    object->addObserver(std::weak_ptr<VersionNumberObserver>(family));
    for (int round = 0; round < 2; ++round) {
        object->fireMajor();
        object->fireOnInfoChanged();
    }
    EXPECT_EQ(log, (std::vector<std::string>{"F:major", "F:info", "F:major", "F:info"}));
    EXPECT_EQ(plain->info, 2);
}
