#pragma once
// A small reflected world for the tests: a service ScriptService with an
// Owner property that returns a ScriptItem, a list of codes and a list of
// items; ScriptItem with a text, an int and a secure-string property and the
// overloaded method rename. Their reflectors are generated from
// families/reflection.json; registerScriptReflectors() registers them with a
// few test-only additions.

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

// Registers the generated reflector makers of ScriptItem and ScriptService
// and the actual-parameter makers of their types, then wraps the two
// reflector makers to add what the family description cannot say: a third
// rename overload that the first one always shadows, and ScriptService.adopt,
// which takes an item built from the "object" type as the new owner.
void registerScriptReflectors();

}  // namespace scripttest
