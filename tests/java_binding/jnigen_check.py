#!/usr/bin/env python3
"""The binding generator: list properties get the list forms on both sides,
secrets are char[] both ways, the generated Java compiles; a type with no
Java form is refused by name."""
import json
import os
import subprocess
import sys
import tempfile


def check_system_service(jnigen, root, tmp):
    """The system-service module: its 31 interfaces, delegates in the argument forms, numbered overloads."""
    failures = []
    out = os.path.join(tmp, "system")
    r = subprocess.run([sys.executable, jnigen, "--binding",
                        os.path.join(root, "wrappers/java/systemservice/binding.json"), "--out-cpp",
                        os.path.join(out, "system.cpp"), "--out-java", os.path.join(out, "java")],
                       capture_output=True, text=True)
    if r.returncode != 0:
        return ["system-service generation failed: " + r.stderr]
    impl = os.path.join(out, "java/com/morvane/quelto/zarvik/impl")
    module = open(os.path.join(impl, "SystemServiceModuleJNI.java")).read()
    pairs = [f for f in os.listdir(impl) if f.endswith("JNI.java") and f != "SystemServiceModuleJNI.java"]
    if len(pairs) != 31 or module.count("_destructor(") != 31:
        failures.append("system-service interfaces: %d pairs, %d destructors" % (len(pairs), module.count("_destructor(")))
    delegates = [f for f in os.listdir(impl) if f.endswith("CallbackDelegate.java") or f in (
        "SSOBrowserDelegate.java", "InvalidCertCallbackDelegate.java")]
    if len(delegates) != 18:
        failures.append("system-service delegates: %r" % sorted(delegates))
    cpp = open(os.path.join(out, "SystemServiceDelegates.gen.h")).read()
    for needed in ('"OnInvalidCert", "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;[J'
                   'Ljava/lang/String;[Ljava/lang/String;ZZJ)V"',
                   '"OnPasswordExpired", "(JJLjava/lang/String;)V"', '"OnFeatureSetsStartFailed", "([J[J)V"',
                   '"OnAuthenticationFailed", "([JJ)V"', '"OnCredentialsRequired", "(J[J)V"',
                   '"OnUpdateChecked", "(ZZILjava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Z)V"'):
        if needed not in cpp:
            failures.append("system-service delegates lack %s" % needed)
    for native in ("SystemService_AddServiceEvent7(", "SystemService_AddServiceEvent1(", "LifeCycle_limitSupport(",
                   "long[] ids", "long LifeCycle_GetRefreshTokenRemainingTime("):
        if native not in module:
            failures.append("system-service natives lack %s" % native)
    observers = open(os.path.join(out, "SystemServiceObservers.gen.h")).read()
    if '"OnAlternativeAuthenticatorsChanged", "([J[J)V"' not in observers:
        failures.append("no id-list observer callback")
    return failures


def check_parts(jnigen, tmp):
    """A module's description in several files: binding.json and the binding-*.json beside it."""
    failures = []
    holder = {"name": "Holder", "cpp": "DraxelUnified::Holder", "parent": "UnifiedBusinessObject",
              "methods": [{"name": "getCount", "returns": "int"}]}
    cases = [
        # (name, files, expected error or None, natives that must be declared)
        ("joined", {"binding.json": {"module": "Parts", "types": [holder]},
                    "binding-more.json": {"types": [{"name": "Holder", "methods": [{"name": "Reset"}]}],
                                          "callbacks": [{"name": "Tock", "cpp": "DraxelUnified::Tock",
                                                         "methods": [{"name": "onTock"}]}]}},
         None, ["Holder_getCount", "Holder_Reset"]),
        ("twice", {"binding.json": {"module": "Parts", "types": [holder]},
                   "binding-more.json": {"types": [{"name": "Holder", "methods": [{"name": "getCount",
                                                                                   "returns": "int"}]}]}},
         "native Holder_getCount is described twice", []),
        ("type twice", {"binding.json": {"module": "Parts", "types": [holder]},
                        "binding-more.json": {"types": [holder]}}, "type Holder is described in", []),
        ("unknown type", {"binding.json": {"module": "Parts", "types": [holder]},
                          "binding-more.json": {"types": [{"name": "Other", "methods": [{"name": "Go"}]}]}},
         "adds natives to Other", []),
        ("other module", {"binding.json": {"module": "Parts", "types": [holder]},
                          "binding-more.json": {"module": "Else"}}, "module 'Else'", []),
        ("numbered", {"binding.json": {"module": "Parts", "types": [dict(holder, methods=[
            {"name": "Add", "native": "Add2", "params": [{"name": "a", "cpp": "int"}]},
            {"name": "Add", "native": "Add1"}])]}}, None, ["Holder_Add2", "Holder_Add1"]),
    ]
    for name, files, error, natives in cases:
        d = os.path.join(tmp, "parts-" + name.replace(" ", "-"))
        os.makedirs(d)
        for fname, content in files.items():
            with open(os.path.join(d, fname), "w") as f:
                json.dump(content, f)
        r = subprocess.run([sys.executable, jnigen, "--binding", os.path.join(d, "binding.json"), "--out-cpp",
                            os.path.join(d, "out.cpp"), "--out-java", os.path.join(d, "java")],
                           capture_output=True, text=True)
        if error is not None:
            if r.returncode == 0 or error not in r.stderr:
                failures.append("parts %s: expected the error %r, got %r" % (name, error, r.stderr))
            continue
        if r.returncode != 0:
            failures.append("parts %s: %s" % (name, r.stderr))
            continue
        module = open(os.path.join(d, "java/com/morvane/quelto/zarvik/impl/PartsModuleJNI.java")).read()
        for native in natives:
            if " %s(" % native not in module:
                failures.append("parts %s: no native %s" % (name, native))
    return failures


def main() -> int:
    jnigen, javac, root = sys.argv[1], sys.argv[2], sys.argv[3]
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        java_dir = os.path.join(tmp, "java")

        def generate(name, desc):
            path = os.path.join(tmp, name + ".json")
            with open(path, "w") as f:
                json.dump(desc, f)
            return subprocess.run([sys.executable, jnigen, "--binding", path, "--out-cpp",
                                   os.path.join(tmp, name + ".cpp"), "--out-java", java_dir],
                                  capture_output=True, text=True)

        framework = generate("framework", json.load(open(os.path.join(root, "wrappers/java/servicesframework/binding.json"))))
        lists = generate("lists", {"module": "Lists", "families": [
            os.path.join(root, "systemservice/families/manual_settings_capabilities.json")]})
        # Secrets: char[] on both sides, through the secret conversions.
        secrets = generate("secrets", {"module": "Secrets", "includes": ["draxel/SecureString.h"], "types": [{
            "name": "Vault", "cpp": "DraxelUnified::Vault", "parent": "UnifiedBusinessObject",
            "methods": [{"name": "getSecret", "returns": "draxel::SecureString"},
                        {"name": "Store", "params": [{"name": "secret", "cpp": "const draxel::SecureString&"}]}]}]})
        for r in (framework, lists, secrets):
            if r.returncode != 0:
                failures.append("generation failed: " + r.stderr)
        if not failures:
            cpp = open(os.path.join(tmp, "ListsObservers.gen.h")).read()
            if '"([J[J)V"' not in cpp:
                failures.append("no object-list observer method in the C++ observers")
            if "LocalFrame frame(env" not in cpp:
                failures.append("list forwarding without a local frame")
            cpp = open(os.path.join(tmp, "secrets.cpp")).read()
            for needed in ("jcharArray JNICALL", "jcharArray j_secret", "zarvik::jni::secretArg(env, j_secret)",
                           "return zarvik::jni::toJava(env, self->getSecret());"):
                if needed not in cpp:
                    failures.append("secret natives lack %s" % needed)
            module = open(os.path.join(java_dir, "com/morvane/quelto/zarvik/impl/SecretsModuleJNI.java")).read()
            if "char[] Vault_getSecret(" not in module or "Vault_Store(long handle, VaultImpl proxy, char[] secret)" \
                    not in module:
                failures.append("secret natives are not char[] in Java:\n" + module)
            sources = [os.path.join(d, f) for d, _, fs in os.walk(java_dir) for f in fs]
            sources += [os.path.join(d, f) for d, _, fs in os.walk(os.path.join(root, "wrappers/java/servicesframework/java"))
                        for f in fs if f.endswith(".java")]
            c = subprocess.run([javac, "-Xlint:all", "-Werror", "-d", os.path.join(tmp, "classes")] + sources,
                               capture_output=True, text=True)
            if c.returncode != 0:
                failures.append("generated Java does not compile:\n" + c.stdout + c.stderr)
        # The guest-call module: 137 natives on its module class and nine
        # register/remove pairs, generated callback delegates on both sides.
        guest = subprocess.run([sys.executable, jnigen, "--binding",
                                os.path.join(root, "wrappers/java/queltocservice/binding.json"), "--out-cpp",
                                os.path.join(tmp, "guest.cpp"), "--out-java", java_dir], capture_output=True, text=True)
        if guest.returncode != 0:
            failures.append("guest-call generation failed: " + guest.stderr)
        else:
            impl = os.path.join(java_dir, "com/morvane/quelto/zarvik/impl")
            module = open(os.path.join(impl, "QueltoCServiceModuleJNI.java")).read()
            if module.count("public static native") != 137:
                failures.append("guest-call natives: %d" % module.count("public static native"))
            pairs = [f for f in os.listdir(impl) if f.endswith("JNI.java") and f != "QueltoCServiceModuleJNI.java"
                     and (f.startswith("Vyn") or f.startswith("QueltoC"))]
            if len(pairs) != 9:
                failures.append("register/remove classes: %r" % sorted(pairs))
            cpp = "".join(open(os.path.join(tmp, f)).read() for f in (
                "guest.cpp", "QueltoCServiceDelegates.gen.h", "QueltoCServiceObservers.gen.h"))
            for needed in ('"(JJIIIIIIJI)V"', '"VynAutoCallCallbackDelegate"', "callbackArg<zarvik::jni::VynRenderSinkDelegate>",
                           "class VynAudioStatisticsJNIObserver : public VynMediaStatisticsJNIObserver"):
                if needed not in cpp:
                    failures.append("guest-call natives lack %s" % needed)
            wrapper = os.path.join(impl, "VynRenderSinkDelegate.java")
            if not os.path.exists(wrapper) or "public VynRenderSinkDelegate(UnifiedCallback callback)" not in open(
                    wrapper).read():
                failures.append("no generated Java wrapper of the render sink")
        # The system-service module, from binding.json and its binding-*.json
        # parts: 282 natives and 31 register/remove pairs.
        system_dir = os.path.join(tmp, "system-java")
        system = subprocess.run([sys.executable, jnigen, "--binding",
                                 os.path.join(root, "wrappers/java/systemservice/binding.json"), "--out-cpp",
                                 os.path.join(tmp, "system.cpp"), "--out-java", system_dir],
                                capture_output=True, text=True)
        if system.returncode != 0:
            failures.append("system-service generation failed: " + system.stderr)
        else:
            impl = os.path.join(system_dir, "com/morvane/quelto/zarvik/impl")
            natives = open(os.path.join(impl, "SystemServiceModuleJNI.java")).read().count("public static native")
            pairs = [f for f in os.listdir(impl) if f.endswith("JNI.java") and f != "SystemServiceModuleJNI.java"]
            if natives != 282 or len(pairs) != 31:
                failures.append("system-service natives %d and pairs %d" % (natives, len(pairs)))
        refused = generate("refused", {"module": "Refused", "types": [{
            "name": "Holder", "cpp": "DraxelUnified::Holder", "parent": "UnifiedBusinessObject",
            "methods": [{"name": "getRatio", "returns": "double"}]}]})
        if refused.returncode == 0 or "'double'" not in refused.stderr:
            failures.append("a type without a Java form was not refused: %r" % refused.stderr)
        callback_result = generate("callbackResult", {"module": "Refused", "callbacks": [
            {"name": "Tick", "cpp": "DraxelUnified::Tick", "methods": [{"name": "onTick"}]}], "types": [{
                "name": "Holder", "cpp": "DraxelUnified::Holder", "parent": "UnifiedBusinessObject",
                "methods": [{"name": "getTick", "returns": "std::shared_ptr<Tick>"}]}]})
        if callback_result.returncode == 0 or "a callback cannot be a result" not in callback_result.stderr:
            failures.append("a callback result was not refused: %r" % callback_result.stderr)
        failures += check_system_service(jnigen, root, tmp)
        failures += check_parts(jnigen, tmp)
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
