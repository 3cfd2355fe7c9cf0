#pragma once
// Counts objects by type name (live, ever created, and both since a snapshot
// began) so that a host can look for leaks. Counting is allowed on any thread;
// the queries only on the services dispatcher thread.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "draxel/FastMutex.h"

namespace DraxelUnified {

class UnifiedFactory;
class ServicesDispatcher;

namespace ResourceNS {
// A fixed underlying type: hosts may pass any number, and one above 3 must
// reach the queries (which answer -2 or "Invalid Option") as it is.
enum MapCountType : std::int32_t { Created = 0, Live = 1, SnapshotLive = 2, SnapshotCreated = 3 };
}  // namespace ResourceNS

class ResourceMonitor {
public:
    using CountMap = std::map<std::string, std::int32_t>;

    explicit ResourceMonitor(const std::shared_ptr<UnifiedFactory>& factory);
    ResourceMonitor(const ResourceMonitor&) = delete;
    ResourceMonitor& operator=(const ResourceMonitor&) = delete;

    void incrementObjectCount(std::string typeName);
    void decrementObjectCount(std::string typeName);
    void startSnapshotCapture();
    void endSnapshotCapture();

    // Dispatcher thread only (DispatcherAccessExceptionImpl elsewhere).
    // -2 for a map value above 3; otherwise the sum of the map's counts.
    std::int32_t getNumObjects(ResourceNS::MapCountType type);
    // -2 for a map value above 3, -1 for an unknown name.
    std::int32_t getNumObjectsByObjectName(ResourceNS::MapCountType type, std::string typeName);
    // "name: count\n" per name in name order; "Invalid Option" above 3.
    std::string buildString(ResourceNS::MapCountType type);

    static std::int32_t getNumObjects(const CountMap& map);
    static std::int32_t getNumObjectsByObjectName(const CountMap& map, const std::string& typeName);
    static std::string buildString(const CountMap& map);

private:
    // The map selected by `type` (caller holds the lock), or null above 3.
    const CountMap* select(ResourceNS::MapCountType type) const REQUIRES(lock_);

    mutable draxel::FastMutex lock_;
    CountMap live_ GUARDED_BY(lock_);
    CountMap created_ GUARDED_BY(lock_);
    CountMap snapshotLive_ GUARDED_BY(lock_);
    CountMap snapshotCreated_ GUARDED_BY(lock_);
    bool capturing_ GUARDED_BY(lock_) = false;
    // The dispatcher only: holding the factory would keep it alive for ever.
    std::shared_ptr<ServicesDispatcher> dispatcher_;
};

}  // namespace DraxelUnified
