#pragma once
// A small reflected world for the tests: a service ScriptService with an
// Owner property that returns a ScriptItem, a list of codes and a list of
// items; ScriptItem with a text, an int and a secure-string property and the
// overloaded method rename. The reflectors play the part of the host's
// generated ones and are registered by registerScriptReflectors().

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "reflectiontest/ScriptItemBaseImpl.h"
#include "reflectiontest/ScriptServiceBaseImpl.h"
#include "servicesframework/reflection/Reflection.h"

namespace scripttest {

using namespace DraxelUnified;

class ScriptItemImpl : public ScriptItemBaseImpl {
public:
    explicit ScriptItemImpl(std::shared_ptr<UnifiedFactory> factory) : ScriptItemBaseImpl(std::move(factory)) {}
    std::string rename(const std::string& name) override;
    std::string rename(int number) override;
};

class ScriptServiceImpl : public ScriptServiceBaseImpl {
public:
    explicit ScriptServiceImpl(std::shared_ptr<UnifiedFactory> factory) : ScriptServiceBaseImpl(std::move(factory)) {}
    void reset() override { ++resets; }
    int resets = 0;
};

// A returned business object: its text and its reflector.
class ObjectReturnValue : public NonListReturnValue {
public:
    ObjectReturnValue(const std::string& type, std::shared_ptr<UnifiedBusinessObject> object)
        : NonListReturnValue(type), object_(std::move(object)) {}
    std::string getReturnType() override { return returnType_; }
    std::string getValueAsString() override;
    std::shared_ptr<Reflector> getReflector() override;
    const std::shared_ptr<UnifiedBusinessObject>& object() const { return object_; }

private:
    std::shared_ptr<UnifiedBusinessObject> object_;
};

// A returned list of plain values, printed with ";" between the elements.
class CodesReturnValue : public ReturnValue {
public:
    explicit CodesReturnValue(std::shared_ptr<std::vector<std::uint32_t>> codes)
        : ReturnValue("list(unsigned int)"), codes_(std::move(codes)) {}
    bool isList() override { return true; }
    std::string getReturnType() override { return returnType_; }
    std::string getValueAsString() override;
    std::shared_ptr<Reflector> getReflector() override { return nullptr; }

private:
    std::shared_ptr<std::vector<std::uint32_t>> codes_;
};

// A method whose checks and call are functions.
class FunctionMethod : public Method {
public:
    using Accepts = std::function<bool(const std::shared_ptr<ParametersCollection>&)>;
    using Invoke = std::function<std::shared_ptr<ReturnValue>(const std::shared_ptr<ParametersCollection>&)>;
    FunctionMethod(const std::string& returnType, const std::string& parameters, const std::string& name,
                   Accepts accepts, Invoke invoke)
        : Method(returnType, parameters, name), accepts_(std::move(accepts)), invoke_(std::move(invoke)) {}
    bool acceptsParameters(std::shared_ptr<ParametersCollection> parameters) override { return accepts_(parameters); }
    std::shared_ptr<ReturnValue> invoke(std::shared_ptr<ParametersCollection> parameters) override {
        return invoke_(parameters);
    }

private:
    Accepts accepts_;
    Invoke invoke_;
};

class ScriptItemReflector : public Reflector {
public:
    explicit ScriptItemReflector(std::shared_ptr<ScriptItemImpl> item);
    std::shared_ptr<FormalParameter> makeActualParameter() override;

private:
    std::shared_ptr<ScriptItemImpl> item_;
};

class ScriptServiceReflector : public Reflector {
public:
    explicit ScriptServiceReflector(std::shared_ptr<ScriptServiceImpl> service);
    std::shared_ptr<FormalParameter> makeActualParameter() override;

private:
    std::shared_ptr<ScriptServiceImpl> service_;
};

// The one parameter of `parameters` if it carries a T.
template <typename T>
std::shared_ptr<ActualParameter<T>> onlyParameter(const std::shared_ptr<ParametersCollection>& parameters) {
    if (!parameters || parameters->size() != 1) {
        return nullptr;
    }
    return std::dynamic_pointer_cast<ActualParameter<T>>(parameters->at(0));
}

// Registers the reflector makers of ScriptItem and ScriptService and the
// actual-parameter makers the tests use.
void registerScriptReflectors();

}  // namespace scripttest
