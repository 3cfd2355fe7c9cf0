#pragma once
// The XML files a call-control configuration query fetches and the file set
// that carries them to the caller: one slot per kind of file.
//
// Plain values: one thread at a time uses one value. Copies share the secure
// text of each file (never re-encrypted); the text is kept encrypted in
// memory and every clear copy made to read it is zeroed right after use.

#include <array>
#include <ostream>
#include <string>

#include "draxel/SecureString.h"

namespace draxel {
namespace kelvo90 {

class XmlFile {
public:
    XmlFile() = default;
    XmlFile(const XmlFile&) = default;
    XmlFile& operator=(const XmlFile&) = default;
    // Drops this copy's handle on the text (zeroXmlInMemory).
    ~XmlFile();

    // The shared secure text.
    const draxel::SecureString& getXml() const { return xml; }
    // Length in bytes of the decrypted text (0 when empty).
    unsigned long getXmlSize() const;
    // The decrypted texts are equal.
    bool xmlEquals(const draxel::SecureString& other) const { return xml == other; }
    // The first min(prefix length, text length) bytes of the text and the
    // prefix are equal: an empty file starts with every prefix.
    bool xmlStartsWith(const std::string& prefix) const;
    std::string getFileName() const { return fileName; }
    void setFileName(const std::string& name) { fileName = name; }
    // Shares the given secure text.
    void setXml(const draxel::SecureString& text) { xml = text; }
    // The text is empty; the file name is not looked at.
    bool isEmpty() const { return xml.empty(); }
    // Replaces the text by a new empty secure text.
    void zeroXmlInMemory() { xml = draxel::SecureString(); }

private:
    std::string fileName;
    draxel::SecureString xml;
};

// "XmlFile : filename=[NAME] empty=[true|false]"; never the text.
std::ostream& operator<<(std::ostream& out, const XmlFile& file);

// The slots of a file set.
struct FileType {
    enum Type : int {
        DEFAULT_SERVICE_PROFILE = 0,
        SERVICE_PROFILE = 1,
        DEVICE_CONFIGURATION = 2,
        SHORT_DEVICE_CONFIGURATION = 3,
        ENCRYPTED_DEVICE_CONFIGURATION = 4,
        GLOBAL_SETTINGS = 5,
        HOME_CLUSTER_CONFIGURATION = 6,
        LAST_ENTRY = 7,  // the number of slots, not a slot
    };
};

// The enumerator's name; a value above LAST_ENTRY as its number.
std::ostream& operator<<(std::ostream& out, FileType::Type type);

// Seven XmlFile slots, made with the set and indexed by FileType, and the
// device model the set was fetched for.
class KelvoXmlFileSet {
public:
    // `type` must be a slot (0 to 6); another value throws std::out_of_range.
    XmlFile& operator[](FileType::Type type) { return files.at(static_cast<std::size_t>(type)); }
    const XmlFile& operator[](FileType::Type type) const { return files.at(static_cast<std::size_t>(type)); }

    std::string getDeviceModel() const { return deviceModel; }
    void setDeviceModel(const std::string& model) { deviceModel = model; }
    // The slot's text is not empty (a file name alone does not count).
    bool contains(FileType::Type type) const { return !(*this)[type].isEmpty(); }
    // No slot holds a text or a file name.
    bool isEmpty() const;
    // Every slot's text and file name emptied; the device model is kept.
    void clear();

private:
    std::array<XmlFile, FileType::LAST_ENTRY> files;
    std::string deviceModel;
};

// "KelvoXmlFileSet : " then, per slot, a new line, the slot's name, " : " and
// the slot's XmlFile printout.
std::ostream& operator<<(std::ostream& out, const KelvoXmlFileSet& set);

}  // namespace kelvo90
}  // namespace draxel
