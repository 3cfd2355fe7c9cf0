// The default sync provider is declared with the credentials syncer, which
// asks it, and defined here beside the start-up handler it reads, so that the
// credentials area never includes the life cycle's headers.

#include <utility>

#include "StartupHandlerImpl.h"
#include "system/CredentialsSyncer.h"

namespace DraxelUnified {

struct DefaultSyncProvider::Impl {
    std::shared_ptr<StartupHandlerImpl> startupHandler;
};

DefaultSyncProvider::DefaultSyncProvider() : impl_(std::make_shared<Impl>()) {}

DefaultSyncProvider::DefaultSyncProvider(std::shared_ptr<StartupHandlerImpl> startupHandler)
    : impl_(std::make_shared<Impl>(Impl{std::move(startupHandler)})) {}

DefaultSyncProvider::~DefaultSyncProvider() = default;

std::uint32_t DefaultSyncProvider::getSyncDefaultForCredential(std::uint32_t authenticatorId) {
    return impl_->startupHandler ? impl_->startupHandler->GetCredentialSyncDefault(authenticatorId) : 0;
}

}  // namespace DraxelUnified
