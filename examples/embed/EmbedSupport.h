#pragma once
// The two pieces the embedding host (EmbedHost.cpp) leaves out to stay
// short:
// - injectExampleServices(config): what a deployment's platform does, here
//   for the example's service library (examples/services, the password
//   authenticator 1000 that the sign-in asks): loads it and calls its entry
//   with the library's factory. Its file is ZARVIK_EXAMPLE_SERVICES_FILE
//   (the build's), else found by the loader. False, with the reason on the
//   standard error, when it does not load.
// - readPassword(in): one line of `in`, without its line end, straight into
//   a SecureString; the bytes read are wiped.
// - SignInOutcome: the user interface's answer to one Start; `text` is
//   "signed in" or the description of the first service event of the
//   failure (what the user sees).
// Both on the services dispatcher thread.

#include <dlfcn.h>

#include <cstdio>
#include <istream>
#include <memory>
#include <string>

#include "configservice/ConfigService.h"
#include "draxel/SecureString.h"
#include "servicesframework/UnifiedBusinessObjectImpl.h"
#include "servicesframework/UnifiedFactory.h"
#include "systemservice/ServiceEvent.h"
#include "systemservice_interface/LifeCycleCallback.h"

#ifndef ZARVIK_EXAMPLE_SERVICES_FILE
#define ZARVIK_EXAMPLE_SERVICES_FILE "libZarvikExampleServices.so"
#endif

inline bool injectExampleServices(const std::shared_ptr<DraxelUnified::ConfigService>& config) {
    using InjectFn = void (*)(std::shared_ptr<DraxelUnified::UnifiedFactory>);
    void* library = ::dlopen(ZARVIK_EXAMPLE_SERVICES_FILE, RTLD_NOW | RTLD_LOCAL);
    const char* why = library == nullptr ? ::dlerror() : nullptr;
    auto inject =
        library != nullptr ? reinterpret_cast<InjectFn>(::dlsym(library, "InjectZarvikExampleServices")) : nullptr;
    auto object = std::dynamic_pointer_cast<DraxelUnified::UnifiedBusinessObjectImpl>(config);
    if (inject == nullptr || !object || !object->getFactory()) {
        std::fprintf(stderr, "cannot inject %s: %s\n", ZARVIK_EXAMPLE_SERVICES_FILE,
                     why != nullptr ? why : "no entry or no factory");
        return false;
    }
    inject(object->getFactory());  // the service library stays loaded: its objects live in the factory
    return true;
}

inline draxel::SecureString readPassword(std::istream& in) {
    std::string line;
    for (int c = in.get(); c != std::istream::traits_type::eof() && c != '\n'; c = in.get()) {
        if (line.size() == line.capacity()) {  // grow by hand so that no unwiped copy stays behind
            std::string longer;
            longer.reserve(2 * line.capacity() + 16);
            longer.assign(line);
            draxel::SecureStringUtils::DraxelZeroString(line);
            line.swap(longer);
        }
        line.push_back(static_cast<char>(c));
    }
    draxel::SecureString password(line.data(), line.size());
    draxel::SecureStringUtils::DraxelZeroString(line);
    return password;
}

struct SignInOutcome : DraxelUnified::LifeCycleCallback {
    std::wstring text;  // empty until the answer
    void OnSignedIn() override { text = L"signed in"; }
    void OnSSOBrowserRequired() override { text = L"single sign-on needs a browser"; }
    void OnUserProfileEmailAddressRequired(DraxelUnified::ServiceEventVectorPtr events) override { failed(events); }
    void OnCredentialsRequired(unsigned int, DraxelUnified::ServiceEventVectorPtr events) override { failed(events); }
    void OnSignInRequired(DraxelUnified::ServiceEventVectorPtr events) override { failed(events); }

private:
    void failed(const DraxelUnified::ServiceEventVectorPtr& events) {
        text = events && !events->empty() && events->front() ? events->front()->getEventDescription() : L"failed";
    }
};
