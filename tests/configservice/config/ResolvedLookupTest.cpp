// Store-manager lookups answered from resolved values: every change of the
// store list or of a store's values is seen by the very next lookup, also
// from inside the change notices, and lookups race safely with writes.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "configservice/ConfigStoreManager.h"
#include "configservice/InMemoryConfigStore.h"

using namespace DraxelUnified;

namespace {

// In-memory store whose read-only flag is fixed at construction, so a test decides which stores
// can take the manager's writes. It reports itself as not local and saves nothing, which keeps the
// lookups here free of files.
class Store : public InMemoryConfigStore {
public:
    Store(std::string name, int priority, std::map<std::wstring, std::wstring> values, bool readOnly)
        : InMemoryConfigStore(std::move(name), priority), readOnly_(readOnly) {
        // The qualified call fills the map through the base class whatever readOnly says, so a
        // read-only store can still start with values.
        for (const auto& p : values) InMemoryConfigStore::storeValue(p.first, p.second);
    }
    bool isReadOnly() override { return readOnly_; }
    bool isLocal() override { return false; }
    void persistValues() override {}

private:
    bool readOnly_;
};

// Read-only unless told otherwise; the tests pass false only for "user", the store their writes
// are expected to land in.
std::shared_ptr<Store> store(std::string name, int priority, std::map<std::wstring, std::wstring> values,
                             bool readOnly = true) {
    return std::make_shared<Store>(std::move(name), priority, std::move(values), readOnly);
}

// What one lookup tells the caller.
struct Answer {
    bool found = false;
    std::wstring value;
    std::wstring store;
    // Tells which key held the value, not which spelling was asked for: asking for TftpServer1
    // gives false when the answer came from TFTPPrimaryServer.
    bool legacy = false;
    // All four parts count, so the right value from the wrong store still fails. This matters
    // where two stores hold the same text, such as "dark" in both default stores.
    bool operator==(const Answer& o) const {
        return found == o.found && value == o.value && store == o.store && legacy == o.legacy;
    }
};

// Puts start into the out value before the call, which lets a test see whether a miss clears the
// caller's old content or leaves it alone.
Answer ask(ConfigStoreManager& m, const std::wstring& key, bool skipLocal = false,
           const std::wstring& start = std::wstring()) {
    Answer a;
    a.value = start;
    a.found = m.getValue(key, a.value, a.store, a.legacy, skipLocal, "");
    return a;
}

// gtest prints this when a comparison fails. A wide string cannot go to a narrow stream, so only
// sizes are shown: "light" appears as 5 and "dark" as 4.
std::ostream& operator<<(std::ostream& out, const Answer& a) {
    return out << (a.found ? "found" : "missing") << " value size " << a.value.size() << " store size "
               << a.store.size() << (a.legacy ? " legacy" : "");
}

// Looks a key up whenever the manager tells of a change.
class LookingObserver : public ConfigStoreManager_Observer {
public:
    LookingObserver(ConfigStoreManager& m, std::wstring key) : m_(m), key_(std::move(key)) {}
    void onFireIfRequired(std::wstring) override {}
    void onSensitiveKeyAddedOrUpdated(std::wstring) override {}
    void onConfigAddedOrUpdated(std::wstring, std::wstring, std::wstring, bool, bool, std::wstring, std::wstring,
                                bool) override {
        // Calls back into the manager while it is still telling of the change, so the manager must
        // allow a lookup from inside a notice.
        seen.push_back(ask(m_, key_).value);
    }
    std::vector<std::wstring> seen;

private:
    // Only a reference, so the manager has to outlive the observer; the test gets this by
    // declaring the manager first.
    ConfigStoreManager& m_;
    std::wstring key_;
};

}  // namespace

// Each change is made after the key was looked up (and so resolved); the next
// lookup must tell the new answer.
TEST(ResolvedLookup, EveryKindOfStoreChangeIsSeenByTheNextLookup) {
    using Step = std::function<void(ConfigStoreManager&)>;
    // One row: key is asked before and after change, and after is the full expected answer. The
    // optional prepare comes last, so most rows can leave it out.
    struct Case {
        const char* name;
        std::wstring key;
        Step change;
        Answer after;
        Step prepare = nullptr;
    };
    // Only the legacy key (or nothing) left for the current one.
    const Step noCurrentTftp = [](ConfigStoreManager& m) {
        // Erasing reaches only the writable "user"; the read-only "defaults" also holds this key
        // and has to be removed whole.
        m.eraseKey(L"TFTPPrimaryServer");
        m.removeStoreWithSameName("defaults");
    };
    // The rows start from "user" at 20, "InMemoryConfigStore" at 600, "defaults" at 1000 and
    // "quelto-config-defaults.xml" at 2000. The lowest number answers first, so Theme begins as
    // "user-dark".
    const std::vector<Case> cases = {
        {"write",
         L"Theme",
         [](ConfigStoreManager& m) { m.storeValue(L"Theme", L"light"); },
         {true, L"light", L"user", false}},
        {"write of several",
         L"Theme",
         [](ConfigStoreManager& m) {
             // The key is written as "theme" but looked up as "Theme", so an answer resolved under
             // one spelling must be dropped by a write under another.
             m.storeValue(std::map<std::wstring, std::wstring>{{L"theme", L"blue"}});
         },
         {true, L"blue", L"user", false}},
        {"in-memory write",
         L"Session",
         [](ConfigStoreManager& m) { m.storeInMemoryValue(L"Session", L"mem"); },
         {true, L"mem", L"InMemoryConfigStore", false}},
        {"erase", L"Theme", [](ConfigStoreManager& m) { m.eraseKey(L"Theme"); }, {true, L"dark", L"defaults", false}},
        {"erase under the legacy key",
         L"TFTPPrimaryServer",
         [](ConfigStoreManager& m) { m.eraseKey(L"TftpServer1"); },
         {true, L"default-tftp", L"defaults", false}},
        {"store with a lower priority added",
         L"Theme",
         [](ConfigStoreManager& m) {
             m.addStore(store("policy", 5, {{L"Theme", L"policy"}}));
         },
         {true, L"policy", L"policy", false}},
        {"store with a higher priority added",
         L"Extra",
         [](ConfigStoreManager& m) {
             // Priority 5000 comes last, yet no other store holds Extra. What must be forgotten
             // here is an earlier miss, not an earlier value.
             m.addStore(store("late", 5000, {{L"Extra", L"late"}}));
         },
         {true, L"late", L"late", false}},
        {"store re-added with another priority",
         L"Theme",
         [](ConfigStoreManager& m) {
             // The same name replaces the old store, and its priority moves from 1000 to 1, ahead
             // of "user" at 20.
             m.addStore(store("defaults", 1, {{L"Theme", L"first now"}}));
         },
         {true, L"first now", L"defaults", false}},
        {"store removed",
         L"Theme",
         [](ConfigStoreManager& m) { m.removeStoreWithSameName("user"); },
         {true, L"dark", L"defaults", false}},
        {"value under the legacy key added",
         L"TFTPPrimaryServer",
         [](ConfigStoreManager& m) {
             m.addStore(store("old", 10, {{L"TftpServer1", L"legacy-tftp"}}));
         },
         {true, L"legacy-tftp", L"old", true},
         noCurrentTftp},
        {"current key added for a legacy lookup",
         L"TftpServer1",
         [](ConfigStoreManager& m) {
             m.addStore(store("new", 10, {{L"TFTPPrimaryServer", L"now-current"}}));
         },
         {true, L"now-current", L"new", false},
         [noCurrentTftp](ConfigStoreManager& m) {
             noCurrentTftp(m);
             m.addStore(store("legacy", 30, {{L"TftpServer1", L"legacy-only"}}));
         }},
        {"stores cleared", L"Theme", [](ConfigStoreManager& m) { m.clearConfigStores(); }, {false, L"", L"", false}},
        {"data reset",
         L"Theme",
         [](ConfigStoreManager& m) { m.resetConfigData(); },
         {true, L"dark", L"quelto-config-defaults.xml", false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigStoreManager m(nullptr);
        m.addStore(store("quelto-config-defaults.xml", 2000, {{L"Theme", L"dark"}}));
        m.addStore(store("defaults", 1000, {{L"Theme", L"dark"}, {L"TFTPPrimaryServer", L"default-tftp"}}));
        m.addStore(store("user", 20, {{L"Theme", L"user-dark"}, {L"TFTPPrimaryServer", L"user-tftp"}}, false));
        m.addStore(std::make_shared<InMemoryConfigStore>("InMemoryConfigStore", 600));
        // An empty std::function tests as false, so rows without a prepare step go straight to the
        // first lookup.
        if (c.prepare) c.prepare(m);
        const Answer before = ask(m, c.key);
        EXPECT_EQ(ask(m, c.key), before);  // answered again from what was resolved
        c.change(m);
        EXPECT_EQ(ask(m, c.key), c.after);
    }
}

TEST(ResolvedLookup, AnswersMatchAFreshLookupForEveryCallerStartAndKind) {
    ConfigStoreManager m(nullptr);
    m.addStore(store("defaults", 1000, {{L"Theme", L"dark"}}));
    m.addStore(store("user", 20, {{L"Mine", L"local"}}, false));
    for (const std::wstring start : {L"", L"leftover"}) {
        for (const bool skipLocal : {false, true}) {
            SCOPED_TRACE(skipLocal);
            // A missing key clears the caller's value, as the stores do; a found
            // key written only in a writable store is skipped by skipLocal.
            const Answer missing{false, L"", L"", false};
            // Asked twice because the repeated miss must clear "leftover" just as the first one
            // did.
            EXPECT_EQ(ask(m, L"Nowhere", skipLocal, start), missing);
            EXPECT_EQ(ask(m, L"Nowhere", skipLocal, start), missing);
            // Store::isLocal() answers false even for "user", so this miss does not depend on that
            // flag being true.
            const Answer mine = skipLocal ? missing : Answer{true, L"local", L"user", false};
            EXPECT_EQ(ask(m, L"Mine", skipLocal, start), mine);
            EXPECT_EQ(ask(m, L"MINE", skipLocal, start), mine);
        }
    }
    // With no store at all the caller's value is left as it was.
    ConfigStoreManager empty(nullptr);
    EXPECT_EQ(ask(empty, L"Theme", false, L"kept"), (Answer{false, L"kept", L"", false}));
    EXPECT_EQ(ask(empty, L"Theme", false, L"kept"), (Answer{false, L"kept", L"", false}));
}

TEST(ResolvedLookup, ChangeNoticesAlreadySeeTheNewValue) {
    ConfigStoreManager m(nullptr);
    m.addStore(store("defaults", 1000, {{L"Theme", L"dark"}, {L"Font", L"serif"}}));
    m.addStore(store("user", 20, {}, false));
    LookingObserver observer(m, L"Font");
    m.AddObserver(&observer);
    // Resolves Font to "serif" before the write, so an outdated answer would show up in the
    // notices below.
    EXPECT_EQ(ask(m, L"Font").value, L"serif");
    // Each key is told after all are stored: the notice for Theme already sees Font.
    m.storeValue(std::map<std::wstring, std::wstring>{{L"Theme", L"light"}, {L"Font", L"sans"}});
    // Without this check the loop below would pass on an empty list, proving nothing if no notice
    // came.
    ASSERT_FALSE(observer.seen.empty());
    for (const auto& seen : observer.seen) EXPECT_EQ(seen, L"sans");
    m.RemoveObserver(&observer);
}

TEST(ResolvedLookup, ConcurrentLookupsAndWritesSeeOnlyWrittenValues) {
    ConfigStoreManager m(nullptr);
    m.addStore(store("defaults", 1000, {{L"Counter", L"0"}, {L"Other", L"x"}}));
    m.addStore(store("user", 20, {}, false));
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        // Captures the locals by reference, so the threads must be joined before the test leaves
        // this scope.
        readers.emplace_back([&] {
            int last = 0;
            while (!done.load()) {
                const Answer a = ask(m, L"Counter");
                // "defaults" holds Counter as "0", so a lookup should always find it. A miss
                // becomes -1, which is below the starting 0 and counts as bad.
                const int seen = a.found ? std::stoi(a.value) : -1;
                if (seen < last) ++bad;  // a write, once seen, never goes back
                last = seen;
                // The "extra" stores hold "y" at 3000, behind "defaults" at 1000, so Other has to
                // stay "x" while they are being added.
                if (ask(m, L"Other").value != L"x") ++bad;
            }
        });
    }
    for (int i = 1; i <= 300; ++i) {
        // The written numbers only rise, which is what lets a reader treat any drop, say 7 and
        // then 6, as an outdated answer.
        m.storeValue(L"Counter", std::to_wstring(i));
        // Runs at 50, 100 and so on up to 300, changing the store list six times while the readers
        // are busy.
        if (i % 50 == 0) m.addStore(store("extra" + std::to_string(i), 3000, {{L"Other", L"y"}}));
    }
    done = true;
    // Joining comes before the final checks, so bad no longer changes, and a std::thread destroyed
    // while still joinable would end the process.
    for (auto& t : readers) t.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(ask(m, L"Counter").value, L"300");
}
