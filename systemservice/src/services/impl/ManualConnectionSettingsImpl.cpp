/*
 * Presents the manual sign-in choice as three layers of business objects: the settings object
 * lists authenticators, an authenticator hands out one entry for each of its keys, and an entry
 * reads and writes one configuration key. Setting values are not cached in these objects; reads
 * and writes go to the configuration service, so separate entry objects made for the same key work
 * on the same value. Picking a different authenticator first resets the keys of the one being
 * left, then stores the new id, and tells the observers last.
 */
#include "ManualConnectionSettingsImpl.h"

#include <utility>

#include "StartupHandlerImpl.h"
#include "configservice/ConfigService.h"
#include "servicesframework/UnifiedFactory.h"
#include "systemservice/records/AuthenticatorInfoImpl.h"
#include "systemservice/records/ConnectionSettingsEntryImpl.h"
#include "zarvikcoreutils/StringUtils.h"

namespace DraxelUnified {

namespace {

// Holds the id of the chosen authenticator as text; text that reads as 0 counts as no selection.
const wchar_t kSelectedAuthenticatorKey[] = L"ManuallySelectedAuthenticator";

// Looked up afresh on every use: the configuration service may be replaced.
std::shared_ptr<ConfigService> configService(const std::shared_ptr<UnifiedFactory>& factory) {
    // Without a factory the result is null, so callers test the pointer before they use it.
    return factory ? factory->getService<ConfigService>() : nullptr;
}

}  // namespace

// --- one setting -----------------------------------------------------------------

ConnectionSettingsEntryImpl::ConnectionSettingsEntryImpl(std::shared_ptr<UnifiedFactory> factory,
                                                         AuthenticatorKeyInfo keyInfo)
    : UnifiedBusinessObjectImpl(std::move(factory), false, className),
      displayName_(std::move(keyInfo.displayName)),
      configKey_(std::move(keyInfo.configKey)),
      mandatory_(keyInfo.mandatory) {}

std::string ConnectionSettingsEntryImpl::getDisplayName() const { return displayName_; }

bool ConnectionSettingsEntryImpl::getMandatory() const { return mandatory_; }

// Without a configuration service this gives an empty string, which a caller cannot tell from a
// key whose value is empty.
std::string ConnectionSettingsEntryImpl::getValue() const {
    auto service = configService(getFactory());
    if (!service) {
        return std::string();
    }
    return ZarvikCoreUtils::toString(service->getConfig(ZarvikCoreUtils::toWideString(configKey_))->getValue());
}

void ConnectionSettingsEntryImpl::setValue(const std::string& value) {
    if (auto service = configService(getFactory())) {
        service->setConfig(ZarvikCoreUtils::toWideString(configKey_), ZarvikCoreUtils::toWideString(value));
    }
    // Sent without comparing the old value with the new one, and also when no service was there to
    // store it, so an observer should read the value again instead of assuming that it changed.
    fireOnInfoChanged();
}

// Sends no notification itself; setUseDefaultConnectionSettings, which calls this for each key,
// announces the change once for the whole authenticator.
void ConnectionSettingsEntryImpl::clearValue() {
    if (auto service = configService(getFactory())) {
        service->resetConfig(ZarvikCoreUtils::toWideString(configKey_));
    }
}

// Goes by the override mark of the key, not by comparing texts. With no configuration service
// nothing can be overridden, so the answer is true.
bool ConnectionSettingsEntryImpl::isDefaultValue() {
    auto service = configService(getFactory());
    if (!service) {
        return true;
    }
    return !service->getConfig(ZarvikCoreUtils::toWideString(configKey_))->getisOverridden();
}

void ConnectionSettingsEntryImpl::addObserver(std::weak_ptr<ConnectionSettingEntryObserver> observer) {
    // The base class takes observers by their base type, so the pointer is locked, upcast and made
    // weak again. The result shares ownership data with the caller's pointer and does not keep the
    // observer alive; one that is already gone becomes an empty pointer.
    UnifiedBusinessObjectImpl::addObserver(std::weak_ptr<UnifiedBusinessObjectObserver>(observer.lock()));
}

void ConnectionSettingsEntryImpl::removeObserver(std::weak_ptr<ConnectionSettingEntryObserver> observer) {
    UnifiedBusinessObjectImpl::removeObserver(std::weak_ptr<UnifiedBusinessObjectObserver>(observer.lock()));
}

std::shared_ptr<ConnectionSettingEntryNotifiers> ConnectionSettingsEntryImpl::getConnectionSettingEntryNotifiers() {
    // Has to come before notifiers() is read. The cast then brings the generic notifier object
    // back to the type of this class, and gives null if it is of another type.
    initNotifiers();
    return std::dynamic_pointer_cast<ConnectionSettingEntryNotifiers>(notifiers());
}

// --- one authenticator -----------------------------------------------------------

AuthenticatorInfoImpl::AuthenticatorInfoImpl(std::shared_ptr<UnifiedFactory> factory, unsigned int authenticatorId)
    : UnifiedBusinessObjectImpl(std::move(factory), false, className), authenticatorId_(authenticatorId) {}

std::uint32_t AuthenticatorInfoImpl::getAuthenticatorId() const {
    EnsureUpdateAccess(true);
    return authenticatorId_;
}

std::string AuthenticatorInfoImpl::getDisplayName() const {
    EnsureUpdateAccess(true);
    return getFactory()->getAuthenticatorDisplayName(authenticatorId_);
}

// True only while none of the authenticator's keys is overridden. An unknown authenticator, or one
// without keys, therefore counts as using the defaults.
bool AuthenticatorInfoImpl::getUseDefaultConnectionSettings() const {
    auto authenticator = getFactory()->getAuthenticator(authenticatorId_);
    if (!authenticator) {
        return true;
    }
    bool result = true;
    for (const auto& keyInfo : authenticator->GetAuthenticatorKeys()) {
        // One overridden key settles the answer: with keys that are default, overridden, default,
        // the third is not looked up.
        if (!result) {
            break;
        }
        // A temporary entry is enough, because the value and its override mark live in the
        // configuration and not in the entry.
        ConnectionSettingsEntryImpl entry(getFactory(), keyInfo);
        result = entry.isDefaultValue();
    }
    return result;
}

void AuthenticatorInfoImpl::setUseDefaultConnectionSettings(bool useDefault) {
    EnsureUpdateAccess(true);
    if (auto authenticator = getFactory()->getAuthenticator(authenticatorId_)) {
        for (const auto& keyInfo : authenticator->GetAuthenticatorKeys()) {
            ConnectionSettingsEntryImpl entry(getFactory(), keyInfo);
            if (useDefault) {
                entry.clearValue();
            } else {
                // Writes the value now in effect back to its own key, so the text stays the same
                // but is set explicitly. An authenticator without keys has nothing to write and
                // still reports defaults afterwards.
                entry.setValue(entry.getValue());
            }
        }
    }
    // Sent once after the last key is handled, so observers do not see a half-changed set through
    // this notification.
    fireOnUseDefaultConnectionSettingsChanged();
}

// Each call builds new entry objects, so an observer added to an entry from an earlier call is not
// attached to the new one. The list is never null, and it is empty for an unknown authenticator.
AuthenticatorInfoImpl::EntryList AuthenticatorInfoImpl::getConnectionSettings() const {
    EnsureUpdateAccess(true);
    auto entries = std::make_shared<std::vector<std::shared_ptr<ConnectionSettingEntry>>>();
    if (auto authenticator = getFactory()->getAuthenticator(authenticatorId_)) {
        for (const auto& keyInfo : authenticator->GetAuthenticatorKeys()) {
            entries->push_back(std::make_shared<ConnectionSettingsEntryImpl>(getFactory(), keyInfo));
        }
    }
    return entries;
}

void AuthenticatorInfoImpl::fireOnUseDefaultConnectionSettingsChanged() {
    fireObservers(&AuthenticatorInfoObserver::OnUseDefaultConnectionSettingsChanged);
}

void AuthenticatorInfoImpl::addObserver(std::weak_ptr<AuthenticatorInfoObserver> observer) {
    UnifiedBusinessObjectImpl::addObserver(std::weak_ptr<UnifiedBusinessObjectObserver>(observer.lock()));
}

void AuthenticatorInfoImpl::removeObserver(std::weak_ptr<AuthenticatorInfoObserver> observer) {
    UnifiedBusinessObjectImpl::removeObserver(std::weak_ptr<UnifiedBusinessObjectObserver>(observer.lock()));
}

std::shared_ptr<AuthenticatorInfoNotifiers> AuthenticatorInfoImpl::getAuthenticatorInfoNotifiers() {
    initNotifiers();
    return std::dynamic_pointer_cast<AuthenticatorInfoNotifiers>(notifiers());
}

// --- the settings ----------------------------------------------------------------

ManualConnectionSettingsImpl::ManualConnectionSettingsImpl(std::shared_ptr<UnifiedFactory> factory,
                                                           std::shared_ptr<StartupHandler> startupHandler)
    : UnifiedBusinessObjectImpl(std::move(factory), false, className),
      startupHandler_(std::dynamic_pointer_cast<StartupHandlerImpl>(startupHandler)) {}

ManualConnectionSettingsImpl::InfoList ManualConnectionSettingsImpl::getSelectableAuthenticators() const {
    // Holds the old list while the member is replaced, so its objects can be reused. A caller
    // still holding that list keeps it unchanged, because the new ids go into a new vector.
    const InfoList previous = selectable_;
    selectable_ = std::make_shared<std::vector<std::shared_ptr<AuthenticatorInfo>>>();
    // Without a start-up handler nothing is selectable.
    if (startupHandler_) {
        const auto ids = startupHandler_->GetSelectableAuthenticators();
        if (ids) {
            for (unsigned int id : *ids) {
                // If the old list held 1200 and 1201 and the handler now gives 1201 and 1202, then
                // 1201 keeps its object and observers, 1202 gets a new one, and 1200 drops out.
                selectable_->push_back(findOrCreateAuthenticatorInfo(previous, id));
            }
        }
    }
    return selectable_;
}

std::shared_ptr<AuthenticatorInfo> ManualConnectionSettingsImpl::findOrCreateAuthenticatorInfo(const InfoList& list,
                                                                                               unsigned int id) const {
    // The list is null on the first rebuild, when every id gets a new object.
    if (list) {
        for (const auto& info : *list) {
            if (info && info->getAuthenticatorId() == id) {
                return info;
            }
        }
    }
    return std::make_shared<AuthenticatorInfoImpl>(getFactory(), id);
}

// Rebuilds the selectable list as a side effect before it searches.
std::shared_ptr<AuthenticatorInfo> ManualConnectionSettingsImpl::getAuthenticatorInfo(unsigned int id) const {
    const InfoList list = getSelectableAuthenticators();
    for (const auto& info : *list) {
        if (info && info->getAuthenticatorId() == id) {
            return info;
        }
    }
    // This object is not added to the list, so two calls for an unlisted id return two different
    // objects. Compare ids, not pointers.
    return std::make_shared<AuthenticatorInfoImpl>(getFactory(), id);
}

std::shared_ptr<AuthenticatorInfo> ManualConnectionSettingsImpl::getSelectedAuthenticator() const {
    auto service = configService(getFactory());
    if (!service) {
        return nullptr;
    }
    const std::wstring text = service->getConfig(kSelectedAuthenticatorKey)->getValue();
    // Only a positive decimal number selects: the number reader would take
    // "-5" as 2^32 - 5.
    const std::wstring trimmed = ZarvikCoreUtils::trimleft(text);
    // "1200" gives 1200, while "0" and "-5" both give 0, which stands for no selection; an
    // authenticator with id 0 could not be selected.
    const unsigned int id = (!trimmed.empty() && trimmed[0] == L'-') ? 0 : ZarvikCoreUtils::toUnsignedInt(text, 0);
    if (id == 0) {
        return nullptr;
    }
    return getAuthenticatorInfo(id);
}

void ManualConnectionSettingsImpl::setSelectedAuthenticator(const std::shared_ptr<AuthenticatorInfo>& info) {
    auto service = configService(getFactory());
    if (info) {
        // Must be read before the new id is stored: it comes from the same key, and afterwards it
        // would name the new authenticator, leaving the old one's settings in place.
        const auto current = getSelectedAuthenticator();
        // Only leaving an authenticator clears its settings; the same id
        // reached through another object is no change of authenticator.
        if (current && current->getAuthenticatorId() != info->getAuthenticatorId()) {
            current->setUseDefaultConnectionSettings(true);
        }
        if (service) {
            service->setConfig(kSelectedAuthenticatorKey, ZarvikCoreUtils::toWideString(info->getAuthenticatorId()));
        }
    } else {
        if (service) {
            service->resetConfig(kSelectedAuthenticatorKey);
        }
        const InfoList list = getSelectableAuthenticators();
        // Covers the whole list, not just the authenticator that was selected, and each one
        // notifies its own observers before the selection change is announced.
        for (const auto& listed : *list) {
            listed->setUseDefaultConnectionSettings(true);
        }
    }
    // Comes after the key is written, so an observer that asks for the selection gets the new one.
    // Selecting the same id again also notifies.
    fireOnSelectedAuthenticatorChanged();
}

void ManualConnectionSettingsImpl::fireOnSelectedAuthenticatorChanged() {
    fireObservers(&ManualConnectionSettingsObserver::OnSelectedAuthenticatorChanged);
}

void ManualConnectionSettingsImpl::addObserver(std::weak_ptr<ManualConnectionSettingsObserver> observer) {
    UnifiedBusinessObjectImpl::addObserver(std::weak_ptr<UnifiedBusinessObjectObserver>(observer.lock()));
}

void ManualConnectionSettingsImpl::removeObserver(std::weak_ptr<ManualConnectionSettingsObserver> observer) {
    UnifiedBusinessObjectImpl::removeObserver(std::weak_ptr<UnifiedBusinessObjectObserver>(observer.lock()));
}

std::shared_ptr<ManualConnectionSettingsNotifiers>
ManualConnectionSettingsImpl::getManualConnectionSettingsNotifiers() {
    initNotifiers();
    return std::dynamic_pointer_cast<ManualConnectionSettingsNotifiers>(notifiers());
}

}  // namespace DraxelUnified
