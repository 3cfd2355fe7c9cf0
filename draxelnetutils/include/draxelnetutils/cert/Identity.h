#pragma once
// What the caller expected of a server certificate: the reference
// identifiers (host names or XMPP domains) it must match, an optional
// mandatory identifier, the text shown to the user and, after a
// verification, the identifier that matched.
//
// A value type. The matched identifier may be set on a constant identity by
// the verification that owns it; an identity is not shared between threads.

#include <string>
#include <vector>

namespace draxel {
namespace cert {

class Identity {
public:
    Identity(std::vector<std::string> referenceIdentifiers, std::string identifierToDisplay);
    Identity(std::vector<std::string> referenceIdentifiers, std::string mandatoryReferenceIdentifier,
             std::string identifierToDisplay);

    // Every reference identifier trimmed of blanks, tabs, line feeds,
    // vertical tabs, form feeds and carriage returns, in order, without the
    // ones that are then empty. Only these take part in matching.
    std::vector<std::string> getNonEmptyReferenceIdentifiers() const;
    bool hasValidReferenceIdentifiers() const;
    // The mandatory identifier is not empty (it is not trimmed).
    bool hasValidMandatoryReferenceIdentifier() const;
    // Valid reference identifiers and, when built with a mandatory one, a
    // non-empty mandatory identifier.
    bool isValid() const;

    const std::string& getMandatoryReferenceIdentifier() const { return mandatoryReferenceIdentifier_; }
    // The display text, else getMatchedReferenceIdentifier().
    std::string getIdentifierToDisplay() const;
    // The matched identifier, else the mandatory one, else the first
    // non-empty trimmed reference identifier, else empty.
    std::string getMatchedReferenceIdentifier() const;
    void setMatchedReferenceIdentifier(std::string matched) const { matchedReferenceIdentifier_ = std::move(matched); }

    // The parts that apply, joined by "; "; empty when none applies.
    std::string toString() const;

private:
    std::vector<std::string> referenceIdentifiers_;
    bool hasMandatory_ = false;
    std::string mandatoryReferenceIdentifier_;
    std::string identifierToDisplay_;
    mutable std::string matchedReferenceIdentifier_;
};

class IdentityBuilder {
public:
    IdentityBuilder() = default;
    // The list becomes the one-element list of `identifier`.
    IdentityBuilder& referenceIdentifier(const std::string& identifier);
    IdentityBuilder& referenceIdentifiers(const std::vector<std::string>& identifiers);
    // Stores it and marks the identity as having a mandatory identifier.
    IdentityBuilder& mandatoryReferenceIdentifier(const std::string& identifier);
    IdentityBuilder& identifierToDisplay(const std::string& text);
    Identity build() const;

private:
    std::vector<std::string> referenceIdentifiers_;
    bool hasMandatory_ = false;
    std::string mandatoryReferenceIdentifier_;
    std::string identifierToDisplay_;
};

}  // namespace cert
}  // namespace draxel
