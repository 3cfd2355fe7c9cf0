/*
 * Implements the tree node that the cache manager stores: attribute and child lists, rendering as
 * XML and as log text, and comparison. A node takes a number from a locked process-wide counter
 * when it is constructed, and its copies keep that number. Child updates and removals find their
 * target by this identity, while comparison looks only at content. Both renderings walk the tree
 * recursively and append to one shared output string.
 */
#include <algorithm>
#include <sstream>

#include "cache/CacheManager.h"
#include "draxel/FastMutex.h"
#include "draxel/Immortal.h"

namespace draxel {

namespace {

// The identity counter. Kept until the process ends: a pool thread may build
// a node while static objects are destroyed.
struct IdentityCounter {
    draxel::FastMutex initialisation;
    std::int32_t next GUARDED_BY(initialisation) = 0;
};

// Hands out 0, 1, 2 and so on. The read and the increment happen under one lock, so two threads
// creating nodes at the same time get different numbers.
std::int32_t nextIdentity() {
    static draxel::Immortal<IdentityCounter> counter;
    draxel::FastScopedLock lock(counter->initialisation);
    return counter->next++;
}

// Escapes one value for use between double quotes. The value `a<"b"` becomes `a&lt;&quot;b&quot;`;
// other characters, such as the single quote, pass through unchanged.
void appendAttributeValue(std::string& out, const std::string& value) {
    for (const char c : value) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            // Kept as they are: a parser would turn them into blanks.
            case '\t':
                out += "&#9;";
                break;
            case '\n':
                out += "&#10;";
                break;
            case '\r':
                out += "&#13;";
                break;
            default:
                out += c;
        }
    }
}

// CDATA cannot hold "]]>": the text is split after "]]" into a new section.
// A carriage return would come back as a line feed (XML normalises line
// ends, inside CDATA too), so it is written between sections as "&#13;".
void appendData(std::string& out, const std::string& data) {
    out += "<![CDATA[";
    // For the data "a]]>b" the tail is "]]" when ">" arrives, so the section is closed and a new
    // one opened before it: `<![CDATA[a]]]]><![CDATA[>b]]>`. A parser joins the pieces to the
    // original text again.
    std::string tail;  // the last two characters of the current section
    for (const char c : data) {
        if (c == '\r') {
            out += "]]>&#13;<![CDATA[";
            // The new section starts without any brackets, so brackets from before the break must
            // not count towards a later ">".
            tail.clear();
            continue;
        }
        if (c == '>' && tail == "]]") {
            out += "]]><![CDATA[";
            tail.clear();
        }
        out += c;
        tail += c;
        if (tail.size() > 2) tail.erase(0, 1);
    }
    out += "]]>";
}

}  // namespace

CacheObject::CacheObject() : identity_(nextIdentity()) {}

CacheObject::CacheObject(const std::string& name) : name_(name), identity_(nextIdentity()) {}

// Names stay unique within a node because an existing entry is overwritten in place, which also
// keeps its position in the rendering.
bool CacheObject::addAttribute(const Attribute& attribute) {
    for (auto& existing : attributes_) {
        if (existing.first == attribute.first) {
            existing.second = attribute.second;
            return true;
        }
    }
    attributes_.push_back(attribute);
    return false;
}

// On a miss the caller's attribute is left untouched.
bool CacheObject::getAttribute(const std::string& name, Attribute& attribute) const {
    for (const auto& existing : attributes_) {
        if (existing.first == name) {
            attribute = existing;
            return true;
        }
    }
    return false;
}

// Children are held by value. To change a child, take a copy, edit it and pass it in again: the
// kept identity makes it replace the stored one. A newly constructed node with the same name is
// appended instead.
bool CacheObject::addChildObject(const CacheObject& child) {
    for (auto& existing : children_) {
        if (existing.identity_ == child.identity_) {
            existing = child;
            return true;
        }
    }
    children_.push_back(child);
    return false;
}

bool CacheObject::removeChildObject(const CacheObject& child) {
    const auto found = std::find_if(children_.begin(), children_.end(),
                                    [&](const CacheObject& existing) { return existing.identity_ == child.identity_; });
    if (found == children_.end()) {
        return false;
    }
    children_.erase(found);
    return true;
}

// Writes the start tag, the data, the children and the end tag, in that order. Names are not
// checked or escaped here; createXmlDocument checks them before it accepts the text. An empty node
// still gets both tags, as in `<a></a>`.
void CacheObject::appendXml(std::string& out) const {
    out += '<';
    out += name_;
    for (const auto& attribute : attributes_) {
        out += ' ';
        out += attribute.first;
        out += "=\"";
        appendAttributeValue(out, attribute.second);
        out += '"';
    }
    out += '>';
    if (!data_.empty()) {
        appendData(out, data_);
    }
    for (const auto& child : children_) {
        child.appendXml(out);
    }
    out += "</";
    out += name_;
    out += '>';
}

std::string CacheObject::getXmlRepresentation() const {
    std::string out;
    appendXml(out);
    return out;
}

// Each node starts on a new line, indented by one tab per level, with its fields separated by
// tabs. Values are not escaped, so a line feed in the data breaks the line.
void CacheObject::appendText(std::string& out, int depth) const {
    out += '\n';
    out.append(static_cast<std::size_t>(depth), '\t');
    out += "[Name] " + name_ + "\t";
    if (!data_.empty()) {
        out += "[Data] " + data_ + "\t";
    }
    for (const auto& attribute : attributes_) {
        out += "[Attribute Name] " + attribute.first + ", [Attribute Data] " + attribute.second + "\t";
    }
    for (const auto& child : children_) {
        child.appendText(out, depth + 1);
    }
}

std::string CacheObject::toString() const {
    std::string out = "*----------------------- Cache Contents -----------------------*";
    appendText(out, 0);
    out += "\n*--------------------------------------------------------------*";
    return out;
}

bool CacheObject::operator==(const CacheObject& other) const {
    if (name_ != other.name_ || data_ != other.data_ || attributes_ != other.attributes_ ||
        children_.size() != other.children_.size()) {
        return false;
    }
    // Looks for each child anywhere in the other list, so the order of children does not matter,
    // unlike that of attributes: children a, b equal children b, a. The search calls this operator
    // again for the levels below.
    for (const auto& child : children_) {
        if (std::find(other.children_.begin(), other.children_.end(), child) == other.children_.end()) {
            return false;
        }
    }
    return true;
}

std::ostream& operator<<(std::ostream& out, const CacheObject& object) { return out << object.toString(); }

}  // namespace draxel
