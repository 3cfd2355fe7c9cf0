/*
 * Keeps one authenticator's credentials in a record with its own lock, which several credentials
 * can share: a follower points at its master's record, so a write through either shows in both.
 * The object's mutex guards which record is in use and the snapshot of last announced values.
 * Notifying writers change the record and queue executeFireChanged on the services dispatcher,
 * which compares current values with the snapshot and runs a fire member per difference. Locks are
 * taken in the order object mutex, record, snapshot record. Plain setters announce nothing
 * themselves; their changes surface at the next comparison.
 */
#include "CredentialsImpl.h"

#include <exception>
#include <sstream>
#include <utility>

#include "draxel/Task.h"
#include "draxellogger/DraxelLogger.h"
#include "servicesframework/ServiceFactory.h"
#include "servicesframework/ServicesDispatcher.h"
#include "servicesframework/UnifiedFactory.h"

namespace DraxelUnified {

namespace {

const draxellogger::Logger& kLog = draxellogger::getLogger("CredentialsImpl");

const char* boolText(bool b) { return b ? "true" : "false"; }
const char* emptyText(bool empty) { return empty ? "empty" : "not empty"; }

}  // namespace

// Gives an empty pointer when the service factory is not a ServiceFactoryImpl. The constructor
// that receives no factory takes it from here.
std::shared_ptr<UnifiedFactory> getUnifiedFactory() {
    auto impl = std::dynamic_pointer_cast<ServiceFactoryImpl>(ServiceFactory::getInstance());
    return impl ? impl->getUnifiedFactory() : std::shared_ptr<UnifiedFactory>();
}

// --- record -------------------------------------------------------------------

CredentialsImpl::CredentialData::CredentialData(std::uint32_t id) : authenticatorId(id) {}

// One flag sets both verification states. Tokens and mode are not parameters and keep the defaults
// of the record.
CredentialsImpl::CredentialData::CredentialData(std::uint32_t id, const std::string& name,
                                                const draxel::SecureString& secret, bool isVerified)
    : authenticatorId(id), username(name), password(secret), verified(isVerified), userNameVerified(isVerified) {}

// Leaves authenticatorId and nonLocal of the target untouched. All source values are read under a
// single lock, so they belong together. A new field that should travel with a copy needs three
// additions here: the local, the read and the write.
void CredentialsImpl::CredentialData::copyFrom(const CredentialData& other) {
    if (&other == this) {
        return;
    }
    // Read the source under its lock, then write under ours: never both at once.
    std::string u;
    draxel::SecureString p, o, n, s;
    Mode mode;
    bool v, uv, refresh, pv, reuse;
    std::int32_t expiry, expires;
    {
        draxel::ScopedLock l(other.lock);
        u = other.username;
        p = other.password;
        o = other.oAuthToken;
        n = other.nubraToken;
        s = other.sipToken;
        mode = other.authorizationMode;
        v = other.verified;
        uv = other.userNameVerified;
        refresh = other.oAuthTokenNeedsRefresh;
        pv = other.previousVerified;
        expiry = other.expiryTime;
        expires = other.expiresIn;
        reuse = other.tokenReuse;
    }
    draxel::ScopedLock l(lock);
    username = std::move(u);
    password = p;
    oAuthToken = o;
    nubraToken = n;
    sipToken = s;
    authorizationMode = mode;
    verified = v;
    userNameVerified = uv;
    oAuthTokenNeedsRefresh = refresh;
    previousVerified = pv;
    expiryTime = expiry;
    expiresIn = expires;
    tokenReuse = reuse;
}

// Looks at name and password only, whatever the mode. It differs from getIsEmpty, which asks
// whether the name or the current mode's secret is missing: a name without a password in password
// mode is not empty here but is empty there.
bool CredentialsImpl::CredentialData::empty() const {
    draxel::ScopedLock l(lock);
    return username.empty() && password.empty();
}

// --- construction -------------------------------------------------------------

CredentialsImpl::CredentialsImpl(std::shared_ptr<UnifiedFactory> factory, unsigned authenticatorId)
    : UnifiedBusinessObjectImpl(std::move(factory), false, className),
      authenticatorId_(authenticatorId),
      data_(std::make_shared<CredentialData>(authenticatorId)) {
    // Taken at the end of construction, so the first comparison reports only what changed after
    // it.
    takeSnapshot();
    DLOG_DEBUG(kLog, "Credentials constructed[" << toString() << "]");
}

CredentialsImpl::CredentialsImpl(unsigned authenticatorId, bool detached)
    : UnifiedBusinessObjectImpl(getUnifiedFactory(), detached, className),
      authenticatorId_(authenticatorId),
      data_(std::make_shared<CredentialData>(authenticatorId)) {
    takeSnapshot();
    DLOG_DEBUG(kLog, "Credentials constructed[" << toString() << "]");
}

CredentialsImpl::~CredentialsImpl() = default;

// Calls the public getters while holding mutex_, and they lock it again, so mutex_ has to stay
// recursive. The snapshot gets a record of its own; sharing data_ would make every later
// comparison find no difference.
void CredentialsImpl::takeSnapshot() {
    draxel::ScopedLock lock(mutex_);
    lastData_ = std::make_shared<CredentialData>(authenticatorId_);
    lastData_->copyFrom(*data_);
    lastAuthenticatorId_ = getAuthenticatorId();
    lastUseCredentialsFrom_ = getUseCredentialsFrom();
    lastIsSSOEnabled_ = getIsSSOEnabled();
    lastAuthorizationValue_ = getSecureAuthorizationValue();
    lastSecondaryAuthorizationValue_ = getSecureSecondaryAuthorizationValue();
    lastIsEditable_ = getIsEditable();
    lastSynced_ = getSynced();
    lastIsEmpty_ = getIsEmpty();
    lastIsPrimary_ = getIsPrimary();
}

// The notifiers are initialised first; the result is empty if they turn out to be of another type.
std::shared_ptr<CredentialsNotifiers> CredentialsImpl::getCredentialsNotifiers() {
    initNotifiers();
    return std::dynamic_pointer_cast<CredentialsNotifiers>(notifiers());
}

void CredentialsImpl::addObserver(std::weak_ptr<CredentialsObserver> observer) {
    UnifiedBusinessObjectImpl::addObserver(std::weak_ptr<UnifiedBusinessObjectObserver>(observer.lock()));
}

void CredentialsImpl::removeObserver(std::weak_ptr<CredentialsObserver> observer) {
    UnifiedBusinessObjectImpl::removeObserver(std::weak_ptr<UnifiedBusinessObjectObserver>(observer.lock()));
}

// Holds the object's mutex and then the record's lock, so the line describes one state of one
// record. Secrets appear only as "empty" or "not empty".
std::string CredentialsImpl::toString() const {
    draxel::ScopedLock lock(mutex_);
    std::ostringstream out;
    out << "authenticatorId=" << authenticatorId_ << ";synced=" << boolText(synced_);
    if (!data_) {
        out << ";No Credential Data";
        return out.str();
    }
    draxel::ScopedLock recordLock(data_->lock);
    const CredentialData& d = *data_;
    // User names are personal data: the text form only tells whether there is one.
    out << ";username=" << emptyText(d.username.empty()) << ";password=" << emptyText(d.password.empty())
        << ";oAuthToken=" << emptyText(d.oAuthToken.empty()) << ";nubraToken=" << emptyText(d.nubraToken.empty())
        << ";sipToken=" << emptyText(d.sipToken.empty())
        << ";authorizationMode=" << static_cast<std::int32_t>(d.authorizationMode)
        << ";verified=" << boolText(d.verified) << ";userVerified=" << boolText(d.userNameVerified)
        << ";oAuthTokenNeedsRefresh=" << boolText(d.oAuthTokenNeedsRefresh) << ";tokenReuse=" << boolText(d.tokenReuse)
        << ";isPrimary=" << boolText(isPrimary_);
    return out.str();
}

// --- readers ------------------------------------------------------------------

CredentialsImpl::DataPtr CredentialsImpl::currentData() const {
    // Copies the shared pointer under the mutex. The caller's record then stays alive even if
    // clear() or a sync puts another one in its place, while the record's contents still need the
    // record's own lock.
    draxel::ScopedLock lock(mutex_);
    return data_;
}

std::string CredentialsImpl::getUsername() const {
    return readRecord([](const CredentialData& d) { return d.username; });
}
draxel::SecureString CredentialsImpl::getSecurePassword() const {
    return readRecord([](const CredentialData& d) { return d.password; });
}
draxel::SecureString CredentialsImpl::getSecureOAuthToken() const {
    return readRecord([](const CredentialData& d) { return d.oAuthToken; });
}
draxel::SecureString CredentialsImpl::getSecureNubraToken() const {
    return readRecord([](const CredentialData& d) { return d.nubraToken; });
}
// With token reuse on, the OAuth token doubles as the SIP token and the stored SIP token is passed
// over. The switch takes effect on the next read, without a write to either token.
draxel::SecureString CredentialsImpl::getSecureSIPToken() const {
    return readRecord([](const CredentialData& d) { return d.tokenReuse ? d.oAuthToken : d.sipToken; });
}
// Every mode other than Password counts as single sign-on, a value outside the known ones
// included.
bool CredentialsImpl::getIsSSOEnabled() const {
    return getAuthorizationMode() != CredentialsAuthorizationModeEnum::Password;
}
CredentialsImpl::Mode CredentialsImpl::getAuthorizationMode() const {
    return readRecord([](const CredentialData& d) { return d.authorizationMode; });
}
// The mutex is held over both reads, so clear() or a sync cannot swap the record between reading
// the mode and reading the matching secret. An unknown mode falls back to the password.
draxel::SecureString CredentialsImpl::getSecureAuthorizationValue() const {
    draxel::ScopedLock lock(mutex_);
    switch (getAuthorizationMode()) {
        case CredentialsAuthorizationModeEnum::Nubra_SSO:
            return getSecureNubraToken();
        case CredentialsAuthorizationModeEnum::OAuth_SSO:
            return getSecureOAuthToken();
        default:
            return getSecurePassword();
    }
}
// Only OAuth mode has a second secret. It goes through getSecureSIPToken, so with token reuse it
// equals the primary value.
draxel::SecureString CredentialsImpl::getSecureSecondaryAuthorizationValue() const {
    draxel::ScopedLock lock(mutex_);
    if (getAuthorizationMode() == CredentialsAuthorizationModeEnum::OAuth_SSO) {
        return getSecureSIPToken();
    }
    return draxel::SecureString();
}
bool CredentialsImpl::getIsEditable() const { return true; }
bool CredentialsImpl::getSynced() const {
    draxel::ScopedLock lock(mutex_);
    return synced_;
}
std::uint32_t CredentialsImpl::getAuthenticatorId() const {
    draxel::ScopedLock lock(mutex_);
    return authenticatorId_;
}
bool CredentialsImpl::getVerified() const {
    return readRecord([](const CredentialData& d) { return d.verified; });
}
bool CredentialsImpl::getUserNameVerified() const {
    return readRecord([](const CredentialData& d) { return d.userNameVerified; });
}
bool CredentialsImpl::getNonLocal() const {
    return readRecord([](const CredentialData& d) { return d.nonLocal; });
}
// Depends on the mode: a stored password does not count while the mode asks for a token. The mutex
// keeps both tests on the same record.
bool CredentialsImpl::getIsEmpty() const {
    draxel::ScopedLock lock(mutex_);
    return getSecureAuthorizationValue().empty() || getUsername().empty();
}
bool CredentialsImpl::getPreviousVerified() const {
    return readRecord([](const CredentialData& d) { return d.previousVerified; });
}
std::int32_t CredentialsImpl::getExpiryTime() const {
    return readRecord([](const CredentialData& d) { return d.expiryTime; });
}
std::int32_t CredentialsImpl::getExpiresIn() const {
    return readRecord([](const CredentialData& d) { return d.expiresIn; });
}
bool CredentialsImpl::getIsPrimary() const {
    draxel::ScopedLock lock(mutex_);
    return isPrimary_;
}
bool CredentialsImpl::getIsTokenReuse() const {
    return readRecord([](const CredentialData& d) { return d.tokenReuse; });
}
// Tells whose record is in use: the own id when standing alone, the master's after a sync.
// Credential 7 following credential 3 returns 3 here, while getAuthenticatorId still returns 7.
std::uint32_t CredentialsImpl::getUseCredentialsFrom() const {
    // The record's id never changes after construction.
    return currentData()->authenticatorId;
}
bool CredentialsImpl::doesOAuthTokenNeedsRefresh() const {
    return readRecord([](const CredentialData& d) { return d.oAuthTokenNeedsRefresh; });
}
std::uint32_t CredentialsImpl::getMasterAuthenticatorId() const { return getUseCredentialsFrom(); }
// Tests the OAuth token whatever the current mode is, unlike getIsEmpty.
bool CredentialsImpl::hasEmptyOAuthCredentials() const {
    return readRecord([](const CredentialData& d) { return d.oAuthToken.empty() || d.username.empty(); });
}
bool CredentialsImpl::empty() const { return currentData()->empty(); }

// --- plain writers ------------------------------------------------------------

void CredentialsImpl::setUsername(const std::string& username) {
    // Held over the write and the log line, so clear() or a sync cannot change the record in
    // between. The verification flags stay as they are; the setCredentials overload without a name
    // flag is the one that resets them for a new name.
    draxel::ScopedLock lock(mutex_);
    writeRecord([&](CredentialData& d) { d.username = username; });
    DLOG_DEBUG(kLog, "username updated [" << toString() << "]");
}

// Takes the caller's string by reference in order to wipe it: afterwards it is empty and the
// password remains only in the secure string. The secure copy must come first, or zeros would be
// stored.
void CredentialsImpl::setPassword(std::string& clearText) {
    const draxel::SecureString secret(clearText);
    draxel::SecureStringUtils::DraxelZeroString(clearText);
    clearText.clear();
    writeRecord([&](CredentialData& d) { d.password = secret; });
}

// Leaves the secrets alone, so the authorization value switches to whichever secret the new mode
// selects, possibly an empty one. To change mode and secret together, use setCredentials.
void CredentialsImpl::setAuthorizationMode(Mode mode) {
    writeRecord([&](CredentialData& d) { d.authorizationMode = mode; });
}
void CredentialsImpl::setVerified(bool verified) {
    writeRecord([&](CredentialData& d) { d.verified = verified; });
}
void CredentialsImpl::setUserNameVerified(bool verified) {
    writeRecord([&](CredentialData& d) { d.userNameVerified = verified; });
}
void CredentialsImpl::setNonLocal(bool nonLocal) {
    writeRecord([&](CredentialData& d) { d.nonLocal = nonLocal; });
}
void CredentialsImpl::setExpiryTime(std::int32_t expiryTime) {
    writeRecord([&](CredentialData& d) { d.expiryTime = expiryTime; });
}
void CredentialsImpl::setExpiresIn(std::int32_t expiresIn) {
    writeRecord([&](CredentialData& d) { d.expiresIn = expiresIn; });
}
// Only marks the token; its value stays readable through the getters.
void CredentialsImpl::setOAuthTokenAsNeedingRefresh(bool needsRefresh) {
    writeRecord([&](CredentialData& d) { d.oAuthTokenNeedsRefresh = needsRefresh; });
    DLOG_DEBUG(kLog,
               "OAuthToken " << (needsRefresh ? "needs" : "doesn't need") << " to be refreshed: " << authenticatorId_);
}
void CredentialsImpl::setOAuthTokenCanReuse(bool canReuse) {
    writeRecord([&](CredentialData& d) { d.tokenReuse = canReuse; });
    DLOG_DEBUG(kLog, "OAuthToken is set to " << (canReuse ? "can-be-reused" : "cannot-be-reused"));
}

// --- notifying writers --------------------------------------------------------

void CredentialsImpl::setCredentialsLocked(const std::string& username, const draxel::SecureString& value,
                                           const draxel::SecureString& secondaryValue, Mode mode, bool verified,
                                           bool userNameVerified) {
    // Expects the caller to hold mutex_. Name, mode, secrets and flags all change within one
    // writeRecord call, so they are written to the same record as one step.
    writeRecord([&](CredentialData& d) {
        d.username = username;
        d.authorizationMode = mode;
        const draxel::SecureString none;
        // Each known mode clears the secrets of the others, so an old password does not outlive a
        // switch to a token. secondaryValue is used in OAuth mode and ignored elsewhere.
        switch (static_cast<std::int32_t>(mode)) {
            case CredentialsAuthorizationModeEnum::Password:
                d.password = value;
                d.oAuthToken = none;
                d.nubraToken = none;
                d.sipToken = none;
                break;
            case CredentialsAuthorizationModeEnum::Nubra_SSO:
                d.password = none;
                d.oAuthToken = none;
                d.nubraToken = value;
                d.sipToken = none;
                break;
            case CredentialsAuthorizationModeEnum::OAuth_SSO:
                d.password = none;
                d.oAuthToken = value;
                d.nubraToken = none;
                d.sipToken = secondaryValue;
                break;
            default:
                break;  // an unknown mode leaves every secret as it is
        }
        // Has to come before the next line overwrites the old state.
        d.previousVerified = d.verified;
        d.verified = verified;
        d.userNameVerified = userNameVerified;
    });
}

// Queues the comparison even if every value is the same as before; executeFireChanged then finds
// no difference and calls no observer.
void CredentialsImpl::setCredentials(const std::string& username, const draxel::SecureString& value,
                                     const draxel::SecureString& secondaryValue, Mode mode, bool verified,
                                     bool userNameVerified) {
    draxel::ScopedLock lock(mutex_);
    setCredentialsLocked(username, value, secondaryValue, mode, verified, userNameVerified);
    DLOG_INFO(kLog, "Credentials set [" << toString() << "]");
    fireOnCredentialChanged();
}

// Works out the name's verification when the caller does not give it. Verified credentials prove
// the name too; otherwise a known name keeps its flag and a new name loses it. If "amy" was
// verified, a call with "amy" and false keeps the flag true, and one with "bob" and false ends
// with it false.
void CredentialsImpl::setCredentials(const std::string& username, const draxel::SecureString& value,
                                     const draxel::SecureString& secondaryValue, Mode mode, bool verified) {
    draxel::ScopedLock lock(mutex_);
    bool userNameVerified = false;
    // Must run before the nested call, which overwrites the old name this comparison needs. The
    // mutex stays held across both, so the flag still fits the record when it is written.
    writeRecord([&](CredentialData& d) {
        if (d.username != username) {
            DLOG_DEBUG(kLog, "Username has changed, userVerified set to false");
            d.userNameVerified = false;
        }
        userNameVerified = verified ? true : d.userNameVerified;
    });
    setCredentials(username, value, secondaryValue, mode, verified, userNameVerified);
}

// Passes an empty secondary value, so in OAuth mode this overload also clears the stored SIP
// token.
void CredentialsImpl::setCredentials(const std::string& username, const draxel::SecureString& value, Mode mode,
                                     bool verified) {
    setCredentials(username, value, draxel::SecureString(), mode, verified);
}

// A successful check also verifies the name, while a failed one leaves the name's flag alone.
// Returns whether a flag changed. Repeating the same result changes nothing, announces nothing and
// leaves previousVerified as it was.
bool CredentialsImpl::VerifyCredentials(bool verified) {
    DLOG_DEBUG(kLog, "authenticatorId = " << authenticatorId_ << ", verified = " << boolText(verified));
    draxel::ScopedLock lock(mutex_);
    bool changed = false;
    writeRecord([&](CredentialData& d) {
        const bool userNameVerified = verified ? true : d.userNameVerified;
        if (d.verified == verified && d.userNameVerified == userNameVerified) {
            return;
        }
        d.previousVerified = d.verified;
        d.verified = verified;
        d.userNameVerified = userNameVerified;
        changed = true;
    });
    if (changed) {
        fireOnCredentialChanged();
    }
    return changed;
}

// Returns true if the name or a verification flag changed. The name's flag is dropped before
// VerifyCredentials runs, so a new name with `verified` true gets it back there, which counts as a
// change and queues the full comparison.
bool CredentialsImpl::VerifyCredentialsAndAlterUsername(std::string username, bool verified) {
    bool nameChanged = false;
    bool result = false;
    {
        draxel::ScopedLock lock(mutex_);
        writeRecord([&](CredentialData& d) {
            if (d.username != username) {
                DLOG_DEBUG(kLog, "Username has changed, userVerified set to false");
                d.username = username;
                d.userNameVerified = false;
                nameChanged = true;
            }
        });
        result = VerifyCredentials(verified);
    }
    if (!nameChanged) {
        return result;
    }
    // When the flags did change, the queued comparison also finds the new name, so firing here as
    // well would be redundant. Otherwise nothing was queued, and the name is announced directly on
    // the calling thread.
    if (!result) {
        fireOnUsernameChanged();  // observers are called outside the mutex
    }
    return true;
}

void CredentialsImpl::clear() {
    draxel::ScopedLock lock(mutex_);
    // A new record instead of emptying the current one, which may be shared: wiping it in place
    // would also wipe the master and its other followers. Credentials that shared the old record
    // keep it.
    data_ = std::make_shared<CredentialData>(authenticatorId_);
    // Dropped too, so that a later sync and its undoing cannot bring back credentials from before
    // the clear.
    preSyncData_.reset();
    synced_ = false;
    DLOG_DEBUG(kLog, "Credentials cleared [" << toString() << "]");
    fireOnCredentialChanged();
}

bool CredentialsImpl::setUseCredentialsFrom(std::shared_ptr<CredentialsImpl> master) {
    // The master's record is fetched before our own mutex is taken, and the
    // master is told of a change only after it is released: this credential
    // never holds its mutex while it waits for another one's, so two
    // credentials syncing towards each other never wait on each other.
    const DataPtr masterData = master ? master->currentData() : DataPtr();
    // Both flags are set under the mutex and acted on after its release.
    bool masterChanged = false;
    bool synced = false;
    // A lambda called on the spot, so each early return inside it releases the mutex before the
    // announcements at the end.
    const bool result = [&] {
        draxel::ScopedLock lock(mutex_);
        if (!master) {
            // Without a master and without an earlier sync there is nothing to undo, which counts
            // as success.
            if (!synced_) {
                return true;
            }
            DLOG_INFO(kLog, "Syncing " << authenticatorId_ << " to NULL master");
            DLOG_INFO(kLog, "Master credential empty and was previously synced - Disable previous syncing");
            DataPtr restored;
            // Undoing a sync prefers the own record saved when it began. If there was none, a new
            // one takes the name from the shared record and its password and verified state only
            // in password mode; tokens are not carried over.
            if (preSyncData_) {
                restored = std::move(preSyncData_);
                preSyncData_.reset();
            } else {
                // data_ is still the shared record here, so its lock is needed. The lock ends with
                // this block, before data_ is replaced below; that could release the last
                // reference to the record and destroy a lock still held.
                draxel::ScopedLock recordLock(data_->lock);
                const bool password = data_->authorizationMode == CredentialsAuthorizationModeEnum::Password;
                restored = std::make_shared<CredentialData>(authenticatorId_, data_->username,
                                                            password ? data_->password : draxel::SecureString(),
                                                            password ? data_->verified : false);
            }
            data_ = std::move(restored);
            synced_ = false;
            fireOnCredentialChanged();
            return true;
        }
        const std::uint32_t masterId = masterData->authenticatorId;
        // The id belongs to the record the master uses, not to the master object, so indirect
        // loops are caught as well. If 3 already follows 7 and 7 is told to follow 3, the record's
        // id is 7, equal to the own id, and the call fails.
        if (masterId == authenticatorId_) {
            DLOG_ERROR(kLog, "Trying to set a circular reference");
            return false;
        }
        // A record with id 0 is not followed, and one already shared needs no second sync. Both
        // return true without an announcement.
        if (masterId == 0 || masterData == data_) {
            return true;
        }
        DLOG_INFO(kLog, "Master credential not empty - syncing");
        DLOG_INFO(kLog,
                  "Syncing " << authenticatorId_ << " to master " << masterId << " as Master credential not empty");
        // Keeps a blank master from hiding credentials that this follower already has: the content
        // moves up into the master's record first, and both then share it.
        if (masterData->empty() && !data_->empty()) {
            DLOG_INFO(kLog, "in if statement");
            masterData->copyFrom(*data_);  // the master keeps its id and nonLocal flag
            masterChanged = true;
        }
        // Saved on the first sync only. When moving from one master to another, data_ is the
        // former master's record and must not replace the own one. An empty record is not saved.
        if (!synced_ && !data_->empty()) {
            DLOG_INFO(kLog, "saving pre-sync");
            preSyncData_ = data_;
        }
        data_ = masterData;
        synced_ = true;
        synced = true;
        return true;
    }();
    // Announced as before: the master's new content first, then the follower.
    if (masterChanged) master->fireOnCredentialChanged();
    // Queued for the follower only when it took over the master's record; refused and unchanged
    // calls stay silent.
    if (synced) fireOnCredentialChanged();
    return result;
}

// The flag belongs to this object rather than to the record, so credentials sharing a record each
// have their own. Setting the current value again does nothing.
void CredentialsImpl::setIsPrimary(bool isPrimary) {
    draxel::ScopedLock lock(mutex_);
    if (isPrimary == isPrimary_) {
        return;
    }
    isPrimary_ = isPrimary;
    std::shared_ptr<CredentialsImpl> self;
    try {
        // shared_from_this throws if no shared pointer owns the object, as during construction.
        // The flag is already changed by then; only the announcement is skipped.
        self = shared_from_this();
    } catch (const std::bad_weak_ptr&) {
        DLOG_ERROR(kLog, "setIsPrimary: credential not owned by a shared pointer, nothing announced");
        return;
    }
    // The task holds a strong reference, so the credential lives until the task is done. It fires
    // this one change without a comparison, and the fire member updates the snapshot, so a later
    // comparison does not repeat it.
    getFactory()->getServicesDispatcher()->enqueue(
        std::make_shared<ZarvikCoreUtils::FunctionTask>([self]() { self->fireOnIsPrimaryChanged(); }, "setIsPrimary"),
        true);
}

// Queues one comparison per call. If several writes come before the first one runs, that one
// reports their combined result and the later ones find nothing left to announce.
void CredentialsImpl::fireOnCredentialChanged() {
    draxel::ScopedLock lock(mutex_);
    std::shared_ptr<CredentialsImpl> self;
    try {
        self = shared_from_this();
    } catch (const std::bad_weak_ptr&) {
        DLOG_ERROR(kLog, "fireOnCredentialChanged: credential not owned by a shared pointer, nothing announced");
        return;
    }
    getFactory()->getServicesDispatcher()->enqueue(
        std::make_shared<ZarvikCoreUtils::FunctionTask>([self]() { self->executeFireChanged(); }, "executeFireChanged"),
        true);
}

// --- change comparison and fire members ----------------------------------------

template <typename Field>
bool CredentialsImpl::recordFieldDiffers(Field CredentialData::*field) const {
    // Locks the mutex, then the record, then the snapshot record; keep this order in new code that
    // needs more than one of them. The local pointer is declared before the record lock, so the
    // record outlives the lock on it.
    draxel::ScopedLock lock(mutex_);
    const DataPtr data = data_;
    draxel::ScopedLock recordLock(data->lock);
    draxel::ScopedLock lastLock(lastData_->lock);
    return !((*data).*field == (*lastData_).*field);
}

template <typename Field>
void CredentialsImpl::copyRecordField(Field CredentialData::*field) {
    // Brings a single field of the snapshot up to date under the same three locks as the
    // comparison. They are all released on return, before any observer runs.
    draxel::ScopedLock lock(mutex_);
    const DataPtr data = data_;
    draxel::ScopedLock recordLock(data->lock);
    draxel::ScopedLock lastLock(lastData_->lock);
    (*lastData_).*field = (*data).*field;
}

void CredentialsImpl::executeFireChanged() {
    // Each test below takes and releases its own locks, so none taken here is held while observers
    // run. For a named credential in password mode, storing a first password calls
    // OnSecurePasswordChanged, then OnSecureAuthorizationValueChanged, then OnIsEmptyChanged.
    EnsureUpdateAccess(true);
    DLOG_DEBUG(kLog, "");
    // Record fields first, then the computed values, each in this fixed order.
    if (recordFieldDiffers(&CredentialData::username)) fireOnUsernameChanged();
    if (recordFieldDiffers(&CredentialData::password)) fireOnPasswordChanged();
    if (recordFieldDiffers(&CredentialData::oAuthToken)) fireOnOAuthTokenChanged();
    if (recordFieldDiffers(&CredentialData::nubraToken)) fireOnNubraTokenChanged();
    if (recordFieldDiffers(&CredentialData::sipToken)) fireOnSIPTokenChanged();
    if (recordFieldDiffers(&CredentialData::authorizationMode)) fireOnAuthorizationModeChanged();
    if (recordFieldDiffers(&CredentialData::verified)) fireOnVerifiedChanged();
    if (recordFieldDiffers(&CredentialData::userNameVerified)) fireOnUserNameVerifiedChanged();
    if (recordFieldDiffers(&CredentialData::nonLocal)) fireOnNonLocalChanged();
    // Compared as a flag of its own: switching reuse leaves the stored sipToken unchanged, and its
    // effect on the SIP value shows in OAuth mode through the secondary authorization value below.
    if (recordFieldDiffers(&CredentialData::tokenReuse)) fireOnTokenReuseChanged();

    // `last` names the snapshot field, read under the lock.
    auto differs = [this](auto current, auto last) {
        // The getter called below locks mutex_ again on the same thread; holding it here keeps the
        // current value and the snapshot value from changing between the two reads.
        draxel::ScopedLock lock(mutex_);
        return !((this->*current)() == this->*last);
    };
    if (differs(&CredentialsImpl::getAuthenticatorId, &CredentialsImpl::lastAuthenticatorId_))
        fireOnAuthenticatorIdChanged();
    // This is where starting or ending a sync shows, because the record in use then carries
    // another id.
    if (differs(&CredentialsImpl::getUseCredentialsFrom, &CredentialsImpl::lastUseCredentialsFrom_))
        fireOnUseCredentialsFromChanged();
    if (differs(&CredentialsImpl::getIsSSOEnabled, &CredentialsImpl::lastIsSSOEnabled_)) fireOnIsSSOEnabledChanged();
    if (differs(&CredentialsImpl::getSecureAuthorizationValue, &CredentialsImpl::lastAuthorizationValue_)) {
        fireOnAuthorizationValueChanged();
    }
    if (differs(&CredentialsImpl::getSecureSecondaryAuthorizationValue,
                &CredentialsImpl::lastSecondaryAuthorizationValue_)) {
        fireOnSecondaryAuthorizationValueChanged();
    }
    if (differs(&CredentialsImpl::getIsEditable, &CredentialsImpl::lastIsEditable_)) fireOnIsEditableChanged();
    if (differs(&CredentialsImpl::getSynced, &CredentialsImpl::lastSynced_)) fireOnSyncedChanged();
    if (differs(&CredentialsImpl::getIsEmpty, &CredentialsImpl::lastIsEmpty_)) fireOnIsEmptyChanged();
    if (differs(&CredentialsImpl::getIsPrimary, &CredentialsImpl::lastIsPrimary_)) fireOnIsPrimaryChanged();
}

// The snapshot field is updated before the observers are called. An observer that causes a further
// comparison then does not get the same change a second time.
#define ZARVIK_CREDENTIALS_FIRE_FIELD(member, field, callback)              \
    void CredentialsImpl::member() {                                        \
        EnsureUpdateAccess(true);                                           \
        DLOG_DEBUG(kLog, "");                                               \
        copyRecordField(&CredentialData::field);                            \
        fireObservers<CredentialsObserver>(&CredentialsObserver::callback); \
    }

// Each line ties a fire member to its record field and observer callback. A new announced field
// needs a line here and a test in executeFireChanged. The second macro does the same for computed
// values, storing the getter's result under the mutex and calling observers after releasing it.
ZARVIK_CREDENTIALS_FIRE_FIELD(fireOnUsernameChanged, username, OnUsernameChanged)
ZARVIK_CREDENTIALS_FIRE_FIELD(fireOnPasswordChanged, password, OnSecurePasswordChanged)
ZARVIK_CREDENTIALS_FIRE_FIELD(fireOnOAuthTokenChanged, oAuthToken, OnSecureOAuthTokenChanged)
ZARVIK_CREDENTIALS_FIRE_FIELD(fireOnNubraTokenChanged, nubraToken, OnSecureNubraTokenChanged)
ZARVIK_CREDENTIALS_FIRE_FIELD(fireOnSIPTokenChanged, sipToken, OnSecureSIPTokenChanged)
ZARVIK_CREDENTIALS_FIRE_FIELD(fireOnAuthorizationModeChanged, authorizationMode, OnAuthorizationModeChanged)
ZARVIK_CREDENTIALS_FIRE_FIELD(fireOnVerifiedChanged, verified, OnVerifiedChanged)
ZARVIK_CREDENTIALS_FIRE_FIELD(fireOnUserNameVerifiedChanged, userNameVerified, OnUserNameVerifiedChanged)
ZARVIK_CREDENTIALS_FIRE_FIELD(fireOnNonLocalChanged, nonLocal, OnNonLocalChanged)
ZARVIK_CREDENTIALS_FIRE_FIELD(fireOnTokenReuseChanged, tokenReuse, OnIsTokenReuseChanged)
#undef ZARVIK_CREDENTIALS_FIRE_FIELD

#define ZARVIK_CREDENTIALS_FIRE_VALUE(member, last, getter, callback)       \
    void CredentialsImpl::member() {                                        \
        EnsureUpdateAccess(true);                                           \
        DLOG_DEBUG(kLog, "");                                               \
        {                                                                   \
            draxel::ScopedLock lock(mutex_);                                \
            (last) = getter();                                              \
        }                                                                   \
        fireObservers<CredentialsObserver>(&CredentialsObserver::callback); \
    }

ZARVIK_CREDENTIALS_FIRE_VALUE(fireOnAuthenticatorIdChanged, lastAuthenticatorId_, getAuthenticatorId,
                              OnAuthenticatorIdChanged)
ZARVIK_CREDENTIALS_FIRE_VALUE(fireOnUseCredentialsFromChanged, lastUseCredentialsFrom_, getUseCredentialsFrom,
                              OnUseCredentialsFromChanged)
ZARVIK_CREDENTIALS_FIRE_VALUE(fireOnIsSSOEnabledChanged, lastIsSSOEnabled_, getIsSSOEnabled, OnIsSSOEnabledChanged)
ZARVIK_CREDENTIALS_FIRE_VALUE(fireOnAuthorizationValueChanged, lastAuthorizationValue_, getSecureAuthorizationValue,
                              OnSecureAuthorizationValueChanged)
ZARVIK_CREDENTIALS_FIRE_VALUE(fireOnSecondaryAuthorizationValueChanged, lastSecondaryAuthorizationValue_,
                              getSecureSecondaryAuthorizationValue, OnSecureSecondaryAuthorizationValueChanged)
ZARVIK_CREDENTIALS_FIRE_VALUE(fireOnIsEditableChanged, lastIsEditable_, getIsEditable, OnIsEditableChanged)
ZARVIK_CREDENTIALS_FIRE_VALUE(fireOnSyncedChanged, lastSynced_, getSynced, OnSyncedChanged)
ZARVIK_CREDENTIALS_FIRE_VALUE(fireOnIsEmptyChanged, lastIsEmpty_, getIsEmpty, OnIsEmptyChanged)
ZARVIK_CREDENTIALS_FIRE_VALUE(fireOnIsPrimaryChanged, lastIsPrimary_, getIsPrimary, OnIsPrimaryChanged)
#undef ZARVIK_CREDENTIALS_FIRE_VALUE

}  // namespace DraxelUnified
