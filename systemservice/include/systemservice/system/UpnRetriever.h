#pragma once
// The current user's principal name (UPN), which call-control and edge
// lookups may send as "&useridentifier=", and the switch that tells whether
// UPN discovery is wanted. A device has no directory user of its own, so the
// retriever of this platform answers an empty UPN.

#include <memory>
#include <string>

#include "systemservice/records/ConfigurationServiceProvider.h"

namespace DraxelUnified {

// "upnDiscoveryEnabled" read through the configuration accessor. Any thread
// where the accessor may be used.
class UpnConfiguration {
public:
    explicit UpnConfiguration(std::shared_ptr<ConfigurationServiceProvider> provider);
    virtual ~UpnConfiguration() = default;

    // False for "off", "false", "no", "disabled" or "0" (any case); the
    // default, true, otherwise (an unset or empty key included).
    virtual bool useUpn();
    static bool getDefaultValue() { return true; }

private:
    std::shared_ptr<ConfigurationServiceProvider> provider_;
};

class UpnRetriever {
public:
    virtual ~UpnRetriever() = default;
    // The principal name, empty when unknown. Any thread.
    virtual std::string getCurrentUserUpn() = 0;
    // The one retriever of the process, built by the first call and kept
    // until the process ends; every call answers the same object. Any thread.
    static std::shared_ptr<UpnRetriever> createRetriever();
};

class UpnRetrieverImpl : public UpnRetriever {
public:
    explicit UpnRetrieverImpl(std::shared_ptr<UpnConfiguration> configuration);
    // Always empty on this platform.
    std::string getCurrentUserUpn() override;
};

}  // namespace DraxelUnified
