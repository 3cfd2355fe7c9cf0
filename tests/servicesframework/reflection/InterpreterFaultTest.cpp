// What the interpreter answers when reflected code throws, and when a
// property it is asked to subscribe to cannot notify.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "servicesframework/UnifiedException.h"
#include "servicesframework/reflection/Interpreter.h"

using namespace DraxelUnified;

namespace {

class TestReflector : public Reflector {
public:
    std::shared_ptr<FormalParameter> makeActualParameter() override { return nullptr; }
};

std::shared_ptr<ReturnValue> text(const std::string& value) {
    return std::make_shared<TypedReturnValue<std::string>>("std::string", value);
}

// Throws std::runtime_error on read and a framework exception on write.
class ThrowingProperty : public NonListProperty {
public:
    ThrowingProperty() : NonListProperty("int", "Angry", false, true, nullptr) {}
    std::shared_ptr<ReturnValue> getValue() override { throw std::runtime_error("value unavailable"); }
    bool acceptsParameters(std::shared_ptr<ParametersCollection>) override { return true; }
    std::shared_ptr<ReturnValue> setValue(std::shared_ptr<ParametersCollection>) override {
        throw UnifiedExceptionImpl("refused to set Angry");
    }
};

// A plain value property; `notifier` may be empty.
class ValueProperty : public NonListProperty {
public:
    ValueProperty(const std::string& name, std::shared_ptr<PropertyNotifier> notifier)
        : NonListProperty("std::string", name, true, true, std::move(notifier)) {}
    std::shared_ptr<ReturnValue> getValue() override { return text("value"); }
    bool acceptsParameters(std::shared_ptr<ParametersCollection>) override { return false; }
    std::shared_ptr<ReturnValue> setValue(std::shared_ptr<ParametersCollection>) override { return nullptr; }
};

// A list property that, like a generated one without a list notifier,
// connects nothing.
class UnnotifiedListProperty : public ListProperty {
public:
    UnnotifiedListProperty() : ListProperty("list(int)", "Numbers", true, true) {}
    std::shared_ptr<ReturnValue> getValue() override { return text("1;2"); }
    bool acceptsParameters(std::shared_ptr<ParametersCollection>) override { return false; }
    std::shared_ptr<ReturnValue> setValue(std::shared_ptr<ParametersCollection>) override { return nullptr; }
    // An empty weak_ptr counts as expired from the start. The interpreter is expected to take that
    // as "nothing connected" and answer a failure.
    std::weak_ptr<PropertyNotifierConnection> subscribe(std::function<void(bool, int, int)>) override { return {}; }
};

// Stands for a notifier that exists but refuses the connection, as opposed to a property that has
// none. The text of the exception has to reach the subscription result.
class ThrowingNotifier : public PropertyNotifier {
public:
    std::weak_ptr<PropertyNotifierConnection> connect(Function) override {
        throw std::logic_error("notifier is closed");
    }
};

// Keeps the callable by its own type and ignores the parameters, so whatever the callable throws
// leaves through invoke() unchanged.
template <typename Invoke>
class TestMethod : public Method {
public:
    TestMethod(const std::string& name, Invoke invoke) : Method("std::string", "", name), invoke_(std::move(invoke)) {}
    bool acceptsParameters(std::shared_ptr<ParametersCollection>) override { return true; }
    std::shared_ptr<ReturnValue> invoke(std::shared_ptr<ParametersCollection>) override { return invoke_(); }

private:
    Invoke invoke_;
};

// Deduces the callable's type, which for a lambda cannot be written out as the template argument
// that make_shared needs.
template <typename Invoke>
std::shared_ptr<Method> method(const std::string& name, Invoke invoke) {
    return std::make_shared<TestMethod<Invoke>>(name, std::move(invoke));
}

// Builds a new interpreter for each test with a single reflector under the key "Faulty", which is
// why the paths in the tests begin with that word. The messages expected there are the texts
// thrown by the members registered here.
class InterpreterFaults : public ::testing::Test {
protected:
    void SetUp() override {
        auto reflector = std::make_shared<TestReflector>();
        reflector->Properties()->addProperty(std::make_shared<ThrowingProperty>());
        reflector->Properties()->addProperty(std::make_shared<ValueProperty>("Quiet", nullptr));
        reflector->Properties()->addProperty(
            std::make_shared<ValueProperty>("Loud", std::make_shared<ThrowingNotifier>()));
        reflector->Properties()->addProperty(std::make_shared<UnnotifiedListProperty>());
        // The return type is spelled out because the body only throws. It would otherwise be
        // deduced as void, and TestMethod::invoke() could not return it as a ReturnValue pointer.
        reflector->Methods()->addMethod(
            method("explode", []() -> std::shared_ptr<ReturnValue> { throw std::logic_error("method failed"); }));
        // An int is not a std::exception and carries no text, so it gets past handlers for
        // exception types and has to be answered with a fixed message.
        reflector->Methods()->addMethod(method("odd", []() -> std::shared_ptr<ReturnValue> { throw 42; }));
        auto reflectors = std::make_shared<Interpreter::ReflectorMap>();
        (*reflectors)["Faulty"] = reflector;
        interpreter = std::make_unique<Interpreter>(reflectors);
    }

    std::unique_ptr<Interpreter> interpreter;
};

}  // namespace

TEST_F(InterpreterFaults, ExceptionsOfReflectedCodeAnswerFailedResults) {
    // Each pair holds a path and the message expected for it. In "Faulty/explode/Name" the first
    // step already throws, so Name is not looked up and the answer is the method's own message.
    const std::pair<std::string, std::string> cases[] = {
        {"Faulty/Angry", "value unavailable"},
        {"Faulty/setAngry", "refused to set Angry"},  // with a parameter: a set
        {"Faulty/explode", "method failed"},
        {"Faulty/explode/Name", "method failed"},
        {"Faulty/odd", "An exception of unknown type was thrown."},
    };
    for (const auto& c : cases) {
        Request request(c.first);
        // Added to each request but tied to the name setAngry, so it matters only for the path
        // that names it. There it selects the write, and the framework exception is expected
        // instead of the read's runtime_error.
        request.addParameterToMethod("setAngry", std::make_shared<ActualParameter<int>>("int", "p", 5));
        std::shared_ptr<ReturnValueResult> result;
        // The result is declared outside because the macro puts its statement in a block of its
        // own. Fatal on failure, since the checks below dereference the result.
        ASSERT_NO_THROW(result = interpreter->execute(request)) << c.first;
        EXPECT_FALSE(result->succeeded) << c.first;
        EXPECT_EQ(result->value, nullptr) << c.first;
        EXPECT_EQ(result->message, c.second) << c.first;
    }
}

TEST_F(InterpreterFaults, SubscriptionsThatCannotNotifyFail) {
    // Four different reasons to fail: no notifier at all, a list that connects nothing and is
    // reached through its getter name, a notifier that throws on connect, and a method that throws
    // before there is a Name to subscribe to.
    const std::pair<std::string, std::string> cases[] = {
        {"Faulty/Quiet",
         "Cannot subscribe Property \"Quiet\" because this property has no notifier to tell of its changes."},
        {"Faulty/getNumbers",
         "Cannot subscribe Property \"Numbers\" because this property has no notifier to tell of its changes."},
        {"Faulty/Loud", "notifier is closed"},
        {"Faulty/explode/Name", "method failed"},
    };
    for (const auto& c : cases) {
        // The value callback is empty because none of these subscriptions should get as far as
        // calling it.
        Subscription subscription(
            c.first, "id", [](const std::string&, Subscription::ValueGetter) {}, nullptr, nullptr, nullptr);
        std::shared_ptr<SubscriptionResult> result;
        ASSERT_NO_THROW(result = interpreter->subscribe(subscription)) << c.first;
        EXPECT_FALSE(result->succeeded) << c.first;
        // A failed subscription must not leave a live connection behind; the weak pointer has
        // nothing to refer to.
        EXPECT_TRUE(result->value.expired()) << c.first;
        EXPECT_EQ(result->message, c.second) << c.first;
    }
}
