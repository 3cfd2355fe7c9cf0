/*
 * Joins two texts and encodes the result as Base64. The texts are fixed at construction and
 * nothing is cached, so each call computes the same result again.
 */
#include "system/UniqueIdGenerator.h"

#include "draxel/Base64.h"
#include "draxellogger/DraxelLogger.h"

namespace DraxelUnified {

namespace {
const draxellogger::Logger& kLog = draxellogger::getLogger("draxel-unified.services.system.UniqueIdGenerator");
}

// Held through a pointer to const, so copies of a generator can share it.
struct UniqueIdGenerator::Private {
    std::string first;
    std::string second;
};

UniqueIdGenerator::UniqueIdGenerator(const std::string& first, const std::string& second)
    : d_(std::make_shared<const Private>(Private{first, second})) {}

UniqueIdGenerator::~UniqueIdGenerator() = default;

std::string UniqueIdGenerator::getGeneratedUniqueId() const {
    DLOG_INFO(kLog, "");
    // The order counts: "a" and "bc" join to "abc", which encodes as "YWJj".
    const std::string joined = d_->first + d_->second;
    return draxel::base64_encode(reinterpret_cast<const unsigned char*>(joined.data()),
                                 static_cast<unsigned long>(joined.size()), false);
}

}  // namespace DraxelUnified
