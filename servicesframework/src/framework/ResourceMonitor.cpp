/*
 * Tallies objects per type name in two pairs of maps: created and live counts that run all the
 * time, and a snapshot pair that changes only while a capture is on. Counting and capture control
 * take just lock_, whereas the public queries first require the dispatcher's bound thread, if
 * there is a dispatcher. Each query then picks one map and hands it to a static helper while still
 * holding the lock.
 */
#include "servicesframework/ResourceMonitor.h"

#include <sstream>

#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"

namespace DraxelUnified {

ResourceMonitor::ResourceMonitor(const std::shared_ptr<UnifiedFactory>& factory)
    : dispatcher_(factory ? factory->getServicesDispatcher() : nullptr) {}

void ResourceMonitor::incrementObjectCount(std::string typeName) {
    draxel::FastScopedLock lock(lock_);
    ++live_[typeName];
    ++created_[typeName];
    if (capturing_) {
        ++snapshotLive_[typeName];
        ++snapshotCreated_[typeName];
    }
}

void ResourceMonitor::decrementObjectCount(std::string typeName) {
    draxel::FastScopedLock lock(lock_);
    // The entry stays in the map at zero, so a type whose objects are all gone reports 0 by name,
    // not the -1 of a type never counted.
    --live_[typeName];
    if (capturing_) {
        // An object counted before the capture but released during it has no snapshot entry yet;
        // operator[] starts one at 0 and this takes it to -1, so the snapshot shows net change.
        --snapshotLive_[typeName];
    }
}

void ResourceMonitor::startSnapshotCapture() {
    draxel::FastScopedLock lock(lock_);
    // Cleared here and not when the capture ends, so the results stay readable until the next
    // start.
    snapshotLive_.clear();
    snapshotCreated_.clear();
    capturing_ = true;
}

void ResourceMonitor::endSnapshotCapture() {
    draxel::FastScopedLock lock(lock_);
    capturing_ = false;
}

const ResourceMonitor::CountMap* ResourceMonitor::select(ResourceNS::MapCountType type) const {
    switch (static_cast<int>(type)) {
        case ResourceNS::Created:
            return &created_;
        case ResourceNS::Live:
            return &live_;
        case ResourceNS::SnapshotLive:
            return &snapshotLive_;
        case ResourceNS::SnapshotCreated:
            return &snapshotCreated_;
        default:
            // Callers turn this null into -2 or "Invalid Option".
            return nullptr;
    }
}

std::int32_t ResourceMonitor::getNumObjects(ResourceNS::MapCountType type) {
    if (dispatcher_) {
        // Throws on any thread but the bound one, before lock_ is taken.
        dispatcher_->ensureUpdateAccess("");
    }
    draxel::FastScopedLock lock(lock_);
    const CountMap* map = select(type);
    return map ? getNumObjects(*map) : -2;
}

std::int32_t ResourceMonitor::getNumObjectsByObjectName(ResourceNS::MapCountType type, std::string typeName) {
    if (dispatcher_) {
        dispatcher_->ensureUpdateAccess("");
    }
    draxel::FastScopedLock lock(lock_);
    const CountMap* map = select(type);
    return map ? getNumObjectsByObjectName(*map, typeName) : -2;
}

std::string ResourceMonitor::buildString(ResourceNS::MapCountType type) {
    if (dispatcher_) {
        dispatcher_->ensureUpdateAccess("");
    }
    draxel::FastScopedLock lock(lock_);
    const CountMap* map = select(type);
    return map ? buildString(*map) : std::string("Invalid Option");
}

std::int32_t ResourceMonitor::getNumObjects(const CountMap& map) {
    std::int32_t sum = 0;
    for (const auto& entry : map) {
        sum += entry.second;
    }
    return sum;
}

std::int32_t ResourceMonitor::getNumObjectsByObjectName(const CountMap& map, const std::string& typeName) {
    auto it = map.find(typeName);
    return it == map.end() ? -1 : it->second;
}

std::string ResourceMonitor::buildString(const CountMap& map) {
    std::ostringstream out;
    for (const auto& entry : map) {
        out << entry.first << ": " << entry.second << "\n";
    }
    return out.str();
}

}  // namespace DraxelUnified
