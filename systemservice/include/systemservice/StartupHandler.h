#pragma once
// The start-up handler as the manual connection settings see it: which
// authenticators the user may choose from.

#include <memory>
#include <vector>

namespace DraxelUnified {

class StartupHandler {
public:
    virtual ~StartupHandler() = default;
    // A new vector of authenticator ids, in the order of the deployment file.
    virtual std::shared_ptr<std::vector<unsigned int>> GetSelectableAuthenticators() = 0;
};

}  // namespace DraxelUnified
