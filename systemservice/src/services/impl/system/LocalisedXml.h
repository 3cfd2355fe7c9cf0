#pragma once
// Small readers shared by the description and string tables.

#include <libxml/tree.h>

#include <cstring>
#include <string>

namespace DraxelUnified {
namespace localisedxml {

inline bool isElement(const xmlNode* node, const char* name) {
    return node != nullptr && node->type == XML_ELEMENT_NODE && node->name != nullptr &&
           std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// The value of the first attribute of that name; false when there is none.
inline bool firstAttribute(const xmlNode* node, const char* name, std::string& value) {
    for (const xmlAttr* attribute = node->properties; attribute != nullptr; attribute = attribute->next) {
        if (attribute->name != nullptr && std::strcmp(reinterpret_cast<const char*>(attribute->name), name) == 0) {
            value.clear();
            if (xmlChar* text = xmlNodeListGetString(node->doc, attribute->children, 1)) {
                value = reinterpret_cast<const char*>(text);
                xmlFree(text);
            }
            return true;
        }
    }
    return false;
}

// The text of the element's first child node when that is text or CDATA;
// empty otherwise (no content, or an element first).
inline std::string firstChildText(const xmlNode* node) {
    const xmlNode* first = node->children;
    if (first != nullptr && (first->type == XML_TEXT_NODE || first->type == XML_CDATA_SECTION_NODE) &&
        first->content != nullptr) {
        return reinterpret_cast<const char*>(first->content);
    }
    return std::string();
}

}  // namespace localisedxml
}  // namespace DraxelUnified
