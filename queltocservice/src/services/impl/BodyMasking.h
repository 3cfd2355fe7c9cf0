#pragma once
// Guest-call bodies as the logs may show them: the SRTP key text after each
// "inline:" and the string values of the members "iv" and "creds" are
// replaced by "<masked, N characters>"; every other byte stays. Works on
// JSON text as written or as received (whitespace around ":" allowed, "\/"
// inside a key counted as its characters). Any thread.

#include <string>

namespace DraxelUnified {

std::string maskGuestCallSecretsForLog(const std::string& body);

}  // namespace DraxelUnified
