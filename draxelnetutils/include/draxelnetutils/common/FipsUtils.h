#pragma once

namespace draxel {
namespace common {

class FipsUtils {
public:
    // Whether the crypto library runs in FIPS mode. No side effect.
    static bool isFipsEnabled();
};

}  // namespace common
}  // namespace draxel
