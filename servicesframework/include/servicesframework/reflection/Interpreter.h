#pragma once
// Interpreter of textual requests over reflected services and business
// objects: a path "Service/element/element..." is walked element by element,
// each element (a property, optionally written with a get/set prefix, or a
// method) applied to the value the previous one returned. Every outcome comes
// back as a result with a message: an exception thrown by a reflected
// property, method or notifier is answered as a failure carrying its text,
// and a subscription to a property that cannot notify (it has no notifier)
// fails instead of answering a connection that never fires. Requests, subscriptions and the getters
// handed to subscription callbacks run on the services dispatcher thread.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "servicesframework/PropertyNotifier.h"
#include "servicesframework/UnifiedBusinessObject.h"
#include "servicesframework/UnifiedService.h"
#include "servicesframework/reflection/Reflection.h"
#include "servicesframework/reflection/ReflectionExport.h"
#include "servicesframework/reflection/ReflectorFactory.h"

namespace DraxelUnified {

class ZARVIK_REFLECTION_API Request {
public:
    // Splits at "/" (runs count as one, no empty elements).
    explicit Request(const std::string& path);

    // Removes and answers the first remaining element; empty when none remain.
    std::string getNextMethod();
    std::vector<std::string> getMethodNames() const { return methodNames_; }
    const std::string& getLastMethod() const { return lastMethod_; }
    const std::string& getExecutionPath() const { return executionPath_; }

    // Appends to the element's collection (created on first use); an empty
    // parameter is ignored.
    void addParameterToMethod(const std::string& methodName, std::shared_ptr<FormalParameter> parameter);
    // An element that has a collection keeps it; an empty pointer is ignored.
    void addParameterCollectionToMethod(const std::string& methodName,
                                        std::shared_ptr<ParametersCollection> collection);
    std::shared_ptr<ParametersCollection> getParameterCollectionByMethod(const std::string& methodName) const;

private:
    std::string executionPath_;
    std::string lastMethod_;
    std::vector<std::string> methodNames_;
    std::map<std::string, std::shared_ptr<ParametersCollection>> parameterCollections_;
};

class ZARVIK_REFLECTION_API Subscription {
public:
    using ValueGetter = std::function<std::shared_ptr<ReturnValue>()>;
    using NonListPropertyCallback = std::function<void(const std::string&, ValueGetter)>;
    using BasicListPropertyCallback = std::function<void(const std::string&, ValueGetter, bool, int, int)>;
    using ObjectListPropertyCallback = std::function<void(const std::string&, ValueGetter, bool, int, int)>;
    using MutableObjectListPropertyCallback = std::function<void(const std::string&, ValueGetter, bool, int, int, int)>;

    Subscription(const std::string& path, const std::string& friendlyIdentifier);
    Subscription(const std::string& path, const std::string& friendlyIdentifier, NonListPropertyCallback nonList,
                 BasicListPropertyCallback basicList, ObjectListPropertyCallback objectList,
                 MutableObjectListPropertyCallback mutableObjectList);

    Request& getRequest() { return request_; }
    std::string getFriendlyIdentifier() const { return friendlyIdentifier_; }
    NonListPropertyCallback getNonListPropertyCallback() const { return nonList_; }
    BasicListPropertyCallback getBasicListPropertyCallback() const { return basicList_; }
    ObjectListPropertyCallback getObjectListPropertyCallback() const { return objectList_; }
    MutableObjectListPropertyCallback getMutableObjectListPropertyCallback() const { return mutableObjectList_; }
    void setNonListPropertyCallback(NonListPropertyCallback callback) { nonList_ = std::move(callback); }
    void setBasicListPropertyCallback(BasicListPropertyCallback callback) { basicList_ = std::move(callback); }
    void setObjectListPropertyCallback(ObjectListPropertyCallback callback) { objectList_ = std::move(callback); }
    void setMutableObjectListPropertyCallback(MutableObjectListPropertyCallback callback) {
        mutableObjectList_ = std::move(callback);
    }

private:
    Request request_;
    std::string friendlyIdentifier_;
    NonListPropertyCallback nonList_;
    BasicListPropertyCallback basicList_;
    ObjectListPropertyCallback objectList_;
    MutableObjectListPropertyCallback mutableObjectList_;
};

template <typename T>
class ZARVIK_REFLECTION_API InterpreterResult {
public:
    // Success.
    explicit InterpreterResult(T resultValue) : value(std::move(resultValue)), succeeded(true) {}
    // Failure with its message.
    InterpreterResult(T resultValue, std::string failureMessage)
        : value(std::move(resultValue)), succeeded(false), message(std::move(failureMessage)) {}

    T value;
    bool succeeded;
    std::string message;
};

using ReturnValueResult = InterpreterResult<std::shared_ptr<ReturnValue>>;
using BusinessObjectResult = InterpreterResult<std::shared_ptr<UnifiedBusinessObject>>;
using SubscriptionResult = InterpreterResult<std::weak_ptr<PropertyNotifierConnection>>;

class ZARVIK_REFLECTION_API Interpreter {
public:
    using ReflectorMap = std::map<std::string, std::shared_ptr<Reflector>>;
    using ServiceMap = std::map<std::string, std::shared_ptr<UnifiedService>>;

    // Adopts the map (shared, not copied).
    explicit Interpreter(std::shared_ptr<ReflectorMap> reflectors);
    // One reflector per service, under the service's name (empty when none is registered).
    explicit Interpreter(const ServiceMap& services);

    void setUnifiedBusinessObjectMap(std::shared_ptr<UnifiedBusinessObjectMap> objects);
    std::vector<std::string> getSupportedServiceNames() const;
    std::shared_ptr<Reflector> findScriptableRefectorForServiceName(const std::string& name) const;
    std::shared_ptr<Reflector> findScriptableRefectorByUnifiedBusinessObject(
        const std::shared_ptr<UnifiedBusinessObject>& object) const;
    std::shared_ptr<BusinessObjectResult> findUnifiedBusinessObjectByGuid(
        const std::shared_ptr<ParametersCollection>& parameters) const;
    std::shared_ptr<ReflectionCallback> createReflectionCallback(const std::string& name) const;

    std::shared_ptr<ReturnValueResult> executeMethod(const std::shared_ptr<Reflector>& reflector,
                                                     const std::string& name,
                                                     const std::shared_ptr<ParametersCollection>& parameters) const;
    // Consumes the request.
    std::shared_ptr<ReturnValueResult> execute(Request& request) const;
    // Consumes the subscription's request. The host ends the subscription by
    // disconnecting the answered connection.
    std::shared_ptr<SubscriptionResult> subscribe(Subscription& subscription) const;
    std::shared_ptr<SubscriptionResult> subscribeToPropertyUsingCorrectCallback(
        const Subscription& subscription, const std::shared_ptr<Property>& property) const;

private:
    // The walks themselves; the public operations above run them and turn
    // an exception thrown inside into a failed result.
    std::shared_ptr<ReturnValueResult> executeMethodUnguarded(
        const std::shared_ptr<Reflector>& reflector, const std::string& name,
        const std::shared_ptr<ParametersCollection>& parameters) const;
    std::shared_ptr<ReturnValueResult> executeUnguarded(Request& request) const;
    std::shared_ptr<SubscriptionResult> subscribeUnguarded(Subscription& subscription) const;
    std::shared_ptr<SubscriptionResult> connectToProperty(const Subscription& subscription,
                                                          const std::shared_ptr<Property>& property) const;

    std::shared_ptr<ReflectorMap> reflectors_;
    std::shared_ptr<UnifiedBusinessObjectMap> objects_;
};

}  // namespace DraxelUnified
