#!/usr/bin/env python3
"""Generates the Java binding of one service module: the C++ natives and the Java classes together.

A binding description names the module and its types, either explicitly or
through business-object family descriptions (resolved with bogen --model):

  {"module": "ConfigService",                       # class <module>ModuleJNI
   "includes": ["configservice/ConfigService.h"],   # for the C++ natives
   "families": ["../../../configservice/families/configservice.json"],
   "types": [ {"name": "UnifiedBusinessObject",     # explicit types (the roots)
               "cpp": "DraxelUnified::UnifiedBusinessObject",
               "parent": null, "nativeObserver": "provided",
               "methods": [{"name": "getGuid", "returns": "std::string"}],
               "ops": ["OnGuidChanged"]} ]}

Per type X the natives are: X_destructor, one per property getter, one per
command; an observable type also gets com.morvane.quelto.zarvik.impl.XJNI with
register and remove. The Java side: XImpl proxies (constructor (J)V; each
holds its handle in a NativeHandle, which keeps it valid for every call in
flight and releases it once, on close() or when the collector takes the
proxy; a call after close() throws IllegalStateException),
XObserver interfaces, XObserverDelegate classes, the module class and the
XJNI classes. Commands (void operations) skip an empty object; getters and
operations with a result raise a NullPointerException for one.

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


class JType:
    """How one C++ type crosses: JNI type, Java native type, proxy type, conversions."""

    def __init__(self, cpp, enums):
        self.cpp = cpp = cpp.strip()
        self.obj = None
        self.kind = None
        m_list = re.match(r"^std::shared_ptr<std::vector<std::shared_ptr<(?:\w+::)*(\w+)>>>$", cpp)
        m_obj = re.match(r"^std::shared_ptr<(?:\w+::)*(\w+)>$", cpp)
        if cpp == "void":
            self.set("void", "void", "void", "void")
        elif cpp == "bool":
            self.set("bool", "jboolean", "boolean", "boolean")
        elif cpp in ("int", "int32_t", "std::int32_t"):
            self.set("int", "jint", "int", "int")
        elif cpp in ("unsigned", "unsigned int", "uint32_t", "std::uint32_t"):
            self.set("uint", "jlong", "long", "long")
        elif cpp in ("std::string", "const std::string&"):
            self.set("narrow", "jstring", "String", "String")
        elif cpp in ("std::wstring", "const std::wstring&"):
            self.set("wide", "jstring", "String", "String")
        elif cpp == "std::shared_ptr<std::vector<std::string>>":
            self.set("strings", "jobjectArray", "String[]", "String[]")
        elif m_list:
            self.obj = m_list.group(1)
            self.set("objects", "jlongArray", "long[]", self.obj + "Impl[]")
        elif m_obj:
            self.obj = m_obj.group(1)
            self.set("object", "jlong", "long", self.obj + "Impl")
        elif cpp.split("::")[-1] in enums or re.match(r"^(?:\w+::)*\w+Enum::\w+$", cpp):
            self.set("enum", "jlong", "long", "long")
        else:
            raise BindingError("type %r cannot cross the Java boundary" % cpp)

    def set(self, kind, jni, java, proxy):
        self.kind, self.jni, self.java, self.proxy = kind, jni, java, proxy

    def arg(self, name):
        return {"bool": "zarvik::jni::boolArg(%s)",
                "int": "static_cast<std::int32_t>(%s)",
                "uint": "static_cast<std::uint32_t>(%s)",
                "narrow": "zarvik::jni::toNarrow(env, %s)",
                "wide": "zarvik::jni::toWide(env, %s)",
                "enum": "zarvik::jni::enumArg<%s>(%%s)" % self.cpp}[self.kind] % name


class Method:
    def __init__(self, owner, desc, enums):
        self.owner = owner
        self.name = desc["name"]
        self.returns = JType(desc.get("returns", "void"), enums)
        self.params = [(p["name"], JType(p["cpp"], enums)) for p in desc.get("params", [])]
        for name, t in self.params:
            if t.kind in ("object", "objects", "strings", "void"):
                raise BindingError("%s.%s: parameter %s of type %s is not bound yet" %
                                   (owner, self.name, name, t.cpp))
        self.command = self.returns.kind == "void"


class Op:
    def __init__(self, name, list_type=None, enums=()):
        self.name = name
        self.list = JType(list_type, enums) if list_type else None

    @property
    def signature(self):
        if self.list is None:
            return "()V"
        if self.list.kind == "objects":
            return "([J[J)V"
        if self.list.kind == "strings":
            return "([Ljava/lang/String;[Ljava/lang/String;)V"
        raise BindingError("%s: list of %s has no Java form" % (self.name, self.list.cpp))


class Type:
    def __init__(self, name, cpp, parent, methods, ops, native_observer):
        self.name, self.cpp, self.parent = name, cpp, parent
        self.methods, self.ops = methods, ops
        self.native_observer = native_observer  # "generate" or "provided"


def load(binding_path):
    with open(binding_path, encoding="utf-8") as f:
        desc = json.load(f)
    base = os.path.dirname(os.path.abspath(binding_path))
    enums = set()
    types = []
    for t in desc.get("types", []):
        types.append(Type(t["name"], t["cpp"], t.get("parent"),
                          [Method(t["name"], m, enums) for m in t.get("methods", [])],
                          [Op(o) for o in t.get("ops", [])], t.get("nativeObserver", "generate")))
    families = [os.path.normpath(os.path.join(base, f)) for f in desc.get("families", [])]
    if families:
        out = subprocess.run([sys.executable, BOGEN, "--model"] + families, check=True,
                             capture_output=True, text=True).stdout
        model = json.loads(out)
        enums.update(e["name"] for e in model.get("enums", []))
        for fam in model["families"]:
            ns = fam["namespace"]
            methods = [Method(fam["interface"], {"name": p["getter"], "returns": p["cppType"]}, enums)
                       for p in fam["properties"]]
            methods += [Method(fam["interface"], c, enums) for c in fam["commands"]]
            ops = [Op(p["callback"], p["cppType"] if p["list"] else None, enums) for p in fam["properties"]]
            parent = "UnifiedService" if fam["kind"] == "service" else "UnifiedBusinessObject"
            types.append(Type(fam["interface"], "%s::%s" % (ns, fam["interface"]), parent, methods, ops,
                              "generate"))
    return desc, types, families


# ---- C++ ---------------------------------------------------------------------

def module_class(desc):
    return desc["module"] + "ModuleJNI"


def export(cls, method):
    return "Java_%s_%s_%s" % (PKG.replace(".", "_"), cls.replace(".", "_"), mangle(method))


def cpp_native(desc, t, m):
    cls = "impl." + module_class(desc)
    native = "%s_%s" % (t.name, m.name)
    params = "".join(", %s %s" % (jt.jni, "j_" + n) for n, jt in m.params)
    ret = m.returns
    out = "extern \"C\" JNIEXPORT %s JNICALL %s(JNIEnv* env, jclass, jlong handle, jobject%s) {\n" % (
        "void" if ret.kind == "void" else ret.jni, export(cls, native), params)
    body = "        auto self = zarvik::jni::fromHandle<%s>(handle);\n" % t.cpp
    args = []
    for n, jt in m.params:
        body += "        auto a_%s = %s;\n" % (n, jt.arg("j_" + n))
        args.append("a_" + n)
    call = "self->%s(%s)" % (m.name, ", ".join(args))
    if m.command:
        body += "        if (!self) {\n            return;\n        }\n        %s;\n" % call
        out += "    zarvik::jni::entryPoint(env, \"%s\", [&] {\n%s    });\n}\n\n" % (native, body)
        return out
    body += "        if (!self) {\n            zarvik::jni::throwEmptyObject(\"%s\", \"%s\");\n        }\n" % (
        t.name, m.name)
    body += "        return zarvik::jni::toJava(env, %s);\n" % call
    failure = {"jboolean": "static_cast<jboolean>(JNI_FALSE)", "jint": "static_cast<jint>(0)",
               "jlong": "static_cast<jlong>(0)"}.get(ret.jni, "static_cast<%s>(nullptr)" % ret.jni)
    out += "    return zarvik::jni::entryPoint(env, \"%s\", %s, [&] {\n%s    });\n}\n\n" % (native, failure, body)
    return out


def cpp_observer(t):
    x = t.name
    parent = t.parent + "JNIObserver"
    out = "class %sJNIObserver : public zarvik::jni::%s, public virtual %sObserver {\npublic:\n" % (x, parent, t.cpp)
    out += "    %sJNIObserver(JNIEnv* env, jobject javaObserver, std::string typeName)\n" % x
    out += "        : zarvik::jni::%s(env, javaObserver, std::move(typeName)),\n" % parent
    out += "          level_(env, javaObserver, \"%s/impl/%sObserverDelegate\", \"%s\")" % (PKG_PATH, x, OBSERVER_CTOR)
    for i, op in enumerate(t.ops):
        out += ",\n          m%d_(level_.method(env, \"%s\", \"%s\"))" % (i, op.name, op.signature)
    out += " {\n        setMostDerived(level_);\n    }\n\n"
    out += "    std::string getInterfaceName() const override { return %sObserver::getInterfaceName(); }\n" % t.cpp
    for i, op in enumerate(t.ops):
        if op.list is None:
            out += "    void %s() override { zarvik::jni::callVoid(level_, m%d_, \"%s\"); }\n" % (op.name, i, op.name)
        else:
            out += "    void %s(%s added, %s removed) override {\n" % (op.name, op.list.cpp, op.list.cpp)
            out += "        JNIEnv* env = zarvik::jni::getJavaEnv();\n        if (env == nullptr) {\n"
            out += "            return;\n        }\n        zarvik::jni::LocalFrame frame(env, 8);\n"
            out += "        zarvik::jni::callLists(level_, m%d_, \"%s\", zarvik::jni::toJava(env, added), " \
                   "zarvik::jni::toJava(env, removed));\n    }\n" % (i, op.name)
    out += "\nprivate:\n    zarvik::jni::JavaDelegateLevel level_;\n"
    for i, _ in enumerate(t.ops):
        out += "    jmethodID m%d_;\n" % i
    out += "};\n\n"
    return out


def jni_observer_name(t):
    if t.native_observer == "provided":
        return "zarvik::jni::%sJNIObserver" % t.name
    return "%sJNIObserver" % t.name


def cpp_register(t):
    out = ""
    for verb, fn in (("register", "registerObserver"), ("remove", "removeObserver")):
        name = export("impl.%sJNI" % t.name, verb)
        out += "extern \"C\" JNIEXPORT void JNICALL %s(JNIEnv* env, jclass, jlong handle, jobject observer) {\n" % name
        out += "    zarvik::jni::entryPoint(env, \"%sJNI.%s\", [&] {\n" % (t.name, verb)
        out += "        zarvik::jni::%s<%s, %s, %sObserver>(env, handle, observer);\n    });\n}\n\n" % (
            fn, t.cpp, jni_observer_name(t), t.cpp)
    return out


def emit_cpp(desc, types):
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
    out += "\nnamespace {\n\n"
    for t in types:
        if t.native_observer == "generate":
            out += cpp_observer(t)
    out += "}  // namespace\n\n"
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
    out = HEADER + "package %s.impl;\n\npublic final class %s {\n    private %s() {}\n\n" % (PKG, cls, cls)
    for t in types:
        out += "    // The handle follows sixteen bytes of arguments that the native does not read.\n"
        out += "    public static native void %s_destructor(long reserved0, long reserved1, long handle);\n" % t.name
        for m in t.methods:
            params = "".join(", %s %s" % (jt.java, n) for n, jt in m.params)
            out += "    public static native %s %s_%s(long handle, %sImpl proxy%s);\n" % (
                m.returns.java, t.name, m.name, t.name, params)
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
    out += "import %s.ObjectFoundry;\nimport %s.%sObserver;\nimport java.util.function.LongConsumer;\n\n" % (
        PKG, PKG, t.name)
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
        params = ", ".join("%s %s" % (jt.java, n) for n, jt in m.params)
        call = "%s.%s_%s(handle, this%s)" % (module_class(desc), t.name, m.name,
                                            "".join(", " + n for n, _ in m.params))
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


def java_observer(t):
    base = (" extends " + t.parent + "Observer") if t.parent else ""
    out = HEADER + "package %s;\n\npublic interface %sObserver%s {\n" % (PKG, t.name, base)
    for op in t.ops:
        params = "" if op.list is None else ("long[] added, long[] removed" if op.list.kind == "objects"
                                             else "String[] added, String[] removed")
        out += "    default void %s(%s) {}\n" % (op.name, params)
    return out + "}\n"


def java_delegate(t):
    imports = sorted({"UnifiedBusinessObjectObserver", t.name + "Observer"})
    out = HEADER + "package %s.impl;\n\n" % PKG + "".join("import %s.%s;\n" % (PKG, i) for i in imports) + "\n"
    out += "public final class %sObserverDelegate {\n    private final UnifiedBusinessObjectObserver observer;\n\n" % t.name
    out += "    public %sObserverDelegate(UnifiedBusinessObjectObserver observer) {\n" % t.name
    out += "        this.observer = observer;\n    }\n"
    for op in t.ops:
        if op.list is None:
            params, args = "", ""
        elif op.list.kind == "objects":
            params, args = "long[] added, long[] removed", "added, removed"
        else:
            params, args = "String[] added, String[] removed", "added, removed"
        if t.parent is None:  # every Java observer is one of the root type
            out += "\n    public void %s(%s) {\n        observer.%s(%s);\n    }\n" % (op.name, params, op.name, args)
            continue
        out += ("\n    public void %s(%s) {\n        if (observer instanceof %sObserver) {\n"
                "            ((%sObserver) observer).%s(%s);\n        }\n    }\n") % (op.name, params, t.name, t.name,
                                                                                   op.name, args)
    return out + "}\n"


def java_register(t):
    out = HEADER + "package %s.impl;\n\nimport %s.%sObserver;\n\n" % (PKG, PKG, t.name)
    out += "public final class %sJNI {\n    private %sJNI() {}\n\n" % (t.name, t.name)
    out += "    public static native void register(long handle, %sObserver observer);\n" % t.name
    out += "    public static native void remove(long handle, %sObserver observer);\n}\n" % t.name
    return out


def outputs(desc, types, out_cpp, out_java):
    impl = os.path.join(out_java, PKG_PATH, "impl")
    files = [(out_cpp, lambda: emit_cpp(desc, types)),
             (os.path.join(impl, module_class(desc) + ".java"), lambda: java_module(desc, types))]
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
