/*
 * Exposes an item and a service to callers that know members only by name and parameters. Each
 * reflector fills its property and method collections on construction, wiring every entry to the
 * live object through a weak pointer while the reflector itself holds the strong one. A call is
 * meant to run in two steps: acceptsParameters tests number and type through onlyParameter, then
 * setValue or invoke takes the value out without testing again. Changes store first and fire
 * second, so a listener that reads back sees the new state. registerScriptReflectors has to run
 * before ReflectorFactory can make these reflectors.
 */
#include "ScriptReflectors.h"

#include "reflectiontest/ScriptItemNotifiersImpl.h"
#include "reflectiontest/ScriptServiceNotifiersImpl.h"
#include "servicesframework/reflection/ReflectionTypeConversion.h"
#include "servicesframework/reflection/ReflectorFactory.h"

namespace scripttest {

namespace {

// A plain value property: reads through `get`, sets through `set` (which
// stores and fires), accepts exactly one parameter carrying a T.
template <typename T>
class ValueProperty : public NonListProperty {
public:
    // The two flags go together across the properties here: false, true for those that take a new
    // value, true, false for those whose acceptsParameters refuses everything.
    ValueProperty(const std::string& type, const std::string& name, std::shared_ptr<PropertyNotifier> notifier,
                  std::function<T()> get, std::function<void(const T&)> set)
        : NonListProperty(type, name, false, true, std::move(notifier)), get_(std::move(get)), set_(std::move(set)) {}

    // Calls the getter afresh each time, so the result reflects the object at the moment of the
    // call, not at registration.
    std::shared_ptr<ReturnValue> getValue() override {
        return std::make_shared<TypedReturnValue<T>>(getType(), get_());
    }
    // The match is on the exact T, because onlyParameter casts to ActualParameter<T>: a property
    // of int refuses a parameter carrying a std::string, and a null collection or one with two
    // entries is refused too.
    bool acceptsParameters(std::shared_ptr<ParametersCollection> parameters) override {
        return onlyParameter<T>(parameters) != nullptr;
    }
    // Call only after acceptsParameters has answered true for the same collection, since the
    // pointer from onlyParameter is dereferenced directly. Notification is the job of set_;
    // nothing is fired here.
    std::shared_ptr<ReturnValue> setValue(std::shared_ptr<ParametersCollection> parameters) override {
        set_(onlyParameter<T>(parameters)->value);
        return nullptr;
    }

private:
    std::function<T()> get_;
    std::function<void(const T&)> set_;
};

// ScriptService.Owner: read-only, answers the owning item.
class OwnerProperty : public NonListProperty {
public:
    explicit OwnerProperty(std::shared_ptr<ScriptServiceImpl> service)
        : NonListProperty("ScriptItem", "Owner", true, false,
                          service->getScriptServiceNotifiers()->getOwnerNotifier()),
          service_(service) {}
    // Once the service is gone this still answers a ReturnValue, one that wraps a null object.
    std::shared_ptr<ReturnValue> getValue() override {
        auto service = service_.lock();
        return std::make_shared<ObjectReturnValue>("ScriptItem", service ? service->getOwner() : nullptr);
    }
    bool acceptsParameters(std::shared_ptr<ParametersCollection>) override { return false; }
    std::shared_ptr<ReturnValue> setValue(std::shared_ptr<ParametersCollection>) override { return nullptr; }

private:
    // Weak, so a property that outlives its reflector does not prolong the life of the service.
    std::weak_ptr<ScriptServiceImpl> service_;
};

// ScriptService.Codes: a list of plain values. Subscribers hear the reset
// flag and the numbers of added and removed codes.
class CodesProperty : public ListProperty {
public:
    explicit CodesProperty(std::shared_ptr<ScriptServiceImpl> service)
        : ListProperty("list(unsigned int)", "Codes", false, true), service_(service) {}
    // A service that is gone is reported as a null list, which CodesReturnValue prints as empty
    // text, just like a list without elements.
    std::shared_ptr<ReturnValue> getValue() override {
        auto service = service_.lock();
        return std::make_shared<CodesReturnValue>(service ? service->getCodes() : nullptr);
    }
    bool acceptsParameters(std::shared_ptr<ParametersCollection> parameters) override {
        return onlyParameter<std::shared_ptr<std::vector<unsigned int>>>(parameters) != nullptr;
    }
    std::shared_ptr<ReturnValue> setValue(std::shared_ptr<ParametersCollection> parameters) override {
        if (auto service = service_.lock()) {
            auto codes = onlyParameter<std::shared_ptr<std::vector<unsigned int>>>(parameters)->value;
            // The old list has to be fetched before setCodes replaces it, because fireCodes needs
            // both the new and the previous one.
            auto old = service->getCodes();
            service->setCodes(codes);
            service->fireCodes(codes, old);
        }
        return nullptr;
    }
    std::weak_ptr<PropertyNotifierConnection> subscribe(std::function<void(bool, int, int)> function) override {
        auto service = service_.lock();
        if (!service) {
            // An empty weak pointer: locking it yields null, which tells the caller that no
            // connection was made.
            return {};
        }
        using List = std::shared_ptr<std::vector<std::uint32_t>>;
        return service->getScriptServiceNotifiers()->getCodesNotifier()->connect(
            [function](bool reset, List added, List removed) {
                // Either list may be null and then counts as 0. For example, a reset with three
                // added codes and a null removed list arrives as (true, 3, 0).
                function(reset, added ? static_cast<int>(added->size()) : 0,
                         removed ? static_cast<int>(removed->size()) : 0);
            });
    }

private:
    std::weak_ptr<ScriptServiceImpl> service_;
};

// ScriptService.Items: a list of objects. Subscribers hear the reset flag,
// the numbers of added and removed items and the list's new size.
class ItemsProperty : public MutableListProperty {
public:
    explicit ItemsProperty(std::shared_ptr<ScriptServiceImpl> service)
        : MutableListProperty("list(ScriptItem)", "Items", true, false), service_(service) {}
    // Answers the number of items as an "int", not the items themselves; a missing service or a
    // null list gives 0.
    std::shared_ptr<ReturnValue> getValue() override {
        auto service = service_.lock();
        auto items = service ? service->getItems() : nullptr;
        return std::make_shared<TypedReturnValue<int>>("int", items ? static_cast<int>(items->size()) : 0);
    }
    bool acceptsParameters(std::shared_ptr<ParametersCollection>) override { return false; }
    std::shared_ptr<ReturnValue> setValue(std::shared_ptr<ParametersCollection>) override { return nullptr; }
    std::weak_ptr<PropertyNotifierConnection> subscribe(std::function<void(bool, int, int, int)> function) override {
        auto service = service_.lock();
        if (!service) {
            return {};
        }
        using List = std::shared_ptr<std::vector<std::shared_ptr<ScriptItem>>>;
        // The callback captures this weak pointer because a strong one would let a mere
        // subscription keep the service alive.
        std::weak_ptr<ScriptServiceImpl> weak = service;
        return service->getScriptServiceNotifiers()->getItemsNotifier()->connect(
            [function, weak](bool reset, List added, List removed) {
                auto owner = weak.lock();
                // The size is read when the callback runs, so the service must already hold its
                // new list when the notification is fired; otherwise the fourth number would be
                // the old size.
                auto items = owner ? owner->getItems() : nullptr;
                function(reset, added ? static_cast<int>(added->size()) : 0,
                         removed ? static_cast<int>(removed->size()) : 0,
                         items ? static_cast<int>(items->size()) : 0);
            });
    }

private:
    std::weak_ptr<ScriptServiceImpl> service_;
};

// Wraps a plain value and returns it as the base type that FunctionMethod::Invoke expects. The
// callers spell out T, since a string literal would otherwise be deduced as const char*.
template <typename T>
std::shared_ptr<ReturnValue> typed(const std::string& type, T value) {
    return std::make_shared<TypedReturnValue<T>>(type, std::move(value));
}

}  // namespace

// The returned sentence is separate from the stored name: rename("box") stores "box" and answers
// "renamed to box".
std::string ScriptItemImpl::rename(const std::string& name) {
    setName(name);
    fireName();
    return "renamed to " + name;
}

// Turns the number into a name and leaves the rank alone: rename(7) stores "item 7", fires the
// name change and answers "numbered 7".
std::string ScriptItemImpl::rename(int number) {
    setName("item " + std::to_string(number));
    fireName();
    return "numbered " + std::to_string(number);
}

std::string ObjectReturnValue::getValueAsString() {
    return ReflectionTypeConversion::ToStringConversions::objectReturnTypeAsString(object_);
}

// Gives access to the members of the returned object, so a caller can go on from the service's
// Owner to the item's own properties and methods.
std::shared_ptr<Reflector> ObjectReturnValue::getReflector() { return ReflectorFactory::GetReflector(object_); }

std::string CodesReturnValue::getValueAsString() {
    std::string text;
    if (codes_) {
        for (auto code : *codes_) {
            // The separator depends on the text so far, which is empty only before the first code
            // because to_string never yields an empty string. Codes 4, 5, 6 become "4", "4;5",
            // "4;5;6".
            text += (text.empty() ? "" : ";") + std::to_string(code);
        }
    }
    return text;
}

// The item must not be null, as its notifiers are fetched at once. The lambdas below lock their
// weak pointer without a test and so rely on item_ keeping the item alive while they are used.
ScriptItemReflector::ScriptItemReflector(std::shared_ptr<ScriptItemImpl> item) : item_(item) {
    std::weak_ptr<ScriptItemImpl> weak = item;
    auto notifiers = item->getScriptItemNotifiers();
    Properties()->addProperty(std::make_shared<ValueProperty<std::string>>(
        "std::string", "Name", notifiers->getNameNotifier(), [weak] { return weak.lock()->getName(); },
        [weak](const std::string& v) {
            weak.lock()->setName(v);
            weak.lock()->fireName();
        }));
    Properties()->addProperty(std::make_shared<ValueProperty<int>>(
        "int", "Rank", notifiers->getRankNotifier(), [weak] { return weak.lock()->getRank(); },
        [weak](const int& v) {
            weak.lock()->setRank(v);
            weak.lock()->fireRank();
        }));
    Properties()->addProperty(std::make_shared<ValueProperty<draxel::SecureString>>(
        "draxel::SecureString", "Token", notifiers->getTokenNotifier(), [weak] { return weak.lock()->getToken(); },
        [weak](const draxel::SecureString& v) {
            weak.lock()->setToken(v);
            weak.lock()->fireToken();
        }));

    // Overloads in order: text, int, and a second text overload that the
    // first one always shadows.
    Methods()->addMethod(std::make_shared<FunctionMethod>(
        "std::string", "std::string name", "rename",
        [](const std::shared_ptr<ParametersCollection>& p) { return onlyParameter<std::string>(p) != nullptr; },
        [weak](const std::shared_ptr<ParametersCollection>& p) {
            // The std::string argument selects the text overload of ScriptItemImpl::rename; the
            // int entry below reaches the other one the same way.
            return typed<std::string>("std::string", weak.lock()->rename(onlyParameter<std::string>(p)->value));
        }));
    Methods()->addMethod(std::make_shared<FunctionMethod>(
        "std::string", "int number", "rename",
        [](const std::shared_ptr<ParametersCollection>& p) { return onlyParameter<int>(p) != nullptr; },
        [weak](const std::shared_ptr<ParametersCollection>& p) {
            return typed<std::string>("std::string", weak.lock()->rename(onlyParameter<int>(p)->value));
        }));
    // Accepts exactly what the first entry accepts but never touches the item. Its fixed answer
    // makes it visible if the lookup ever picks this entry, so keep it behind the first.
    Methods()->addMethod(std::make_shared<FunctionMethod>(
        "std::string", "std::string name", "rename",
        [](const std::shared_ptr<ParametersCollection>& p) { return onlyParameter<std::string>(p) != nullptr; },
        [](const std::shared_ptr<ParametersCollection>&) {
            return typed<std::string>("std::string", "shadowed overload");
        }));
}

// Typed as the ScriptItem interface on purpose: adopt looks for
// ActualParameter<std::shared_ptr<ScriptItem>>, and a parameter typed with ScriptItemImpl would be
// an unrelated class that its cast rejects.
std::shared_ptr<FormalParameter> ScriptItemReflector::makeActualParameter() {
    return std::make_shared<ActualParameter<std::shared_ptr<ScriptItem>>>("ScriptItem", "", item_);
}

// The service must not be null, because OwnerProperty asks it for its notifiers during
// construction. service_ then keeps it alive for the weak pointers in the properties and methods.
ScriptServiceReflector::ScriptServiceReflector(std::shared_ptr<ScriptServiceImpl> service) : service_(service) {
    std::weak_ptr<ScriptServiceImpl> weak = service;
    Properties()->addProperty(std::make_shared<OwnerProperty>(service));
    Properties()->addProperty(std::make_shared<CodesProperty>(service));
    Properties()->addProperty(std::make_shared<ItemsProperty>(service));

    // A method without result.
    Methods()->addMethod(std::make_shared<FunctionMethod>(
        "void", "", "reset",
        [](const std::shared_ptr<ParametersCollection>& p) { return !p || p->size() == 0; },
        [weak](const std::shared_ptr<ParametersCollection>&) -> std::shared_ptr<ReturnValue> {
            weak.lock()->reset();
            return nullptr;
        }));
    // Takes an item (built from the "object" type) as the new owner.
    Methods()->addMethod(std::make_shared<FunctionMethod>(
        "void", "ScriptItem owner", "adopt",
        [](const std::shared_ptr<ParametersCollection>& p) {
            return onlyParameter<std::shared_ptr<ScriptItem>>(p) != nullptr;
        },
        [weak](const std::shared_ptr<ParametersCollection>& p) -> std::shared_ptr<ReturnValue> {
            // Locked once and held, so the same service stays alive through storing the owner,
            // firing the change and reading the owner back.
            auto service = weak.lock();
            service->setOwner(onlyParameter<std::shared_ptr<ScriptItem>>(p)->value);
            service->fireOwner();
            return std::make_shared<ObjectReturnValue>("ScriptItem", service->getOwner());
        }));
}

std::shared_ptr<FormalParameter> ScriptServiceReflector::makeActualParameter() {
    return std::make_shared<ActualParameter<std::shared_ptr<ScriptService>>>("ScriptService", "", service_);
}

void registerScriptReflectors() {
    ReflectorFactory::AddReflectorFactoryMethod(
        "ScriptItem", [](std::shared_ptr<UnifiedBusinessObject> object) -> std::shared_ptr<Reflector> {
            // An object of another class makes the cast null, and the maker then answers null
            // instead of passing it to a constructor that dereferences its argument. The service
            // maker below keeps the same rule.
            auto item = std::dynamic_pointer_cast<ScriptItemImpl>(object);
            return item ? std::make_shared<ScriptItemReflector>(item) : nullptr;
        });
    ReflectorFactory::AddReflectorFactoryMethod(
        "ScriptService", [](std::shared_ptr<UnifiedBusinessObject> object) -> std::shared_ptr<Reflector> {
            auto service = std::dynamic_pointer_cast<ScriptServiceImpl>(object);
            return service ? std::make_shared<ScriptServiceReflector>(service) : nullptr;
        });
}

}  // namespace scripttest
