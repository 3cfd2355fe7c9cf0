// A server certificate in DER: every field parser of the certificate checks.

#include <cstdint>

#include "FuzzSupport.h"
#include "draxelnetutils/cert/AltNameParser.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zarvikfuzz::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)draxel::cert::parseCertificateFieldsForFuzzing(data, size);
    return 0;
}
