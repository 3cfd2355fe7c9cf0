/*
 * Keeps settings in one map behind one lock, for values that can be changed while the program
 * runs. The map orders keys without regard to ASCII case, so storing "Foo" and then "foo" touches
 * a single entry.
 */
#pragma once
// A writable store that lives only as long as the process.

#include <string>
#include <vector>

#include "configservice/ConfigStore.h"
#include "draxel/FastMutex.h"

namespace DraxelUnified {

class InMemoryConfigStore : public ConfigStore {
public:
    InMemoryConfigStore(std::string name, int priority);

    bool getValue(const std::wstring& key, std::wstring& value) override;
    bool storeValue(const std::wstring& key, const std::wstring& value) override;
    std::vector<std::wstring> getKeys() override;
    bool removeValue(const std::wstring& key) override;
    void removeAllValues() override;
    bool isReadOnly() override { return false; }
    std::string getName() override { return name_; }
    int getPriority() override { return priority_; }
    void persistValues() override;
    void destroy() override {}
    bool isLocal() override { return true; }
    bool waitForStoreReady() override { return true; }

private:
    draxel::FastMutex lock_;
    // Any access needs lock_; name_ and priority_ carry no such guard, which lets getName() and
    // getPriority() answer without locking.
    ConfigValueMap values_ GUARDED_BY(lock_);
    std::string name_;
    int priority_;
};

}  // namespace DraxelUnified
