#include "draxelplatform/NetworkUtils.h"

#include <mutex>

#include "draxel/Immortal.h"
#include "draxelplatform/SystemProperties.h"

namespace draxelplatform {

namespace {

// Reports the resolver configuration's name servers.
class ResolverConfigNetworkUtils : public NetworkUtils {
public:
    bool getDNSServerIpAddresses(std::string& servers) override {
        servers.clear();
        const std::vector<std::string> list = resolverNameServers();
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (i != 0) servers += ",";
            servers += list[i];
        }
        return !list.empty();
    }
};

// Kept for the whole life of the process: a pool thread may still ask for it
// while static objects are being destroyed at exit.
std::mutex& sourceLock() {
    static std::mutex lock;  // no destructor to run: never destroyed
    return lock;
}

std::shared_ptr<NetworkUtils>& installedSource() {
    static draxel::Immortal<std::shared_ptr<NetworkUtils>> source;
    return *source;
}

}  // namespace

void setNetworkUtils(std::shared_ptr<NetworkUtils> source) {
    std::lock_guard<std::mutex> guard(sourceLock());
    installedSource() = std::move(source);
}

std::shared_ptr<NetworkUtils> getNetworkUtils() {
    std::lock_guard<std::mutex> guard(sourceLock());
    if (!installedSource()) installedSource() = std::make_shared<ResolverConfigNetworkUtils>();
    return installedSource();
}

}  // namespace draxelplatform
