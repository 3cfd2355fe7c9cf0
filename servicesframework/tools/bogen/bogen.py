#!/usr/bin/env python3
"""Generates the business-object family classes from family descriptions.

A description file (JSON) holds one module's families and enumerations:

{
  "namespace": "DraxelUnified",          # default namespace of everything below
  "headerDir": "servicesframework",      # generated headers: <headerDir>/<Class>.h
  "enums": [
    {"name": "LifeCycleState",           # holder class LifeCycleStateEnum
     "values": [{"name": "Idle", "value": 0}, {"name": "Busy"}],  # value: previous + 1
     "underlying": "int32"}              # optional fixed type ("int32", "uint32"): every
                                         # value of that type is then a valid enumerator
  ],
  "families": [
    {"name": "VersionNumber",
     "kind": "businessObject",           # or "service"
     "guarded": false,                   # getters and setters check dispatcher access
     "implementation": "baseImpl",       # generate XBaseImpl; "handWritten": XImpl holds
                                         # the properties (only X, observer, notifiers)
     "fireMember": "fire{Name}",         # name pattern of the fire members: generated in
                                         # XBaseImpl; for handWritten families it records
                                         # the names the hand-written XImpl uses
     "includes": [],                     # extra headers for the interface
     "properties": [                     # slot order = list order
       {"name": "Major", "type": "uint32", "default": 0}
     ],                                  # "interfaceSetter": false keeps the setter out of
                                         # the interface (XBaseImpl still has it)
     "commands": [                       # pure virtual operations of X, after the accessors
       {"name": "Reset", "returns": "void", "params": [{"cpp": "int", "name": "how"}],
        "const": false}
     ],
     "reflector": true,                  # optional: also generate XReflector (see below)
     "notifierSetUp": {"class": "XImpl", "include": "dir/XImpl.h"}}
                                         # handWritten families: generate the class's
                                         # initNotifiers() (XBaseImpl has it already);
                                         # true means XImpl in <headerDir>/XImpl.h
  ]
}

Levels (baseImpl families only):
  "abstract": true                       # a level other families derive from: XBaseImpl
                                         # has no className and no initNotifiers(); its
                                         # constructors take the deriving level's class
                                         # name last. Never built alone.
  "abstract": {"class": "XImpl", "include": "dir/XImpl.h"}
                                         # the same; derived levels build on that
                                         # hand-written class instead of XBaseImpl
  "base": "Media"                        # derives from the abstract family Media (same
                                         # kind, any description given with it): virtual
                                         # Media, MediaObserver and MediaNotifiers bases,
                                         # XNotifiersImpl over MediaNotifiersImpl, XBaseImpl
                                         # over Media's implementation class, handed
                                         # XBaseImpl::className. X declares its own
                                         # properties only; OnInfoChanged fires only those.
  "plainAccessors": "locked"             # also generate XImpl : XBaseImpl whose accessors
                                         # are plain (no dispatcher check, no notification,
                                         # any thread), each value under the object's own
                                         # lock, reads returning copies; "unlocked": the
                                         # same without the lock (values written before
                                         # the object is published, never after)
  "overridableSetters": true             # XBaseImpl's setters that the interface does not
                                         # offer are virtual too, for an XImpl to override

Property types:
  "bool" "int32" "uint32" "int64" "uint64" "float" "double" "string" "wstring"
  {"enum": "LifeCycleState"[, "include": "..."]}       holder LifeCycleStateEnum
  {"object": "VersionNumber"}                           std::shared_ptr<VersionNumber>
  {"list": <element>}                                   element: a plain type or {"object": ...}
  {"cpp": "draxel::SecureString", "include": "draxel/SecureString.h"}
"default" is optional: a number, bool, string (text types and enumerator names; an
enumeration also takes a number, for a value without a name) or, for lists, "empty" (the
default: a new empty vector) or null (an empty pointer).

Reflectors. A family with "reflector": true (baseImpl families) or
"reflector": {"class": "XImpl", "include": "dir/XImpl.h"} (the class that holds the
properties and fire members, for handWritten families) also gets
<headerDir>/XReflector.h and XReflector.gen.cpp: a Reflector over that class with
one property per property (a settable property, when the setter is in the
interface, stores and then calls the fire member; list setters fire (new, previous))
and one method per command, overloads in declaration order. A description with at
least one reflected family also gets <headerDir>/<Stem>Reflectors.h and
<Stem>Reflectors.gen.cpp, Stem being the description's file name in camel case:
Register<Stem>Reflectors() registers every reflector of the description with
ReflectorFactory and the actual-parameter makers (object by GUID, list of objects by
GUIDs separated by ";", null object) of the business-object types the reflected
properties and command parameters use. Property types with a reflection type:
bool, int32 ("int"), uint32 ("unsigned int"), int64 ("long long"), string, wstring,
{"cpp": "draxel::SecureString"}, objects, lists of bool, int32, uint32, string,
wstring, draxel::SecureString and objects; command parameters and results: the C++
spellings of those, float, char, long, std::shared_ptr<Family> and lists of them.
Anything else (enumerations included) is refused with an error. The building blocks
live in servicesframework/reflection/GeneratedReflection.h.

Usage:
  bogen.py --out-include DIR --out-src DIR desc.json...     writes the sources
  bogen.py --list-outputs --out-include DIR --out-src DIR desc.json...
                                                           prints the files it would write
  bogen.py --model desc.json...                            prints the resolved model as JSON
                                                           (class and member names, C++ types),
                                                           the input of further generators
"""

import argparse
import json
import os
import sys

PLAIN = {
    "bool": ("bool", "false", True),
    "int32": ("std::int32_t", "0", True),
    "uint32": ("std::uint32_t", "0", True),
    "int64": ("std::int64_t", "0", True),
    "uint64": ("std::uint64_t", "0", True),
    "float": ("float", "0.0f", True),
    "double": ("double", "0.0", True),
    "string": ("std::string", None, False),
    "wstring": ("std::wstring", None, False),
}

FAMILY_KEYS = {"name", "kind", "guarded", "implementation", "fireMember", "includes",
               "properties", "commands", "comment", "reflector", "notifierSetUp",
               "abstract", "base", "plainAccessors", "overridableSetters"}
PROPERTY_KEYS = {"name", "type", "default", "comment", "interfaceSetter"}


class DescriptionError(Exception):
    pass


def cpp_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def qualify(name, namespace):
    return name if "::" in name else namespace + "::" + name


class Type:
    """One property or list-element type resolved to C++."""

    def __init__(self, desc, module, where):
        self.include = None
        self.forward = None       # (namespace, class) to forward-declare
        self.enum = None
        self.is_list = False
        self.element = None
        self.object = False
        if isinstance(desc, str):
            if desc not in PLAIN:
                raise DescriptionError("%s: unknown type %r" % (where, desc))
            self.cpp, self.zero, self.scalar = PLAIN[desc]
            self.plain = desc
            if desc in ("string", "wstring"):
                self.include = "<string>"
            return
        if not isinstance(desc, dict) or len(desc) not in (1, 2):
            raise DescriptionError("%s: bad type %r" % (where, desc))
        self.plain = None
        if "enum" in desc:
            name = desc["enum"]
            holder = qualify(name + "Enum", module.namespace)
            short = name.split("::")[-1]
            self.cpp = holder + "::" + short
            self.enum = (holder, name)
            self.scalar = True
            self.zero = None
            self.include = desc.get("include") or '"%s/%sEnum.h"' % (module.header_dir, short)
            if not self.include.startswith(("<", '"')):
                self.include = '"%s"' % self.include
        elif "object" in desc:
            cls = qualify(desc["object"], module.namespace)
            ns, _, short = cls.rpartition("::")
            self.forward = (ns, short)
            self.cpp = "std::shared_ptr<%s>" % cls
            self.object_class = cls
            self.scalar = False
            self.object = True
            self.zero = None
            if "include" in desc:
                self.include = '"%s"' % desc["include"]
        elif "list" in desc:
            self.element = Type(desc["list"], module, where + " (list element)")
            if self.element.is_list:
                raise DescriptionError("%s: lists of lists are not supported" % where)
            self.is_list = True
            self.scalar = False
            self.zero = None
            if self.element.object:
                self.cpp = "std::shared_ptr<std::vector<%s>>" % self.element.cpp
                self.notifier = "PropertyListNotifier<%s>" % self.element.object_class
                self.notifier_impl = "PropertyListNotifierImpl<%s>" % self.element.object_class
            else:
                self.cpp = "std::shared_ptr<std::vector<%s>>" % self.element.cpp
                self.notifier = "BasicPropertyListNotifier<%s>" % self.element.cpp
                self.notifier_impl = "BasicPropertyListNotifierImpl<%s>" % self.element.cpp
            self.forward = self.element.forward
            self.include = self.element.include
        elif "cpp" in desc:
            self.cpp = desc["cpp"]
            self.scalar = bool(desc.get("scalar", False))
            self.zero = None
            if "include" in desc:
                inc = desc["include"]
                self.include = inc if inc.startswith(("<", '"')) else '"%s"' % inc
        else:
            raise DescriptionError("%s: bad type %r" % (where, desc))

    def param(self):
        return self.cpp if self.scalar else "const %s&" % self.cpp

    def initialiser(self, default, module, where):
        """C++ expression of the property's value at construction, or None for {}."""
        if default is None:
            if self.enum:
                values = module.enum_values(self.enum[1])
                if values:
                    return "%s::%s" % (self.enum[0], values[0])
                return "static_cast<%s>(0)" % self.cpp
            return self.zero
        if self.enum:
            if isinstance(default, int) and not isinstance(default, bool):
                return "static_cast<%s>(%d)" % (self.cpp, default)
            if not isinstance(default, str):
                raise DescriptionError("%s: enum default must be an enumerator name or a number" % where)
            return "%s::%s" % (self.enum[0], default)
        if self.plain == "bool":
            return "true" if default else "false"
        if self.plain in ("string", "wstring"):
            if not isinstance(default, str):
                raise DescriptionError("%s: text default must be a string" % where)
            return ("L" if self.plain == "wstring" else "") + cpp_string(default)
        if self.plain is not None:
            if isinstance(default, bool) or not isinstance(default, (int, float)):
                raise DescriptionError("%s: numeric default expected" % where)
            text = repr(default)
            if self.plain == "float":
                text = repr(float(default)) + "f"
            if self.plain in ("uint32", "uint64"):
                if default < 0:
                    raise DescriptionError("%s: negative default for unsigned" % where)
                text += "u"
            return text
        if isinstance(default, str):
            return default  # C++ expression for "cpp" types
        raise DescriptionError("%s: unsupported default %r" % (where, default))


class Property:
    def __init__(self, desc, module, family):
        unknown = set(desc) - PROPERTY_KEYS
        if unknown:
            raise DescriptionError("%s: unknown property keys %s" % (family, sorted(unknown)))
        self.name = desc["name"]
        if not self.name.isidentifier():
            raise DescriptionError("%s: bad property name %r" % (family, self.name))
        where = "%s.%s" % (family, self.name)
        self.type = Type(desc["type"], module, where)
        if self.type.is_list and "default" in desc and desc["default"] is None:
            self.init = None
        elif self.type.is_list:
            if desc.get("default", "empty") != "empty":
                raise DescriptionError("%s: list default is \"empty\" or null" % where)
            self.init = "std::make_shared<std::vector<%s>>()" % self.type.element.cpp
        else:
            self.init = self.type.initialiser(desc.get("default"), module, where)
        self.interface_setter = bool(desc.get("interfaceSetter", True))
        self.member = "m_" + self.name
        self.notifier_member = "m_" + self.name + "Notifier"


class Family:
    def __init__(self, desc, module):
        unknown = set(desc) - FAMILY_KEYS
        if unknown:
            raise DescriptionError("%s: unknown family keys %s" % (desc.get("name"), sorted(unknown)))
        self.name = desc["name"]
        self.kind = desc.get("kind", "businessObject")
        if self.kind not in ("businessObject", "service"):
            raise DescriptionError("%s: kind must be businessObject or service" % self.name)
        self.guarded = bool(desc.get("guarded", False))
        self.implementation = desc.get("implementation", "baseImpl")
        if self.implementation not in ("baseImpl", "handWritten"):
            raise DescriptionError("%s: implementation must be baseImpl or handWritten" % self.name)
        self.fire_member = desc.get("fireMember", "fire{Name}")
        if "{Name}" not in self.fire_member:
            raise DescriptionError("%s: fireMember needs {Name}" % self.name)
        self.includes = desc.get("includes", [])
        self.properties = [Property(p, module, self.name) for p in desc.get("properties", [])]
        names = [p.name for p in self.properties]
        if len(set(names)) != len(names):
            raise DescriptionError("%s: duplicate property names" % self.name)
        self.commands = desc.get("commands", [])
        self.module = module
        self.reflector = desc.get("reflector", False)
        if self.reflector is True:
            if self.implementation != "baseImpl":
                raise DescriptionError("%s: the reflector of a handWritten family names its class: "
                                       "{\"class\": ..., \"include\": ...}" % self.name)
            self.reflected_class = qualify(self.name + "BaseImpl", module.namespace)
            self.reflected_include = '"%s/%sBaseImpl.h"' % (module.header_dir, self.name)
        elif isinstance(self.reflector, dict):
            if set(self.reflector) != {"class", "include"}:
                raise DescriptionError("%s: reflector takes \"class\" and \"include\"" % self.name)
            self.reflected_class = qualify(self.reflector["class"], module.namespace)
            inc = self.reflector["include"]
            self.reflected_include = inc if inc.startswith(("<", '"')) else '"%s"' % inc
        elif self.reflector is not False:
            raise DescriptionError("%s: reflector must be true, false or {\"class\", \"include\"}" % self.name)
        # The class whose initNotifiers() the generator writes: the base
        # implementation, or the hand-written class that asks for it.
        self.setup_class = None
        self.setup_include = None
        setup = desc.get("notifierSetUp", False)
        if setup is not False and self.implementation != "handWritten":
            raise DescriptionError("%s: notifierSetUp is for handWritten families "
                                   "(XBaseImpl sets its notifiers up)" % self.name)
        if setup is True:
            self.setup_class = self.name + "Impl"
            self.setup_include = '"%s/%sImpl.h"' % (module.header_dir, self.name)
        elif isinstance(setup, dict):
            if set(setup) != {"class", "include"}:
                raise DescriptionError("%s: notifierSetUp takes \"class\" and \"include\"" % self.name)
            self.setup_class = setup["class"]
            inc = setup["include"]
            self.setup_include = inc if inc.startswith(("<", '"')) else '"%s"' % inc
        elif setup is not False:
            raise DescriptionError("%s: notifierSetUp must be true, false or {\"class\", \"include\"}" % self.name)
        self._read_levels(desc, module)

    def _read_levels(self, desc, module):
        """The abstract, base and plainAccessors keys (see the module text)."""
        abstract = desc.get("abstract", False)
        self.abstract = abstract is not False
        self.level_class = self.name + "BaseImpl"   # what derived levels' XBaseImpl builds on
        self.level_include = '"%s/%sBaseImpl.h"' % (module.header_dir, self.name)
        if isinstance(abstract, dict):
            if set(abstract) != {"class", "include"}:
                raise DescriptionError("%s: abstract takes \"class\" and \"include\"" % self.name)
            self.level_class = abstract["class"]
            inc = abstract["include"]
            self.level_include = inc if inc.startswith(("<", '"')) else '"%s"' % inc
        elif abstract not in (True, False):
            raise DescriptionError("%s: abstract must be true, false or {\"class\", \"include\"}" % self.name)
        self.base_name = desc.get("base")
        self.base = None   # the base Family, once resolve_bases() has run
        if self.base_name is not None and not isinstance(self.base_name, str):
            raise DescriptionError("%s: base names a family" % self.name)
        self.plain_accessors = desc.get("plainAccessors", False)
        if self.plain_accessors not in (False, "locked", "unlocked"):
            raise DescriptionError("%s: plainAccessors must be \"locked\", \"unlocked\" or false" % self.name)
        levels = [k for k, on in (("abstract", self.abstract), ("base", self.base_name),
                                  ("plainAccessors", self.plain_accessors)) if on]
        if levels and self.implementation != "baseImpl":
            raise DescriptionError("%s: %s needs a generated base implementation" % (self.name, levels[0]))
        if len(levels) > 1:
            raise DescriptionError("%s: %s and %s do not go together" % (self.name, levels[0], levels[1]))
        if levels and self.reflector:
            raise DescriptionError("%s: %s families have no reflector" % (self.name, levels[0]))
        self.overridable_setters = desc.get("overridableSetters", False)
        if self.overridable_setters not in (True, False):
            raise DescriptionError("%s: overridableSetters must be true or false" % self.name)
        if self.overridable_setters and self.implementation != "baseImpl":
            raise DescriptionError("%s: overridableSetters needs a generated base implementation" % self.name)

    # The classes a level builds on: the framework's roots, or its base family's.
    def root(self, suffix):
        if self.base:
            return qualify(self.base.name, self.base.module.namespace) + suffix \
                if self.base.module.namespace != self.module.namespace else self.base.name + suffix
        return ("UnifiedService" if self.service else "UnifiedBusinessObject") + suffix

    def root_impl(self):
        if self.base:
            return self.base.level_class
        return "UnifiedServiceImpl" if self.service else "UnifiedBusinessObjectImpl"

    def root_interface_include(self):
        if self.base:
            return '"%s/%s.h"' % (self.base.module.header_dir, self.base.name)
        return '"servicesframework/%s"' % ("UnifiedService.h" if self.service else "UnifiedBusinessObject.h")

    def root_notifiers_include(self):
        if self.base:
            return '"%s/%sNotifiersImpl.h"' % (self.base.module.header_dir, self.base.name)
        return '"servicesframework/%s"' % ("UnifiedServiceImpl.h" if self.service else "UnifiedBusinessObjectImpl.h")

    def root_impl_include(self):
        if self.base:
            return self.base.level_include
        return '"servicesframework/%s.h"' % self.root_impl()

    @property
    def service(self):
        return self.kind == "service"

    def fire_name(self, prop):
        return self.fire_member.replace("{Name}", prop.name)


class Module:
    def __init__(self, path):
        with open(path, encoding="utf-8") as f:
            try:
                data = json.load(f)
            except json.JSONDecodeError as e:
                raise DescriptionError("%s: %s" % (path, e))
        self.path = path
        self.namespace = data.get("namespace", "DraxelUnified")
        self.header_dir = data.get("headerDir")
        if not self.header_dir:
            raise DescriptionError("%s: headerDir is required" % path)
        self.enums = data.get("enums", [])
        self._enum_values = {}
        for e in self.enums:
            self._enum_values[e["name"]] = [v["name"] for v in e["values"]]
        self.families = [Family(f, self) for f in data.get("families", [])]

    def enum_values(self, name):
        return self._enum_values.get(name.split("::")[-1])


def resolve_bases(modules):
    """Links each derived family to its abstract base among the given descriptions."""
    known = {}
    for m in modules:
        for f in m.families:
            known[f.name] = f
            known[qualify(f.name, m.namespace)] = f
    for m in modules:
        for f in m.families:
            if f.base_name is None:
                continue
            base = known.get(f.base_name)
            if base is None:
                raise DescriptionError("%s: base %s is not among the descriptions" % (f.name, f.base_name))
            if not base.abstract:
                raise DescriptionError("%s: base %s is not abstract" % (f.name, f.base_name))
            if base.kind != f.kind:
                raise DescriptionError("%s: base %s is of another kind" % (f.name, f.base_name))
            f.base = base
            own = {p.name for p in f.properties}
            clash = [p.name for p in base.properties if p.name in own]
            if clash:
                raise DescriptionError("%s: %s already declared by %s" % (f.name, clash[0], base.name))


# --- emission ---------------------------------------------------------------

def banner(module):
    return ("// Generated by servicesframework/tools/bogen from %s. Do not edit.\n"
            % os.path.basename(module.path))


def open_ns(ns):
    return "".join("namespace %s {\n" % part for part in ns.split("::")) + "\n"


def close_ns(ns):
    return "\n" + "".join("}  // namespace %s\n" % part for part in reversed(ns.split("::")))


def forward_decls(family):
    seen = []
    for p in family.properties:
        fwd = p.type.forward
        if fwd and fwd not in seen and fwd != (family.module.namespace, family.name):
            seen.append(fwd)
    out = ""
    for ns, cls in seen:
        out += "".join("namespace %s { " % part for part in ns.split("::"))
        out += "class %s; " % cls
        out += "}" * len(ns.split("::")) + "\n"
    return out + ("\n" if out else "")


def property_includes(family):
    incs = []
    for p in family.properties:
        if p.type.include and p.type.include not in incs:
            incs.append(p.type.include)
    for inc in family.includes:
        inc = inc if inc.startswith(("<", '"')) else '"%s"' % inc
        if inc not in incs:
            incs.append(inc)
    return incs


def callback_params(prop):
    if prop.type.is_list:
        return "%s added, %s removed" % (prop.type.cpp, prop.type.cpp)
    return ""


def command_decl(cmd):
    params = ", ".join("%s %s" % (p["cpp"], p["name"]) for p in cmd.get("params", []))
    const = " const" if cmd.get("const") else ""
    return "virtual %s %s(%s)%s = 0;" % (cmd.get("returns", "void"), cmd["name"], params, const)


def emit_interface(family):
    m = family.module
    x = family.name
    base_obj = family.root("")
    base_obs = family.root("Observer")
    base_not = family.root("Notifiers")
    out = banner(m) + "#pragma once\n\n"
    out += "#include <cstdint>\n#include <memory>\n#include <string>\n#include <vector>\n\n"
    out += '#include "servicesframework/PropertyNotifier.h"\n'
    out += "#include %s\n" % family.root_interface_include()
    for inc in property_includes(family):
        out += "#include %s\n" % inc
    out += "\n" + forward_decls(family)
    out += open_ns(m.namespace)
    out += "class %sObserver;\nclass %sNotifiers;\n\n" % (x, x)

    out += "class %sObserver : public virtual %s {\npublic:\n" % (x, base_obs)
    out += "    std::string getInterfaceName() const override { return \"%sObserver\"; }\n" % x
    for p in family.properties:
        out += "    virtual void On%sChanged(%s) = 0;\n" % (p.name, callback_params(p))
    out += "};\n\n"

    out += "class %sNotifiers : public virtual %s {\npublic:\n" % (x, base_not)
    for p in family.properties:
        kind = p.type.notifier if p.type.is_list else "PropertyNotifier"
        out += "    virtual std::shared_ptr<%s> get%sNotifier() = 0;\n" % (kind, p.name)
    out += "};\n\n"

    out += "class %s : public virtual %s {\npublic:\n" % (x, base_obj)
    out += "    using %s::addObserver;\n    using %s::removeObserver;\n\n" % (base_obj, base_obj)
    out += "    std::string getInterfaceName() const override { return \"%s\"; }\n" % x
    out += "    virtual void addObserver(std::weak_ptr<%sObserver> observer) = 0;\n" % x
    out += "    virtual void removeObserver(std::weak_ptr<%sObserver> observer) = 0;\n" % x
    out += "    virtual std::shared_ptr<%sNotifiers> get%sNotifiers() = 0;\n" % (x, x)
    for p in family.properties:
        out += "    virtual %s get%s() const = 0;\n" % (p.type.cpp, p.name)
        if p.interface_setter:
            out += "    virtual void set%s(%s value) = 0;\n" % (p.name, p.type.param())
    for cmd in family.commands:
        out += "    " + command_decl(cmd) + "\n"
    out += "};\n"
    out += close_ns(m.namespace)
    return out


def emit_notifiers_header(family):
    m = family.module
    x = family.name
    base = family.root("NotifiersImpl")
    out = banner(m) + "#pragma once\n\n#include <memory>\n#include <string>\n\n"
    out += "#include %s\n" % family.root_notifiers_include()
    out += '#include "%s/%s.h"\n\n' % (m.header_dir, x)
    out += open_ns(m.namespace)
    out += ("// Registered as an observer of its object: each call-back fires that\n"
            "// property's notifier, if somebody asked for it.\n")
    out += ("class %sNotifiersImpl : public %s,\n    public virtual %sNotifiers,\n"
            "    public virtual %sObserver {\npublic:\n") % (x, base, x, x)
    out += "    std::string getInterfaceName() const override { return %sObserver::getInterfaceName(); }\n" % x
    out += "    // Fires every created notifier of the family's own properties; lists get a reset.\n"
    out += "    void OnInfoChanged() override;\n"
    for p in family.properties:
        kind = p.type.notifier if p.type.is_list else "PropertyNotifier"
        out += "    std::shared_ptr<%s> get%sNotifier() override;\n" % (kind, p.name)
        out += "    void On%sChanged(%s) override;\n" % (p.name, callback_params(p))
    if family.properties:
        out += "\nprivate:\n"
        for p in family.properties:
            kind = p.type.notifier_impl if p.type.is_list else "PropertyNotifierImpl"
            out += "    std::shared_ptr<%s> %s;\n" % (kind, p.notifier_member)
    out += "};\n"
    out += close_ns(m.namespace)
    return out


def lock_annotation(family):
    return " GUARDED_BY(m_valuesLock)" if family.plain_accessors == "locked" else ""


def emit_base_impl_header(family):
    m = family.module
    x = family.name
    base = family.root_impl()
    out = banner(m) + "#pragma once\n\n#include <memory>\n#include <string>\n\n"
    if family.plain_accessors == "locked":
        out += '#include "draxel/FastMutex.h"\n#include "draxel/ThreadAnnotations.h"\n'
    out += "#include %s\n" % family.root_impl_include()
    out += '#include "%s/%s.h"\n\n' % (m.header_dir, x)
    out += open_ns(m.namespace)
    out += "class UnifiedFactory;\n\n"
    if family.abstract:
        out += ("// An abstract level: the deriving level's XBaseImpl hands its class name to\n"
                "// the constructors and sets the notifiers up.\n")
    out += "class %sBaseImpl : public %s, public virtual %s {\npublic:\n" % (x, base, x)
    if family.abstract:
        out += "    %sBaseImpl(std::shared_ptr<UnifiedFactory> factory, const std::string& className);\n" % x
        out += ("    %sBaseImpl(std::shared_ptr<UnifiedFactory> factory, bool detached, "
                "const std::string& className);\n\n") % x
    else:
        out += "    static constexpr const char className[] = \"%sBaseImpl\";\n\n" % x
        out += "    explicit %sBaseImpl(std::shared_ptr<UnifiedFactory> factory);\n" % x
        out += "    %sBaseImpl(std::shared_ptr<UnifiedFactory> factory, bool detached);\n\n" % x
        out += "    void initNotifiers() override;\n"
    out += "    using %s::commitToServicesDispatcher;\n\n" % base
    if family.properties:
        out += "    // Setters only store: the owner calls the fire member when observers must hear.\n"
    for p in family.properties:
        out += "    %s get%s() const override;\n" % (p.type.cpp, p.name)
        if p.interface_setter:
            out += "    void set%s(%s value) override;\n" % (p.name, p.type.param())
        elif family.plain_accessors or family.overridable_setters:
            out += "    virtual void set%s(%s value);\n" % (p.name, p.type.param())
        else:
            out += "    void set%s(%s value);\n" % (p.name, p.type.param())
    out += "\n    using %s::addObserver;\n    using %s::removeObserver;\n" % (base, base)
    out += "    void addObserver(std::weak_ptr<%sObserver> observer) override;\n" % x
    out += "    void removeObserver(std::weak_ptr<%sObserver> observer) override;\n" % x
    out += "    std::shared_ptr<%sNotifiers> get%sNotifiers() override;\n" % (x, x)
    if family.properties:
        out += "\n    // Each checks dispatcher access and calls the property's call-back on\n"
        out += "    // every live %sObserver.\n" % x
    for p in family.properties:
        out += "    void %s(%s);\n" % (family.fire_name(p), callback_params(p))
    if family.properties and family.plain_accessors:
        out += "\nprotected:\n"
        out += "    // Read and written by %sImpl's plain accessors too.\n" % x
        if family.plain_accessors == "locked":
            out += "    mutable draxel::FastMutex m_valuesLock;\n"
        for p in family.properties:
            out += "    %s %s%s;\n" % (p.type.cpp, p.member, lock_annotation(family))
    elif family.properties:
        out += "\nprivate:\n"
        for p in family.properties:
            out += "    %s %s;\n" % (p.type.cpp, p.member)
    out += "};\n"
    out += close_ns(m.namespace)
    return out


def emit_plain_impl_header(family):
    m = family.module
    x = family.name
    out = banner(m) + "#pragma once\n\n#include <memory>\n#include <string>\n\n"
    out += '#include "%s/%sBaseImpl.h"\n\n' % (m.header_dir, x)
    out += open_ns(m.namespace)
    out += "class UnifiedFactory;\n\n"
    out += "// Accessors that any thread may call: no dispatcher check and no notification"
    if family.plain_accessors == "locked":
        out += ";\n// each value is read and written under the object's own lock, reads answer copies.\n"
    else:
        out += ".\n// The values are written before the object is published and never after.\n"
    out += "// Construction, bound to the dispatcher, happens on the services dispatcher thread.\n"
    out += "class %sImpl : public %sBaseImpl {\npublic:\n" % (x, x)
    out += "    explicit %sImpl(std::shared_ptr<UnifiedFactory> factory);\n" % x
    out += "    %sImpl(std::shared_ptr<UnifiedFactory> factory, bool detached);\n" % x
    if family.properties:
        out += "\n"
    for p in family.properties:
        out += "    %s get%s() const override;\n" % (p.type.cpp, p.name)
        out += "    void set%s(%s value) override;\n" % (p.name, p.type.param())
    out += "};\n"
    out += close_ns(m.namespace)
    return out


def emit_source(family):
    m = family.module
    x = family.name
    out = banner(m)
    if family.implementation == "baseImpl":
        out += '#include "%s/%sBaseImpl.h"\n' % (m.header_dir, x)
    if family.plain_accessors:
        out += '#include "%s/%sImpl.h"\n' % (m.header_dir, x)
    if family.setup_include:
        out += "#include %s\n" % family.setup_include
    out += '#include "%s/%sNotifiersImpl.h"\n\n' % (m.header_dir, x)
    out += open_ns(m.namespace)

    ni = "%sNotifiersImpl" % x
    out += "void %s::OnInfoChanged() {\n" % ni
    for p in family.properties:
        call = "fireReset()" if p.type.is_list else "fire()"
        out += "    if (%s) {\n        %s->%s;\n    }\n" % (p.notifier_member, p.notifier_member, call)
    out += "}\n\n"
    for p in family.properties:
        kind = p.type.notifier if p.type.is_list else "PropertyNotifier"
        impl = p.type.notifier_impl if p.type.is_list else "PropertyNotifierImpl"
        out += "std::shared_ptr<%s> %s::get%sNotifier() {\n" % (kind, ni, p.name)
        out += "    if (!%s) {\n        %s = std::make_shared<%s>();\n    }\n" % (
            p.notifier_member, p.notifier_member, impl)
        out += "    return %s;\n}\n\n" % p.notifier_member
        out += "void %s::On%sChanged(%s) {\n" % (ni, p.name, callback_params(p))
        args = "added, removed" if p.type.is_list else ""
        out += "    if (%s) {\n        %s->fire(%s);\n    }\n}\n\n" % (
            p.notifier_member, p.notifier_member, args)

    if family.implementation == "baseImpl":
        bi = "%sBaseImpl" % x
        base = family.root_impl()
        inits = "".join(",\n      %s(%s)" % (p.member, p.init if p.init else "")
                        for p in family.properties)
        if family.abstract:
            out += ("%s::%s(std::shared_ptr<UnifiedFactory> factory, const std::string& className)\n"
                    "    : %sBaseImpl(std::move(factory), false, className) {}\n\n") % (bi, bi, x)
            out += ("%s::%s(std::shared_ptr<UnifiedFactory> factory, bool detached, const std::string& className)\n"
                    "    : %s(std::move(factory), detached, className)%s {}\n\n") % (bi, bi, base, inits)
        else:
            out += "%s::%s(std::shared_ptr<UnifiedFactory> factory)\n    : %sBaseImpl(std::move(factory), false) {}\n\n" % (bi, bi, x)
            out += "%s::%s(std::shared_ptr<UnifiedFactory> factory, bool detached)\n    : %s(std::move(factory), detached, className)%s {}\n\n" % (
                bi, bi, base, inits)
            out += emit_init_notifiers(family, bi)
        guard = "    EnsureUpdateAccess(true);\n" if family.guarded else ""
        if family.plain_accessors == "locked":
            guard += "    draxel::FastScopedLock lock(m_valuesLock);\n"
        for p in family.properties:
            out += "%s %s::get%s() const {\n%s    return %s;\n}\n\n" % (p.type.cpp, bi, p.name, guard, p.member)
            out += "void %s::set%s(%s value) {\n%s    %s = value;\n}\n\n" % (
                bi, p.name, p.type.param(), guard, p.member)
        out += "void %s::addObserver(std::weak_ptr<%sObserver> observer) {\n" % (bi, x)
        out += "    %s::addObserver(std::weak_ptr<UnifiedBusinessObjectObserver>(observer.lock()));\n}\n\n" % "UnifiedBusinessObjectImpl"
        out += "void %s::removeObserver(std::weak_ptr<%sObserver> observer) {\n" % (bi, x)
        out += "    %s::removeObserver(std::weak_ptr<UnifiedBusinessObjectObserver>(observer.lock()));\n}\n\n" % "UnifiedBusinessObjectImpl"
        out += "std::shared_ptr<%sNotifiers> %s::get%sNotifiers() {\n" % (x, bi, x)
        out += "    initNotifiers();\n    return std::dynamic_pointer_cast<%sNotifiers>(notifiers());\n}\n\n" % x
        for p in family.properties:
            args = ", added, removed" if p.type.is_list else ""
            out += "void %s::%s(%s) {\n" % (bi, family.fire_name(p), callback_params(p))
            out += "    fireObservers<%sObserver>(&%sObserver::On%sChanged%s);\n}\n\n" % (x, x, p.name, args)
    if family.setup_class:
        out += emit_init_notifiers(family, family.setup_class, qualified=True)
    if family.plain_accessors:
        out += emit_plain_impl(family)
    out = out.rstrip("\n") + "\n"
    out += close_ns(m.namespace)
    return out


def emit_plain_impl(family):
    x = family.name
    ci = "%sImpl" % x
    out = "%s::%s(std::shared_ptr<UnifiedFactory> factory) : %sBaseImpl(std::move(factory)) {}\n\n" % (ci, ci, x)
    out += ("%s::%s(std::shared_ptr<UnifiedFactory> factory, bool detached)\n"
            "    : %sBaseImpl(std::move(factory), detached) {}\n\n") % (ci, ci, x)
    lock = "    draxel::FastScopedLock lock(m_valuesLock);\n" if family.plain_accessors == "locked" else ""
    for p in family.properties:
        out += "%s %s::get%s() const {\n%s    return %s;\n}\n\n" % (p.type.cpp, ci, p.name, lock, p.member)
        out += "void %s::set%s(%s value) {\n%s    %s = value;\n}\n\n" % (
            ci, p.name, p.type.param(), lock, p.member)
    return out


def emit_init_notifiers(family, cls, qualified=False):
    """The notifier set-up of `cls`: created once, registered as its observer.
    A hand-written class may also derive from types of the same short names in
    other namespaces, so its set-up names the family's types in full."""
    x = family.name
    ns = family.module.namespace + "::" if qualified else ""
    out = "void %s::initNotifiers() {\n" % cls
    out += "    if (hasNotifiers()) {\n        return;\n    }\n"
    out += "    auto created = std::make_shared<%s%sNotifiersImpl>();\n" % (ns, x)
    out += "    setNotifiers(created);\n"
    out += "    addObserver(std::weak_ptr<%s%sObserver>(created));\n}\n\n" % (ns, x)
    return out


def emit_enum(module, enum):
    name = enum["name"]
    underlying = enum.get("underlying")
    if underlying is not None and underlying not in ("int32", "uint32"):
        raise DescriptionError("enum %s: underlying must be int32 or uint32" % name)
    out = banner(module) + "#pragma once\n\n#include <cstdint>\n#include <string>\n\n"
    out += open_ns(module.namespace)
    fixed = " : %s" % PLAIN[underlying][0] if underlying else ""
    out += "class %sEnum {\npublic:\n    enum %s%s {\n" % (name, name, fixed)
    value = -1
    seen = {}
    lines = []
    for v in enum["values"]:
        value = v.get("value", value + 1)
        lines.append("        %s = %d" % (v["name"], value))
        seen.setdefault(value, v["name"])
    out += ",\n".join(lines) + "\n    };\n\n"
    out += "    // The enumerator's name; empty for a value outside the declared ones.\n"
    out += "    static std::string toString(%s value) {\n        switch (static_cast<long long>(value)) {\n" % name
    for val, vname in seen.items():
        out += "            case %d:\n                return \"%s\";\n" % (val, vname)
    out += "            default:\n                return std::string();\n        }\n    }\n};\n"
    out += close_ns(module.namespace)
    return out


# --- reflectors ---------------------------------------------------------------

# Reflection type name and C++ value type of the plain property types.
REFLECTED_PLAIN = {
    "bool": ("bool", "bool"),
    "int32": ("int", "int"),
    "uint32": ("unsigned int", "unsigned int"),
    "int64": ("long long", "long long"),
    "string": ("std::string", "std::string"),
    "wstring": ("std::wstring", "std::wstring"),
}
# Plain list elements whose vector is the one the text conversions build.
REFLECTED_ELEMENTS = ("bool", "int32", "uint32", "string", "wstring")
# C++ spellings of command parameters and results (without const and &).
REFLECTED_CPP = {
    "bool": ("bool", "bool"),
    "int": ("int", "int"), "std::int32_t": ("int", "int"), "int32_t": ("int", "int"),
    "unsigned int": ("unsigned int", "unsigned int"), "unsigned": ("unsigned int", "unsigned int"),
    "std::uint32_t": ("unsigned int", "unsigned int"), "uint32_t": ("unsigned int", "unsigned int"),
    "float": ("float", "float"),
    "char": ("char", "char"),
    "long": ("long", "long"),
    "long long": ("long long", "long long"),
    "std::int64_t": ("long long", "long long"), "int64_t": ("long long", "long long"),
    "std::string": ("std::string", "std::string"),
    "std::wstring": ("std::wstring", "std::wstring"),
    "draxel::SecureString": ("draxel::SecureString", "draxel::SecureString"),
}
# Element types of list parameters whose vector is the one the conversions build.
REFLECTED_CPP_ELEMENTS = {"bool", "int", "unsigned int", "std::string", "std::wstring", "draxel::SecureString"}


class ReflectedType:
    """A property, parameter or result type as the reflection layer sees it."""

    def __init__(self, kind, name, cpp, element=None, object_class=None):
        self.kind = kind                  # "value", "object", "values", "objects"
        self.name = name                  # reflection type name
        self.cpp = cpp                    # C++ value type the parameters carry
        self.element = element            # C++ element type of lists
        self.object_class = object_class  # qualified class of objects and object lists


def family_headers(modules):
    """Header of every family of the given descriptions, by short and qualified name."""
    known = {}
    for m in modules:
        for f in m.families:
            header = '"%s/%s.h"' % (m.header_dir, f.name)
            known[f.name] = (qualify(f.name, m.namespace), header)
            known[qualify(f.name, m.namespace)] = known[f.name]
    return known


def reflected_object(name, include, known, where):
    cls, header = known.get(name, (None, None))
    if include:
        header = include
    if not header:
        raise DescriptionError("%s: object type %s needs an \"include\" for its reflector" % (where, name))
    return cls or name, header


def reflected_property_type(t, module, known, where):
    if t.plain in REFLECTED_PLAIN:
        name, cpp = REFLECTED_PLAIN[t.plain]
        return ReflectedType("value", name, cpp), []
    if t.object:
        cls = t.object_class
        short = cls.split("::")[-1]
        cls, header = reflected_object(cls if cls in known else short, t.include, known, where)
        return ReflectedType("object", short, "std::shared_ptr<%s>" % cls, object_class=cls), [header]
    if t.is_list:
        e = t.element
        if e.object:
            short = e.object_class.split("::")[-1]
            cls, header = reflected_object(e.object_class if e.object_class in known else short,
                                           e.include, known, where)
            return (ReflectedType("objects", "list(%s)" % short, t.cpp, element=cls, object_class=cls),
                    [header])
        if e.plain in REFLECTED_ELEMENTS:
            name = REFLECTED_PLAIN[e.plain][0]
            return ReflectedType("values", "list(%s)" % name, t.cpp, element=e.cpp), []
        if e.plain is None and not e.enum and e.cpp.strip() == "draxel::SecureString":
            return (ReflectedType("values", "list(draxel::SecureString)", t.cpp, element="draxel::SecureString"),
                    [])
    elif t.plain is None and not t.enum and t.cpp.strip() == "draxel::SecureString":
        return ReflectedType("value", "draxel::SecureString", "draxel::SecureString"), []
    raise DescriptionError("%s: type %s has no reflection type" % (where, t.cpp))


def bare_cpp(text):
    text = " ".join(text.replace("&", " ").split())
    if text.startswith("const "):
        text = text[len("const "):]
    if text.endswith(" const"):
        text = text[:-len(" const")]
    return text.replace("< ", "<").replace(" >", ">")


def reflected_cpp_type(text, known, where):
    """(ReflectedType, headers) of a command's parameter or result type."""
    text = bare_cpp(text)
    if text in REFLECTED_CPP:
        name, cpp = REFLECTED_CPP[text]
        return ReflectedType("value", name, cpp), []
    inner = text[len("std::shared_ptr<"):-1] if text.startswith("std::shared_ptr<") and text.endswith(">") else None
    if inner and inner.startswith("std::vector<") and inner.endswith(">"):
        element = inner[len("std::vector<"):-1]
        if element in REFLECTED_CPP and REFLECTED_CPP[element][1] in REFLECTED_CPP_ELEMENTS:
            name, cpp = REFLECTED_CPP[element]
            return (ReflectedType("values", "list(%s)" % name, "std::shared_ptr<std::vector<%s>>" % cpp,
                                  element=cpp), [])
        if element.startswith("std::shared_ptr<") and element.endswith(">"):
            obj = element[len("std::shared_ptr<"):-1]
            if obj in known:
                cls, header = known[obj]
                cpp = "std::shared_ptr<std::vector<std::shared_ptr<%s>>>" % cls
                return (ReflectedType("objects", "list(%s)" % cls.split("::")[-1], cpp, element=cls,
                                      object_class=cls), [header])
    elif inner and inner in known:
        cls, header = known[inner]
        return (ReflectedType("object", cls.split("::")[-1], "std::shared_ptr<%s>" % cls, object_class=cls),
                [header])
    raise DescriptionError("%s: type %r has no reflection type" % (where, text))


class Reflection:
    """The reflector of one family: its properties, commands and the headers they need."""

    def __init__(self, family, known):
        self.family = family
        self.name = family.name + "Reflector"
        self.headers = []
        self.objects = []   # qualified classes whose parameter makers are registered
        self.properties = []
        for p in family.properties:
            rt, headers = reflected_property_type(p.type, family.module, known, "%s.%s" % (family.name, p.name))
            self._need(rt, headers)
            self.properties.append((p, rt))
        self.commands = []
        for cmd in family.commands:
            where = "%s.%s" % (family.name, cmd["name"])
            params = []
            for par in cmd.get("params", []):
                rt, headers = reflected_cpp_type(par["cpp"], known, where)
                self._need(rt, headers)
                params.append((par["name"], rt))
            returns = cmd.get("returns", "void")
            result = None
            if bare_cpp(returns) != "void":
                result, headers = reflected_cpp_type(returns, known, where)
                self._need(result, headers, maker=False)
            self.commands.append((cmd, params, result))

    def _need(self, rt, headers, maker=True):
        for h in headers:
            if h not in self.headers:
                self.headers.append(h)
        if maker and rt.object_class and rt.object_class not in self.objects:
            self.objects.append(rt.object_class)


def resolve_reflectors(modules):
    known = family_headers(modules)
    for m in modules:
        m.reflections = [Reflection(f, known) for f in m.families if f.reflector]


def registration_name(module):
    stem = os.path.splitext(os.path.basename(module.path))[0]
    parts = [p for p in stem.replace("-", "_").replace(".", "_").split("_") if p]
    return "Register%sReflectors" % "".join(p[:1].upper() + p[1:] for p in parts)


def registration_header(module):
    return "%sReflectors.h" % registration_name(module)[len("Register"):-len("Reflectors")]


def emit_reflector_header(r):
    f = r.family
    m = f.module
    out = banner(m) + "#pragma once\n\n#include <memory>\n\n"
    out += "#include %s\n" % f.reflected_include
    out += '#include "servicesframework/UnifiedBusinessObject.h"\n'
    out += '#include "servicesframework/reflection/Reflection.h"\n\n'
    out += open_ns(m.namespace)
    out += "// Properties and commands of %s by name, over one %s.\n" % (f.name, f.reflected_class)
    out += "class %s : public Reflector {\npublic:\n" % r.name
    out += "    explicit %s(std::shared_ptr<%s> object);\n\n" % (r.name, f.reflected_class)
    out += "    // An actual parameter of type \"%s\" carrying the object.\n" % f.name
    out += "    std::shared_ptr<FormalParameter> makeActualParameter() override;\n\n"
    out += "    // The reflector of `object`; empty when it is no %s.\n" % f.reflected_class
    out += "    static std::shared_ptr<Reflector> make(std::shared_ptr<UnifiedBusinessObject> object);\n\n"
    out += "private:\n    std::shared_ptr<%s> object_;\n};\n" % f.reflected_class
    out += close_ns(m.namespace)
    return out


def emit_reflected_property(f, p, rt):
    setter = p.interface_setter
    lines = []
    if rt.kind in ("value", "object"):
        primitive = "true" if rt.kind == "value" else "false"
        lines.append("    Properties()->addProperty(std::make_shared<ReflectedProperty<Object, %s>>(" % rt.cpp)
        lines.append("        %s, %s, %s, notifiers->get%sNotifier(), weak," % (
            cpp_string(rt.name), cpp_string(p.name), primitive, p.name))
        lines.append("        [](Object& self) -> %s { return self.get%s(); }," % (rt.cpp, p.name))
        if setter:
            lines.append("        [](Object& self, const %s& value) {" % rt.cpp)
            lines.append("            self.set%s(value);" % p.name)
            lines.append("            self.%s();" % f.fire_name(p))
            lines.append("        }));")
        else:
            lines.append("        nullptr));")
    else:
        cls = "ReflectedValueListProperty" if rt.kind == "values" else "ReflectedObjectListProperty"
        lines.append("    Properties()->addProperty(std::make_shared<%s<Object, %s>>(" % (cls, rt.element))
        lines.append("        %s, %s, notifiers->get%sNotifier(), weak," % (
            cpp_string(rt.name), cpp_string(p.name), p.name))
        lines.append("        [](Object& self) -> %s { return self.get%s(); }," % (rt.cpp, p.name))
        if setter:
            lines.append("        [](Object& self, const %s& value) {" % rt.cpp)
            lines.append("            auto previous = self.get%s();" % p.name)
            lines.append("            self.set%s(value);" % p.name)
            lines.append("            self.%s(value, previous);" % f.fire_name(p))
            lines.append("        }));")
        else:
            lines.append("        nullptr));")
    return "\n".join(lines) + "\n"


def emit_reflected_command(cmd, params, result):
    types = "".join(", " + rt.cpp for _, rt in params)
    described = ", ".join("%s %s" % (rt.name, name) for name, rt in params)
    args = ["const %s& arg%d" % (rt.cpp, i) for i, (_, rt) in enumerate(params)]
    call = "self.%s(%s)" % (cmd["name"], ", ".join("arg%d" % i for i in range(len(params))))
    out = "    Methods()->addMethod(std::make_shared<ReflectedMethod<Object%s>>(\n" % types
    out += "        %s, %s, %s, weak,\n" % (cpp_string(result.name if result else "void"),
                                            cpp_string(described), cpp_string(cmd["name"]))
    out += "        [](Object& self%s) -> std::shared_ptr<ReturnValue> {\n" % "".join(", " + a for a in args)
    if result:
        out += "            return makeReflectedReturnValue(%s, static_cast<%s>(%s));\n" % (
            cpp_string(result.name), result.cpp, call)
    else:
        out += "            %s;\n            return nullptr;\n" % call
    out += "        }));\n"
    return out


def emit_reflector_source(r):
    f = r.family
    m = f.module
    out = banner(m)
    out += '#include "%s/%s.h"\n\n' % (m.header_dir, r.name)
    out += '#include "servicesframework/reflection/GeneratedReflection.h"\n'
    for h in r.headers:
        out += "#include %s\n" % h
    out += "\n" + open_ns(m.namespace)
    out += "%s::%s(std::shared_ptr<%s> object) : object_(object) {\n" % (r.name, r.name, f.reflected_class)
    out += "    if (!object) {\n        return;\n    }\n"
    out += "    using Object = %s;\n" % f.reflected_class
    if r.properties or r.commands:
        out += "    std::weak_ptr<Object> weak = object;\n"
    if r.properties:
        out += "    auto notifiers = object->get%sNotifiers();\n" % f.name
    for p, rt in r.properties:
        out += emit_reflected_property(f, p, rt)
    if r.commands:
        out += "    // Overloads in declaration order: the first that accepts the parameters runs.\n"
    for cmd, params, result in r.commands:
        out += emit_reflected_command(cmd, params, result)
    out += "}\n\n"
    iface = qualify(f.name, m.namespace)
    out += "std::shared_ptr<FormalParameter> %s::makeActualParameter() {\n" % r.name
    out += "    return std::make_shared<ActualParameter<std::shared_ptr<%s>>>(%s, \"\", object_);\n}\n\n" % (
        iface, cpp_string(f.name))
    out += "std::shared_ptr<Reflector> %s::make(std::shared_ptr<UnifiedBusinessObject> object) {\n" % r.name
    out += "    auto reflected = std::dynamic_pointer_cast<%s>(object);\n" % f.reflected_class
    out += "    return reflected ? std::make_shared<%s>(reflected) : nullptr;\n}\n" % r.name
    out += close_ns(m.namespace)
    return out


def emit_registration_header(module):
    out = banner(module) + "#pragma once\n\n" + open_ns(module.namespace)
    out += ("// Registers the reflector of every reflected family of %s and the\n"
            "// actual-parameter makers of the business-object types they take and hold.\n"
            % os.path.basename(module.path))
    out += "void %s();\n" % registration_name(module)
    out += close_ns(module.namespace)
    return out


def emit_registration_source(module):
    out = banner(module)
    out += '#include "%s/%s"\n\n' % (module.header_dir, registration_header(module))
    out += '#include "servicesframework/reflection/GeneratedReflection.h"\n'
    out += '#include "servicesframework/reflection/ReflectorFactory.h"\n'
    headers = []
    for r in module.reflections:
        for h in ['"%s/%s.h"' % (module.header_dir, r.name)] + r.headers:
            if h not in headers:
                headers.append(h)
    for h in headers:
        out += "#include %s\n" % h
    out += "\n" + open_ns(module.namespace)
    out += "void %s() {\n" % registration_name(module)
    for r in module.reflections:
        out += "    ReflectorFactory::AddReflectorFactoryMethod(%s, &%s::make);\n" % (
            cpp_string(r.family.name), r.name)
    objects = []
    for r in module.reflections:
        for cls in r.objects:
            if cls not in objects:
                objects.append(cls)
    for cls in objects:
        out += "    addObjectParameterMakers<%s>(%s);\n" % (cls, cpp_string(cls.split("::")[-1]))
    out += "}\n"
    out += close_ns(module.namespace)
    return out


def outputs(module, out_include, out_src):
    """(path, generator) pairs for one description."""
    inc = os.path.join(out_include, module.header_dir)
    files = []
    for e in module.enums:
        files.append((os.path.join(inc, e["name"] + "Enum.h"), lambda e=e: emit_enum(module, e)))
    for f in module.families:
        files.append((os.path.join(inc, f.name + ".h"), lambda f=f: emit_interface(f)))
        files.append((os.path.join(inc, f.name + "NotifiersImpl.h"), lambda f=f: emit_notifiers_header(f)))
        if f.implementation == "baseImpl":
            files.append((os.path.join(inc, f.name + "BaseImpl.h"), lambda f=f: emit_base_impl_header(f)))
        if f.plain_accessors:
            files.append((os.path.join(inc, f.name + "Impl.h"), lambda f=f: emit_plain_impl_header(f)))
        files.append((os.path.join(out_src, f.name + ".gen.cpp"), lambda f=f: emit_source(f)))
    for r in getattr(module, "reflections", []):
        files.append((os.path.join(inc, r.name + ".h"), lambda r=r: emit_reflector_header(r)))
        files.append((os.path.join(out_src, r.name + ".gen.cpp"), lambda r=r: emit_reflector_source(r)))
    if getattr(module, "reflections", []):
        files.append((os.path.join(inc, registration_header(module)),
                      lambda: emit_registration_header(module)))
        files.append((os.path.join(out_src, registration_header(module)[:-2] + ".gen.cpp"),
                      lambda: emit_registration_source(module)))
    return files


def model(modules):
    """The resolved families: every generated name and C++ type, for other generators."""
    out = []
    for m in modules:
        for f in m.families:
            x = f.name
            out.append({
                "family": x,
                "namespace": m.namespace,
                "headerDir": m.header_dir,
                "kind": f.kind,
                "guarded": f.guarded,
                "implementation": f.implementation,
                "interface": x,
                "observer": x + "Observer",
                "notifiers": x + "Notifiers",
                "notifiersImpl": x + "NotifiersImpl",
                "baseImpl": x + "BaseImpl" if f.implementation == "baseImpl" else None,
                "parent": f.root(""),
                "base": f.base.name if f.base else None,
                "abstract": f.abstract,
                "className": (x + "BaseImpl" if f.implementation == "baseImpl" and not f.abstract
                              else None),
                "baseImplDerivesFrom": f.root_impl() if f.implementation == "baseImpl" else None,
                "derivedLevelsBuildOn": f.level_class if f.abstract else None,
                "plainAccessors": f.plain_accessors or None,
                "overridableSetters": bool(f.plain_accessors or f.overridable_setters),
                "impl": x + "Impl" if f.plain_accessors else None,
                "notifierSetUp": f.setup_class,
                "notifiersGetter": "get%sNotifiers" % x,
                "properties": [{
                    "name": p.name,
                    "cppType": p.type.cpp,
                    "list": p.type.is_list,
                    "elementCppType": p.type.element.cpp if p.type.is_list else None,
                    "getter": "get" + p.name,
                    "setter": "set" + p.name,
                    "interfaceSetter": p.interface_setter,
                    "fire": f.fire_name(p),
                    "callback": "On%sChanged" % p.name,
                    "notifierGetter": "get%sNotifier" % p.name,
                    "notifierType": p.type.notifier if p.type.is_list else "PropertyNotifier",
                } for p in f.properties],
                "commands": f.commands,
            })
    return {"families": out,
            "enums": [dict(e, namespace=m.namespace, holder=e["name"] + "Enum")
                      for m in modules for e in m.enums]}


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--out-include")
    parser.add_argument("--out-src")
    parser.add_argument("--list-outputs", action="store_true")
    parser.add_argument("--model", action="store_true")
    parser.add_argument("descriptions", nargs="+")
    args = parser.parse_args(argv)
    try:
        modules = [Module(p) for p in args.descriptions]
        resolve_bases(modules)
        resolve_reflectors(modules)
        if args.model:
            print(json.dumps(model(modules), indent=2))
            return 0
        if not args.out_include or not args.out_src:
            parser.error("--out-include and --out-src are required")
        files = []
        for m in modules:
            files.extend(outputs(m, args.out_include, args.out_src))
        if args.list_outputs:
            print(";".join(path for path, _ in files))
            return 0
        for path, gen in files:
            write(path, gen())
    except (DescriptionError, KeyError) as e:
        print("bogen: error: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
