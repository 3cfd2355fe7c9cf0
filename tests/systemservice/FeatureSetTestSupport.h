#pragma once
// The pieces the feature-set and start-up tests share: a factory with the
// library loader (so the real system service and the real configuration
// feature set 1300 are injected), a provider of test feature sets that
// journals every call, recording callbacks, and a pump that runs the
// services dispatcher on the test thread until a condition holds.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "FeatureSetsImpl.h"
#include "ServiceEventImpl.h"
#include "TestSupport.h"
#include "servicesframework/FeatureSet.h"
#include "servicesframework/LibraryLoader.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"
#include "systemservice/ServiceEvent.h"
#include "systemservice/records/FeatureSetLifecycleCallback.h"
#include "systemservice/service/SystemServiceImpl.h"
#include "zarvikcoreutils/FileUtils.h"

namespace featuretest {

using Ids = std::vector<std::uint32_t>;

inline std::shared_ptr<Ids> ids(Ids list) { return std::make_shared<Ids>(std::move(list)); }

// Event codes of a vector, in order.
inline std::vector<std::uint32_t> codes(const DraxelUnified::ServiceEventVectorPtr& events) {
    std::vector<std::uint32_t> out;
    if (events) {
        for (const auto& event : *events) {
            out.push_back(event->getCode());
        }
    }
    return out;
}

// Test feature sets, one adapter for all of them: each id has its own
// provisioning, dependencies and failure; every start and stop is journaled
// as "start:ID" / "stop:ID". Called on the registry's worker (or a
// synchronous caller), read by the test thread: hence its own lock.
class TestFeatureSets : public DraxelUnified::FeatureSet, public DraxelUnified::FeatureSetAdapter {
public:
    enum class Failure { None, AddsEvent, Throws };
    struct Set {
        bool provisioned = true;
        Ids dependencies;
        Failure startFailure = Failure::None;
        bool stopAddsEvent = false;
        // Runs inside StartFeatureSet before anything else.
        std::function<void()> onStart;
        // The provisioning check throws.
        bool provisioningThrows = false;
    };

    void define(std::uint32_t id, Set set) {
        std::lock_guard<std::mutex> lock(mutex_);
        sets_[id] = std::move(set);
    }
    std::vector<std::string> journal() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return journal_;
    }
    void clearJournal() {
        std::lock_guard<std::mutex> lock(mutex_);
        journal_.clear();
    }
    bool isStarted(std::uint32_t id) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return started_.count(id) != 0;
    }

    void StartFeatureSet(unsigned int id, DraxelUnified::ServiceEventVectorPtr events) override {
        Set set;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            journal_.push_back("start:" + std::to_string(id));
            set = sets_[id];
        }
        if (set.onStart) {
            set.onStart();
        }
        if (set.startFailure == Failure::Throws) {
            throw std::runtime_error("provider failed");
        }
        if (set.startFailure == Failure::AddsEvent) {
            events->push_back(event(42));
            return;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        started_.insert(id);
    }
    void StopFeatureSet(unsigned int id, DraxelUnified::ServiceEventVectorPtr events) override {
        bool addEvent = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            journal_.push_back("stop:" + std::to_string(id));
            started_.erase(id);
            addEvent = sets_[id].stopAddsEvent;
        }
        if (addEvent) {
            events->push_back(event(43));
        }
    }
    void Destroy() override {}
    // Answers true for every defined id: the factory asks this before it
    // forwards a stop, and a roll-back must reach a provider that failed
    // half-way through its start.
    bool IsFeatureSetStarted(unsigned int id) override {
        std::lock_guard<std::mutex> lock(mutex_);
        return sets_.count(id) != 0;
    }
    bool IsFeatureSetProvisioned(unsigned int id) override {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = sets_.find(id);
        if (found != sets_.end() && found->second.provisioningThrows) {
            throw std::runtime_error("provisioning unknown");
        }
        return found != sets_.end() && found->second.provisioned;
    }
    std::vector<std::uint32_t> GetFeatureSetDependencies(unsigned int id) override {
        std::lock_guard<std::mutex> lock(mutex_);
        return sets_[id].dependencies;
    }

    std::shared_ptr<DraxelUnified::UnifiedFactory> factory;

private:
    std::shared_ptr<DraxelUnified::ServiceEvent> event(std::uint32_t code) {
        return std::make_shared<DraxelUnified::ServiceEventImpl>(
            factory, code, 7000, static_cast<DraxelUnified::ServiceEventSeverityEnum::ServiceEventSeverity>(3), false,
            true);
    }

    mutable std::mutex mutex_;
    std::map<std::uint32_t, Set> sets_;
    std::set<std::uint32_t> started_;
    std::vector<std::string> journal_;
};

// What a registry request reported; called on the services dispatcher.
class RecordingLifecycle : public DraxelUnified::FeatureSetLifecycleCallback {
public:
    void OnFeatureSetsStarted(std::shared_ptr<Ids> list) override { answers.push_back({"started", *list, {}}); }
    void OnFeatureSetsStartFailed(std::shared_ptr<Ids> list, DraxelUnified::ServiceEventVectorPtr events) override {
        answers.push_back({"startFailed", *list, codes(events)});
    }
    void OnFeatureSetsStopped(std::shared_ptr<Ids> list) override { answers.push_back({"stopped", *list, {}}); }

    struct Answer {
        std::string kind;
        Ids ids;
        std::vector<std::uint32_t> codes;
    };
    std::vector<Answer> answers;
};

class FeatureSetFixture : public ::testing::Test {
protected:
    void SetUp() override {
        DraxelUnified::UnifiedFactory::setModuleLoaderCreator(DraxelUnified::LibraryLoader::creator());
        ZarvikCoreUtils::FileUtils::createDirectoryStructure(ZarvikCoreUtils::FileUtils::getResourcesDirectory());
        ZarvikCoreUtils::FileUtils::createDirectoryStructure(ZarvikCoreUtils::FileUtils::getConfigDirectory());
        factory = std::make_shared<DraxelUnified::UnifiedFactory>();
        factory->Init();
        service = std::dynamic_pointer_cast<DraxelUnified::SystemServiceImpl>(
            factory->getService(DraxelUnified::SystemServiceImpl::kTypeId));
        ASSERT_TRUE(service);
        registry = std::dynamic_pointer_cast<DraxelUnified::FeatureSetsImpl>(service->getFeatureSets());
        ASSERT_TRUE(registry);
        provider = std::make_shared<TestFeatureSets>();
        provider->factory = factory;
    }

    void TearDown() override {
        if (factory) {
            flush();
            factory->getServicesDispatcher()->pumpAll();
            factory->Reset();
        }
    }

    // Registers the test provider under each id (defined by `sets`).
    void defineSets(const std::map<std::uint32_t, TestFeatureSets::Set>& sets) {
        for (const auto& entry : sets) {
            provider->define(entry.first, entry.second);
            factory->setFeatureSet<TestFeatureSets>(entry.first, provider);
        }
    }

    // Pumps the services dispatcher on this thread until `condition` holds.
    bool pumpUntil(const std::function<bool()>& condition) {
        auto dispatcher = factory->getServicesDispatcher();
        return zarviktest::waitFor([&] {
            dispatcher->pumpAll();
            return condition();
        });
    }

    // Every run queued before has ended and its callbacks and state updates
    // have run: runs execute in order, so an empty stop request with a
    // callback answers after them.
    void flush() {
        auto marker = std::make_shared<RecordingLifecycle>();
        registry->Stop(marker, ids({}));
        ASSERT_TRUE(pumpUntil([&] { return !marker->answers.empty(); }));
        factory->getServicesDispatcher()->pumpAll();
    }

    // Posts `request` and waits for its one answer.
    RecordingLifecycle::Answer answerOf(const std::function<void(std::shared_ptr<RecordingLifecycle>)>& request) {
        auto callback = std::make_shared<RecordingLifecycle>();
        request(callback);
        EXPECT_TRUE(pumpUntil([&] { return !callback->answers.empty(); }));
        flush();
        EXPECT_EQ(callback->answers.size(), 1u);
        return callback->answers.empty() ? RecordingLifecycle::Answer{} : callback->answers.front();
    }

    DraxelUnified::FeatureSetStateEnum::FeatureSetState stateOf(std::uint32_t id) {
        return registry->GetFeatureSetInfo(id)->getState();
    }

    std::shared_ptr<DraxelUnified::UnifiedFactory> factory;
    std::shared_ptr<DraxelUnified::SystemServiceImpl> service;
    std::shared_ptr<DraxelUnified::FeatureSetsImpl> registry;
    std::shared_ptr<TestFeatureSets> provider;
};

}  // namespace featuretest
