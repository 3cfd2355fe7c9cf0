#pragma once
// A read-only configuration store holding one administrator value, as a
// bootstrap file gives it (name "AdminStore", priority 50).
//
// Threads: any; the value never changes after construction.

#include <string>
#include <utility>
#include <vector>

#include "configservice/ConfigStore.h"

namespace zarviktest {

class AdminConfigStore : public DraxelUnified::ConfigStore {
public:
    AdminConfigStore(std::wstring key, std::wstring value) : key_(std::move(key)), value_(std::move(value)) {}
    bool getValue(const std::wstring& key, std::wstring& value) override {
        if (key != key_) return false;
        value = value_;
        return true;
    }
    bool storeValue(const std::wstring&, const std::wstring&) override { return false; }
    std::vector<std::wstring> getKeys() override { return {key_}; }
    bool removeValue(const std::wstring&) override { return false; }
    void removeAllValues() override {}
    bool isReadOnly() override { return true; }
    std::string getName() override { return "AdminStore"; }
    int getPriority() override { return 50; }
    void persistValues() override {}
    void destroy() override {}
    bool isLocal() override { return false; }
    bool waitForStoreReady() override { return true; }

private:
    std::wstring key_;
    std::wstring value_;
};

}  // namespace zarviktest
