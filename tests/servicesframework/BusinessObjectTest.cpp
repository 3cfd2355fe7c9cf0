// Business-object base: GUIDs, dispatcher guard, observer list and filtering.

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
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

// Counts its calls; with `act`, runs it from inside its major call.
class CountingObserver : public VersionNumberObserver {
public:
    void OnInfoChanged() override { ++info; }
    void OnGuidChanged() override {}
    void OnMajorChanged() override {
        ++major;
        if (act) act(*this);
    }
    void OnMiddleChanged() override {}
    void OnMinorChanged() override {}
    void OnBuildChanged() override {}
    int major = 0;
    int info = 0;
    std::function<void(CountingObserver&)> act;
};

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

namespace {

// An observer interface whose root observer is not its primary base: the
// root lies behind it in every object that implements it.
class Tagged {
public:
    virtual ~Tagged() = default;
    int tag = 0;
};
class TaggedObserver : public Tagged, public virtual UnifiedBusinessObjectObserver {
public:
    virtual void OnTagged() = 0;
};
class TagRecorder : public TaggedObserver {
public:
    TagRecorder(int value, std::vector<int>& log) : log_(log) { tag = value; }
    void OnInfoChanged() override {}
    void OnGuidChanged() override {}
    void OnTagged() override { log_.push_back(tag); }

private:
    std::vector<int>& log_;
};

}  // namespace

// Observers of a type laid out before or after the root observer are called
// as that type on the first notification and on later ones (which use the
// cast kept from the first).
TEST(BusinessObject, ObserversOfAnyLayoutAreCalledAsTheirTypeOnEveryNotification) {
    auto factory = std::make_shared<UnifiedFactory>();
    auto object = std::make_shared<VersionNumberBaseImpl>(factory);
    std::vector<int> log;
    auto first = std::make_shared<TagRecorder>(1, log);
    auto second = std::make_shared<TagRecorder>(2, log);
    auto family = std::make_shared<CountingObserver>();
    object->addObserver(std::weak_ptr<UnifiedBusinessObjectObserver>(first));
    object->addObserver(std::weak_ptr<VersionNumberObserver>(family));
    for (int round = 0; round < 3; ++round) {
        object->fireObservers<TaggedObserver>(&TaggedObserver::OnTagged);
        object->fireMajor();
    }
    object->addObserver(std::weak_ptr<UnifiedBusinessObjectObserver>(second));
    object->removeObserver(std::weak_ptr<UnifiedBusinessObjectObserver>(first));
    object->removeObserver(std::weak_ptr<VersionNumberObserver>(family));
    for (int round = 0; round < 2; ++round) {
        object->fireObservers<TaggedObserver>(&TaggedObserver::OnTagged);  // one observer
    }
    EXPECT_EQ(log, (std::vector<int>{1, 1, 1, 2, 2}));
    EXPECT_EQ(family->major, 3);
}

// An observer that removes itself or drops its last owner from inside its own
// call gets that call in full, is not called again and leaves the list; the
// others are called as before. With one observer and with several.
TEST(BusinessObject, ObserverRemovingItselfOrDyingInItsOwnCallFinishesItAndIsDropped) {
    enum class Act { removeItself, dropLastOwner };
    struct Case {
        Act act;
        int others;
    };
    for (const Case& c : {Case{Act::removeItself, 0}, Case{Act::removeItself, 2}, Case{Act::dropLastOwner, 0},
                          Case{Act::dropLastOwner, 2}}) {
        SCOPED_TRACE(std::string(c.act == Act::removeItself ? "removes itself" : "drops its owner") + ", " +
                     std::to_string(c.others) + " others");
        auto factory = std::make_shared<UnifiedFactory>();
        auto object = std::make_shared<VersionNumberBaseImpl>(factory);
        std::vector<std::shared_ptr<CountingObserver>> others;
        for (int i = 0; i < c.others; ++i) {
            others.push_back(std::make_shared<CountingObserver>());
            object->addObserver(std::weak_ptr<VersionNumberObserver>(others.back()));
        }
        auto actor = std::make_shared<CountingObserver>();
        std::weak_ptr<CountingObserver> watch = actor;
        bool aliveAfterAct = false;
        actor->act = [&](CountingObserver& self) {
            if (c.act == Act::removeItself) {
                object->removeObserver(std::weak_ptr<VersionNumberObserver>(watch));
            } else {
                actor.reset();
            }
            aliveAfterAct = !watch.expired();
            self.info += 100;  // the object is still there to touch
        };
        object->addObserver(std::weak_ptr<VersionNumberObserver>(actor));

        object->fireMajor();
        EXPECT_TRUE(aliveAfterAct);
        if (c.act == Act::dropLastOwner) {
            EXPECT_TRUE(watch.expired()) << "released once the notification is over";
        }
        object->fireMajor();
        if (auto still = watch.lock()) {
            EXPECT_EQ(still->major, 1);
        }
        for (const auto& other : others) {
            EXPECT_EQ(other->major, 2);
        }
        EXPECT_EQ(object->observerEntryCount(), static_cast<std::size_t>(c.others));
    }
}

// Changes made on another thread reach the next notification here: one
// removed there is not called, one added there is.
TEST(BusinessObject, ListChangedOnAnotherThreadIsWhatTheNextNotificationCalls) {
    auto factory = std::make_shared<UnifiedFactory>();
    auto object = std::make_shared<VersionNumberBaseImpl>(factory);
    auto first = std::make_shared<CountingObserver>();
    auto second = std::make_shared<CountingObserver>();
    object->addObserver(std::weak_ptr<VersionNumberObserver>(first));
    object->fireMajor();
    onOtherThread([&] {
        object->removeObserver(std::weak_ptr<VersionNumberObserver>(first));
        object->addObserver(std::weak_ptr<VersionNumberObserver>(second));
    });
    object->fireMajor();
    onOtherThread([&] { object->addObserver(std::weak_ptr<VersionNumberObserver>(first)); });
    object->fireMajor();
    EXPECT_EQ(first->major, 2);
    EXPECT_EQ(second->major, 2);
}

// Many objects notified in turns on one thread, and objects replaced by new
// ones (often at the address of the one before): each notification reaches
// exactly the observers of its own object's list as it is now.
TEST(BusinessObject, NotificationsOfManyObjectsAndOfReplacedObjectsReachOnlyTheirOwnObservers) {
    auto factory = std::make_shared<UnifiedFactory>();
    constexpr int kObjects = 150;
    std::vector<std::shared_ptr<VersionNumberBaseImpl>> objects;
    std::vector<std::shared_ptr<CountingObserver>> observers;
    for (int i = 0; i < kObjects; ++i) {
        objects.push_back(std::make_shared<VersionNumberBaseImpl>(factory));
        observers.push_back(std::make_shared<CountingObserver>());
        objects.back()->addObserver(std::weak_ptr<VersionNumberObserver>(observers.back()));
    }
    for (int round = 0; round < 3; ++round) {
        for (int k = 0; k < kObjects; ++k) {
            objects[round == 1 ? kObjects - 1 - k : k]->fireMajor();
        }
    }
    std::vector<std::shared_ptr<CountingObserver>> replaced;
    for (int i = 0; i < kObjects; ++i) {
        EXPECT_EQ(observers[i]->major, 3) << "object " << i;
        objects[i].reset();
        objects[i] = std::make_shared<VersionNumberBaseImpl>(factory);
        replaced.push_back(std::make_shared<CountingObserver>());
        objects[i]->addObserver(std::weak_ptr<VersionNumberObserver>(replaced.back()));
        objects[i]->fireMajor();
    }
    for (int i = 0; i < kObjects; ++i) {
        EXPECT_EQ(observers[i]->major, 3) << "old observer " << i;
        EXPECT_EQ(replaced[i]->major, 1) << "new observer " << i;
    }
}

namespace {

constexpr int kFirers = 3;
thread_local int firerIndex = -1;

// Counts the calls of each notifying thread and notes a call that reaches
// it once its destruction has begun.
class Probe : public VersionNumberObserver {
public:
    explicit Probe(std::atomic<int>& misuse) : misuse_(misuse) {}
    ~Probe() override { dead_.store(true); }
    void OnInfoChanged() override { note(); }
    void OnGuidChanged() override {}
    void OnMajorChanged() override {
        note();
        if (auto self = removeSelf.lock()) {
            if (auto from = removeFrom.lock()) {
                from->removeObserver(std::weak_ptr<VersionNumberObserver>(self));
            }
        }
    }
    void OnMiddleChanged() override {}
    void OnMinorChanged() override {}
    void OnBuildChanged() override {}

    std::atomic<int> calls[kFirers] = {};
    // Set before it is added: it removes itself from `removeFrom` in its call.
    std::weak_ptr<Probe> removeSelf;
    std::weak_ptr<VersionNumberBaseImpl> removeFrom;

private:
    void note() {
        if (dead_.load()) misuse_.fetch_add(1);
        if (firerIndex >= 0) calls[firerIndex].fetch_add(1);
    }
    std::atomic<int>& misuse_;
    std::atomic<bool> dead_{false};
};

}  // namespace

// Several threads notify one object (both observer types, so the kept casts
// are filled concurrently) while another adds and removes observers, lets
// them die and adds ones that remove themselves in their call: no observer is
// called once it is being destroyed, and after a thread's own removeObserver
// has returned, that thread's next notification does not call the observer.
TEST(BusinessObject, ObserversChangeAndDieOnOtherThreadsWhileSeveralThreadsNotify) {
    auto factory = std::make_shared<UnifiedFactory>();
    auto object = std::make_shared<VersionNumberBaseImpl>(factory, true);  // detached: any thread notifies
    std::atomic<int> misuse{0};
    std::atomic<int> calledAfterRemoval{0};
    std::vector<std::shared_ptr<Probe>> own;
    for (int f = 0; f < kFirers; ++f) {
        own.push_back(std::make_shared<Probe>(misuse));
        object->addObserver(std::weak_ptr<VersionNumberObserver>(own.back()));
    }
    constexpr int kRounds = 1500;
    std::vector<std::thread> threads;
    for (int f = 0; f < kFirers; ++f) {
        threads.emplace_back([&, f] {
            firerIndex = f;
            const std::weak_ptr<VersionNumberObserver> mine(own[f]);
            for (int i = 0; i < kRounds; ++i) {
                if (i % 25 == 0) {
                    object->removeObserver(mine);
                    const int before = own[f]->calls[f].load();
                    object->fireMajor();
                    if (own[f]->calls[f].load() != before) calledAfterRemoval.fetch_add(1);
                    object->addObserver(mine);
                }
                if (i % 2 == 0) {
                    object->fireMajor();
                } else {
                    object->fireOnInfoChanged();
                }
            }
        });
    }
    threads.emplace_back([&] {
        std::deque<std::shared_ptr<Probe>> kept;
        for (int i = 0; i < kRounds; ++i) {
            auto probe = std::make_shared<Probe>(misuse);
            if (i % 5 == 0) {
                probe->removeSelf = probe;
                probe->removeFrom = object;
            }
            object->addObserver(std::weak_ptr<VersionNumberObserver>(probe));
            if (i % 3 == 0) {
                object->removeObserver(std::weak_ptr<VersionNumberObserver>(probe));
            } else {
                kept.push_back(std::move(probe));
                if (kept.size() > 6) kept.pop_front();  // dies, perhaps inside a notification
            }
        }
    });
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(misuse.load(), 0);
    EXPECT_EQ(calledAfterRemoval.load(), 0);
    for (int f = 0; f < kFirers; ++f) {
        EXPECT_GT(own[f]->calls[f].load(), 0);
    }
    // Every other observer is gone or removed: the next notification prunes
    // the list down to the three that stayed.
    object->fireMajor();
    EXPECT_EQ(object->observerEntryCount(), static_cast<std::size_t>(kFirers));
}
