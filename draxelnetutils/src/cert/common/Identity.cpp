/*
 * Carries the identifiers a certificate is matched against, an optional mandatory one, a text for
 * display and the identifier that matched. IdentityBuilder collects the parts and build() picks
 * the constructor; the resulting Identity answers whether it is usable and which name to show.
 * Reference identifiers are stored as given, and blank ones are skipped only when they are
 * evaluated.
 */
#include "draxelnetutils/cert/Identity.h"

#include "draxellogger/DraxelLogger.h"
#include "draxelnetutils/common/StringUtils.h"

namespace draxel {
namespace cert {

static const draxellogger::Logger& kLog = draxellogger::getLogger("draxel.cert.common");

Identity::Identity(std::vector<std::string> referenceIdentifiers, std::string identifierToDisplay)
    : referenceIdentifiers_(std::move(referenceIdentifiers)), identifierToDisplay_(std::move(identifierToDisplay)) {}

// The flag is set even when the mandatory identifier is empty. That keeps "none was asked for"
// apart from "one was asked for but is empty", and isValid() refuses the latter.
Identity::Identity(std::vector<std::string> referenceIdentifiers, std::string mandatoryReferenceIdentifier,
                   std::string identifierToDisplay)
    : referenceIdentifiers_(std::move(referenceIdentifiers)),
      hasMandatory_(true),
      mandatoryReferenceIdentifier_(std::move(mandatoryReferenceIdentifier)),
      identifierToDisplay_(std::move(identifierToDisplay)) {}

// Entries that trim to nothing are dropped; the others are answered trimmed, in their stored order
// and with any duplicates.
std::vector<std::string> Identity::getNonEmptyReferenceIdentifiers() const {
    std::vector<std::string> trimmed;
    for (const auto& identifier : referenceIdentifiers_) {
        std::string value = common::StringUtils::trim(identifier);
        if (!value.empty()) trimmed.push_back(std::move(value));
    }
    return trimmed;
}

// Stops at the first entry that is not blank, so no list has to be built.
bool Identity::hasValidReferenceIdentifiers() const {
    for (const auto& identifier : referenceIdentifiers_) {
        if (!common::StringUtils::trim(identifier).empty()) return true;
    }
    return false;
}

// Tests the text as stored, without trimming, and answers false when no mandatory identifier was
// given.
bool Identity::hasValidMandatoryReferenceIdentifier() const { return !mandatoryReferenceIdentifier_.empty(); }

bool Identity::isValid() const {
    if (!hasValidReferenceIdentifiers()) {
        DLOG_DEBUG(kLog, "No valid reference identifier stored. The identity is invalid");
        return false;
    }
    // Without the flag, an identity built with no mandatory identifier would fail here too.
    if (hasMandatory_ && mandatoryReferenceIdentifier_.empty()) {
        DLOG_DEBUG(kLog, "Empty mandatory reference identifier stored. The identity is invalid");
        return false;
    }
    return true;
}

// Falls back step by step: the matched identifier, then the mandatory one, then the first
// reference that is not blank, and last an empty string. With no match, no mandatory one and the
// references "" and "b", the answer is "b".
std::string Identity::getMatchedReferenceIdentifier() const {
    if (!matchedReferenceIdentifier_.empty()) return matchedReferenceIdentifier_;
    if (!mandatoryReferenceIdentifier_.empty()) return mandatoryReferenceIdentifier_;
    const auto trimmed = getNonEmptyReferenceIdentifiers();
    return trimmed.empty() ? std::string() : trimmed.front();
}

std::string Identity::getIdentifierToDisplay() const {
    // An explicit display text wins over the whole fallback chain.
    return identifierToDisplay_.empty() ? getMatchedReferenceIdentifier() : identifierToDisplay_;
}

std::string Identity::toString() const {
    std::string text;
    auto append = [&text](const std::string& part) {
        // The separator goes before each part except the first, so an absent part leaves no stray
        // "; ".
        if (!text.empty()) text += "; ";
        text += part;
    };
    if (!mandatoryReferenceIdentifier_.empty()) {
        append("Mandatory reference identifier: '" + mandatoryReferenceIdentifier_ + "'");
    }
    // One reference that is not blank is enough to print the list, and then the entries appear as
    // stored, blank ones included.
    if (hasValidReferenceIdentifiers()) {
        std::string list = "Reference identifiers: [";
        for (std::size_t i = 0; i < referenceIdentifiers_.size(); ++i) {
            if (i != 0) list += ", ";
            list += "'" + referenceIdentifiers_[i] + "'";
        }
        append(list + "]");
    }
    if (!identifierToDisplay_.empty()) append("Identifier to display: '" + identifierToDisplay_ + "'");
    if (!matchedReferenceIdentifier_.empty()) {
        append("Matched reference Identifier: '" + matchedReferenceIdentifier_ + "'");
    }
    return text;
}

IdentityBuilder& IdentityBuilder::referenceIdentifier(const std::string& identifier) {
    // Replaces the whole list, so of several calls to this setter and the next one the last wins.
    referenceIdentifiers_ = {identifier};
    return *this;
}

IdentityBuilder& IdentityBuilder::referenceIdentifiers(const std::vector<std::string>& identifiers) {
    referenceIdentifiers_ = identifiers;
    return *this;
}

IdentityBuilder& IdentityBuilder::mandatoryReferenceIdentifier(const std::string& identifier) {
    mandatoryReferenceIdentifier_ = identifier;
    // Set even for an empty identifier, and no setter here clears it again.
    hasMandatory_ = true;
    return *this;
}

IdentityBuilder& IdentityBuilder::identifierToDisplay(const std::string& text) {
    identifierToDisplay_ = text;
    return *this;
}

Identity IdentityBuilder::build() const {
    // The fields are copied, so the builder keeps its values and can build again.
    if (hasMandatory_) return Identity(referenceIdentifiers_, mandatoryReferenceIdentifier_, identifierToDisplay_);
    return Identity(referenceIdentifiers_, identifierToDisplay_);
}

}  // namespace cert
}  // namespace draxel
