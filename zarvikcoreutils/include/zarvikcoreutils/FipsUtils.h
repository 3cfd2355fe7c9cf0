#pragma once

namespace draxel {
namespace common {

class FipsUtils {
public:
    // Whether the crypto library runs in FIPS mode. No side effect; may be
    // called on any thread.
    static bool isFipsEnabled();
};

}  // namespace common
}  // namespace draxel
