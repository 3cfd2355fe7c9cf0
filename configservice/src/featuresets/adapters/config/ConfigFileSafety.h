#pragma once
// Keeping a copy of a configuration file that exists but cannot be read, so
// the next write of the store does not destroy data that a later run (with
// the right key) could still read.

#include <string>

namespace DraxelUnified {
namespace ConfigFileSafety {

// When the encrypted twin of `plainPath` exists, copies it to the plain
// path's name with "-unreadable.bak" in place of its extension (an older
// copy is replaced). Answers whether a copy was made.
bool keepUnreadableEncryptedFile(const std::string& plainPath);

}  // namespace ConfigFileSafety
}  // namespace DraxelUnified
