// The central Yelt server setting ("host", "host:port", "[IPv6]:port") as a
// user may enter it: the host is a piece of the setting that never keeps the
// closing bracket of the bracketed form or the colon before a port, and a
// setting without a port text gets 8443.

#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "systemservice/kelvo90configretriever/ManualDiscoveryConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t length) {
    static const bool quiet = (zarvikfuzz::quietLogs(), true);
    (void)quiet;
    const std::string text(reinterpret_cast<const char*>(data), length);
    const DraxelUnified::HostPortPair server =
        DraxelUnified::ManualDiscoveryConfigImpl::extractCentralYeltServerHostAndPort(text);
    const std::string host = server.getHost();
    FUZZ_CHECK(host.size() <= text.size(), "host longer than the setting");
    FUZZ_CHECK(text.find(host) != std::string::npos, "host not taken from the setting");
    const bool bracketed = text.find('[') != std::string::npos && text.find(']') != std::string::npos;
    if (bracketed) {
        FUZZ_CHECK(host.find(']') == std::string::npos, "closing bracket kept");
    } else {
        FUZZ_CHECK(host.find(':') == std::string::npos, "port separator kept in the host");
        const std::size_t colon = text.find(':');
        if (colon == std::string::npos || colon + 1 == text.size()) {
            FUZZ_CHECK(server.getPort() == 8443, "default port not used");
        }
    }
    return 0;
}
