/*
 * Implements the file slots and the set that holds them. Reading a text goes through a
 * SecureStringReader that lives only for the call, while emptying a slot swaps in a new secure
 * text. The printouts give names and emptiness but not the content.
 */
#include "kelvo-config/KelvoXmlFileSet.h"

#include <algorithm>
#include <cstring>

#include "EnumNames.h"

namespace draxel {
namespace kelvo90 {

XmlFile::~XmlFile() { zeroXmlInMemory(); }

unsigned long XmlFile::getXmlSize() const {
    draxel::SecureStringReader reader;
    xml.getUnsecureString(reader);
    return reader.getBufSize();
}

bool XmlFile::xmlStartsWith(const std::string& prefix) const {
    draxel::SecureStringReader reader;
    xml.getUnsecureString(reader);
    // The shorter length wins, so a text shorter than the prefix can still match: "<?x" against
    // the prefix "<?xml" compares 3 bytes and answers true.
    const std::size_t n = std::min<std::size_t>(prefix.size(), reader.getBufSize());
    return std::memcmp(reader.c_str(), prefix.data(), n) == 0;
}

std::ostream& operator<<(std::ostream& out, const XmlFile& file) {
    return out << "XmlFile : filename=[" << file.getFileName() << "] empty=[" << (file.isEmpty() ? "true" : "false")
               << "]";
}

std::ostream& operator<<(std::ostream& out, FileType::Type type) {
    static const char* const kNames[] = {
        "DEFAULT_SERVICE_PROFILE",        "SERVICE_PROFILE", "DEVICE_CONFIGURATION",       "SHORT_DEVICE_CONFIGURATION",
        "ENCRYPTED_DEVICE_CONFIGURATION", "GLOBAL_SETTINGS", "HOME_CLUSTER_CONFIGURATION", "LAST_ENTRY"};
    return printEnumName(out, type, kNames);
}

bool KelvoXmlFileSet::isEmpty() const {
    // Stricter than XmlFile::isEmpty: a leftover file name also makes the set non-empty, so
    // convertToKelvoXmlFileSet clears it before filling.
    return std::none_of(files.begin(), files.end(),
                        [](const XmlFile& file) { return !file.isEmpty() || !file.getFileName().empty(); });
}

void KelvoXmlFileSet::clear() {
    for (XmlFile& file : files) {
        file.zeroXmlInMemory();
        file.setFileName(std::string());
    }
}

std::ostream& operator<<(std::ostream& out, const KelvoXmlFileSet& set) {
    out << "KelvoXmlFileSet : ";
    // Stops before LAST_ENTRY, which has a name but no slot; indexing the set with it would throw.
    for (int slot = 0; slot < FileType::LAST_ENTRY; ++slot) {
        const auto type = static_cast<FileType::Type>(slot);
        out << "\n" << type << " : " << set[type];
    }
    return out;
}

}  // namespace kelvo90
}  // namespace draxel
