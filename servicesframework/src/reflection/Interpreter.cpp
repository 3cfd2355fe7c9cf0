// Requests, subscriptions and the interpreter that walks them.

#include "servicesframework/reflection/Interpreter.h"

#include <exception>
#include <utility>

#include "servicesframework/UnifiedException.h"

#include "zarvikcoreutils/StringUtils.h"

namespace DraxelUnified {

namespace {

// Walks a slash-separated path of names, such as "Player/getTrack/getTitle", over reflected
// services and business objects. The first name picks the starting reflector; each later step runs
// a property or method on the current reflector, and its return value supplies the reflector for
// the next one. A Request loses its names from the front as the walk proceeds, so it serves one
// run. Subscriptions walk the same way but connect a callback at the last property instead of
// reading it. Failures and exceptions come back as results with a message.
const char kUnifiedBusinessObject[] = "UnifiedBusinessObject";

// Also handed to answerExceptionsAsFailures, so expected failures and caught exceptions are built
// the same way.
std::shared_ptr<ReturnValueResult> failure(const std::string& message) {
    return std::make_shared<ReturnValueResult>(nullptr, message);
}

// The empty weak pointer stands for no connection, so the value of such a result is expired from
// the start.
std::shared_ptr<SubscriptionResult> subscriptionFailure(const std::string& message) {
    return std::make_shared<SubscriptionResult>(std::weak_ptr<PropertyNotifierConnection>(), message);
}

// The name is that of the step that could not start, not of the earlier step whose value gave no
// reflector.
std::string noReflectorMessage(const std::string& name) {
    return "Cannot execute method or property \"" + name +
           "\", because the ReturnValue of the previous Method or Property has no Reflector (is not an "
           "UnifiedBusinessObject).";
}

std::string noServiceMessage(const std::string& name) { return "No Service called \"" + name + "\" was found."; }

std::string noReturnValueMessage(const std::string& name) {
    return "Method or Property \"" + name + "\n" +
           " cannot be called, because the method that executed previously failed to return a valid ReturnValue.";
}

std::string noNotifierMessage(const std::string& name) {
    return "Cannot subscribe Property \"" + name + "\" because this property has no notifier to tell of its changes.";
}

// Runs `body`; an exception thrown by a reflected property, method or
// notifier becomes a failure carrying the exception's text, so that every
// outcome reaches the host as a result.
template <typename Body, typename Fail>
auto answerExceptionsAsFailures(Body&& body, Fail&& fail) -> decltype(body()) {
    // The return type comes from body, so whatever fail returns must convert to it. Exceptions
    // thrown by fail itself are not caught here.
    try {
        return body();
    } catch (const std::exception& e) {
        return fail(std::string(e.what()));
    } catch (const UnifiedException& e) {
        return fail(e.getMessage());
    } catch (...) {
        return fail(std::string("An exception of unknown type was thrown."));
    }
}

// A "get" or "set" prefix (any case) names the property after it.
std::string propertyName(const std::string& element) {
    // "GetVolume" and "setVolume" both give "Volume", "Volume" stays as it is, and a bare "get"
    // gives an empty name. The rest of the name keeps its case.
    if (element.size() >= 3) {
        const std::string prefix = element.substr(0, 3);
        if (ZarvikCoreUtils::caseInsensitiveStringEquals(prefix, "get") ||
            ZarvikCoreUtils::caseInsensitiveStringEquals(prefix, "set")) {
            return element.substr(3);
        }
    }
    return element;
}

}  // namespace

// ---- Request ---------------------------------------------------------------

Request::Request(const std::string& path) : executionPath_(path) {
    // "Player/getTrack/getTitle" gives three names in path order.
    ZarvikCoreUtils::split(path, methodNames_, "/");
    // The last name is copied now because getNextMethod drains the list; subscribeUnguarded still
    // needs it to know where to stop. Calling back() on an empty list would be undefined, so a
    // path without names leaves it empty.
    if (!methodNames_.empty()) {
        lastMethod_ = methodNames_.back();
    }
}

std::string Request::getNextMethod() {
    // An exhausted path answers an empty name, which executeMethodUnguarded reports as a failure.
    if (methodNames_.empty()) {
        return std::string();
    }
    // The name is moved out before its slot is erased. What remains in the list is the part of the
    // path still to run, and executeUnguarded ends its loop when nothing is left.
    std::string next = std::move(methodNames_.front());
    methodNames_.erase(methodNames_.begin());
    return next;
}

// Parameters are keyed by method name, not by position in the path, so two steps of the same name
// receive the same collection. Call order sets the parameter order.
void Request::addParameterToMethod(const std::string& methodName, std::shared_ptr<FormalParameter> parameter) {
    if (!parameter) {
        return;
    }
    // The index operator inserts a null entry for a new name, which is filled right below before
    // it is used.
    auto& collection = parameterCollections_[methodName];
    if (!collection) {
        collection = std::make_shared<ParametersCollection>();
    }
    collection->push_back(std::move(parameter));
}

// Stores the pointer and not a copy, so a later addParameterToMethod for this name appends to the
// caller's own collection.
void Request::addParameterCollectionToMethod(const std::string& methodName,
                                             std::shared_ptr<ParametersCollection> collection) {
    if (!collection) {
        return;
    }
    parameterCollections_.emplace(methodName, std::move(collection));  // an existing one stays
}

// Null means that nothing was registered for the name; executeMethodUnguarded treats that like an
// empty collection when it meets a property.
std::shared_ptr<ParametersCollection> Request::getParameterCollectionByMethod(const std::string& methodName) const {
    const auto it = parameterCollections_.find(methodName);
    return it == parameterCollections_.end() ? nullptr : it->second;
}

// ---- Subscription ----------------------------------------------------------

Subscription::Subscription(const std::string& path, const std::string& friendlyIdentifier)
    : request_(path), friendlyIdentifier_(friendlyIdentifier) {}

// One callback can be given for each kind of property, and connectToProperty picks by the kind it
// finds at the end of the path. Callbacks may be left empty, since the one picked is tested before
// it is called.
Subscription::Subscription(const std::string& path, const std::string& friendlyIdentifier,
                           NonListPropertyCallback nonList, BasicListPropertyCallback basicList,
                           ObjectListPropertyCallback objectList, MutableObjectListPropertyCallback mutableObjectList)
    : request_(path),
      friendlyIdentifier_(friendlyIdentifier),
      nonList_(std::move(nonList)),
      basicList_(std::move(basicList)),
      objectList_(std::move(objectList)),
      mutableObjectList_(std::move(mutableObjectList)) {}

// ---- Interpreter -----------------------------------------------------------

Interpreter::Interpreter(std::shared_ptr<ReflectorMap> reflectors) : reflectors_(std::move(reflectors)) {
    // An empty map replaces a null one, because the lookups below dereference reflectors_ without
    // a check.
    if (!reflectors_) {
        reflectors_ = std::make_shared<ReflectorMap>();
    }
}

// Builds the reflectors up front, one for each service. A service for which the factory answers
// null keeps its name in the map, yet execute reports it as not found.
Interpreter::Interpreter(const ServiceMap& services) : reflectors_(std::make_shared<ReflectorMap>()) {
    for (const auto& entry : services) {
        (*reflectors_)[entry.first] = ReflectorFactory::GetReflector(entry.second);
    }
}

// Has to be set before a path that starts with "UnifiedBusinessObject" is executed; until then the
// GUID lookup fails. The map is shared, so later changes to it by the caller are seen here.
void Interpreter::setUnifiedBusinessObjectMap(std::shared_ptr<UnifiedBusinessObjectMap> objects) {
    objects_ = std::move(objects);
}

std::vector<std::string> Interpreter::getSupportedServiceNames() const {
    std::vector<std::string> names;
    names.reserve(reflectors_->size());
    for (const auto& entry : *reflectors_) {
        names.push_back(entry.first);
    }
    return names;
}

// Null covers both an unknown name and a name stored without a reflector, and callers treat the
// two alike.
std::shared_ptr<Reflector> Interpreter::findScriptableRefectorForServiceName(const std::string& name) const {
    const auto it = reflectors_->find(name);
    return it == reflectors_->end() ? nullptr : it->second;
}

std::shared_ptr<Reflector> Interpreter::findScriptableRefectorByUnifiedBusinessObject(
    const std::shared_ptr<UnifiedBusinessObject>& object) const {
    if (!object) {
        return nullptr;
    }
    return ReflectorFactory::GetReflector(object);
}

// Finds the object from which a path may start. The GUID is the one parameter registered under the
// name "UnifiedBusinessObject", and each missing piece on the way gets its own message.
std::shared_ptr<BusinessObjectResult> Interpreter::findUnifiedBusinessObjectByGuid(
    const std::shared_ptr<ParametersCollection>& parameters) const {
    const auto fail = [](const std::string& message) {
        return std::make_shared<BusinessObjectResult>(nullptr, message);
    };
    if (!parameters) {
        return fail("No parameters found for method 'UnifiedBusinessObject'");
    }
    if (parameters->size() != 1) {
        return fail("Insufficient number of parameters found for method 'UnifiedBusinessObject' passed");
    }
    // The cast accepts only a parameter that holds a std::string, as the types "string" and
    // "std::string" produce. A GUID given as "wstring" ends in the failure below, and so does a
    // null parameter.
    const auto guid = std::dynamic_pointer_cast<ActualParameter<std::string>>(parameters->at(0));
    if (!guid) {
        return fail("No GUID parameter found for UnifiedBusinessObject");
    }
    if (!objects_) {
        return fail("Map of UnifiedBusinessObjects is not initialized");
    }
    // A null object stored under the GUID is not tested here; executeUnguarded then gets no
    // reflector for it and fails there.
    const auto it = objects_->find(guid->value);
    if (it == objects_->end()) {
        return fail("No UnifiedBusinessObject found for GUID:" + guid->value);
    }
    return std::make_shared<BusinessObjectResult>(it->second);
}

std::shared_ptr<ReflectionCallback> Interpreter::createReflectionCallback(const std::string& name) const {
    return ReflectionCallbackFactory::GetReflectionCallback(name);
}

// Guards a single step, so an exception from a property or method becomes that step's failed
// result. The walks call this one rather than the unguarded form.
std::shared_ptr<ReturnValueResult> Interpreter::executeMethod(
    const std::shared_ptr<Reflector>& reflector, const std::string& name,
    const std::shared_ptr<ParametersCollection>& parameters) const {
    return answerExceptionsAsFailures([&] { return executeMethodUnguarded(reflector, name, parameters); }, failure);
}

// Resolves a name in a fixed order: property first, then a method that accepts the parameters,
// then a method of that name alone, which serves only to choose the better error message.
std::shared_ptr<ReturnValueResult> Interpreter::executeMethodUnguarded(
    const std::shared_ptr<Reflector>& reflector, const std::string& name,
    const std::shared_ptr<ParametersCollection>& parameters) const {
    if (name.empty()) {
        return failure("Method or Property is empty.");
    }
    if (!reflector) {
        return failure(noReflectorMessage(name));
    }
    // Properties win over methods: with a property "Volume" present, "getVolume" reaches it even
    // if a method "getVolume" exists. The methods below see the name with its prefix intact.
    if (const auto property = reflector->Properties()->getProperty(propertyName(name))) {
        // The parameters and not the prefix decide between reading and writing: without any the
        // property is read, otherwise it is set.
        if (!parameters || parameters->size() == 0) {
            return std::make_shared<ReturnValueResult>(property->getValue());
        }
        if (!property->acceptsParameters(parameters)) {
            return failure("The parameters entered for Property \"" + name +
                           "\" are not valid.  Only one parameter can be accepted to set the Property and the "
                           "type must be \"" +
                           property->getType() + "\".");
        }
        // The result carries what the setter returned, so a path may go on from it.
        return std::make_shared<ReturnValueResult>(property->setValue(parameters));
    }
    const auto methods = reflector->Methods();
    if (const auto method = methods->getMethod(name, parameters)) {
        return std::make_shared<ReturnValueResult>(method->invoke(parameters));
    }
    // The name exists but no overload took the parameters, which deserves another message than an
    // unknown name.
    if (methods->getMethod(name)) {
        return failure("The parameters entered for Method \"" + name +
                       "\" are not valid.  Either the type of one ore more parameters entered are not correct, or "
                       "the number of parameters entered is not correct.");
    }
    return failure("No Method or Property named \"" + name + "\" was found.");
}

std::shared_ptr<ReturnValueResult> Interpreter::execute(Request& request) const {
    return answerExceptionsAsFailures([&] { return executeUnguarded(request); }, failure);
}

// Takes the start from the first name, then runs the remaining names one after another. For
// "Player/getTrack/getTitle" it finds the service "Player", runs "getTrack" on its reflector and
// "getTitle" on the reflector of the returned value.
std::shared_ptr<ReturnValueResult> Interpreter::executeUnguarded(Request& request) const {
    const std::string first = request.getNextMethod();
    std::shared_ptr<Reflector> reflector;
    // This name is tested before the services, so a service registered under it cannot be reached
    // through execute.
    if (first == kUnifiedBusinessObject) {
        const auto object = findUnifiedBusinessObjectByGuid(request.getParameterCollectionByMethod(first));
        if (!object->succeeded) {
            return failure(object->message);
        }
        reflector = findScriptableRefectorByUnifiedBusinessObject(object->value);
        if (!reflector) {
            return failure("No Reflector for given UnifiedBusinessObject was found.");
        }
    } else {
        reflector = findScriptableRefectorForServiceName(first);
        if (!reflector) {
            return failure(noServiceMessage(first));
        }
    }
    // A path with only a starting name gives an empty name here, and the first step then fails
    // with the message for an empty name.
    std::string current = request.getNextMethod();
    for (;;) {
        auto result = executeMethod(reflector, current, request.getParameterCollectionByMethod(current));
        if (!result->succeeded) {
            return result;
        }
        // Tested before the next name is taken, so the last step returns its result as it is, even
        // when its value is null.
        if (request.getMethodNames().empty()) {
            return result;
        }
        // Taken before the null check because the message names the step that cannot be called.
        current = request.getNextMethod();
        if (!result->value) {
            return failure(noReturnValueMessage(current));
        }
        // May be null, for instance after a list or a plain value; the next executeMethod turns
        // that into a failure.
        reflector = result->value->getReflector();
    }
}

std::shared_ptr<SubscriptionResult> Interpreter::subscribe(Subscription& subscription) const {
    return answerExceptionsAsFailures([&] { return subscribeUnguarded(subscription); }, subscriptionFailure);
}

// Unlike execute, this walk starts only at a service. The steps before the last are really
// executed, with their side effects, to reach the object that owns the property.
std::shared_ptr<SubscriptionResult> Interpreter::subscribeUnguarded(Subscription& subscription) const {
    Request& request = subscription.getRequest();
    const std::string first = request.getNextMethod();
    std::shared_ptr<Reflector> reflector = findScriptableRefectorForServiceName(first);
    if (!reflector) {
        return subscriptionFailure(noServiceMessage(first));
    }
    std::string current = request.getNextMethod();
    for (;;) {
        // Compared before executing, because the final property is to be connected and not read.
        // The reflector needs its own check here, since this branch bypasses executeMethod, which
        // would have reported a null one.
        if (current == request.getLastMethod()) {
            if (!reflector) {
                return subscriptionFailure(noReflectorMessage(current));
            }
            // Subscriptions look for properties only, so a final name that matches just a method
            // fails below.
            const auto property = reflector->Properties()->getProperty(propertyName(current));
            if (!property) {
                return subscriptionFailure("Cannot subscribe Property \"" + current +
                                           "\" because this property could not be found by Reflection.");
            }
            return subscribeToPropertyUsingCorrectCallback(subscription, property);
        }
        const auto result = executeMethod(reflector, current, request.getParameterCollectionByMethod(current));
        // The step's message is carried over into a SubscriptionResult, since the two result types
        // differ.
        if (!result->succeeded) {
            return subscriptionFailure(result->message);
        }
        current = request.getNextMethod();
        if (!result->value) {
            return subscriptionFailure(noReturnValueMessage(current));
        }
        reflector = result->value->getReflector();
    }
}

// Adds to connectToProperty the guard against exceptions and the check for a dead connection. It
// can be used with a property found by other means, null included.
std::shared_ptr<SubscriptionResult> Interpreter::subscribeToPropertyUsingCorrectCallback(
    const Subscription& subscription, const std::shared_ptr<Property>& property) const {
    return answerExceptionsAsFailures(
        [&]() -> std::shared_ptr<SubscriptionResult> {
            auto result = connectToProperty(subscription, property);
            // A property without a notifier answers a connection that is
            // already gone: the host would wait for notifications for ever.
            if (result->succeeded && result->value.expired()) {
                return subscriptionFailure(noNotifierMessage(property->getPropertyName()));
            }
            return result;
        },
        subscriptionFailure);
}

std::shared_ptr<SubscriptionResult> Interpreter::connectToProperty(const Subscription& subscription,
                                                                   const std::shared_ptr<Property>& property) const {
    if (!property) {
        return subscriptionFailure("Cannot attempt to subscribe to a Shared Pointer to a Null Property.");
    }
    // The getter holds the property alive for as long as the callback keeps it, and reads the
    // value when called, not when subscribing.
    Subscription::ValueGetter getter = [property]() { return property->getValue(); };
    const std::string identifier = subscription.getFriendlyIdentifier();

    // The dynamic type selects the callback and its signature. Callback, identifier and getter are
    // captured by value, so notifications do not depend on the Subscription object still existing.
    if (const auto nonList = std::dynamic_pointer_cast<NonListProperty>(property)) {
        auto callback = subscription.getNonListPropertyCallback();
        return std::make_shared<SubscriptionResult>(nonList->subscribe([callback, identifier, getter]() {
            // Calling an empty std::function would throw inside the notifier, so a host that gave
            // no callback is simply not told.
            if (callback) {
                callback(identifier, getter);
            }
        }));
    }
    // List notifications pass a flag and two numbers along with the identifier and getter; they
    // are handed on unchanged.
    if (const auto list = std::dynamic_pointer_cast<ListProperty>(property)) {
        auto callback = subscription.getBasicListPropertyCallback();
        return std::make_shared<SubscriptionResult>(
            list->subscribe([callback, identifier, getter](bool reset, int first, int second) {
                if (callback) {
                    callback(identifier, getter, reset, first, second);
                }
            }));
    }
    // The same forwarding with three numbers, which is why this kind needs a callback type of its
    // own.
    if (const auto mutableList = std::dynamic_pointer_cast<MutableListProperty>(property)) {
        auto callback = subscription.getMutableObjectListPropertyCallback();
        return std::make_shared<SubscriptionResult>(
            mutableList->subscribe([callback, identifier, getter](bool reset, int first, int second, int third) {
                if (callback) {
                    callback(identifier, getter, reset, first, second, third);
                }
            }));
    }
    return subscriptionFailure(
        "The type of Property that we attempted to subscribe to is not a NonListProperty or ListProperty so "
        "subscription is not possible.");
}

}  // namespace DraxelUnified
