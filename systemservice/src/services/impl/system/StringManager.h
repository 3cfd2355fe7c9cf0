#pragma once
// Localised strings by service id and key, read lazily from the strings
// files of the service library that provides the service id: in the
// directory <resources>/services/NAME the file NAME + "Strings_" + locale +
// ".xml", "en-US" first and the current locale's file over it.
//
// Threading: services dispatcher thread only (the system service calls it
// from there); no lock.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <libxml/tree.h>

namespace DraxelUnified {

class UnifiedFactory;

class StringManager {
public:
    explicit StringManager(std::shared_ptr<UnifiedFactory> factory);
    virtual ~StringManager() = default;

    // The text held for the key; when there is none and `load` is set, the
    // strings files are read first. Empty when nothing holds it.
    std::string getLocalString(std::uint32_t serviceId, const std::string& key, bool load);
    void setLocalString(std::uint32_t serviceId, const std::string& key, const std::string& text);
    std::string getLocale() const { return locale_; }
    // Another locale empties the table; the same one keeps it.
    void setLocale(const std::string& locale);

    void loadLocalStrings(const std::string& prefix, const std::string& directory, void* handle);
    void loadLocalStringsResource(const std::string& fileName, const std::string& resourceType,
                                  const std::string& directory, void* handle);
    void loadLocalStringsXml(xmlDoc* document);

private:
    void ProcessServiceNodes(xmlNode* root);
    bool ProcessServiceAttributes(xmlNode* service, std::uint32_t& serviceId);
    void ProcessStringNode(xmlNode* service, std::uint32_t serviceId);
    void ProcessStringAttributes(xmlNode* string, std::uint32_t serviceId);

    std::map<std::uint32_t, std::map<std::string, std::string>> strings_;
    std::shared_ptr<UnifiedFactory> factory_;
    std::string locale_ = "en-US";
};

}  // namespace DraxelUnified
