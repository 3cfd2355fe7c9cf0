/*
 * Maps a server-type word to its numeric id by scanning a small fixed table.
 */
#include "system/SystemServiceUtil.h"

namespace DraxelUnified {

std::uint32_t SystemServiceUtil::toAuthenticatorId(const std::string& word) {
    struct Entry {
        const char* word;
        std::uint32_t id;
    };
    static constexpr Entry kWords[] = {
        {"Lorvik", 1200}, {"Nubra", 1201}, {"Voicemail", 1404}, {"Corvix", 2100}, {"Skelby", 3000}};
    for (const Entry& entry : kWords) {
        // Compares characters, not pointers, so "lorvik" does not match "Lorvik".
        if (word == entry.word) {
            return entry.id;
        }
    }
    return 0;
}

}  // namespace DraxelUnified
