#pragma once
// The sign-in data of one authenticator. A credential may share the data
// record of a master credential (syncing); writers change the record without
// telling anybody, and a posted change notification compares every property
// with the snapshot of the last notification and announces exactly the ones
// that differ.

#include <cstdint>
#include <memory>
#include <string>

#include "draxel/Mutex.h"
#include "draxel/SecureString.h"
#include "servicesframework/UnifiedBusinessObjectImpl.h"
#include "systemservice/Credentials.h"

namespace DraxelUnified {

class UnifiedFactory;

// The unified factory of the process-wide service factory (created and
// initialised on first use).
std::shared_ptr<UnifiedFactory> getUnifiedFactory();

class CredentialsImpl : public UnifiedBusinessObjectImpl,
                        public virtual Credentials,
                        public std::enable_shared_from_this<CredentialsImpl> {
public:
    static constexpr const char className[] = "CredentialsImpl";
    using Mode = CredentialsAuthorizationModeEnum::CredentialsAuthorizationMode;

    // One credential's data. Shared by a master and the credentials synced to
    // it, so it carries its own lock: every access through any sharer holds it
    // (after the sharer's own mutex), and writes through two sharers never overlap.
    struct CredentialData {
        explicit CredentialData(std::uint32_t id);
        CredentialData(std::uint32_t id, const std::string& username, const draxel::SecureString& password,
                       bool verified);
        CredentialData(const CredentialData&) = delete;
        CredentialData& operator=(const CredentialData&) = delete;

        // Every field but authenticatorId and nonLocal.
        void copyFrom(const CredentialData& other);
        // User name and password both empty.
        bool empty() const;

        std::uint32_t authenticatorId;
        std::string username;
        draxel::SecureString password;
        draxel::SecureString oAuthToken;
        draxel::SecureString nubraToken;
        draxel::SecureString sipToken;
        Mode authorizationMode = CredentialsAuthorizationModeEnum::Password;
        bool verified = false;
        bool userNameVerified = false;
        bool nonLocal = false;
        bool oAuthTokenNeedsRefresh = false;
        bool previousVerified = false;
        std::int32_t expiryTime = 0;
        std::int32_t expiresIn = 0;
        bool tokenReuse = false;

        mutable draxel::Mutex lock;
    };

    // Committed: must be constructed on the services dispatcher thread.
    CredentialsImpl(std::shared_ptr<UnifiedFactory> factory, unsigned authenticatorId);
    // With the process-wide factory; `detached` skips the dispatcher checks
    // until commitToServicesDispatcher().
    CredentialsImpl(unsigned authenticatorId, bool detached);
    ~CredentialsImpl() override;

    void initNotifiers() override;
    using UnifiedBusinessObjectImpl::commitToServicesDispatcher;
    std::string toString() const override;

    // --- readers (any thread) ---------------------------------------------
    virtual std::string getUsername() const override;
    virtual draxel::SecureString getSecurePassword() const override;
    virtual draxel::SecureString getSecureOAuthToken() const override;
    virtual draxel::SecureString getSecureNubraToken() const override;
    virtual draxel::SecureString getSecureSIPToken() const override;
    virtual bool getIsSSOEnabled() const override;
    virtual Mode getAuthorizationMode() const override;
    virtual draxel::SecureString getSecureAuthorizationValue() const override;
    virtual draxel::SecureString getSecureSecondaryAuthorizationValue() const override;
    virtual bool getIsEditable() const override;
    virtual bool getSynced() const override;
    virtual std::uint32_t getAuthenticatorId() const override;
    virtual bool getVerified() const override;
    virtual bool getUserNameVerified() const override;
    virtual bool getNonLocal() const override;
    virtual bool getIsEmpty() const override;
    virtual bool getPreviousVerified() const;
    virtual std::int32_t getExpiryTime() const override;
    virtual bool getIsPrimary() const override;
    virtual bool getIsTokenReuse() const override;
    virtual std::uint32_t getUseCredentialsFrom() const override;

    std::int32_t getExpiresIn() const;
    virtual bool doesOAuthTokenNeedsRefresh() const;
    // The id that owns the record in use (the master's while synced).
    std::uint32_t getMasterAuthenticatorId() const;
    // OAuth token or user name empty.
    virtual bool hasEmptyOAuthCredentials() const;
    // The record in use has neither user name nor password.
    bool empty() const;

    // --- writers that notify nobody (any thread) ---------------------------
    virtual void setUsername(const std::string& username);
    // Takes the text into a secure string, then zeroes and empties `clearText`.
    void setPassword(std::string& clearText);
    void setAuthorizationMode(Mode mode);
    void setVerified(bool verified);
    void setUserNameVerified(bool verified);
    virtual void setNonLocal(bool nonLocal) override;
    void setExpiryTime(std::int32_t expiryTime);
    void setExpiresIn(std::int32_t expiresIn);
    virtual void setOAuthTokenAsNeedingRefresh(bool needsRefresh);
    void setOAuthTokenCanReuse(bool canReuse);

    // --- writers that post a change notification (any thread) -------------
    void setCredentials(const std::string& username, const draxel::SecureString& value,
                        const draxel::SecureString& secondaryValue, Mode mode, bool verified, bool userNameVerified);
    void setCredentials(const std::string& username, const draxel::SecureString& value,
                        const draxel::SecureString& secondaryValue, Mode mode, bool verified);
    void setCredentials(const std::string& username, const draxel::SecureString& value, Mode mode, bool verified);
    // Whether anything changed.
    bool VerifyCredentials(bool verified);
    // Dispatcher thread when only the user name changes (it is announced at once).
    bool VerifyCredentialsAndAlterUsername(std::string username, bool verified);
    void clear();
    // Shares `master`'s record (or, with no master, ends the sharing); false
    // only for a circular reference. Any thread. It never holds this
    // credential's mutex while taking the master's: two credentials syncing
    // toward each other from two threads cannot deadlock. Lock order: a
    // credential's mutex, then a record's lock; no two credentials' mutexes
    // and no two records' locks are ever held at once.
    bool setUseCredentialsFrom(std::shared_ptr<CredentialsImpl> master);
    void setIsPrimary(bool isPrimary);
    // Posts "executeFireChanged" (urgent) to the services dispatcher.
    void fireOnCredentialChanged();

    // --- observers ---------------------------------------------------------
    std::shared_ptr<CredentialsNotifiers> getCredentialsNotifiers() override;
    using UnifiedBusinessObjectImpl::addObserver;
    using UnifiedBusinessObjectImpl::removeObserver;
    void addObserver(std::weak_ptr<CredentialsObserver> observer) override;
    void removeObserver(std::weak_ptr<CredentialsObserver> observer) override;

    // Fire members (dispatcher thread): copy the current value into the
    // snapshot, then call the property's call-back on every live observer.
    void fireOnUsernameChanged();
    void fireOnPasswordChanged();
    void fireOnOAuthTokenChanged();
    void fireOnNubraTokenChanged();
    void fireOnSIPTokenChanged();
    void fireOnAuthorizationModeChanged();
    void fireOnVerifiedChanged();
    void fireOnUserNameVerifiedChanged();
    void fireOnNonLocalChanged();
    void fireOnTokenReuseChanged();
    void fireOnAuthenticatorIdChanged();
    void fireOnUseCredentialsFromChanged();
    void fireOnIsSSOEnabledChanged();
    void fireOnAuthorizationValueChanged();
    void fireOnSecondaryAuthorizationValueChanged();
    void fireOnIsEditableChanged();
    void fireOnSyncedChanged();
    void fireOnIsEmptyChanged();
    void fireOnIsPrimaryChanged();

    // The comparison run by the posted task (dispatcher thread).
    void executeFireChanged();

private:
    using DataPtr = std::shared_ptr<CredentialData>;

    // The record in use, read under this credential's mutex.
    DataPtr currentData() const;
    void takeSnapshot();
    void setCredentialsLocked(const std::string& username, const draxel::SecureString& value,
                              const draxel::SecureString& secondaryValue, Mode mode, bool verified,
                              bool userNameVerified);

    template <typename F>
    auto readRecord(F&& f) const {
        draxel::ScopedLock lock(mutex_);
        const DataPtr data = data_;
        draxel::ScopedLock recordLock(data->lock);
        return f(static_cast<const CredentialData&>(*data));
    }
    template <typename F>
    void writeRecord(F&& f) {
        draxel::ScopedLock lock(mutex_);
        const DataPtr data = data_;
        draxel::ScopedLock recordLock(data->lock);
        f(*data);
    }
    template <typename Field>
    bool recordFieldDiffers(Field CredentialData::*field) const;
    template <typename Field>
    void copyRecordField(Field CredentialData::*field);

    std::uint32_t authenticatorId_;
    bool isPrimary_ GUARDED_BY(mutex_) = false;
    DataPtr data_ GUARDED_BY(mutex_);
    DataPtr preSyncData_ GUARDED_BY(mutex_);
    bool synced_ GUARDED_BY(mutex_) = false;

    // Snapshot of the last notification.
    DataPtr lastData_ GUARDED_BY(mutex_);
    std::uint32_t lastAuthenticatorId_ GUARDED_BY(mutex_) = 0;
    std::uint32_t lastUseCredentialsFrom_ GUARDED_BY(mutex_) = 0;
    bool lastIsSSOEnabled_ GUARDED_BY(mutex_) = false;
    draxel::SecureString lastAuthorizationValue_ GUARDED_BY(mutex_);
    draxel::SecureString lastSecondaryAuthorizationValue_ GUARDED_BY(mutex_);
    bool lastIsEditable_ GUARDED_BY(mutex_) = true;
    bool lastSynced_ GUARDED_BY(mutex_) = false;
    bool lastIsEmpty_ GUARDED_BY(mutex_) = true;
    bool lastIsPrimary_ GUARDED_BY(mutex_) = false;

    // Recursive: the change check holds it while it calls the getters, which take it.
    mutable draxel::Mutex mutex_ ACQUIRED_BEFORE(data_->lock);
};

}  // namespace DraxelUnified
