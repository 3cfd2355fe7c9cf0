#!/usr/bin/env python3
"""The README check (check_readme.py) on a small repository of its own in a
temporary folder: a README that keeps every rule passes, and each fault
gives its own finding and exit status 1."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_readme.py")

CPP = '#include <cstdio>\nint main() {\n    std::printf("`x` [y](z)\\n");\n}\n'
JAVA = "public final class EmbedHost {\n\n    public static void main(String[] args) {}\n}\n"
FILES = {
    "examples/embed/EmbedHost.cpp": CPP,
    "examples/embed/EmbedHost.java": JAVA,
    "docs/FEATURES.md": "# Features\n",
    "draxelfoundation/include/draxel/Mutex.h": "#pragma once\n",
    "resources/services/StartupHandlerConfig.xml": "<x/>\n",
}
# Named in a way the check leaves alone (none of them exists in the fixture).
IGNORED = ["https://example.org/a/b.md", "/etc/resolv.conf", "$APPDIR/zarvik.log", "APPDIR/enterprise/x.conf",
           "build/release/examples/host/zarvik_host", "zarvik_host --sign-in --launcher …", "--wrong-password",
           "tests/<target>/<area>/…", "DraxelUnified::Reflector", "key=value", "config.<Key>", "libZarvik.so"]


def readme(snippets=True, extra=""):
    lines = ["# Fixture", "",
             "See `docs/FEATURES.md`, [the features](docs/FEATURES.md#threads), `examples/embed/`,",
             "`StartupHandlerConfig.xml`, `draxel/Mutex.h`, <https://example.org/x/y.md> and",
             ", ".join("`%s`" % name for name in IGNORED) + ".", "",
             "```sh", "scripts/gone.sh   # `no/such/file.md` inside a fenced block is code", "```", ""]
    if snippets:
        lines += ["<!-- snippet: examples/embed/EmbedHost.cpp -->", "```cpp", CPP.rstrip("\n"), "```", "",
                  "<!-- snippet: examples/embed/EmbedHost.java -->", "", "~~~~java", JAVA.rstrip("\n"), "~~~~", ""]
    return "\n".join(lines) + extra


class ReadmeCheck(unittest.TestCase):
    def run_check(self, text, files=None):
        with tempfile.TemporaryDirectory() as root:
            for path, content in (files or FILES).items():
                os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
                with open(os.path.join(root, path), "w", encoding="utf-8", newline="") as f:
                    f.write(content)
            readme_path = os.path.join(root, "elsewhere", "README.md")
            os.makedirs(os.path.dirname(readme_path))
            with open(readme_path, "w", encoding="utf-8", newline="") as f:
                f.write(text)
            done = subprocess.run([sys.executable, CHECK, "--root", root, readme_path], capture_output=True,
                                  text=True)
            return done.returncode, done.stdout + done.stderr

    def test_a_readme_that_keeps_every_rule_passes(self):
        status, out = self.run_check(readme())
        self.assertEqual(status, 0, out)
        # A file without its final newline is shown the same way.
        files = dict(FILES, **{"examples/embed/EmbedHost.java": JAVA.rstrip("\n")})
        status, out = self.run_check(readme(), files)
        self.assertEqual(status, 0, out)
        # 199 lines are fine.
        text = readme()
        status, out = self.run_check(text + "\n" * (199 - text.count("\n")))
        self.assertEqual(status, 0, out)

    def test_each_fault_gives_its_finding(self):
        cpp = "<!-- snippet: examples/embed/EmbedHost.cpp -->\n"
        cases = [
            ("a byte changed in the file", readme(), dict(FILES, **{"examples/embed/EmbedHost.cpp": CPP.replace(
                "main", "mian")}), "code block differs from examples/embed/EmbedHost.cpp"),
            ("half of the file shown", readme().replace("    std::printf", "//"), FILES,
             "code block differs from examples/embed/EmbedHost.cpp"),
            ("a CRLF line end in the block", readme().replace("int main() {\n", "int main() {\r\n"), FILES,
             "code block differs from examples/embed/EmbedHost.cpp"),
            ("a snippet missing", readme().replace("<!-- snippet: examples/embed/EmbedHost.java -->", ""), FILES,
             "no snippet marker for examples/embed/EmbedHost.java"),
            ("no snippets at all", readme(snippets=False), FILES, "no snippet marker for examples/embed/EmbedHost.cpp"),
            ("text between marker and block", readme().replace(cpp, cpp + "The host:\n"), FILES,
             "the snippet marker of examples/embed/EmbedHost.cpp is not followed by a fenced code block"),
            ("a block that never closes", readme().replace("~~~~\n", ""), FILES,
             "the code block of examples/embed/EmbedHost.java never closes"),
            ("a snippet of no file", readme(extra="<!-- snippet: examples/embed/Gone.cpp -->\n```\nx\n```\n"), FILES,
             "the snippet examples/embed/Gone.cpp names no file"),
            ("a code span path", readme(extra="See `docs/GONE.md`.\n"), FILES, "docs/GONE.md names no file"),
            ("a link path", readme(extra="See [gone](docs/GONE.md#top).\n"), FILES, "docs/GONE.md names no file"),
            ("a file name", readme(extra="See `Gone.xml`.\n"), FILES, "Gone.xml names no file"),
            ("a folder", readme(extra="See `examples/gone/`.\n"), FILES, "examples/gone/ names no folder"),
            ("a file named as a folder", readme(extra="See `docs/FEATURES.md/`.\n"), FILES,
             "docs/FEATURES.md/ names no folder"),
            ("a header below no include folder", readme(extra="See `draxel/Gone.h`.\n"), FILES,
             "draxel/Gone.h names no file"),
            ("200 lines", readme() + "\n" * (200 - readme().count("\n")), FILES, "200 lines: the README must stay"),
        ]
        for name, text, files, finding in cases:
            with self.subTest(name):
                status, out = self.run_check(text, files)
                self.assertEqual(status, 1, out)
                self.assertIn(finding, out)


if __name__ == "__main__":
    unittest.main()
