#pragma once
// Texts that name a person (user names, principal names, e-mail addresses)
// as logs may show them: enough to tell two apart while reading a log,
// never the whole identifier.

#include <string>

namespace ZarvikCoreUtils {

// The identifier with its user part masked: the first character of the part
// before the last "@" followed by "***", then "@" and the domain unchanged
// ("jane.doe@example.com" -> "j***@example.com"). A text without "@" keeps
// only its first character ("jdoe" -> "j***"); an empty text stays empty.
// The length of the user part is never shown. Any thread.
std::string maskUserIdentifier(const std::string& identifier);

}  // namespace ZarvikCoreUtils
