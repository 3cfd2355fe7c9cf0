// Random UUIDs from libuuid.
#include "draxel/UuidFactory.h"

#include <uuid/uuid.h>

namespace draxel {

std::string UuidFactory::createUuid() const {
    uuid_t uuid;
    uuid_generate_random(uuid);
    char text[37];
    uuid_unparse_lower(uuid, text);
    return std::string(text);
}

}  // namespace draxel
