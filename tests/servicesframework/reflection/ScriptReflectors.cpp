/*
 * Implements the two rename overloads of the test item and registers the reflector makers that
 * tests use to reach ScriptItem and ScriptService by name. The generated registration runs first;
 * then both names get a maker that calls the generated reflector's make and appends one
 * hand-written method to the result. Those appended methods are pairs of lambdas, one that accepts
 * or refuses the parameters and one that does the call.
 */
#include "ScriptReflectors.h"

#include "reflectiontest/ReflectionReflectors.h"
#include "reflectiontest/ScriptItemReflector.h"
#include "reflectiontest/ScriptServiceReflector.h"
#include "servicesframework/reflection/GeneratedReflection.h"
#include "servicesframework/reflection/ReflectorFactory.h"

namespace scripttest {

// Sets the name before firing, so whatever fireName reaches can already read the new one. The
// reply differs from the int overload's, which shows a test which of them ran: "7" gives "renamed
// to 7", while 7 gives "numbered 7" and the name "item 7".
std::string ScriptItemImpl::rename(const std::string& name) {
    setName(name);
    fireName();
    return "renamed to " + name;
}

std::string ScriptItemImpl::rename(int number) {
    setName("item " + std::to_string(number));
    fireName();
    return "numbered " + std::to_string(number);
}

void registerScriptReflectors() {
    RegisterReflectionReflectors();

    ReflectorFactory::AddReflectorFactoryMethod(
        "ScriptItem", [](std::shared_ptr<UnifiedBusinessObject> object) -> std::shared_ptr<Reflector> {
            auto reflector = ScriptItemReflector::make(object);
            if (reflector) {
                // Takes one string, just like the generated rename, so the reply "shadowed
                // overload" would reveal that this method had been picked instead.
                reflector->Methods()->addMethod(std::make_shared<FunctionMethod>(
                    "std::string", "std::string name", "rename",
                    [](const std::shared_ptr<ParametersCollection>& p) {
                        return onlyActualParameter<std::string>(p) != nullptr;
                    },
                    [](const std::shared_ptr<ParametersCollection>&) -> std::shared_ptr<ReturnValue> {
                        return std::make_shared<TypedReturnValue<std::string>>("std::string", "shadowed overload");
                    }));
            }
            return reflector;
        });

    ReflectorFactory::AddReflectorFactoryMethod(
        "ScriptService", [](std::shared_ptr<UnifiedBusinessObject> object) -> std::shared_ptr<Reflector> {
            auto reflector = ScriptServiceReflector::make(object);
            // A strong pointer here would keep the service alive as long as the method exists. If
            // the object is of another class the cast gives null, lock() fails and the call
            // returns null.
            std::weak_ptr<ScriptServiceBaseImpl> weak = std::dynamic_pointer_cast<ScriptServiceBaseImpl>(object);
            if (reflector) {
                reflector->Methods()->addMethod(std::make_shared<FunctionMethod>(
                    "void", "ScriptItem owner", "adopt",
                    [](const std::shared_ptr<ParametersCollection>& p) {
                        return onlyActualParameter<std::shared_ptr<ScriptItem>>(p) != nullptr;
                    },
                    [weak](const std::shared_ptr<ParametersCollection>& p) -> std::shared_ptr<ReturnValue> {
                        auto service = weak.lock();
                        if (!service) {
                            return nullptr;
                        }
                        // The parameter is dereferenced without a check, so invoke relies on
                        // acceptsParameters having returned true for the same collection.
                        service->setOwner(onlyActualParameter<std::shared_ptr<ScriptItem>>(p)->value);
                        service->fireOwner();
                        return std::make_shared<ObjectReturnValue>("ScriptItem", service->getOwner());
                    }));
            }
            return reflector;
        });
}

}  // namespace scripttest
