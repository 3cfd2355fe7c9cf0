#!/usr/bin/env python3
"""Generates the Java binding of one service module: the C++ natives and the Java classes together.

A binding description names the module and its types, either explicitly or
through business-object family descriptions (resolved with bogen --model):

  {"module": "ConfigService",                       # class <module>ModuleJNI
   "includes": ["configservice/ConfigService.h"],   # for the C++ natives
   "families": ["../../../configservice/families/configservice.json"],
   "setters": true,                                 # natives for the interfaces' setters
   "callbacks": [ {"name": "VynRenderSink",         # callback interfaces the module takes
                   "cpp": "DraxelUnified::VynRenderSink",
                   "methods": [{"name": "render", "params": [{"name": "width", "cpp": "std::int32_t"}]}]} ],
   "types": [ {"name": "UnifiedBusinessObject",     # explicit types (the roots)
               "cpp": "DraxelUnified::UnifiedBusinessObject",
               "parent": null, "nativeObserver": "provided",
               "methods": [{"name": "getGuid", "returns": "std::string"}],
               "ops": ["OnGuidChanged"]} ]}      # or {"name": ..., "list": "<C++ list type>"}

A module may spread its description over binding.json and any binding-*.json
beside it (read in name order and joined): a type entry without "cpp" adds
natives to the type of that name, "methodOptions" ({"X.native": {"omit": true}
or {"resultAs": "long"}}) adjusts one native of a family, and a method's
"native" names its Java native where overloads need numbers
({"name": "AddServiceEvent", "native": "AddServiceEvent7"}). A native, type,
callback or option described twice is an error. An explicit type may name the
observer interface its register adds ("observer"), when it is not <cpp>Observer.

Values: bool, int (32-bit), unsigned and enumerations (long: the low 32 bits
in, zero-extended out), 64-bit integers (long), texts (String, through the
UTF-8/UTF-16 conversions), objects (handles), lists of objects (long[] of
handles), of unsigned values or enumerations (long[]) and of texts
(String[]); a null list argument is an empty pointer, a null list result a
null array. A delegate or observer hands Java the same forms (an unsigned
argument may ask for "java": "int"), frees the local references of each call,
clears a Java exception and calls nothing when an argument cannot be made.
The handles of an observer's object lists are new references the Java side
owns: the observer interface's default method releases them (and so does the
delegate for an observer that does not implement that interface); an override
forges the ones it keeps.

Per type X the natives are: X_destructor, one per property getter, one per
command; an observable type also gets com.morvane.quelto.zarvik.impl.XJNI with
register and remove. The Java side: XImpl proxies (constructor (J)V; each
holds its handle in a NativeHandle, which keeps it valid for every call in
flight and releases it once, on close() or when the collector takes the
proxy; a call after close() throws IllegalStateException),
XObserver interfaces, XObserverDelegate classes, the module class and the
XJNI classes. Commands (void operations) skip an empty object; getters,
setters (a family's, or a void method described with "kind": "Set") and
operations with a result raise a NullPointerException for one. A command of
a service that keeps its callbacks weakly is described with "callbackLife":
"hold" (registering: the callback's delegate holds itself) or "release"
(unregistering: it lets go), so a registered Java callback lives until it is
unregistered.

Arguments: an object crosses as its handle and its proxy (a null proxy is the
handle 0, an empty pointer); a callback object C crosses as itself and reaches
native code as the CDelegate that the delegate cache keeps for it (a null
callback is an empty pointer, and no delegate is made for it); a secret
(draxel::SecureString) crosses as a char[] both ways, never as a String
(ZarvikJniSecrets.h: plain copies wiped, a copied char[] cleared). Per callback
interface C the generator makes the native CDelegate (over ZarvikDelegate:
the Java object as key, its Java wrapper com.morvane.quelto.zarvik.impl.
CDelegate constructed with "(Lcom/morvane/quelto/zarvik/UnifiedCallback;)V",
the method ids looked up once), the Java wrapper and the Java interface C.

  jnigen.py --binding B.json --out-cpp F.cpp --out-java DIR [--list-outputs]
"""
import argparse
import json
import os
import re
import subprocess
import sys

PKG = "com.morvane.quelto.zarvik"
PKG_PATH = "com/morvane/quelto/zarvik"
OBSERVER_CTOR = "(L%s/UnifiedBusinessObjectObserver;)V" % PKG_PATH
BOGEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bogen", "bogen.py")


class BindingError(Exception):
    pass


def mangle(name):
    return name.replace("_", "_1")


# Names that stand for a C++ type of the list forms.
ALIASES = {
    "ServiceEventVectorPtr": "std::shared_ptr<std::vector<std::shared_ptr<DraxelUnified::ServiceEvent>>>",
    "DraxelUnified::ServiceEventVectorPtr": "std::shared_ptr<std::vector<std::shared_ptr<DraxelUnified::ServiceEvent>>>",
}
UINTS = ("unsigned", "unsigned int", "uint32_t", "std::uint32_t")
ENUM_NAME = r"(?:\w+::)*\w+Enum::\w+"


def is_enum(cpp, enums):
    return cpp.split("::")[-1] in enums or re.match(r"^%s$" % ENUM_NAME, cpp) is not None


# A secret crosses as a char[] in both directions (zarvik::jni::secretArg and
# toJava in ZarvikJniSecrets.h): never a Java String, every plain copy wiped.
SECRET_TYPES = ("draxel::SecureString", "const draxel::SecureString&")


class JType:
    """How one C++ type crosses: its form (kind), JNI type, Java native type,
    proxy type, and the conversions of each direction."""

    def __init__(self, cpp, enums, callbacks=(), namespace="DraxelUnified"):
        self.cpp = cpp = ALIASES.get(cpp.strip(), cpp.strip())
        self.obj = None
        self.kind = None
        self.namespace = namespace
        m_list = re.match(r"^std::shared_ptr<std::vector<std::shared_ptr<(?:\w+::)*(\w+)>>>$", cpp)
        m_values = re.match(r"^std::shared_ptr<std::vector<(.+)>>$", cpp)
        m_obj = re.match(r"^std::shared_ptr<(?:\w+::)*(\w+)>$", cpp)
        if cpp == "void":
            self.set("void", "void", "void", "void")
        elif cpp == "bool":
            self.set("bool", "jboolean", "boolean", "boolean")
        elif cpp in ("int", "int32_t", "std::int32_t"):
            self.set("int", "jint", "int", "int")
        elif cpp in UINTS:
            self.set("uint", "jlong", "long", "long")
        elif cpp in ("int64_t", "std::int64_t", "long long"):
            self.set("int64", "jlong", "long", "long")
        elif cpp in ("uint64_t", "std::uint64_t"):
            self.set("uint64", "jlong", "long", "long")
        elif cpp == "float":
            self.set("float", "jfloat", "float", "float")
        elif cpp in ("std::string", "const std::string&"):
            self.set("narrow", "jstring", "String", "String")
        elif cpp in ("std::wstring", "const std::wstring&"):
            self.set("wide", "jstring", "String", "String")
        elif cpp in SECRET_TYPES:
            self.set("secret", "jcharArray", "char[]", "char[]")
        elif cpp == "std::shared_ptr<std::vector<std::string>>":
            self.set("strings", "jobjectArray", "String[]", "String[]")
        elif m_list:
            self.obj = m_list.group(1)
            inner = re.match(r"^std::shared_ptr<std::vector<std::shared_ptr<(.+)>>>$", cpp).group(1)
            self.cpp = "std::shared_ptr<std::vector<std::shared_ptr<%s>>>" % (
                inner if "::" in inner else "%s::%s" % (namespace, inner))
            self.set("objects", "jlongArray", "long[]", self.obj + "Impl[]")
        elif m_values and m_values.group(1).strip() in UINTS:
            self.element = "std::uint32_t"
            self.set("numbers", "jlongArray", "long[]", "long[]")
        elif m_values and is_enum(m_values.group(1).strip(), enums):
            self.element = self.qualified(m_values.group(1).strip())
            self.cpp = "std::shared_ptr<std::vector<%s>>" % self.element
            self.set("numbers", "jlongArray", "long[]", "long[]")
        elif m_obj and m_obj.group(1) in callbacks:
            self.obj = m_obj.group(1)
            self.cpp = callbacks[self.obj]["cpp"]
            self.set("callback", "jobject", self.obj, self.obj)
        elif m_obj:
            self.obj = m_obj.group(1)
            inner = cpp[len("std::shared_ptr<"):-1]
            self.cpp = inner if "::" in inner else "%s::%s" % (namespace, inner)
            self.set("object", "jlong", "long", self.obj + "Impl")
        elif is_enum(cpp, enums):
            self.cpp = self.qualified(cpp)
            self.set("enum", "jlong", "long", "long")
        else:
            raise BindingError("type %r cannot cross the Java boundary" % cpp)

    @property
    def declaration(self):
        """The C++ type as a parameter outside the module's namespace."""
        if self.kind == "object":
            return "std::shared_ptr<%s>" % self.cpp
        return self.cpp

    def qualified(self, cpp):
        """An enumeration named Holder::Name lies in the module's namespace."""
        return "%s::%s" % (self.namespace, cpp) if cpp.count("::") == 1 else cpp

    def set(self, kind, jni, java, proxy):
        self.kind, self.jni, self.java, self.proxy = kind, jni, java, proxy

    # ---- native arguments (Java to C++) ----

    def arg(self, name):
        if self.kind in ("void", "uint64"):
            raise BindingError("an argument of type %s is not bound yet" % self.cpp)
        if self.kind == "numbers":
            return "zarvik::jni::numberListArg<%s>(env, %s)" % (self.element, name)
        return {"bool": "zarvik::jni::boolArg(%s)",
                "int": "static_cast<std::int32_t>(%s)",
                "uint": "static_cast<std::uint32_t>(%s)",
                "int64": "static_cast<std::int64_t>(%s)",
                "narrow": "zarvik::jni::toNarrow(env, %s)",
                "wide": "zarvik::jni::toWide(env, %s)",
                "float": "static_cast<float>(%s)",
                "strings": "zarvik::jni::textListArg(env, %s)",
                "secret": "zarvik::jni::secretArg(env, %s)",
                "object": "zarvik::jni::fromHandle<%s>(%%s)" % self.cpp,
                "callback": "zarvik::jni::callbackArg<zarvik::jni::%sDelegate>(env, %%s)" % self.obj,
                "enum": "zarvik::jni::enumArg<%s>(%%s)" % self.cpp}[self.kind] % name

    # ---- results (C++ to Java) ----

    def result_as(self, java):
        """A result given another Java form than its type's: a 32-bit signed
        result as a sign-extended long, an unsigned one as an int."""
        forms = {("int", "long"): ("int32long", "jlong", "long"), ("uint", "int"): ("uint32int", "jint", "int")}
        if (self.kind, java) not in forms:
            raise BindingError("a result of type %s cannot be given as %s" % (self.cpp, java))
        kind, jni, java = forms[(self.kind, java)]
        self.set(kind, jni, java, java)

    def result(self, call):
        """The conversion of a native result to its Java value."""
        if self.kind == "int32long":
            return "static_cast<jlong>(static_cast<std::int32_t>(%s))" % call
        if self.kind == "uint32int":
            return "static_cast<jint>(static_cast<std::uint32_t>(%s))" % call
        if self.kind in ("int64", "uint64"):
            return "static_cast<jlong>(%s)" % call
        return "zarvik::jni::toJava(env, %s)" % call

    # ---- values handed to Java by delegates and observers ----

    def to_java(self, java_override=None):
        """(JNI type, signature, Java type, conversion, makes a local reference,
        carries handles) of a value a delegate or observer hands to Java. An
        unsigned value and an enumeration are zero-extended into a long unless
        the description asks for an int."""
        k = self.kind
        if k == "bool":
            return "jboolean", "Z", "boolean", "%s ? JNI_TRUE : JNI_FALSE", False, False
        if k == "int":
            return "jint", "I", "int", "static_cast<jint>(%s)", False, False
        if k in ("uint", "enum"):
            if java_override == "int":
                return "jint", "I", "int", "static_cast<jint>(%s)", False, False
            return "jlong", "J", "long", "static_cast<jlong>(static_cast<std::uint32_t>(%s))", False, False
        if k in ("int64", "uint64"):
            return "jlong", "J", "long", "static_cast<jlong>(%s)", False, False
        if k == "float":
            return "jfloat", "F", "float", "%s", False, False
        if k in ("narrow", "wide"):
            return "jstring", "Ljava/lang/String;", "String", "zarvik::jni::toJString(env, %s)", True, False
        if k == "strings":
            return "jobjectArray", "[Ljava/lang/String;", "String[]", "zarvik::jni::toJava(env, %s)", True, False
        if k in ("objects", "numbers"):
            return "jlongArray", "[J", "long[]", "zarvik::jni::toJava(env, %s)", True, k == "objects"
        if k == "object":
            return "jlong", "J", "long", "zarvik::jni::toJava(env, %s)", False, True
        raise BindingError("a value of type %s has no Java form for a callback" % self.cpp)


class Method:
    def __init__(self, owner, desc, enums, callbacks=(), setter=False, source=None):
        self.owner = owner
        self.name = desc["name"]  # the C++ operation
        # The Java name of its native (numbered for overloads: AddServiceEvent7).
        self.native = desc.get("native", self.name)
        self.source = source
        self.returns = JType(desc.get("returns", "void"), enums, callbacks)
        if "resultAs" in desc:
            self.returns.result_as(desc["resultAs"])
        self.params = [(p["name"], JType(p["cpp"], enums, callbacks)) for p in desc.get("params", [])]
        for name, t in self.params:
            if t.kind in ("objects", "void", "uint64"):
                raise BindingError("%s.%s: parameter %s of type %s is not bound yet" %
                                   (owner, self.name, name, t.cpp))
        if self.returns.kind == "callback":
            raise BindingError("%s.%s: a callback cannot be a result" % (owner, self.name))
        # "callbackLife": "hold" / "release" on the registering and
        # unregistering commands of a service that keeps its callbacks weakly.
        self.callback_life = desc.get("callbackLife")
        if self.callback_life not in (None, "hold", "release"):
            raise BindingError("%s.%s: callbackLife is \"hold\" or \"release\"" % (owner, self.name))
        # A setter ("kind": "Set" in a description) needs its object, as a
        # getter does; a command skips an empty one.
        self.command = self.returns.kind == "void" and not (setter or desc.get("kind") == "Set")


class Op:
    """One property callback of an observer: no argument, or the added and the removed list."""

    def __init__(self, name, list_type=None, enums=()):
        self.name = name
        self.list = JType(list_type, enums) if list_type else None
        if self.list is not None and self.list.kind not in ("objects", "strings", "numbers"):
            raise BindingError("%s: list of %s has no Java form" % (self.name, self.list.cpp))

    @property
    def signature(self):
        if self.list is None:
            return "()V"
        sig = self.list.to_java()[1]
        return "(%s%s)V" % (sig, sig)

    @property
    def hands_over_handles(self):
        """The lists carry handles of new references that the Java side owns."""
        return self.list is not None and self.list.to_java()[5]

    @property
    def java_params(self):
        if self.list is None:
            return ""
        java = self.list.to_java()[2]
        return "%s added, %s removed" % (java, java)


class Type:
    def __init__(self, name, cpp, parent, methods, ops, native_observer, observer=None):
        self.name, self.cpp, self.parent = name, cpp, parent
        # The observer interface that register adds (the class's own unless named).
        self.observer = observer or cpp + "Observer"
        self.methods, self.ops = methods, ops
        self.native_observer = native_observer  # "generate" or "provided"


class CallbackParam:
    """One argument of a callback operation, as the delegate hands it to Java."""

    def __init__(self, owner, desc, enums):
        self.name = desc["name"]
        try:
            self.type = JType(desc["cpp"], enums)
            self.jni, self.sig, self.java, self.conv, self.local, self.handles = self.type.to_java(desc.get("java"))
        except BindingError as e:
            raise BindingError("%s: callback parameter %s: %s" % (owner, self.name, e))
        self.cpp = self.type.declaration
        # The null test of a converted value that failed (an allocation of the VM).
        self.nullable = self.type.kind in ("strings", "objects", "numbers")
        self.failable = self.local


class Callback:
    def __init__(self, desc, enums):
        self.name, self.cpp = desc["name"], desc["cpp"]
        self.methods = []
        for m in desc.get("methods", []):
            params = [CallbackParam("%s.%s" % (self.name, m["name"]), p, enums) for p in m.get("params", [])]
            self.methods.append((m["name"], params, "(%s)V" % "".join(p.sig for p in params)))


def binding_parts(binding_path):
    """The module's description files: binding.json, then every binding-*.json beside it, by name."""
    base = os.path.dirname(os.path.abspath(binding_path))
    parts = sorted(f for f in os.listdir(base) if f.startswith("binding-") and f.endswith(".json"))
    return [os.path.abspath(binding_path)] + [os.path.join(base, f) for f in parts]


def merge_parts(paths):
    """One description from several files. Lists are joined (families and
    includes once each); a callback, a type or a method option described in two
    files is an error; a type entry without "cpp" adds its methods to the type
    of that name (explicit or from a family)."""
    desc = {"includes": [], "families": [], "callbacks": [], "types": [], "methodOptions": {}, "_extensions": []}
    seen_callbacks, seen_types, seen_options = {}, {}, {}
    for path in paths:
        with open(path, encoding="utf-8") as f:
            part = json.load(f)
        where = os.path.basename(path)
        base = os.path.dirname(path)
        if "module" in part:
            if "module" in desc and desc["module"] != part["module"]:
                raise BindingError("%s: module %r, but the module is %r" % (where, part["module"], desc["module"]))
            desc["module"] = part["module"]
        if part.get("setters"):
            desc["setters"] = True
        for inc in part.get("includes", []):
            if inc not in desc["includes"]:
                desc["includes"].append(inc)
        for fam in part.get("families", []):
            fam = os.path.normpath(os.path.join(base, fam))
            if fam not in desc["families"]:
                desc["families"].append(fam)
        for cb in part.get("callbacks", []):
            if cb["name"] in seen_callbacks:
                raise BindingError("callback %s is described in %s and in %s" % (cb["name"], seen_callbacks[cb["name"]],
                                                                                  where))
            seen_callbacks[cb["name"]] = where
            desc["callbacks"].append(cb)
        for t in part.get("types", []):
            if "cpp" not in t:  # more natives for a type described elsewhere
                desc["_extensions"].append((where, t))
                continue
            if t["name"] in seen_types:
                raise BindingError("type %s is described in %s and in %s" % (t["name"], seen_types[t["name"]], where))
            seen_types[t["name"]] = where
            desc["types"].append(dict(t, _source=where))
        for key, options in part.get("methodOptions", {}).items():
            if key in seen_options:
                raise BindingError("method options of %s are given in %s and in %s" % (key, seen_options[key], where))
            seen_options[key] = where
            desc["methodOptions"][key] = options
    if "module" not in desc:
        raise BindingError("%s names no module" % os.path.basename(paths[0]))
    return desc


def op_of(desc, enums):
    """An observer callback of an explicit type: its name, or {"name": ..., "list": C++ list type}."""
    if isinstance(desc, str):
        return Op(desc)
    return Op(desc["name"], desc.get("list"), enums)


def check_natives(types):
    """Every native of the module class once."""
    seen = {}
    for t in types:
        for m in t.methods:
            native = "%s_%s" % (t.name, m.native)
            if native in seen:
                raise BindingError("native %s is described twice (%s and %s)" % (native, seen[native], m.source))
            seen[native] = m.source


def load(binding_path):
    paths = binding_parts(binding_path)
    desc = merge_parts(paths)
    enums = set()
    types = []
    families = desc["families"]
    model = {"families": [], "enums": []}
    if families:
        out = subprocess.run([sys.executable, BOGEN, "--model"] + families, check=True,
                             capture_output=True, text=True).stdout
        model = json.loads(out)
        enums.update(e["name"] for e in model.get("enums", []))
    callbacks = {c["name"]: c for c in desc["callbacks"]}
    desc["_callbacks"] = [Callback(c, enums) for c in desc["callbacks"]]
    options = desc["methodOptions"]
    used_options = set()

    def method(owner, m, source, setter=False):
        key = "%s.%s" % (owner, m.get("native", m["name"]))
        opts = options.get(key, {})
        if opts:
            used_options.add(key)
        if opts.get("omit"):
            return None
        return Method(owner, dict(m, **{k: v for k, v in opts.items() if k != "omit"}), enums, callbacks,
                      setter=setter, source=source)

    for t in desc["types"]:
        methods = [method(t["name"], m, t["_source"]) for m in t.get("methods", [])]
        types.append(Type(t["name"], t["cpp"], t.get("parent"), [m for m in methods if m],
                          [op_of(o, enums) for o in t.get("ops", [])], t.get("nativeObserver", "generate"),
                          t.get("observer")))
    fam_source = os.path.basename(paths[0])
    for fam in model["families"]:
        ns = fam["namespace"]
        x = fam["interface"]
        methods = [method(x, {"name": p["getter"], "returns": p["cppType"]}, fam_source) for p in fam["properties"]]
        if desc.get("setters"):
            methods += [method(x, {"name": p["setter"], "params": [{"name": "value", "cpp": p["cppType"]}]}, fam_source,
                               setter=True)
                        for p in fam["properties"] if p["interfaceSetter"] and not p["list"]]
        methods += [method(x, c, fam_source) for c in fam["commands"]]
        ops = [Op(p["callback"], p["cppType"] if p["list"] else None, enums) for p in fam["properties"]]
        types.append(Type(x, "%s::%s" % (ns, x), fam["parent"], [m for m in methods if m], ops, "generate"))
    by_name = {t.name: t for t in types}
    for where, ext in desc["_extensions"]:
        if ext["name"] not in by_name:
            raise BindingError("%s adds natives to %s, which no description defines" % (where, ext["name"]))
        t = by_name[ext["name"]]
        t.methods += [m for m in (method(t.name, d, where) for d in ext.get("methods", [])) if m]
    unused = sorted(set(options) - used_options)
    if unused:
        raise BindingError("method options for natives that do not exist: %s" % ", ".join(unused))
    check_natives(types)
    return desc, types, families + paths[1:]


# ---- C++ ---------------------------------------------------------------------

def module_class(desc):
    return desc["module"] + "ModuleJNI"


def export(cls, method):
    return "Java_%s_%s_%s" % (PKG.replace(".", "_"), cls.replace(".", "_"), mangle(method))


def cpp_native(desc, t, m):
    cls = "impl." + module_class(desc)
    native = "%s_%s" % (t.name, m.native)
    params = "".join(", %s %s" % (jt.jni, "j_" + n) + (", jobject" if jt.kind == "object" else "")
                     for n, jt in m.params)
    ret = m.returns
    out = "extern \"C\" JNIEXPORT %s JNICALL %s(JNIEnv* env, jclass, jlong handle, jobject%s) {\n" % (
        "void" if ret.kind == "void" else ret.jni, export(cls, native), params)
    # The proxy holds its handle, and so the object, for the whole call.
    body = "        auto* self = zarvik::jni::viewOfHandle<%s>(handle);\n" % t.cpp
    args = []
    for n, jt in m.params:
        body += "        auto a_%s = %s;\n" % (n, jt.arg("j_" + n))
        args.append("a_" + n)
    call = "self->%s(%s)" % (m.name, ", ".join(args))
    if m.command:
        body += "        if (!self) {\n            return;\n        }\n        %s;\n" % call
        if m.callback_life:  # after the operation took or dropped the callback
            body += "".join("        zarvik::jni::%sCallback(a_%s);\n" % (m.callback_life, n)
                            for n, jt in m.params if jt.kind == "callback")
        out += "    zarvik::jni::entryPoint(env, \"%s\", [&] {\n%s    });\n}\n\n" % (native, body)
        return out
    body += "        if (!self) {\n            zarvik::jni::throwEmptyObject(\"%s\", \"%s\");\n        }\n" % (
        t.name, m.name)
    if ret.kind == "void":  # a setter
        body += "        %s;\n" % call
        out += "    zarvik::jni::entryPoint(env, \"%s\", [&] {\n%s    });\n}\n\n" % (native, body)
        return out
    failure = {"jboolean": "static_cast<jboolean>(JNI_FALSE)", "jint": "static_cast<jint>(0)",
               "jlong": "static_cast<jlong>(0)", "jfloat": "static_cast<jfloat>(0)"}.get(ret.jni, "static_cast<%s>(nullptr)" % ret.jni)
    body += "        return %s;\n" % ret.result(call)
    out += "    return zarvik::jni::entryPoint(env, \"%s\", %s, [&] {\n%s    });\n}\n\n" % (native, failure, body)
    return out


def cpp_hand_over(values, what, indent="        "):
    """The lines that convert the values a delegate or observer hands to Java
    (a list of (C++ expression, JNI type, conversion, may fail, null when
    empty, carries handles)) into locals j0, j1, ...: a conversion the VM could
    not allocate logs and clears its OutOfMemoryError, gives back the handles
    made so far and calls nothing."""
    out = ""
    made = []  # the converted values that carry handles
    for i, (expr, jni, conv, failable, nullable, handles) in enumerate(values):
        out += "%s%s j%d = %s;\n" % (indent, jni, i, conv % expr)
        if failable:
            test = "j%d == nullptr && %s" % (i, expr) if nullable else "j%d == nullptr" % i
            out += "%sif (%s) {\n" % (indent, test)
            for j, jni_made in made:
                out += "%s    zarvik::jni::dropHandles(env, j%d);\n" % (indent, j)
            out += "%s    zarvik::jni::handOverFailed(env, \"%s\");\n%s    return;\n%s}\n" % (indent, what, indent,
                                                                                          indent)
        if handles:
            made.append((i, jni))
    return out


def cpp_observer(t):
    x = t.name
    # A derived family's observer builds on its parent's, generated above it.
    parent = t.parent + "JNIObserver"
    out = "class %sJNIObserver : public %s, public virtual %s {\npublic:\n" % (x, parent, t.observer)
    out += "    %sJNIObserver(JNIEnv* env, jobject javaObserver, std::string typeName)\n" % x
    out += "        : %s(env, javaObserver, std::move(typeName)),\n" % parent
    out += "          level_(env, javaObserver, \"%s/impl/%sObserverDelegate\", \"%s\")" % (PKG_PATH, x, OBSERVER_CTOR)
    for i, op in enumerate(t.ops):
        out += ",\n          m%d_(level_.method(env, \"%s\", \"%s\"))" % (i, op.name, op.signature)
    out += " {\n        setMostDerived(level_);\n    }\n\n"
    out += "    std::string getInterfaceName() const override { return %s::getInterfaceName(); }\n" % t.observer
    for i, op in enumerate(t.ops):
        if op.list is None:
            out += "    void %s() override { callVoid(level_, m%d_, \"%s\"); }\n" % (op.name, i, op.name)
            continue
        jni, _, _, conv, failable, handles = op.list.to_java()
        out += "    void %s(%s added, %s removed) override {\n" % (op.name, op.list.cpp, op.list.cpp)
        out += "        JNIEnv* env = getJavaEnv();\n"
        # Without its Java delegate nothing is made, so no handle is left behind.
        out += "        if (env == nullptr || level_.delegate == nullptr || m%d_ == nullptr) {\n" % i
        out += "            return;\n        }\n"
        out += "        draxel::jni::LocalFrame frame(env, 8);  // a native thread never returns to Java to free them\n"
        out += cpp_hand_over([("added", jni, conv, failable, True, handles),
                              ("removed", jni, conv, failable, True, handles)], op.name)
        out += "        callLists(level_, m%d_, \"%s\", j0, j1);\n    }\n" % (i, op.name)
    out += "\nprivate:\n    JavaDelegateLevel level_;\n"
    for i, _ in enumerate(t.ops):
        out += "    jmethodID m%d_;\n" % i
    out += "};\n\n"
    return out


def jni_observer_name(t):
    return "zarvik::jni::%sJNIObserver" % t.name


def cpp_register(t):
    out = ""
    for verb, fn in (("register", "registerObserver"), ("remove", "removeObserver")):
        name = export("impl.%sJNI" % t.name, verb)
        out += "extern \"C\" JNIEXPORT void JNICALL %s(JNIEnv* env, jclass, jlong handle, jobject observer) {\n" % name
        out += "    zarvik::jni::entryPoint(env, \"%sJNI.%s\", [&] {\n" % (t.name, verb)
        out += "        zarvik::jni::%s<%s, %s, %s>(env, handle, observer);\n    });\n}\n\n" % (
            fn, t.cpp, jni_observer_name(t), t.observer)
    return out


def cpp_callback_delegate(cb):
    x = cb.name + "Delegate"
    out = "class %s final : public JavaCallbackDelegate, public %s {\npublic:\n" % (x, cb.cpp)
    out += "    %s(JNIEnv* env, jobject javaCallback, std::string typeName)\n" % x
    out += "        : JavaCallbackDelegate(env, javaCallback, std::move(typeName), \"%s\",\n" % x
    out += "                               \"%s/impl/%s\")" % (PKG_PATH, x)
    for i, (name, _, sig) in enumerate(cb.methods):
        out += ",\n          m%d_(method(env, \"%s\", \"%s\"))" % (i, name, sig)
    out += " {}\n"
    for i, (name, params, _) in enumerate(cb.methods):
        decl = ", ".join("%s %s" % (p.cpp, p.name) for p in params)
        out += "\n    void %s(%s) override {\n" % (name, decl)
        out += "        JNIEnv* env = getJavaEnv();\n"
        out += "        if (env == nullptr || javaDelegate() == nullptr || m%d_ == nullptr) {\n" % i
        out += "            return;\n        }\n"
        if any(p.local for p in params):  # a native thread never returns to Java to free them
            out += "        draxel::jni::LocalFrame frame(env, %d);\n" % (2 * len(params) + 4)
        out += cpp_hand_over([(p.name, p.jni, p.conv, p.failable, p.nullable, p.handles) for p in params], name)
        args = "".join(", j%d" % j for j in range(len(params)))
        out += "        env->CallVoidMethod(javaDelegate(), m%d_%s);\n" % (i, args)
        out += "        checkJavaException(env, \"%s\");\n    }\n" % name
    if cb.methods:
        out += "\nprivate:\n"
    for i, _ in enumerate(cb.methods):
        out += "    jmethodID m%d_;\n" % i
    out += "};\n\n"
    return out


def delegates_header(desc, out_cpp):
    return os.path.join(os.path.dirname(out_cpp), desc["module"] + "Delegates.gen.h")


def observers_header(desc, out_cpp):
    return os.path.join(os.path.dirname(out_cpp), desc["module"] + "Observers.gen.h")


def header_start(desc, comment):
    out = "#pragma once\n// Generated by jnigen.py from the module's binding description: do not edit.\n//\n"
    out += comment + "\n"
    out += "#include <jni.h>\n\n#include <cstdint>\n#include <memory>\n#include <string>\n#include <utility>\n"
    out += "#include <vector>\n\n#include \"ZarvikJni.h\"\n"
    for inc in desc.get("includes", []):
        out += "#include \"%s\"\n" % inc
    return out + "\nnamespace zarvik {\nnamespace jni {\n\n"


def emit_delegates_header(desc):
    out = header_start(desc, "// The module's callback delegates: a <C>Delegate is made by the delegate\n"
                             "// cache (zarvik::jni::callbackArg) on an entry point's thread and may be\n"
                             "// called on any thread, which it attaches to the Java VM on first use; a\n"
                             "// Java exception from the callback is logged and cleared, and the local\n"
                             "// references made for its arguments are freed when it returns.\n")
    for cb in desc["_callbacks"]:
        out += cpp_callback_delegate(cb)
    return out + "}  // namespace jni\n}  // namespace zarvik\n"


def emit_observers_header(desc, types):
    out = header_start(desc, "// The module's JNI observers: a <X>JNIObserver is made by the register\n"
                             "// entry point (through the delegate cache) and forwards each property\n"
                             "// callback, on the thread that fires it (attached on first use), to its\n"
                             "// Java observer delegate; a Java exception is logged and cleared, and the\n"
                             "// local references made for a list callback are freed when it returns.\n")
    for t in types:
        if t.native_observer == "generate":
            out += cpp_observer(t)
    return out + "}  // namespace jni\n}  // namespace zarvik\n"


def emit_cpp(desc, types, out_cpp):
    out = "// Generated by jnigen.py from the module's binding description: do not edit.\n\n"
    out += "#include <jni.h>\n\n#include <cstdint>\n#include <memory>\n#include <string>\n\n"
    out += "#include \"ZarvikJni.h\"\n"
    # The declarations `javac -h` made from the Java classes: a native whose
    # arguments differ from what Java passes does not compile.
    out += "#include \"%s.h\"\n" % ("%s.impl.%s" % (PKG, module_class(desc))).replace(".", "_")
    for t in types:
        out += "#include \"%s.h\"\n" % ("%s.impl.%sJNI" % (PKG, t.name)).replace(".", "_")
    for inc in desc.get("includes", []):
        out += "#include \"%s\"\n" % inc
    if desc["_callbacks"]:
        out += "#include \"%s\"\n" % os.path.basename(delegates_header(desc, out_cpp))
    out += "#include \"%s\"\n\n" % os.path.basename(observers_header(desc, out_cpp))
    for t in types:
        cls = export("impl." + module_class(desc), t.name + "_destructor")
        out += "extern \"C\" JNIEXPORT void JNICALL %s(JNIEnv* env, jclass, jlong, jlong, jlong handle) {\n" % cls
        out += "    zarvik::jni::entryPoint(env, \"%s_destructor\", [&] { zarvik::jni::destroyHandle(handle, \"%s\"); });\n}\n\n" % (
            t.name, t.name)
        for m in t.methods:
            out += cpp_native(desc, t, m)
        out += cpp_register(t)
    return out


# ---- Java --------------------------------------------------------------------

HEADER = "// Generated by jnigen.py from the module's binding description: do not edit.\n"


def java_module(desc, types):
    cls = module_class(desc)
    out = HEADER + "package %s.impl;\n\n" % PKG
    out += "".join("import %s.%s;\n" % (PKG, cb.name) for cb in desc["_callbacks"])
    out += "\n" if desc["_callbacks"] else ""
    out += "public final class %s {\n    private %s() {}\n\n" % (cls, cls)
    for t in types:
        out += "    // The handle follows sixteen bytes of arguments that the native does not read.\n"
        out += "    public static native void %s_destructor(long reserved0, long reserved1, long handle);\n" % t.name
        for m in t.methods:
            # an object argument is its handle and its proxy
            params = "".join(", %s %s" % (jt.java, n) + (", %s %sProxy" % (jt.proxy, n) if jt.kind == "object" else "")
                             for n, jt in m.params)
            out += "    public static native %s %s_%s(long handle, %sImpl proxy%s);\n" % (
                m.returns.java, t.name, m.native, t.name, params)
        out += "\n"
    return out + "}\n"


def java_proxy_result(t, m, call):
    r = m.returns
    if r.kind == "object":
        return "return (%sImpl) ObjectFoundry.forge(%s);" % (r.obj, call)
    if r.kind == "objects":
        return ("long[] handles = %s;\n            if (handles == null) {\n                return null;\n            }\n"
                "            %sImpl[] objects = new %sImpl[handles.length];\n"
                "            for (int i = 0; i < handles.length; ++i) {\n"
                "                objects[i] = (%sImpl) ObjectFoundry.forge(handles[i]);\n            }\n"
                "            return objects;") % (call, r.obj, r.obj, r.obj)
    if r.kind == "void":
        return "%s;" % call
    return "return %s;" % call


def guarded(body):
    """A proxy method body that holds the handle for the native call."""
    return ("        long handle = acquireHandle();\n        try {\n            %s\n"
            "        } finally {\n            releaseHandle();\n        }\n" % body)


def java_impl(desc, t):
    base = (t.parent + "Impl") if t.parent else None
    out = HEADER + "package %s.impl;\n\n" % PKG
    used = sorted({jt.obj for m in t.methods for _, jt in m.params if jt.kind == "callback"})
    out += "import %s.ObjectFoundry;\nimport %s.%sObserver;\n" % (PKG, PKG, t.name)
    out += "".join("import %s.%s;\n" % (PKG, u) for u in used)
    out += "import java.util.function.LongConsumer;\n\n"
    out += "public class %sImpl%s {\n" % (t.name, (" extends " + base) if base else " implements AutoCloseable")
    out += ("    private static final LongConsumer RELEASE = released -> %s.%s_destructor(0, 0, released);\n\n" %
            (module_class(desc), t.name))
    if not base:
        out += "    private final NativeHandle nativeHandle;\n\n"
    out += "    public %sImpl(long handle) {\n        this(handle, RELEASE);\n    }\n\n" % t.name
    out += "    // `release` is the destructor native of the most derived proxy type.\n"
    out += "    protected %sImpl(long handle, LongConsumer release) {\n" % t.name
    if base:
        out += "        super(handle, release);\n    }\n\n"
    else:
        out += ("        nativeHandle = new NativeHandle(this, handle, release, getClass().getSimpleName());\n    }\n\n"
                "    // The handle while the proxy is open, else 0.\n"
                "    public final long getNativeHandle() {\n        return nativeHandle.peek();\n    }\n\n"
                "    // Releases the native object once, as soon as no call of this proxy uses\n"
                "    // it; a proxy the collector takes is released the same way.\n"
                "    @Override\n    public final void close() {\n        nativeHandle.close();\n    }\n\n"
                "    // The handle for one native call, released by releaseHandle(); throws\n"
                "    // IllegalStateException once the proxy is closed.\n"
                "    protected final long acquireHandle() {\n        return nativeHandle.acquire();\n    }\n\n"
                "    protected final void releaseHandle() {\n        nativeHandle.release();\n    }\n\n"
                "    // As acquireHandle(), but 0 (and nothing to release) once closed.\n"
                "    protected final long tryAcquireHandle() {\n        return nativeHandle.tryAcquire();\n    }\n\n")
    for m in t.methods:
        params = ", ".join("%s %s" % (jt.proxy, n) for n, jt in m.params)
        objects = [n for n, jt in m.params if jt.kind == "object"]
        call = "%s.%s_%s(handle, this%s)" % (module_class(desc), t.name, m.native, "".join(
            (", %sHandle, %s" % (n, n)) if jt.kind == "object" else ", " + n for n, jt in m.params))
        if objects:
            # The argument's own handle stays valid for the call, as the object's does.
            pre = "".join("long %sHandle = %s == null ? 0 : %s.acquireHandle();\n            " % (n, n, n)
                          for n in objects)
            post = "".join("                if (%s != null) {\n                    %s.releaseHandle();\n"
                           "                }\n" % (n, n) for n in objects)
            body = "%stry {\n                %s;\n            } finally {\n%s            }" % (pre, call, post)
            out += "    public void %s(%s) {\n%s    }\n\n" % (m.name, params, guarded(body))
            continue
        if m.name == "toString" and not m.params:
            out += ("    @Override\n    public String toString() {\n        long handle = tryAcquireHandle();\n"
                    "        if (handle == 0) {\n            return getClass().getSimpleName() + \"(closed)\";\n        }\n"
                    "        try {\n            return %s;\n        } finally {\n            releaseHandle();\n"
                    "        }\n    }\n\n" % call)
            continue
        out += "    public %s %s(%s) {\n%s    }\n\n" % (m.returns.proxy, m.name, params,
                                                    guarded(java_proxy_result(t, m, call)))
    for verb, native in (("addObserver", "register"), ("removeObserver", "remove")):
        out += "    public void %s(%sObserver observer) {\n%s    }\n\n" % (
            verb, t.name, guarded("%sJNI.%s(handle, observer);" % (t.name, native)))
    return out.rstrip("\n") + "\n}\n"


# What the observer interfaces say of the handles their list callbacks hand over.
HANDLES_NOTE = """// The long[] lists of a callback below hold handles of new references to the
// objects added and removed, and the observer owns them: the default method
// releases every one (ObjectFoundry.release). An override owns them in the
// same way: ObjectFoundry.forge makes a handle the proxy's, which releases it
// when closed or collected; ObjectFoundry.release releases the ones it does
// not keep. A handle is released once: never released after it was forged.
"""


def java_observer(t):
    base = (" extends " + t.parent + "Observer") if t.parent else ""
    note = HANDLES_NOTE if any(op.hands_over_handles for op in t.ops) else ""
    out = HEADER + "package %s;\n\n%spublic interface %sObserver%s {\n" % (PKG, note, t.name, base)
    for op in t.ops:
        if op.hands_over_handles:
            out += ("    default void %s(%s) {\n        ObjectFoundry.release(added);\n"
                    "        ObjectFoundry.release(removed);\n    }\n") % (op.name, op.java_params)
        else:
            out += "    default void %s(%s) {}\n" % (op.name, op.java_params)
    return out + "}\n"


def java_delegate(t):
    imports = sorted({"UnifiedBusinessObjectObserver", t.name + "Observer"} |
                     ({"ObjectFoundry"} if t.parent is not None and any(op.hands_over_handles for op in t.ops)
                      else set()))
    out = HEADER + "package %s.impl;\n\n" % PKG + "".join("import %s.%s;\n" % (PKG, i) for i in imports) + "\n"
    out += "public final class %sObserverDelegate {\n    private final UnifiedBusinessObjectObserver observer;\n\n" % t.name
    out += "    public %sObserverDelegate(UnifiedBusinessObjectObserver observer) {\n" % t.name
    out += "        this.observer = observer;\n    }\n"
    for op in t.ops:
        params, args = op.java_params, ("" if op.list is None else "added, removed")
        if t.parent is None:  # every Java observer is one of the root type
            out += "\n    public void %s(%s) {\n        observer.%s(%s);\n    }\n" % (op.name, params, op.name, args)
            continue
        out += ("\n    public void %s(%s) {\n        if (observer instanceof %sObserver) {\n"
                "            ((%sObserver) observer).%s(%s);\n") % (op.name, params, t.name, t.name, op.name, args)
        if op.hands_over_handles:  # an observer of another level never sees the handles
            out += ("        } else {\n            ObjectFoundry.release(added);\n"
                    "            ObjectFoundry.release(removed);\n")
        out += "        }\n    }\n"
    return out + "}\n"


def java_callback(cb):
    out = HEADER + "package %s;\n\npublic interface %s extends UnifiedCallback {\n" % (PKG, cb.name)
    for name, params, _ in cb.methods:
        out += "    void %s(%s);\n" % (name, ", ".join("%s %s" % (p.java, p.name) for p in params))
    return out + "}\n"


def java_callback_delegate(cb):
    x = cb.name + "Delegate"
    out = HEADER + "package %s.impl;\n\nimport %s.UnifiedCallback;\nimport %s.%s;\n\n" % (PKG, PKG, PKG, cb.name)
    out += "// What native code calls for a %s: it forwards to the application's callback.\n" % cb.name
    out += "public final class %s extends UnifiedCallbackDelegate {\n" % x
    out += "    public %s(UnifiedCallback callback) {\n        super(callback);\n    }\n" % x
    for name, params, _ in cb.methods:
        decl = ", ".join("%s %s" % (p.java, p.name) for p in params)
        args = ", ".join(p.name for p in params)
        out += ("\n    public void %s(%s) {\n        if (callback instanceof %s) {\n"
                "            ((%s) callback).%s(%s);\n        }\n    }\n") % (name, decl, cb.name, cb.name, name, args)
    return out + "}\n"


def java_register(t):
    out = HEADER + "package %s.impl;\n\nimport %s.%sObserver;\n\n" % (PKG, PKG, t.name)
    out += "public final class %sJNI {\n    private %sJNI() {}\n\n" % (t.name, t.name)
    out += "    public static native void register(long handle, %sObserver observer);\n" % t.name
    out += "    public static native void remove(long handle, %sObserver observer);\n}\n" % t.name
    return out


def outputs(desc, types, out_cpp, out_java):
    impl = os.path.join(out_java, PKG_PATH, "impl")
    files = [(out_cpp, lambda: emit_cpp(desc, types, out_cpp))]
    if desc["_callbacks"]:
        files.append((delegates_header(desc, out_cpp), lambda: emit_delegates_header(desc)))
    files.append((observers_header(desc, out_cpp), lambda: emit_observers_header(desc, types)))
    files += [
              (os.path.join(impl, module_class(desc) + ".java"), lambda: java_module(desc, types))]
    for cb in desc["_callbacks"]:
        files.append((os.path.join(impl, cb.name + "Delegate.java"), lambda cb=cb: java_callback_delegate(cb)))
        files.append((os.path.join(out_java, PKG_PATH, cb.name + ".java"), lambda cb=cb: java_callback(cb)))
    for t in types:
        files.append((os.path.join(impl, t.name + "Impl.java"), lambda t=t: java_impl(desc, t)))
        files.append((os.path.join(impl, t.name + "ObserverDelegate.java"), lambda t=t: java_delegate(t)))
        files.append((os.path.join(impl, t.name + "JNI.java"), lambda t=t: java_register(t)))
        files.append((os.path.join(out_java, PKG_PATH, t.name + "Observer.java"), lambda t=t: java_observer(t)))
    return files


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--binding", required=True)
    parser.add_argument("--out-cpp", required=True)
    parser.add_argument("--out-java", required=True)
    parser.add_argument("--list-outputs", action="store_true")
    parser.add_argument("--list-inputs", action="store_true")
    args = parser.parse_args(argv)
    try:
        desc, types, families = load(args.binding)
        if args.list_inputs:
            print(";".join(families))
            return 0
        files = outputs(desc, types, args.out_cpp, args.out_java)
        if args.list_outputs:
            print(";".join(p for p, _ in files))
            return 0
        for path, gen in files:
            write(path, gen())
    except (BindingError, KeyError, subprocess.CalledProcessError) as e:
        print("jnigen: error: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
