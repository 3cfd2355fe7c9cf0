#pragma once
// Building blocks of the reflectors that the family generator writes: typed
// properties, list properties, methods and return values over one business
// object of class Object. Every piece holds its object by weak pointer (a
// subscription keeps its property alive through the notifier, so a strong
// pointer would keep the object alive for ever); when the object is gone a
// read answers an empty value and a set or a call does nothing.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "draxel/SecureString.h"
#include "servicesframework/PropertyNotifier.h"
#include "servicesframework/UnifiedBusinessObject.h"
#include "servicesframework/reflection/Reflection.h"
#include "servicesframework/reflection/ReflectorFactory.h"

namespace DraxelUnified {

// A returned business object: its interface name and GUID as text, and its
// reflector from the registry.
class ObjectReturnValue : public NonListReturnValue {
public:
    ObjectReturnValue(const std::string& returnType, std::shared_ptr<UnifiedBusinessObject> object);

    std::string getReturnType() override;
    std::string getValueAsString() override;
    std::shared_ptr<Reflector> getReflector() override;

    const std::shared_ptr<UnifiedBusinessObject>& object() const { return object_; }

private:
    std::shared_ptr<UnifiedBusinessObject> object_;
};

// A returned list of business objects; its text holds each object's text,
// separated by ";". A list has no reflector.
class ObjectListReturnValue : public ReturnValue {
public:
    ObjectListReturnValue(const std::string& returnType, std::vector<std::shared_ptr<UnifiedBusinessObject>> objects);

    bool isList() override;
    std::string getReturnType() override;
    std::string getValueAsString() override;
    std::shared_ptr<Reflector> getReflector() override;

    const std::vector<std::shared_ptr<UnifiedBusinessObject>>& objects() const { return objects_; }

private:
    std::vector<std::shared_ptr<UnifiedBusinessObject>> objects_;
};

namespace detail {

// The business objects named by `guids` (separated by ";"), in order. False
// when the map is missing or a GUID is not in it.
bool objectsByGuids(const std::string& guids, const std::shared_ptr<UnifiedBusinessObjectMap>& objects,
                    std::vector<std::shared_ptr<UnifiedBusinessObject>>& found);

template <typename E>
constexpr bool isTextElement() {
    return std::is_same<E, std::string>::value || std::is_same<E, std::wstring>::value ||
           std::is_same<E, draxel::SecureString>::value;
}

}  // namespace detail

// A returned list of plain values. Its text separates the elements as the
// text conversions expect them ("|" for the text types, ";" otherwise); a
// secret element shows only as "empty" or "not empty".
template <typename E>
class ValueListReturnValue : public ReturnValue {
public:
    ValueListReturnValue(const std::string& returnType, std::shared_ptr<std::vector<E>> values)
        : ReturnValue(returnType), values_(std::move(values)) {}

    bool isList() override { return true; }
    std::string getReturnType() override { return returnType_; }
    std::string getValueAsString() override {
        const char* separator = detail::isTextElement<E>() ? "|" : ";";
        std::string text;
        if (values_) {
            for (std::size_t i = 0; i < values_->size(); ++i) {
                if (i > 0) {
                    text += separator;
                }
                text += detail::typedReturnValueText((*values_)[i]);
            }
        }
        return text;
    }
    std::shared_ptr<Reflector> getReflector() override { return nullptr; }

    const std::shared_ptr<std::vector<E>>& values() const { return values_; }

private:
    std::shared_ptr<std::vector<E>> values_;
};

// The return value of one reflected value, chosen by its C++ type.
template <typename T>
std::shared_ptr<ReturnValue> makeReflectedReturnValue(const std::string& type, const T& value) {
    return std::make_shared<TypedReturnValue<T>>(type, value);
}

template <typename X>
std::shared_ptr<ReturnValue> makeReflectedReturnValue(const std::string& type, const std::shared_ptr<X>& value) {
    return std::make_shared<ObjectReturnValue>(type, value);
}

template <typename E>
std::shared_ptr<ReturnValue> makeReflectedReturnValue(const std::string& type,
                                                      const std::shared_ptr<std::vector<E>>& values) {
    return std::make_shared<ValueListReturnValue<E>>(type, values);
}

template <typename X>
std::shared_ptr<ReturnValue> makeReflectedReturnValue(const std::string& type,
                                                      const std::shared_ptr<std::vector<std::shared_ptr<X>>>& values) {
    std::vector<std::shared_ptr<UnifiedBusinessObject>> objects;
    if (values) {
        objects.assign(values->begin(), values->end());
    }
    return std::make_shared<ObjectListReturnValue>(type, std::move(objects));
}

// The one parameter of `parameters` if it carries a T; else empty.
template <typename T>
std::shared_ptr<ActualParameter<T>> onlyActualParameter(const std::shared_ptr<ParametersCollection>& parameters) {
    if (!parameters || parameters->size() != 1) {
        return nullptr;
    }
    return std::dynamic_pointer_cast<ActualParameter<T>>(parameters->at(0));
}

// What every reflected property does with its object, which it holds
// weakly: reads through `get`, writes through `set` (which stores and fires)
// and accepts exactly one parameter carrying a V. Without a setter it is
// read-only and accepts no parameters. Base is the model's property kind.
template <typename Base, typename Object, typename V>
class ReflectedAccess : public Base {
public:
    using Getter = std::function<V(Object&)>;
    using Setter = std::function<void(Object&, const V&)>;

    std::shared_ptr<ReturnValue> getValue() override {
        auto object = object_.lock();
        return object ? makeReflectedReturnValue(this->getType(), get_(*object)) : nullptr;
    }
    bool acceptsParameters(std::shared_ptr<ParametersCollection> parameters) override {
        return set_ && onlyActualParameter<V>(parameters) != nullptr;
    }
    std::shared_ptr<ReturnValue> setValue(std::shared_ptr<ParametersCollection> parameters) override {
        auto object = object_.lock();
        auto parameter = onlyActualParameter<V>(parameters);
        if (object && parameter && set_) {
            set_(*object, parameter->value);
        }
        return nullptr;
    }

protected:
    template <typename... BaseArgs>
    ReflectedAccess(std::weak_ptr<Object> object, Getter get, Setter set, BaseArgs&&... baseArgs)
        : Base(std::forward<BaseArgs>(baseArgs)...),
          object_(std::move(object)),
          get_(std::move(get)),
          set_(std::move(set)) {}

    std::weak_ptr<Object> object_;
    Getter get_;
    Setter set_;
};

// A property of one value of type T (a plain value or a business object).
template <typename Object, typename T>
class ReflectedProperty : public ReflectedAccess<NonListProperty, Object, T> {
    using Access = ReflectedAccess<NonListProperty, Object, T>;

public:
    ReflectedProperty(const std::string& type, const std::string& name, bool primitive,
                      std::shared_ptr<PropertyNotifier> notifier, std::weak_ptr<Object> object,
                      typename Access::Getter get, typename Access::Setter set)
        : Access(std::move(object), std::move(get), set, type, name, !set, primitive, std::move(notifier)) {}
};

// A property holding a list of plain values E. Subscribers hear the list
// notifier's reset flag and the numbers of added and removed values.
template <typename Object, typename E>
class ReflectedValueListProperty : public ReflectedAccess<ListProperty, Object, std::shared_ptr<std::vector<E>>> {
public:
    using List = std::shared_ptr<std::vector<E>>;

private:
    using Access = ReflectedAccess<ListProperty, Object, List>;

public:
    ReflectedValueListProperty(const std::string& type, const std::string& name,
                               std::shared_ptr<BasicPropertyListNotifier<E>> notifier, std::weak_ptr<Object> object,
                               typename Access::Getter get, typename Access::Setter set)
        : Access(std::move(object), std::move(get), set, type, name, !set, true), notifier_(std::move(notifier)) {}

    std::weak_ptr<PropertyNotifierConnection> subscribe(std::function<void(bool, int, int)> function) override {
        if (!notifier_) {
            return {};
        }
        return notifier_->connect([function](bool reset, List added, List removed) {
            if (function) {
                function(reset, added ? static_cast<int>(added->size()) : 0,
                         removed ? static_cast<int>(removed->size()) : 0);
            }
        });
    }

private:
    std::shared_ptr<BasicPropertyListNotifier<E>> notifier_;
};

// A property holding a list of business objects X. Subscribers hear the
// list notifier's reset flag, the numbers of added and removed objects and
// the size of the list after the change.
template <typename Object, typename X>
class ReflectedObjectListProperty
    : public ReflectedAccess<MutableListProperty, Object, std::shared_ptr<std::vector<std::shared_ptr<X>>>> {
public:
    using List = std::shared_ptr<std::vector<std::shared_ptr<X>>>;

private:
    using Access = ReflectedAccess<MutableListProperty, Object, List>;

public:
    ReflectedObjectListProperty(const std::string& type, const std::string& name,
                                std::shared_ptr<PropertyListNotifier<X>> notifier, std::weak_ptr<Object> object,
                                typename Access::Getter get, typename Access::Setter set)
        : Access(std::move(object), std::move(get), set, type, name, !set, false), notifier_(std::move(notifier)) {}

    std::weak_ptr<PropertyNotifierConnection> subscribe(std::function<void(bool, int, int, int)> function) override {
        if (!notifier_) {
            return {};
        }
        std::weak_ptr<Object> weak = this->object_;
        typename Access::Getter get = this->get_;
        return notifier_->connect([function, weak, get](bool reset, List added, List removed) {
            if (!function) {
                return;
            }
            auto object = weak.lock();
            List now = object ? get(*object) : nullptr;
            function(reset, added ? static_cast<int>(added->size()) : 0,
                     removed ? static_cast<int>(removed->size()) : 0, now ? static_cast<int>(now->size()) : 0);
        });
    }

private:
    std::shared_ptr<PropertyListNotifier<X>> notifier_;
};

// One overload of a command: accepts exactly one parameter per argument, in
// order, each carrying its argument's type.
template <typename Object, typename... Args>
class ReflectedMethod : public Method {
public:
    using Call = std::function<std::shared_ptr<ReturnValue>(Object&, const Args&...)>;

    ReflectedMethod(const std::string& returnType, const std::string& parameters, const std::string& name,
                    std::weak_ptr<Object> object, Call call)
        : Method(returnType, parameters, name), object_(std::move(object)), call_(std::move(call)) {}

    bool acceptsParameters(std::shared_ptr<ParametersCollection> parameters) override {
        return accepts(parameters, std::index_sequence_for<Args...>());
    }
    std::shared_ptr<ReturnValue> invoke(std::shared_ptr<ParametersCollection> parameters) override {
        auto object = object_.lock();
        if (!object || !acceptsParameters(parameters)) {
            return nullptr;
        }
        return call(*object, parameters, std::index_sequence_for<Args...>());
    }

private:
    template <std::size_t... I>
    static bool accepts(const std::shared_ptr<ParametersCollection>& parameters, std::index_sequence<I...>) {
        const std::size_t count = parameters ? parameters->size() : 0;
        if (count != sizeof...(Args)) {
            return false;
        }
        const bool typed[] = {true,
                              (std::dynamic_pointer_cast<ActualParameter<Args>>(parameters->at(I)) != nullptr)...};
        for (bool ok : typed) {
            if (!ok) {
                return false;
            }
        }
        return true;
    }

    template <std::size_t... I>
    std::shared_ptr<ReturnValue> call(Object& object, const std::shared_ptr<ParametersCollection>& parameters,
                                      std::index_sequence<I...>) {
        (void)parameters;
        return call_(object, std::static_pointer_cast<ActualParameter<Args>>(parameters->at(I))->value...);
    }

    std::weak_ptr<Object> object_;
    Call call_;
};

// Registers the actual-parameter makers of business-object type X under
// `name`: one object by GUID, a list of objects by GUIDs separated by ";",
// and the null object. A GUID that is not in the map, or an object of
// another type, gives no parameter.
template <typename X>
void addObjectParameterMakers(const std::string& name) {
    ActualParameterFactory::AddActualParameterFactoryMethodForUnifiedBusinessObject(
        name,
        [name](const std::string& guid,
               const ActualParameterFactory::ObjectMapPtr& objects) -> std::shared_ptr<FormalParameter> {
            std::vector<std::shared_ptr<UnifiedBusinessObject>> found;
            if (!detail::objectsByGuids(guid, objects, found) || found.size() != 1) {
                return nullptr;
            }
            auto object = std::dynamic_pointer_cast<X>(found.front());
            if (!object) {
                return nullptr;
            }
            return std::make_shared<ActualParameter<std::shared_ptr<X>>>(name, "", object);
        });
    ActualParameterFactory::AddActualParameterFactoryMethodForListOfUnifiedBusinessObject(
        name,
        [name](const std::string& guids,
               const ActualParameterFactory::ObjectMapPtr& objects) -> std::shared_ptr<FormalParameter> {
            std::vector<std::shared_ptr<UnifiedBusinessObject>> found;
            if (!detail::objectsByGuids(guids, objects, found)) {
                return nullptr;
            }
            auto list = std::make_shared<std::vector<std::shared_ptr<X>>>();
            for (const auto& each : found) {
                auto object = std::dynamic_pointer_cast<X>(each);
                if (!object) {
                    return nullptr;
                }
                list->push_back(object);
            }
            return std::make_shared<ActualParameter<std::shared_ptr<std::vector<std::shared_ptr<X>>>>>(
                "list(" + name + ")", "", list);
        });
    ActualParameterFactory::AddActualParameterFactoryMethodForNullUnifiedBusinessObject(
        name, [name]() -> std::shared_ptr<FormalParameter> {
            return std::make_shared<ActualParameter<std::shared_ptr<X>>>(name, "", nullptr);
        });
}

}  // namespace DraxelUnified
