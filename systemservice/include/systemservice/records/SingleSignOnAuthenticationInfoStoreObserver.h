#pragma once
// Told for each stored single sign-on entry when the store notifies.

namespace DraxelUnified {

class SingleSignOnAuthenticationInfoStoreObserver {
public:
    virtual ~SingleSignOnAuthenticationInfoStoreObserver() = default;
    virtual void onSSOAuthenticationInfoUpdated(unsigned int authenticatorId) = 0;
};

}  // namespace DraxelUnified
