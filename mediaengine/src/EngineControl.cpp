/*
 * Keeps one process-wide set of engine settings that tests can change, all behind a single mutex:
 * operations told to fail, device lists, a fixed benchmark score, timings, the ICE role, a call
 * log and library file names. Setters store a value and the matching getters hand back copies, so
 * no caller keeps a reference into the guarded containers. Each call locks for itself, which makes
 * one call atomic but not a sequence of them.
 */
#include <deque>
#include <map>

#include "draxel/Mutex.h"
#include "mediaengine/Engine.h"

namespace Draxel {
namespace media {
namespace rtp {

namespace {

struct ControlState {
    draxel::Mutex mutex;
    std::map<std::string, int> failures GUARDED_BY(mutex);  // < 0: always
    std::map<int, std::list<std::string>> devices GUARDED_BY(mutex);
    bool fixedScore GUARDED_BY(mutex) = false;
    int score GUARDED_BY(mutex) = 0;
    int framePeriodMs GUARDED_BY(mutex) = 66;
    bool iceControlled GUARDED_BY(mutex) = false;
    int benchmarkDelayMs GUARDED_BY(mutex) = 0;
    std::deque<std::string> log GUARDED_BY(mutex);  // the latest kCallLogLimit
    std::map<std::string, std::string> libraryFiles GUARDED_BY(mutex);
};

std::map<int, std::list<std::string>> defaultDevices() {
    return {{AudioCapture, {"Built-in microphone"}},
            {AudioPlayout, {"Speaker", "Earpiece"}},
            {VideoCapture, {"Front camera", "Back camera"}}};
}

// Lives until the process ends: engine threads may read it during static
// destruction.
ControlState& state() {
    // A function-local static is initialised once even if several threads arrive together. The
    // lambda works on `created` because calling state() from inside its own initialiser would be
    // undefined.
    static ControlState* const s = [] {
        auto* created = new ControlState;
        draxel::ScopedLock lock(created->mutex);
        created->devices = defaultDevices();
        return created;
    }();
    return *s;
}

}  // namespace

void EngineControl::failNext(const std::string& operation, int count) {
    draxel::ScopedLock lock(state().mutex);
    state().failures[operation] = count;
}

void EngineControl::clearFailures() {
    draxel::ScopedLock lock(state().mutex);
    state().failures.clear();
}

// Uses up one planned failure per call. After failNext("x", 2) two calls answer true, the second
// erases the entry, and the third answers false. A negative count is not decremented, so it lasts
// until it is replaced or cleared.
bool EngineControl::shouldFail(const std::string& operation) {
    draxel::ScopedLock lock(state().mutex);
    auto it = state().failures.find(operation);
    if (it == state().failures.end() || it->second == 0) {
        return false;
    }
    if (it->second > 0 && --it->second == 0) {
        state().failures.erase(it);
    }
    return true;
}

void EngineControl::setDevices(DeviceType type, const std::list<std::string>& names) {
    draxel::ScopedLock lock(state().mutex);
    state().devices[type] = names;
}

std::list<std::string> EngineControl::getDevices(DeviceType type) {
    draxel::ScopedLock lock(state().mutex);
    // operator[] adds an empty list for a type that has no entry, so an unknown type answers an
    // empty list.
    return state().devices[type];
}

void EngineControl::setBenchmarkScore(int score) {
    draxel::ScopedLock lock(state().mutex);
    state().fixedScore = true;
    state().score = score;
}

void EngineControl::clearBenchmarkScore() {
    draxel::ScopedLock lock(state().mutex);
    state().fixedScore = false;
}

bool EngineControl::fixedBenchmarkScore(int& score) {
    draxel::ScopedLock lock(state().mutex);
    // `score` is written even when the answer is false; it then holds the last value set, so
    // callers must test the result first.
    score = state().score;
    return state().fixedScore;
}

void EngineControl::setFramePeriodMs(int ms) {
    draxel::ScopedLock lock(state().mutex);
    state().framePeriodMs = ms < 1 ? 1 : ms;
}

void EngineControl::setBenchmarkDelayMs(int ms) {
    draxel::ScopedLock lock(state().mutex);
    state().benchmarkDelayMs = ms < 0 ? 0 : ms;
}

int EngineControl::benchmarkDelayMs() {
    draxel::ScopedLock lock(state().mutex);
    return state().benchmarkDelayMs;
}

void EngineControl::setIceControlled(bool controlled) {
    draxel::ScopedLock lock(state().mutex);
    state().iceControlled = controlled;
}

bool EngineControl::iceControlled() {
    draxel::ScopedLock lock(state().mutex);
    return state().iceControlled;
}

int EngineControl::framePeriodMs() {
    draxel::ScopedLock lock(state().mutex);
    return state().framePeriodMs;
}

std::vector<std::string> EngineControl::callLog() {
    draxel::ScopedLock lock(state().mutex);
    return std::vector<std::string>(state().log.begin(), state().log.end());
}

void EngineControl::record(const std::string& call) {
    draxel::ScopedLock lock(state().mutex);
    std::deque<std::string>& log = state().log;
    if (log.size() >= kCallLogLimit) {
        log.pop_front();
    }
    log.push_back(call);
}

void EngineControl::setLibraryFile(const std::string& library, const std::string& file) {
    draxel::ScopedLock lock(state().mutex);
    state().libraryFiles[library] = file;
}

// An override wins even if it is an empty string. The loaders ask once per process, so an override
// must be set before the first load of its set.
std::string EngineControl::libraryFile(const std::string& library, const std::string& usual) {
    draxel::ScopedLock lock(state().mutex);
    const auto it = state().libraryFiles.find(library);
    return it == state().libraryFiles.end() ? usual : it->second;
}

void EngineControl::reset() {
    draxel::ScopedLock lock(state().mutex);
    state().failures.clear();
    state().devices = defaultDevices();
    state().fixedScore = false;
    // Repeats the initial value in ControlState; the two must change together for reset() to
    // restore the starting state.
    state().framePeriodMs = 66;
    state().iceControlled = false;
    state().benchmarkDelayMs = 0;
    state().log.clear();
    state().libraryFiles.clear();
}

}  // namespace rtp
}  // namespace media
}  // namespace Draxel
