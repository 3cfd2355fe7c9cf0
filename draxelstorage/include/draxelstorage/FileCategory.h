#pragma once
// The categories of encrypted files; each has its own key.

#include <ostream>
#include <string>

namespace draxel {
namespace storage {

struct FileCategoryType {
    enum FileCategory { DEFAULT = 0, CREDENTIALS = 1, CONFIGURATION = 2, PERSONAL_IDENTITIES = 3 };
};

// "DEFAULT", "CREDENTIALS", "CONFIGURATION", "PERSONAL_IDENTITIES"; "" for any
// other value. The name is mixed into the category's file key.
std::string toString(FileCategoryType::FileCategory category);
// The name, or the decimal number for any other value.
std::ostream& operator<<(std::ostream& out, FileCategoryType::FileCategory category);

}  // namespace storage
}  // namespace draxel
