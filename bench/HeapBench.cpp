// Heap bytes that business objects, their observers and notifier connections
// hold, counted by the global operator new/delete of this program (bytes as
// the allocator hands them out, malloc_usable_size), against the plainest
// equivalents: a shared struct of the same values and a std::function slot.
//
//   BM_PlainSharedStruct           make_shared of four 32-bit values
//   BM_BusinessObject              a VersionNumberBaseImpl
//   BM_BusinessObjectWithNotifiers the same after its notifiers object exists
//   BM_StdFunctionSlot             one more slot in a vector of std::function
//   BM_Observer                    one more observer in a business object's list
//   BM_NotifierConnection          one more function on a property notifier
//
// Each iteration creates kBatch of them and releases them again; the counter
// "bytes_each" is the heap held per item while the batch is alive.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <vector>

#include "servicesframework/UnifiedFactory.h"
#include "servicesframework/VersionNumberBaseImpl.h"

namespace {

std::atomic<long long> liveBytes{0};

void* allocate(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    liveBytes.fetch_add(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
    return p;
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) {
    void* p = nullptr;
    const std::size_t a = std::max(static_cast<std::size_t>(alignment), sizeof(void*));
    if (posix_memalign(&p, a, size == 0 ? 1 : size) != 0) throw std::bad_alloc();
    liveBytes.fetch_add(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
    return p;
}

void release(void* p) noexcept {
    if (p == nullptr) return;
    liveBytes.fetch_sub(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
    std::free(p);
}

}  // namespace

// The program's own allocation functions (every form, so that none escapes the count).
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t a) { return allocateAligned(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocateAligned(size, a); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }

using namespace DraxelUnified;

namespace {

constexpr int kBatch = 1000;

class NullObserver : public VersionNumberObserver {
public:
    void OnInfoChanged() override {}
    void OnGuidChanged() override {}
    void OnMajorChanged() override {}
    void OnMiddleChanged() override {}
    void OnMinorChanged() override {}
    void OnBuildChanged() override {}
};

std::shared_ptr<UnifiedFactory>& factory() {
    static std::shared_ptr<UnifiedFactory> f = [] {
        auto made = std::make_shared<UnifiedFactory>();
        made->Init();
        return made;
    }();
    return f;
}

// Runs `make` kBatch times per iteration (what it creates is kept in `keep`
// until the batch is measured) and reports the bytes held per item.
template <typename Keep, typename Make>
void measure(benchmark::State& state, Make make) {
    double perItem = 0;
    for (auto _ : state) {
        Keep keep;
        const long long before = liveBytes.load();
        for (int i = 0; i < kBatch; ++i) make(keep);
        perItem = static_cast<double>(liveBytes.load() - before) / kBatch;
        benchmark::DoNotOptimize(keep);
    }
    state.counters["bytes_each"] = perItem;
    state.SetItemsProcessed(state.iterations() * kBatch);
}

struct FourValues {
    std::uint32_t major = 0, middle = 0, minor = 0, build = 0;
};

void BM_PlainSharedStruct(benchmark::State& state) {
    measure<std::vector<std::shared_ptr<FourValues>>>(state, [](auto& keep) {
        if (keep.empty()) keep.reserve(kBatch);
        keep.push_back(std::make_shared<FourValues>());
    });
}

void BM_BusinessObject(benchmark::State& state) {
    factory();
    measure<std::vector<std::shared_ptr<VersionNumberBaseImpl>>>(state, [](auto& keep) {
        if (keep.empty()) keep.reserve(kBatch);
        keep.push_back(std::make_shared<VersionNumberBaseImpl>(factory()));
    });
}

void BM_BusinessObjectWithNotifiers(benchmark::State& state) {
    factory();
    measure<std::vector<std::shared_ptr<VersionNumberBaseImpl>>>(state, [](auto& keep) {
        if (keep.empty()) keep.reserve(kBatch);
        keep.push_back(std::make_shared<VersionNumberBaseImpl>(factory()));
        keep.back()->getVersionNumberNotifiers();
    });
}

// The lists below grow by kBatch items per iteration; the observers and the
// functions themselves are made before the count starts.
struct SlotList {
    std::vector<std::function<void()>> slots;
    std::uint64_t sink = 0;
};

void BM_StdFunctionSlot(benchmark::State& state) {
    measure<SlotList>(state, [](SlotList& keep) { keep.slots.emplace_back([&keep] { ++keep.sink; }); });
}

struct ObservedObject {
    ObservedObject() : object(std::make_shared<VersionNumberBaseImpl>(factory())) {
        for (int i = 0; i < kBatch; ++i) observers.push_back(std::make_shared<NullObserver>());
    }
    std::shared_ptr<VersionNumberBaseImpl> object;
    std::vector<std::shared_ptr<NullObserver>> observers;
    std::size_t next = 0;
};

void BM_Observer(benchmark::State& state) {
    factory();
    double perItem = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ObservedObject keep;
        state.ResumeTiming();
        const long long before = liveBytes.load();
        for (const auto& observer : keep.observers) {
            keep.object->addObserver(std::weak_ptr<VersionNumberObserver>(observer));
        }
        perItem = static_cast<double>(liveBytes.load() - before) / kBatch;
    }
    state.counters["bytes_each"] = perItem;
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_NotifierConnection(benchmark::State& state) {
    std::uint64_t sink = 0;
    measure<std::shared_ptr<PropertyNotifierImpl>>(state, [&sink](auto& keep) {
        if (!keep) keep = std::make_shared<PropertyNotifierImpl>();
        keep->connect([&sink] { ++sink; });
    });
}

}  // namespace

BENCHMARK(BM_PlainSharedStruct);
BENCHMARK(BM_BusinessObject);
BENCHMARK(BM_BusinessObjectWithNotifiers);
BENCHMARK(BM_StdFunctionSlot);
BENCHMARK(BM_Observer);
BENCHMARK(BM_NotifierConnection);
