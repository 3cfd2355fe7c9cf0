#pragma once
// Shared by the single sign-on benchmarks: a browser that goes nowhere (the
// benchmark hands the engine the code itself) and a libcurl write callback
// that drops the body. Test thread only.

#include <cstddef>
#include <memory>
#include <string>

#include "systemservice/records/SSOBrowser.h"

namespace ssoengine {

class QuietBrowser : public DraxelUnified::SSOBrowser {
public:
    void NavigateTo(std::string) override {}
    void Show() override {}
    void Hide() override {}
    void RegisterListener(std::shared_ptr<DraxelUnified::BrowserListener>) override {}
    void UnregisterListener() override {}
};

inline std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

}  // namespace ssoengine
