#pragma once
// The seed of the key manager of the encrypted category files: the unique
// id (UniqueIdGenerator) of the profile address and the installation text.
// Both the user profile manager and the system service's start-up give the
// seed only through seedEncryptKeyManager(); giving it never looks up a
// key, so the key-store source is still chosen at the first key lookup and
// the order in which the Java application initialises does not matter.
//
// The installation text is the telemetry service's installation identifier
// when that service is registered and answers one; otherwise a random text
// made once per installation and kept (mode 0600, written through the
// atomic writer) as "installation-text" in the key store's directory, so a
// restart gives the same text.
//
// Any thread. The seed and the installation text are never logged.

#include <memory>
#include <string>

namespace DraxelUnified {

class UnifiedFactory;

class KeyStoreSeed {
public:
    KeyStoreSeed() = delete;

    // UniqueIdGenerator(profileAddress, installationText).getGeneratedUniqueId().
    static std::string makeSeed(const std::string& profileAddress, const std::string& installationText);
    // Makes the seed and gives it to the key manager (EncryptFileUtils::setEncryptKeySeed).
    static void seedEncryptKeyManager(const std::string& profileAddress, const std::string& installationText);

    // The installation text as described above; empty only when no text
    // could be read or made (then logged).
    static std::string installationText();
    // The same with the telemetry service of that factory (none: the local
    // text), for callers that must not reach the process's default factory.
    static std::string installationText(const std::shared_ptr<UnifiedFactory>& factory);
    // The per-installation text kept in the key store's directory, made on
    // the first call.
    static std::string localInstallationText();
    // Where that text is kept.
    static std::string localInstallationTextPath();

    // Characters of a made text.
    static constexpr std::size_t kInstallationTextLength = 48;
};

}  // namespace DraxelUnified
