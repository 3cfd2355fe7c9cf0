/*
 * Maps a type name received as text to host code that builds the matching C++ object.
 * ReflectorFactory wraps an existing value in a reflector, ActualParameterFactory turns a value's
 * text into a typed parameter for a method call or property set, and ReflectionCallbackFactory
 * makes the object that passes callback calls on to the host. Each kind of type has an Add
 * function, a Get function and a map of its own, so a maker is found only through the Get function
 * of the kind it was added for. All functions are static, so the registrations are shared by the
 * whole process and must be in place before the first lookup that needs them.
 */
#pragma once
// Process-wide registries of reflector makers, actual-parameter makers and
// reflection-callback makers, each keyed by type name. Makers are registered
// by the host before it interprets requests; a later registration under the
// same name replaces the earlier one. A lookup of an unknown name answers an
// empty pointer without calling anything. No lock: registering while another
// thread looks up is not supported.

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "servicesframework/UnifiedBusinessObject.h"
#include "servicesframework/reflection/Reflection.h"
#include "servicesframework/reflection/ReflectionExport.h"

namespace DraxelUnified {

// Forwards calls of a callback interface to the host; supplied with the
// generated reflectors.
class ReflectionCallback;

// The kinds are kept apart because their makers take different arguments: an object pointer, an
// untyped pointer, text or a callback pointer. The same name can therefore stand in several maps
// without one entry replacing another.
class ZARVIK_REFLECTION_API ReflectorFactory {
public:
    using FactoryMethod = std::function<std::shared_ptr<Reflector>(std::shared_ptr<UnifiedBusinessObject>)>;
    using FactoryMethodForStruct = std::function<std::shared_ptr<Reflector>(std::shared_ptr<void>)>;
    using FactoryMethodForEnum = std::function<std::shared_ptr<Reflector>(const std::string&)>;
    using FactoryMethodForCallback = std::function<std::shared_ptr<Reflector>(std::shared_ptr<UnifiedCallback>)>;

    // The name must equal what getInterfaceName() answers for the objects concerned, since
    // GetReflector has no other key to search by.
    static void AddReflectorFactoryMethod(const std::string& name, FactoryMethod maker);
    // The maker receives a shared_ptr<void> and must cast it back to the struct registered under
    // this name. The compiler cannot check that cast, so a maker stored under another struct's
    // name would read the data as the wrong type.
    static void AddReflectorFactoryMethodForStruct(const std::string& name, FactoryMethodForStruct maker);
    // The maker gets the enumeration value as text, so turning that text into a value is the
    // maker's own task.
    static void AddReflectorFactoryMethodForEnum(const std::string& name, FactoryMethodForEnum maker);
    // As for business objects, the name has to match the callback's getInterfaceName().
    static void AddReflectorFactoryMethodForCallback(const std::string& name, FactoryMethodForCallback maker);

    // Keyed by the object's getInterfaceName(); empty for an empty object.
    static std::shared_ptr<Reflector> GetReflector(const std::shared_ptr<UnifiedBusinessObject>& object);
    // The caller must pass the type name because shared_ptr<void> carries none. The name has to
    // describe what `data` really points to, as it alone selects the maker that casts the pointer.
    static std::shared_ptr<Reflector> GetReflectorForStruct(const std::string& typeName,
                                                            const std::shared_ptr<void>& data);
    // Takes the value as text, in whatever form the maker registered for `typeName` understands.
    static std::shared_ptr<Reflector> GetReflectorForEnum(const std::string& typeName, const std::string& text);
    // Keyed by the callback's getInterfaceName(); empty for an empty callback.
    static std::shared_ptr<Reflector> GetReflectorForCallback(const std::shared_ptr<UnifiedCallback>& callback);

private:
    // The map accessors answer references so that what an Add function stores is seen by the later
    // lookup; a copy would lose the registration.
    static std::map<std::string, FactoryMethod>& factoryMethodMap();
    static std::map<std::string, FactoryMethodForStruct>& factoryMethodMapForStructs();
    static std::map<std::string, FactoryMethodForEnum>& factoryMethodMapForEnums();
    static std::map<std::string, FactoryMethodForCallback>& factoryMethodMapForCallbacks();
};

// Parameter makers hide the template argument of ActualParameter<T>: the caller knows only a type
// name and gets a FormalParameter, while the maker knows T. Lists have registries separate from
// single values, so supporting both forms of a type takes two registrations under its name.
class ZARVIK_REFLECTION_API ActualParameterFactory {
public:
    using ObjectMapPtr = std::shared_ptr<UnifiedBusinessObjectMap>;
    using CallbackMapPtr = std::shared_ptr<UnifiedCallbackMap>;

    using FactoryMethodForText = std::function<std::shared_ptr<FormalParameter>(const std::string&)>;
    using FactoryMethodForCallback =
        std::function<std::shared_ptr<FormalParameter>(const std::string&, CallbackMapPtr)>;
    using FactoryMethodForUnifiedBusinessObject =
        std::function<std::shared_ptr<FormalParameter>(const std::string&, ObjectMapPtr)>;
    using FactoryMethodForNullUnifiedBusinessObject = std::function<std::shared_ptr<FormalParameter>()>;

    // Makers for structs and enumerations need only the value's text, as the whole value can be
    // built from it.
    static void AddActualParameterFactoryMethodForStruct(const std::string& name, FactoryMethodForText maker);
    static void AddActualParameterFactoryMethodForEnum(const std::string& name, FactoryMethodForText maker);
    static void AddActualParameterFactoryMethodForListOfStruct(const std::string& name, FactoryMethodForText maker);
    static void AddActualParameterFactoryMethodForListOfEnum(const std::string& name, FactoryMethodForText maker);
    // A callback cannot be built from text, so the maker also receives the host's callbacks by id
    // and uses the text to choose among them.
    static void AddActualParameterFactoryMethodForCallback(const std::string& name, FactoryMethodForCallback maker);
    static void AddActualParameterFactoryMethodForListOfCallback(const std::string& name,
                                                                 FactoryMethodForCallback maker);
    // Works like the callback makers, but over the host's business objects by GUID.
    static void AddActualParameterFactoryMethodForUnifiedBusinessObject(const std::string& name,
                                                                        FactoryMethodForUnifiedBusinessObject maker);
    static void AddActualParameterFactoryMethodForListOfUnifiedBusinessObject(
        const std::string& name, FactoryMethodForUnifiedBusinessObject maker);
    // A null object still needs a maker for its type, because the parameter has to carry an empty
    // pointer of the right C++ type. There is no text to read, so the maker takes no arguments.
    static void AddActualParameterFactoryMethodForNullUnifiedBusinessObject(
        const std::string& name, FactoryMethodForNullUnifiedBusinessObject maker);

    static std::shared_ptr<FormalParameter> GetActualParameterForStruct(const std::string& typeName,
                                                                        const std::string& text);
    static std::shared_ptr<FormalParameter> GetActualParameterForEnum(const std::string& typeName,
                                                                      const std::string& text);
    static std::shared_ptr<FormalParameter> GetActualParameterForListOfStruct(const std::string& typeName,
                                                                              const std::string& text);
    static std::shared_ptr<FormalParameter> GetActualParameterForListOfEnum(const std::string& typeName,
                                                                            const std::string& text);
    // The map travels as a shared pointer, so the call copies no entries. That pointer can itself
    // be empty, which is different from an empty map.
    static std::shared_ptr<FormalParameter> GetActualParameterForCallback(const std::string& typeName,
                                                                          const std::string& text,
                                                                          CallbackMapPtr callbacks);
    static std::shared_ptr<FormalParameter> GetActualParameterForListOfCallback(const std::string& typeName,
                                                                                const std::string& text,
                                                                                CallbackMapPtr callbacks);
    static std::shared_ptr<FormalParameter> GetActualParameterForUnifiedBusinessObject(const std::string& typeName,
                                                                                       const std::string& text,
                                                                                       ObjectMapPtr objects);
    static std::shared_ptr<FormalParameter> GetActualParameterForListOfUnifiedBusinessObject(
        const std::string& typeName, const std::string& text, ObjectMapPtr objects);
    // Only the type name matters here; it selects which typed null is made.
    static std::shared_ptr<FormalParameter> GetActualParameterForNullUnifiedBusinessObject(const std::string& typeName);

private:
    static std::map<std::string, FactoryMethodForText>& factoryMethodMapForStructs();
    static std::map<std::string, FactoryMethodForText>& factoryMethodMapForEnums();
    static std::map<std::string, FactoryMethodForText>& factoryMethodMapForListOfStructs();
    static std::map<std::string, FactoryMethodForText>& factoryMethodMapForListOfEnums();
    static std::map<std::string, FactoryMethodForCallback>& factoryMethodMapForCallbacks();
    static std::map<std::string, FactoryMethodForCallback>& factoryMethodMapForListOfCallbacks();
    static std::map<std::string, FactoryMethodForUnifiedBusinessObject>& factoryMethodMapForUnifiedBusinessObjects();
    static std::map<std::string, FactoryMethodForUnifiedBusinessObject>&
    factoryMethodMapForListOfUnifiedBusinessObjects();
    static std::map<std::string, FactoryMethodForNullUnifiedBusinessObject>&
    factoryMethodMapForNullUnifiedBusinessObjects();
};

// Makes callback forwarders by name. ReflectionCallback is only forward-declared in this header,
// which is enough for a shared pointer to it; code that calls its members needs the full
// definition.
class ZARVIK_REFLECTION_API ReflectionCallbackFactory {
public:
    using FactoryMethod = std::function<std::shared_ptr<ReflectionCallback>(const std::string&)>;

    // The maker is later called with the same name it is stored under, so one function can serve
    // several names and tell them apart by its argument.
    static void AddCallbackFactoryMethodForCallback(const std::string& name, FactoryMethod maker);
    // Calls the maker with the name itself.
    static std::shared_ptr<ReflectionCallback> GetReflectionCallback(const std::string& name);

private:
    static std::map<std::string, FactoryMethod>& factoryMethodMap();
};

}  // namespace DraxelUnified
