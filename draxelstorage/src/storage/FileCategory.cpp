/*
 * Gives file categories their text form, used in log lines and also passed to the encryption
 * calls, so a changed string reaches those too.
 */
#include "draxelstorage/FileCategory.h"

namespace draxel {
namespace storage {

std::string toString(FileCategoryType::FileCategory category) {
    switch (category) {
        case FileCategoryType::DEFAULT:
            return "DEFAULT";
        case FileCategoryType::CREDENTIALS:
            return "CREDENTIALS";
        case FileCategoryType::CONFIGURATION:
            return "CONFIGURATION";
        case FileCategoryType::PERSONAL_IDENTITIES:
            return "PERSONAL_IDENTITIES";
    }
    return std::string();
}

std::ostream& operator<<(std::ostream& out, FileCategoryType::FileCategory category) {
    const std::string name = toString(category);
    // An empty name marks an unlisted value, which is printed as its number instead.
    if (name.empty()) return out << static_cast<int>(category);
    return out << name;
}

}  // namespace storage
}  // namespace draxel
