// The authenticator map file ("AuthenticatorMap.xml"): the input is the file.

#include <cstdint>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "locationdiscovery/AuthenticatorMap.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zarvikfuzz::quietLogs();
    (void)zarvikfuzz::workDirectory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The mapper is created from a path, so the input must go through a file first.
    std::string path = zarvikfuzz::workDirectory() + "/AuthenticatorMap.xml";
    zarvikfuzz::writeFile(path, data, size);
    std::shared_ptr<draxel::AuthenticationIdMapperImpl> mapper;
    // A refused file is a normal outcome and ends the run before the mapper is dereferenced.
    if (draxel::AuthenticationIdMapperImpl::create(mapper, path) != 0 || !mapper) return 0;
    const draxel::AuthMap first = mapper->getFirstMapping();
    // An empty key leaves nothing to look up.
    if (!first.networkService.empty()) {
        FUZZ_CHECK(mapper->getServiceByServiceName(first.networkService).id == first.id,
                   "the first mapping is not found by its key");
    }
    (void)mapper->getServiceByServiceName("CORVIX_MORVANE_YELT");
    // Indexes 0 to 2 also probe past the last match when the id has fewer than three.
    for (unsigned index = 0; index < 3; ++index) (void)mapper->getServiceById(first.id, index);
    return 0;
}
