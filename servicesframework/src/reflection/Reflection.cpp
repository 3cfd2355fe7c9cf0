// Reflection model: reflectors, properties, methods, parameters, return values.

#include "servicesframework/reflection/Reflection.h"

#include <utility>

namespace DraxelUnified {

// Holds the model that reflectors fill and the interpreter queries: a reflector has one set of
// properties and one set of methods, both looked up by name. For properties the first entry of a
// name stays, while methods may share a name and are told apart by the parameters they accept.
// Parameters travel in an ordered collection, results in return value objects. Lookups by name
// answer null when nothing fits.
Reflector::Reflector()
    : methods_(std::make_shared<DraxelUnified::Methods>()),
      properties_(std::make_shared<DraxelUnified::Properties>()) {}

Reflector::~Reflector() = default;

Property::Property(const std::string& type, const std::string& name, const bool& readOnly, const bool& primitive)
    : type_(type), name_(name), readOnly_(readOnly), primitive_(primitive) {}

Property::~Property() = default;

bool Property::isList() { return false; }

bool Property::isPrimitive() { return primitive_; }

// The notifier may be null; the property can then be read and set as usual, but subscribe gives no
// live connection.
NonListProperty::NonListProperty(const std::string& type, const std::string& name, const bool& readOnly,
                                 const bool& primitive, std::shared_ptr<PropertyNotifier> notifier)
    : Property(type, name, readOnly, primitive), notifier_(std::move(notifier)) {}

NonListProperty::~NonListProperty() = default;

std::weak_ptr<PropertyNotifierConnection> NonListProperty::subscribe(std::function<void()> function) {
    // The empty weak pointer reads as expired, which the interpreter turns into a failed
    // subscription.
    if (!notifier_) {
        return {};
    }
    // The function moves into the lambda, so it lives as long as the notifier keeps the slot.
    return notifier_->connect([function = std::move(function)]() { function(); });
}

ListProperty::ListProperty(const std::string& type, const std::string& name, const bool& readOnly,
                           const bool& primitive)
    : Property(type, name, readOnly, primitive) {}

ListProperty::~ListProperty() = default;

bool ListProperty::isList() { return true; }

MutableListProperty::MutableListProperty(const std::string& type, const std::string& name, const bool& readOnly,
                                         const bool& primitive)
    : Property(type, name, readOnly, primitive) {}

MutableListProperty::~MutableListProperty() = default;

void Properties::addProperty(std::shared_ptr<Property> property) {
    if (!property) {
        return;
    }
    // The name is fetched while the pointer still owns the property; the next line gives that
    // ownership away.
    const std::string name = property->getPropertyName();
    properties_.emplace(name, std::move(property));  // an existing entry stays
}

std::shared_ptr<Property> Properties::getProperty(const std::string& name) const {
    const auto it = properties_.find(name);
    return it == properties_.end() ? nullptr : it->second;
}

// Answers null both for an unknown name and for parameters that do not fit. Callers that must tell
// these apart use the lookup by name and test the parameters themselves.
std::shared_ptr<Property> Properties::getProperty(const std::string& name,
                                                  std::shared_ptr<ParametersCollection> parameters) const {
    auto property = getProperty(name);
    if (property && property->acceptsParameters(std::move(parameters))) {
        return property;
    }
    return nullptr;
}

std::vector<std::string> Properties::getPropertyNames() const {
    std::vector<std::string> names;
    names.reserve(properties_.size());
    for (const auto& entry : properties_) {
        names.push_back(entry.first);
    }
    return names;
}

Method::Method(const std::string& returnType, const std::string& parameters, const std::string& methodName)
    : returnType_(returnType), parameters_(parameters), methodName_(methodName) {}

Method::~Method() = default;

Methods::Methods() : methods_(std::make_shared<std::multimap<std::string, std::shared_ptr<Method>>>()) {}

// Overloads are kept side by side, and the order of adding matters: the lookup with parameters
// returns the first one that accepts them.
void Methods::addMethod(std::shared_ptr<Method> method) {
    if (!method) {
        return;
    }
    const std::string name = method->getMethodName();
    methods_->emplace(name, std::move(method));  // after the entries of equal name
}

// With several overloads, std::multimap::find may return any of them. Use this to learn whether
// the name exists, as the interpreter does, and not to choose a method to invoke.
std::shared_ptr<Method> Methods::getMethod(const std::string& name) const {
    const auto it = methods_->find(name);
    return it == methods_->end() ? nullptr : it->second;
}

std::shared_ptr<Method> Methods::getMethod(const std::string& name,
                                           std::shared_ptr<ParametersCollection> parameters) const {
    // Only entries of this name are visited. If "play" was added first for an int and then for a
    // string, a string parameter is refused by the first and returns the second.
    const auto range = methods_->equal_range(name);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second->acceptsParameters(parameters)) {
            return it->second;
        }
    }
    return nullptr;
}

// A name appears once for each overload, so two methods "play" give "play" twice, next to each
// other because the multimap is sorted.
std::vector<std::string> Methods::getMethodNames() const {
    std::vector<std::string> names;
    names.reserve(methods_->size());
    for (const auto& entry : *methods_) {
        names.push_back(entry.first);
    }
    return names;
}

FormalParameter::FormalParameter(const std::string& type, const std::string& name) : type_(type), name_(name) {}

FormalParameter::~FormalParameter() = default;

ParametersCollection::ParametersCollection()
    : parameters_(std::make_shared<std::vector<std::shared_ptr<FormalParameter>>>()) {}

void ParametersCollection::push_back(std::shared_ptr<FormalParameter> parameter) {
    parameters_->push_back(std::move(parameter));
}

// An index past the end throws std::out_of_range. Within an interpreter run that surfaces as a
// failed result.
std::shared_ptr<FormalParameter> ParametersCollection::at(std::size_t index) const { return parameters_->at(index); }

ReturnValue::ReturnValue(const std::string& returnType) : returnType_(returnType) {}

ReturnValue::~ReturnValue() = default;

NonListReturnValue::NonListReturnValue(const std::string& returnType) : ReturnValue(returnType) {}

NonListReturnValue::~NonListReturnValue() = default;

bool NonListReturnValue::isList() { return false; }

}  // namespace DraxelUnified
