#pragma once
// Server data kept across runs: a tree of named nodes (CacheObject) stored as
// a one-line XML document in a file encrypted under the CONFIGURATION
// category key, and read back into a tree. The cache manager knows nothing of
// the meaning of the tree, of file names or of versions.
//
// Document format: `<?xml version="1.0" encoding="UTF-8"?>` followed by the
// root; a node is "<" NAME, then ` NAME="VALUE"` per attribute in order, ">",
// the data as a CDATA section when not empty, the children in order and
// "</" NAME ">". Attribute values are written with & < > " and tab, line feed
// and carriage return as character references; data holding "]]>" is split
// over several CDATA sections, and a carriage return in data is written
// between two sections as "&#13;". Names are written as they are and must be
// valid XML names.
//
// Threading: CacheObject is a value type (one thread per object). The cache
// manager holds no state and no locks; calls on different paths may run on
// any threads, callers serialise access to one path. Creating a node takes
// the identity counter's lock briefly.

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace draxel {

class CacheObject {
public:
    using Attribute = std::pair<std::string, std::string>;

    // Each new node takes the next value of a process-wide counter (from 0).
    CacheObject();
    explicit CacheObject(const std::string& name);
    // Copies keep the identity: a copy stands for the same node.
    CacheObject(const CacheObject&) = default;
    CacheObject& operator=(const CacheObject&) = default;

    void setObjectName(const std::string& name) { name_ = name; }
    const std::string& getObjectName() const { return name_; }
    void setObjectData(const std::string& data) { data_ = data; }
    const std::string& getObjectData() const { return data_; }
    std::int32_t getIdentity() const { return identity_; }

    // Replaces the value of an attribute of that name (true), else appends
    // the pair (false).
    bool addAttribute(const Attribute& attribute);
    // Copies the first attribute of that name; false if there is none.
    bool getAttribute(const std::string& name, Attribute& attribute) const;
    const std::vector<Attribute>& getAttributes() const { return attributes_; }

    // Overwrites the child with the same identity (true), else appends a
    // copy (false).
    bool addChildObject(const CacheObject& child);
    // Removes the first child with the same identity; false if there is none.
    bool removeChildObject(const CacheObject& child);
    // A copy of the children, identities included.
    std::vector<CacheObject> getAllChildren() const { return children_; }

    // The node as XML (without the declaration).
    std::string getXmlRepresentation() const;
    // Multi-line rendering for logs.
    std::string toString() const;

    // Equal names, data and attributes (in order) and the same number of
    // children, each child on the left equal to some child on the right.
    // Identities are not compared.
    bool operator==(const CacheObject& other) const;
    bool operator!=(const CacheObject& other) const { return !(*this == other); }

private:
    void appendXml(std::string& out) const;
    void appendText(std::string& out, int depth) const;

    std::string name_;
    std::string data_;
    std::vector<Attribute> attributes_;
    std::vector<CacheObject> children_;
    std::int32_t identity_;
};

std::ostream& operator<<(std::ostream& out, const CacheObject& object);

// Result codes of the cache manager:
//   0 success
//   1 nothing to parse (empty XML text)
//   2 the tree's root has no name
//   3 the tree rendered to nothing
//   4 the XML text is not valid (a name that is not an XML name, a
//     character XML cannot hold), or parsing gave no root element
//   5 the encrypted file could not be written
//   6 the encrypted file could not be read
class CacheManager {
public:
    virtual ~CacheManager() = default;

    // Empties `xml`, renders the tree with the declaration and checks it by
    // parsing it again. `xml` holds the text whenever the code is 0 or 4.
    virtual unsigned int createXmlDocument(const CacheObject& tree, std::string& xml);
    // Fills `tree` from the XML text (the root element and everything below),
    // read through the call-control XML parser's element tree.
    virtual unsigned int parseXmlDocument(const std::string& xml, CacheObject& tree);
    // Renders the tree and stores it encrypted in the ".dat" twin of `path`
    // (a plain file at `path` is removed). Nothing is written on error.
    virtual unsigned int writeToFile(const CacheObject& tree, const std::string& path);
    // Reads the ".dat" twin of `path` (a plain file left at `path` by an
    // older version is read once, stored encrypted and deleted) into `tree`.
    virtual unsigned int readFromFile(const std::string& path, CacheObject& tree);
    // Deletes the cache kept for `path`: the file at `path` and its ".dat"
    // twin. Failures are only logged.
    virtual void removeFile(const std::string& path);
};

}  // namespace draxel
