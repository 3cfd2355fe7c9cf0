// Registries of reflector, actual-parameter and reflection-callback makers.

#include "servicesframework/reflection/ReflectorFactory.h"

#include <utility>

namespace DraxelUnified {

namespace {

// Keeps name-keyed registries of maker functions and builds reflectors, actual parameters and
// reflection callbacks from them on request. The Add methods pass a maker through store() into one
// map, and the matching Get method goes through lookup(), which finds the maker by name and calls
// it with the remaining arguments. A name must therefore be registered before it is requested;
// until then the Get call returns an empty pointer. Each kind has its own process-wide map, so one
// name can serve as a struct, an enum and a callback without clashing.
template <typename Map, typename Maker>
void store(Map& map, const std::string& name, Maker maker) {
    map[name] = std::move(maker);  // a later registration replaces the earlier one
}

// Calls the maker stored under `name` (an empty stored function throws
// std::bad_function_call); empty when there is none.
template <typename Result, typename Map, typename... Args>
std::shared_ptr<Result> lookup(const Map& map, const std::string& name, Args&&... args) {
    // Uses find() so that asking for an unknown name leaves the map unchanged; operator[] would
    // insert an empty maker under it, and does not compile on a const map.
    const auto it = map.find(name);
    // An unregistered name is an ordinary outcome, not an error, so callers must test the pointer.
    // A maker may return null as well, so a null result alone does not prove that the name is
    // missing.
    if (it == map.end()) {
        return nullptr;
    }
    // Forwarding keeps each argument's value category: a text given by reference reaches the maker
    // uncopied by this helper, and a map pointer passed with std::move can be moved on into it.
    return it->second(std::forward<Args>(args)...);
}

}  // namespace

// ---- ReflectorFactory ------------------------------------------------------

std::map<std::string, ReflectorFactory::FactoryMethod>& ReflectorFactory::factoryMethodMap() {
    // Built on the first call, not at program start, so a static initialiser in another source
    // file can register a maker whatever the order in which the files are initialised. The other
    // accessors rely on the same rule.
    static std::map<std::string, FactoryMethod> map;
    return map;
}

// Kept apart from the object map because its makers are called with untyped data instead of a
// business object.
std::map<std::string, ReflectorFactory::FactoryMethodForStruct>& ReflectorFactory::factoryMethodMapForStructs() {
    static std::map<std::string, FactoryMethodForStruct> map;
    return map;
}

std::map<std::string, ReflectorFactory::FactoryMethodForEnum>& ReflectorFactory::factoryMethodMapForEnums() {
    static std::map<std::string, FactoryMethodForEnum> map;
    return map;
}

std::map<std::string, ReflectorFactory::FactoryMethodForCallback>& ReflectorFactory::factoryMethodMapForCallbacks() {
    static std::map<std::string, FactoryMethodForCallback> map;
    return map;
}

void ReflectorFactory::AddReflectorFactoryMethod(const std::string& name, FactoryMethod maker) {
    store(factoryMethodMap(), name, std::move(maker));
}

void ReflectorFactory::AddReflectorFactoryMethodForStruct(const std::string& name, FactoryMethodForStruct maker) {
    store(factoryMethodMapForStructs(), name, std::move(maker));
}

void ReflectorFactory::AddReflectorFactoryMethodForEnum(const std::string& name, FactoryMethodForEnum maker) {
    store(factoryMethodMapForEnums(), name, std::move(maker));
}

void ReflectorFactory::AddReflectorFactoryMethodForCallback(const std::string& name, FactoryMethodForCallback maker) {
    store(factoryMethodMapForCallbacks(), name, std::move(maker));
}

// The key comes from the object itself, so the caller names no type; the maker must be registered
// under exactly the string that getInterfaceName() returns.
std::shared_ptr<Reflector> ReflectorFactory::GetReflector(const std::shared_ptr<UnifiedBusinessObject>& object) {
    // Checked first because the key is read through the pointer.
    if (!object) {
        return nullptr;
    }
    return lookup<Reflector>(factoryMethodMap(), object->getInterfaceName(), object);
}

// A shared_ptr<void> carries no static type, so typeName alone selects the maker. The caller must
// pair the two correctly, as nothing here compares them; null data is handed on to the maker
// unchanged.
std::shared_ptr<Reflector> ReflectorFactory::GetReflectorForStruct(const std::string& typeName,
                                                                   const std::shared_ptr<void>& data) {
    return lookup<Reflector>(factoryMethodMapForStructs(), typeName, data);
}

// With a maker registered under "Colour", a call with "Colour" and "Red" runs that maker on "Red".
// If "Colour" is registered only as a struct, the enum map has no entry and the result is null.
std::shared_ptr<Reflector> ReflectorFactory::GetReflectorForEnum(const std::string& typeName, const std::string& text) {
    return lookup<Reflector>(factoryMethodMapForEnums(), typeName, text);
}

// Works like GetReflector(), with the callback supplying its own key, but searches the callback
// map, so an object maker of the same name is not found here.
std::shared_ptr<Reflector> ReflectorFactory::GetReflectorForCallback(const std::shared_ptr<UnifiedCallback>& callback) {
    if (!callback) {
        return nullptr;
    }
    return lookup<Reflector>(factoryMethodMapForCallbacks(), callback->getInterfaceName(), callback);
}

// ---- ActualParameterFactory ------------------------------------------------

#define ZARVIK_PARAMETER_MAP(Accessor, Maker)                                                  \
    std::map<std::string, ActualParameterFactory::Maker>& ActualParameterFactory::Accessor() { \
        static std::map<std::string, Maker> map;                                               \
        return map;                                                                            \
    }

// Each use defines one accessor with its own static map. The second argument selects the maker's
// signature, which must agree with what the matching Get method passes: text alone, text with a
// callback or object map, or nothing.
ZARVIK_PARAMETER_MAP(factoryMethodMapForStructs, FactoryMethodForText)
ZARVIK_PARAMETER_MAP(factoryMethodMapForEnums, FactoryMethodForText)
ZARVIK_PARAMETER_MAP(factoryMethodMapForListOfStructs, FactoryMethodForText)
ZARVIK_PARAMETER_MAP(factoryMethodMapForListOfEnums, FactoryMethodForText)
ZARVIK_PARAMETER_MAP(factoryMethodMapForCallbacks, FactoryMethodForCallback)
ZARVIK_PARAMETER_MAP(factoryMethodMapForListOfCallbacks, FactoryMethodForCallback)
ZARVIK_PARAMETER_MAP(factoryMethodMapForUnifiedBusinessObjects, FactoryMethodForUnifiedBusinessObject)
ZARVIK_PARAMETER_MAP(factoryMethodMapForListOfUnifiedBusinessObjects, FactoryMethodForUnifiedBusinessObject)
ZARVIK_PARAMETER_MAP(factoryMethodMapForNullUnifiedBusinessObjects, FactoryMethodForNullUnifiedBusinessObject)

#undef ZARVIK_PARAMETER_MAP

void ActualParameterFactory::AddActualParameterFactoryMethodForStruct(const std::string& name,
                                                                      FactoryMethodForText maker) {
    store(factoryMethodMapForStructs(), name, std::move(maker));
}

void ActualParameterFactory::AddActualParameterFactoryMethodForEnum(const std::string& name,
                                                                    FactoryMethodForText maker) {
    store(factoryMethodMapForEnums(), name, std::move(maker));
}

// Registering a struct does not register lists of it: the list maker goes into a separate map and
// needs its own call.
void ActualParameterFactory::AddActualParameterFactoryMethodForListOfStruct(const std::string& name,
                                                                            FactoryMethodForText maker) {
    store(factoryMethodMapForListOfStructs(), name, std::move(maker));
}

void ActualParameterFactory::AddActualParameterFactoryMethodForListOfEnum(const std::string& name,
                                                                          FactoryMethodForText maker) {
    store(factoryMethodMapForListOfEnums(), name, std::move(maker));
}

void ActualParameterFactory::AddActualParameterFactoryMethodForCallback(const std::string& name,
                                                                        FactoryMethodForCallback maker) {
    store(factoryMethodMapForCallbacks(), name, std::move(maker));
}

void ActualParameterFactory::AddActualParameterFactoryMethodForListOfCallback(const std::string& name,
                                                                              FactoryMethodForCallback maker) {
    store(factoryMethodMapForListOfCallbacks(), name, std::move(maker));
}

// Single objects and lists share one maker type, so the compiler cannot tell their makers apart;
// only the choice of Add method puts a maker in the right map.
void ActualParameterFactory::AddActualParameterFactoryMethodForUnifiedBusinessObject(
    const std::string& name, FactoryMethodForUnifiedBusinessObject maker) {
    store(factoryMethodMapForUnifiedBusinessObjects(), name, std::move(maker));
}

void ActualParameterFactory::AddActualParameterFactoryMethodForListOfUnifiedBusinessObject(
    const std::string& name, FactoryMethodForUnifiedBusinessObject maker) {
    store(factoryMethodMapForListOfUnifiedBusinessObjects(), name, std::move(maker));
}

void ActualParameterFactory::AddActualParameterFactoryMethodForNullUnifiedBusinessObject(
    const std::string& name, FactoryMethodForNullUnifiedBusinessObject maker) {
    store(factoryMethodMapForNullUnifiedBusinessObjects(), name, std::move(maker));
}

// The text is passed on as it stands; interpreting it is left to the maker.
std::shared_ptr<FormalParameter> ActualParameterFactory::GetActualParameterForStruct(const std::string& typeName,
                                                                                     const std::string& text) {
    return lookup<FormalParameter>(factoryMethodMapForStructs(), typeName, text);
}

std::shared_ptr<FormalParameter> ActualParameterFactory::GetActualParameterForEnum(const std::string& typeName,
                                                                                   const std::string& text) {
    return lookup<FormalParameter>(factoryMethodMapForEnums(), typeName, text);
}

std::shared_ptr<FormalParameter> ActualParameterFactory::GetActualParameterForListOfStruct(const std::string& typeName,
                                                                                           const std::string& text) {
    return lookup<FormalParameter>(factoryMethodMapForListOfStructs(), typeName, text);
}

std::shared_ptr<FormalParameter> ActualParameterFactory::GetActualParameterForListOfEnum(const std::string& typeName,
                                                                                         const std::string& text) {
    return lookup<FormalParameter>(factoryMethodMapForListOfEnums(), typeName, text);
}

// The callback map is taken by value and moved into the maker's call, so it must not be used after
// that line. For an unknown name no maker runs, and the pointer is released on return.
std::shared_ptr<FormalParameter> ActualParameterFactory::GetActualParameterForCallback(const std::string& typeName,
                                                                                       const std::string& text,
                                                                                       CallbackMapPtr callbacks) {
    return lookup<FormalParameter>(factoryMethodMapForCallbacks(), typeName, text, std::move(callbacks));
}

std::shared_ptr<FormalParameter> ActualParameterFactory::GetActualParameterForListOfCallback(
    const std::string& typeName, const std::string& text, CallbackMapPtr callbacks) {
    return lookup<FormalParameter>(factoryMethodMapForListOfCallbacks(), typeName, text, std::move(callbacks));
}

std::shared_ptr<FormalParameter> ActualParameterFactory::GetActualParameterForUnifiedBusinessObject(
    const std::string& typeName, const std::string& text, ObjectMapPtr objects) {
    return lookup<FormalParameter>(factoryMethodMapForUnifiedBusinessObjects(), typeName, text, std::move(objects));
}

std::shared_ptr<FormalParameter> ActualParameterFactory::GetActualParameterForListOfUnifiedBusinessObject(
    const std::string& typeName, const std::string& text, ObjectMapPtr objects) {
    return lookup<FormalParameter>(factoryMethodMapForListOfUnifiedBusinessObjects(), typeName, text,
                                   std::move(objects));
}

// Only the type name is needed, since a null object has no text or object map to read; the maker
// is called without arguments.
std::shared_ptr<FormalParameter> ActualParameterFactory::GetActualParameterForNullUnifiedBusinessObject(
    const std::string& typeName) {
    return lookup<FormalParameter>(factoryMethodMapForNullUnifiedBusinessObjects(), typeName);
}

// ---- ReflectionCallbackFactory ---------------------------------------------

std::map<std::string, ReflectionCallbackFactory::FactoryMethod>& ReflectionCallbackFactory::factoryMethodMap() {
    static std::map<std::string, FactoryMethod> map;
    return map;
}

void ReflectionCallbackFactory::AddCallbackFactoryMethodForCallback(const std::string& name, FactoryMethod maker) {
    store(factoryMethodMap(), name, std::move(maker));
}

// The name is passed twice: first as the key, then as the maker's argument. One maker registered
// under several names can thus tell which one was requested.
std::shared_ptr<ReflectionCallback> ReflectionCallbackFactory::GetReflectionCallback(const std::string& name) {
    return lookup<ReflectionCallback>(factoryMethodMap(), name, name);
}

}  // namespace DraxelUnified
