#pragma once
// Reflection model: a reflector describes one business-object, struct,
// enumeration or callback type by its properties and methods, so that the
// interpreter can read and set properties, call methods and subscribe to
// property changes by name. Concrete reflectors derive from these classes;
// they are supplied and registered by the host.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "draxel/SecureString.h"
#include "servicesframework/PropertyNotifier.h"
#include "servicesframework/UnifiedBusinessObject.h"
#include "servicesframework/reflection/ReflectionExport.h"
#include "servicesframework/reflection/ToStringConversions.h"

namespace DraxelUnified {

class FormalParameter;
class ParametersCollection;
class ReturnValue;
class Properties;
class Methods;

// Business objects by GUID and callbacks by id, as the host hands them over.
using UnifiedBusinessObjectMap = std::map<std::string, std::shared_ptr<UnifiedBusinessObject>>;
using UnifiedCallbackMap = std::map<std::string, std::shared_ptr<UnifiedCallback>>;

class ZARVIK_REFLECTION_API Reflector {
public:
    Reflector();
    virtual ~Reflector();
    Reflector(const Reflector&) = delete;
    Reflector& operator=(const Reflector&) = delete;

    // The collections themselves (shared), filled by the derived reflector.
    std::shared_ptr<DraxelUnified::Methods> Methods() const { return methods_; }
    std::shared_ptr<DraxelUnified::Properties> Properties() const { return properties_; }
    std::string getBaseName() const { return "Reflector"; }

    // A parameter carrying the very object this reflector describes.
    virtual std::shared_ptr<FormalParameter> makeActualParameter() = 0;

private:
    std::shared_ptr<DraxelUnified::Methods> methods_;
    std::shared_ptr<DraxelUnified::Properties> properties_;
};

class ZARVIK_REFLECTION_API Property {
public:
    Property(const std::string& type, const std::string& name, const bool& readOnly, const bool& primitive);
    virtual ~Property();

    const std::string& getType() const { return type_; }
    const std::string& getPropertyName() const { return name_; }
    bool isReadOnly() const { return readOnly_; }

    virtual bool isList();
    virtual bool isPrimitive();
    virtual std::shared_ptr<ReturnValue> getValue() = 0;
    // Whether these parameters can set the property.
    virtual bool acceptsParameters(std::shared_ptr<ParametersCollection> parameters) = 0;
    // Sets the property; the answer may be empty.
    virtual std::shared_ptr<ReturnValue> setValue(std::shared_ptr<ParametersCollection> parameters) = 0;

private:
    std::string type_;
    std::string name_;
    bool readOnly_;
    bool primitive_;
};

// A property holding one value, with its change notifier.
class ZARVIK_REFLECTION_API NonListProperty : public Property {
public:
    NonListProperty(const std::string& type, const std::string& name, const bool& readOnly, const bool& primitive,
                    std::shared_ptr<PropertyNotifier> notifier);
    ~NonListProperty() override;

    // Connects `function` to the property's notifier. Without a notifier
    // nothing is connected and the answer is empty.
    std::weak_ptr<PropertyNotifierConnection> subscribe(std::function<void()> function);

    const std::shared_ptr<PropertyNotifier>& getNotifier() const { return notifier_; }

private:
    std::shared_ptr<PropertyNotifier> notifier_;
};

// A property holding a list of plain values.
class ZARVIK_REFLECTION_API ListProperty : public Property {
public:
    ListProperty(const std::string& type, const std::string& name, const bool& readOnly, const bool& primitive);
    ~ListProperty() override;

    bool isList() override;
    // Connects `function` to the property's list notifier; the arguments are
    // the notifier's reset flag and what the reflector makes of its two lists.
    virtual std::weak_ptr<PropertyNotifierConnection> subscribe(std::function<void(bool, int, int)> function) = 0;
};

// A property holding a list of objects that may change themselves. It is no
// ListProperty and answers false to isList().
class ZARVIK_REFLECTION_API MutableListProperty : public Property {
public:
    MutableListProperty(const std::string& type, const std::string& name, const bool& readOnly, const bool& primitive);
    ~MutableListProperty() override;

    virtual std::weak_ptr<PropertyNotifierConnection> subscribe(std::function<void(bool, int, int, int)> function) = 0;
};

class ZARVIK_REFLECTION_API Properties {
public:
    // Keeps the first property of a name; an empty pointer is ignored.
    void addProperty(std::shared_ptr<Property> property);
    std::shared_ptr<Property> getProperty(const std::string& name) const;
    // The property only if it accepts the parameters.
    std::shared_ptr<Property> getProperty(const std::string& name,
                                          std::shared_ptr<ParametersCollection> parameters) const;
    std::vector<std::string> getPropertyNames() const;
    std::size_t size() const { return properties_.size(); }

private:
    std::map<std::string, std::shared_ptr<Property>> properties_;
};

class ZARVIK_REFLECTION_API Method {
public:
    Method(const std::string& returnType, const std::string& parameters, const std::string& methodName);
    virtual ~Method();

    const std::string& getReturnType() const { return returnType_; }
    const std::string& getParameters() const { return parameters_; }
    const std::string& getMethodName() const { return methodName_; }

    virtual bool acceptsParameters(std::shared_ptr<ParametersCollection> parameters) = 0;
    virtual std::shared_ptr<ReturnValue> invoke(std::shared_ptr<ParametersCollection> parameters) = 0;

private:
    std::string returnType_;
    std::string parameters_;
    std::string methodName_;
};

// Methods by name; overloads keep their order of addition. Copies share one map.
class ZARVIK_REFLECTION_API Methods {
public:
    Methods();

    // Appends after the entries of the same name; an empty pointer is ignored.
    void addMethod(std::shared_ptr<Method> method);
    // The first method of that name.
    std::shared_ptr<Method> getMethod(const std::string& name) const;
    // The first method of that name (in order of addition) that accepts the parameters.
    std::shared_ptr<Method> getMethod(const std::string& name, std::shared_ptr<ParametersCollection> parameters) const;
    // One name per entry, ascending: an overloaded name is listed once per overload.
    std::vector<std::string> getMethodNames() const;
    std::size_t size() const { return methods_->size(); }

private:
    std::shared_ptr<std::multimap<std::string, std::shared_ptr<Method>>> methods_;
};

class ZARVIK_REFLECTION_API FormalParameter {
public:
    FormalParameter(const std::string& type, const std::string& name);
    virtual ~FormalParameter() = 0;

    const std::string& getParameterType() const { return type_; }
    const std::string& getParameterName() const { return name_; }

private:
    std::string type_;
    std::string name_;
};

template <typename T>
class ZARVIK_REFLECTION_API ActualParameter : public FormalParameter {
public:
    ActualParameter(const std::string& type, const std::string& name, T parameterValue)
        : FormalParameter(type, name), value(std::move(parameterValue)) {}

    T value;
};

// Parameters in order; copies share one sequence.
class ZARVIK_REFLECTION_API ParametersCollection {
public:
    ParametersCollection();

    void push_back(std::shared_ptr<FormalParameter> parameter);
    std::size_t size() const { return parameters_->size(); }
    // Throws std::out_of_range for an index at or beyond size().
    std::shared_ptr<FormalParameter> at(std::size_t index) const;

private:
    std::shared_ptr<std::vector<std::shared_ptr<FormalParameter>>> parameters_;
};

class ZARVIK_REFLECTION_API ReturnValue {
public:
    explicit ReturnValue(const std::string& returnType);
    virtual ~ReturnValue();

    virtual bool isList() = 0;
    virtual std::string getReturnType() = 0;
    virtual std::string getValueAsString() = 0;
    // The reflector of the returned business object; empty for other values.
    virtual std::shared_ptr<Reflector> getReflector() = 0;

protected:
    std::string returnType_;
};

class ZARVIK_REFLECTION_API NonListReturnValue : public ReturnValue {
public:
    explicit NonListReturnValue(const std::string& returnType);
    ~NonListReturnValue() override;

    bool isList() override;
};

namespace detail {

template <typename T>
std::string typedReturnValueText(const T& value) {
    return ReflectionTypeConversion::ToStringConversions::primitiveReturnTypeAsString(value);
}

// A secret's generic text form tells only whether there is one; the host
// reads the plain text through GetReturnValueAsString.
inline std::string typedReturnValueText(const draxel::SecureString& value) {
    return value.empty() ? "empty" : "not empty";
}

}  // namespace detail

// One plain value: int, unsigned int, float, bool, long, char, std::string,
// std::wstring, draxel::SecureString or long long.
template <typename T>
class ZARVIK_REFLECTION_API TypedReturnValue : public NonListReturnValue {
public:
    TypedReturnValue(const std::string& returnType, T returnValue)
        : NonListReturnValue(returnType), value(std::move(returnValue)) {}

    std::string getReturnType() override { return returnType_; }
    std::string getValueAsString() override { return detail::typedReturnValueText(value); }
    std::shared_ptr<Reflector> getReflector() override { return nullptr; }

    T value;
};

}  // namespace DraxelUnified
