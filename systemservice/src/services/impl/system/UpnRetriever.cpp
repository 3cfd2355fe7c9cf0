#include <memory>
#include <string>

#include "systemservice/SystemServiceUserOperations.h"

namespace DraxelUnified {

namespace {

// A device user has no directory principal name.
class NoUpnRetriever : public UpnRetriever {
public:
    std::string getCurrentUserUpn() override { return std::string(); }
};

}  // namespace

std::shared_ptr<UpnRetriever> UpnRetriever::createRetriever() { return std::make_shared<NoUpnRetriever>(); }

}  // namespace DraxelUnified
