#pragma once
// Turns two texts into one identifier text: the seed with which the user
// profile initialises the encrypted-file key manager. Any thread; an
// instance is not changed after construction.

#include <memory>
#include <string>

namespace DraxelUnified {

class UniqueIdGenerator {
public:
    UniqueIdGenerator(const std::string& first, const std::string& second);
    virtual ~UniqueIdGenerator();

    // Standard Base64 (with "=" padding, no line breaks) of the bytes of
    // `first` followed by those of `second`; empty for two empty texts.
    std::string getGeneratedUniqueId() const;

private:
    struct Private;
    std::shared_ptr<const Private> d_;
};

}  // namespace DraxelUnified
