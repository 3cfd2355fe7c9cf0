#pragma once
// The start-up handler's deployment file "StartupHandlerConfig.xml" (in the
// resources directory), as far as the selectable authenticators go. Read at
// most once, until ResetConfig().

#include <memory>
#include <string>
#include <vector>

#include "systemservice/StartupHandler.h"

// libxml2's own tags, declared ahead.
struct _xmlDoc;   // NOLINT(bugprone-reserved-identifier)
struct _xmlNode;  // NOLINT(bugprone-reserved-identifier)

namespace DraxelUnified {

class UnifiedFactory;

class StartupHandlerImpl : public StartupHandler {
public:
    explicit StartupHandlerImpl(std::shared_ptr<UnifiedFactory> factory);

    // Loads the deployment file if needed; each non-empty entry is read as a
    // decimal id or else resolved as an authenticator name; ids that stay 0
    // are dropped. Empty when the file is missing or malformed.
    std::shared_ptr<std::vector<unsigned int>> GetSelectableAuthenticators() override;

    // True when the deployment file is (or already was) loaded.
    bool loadConfig();
    bool loadConfig(const std::string& fileName);
    // Parses `text` in place of the file (unless already loaded).
    bool loadConfigFromXML(const std::string& text);
    // Forgets what was read; the next query reads the file again.
    void ResetConfig();

private:
    // Takes ownership of `document` (may be null).
    bool loadConfigFromDOM(_xmlDoc* document);
    void processDeploymentXml(_xmlNode* root);

    std::shared_ptr<UnifiedFactory> factory_;
    bool configLoaded_ = false;
    std::vector<std::string> selectableAuthenticators_;
};

}  // namespace DraxelUnified
