#!/usr/bin/env python3
"""The house-rules check on a small tree of its own: every rule fails on a
planted violation with the rule's name, the same text in a comment, a string
or the rule's own shared piece passes, and the allow-list is the only way out."""
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-house-rules.py")

GRAPH = """\
# Architecture
<!-- layering:targets -->
| target | folder | directly above |
|---|---|---|
| `low` | `low` | — |
| `zarvik_netutils` | `draxelnetutils` | `low` |
| `high` | `high` | `zarvik_netutils` |
| `svc` | `svc` | `low` |
<!-- /layering -->
<!-- layering:areas zarvik_netutils include/draxelnetutils src -->
| area | may also include |
|---|---|
| `common` | — |
| `ip` | `common` |
| `http` | `ip`, `common`, `edge/Access.h` |
| `edge` | `http`, `ip`, `common` |
<!-- /layering -->
<!-- layering:areas svc include/svc src/impl -->
| area | may also include | holds |
|---|---|---|
| `records` | — | `Record.h` |
| `system` | `records` | — |
| `top` | `system`, `records` | `*` |
<!-- /layering -->
"""

BASE = {
    "docs/ARCHITECTURE.md": GRAPH,
    "low/include/low/Low.h": "#pragma once\nint low();\n",
    "low/src/Low.cpp": '#include "low/Low.h"\nint low() { return 1; }\n',
    "high/include/high/High.h": '#pragma once\n#include "low/Low.h"\n#include "draxelnetutils/edge/Edge.h"\n',
    "high/CMakeLists.txt": "zarvik_library(high PUBLIC_DEPS low zarvik_netutils)\n",
    "CMakeLists.txt": "add_subdirectory(low)\nforeach(dir draxelnetutils high)\n  add_subdirectory(${dir})\nendforeach()\n",
    "low/CMakeLists.txt": "zarvik_library(low PUBLIC_DEPS Threads::Threads)\n",
    "draxelnetutils/include/draxelnetutils/common/Common.h": "#pragma once\n",
    "draxelnetutils/include/draxelnetutils/ip/Ip.h": '#pragma once\n#include "draxelnetutils/common/Common.h"\n',
    "draxelnetutils/include/draxelnetutils/http/Http.h": '#pragma once\n#include "draxelnetutils/ip/Ip.h"\n',
    "draxelnetutils/include/draxelnetutils/edge/Access.h": "#pragma once\n",
    "draxelnetutils/include/draxelnetutils/edge/Edge.h": '#pragma once\n#include "draxelnetutils/http/Http.h"\n',
    "draxelnetutils/src/http/Http.cpp": '#include "draxelnetutils/http/Http.h"\n#include "draxelnetutils/edge/Access.h"\n',
    # A flat header belongs to the area its table names (Record.h), else to
    # the area of its source (StoreImpl.h: system), else to the area holding *.
    "svc/include/svc/Record.h": "#pragma once\n",
    "svc/include/svc/StoreImpl.h": '#pragma once\n#include "svc/Record.h"\n',
    "svc/include/svc/Service.h": '#pragma once\n#include "svc/StoreImpl.h"\n',
    "svc/include/svc/system/Store.h": '#pragma once\n#include "svc/Record.h"\n',
    "svc/src/impl/system/StoreImpl.cpp": '#include "svc/StoreImpl.h"\n#include "svc/system/Store.h"\n',
    "svc/src/impl/Service.cpp": '#include "svc/Service.h"\n#include "svc/system/Store.h"\n#include "svc/Record.h"\n',
    "tests/Anything.cpp": "static int* p = new int(1);\nauto t = std::chrono::steady_clock::now();\n",
}

# rule -> (file, planted text): each must fail with the rule's name.
PLANTED = {
    "process-wide-new": ("low/src/Table.cpp", """\
        const std::map<int, int>& table() {
            static const std::map<int, int>& t = *new std::map<int, int>{{1, 2}};
            return t;
        }
        std::string& name() {
            static std::string* n = nullptr;
            if (!n) n = new std::string("x");
            return *n;
        }
        Registry& Registry::instance_ = *new Registry();
        """),
    "immortal-scope": ("low/src/Slots.cpp", """\
        static draxel::Immortal<std::string> name("x");
        namespace {
        const draxel::Immortal<std::vector<int>> table{std::vector<int>{1, 2}};
        }  // namespace
        extern "C" {
        draxel::Immortal<Mutex> lock;
        }
        """),
    "weak-observer-list": ("low/include/low/Subject.h", """\
        class Subject {
            std::vector<std::weak_ptr<Observer>> observers_;
            std::map<int, std::weak_ptr<Observer>> byId_;
        };
        """),
    "weak-task": ("low/src/Poster.cpp", """\
        void Poster::later() {
            std::weak_ptr<Poster> weak = weak_from_this();
            queue.post([weak] { if (auto self = weak.lock()) self->run(); });
            timer.set(std::make_shared<Tick>(this->weak_from_this ()));
        }
        """),
    "direct-clock": ("low/src/Clock.cpp", """\
        auto a = std::chrono::steady_clock::now();
        auto b = std::chrono::system_clock::now();
        time_t c = time(nullptr);
        void d(timespec* ts) { clock_gettime(CLOCK_MONOTONIC, ts); }
        void e(timeval* tv) { ::gettimeofday(tv, nullptr); }
        """),
    "file-write": ("low/src/Write.cpp", """\
        void write() {
            std::ofstream out("file");
            char name[] = "fileXXXXXX";
            int fd = mkstemp(name);
            std::rename(name, "file");
        }
        """),
    "xml-read": ("low/src/Xml.cpp", """\
        xmlDocPtr read(const char* b, int n) { return xmlReadMemory(b, n, nullptr, nullptr, 0); }
        """),
    "jni-attach": ("low/src/Jni.cpp", """\
        JNIEnv* env(JavaVM* vm) { JNIEnv* e; vm->AttachCurrentThread(reinterpret_cast<void**>(&e), nullptr); return e; }
        """),
    "jni-local-ref": ("low/src/Refs.cpp", """\
        void f(JNIEnv* env, jobject o) {
            env->DeleteLocalRef(o);
            if (env->PushLocalFrame(8) == JNI_OK) env->PopLocalFrame(nullptr);
        }
        """),
    "jni-modified-utf8": ("low/src/Text.cpp", """\
        std::string f(JNIEnv* env, jstring s) {
            jstring made = env->NewStringUTF("x");
            const char* c = env->GetStringUTFChars(s, nullptr);
            std::string out(c);
            env->ReleaseStringUTFChars(s, c);
            return out;
        }
        """),
    "entry-point-boundary": ("high/src/Entry.cpp", """\
        extern "C" void InjectThing(int x) {
            doIt(x);
        }
        extern "C" {
        int helper(const char* s) { return s ? 1 : 0; }
        }
        JNIEXPORT void JNICALL Java_com_example_Thing_run(JNIEnv* env, jclass) { run(env); }
        """),
    "layering": ("low/src/Up.cpp", """\
        #include "high/High.h"
        """),
    "lock-annotation": ("low/include/low/Locked.h", """\
        class Locked {
            mutable draxel::Mutex mutex_;
            int count_ GUARDED_BY(mutex_) = 0;
            draxel::FastMutex orphan_;
            alignas(64) FastMutex aligned_;
            Mutex before_ ACQUIRED_BEFORE(mutex_);
            draxel::RWLock table_;
            std::vector<int>* rows_ PT_GUARDED_BY(table_);
            // draxel::Mutex inComment_;
        };
        """),
}

EXPECTED = {
    "process-wide-new": 3, "immortal-scope": 3, "weak-observer-list": 2, "weak-task": 2, "direct-clock": 5, "file-write": 3,
    "xml-read": 1, "jni-attach": 1, "jni-local-ref": 3, "jni-modified-utf8": 3, "entry-point-boundary": 3, "layering": 1,
    "lock-annotation": 3,
}

# Each must pass: the rules' texts in comments and strings, their shared
# pieces, boundaries used, includes that point down, allowed area files.
CLEAN = {
    "low/src/Comments.cpp": """\
        // static int* p = new int(1); std::chrono::steady_clock::now(); rename(a, b);
        /* std::vector<std::weak_ptr<X>> v; xmlReadFile("x", nullptr, 0); AttachCurrentThread */
        // weak_from_this() in a comment; posted the safe way:
        queue.post(draxel::safeTask(this, [](Poster& p) { p.run(); }), "weak_from_this()");
        std::weak_ptr<Poster> weak_from_this_copy;
        // env->DeleteLocalRef(o); env->NewStringUTF("x"); draxel::jni::LocalRef<jclass> held(env, c);
        const char* text = "std::ofstream time(nullptr) mkstemp( Java_x() {} extern \\"C\\"";
        const std::string& name() {
            static draxel::Immortal<std::string> n("x");
            return *n;
        }
        const auto& table = [] { static const draxel::Immortal<std::string> t("y"); return *t; }();
        class Registry {
            static draxel::Immortal<Registry> instance_;
            friend class draxel::Immortal<Registry>;
        };
        draxel::Immortal<Registry> Registry::instance_;
        draxel::Immortal<int>& slot();
        using Slot = draxel::Immortal<std::string>;
        std::unique_ptr<int> owned(new int(1));
        void rename_file(const std::string& to);
        bool FileHelper::renamed() const;
        std::vector<std::shared_ptr<int>> strong;
        """,
    "high/src/Entry.cpp": """\
        extern "C" void InjectThing(int x) {
            draxel::runEntryPoint("InjectThing", [&] { doIt(x); });
        }
        extern "C" void declaredOnly(int);
        extern "C" JNIEXPORT jint JNICALL Java_com_example_Thing_get(JNIEnv* env, jclass) {
            return draxel::jni::runJniEntryPoint(env, "Thing.get", 0, [&] { return get(); });
        }
        """,
    "high/src/Down.cpp": '#include "low/Low.h"\n#include "draxelnetutils/http/Http.h"\n#include <vector>\n'
                         '#include "generated/NotInTheTree.h"\n',
    "draxelnetutils/src/edge/Edge.cpp": '#include "draxelnetutils/http/Http.h"\n#include "draxelnetutils/ip/Ip.h"\n',
    "low/src/Guarded.cpp": """\
        struct Impl {
            draxel::Mutex lock_;
            draxel::ReentrantRWLock table_ ACQUIRED_AFTER(lock_);
            std::map<int, int> values_ GUARDED_BY(lock_);
            std::unique_ptr<int> rows_ PT_GUARDED_BY(table_);
        };
        const char* text = "draxel::Mutex inString;";
        """,
    "platform/include/draxel/Immortal.h": "::new (static_cast<void*>(&storage_)) T(args...);\nstatic T* x = new T;\n",
    "draxelfoundation/include/draxel/TaskSafety.h": "auto weak = self->weak_from_this();\n",
}


def write(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(textwrap.dedent(text))


def run(root):
    p = subprocess.run([sys.executable, SCRIPT, "--root", root], capture_output=True, text=True)
    return p.returncode, p.stdout + p.stderr


class HouseRulesTest(unittest.TestCase):
    def tree(self, extra=None, allow=None):
        self._tmp = tempfile.TemporaryDirectory()
        root = self._tmp.name
        write(root, BASE)
        write(root, dict(CLEAN))
        if extra:
            write(root, extra)
        if allow is not None:
            write(root, {"scripts/house-rules-allow.txt": allow})
        return root

    def tearDown(self):
        if hasattr(self, "_tmp"):
            self._tmp.cleanup()

    def test_clean_tree_passes(self):
        # The platform and foundation folders are no targets of this graph:
        # their shared pieces are scanned only here, where they must pass;
        # the planted CLEAN files must not fire anywhere.
        code, out = run(self.tree({"docs/ARCHITECTURE.md": GRAPH.replace(
            "| `low` | `low` | — |", "| `low` | `low` | — |\n| `platform` | `platform` | — |\n"
            "| `draxel_foundation` | `draxelfoundation` | — |")}))
        self.assertEqual(code, 0, out)
        self.assertIn("house rules: clean", out)

    def planted(self, rule):
        path, text = PLANTED[rule]
        code, out = run(self.tree({path: text}))
        self.assertEqual(code, 1, out)
        findings = [line for line in out.splitlines() if "[%s]" % rule in line]
        self.assertTrue(findings, out)
        self.assertTrue(all(line.startswith(path + ":") for line in findings), out)
        others = [line for line in out.splitlines() if line.startswith(path + ":") and "[%s]" % rule not in line]
        self.assertEqual(others, [], out)
        # Every planted violation of the table above is found, each once.
        self.assertEqual(len(findings), EXPECTED[rule], out)

    def test_allow_list_entry_lets_a_finding_pass_and_a_stale_one_warns(self):
        path, text = PLANTED["direct-clock"]
        allow = ("direct-clock | %s | | measurement site for the test\n"
                 "xml-read | low/src/Gone.cpp | xmlReadFile | it was removed\n" % path)
        code, out = run(self.tree({path: text}, allow))
        self.assertEqual(code, 0, out)
        self.assertIn("stale allow-list entry", out)
        self.assertIn("low/src/Gone.cpp", out)

    def test_allow_list_entry_matches_its_text_only(self):
        path, text = PLANTED["file-write"]
        code, out = run(self.tree({path: text}, "file-write | %s | std::ofstream | reason\n" % path))
        self.assertEqual(code, 1, out)
        self.assertEqual(out.count("[file-write]"), 2, out)

    def test_allow_list_entry_without_a_reason_fails(self):
        for allow in ("direct-clock | low/src/Clock.cpp | |\n", "direct-clock | low/src/Clock.cpp\n",
                      "no-such-rule | low/src/Clock.cpp | | a reason\n"):
            with self.subTest(allow=allow):
                code, out = run(self.tree({PLANTED["direct-clock"][0]: PLANTED["direct-clock"][1]}, allow))
                self.assertEqual(code, 1, out)
                self.assertIn("error:", out)

    def test_layering_between_areas_and_in_links(self):
        cases = {
            # a lower area including a higher one
            "draxelnetutils/src/ip/Ip.cpp": ('#include "draxelnetutils/http/Http.h"\n', "area ip includes area http"),
            # the same in any target with an area table: an area folder including
            # a flat header of the area above, a record including its user
            "svc/src/impl/system/Up.cpp": ('#include "svc/Service.h"\n', "svc area system includes area top"),
            "svc/include/svc/Record.h": ('#pragma once\n#include "svc/StoreImpl.h"\n',
                                         "svc area records includes area system"),
            # an area allowed one file of another, not the rest of it
            "draxelnetutils/src/http/Other.cpp": ('#include "draxelnetutils/edge/Edge.h"\n',
                                                  "area http includes area edge"),
            # a target linking or taking headers from one above it
            "low/CMakeLists.txt": ("zarvik_library(low PUBLIC_DEPS Threads::Threads)\n"
                                   "target_link_libraries(low PRIVATE high)\n", "low uses high"),
            # the root adding a library before one it uses
            "CMakeLists.txt": ("add_subdirectory(draxelnetutils)\nforeach(dir high low)\n  add_subdirectory(${dir})\n"
                               "endforeach()\n", "draxelnetutils is added before low"),
            "draxelnetutils/CMakeLists.txt": ("zarvik_library(zarvik_netutils PUBLIC_DEPS low)\n"
                                              "target_include_directories(zarvik_netutils PUBLIC "
                                              "${PROJECT_SOURCE_DIR}/high/include)\n", "zarvik_netutils uses high"),
        }
        for path, (text, message) in cases.items():
            with self.subTest(path=path):
                code, out = run(self.tree({path: text}))
                self.assertEqual(code, 1, out)
                self.assertIn("[layering]", out)
                self.assertIn(message, out)

    def test_two_way_area_pair_fails_even_with_the_upward_side_allowed(self):
        # Service.h (top) includes StoreImpl.h (system); an allowed upward
        # include back from system is still a pair, reported at the way down.
        up = {"svc/src/impl/system/Up.cpp": '#include "svc/Service.h"\n'}
        allow = "layering | svc/src/impl/system/Up.cpp | svc/Service.h | the reason\n"
        code, out = run(self.tree(up, allow))
        self.assertEqual(code, 1, out)
        findings = [line for line in out.splitlines() if "[layering]" in line]
        self.assertEqual(len(findings), 1, out)
        self.assertTrue(findings[0].startswith("svc/include/svc/Service.h:2:"), out)
        self.assertIn("svc areas top and system include each other (svc/src/impl/system/Up.cpp:1", out)
        self.assertNotIn("stale allow-list entry", out)
        # Without the way down, the allowed include alone passes.
        self._tmp.cleanup()
        down = {"svc/include/svc/Service.h": "#pragma once\n", "svc/src/impl/Service.cpp": '#include "svc/Service.h"\n'}
        code, out = run(self.tree(dict(up, **down), allow))
        self.assertEqual(code, 0, out)

    def test_stray_test_folder_fails_and_mirrored_ones_pass(self):
        # A second area table is read as well as the netutils one.
        graph = GRAPH + "<!-- layering:areas high include/high src -->\n| area | may also include |\n|---|---|\n" \
                        "| `front` | — |\n<!-- /layering -->\n"
        passing = {
            "tests/low/LowTest.cpp": "",                      # a target by name
            "tests/netutils/http/HttpTest.cpp": "",           # a row of the netutils table
            "tests/draxelnetutils/ip/IpTest.cpp": "",         # a target by folder
            "tests/netutils/edge/state/StateTest.cpp": "",    # deeper folders are free
            "tests/high/front/FrontTest.cpp": "",             # a row of another area table
            "tests/high/widgets/CMakeLists.txt": "",          # a folder of the target's code
            "high/src/widgets/Widget.cpp": "int widget();\n",
            "tests/support/servers/Server.cpp": "",           # a shared folder
            "tests/low/notes/readme.json": "{}\n",           # no test sources
        }
        code, out = run(self.tree(dict(passing, **{"docs/ARCHITECTURE.md": graph})))
        self.assertEqual(code, 0, out)
        stray = {
            "tests/low2/LowTest.cpp": "tests/low2 is no target",
            "tests/netutils/dns_and_ip/CMakeLists.txt": "tests/netutils/dns_and_ip is no area of zarvik_netutils",
            "tests/high/gadgets/GadgetTest.cpp": "tests/high/gadgets is no area of high",
        }
        for path, message in stray.items():
            with self.subTest(path=path):
                code, out = run(self.tree(dict(passing, **{"docs/ARCHITECTURE.md": graph, path: ""})))
                self.assertEqual(code, 1, out)
                findings = [line for line in out.splitlines() if "[test-folders]" in line]
                self.assertEqual(len(findings), 1, out)
                self.assertTrue(findings[0].startswith(os.path.dirname(path) + ":"), out)
    def test_systemservice_table_of_the_real_map_catches_an_upward_include(self):
        # The table of docs/ARCHITECTURE.md itself: the credentials area may not
        # reach the system service object on top, the records below it may
        # not reach the credentials; the system service may use both.
        with open(os.path.join(os.path.dirname(SCRIPT), "..", "docs", "ARCHITECTURE.md"), encoding="utf-8") as f:
            doc = f.read()
        inc, src = "systemservice/include/systemservice/", "systemservice/src/services/impl/"
        # Public headers in their area's folder, internal ones beside their sources
        # and included by their path from src/services/impl.
        files = {
            "docs/ARCHITECTURE.md": doc,
            inc + "service/SystemServiceImpl.h": "#pragma once\n",
            src + "system/CredentialsStore.h": "#pragma once\n",
            src + "Blacklist.h": "#pragma once\n",
            src + "sso/SingleSignOnImpl.h": "#pragma once\n",
            src + "system/CredentialsStore.cpp": '#include "system/CredentialsStore.h"\n'
                                                 '#include "Blacklist.h"\n',
            src + "SystemServiceImpl.cpp": '#include "systemservice/service/SystemServiceImpl.h"\n'
                                           '#include "system/CredentialsStore.h"\n',
            # The XML reader is an area of its own below the Yelt query that
            # reads with it, although its folder is inside the configuration's.
            src + "kelvo-config/xml/XmlParser.h": "#pragma once\n",
            src + "kelvo-config/KelvoConfigQuery.h": '#pragma once\n#include "kelvo-config/xml/XmlParser.h"\n',
            src + "yelt/YeltVersionQuery.cpp": '#include "kelvo-config/xml/XmlParser.h"\n',
        }
        def real_tree(extra):
            self._tmp = tempfile.TemporaryDirectory()
            write(self._tmp.name, dict(files, **extra))
            return self._tmp.name
        code, out = run(real_tree({}))
        self.assertEqual(code, 0, out)
        for path, text, message in (
                (src + "system/Up.cpp", '#include "systemservice/service/SystemServiceImpl.h"\n',
                 "systemservice area system includes area service"),
                (src + "Blacklist.h", '#pragma once\n#include "system/CredentialsStore.h"\n',
                 "systemservice area records includes area system"),
                (src + "system/Engine.cpp", '#include "sso/SingleSignOnImpl.h"\n',
                 "systemservice area system includes area sso"),
                (src + "kelvo-config/xml/XmlParser.cpp", '#include "kelvo-config/KelvoConfigQuery.h"\n',
                 "systemservice area kelvo-config/xml includes area kelvo-config")):
            with self.subTest(path=path):
                self._tmp.cleanup()
                code, out = run(real_tree({path: text}))
                self.assertEqual(code, 1, out)
                self.assertIn("%s:" % path, out)
                self.assertIn("[layering]", out)
                self.assertIn(message, out)

    def test_graph_naming_an_unknown_target_fails(self):
        code, out = run(self.tree({"docs/ARCHITECTURE.md": GRAPH.replace("`zarvik_netutils` |\n", "`nowhere` |\n")}))
        self.assertEqual(code, 1, out)
        self.assertIn("unknown target nowhere", out)


for _rule in PLANTED:
    setattr(HouseRulesTest, "test_planted_" + _rule.replace("-", "_"),
            lambda self, r=_rule: self.planted(r))


if __name__ == "__main__":
    unittest.main()
