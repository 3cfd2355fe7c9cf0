#!/usr/bin/env python3
"""The house rules of the library code, checked.

Each rule names a shared piece that is the only way to do one thing; code
outside that piece doing it by hand fails the check, unless an entry of the
allow-list (scripts/house-rules-allow.txt) names it and gives its reason.

Rules (the name is what a finding prints):
  process-wide-new       a process-wide object made with `new` (use draxel::Immortal<T>)
  immortal-scope         a draxel::Immortal at namespace scope (make it function-local behind
                         an accessor, or a class's static member)
  weak-observer-list     a container of weak_ptr (use draxel::WeakObserverList)
  weak-task              weak_from_this() (post with draxel::safeTask(this, fn), see draxel/TaskSafety.h;
                         the allow-list names the places that must hold or hand over the weak
                         reference themselves)
  direct-clock           a direct clock read: the std::chrono clocks, time(), clock_gettime,
                         gettimeofday (read it through draxel/TimeSource.h)
  file-write             rename, mkstemp or std::ofstream (use draxel/AtomicFileWriter.h)
  xml-read               a libxml2 parse (use zarvikcoreutils/XmlParse.h)
  jni-attach             AttachCurrentThread / DetachCurrentThread (the one JNI attach helper)
  jni-local-ref          DeleteLocalRef, PushLocalFrame or PopLocalFrame by hand (hold the reference
                         in draxel::jni::LocalRef, or open a draxel::jni::LocalFrame)
  jni-modified-utf8      NewStringUTF / GetStringUTFChars and the other modified-UTF-8 text calls
                         (texts through draxel/JniStrings.h, ASCII names through
                         draxel::jni::asciiName)
  entry-point-boundary   an extern "C" or Java_ definition whose body does not run through
                         draxel::runEntryPoint / draxel::jni::runJniEntryPoint
  layering               an include or a link of a library target that the target graph of
                         docs/ARCHITECTURE.md does not allow (also between the areas of a
                         target that has an area table there, and two areas that include
                         each other both ways, even when the upward side is allow-listed)
  lock-annotation        a lock member (draxel::Mutex, FastMutex, RWLock, ReentrantRWLock) that
                         no GUARDED_BY / PT_GUARDED_BY of its file names: say what it guards
                         (a lock that guards no field, only a sequence of calls, is allow-listed
                         with that reason)
  test-folders           a folder under tests/ with test sources that is no target (its name or
                         folder), no area of that target (a row of an area table of
                         docs/ARCHITECTURE.md, or a folder of the target's src/ or include/) and
                         none of the shared folders below: tests sit beside what they test
                         (tests/<target>/<area>/…; deeper folders are free)

Allow-list lines:   rule | path | text | reason
  `text` is a piece of the offending line (empty: every finding of the rule in
  that file); `reason` must not be empty. Entries that match nothing are
  reported as stale (a warning, not a failure), so they can be pruned.

Usage: check-house-rules.py [--root DIR] [--allow FILE]
Exit status 0 when clean, 1 on a finding or a malformed allow-list or graph.
"""
import argparse
import fnmatch
import os
import re
import sys

SOURCE_SUFFIXES = (".cpp", ".cc", ".c", ".h", ".hpp")
SKIPPED_DIRS = {"build", "tests", "bench", "fuzz", "examples", "tools", ".git"}

# Where each rule's shared piece lives: the rule does not apply there.
RULE_HOMES = {
    "process-wide-new": ["platform/include/draxel/Immortal.h"],
    "immortal-scope": ["platform/include/draxel/Immortal.h"],
    "weak-observer-list": ["draxelfoundation/include/draxel/ObserverList.h"],
    "weak-task": ["draxelfoundation/include/draxel/TaskSafety.h"],
    "direct-clock": ["draxelfoundation/include/draxel/TimeSource.h", "draxelfoundation/src/*TimeSource*"],
    "file-write": ["platform/include/draxel/AtomicFileWriter.h", "platform/src/AtomicFileWriter.cpp"],
    "xml-read": ["zarvikcoreutils/src/xml/XmlParse.cpp"],
    "jni-attach": ["draxelfoundation/src/jni/JniThreadAttachment.cpp"],
    "jni-local-ref": ["draxelfoundation/src/jni/JniLocal.cpp"],
    "jni-modified-utf8": ["draxelfoundation/src/jni/JniLocal.cpp"],
    "entry-point-boundary": ["draxelfoundation/include/draxel/EntryPoint.h",
                             "draxelfoundation/include/draxel/JniEntryPoint.h"],
    "layering": [],
    "lock-annotation": [],
    "test-folders": [],
}
RULES = list(RULE_HOMES)

CONTAINERS = r"(?:vector|list|forward_list|deque|set|multiset|unordered_set|map|multimap|unordered_map)"
PATTERNS = {
    "weak-observer-list": [
        re.compile(r"\b" + CONTAINERS + r"\s*<\s*(?:[^<>;]*,\s*)?(?:std\s*::\s*)?weak_ptr\s*<"),
    ],
    "weak-task": [
        re.compile(r"\bweak_from_this\s*\("),
    ],
    "direct-clock": [
        re.compile(r"\b(?:steady_clock|system_clock|high_resolution_clock)\s*::\s*now\s*\("),
        re.compile(r"(?<![\w.>])(?:std\s*::\s*|::\s*)?time\s*\(\s*(?:nullptr|NULL|0)\s*\)"),
        re.compile(r"\bclock_gettime\s*\("),
        re.compile(r"\bgettimeofday\s*\("),
    ],
    "file-write": [
        re.compile(r"(?<![\w.>])(?:std\s*::\s*|::\s*)?rename(?:at2?)?\s*\("),
        re.compile(r"\bmkstemps?\s*\(|\bmkostemps?\s*\("),
        re.compile(r"\bw?ofstream\b"),
    ],
    "xml-read": [
        re.compile(r"\b(?:xmlRead(?:File|Memory|Doc|Fd|IO)|xmlParse(?:File|Memory|Doc|Chunk)|xmlCtxtRead\w*"
                   r"|xmlCtxtReset\w*|xmlCreate\w*ParserCtxt|xmlReaderFor\w*|xmlReaderNew\w*"
                   r"|xmlSAX\w*Parse\w*|xmlRecover\w*|htmlRead\w*|htmlParse\w*|htmlCtxtRead\w*)\s*\("),
    ],
    "jni-attach": [
        re.compile(r"\b(?:AttachCurrentThread(?:AsDaemon)?|DetachCurrentThread)\b"),
    ],
    "jni-local-ref": [
        re.compile(r"\b(?:DeleteLocalRef|PushLocalFrame|PopLocalFrame)\s*\("),
    ],
    "jni-modified-utf8": [
        re.compile(r"\b(?:NewStringUTF|GetStringUTFChars|ReleaseStringUTFChars|GetStringUTFRegion|GetStringUTFLength)"
                   r"\s*\("),
    ],
}
# Folders under tests/ that belong to no one target (rule test-folders).
SHARED_TEST_FOLDERS = {
    "support": "the shared loopback test environment every suite uses",
    "common": "the test main and helpers every test program links",
    "data": "data files the suites read (ZARVIK_TEST_DATA_DIR)",
    "compile_checks": "headers compiled on their own, across targets",
    "houserules": "the house-rules check's own tests",
    "fuzz_regressions": "the fuzz targets' corpora replayed as tests",
    "sanitizers": "the sanitizer stages' suppression files",
    "symbols": "the export list of libZarvik.so against the Java side, across targets",
    "example": "the example programs of examples/, no library targets",
    "host": "the example host of examples/host, no library target",
    "jni": "several targets' Java paths in one real JVM over shared Java test classes",
}
# Test folders of areas that neither an area table nor a source folder names
# yet, each with its reason.
EXTRA_TEST_AREAS = {}
STATIC_NEW = re.compile(r"\bstatic\b[^;{}()]*?=\s*\*?\s*new\b")
REF_NEW = re.compile(r"&\s*[\w:]+\s*=\s*\*\s*new\b")
STATIC_POINTER = re.compile(r"\bstatic\s+[^;=(){}]*\*\s*(?:const\s+)?(\w+)\s*(?:=\s*nullptr\s*)?;")
BOUNDARY_CALL = re.compile(r"\b(?:runEntryPoint|runJniEntryPoint|zarvik::jni::entryPoint)\s*\(")
# A lock member or variable: the type at the start of a declaration, then its
# name, then the end of the declaration or an attribute.
LOCK_DECL = re.compile(r"^[ \t]*(?:alignas\s*\(\s*\w+\s*\)\s*)?(?:(?:static|mutable|inline)\s+)*"
                       r"(?:(?:::\s*)?draxel\s*::\s*)?(Mutex|FastMutex|RWLock|ReentrantRWLock)\s+(\w+)\s*"
                       r"(?=[;{=]|GUARDED_BY|ACQUIRED_(?:BEFORE|AFTER)\b)", re.M)
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*[<"]([^>"]+)[>"]', re.M)


class Finding:
    def __init__(self, rule, path, line, text, message):
        self.rule, self.path, self.line, self.text, self.message = rule, path, line, text, message

    def __str__(self):
        return "%s:%d: [%s] %s\n    %s" % (self.path, self.line, self.rule, self.message, self.text)


def strip_comments(src, blank_strings):
    """The source with comments (and, if asked, string and character literal
    contents) replaced by blanks; newlines and offsets are kept."""
    out = []
    i, n = 0, len(src)
    while i < n:
        c = src[i]
        if c == "/" and i + 1 < n and src[i + 1] == "/":
            j = src.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif c == "/" and i + 1 < n and src[i + 1] == "*":
            j = src.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", src[i:j]))
            i = j
        elif c == "R" and src.startswith('R"', i) and (i == 0 or not (src[i - 1].isalnum() or src[i - 1] == "_")):
            m = re.match(r'R"([^(\s]*)\(', src[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = src.find(")" + m.group(1) + '"', i)
            end = n if end < 0 else end + len(m.group(1)) + 2
            body = src[i:end]
            out.append('R""' + re.sub(r"[^\n]", " ", body[3:]) if blank_strings else body)
            i = end
        elif c in "\"'":
            j = i + 1
            while j < n and src[j] != c and src[j] != "\n":
                j += 2 if src[j] == "\\" else 1
            j = min(j + 1, n)
            if blank_strings:
                out.append(c + " " * max(0, j - i - 2) + (c if j - i >= 2 else ""))
            else:
                out.append(src[i:j])
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def match_brace(text, open_at):
    """Offset just past the brace that closes the one at `open_at`."""
    depth = 0
    for k in range(open_at, len(text)):
        if text[k] == "{":
            depth += 1
        elif text[k] == "}":
            depth -= 1
            if depth == 0:
                return k + 1
    return len(text)


def function_definitions(code, start, end):
    """(name, name offset, body start, body end) of the functions defined at
    brace depth 0 between start and end."""
    defs = []
    k = start
    while k < end:
        ch = code[k]
        if ch == "{":
            close = match_brace(code, k)
            head = code[start:k]
            m = re.search(r"(\w+)\s*\(([^(){}]|\([^(){}]*\))*\)\s*(?:const\s*)?(?:noexcept\s*)?"
                          r"(?:__attribute__\s*\(\(.*?\)\)\s*)?$", head)
            if m and m.group(1) not in ("if", "for", "while", "switch", "catch", "__attribute__"):
                defs.append((m.group(1), start + m.start(1), k, close))
            k = close
            start = close
        elif ch == ";":
            start = k + 1
            k += 1
        else:
            k += 1
    return defs


def namespace_blocks(code):
    """(offset, depth-stack) walker: for each brace, whether the block it opens
    is a namespace (or extern "C") body. Answers the sorted list of
    (open, close) offsets of the blocks that are not."""
    blocks, stack = [], []
    boundary = 0
    for k, ch in enumerate(code):
        if ch == "{":
            head = code[boundary:k]
            is_namespace = bool(re.search(r"\bnamespace\b[\w:\s]*$", head)
                                or re.search(r'\bextern\s*"\s*"\s*$', head))
            stack.append((k, is_namespace))
            boundary = k + 1
        elif ch == "}":
            if stack:
                start, is_namespace = stack.pop()
                if not is_namespace:
                    blocks.append((start, k))
            boundary = k + 1
        elif ch == ";":
            boundary = k + 1
    return blocks


def immortals_at_namespace_scope(code):
    """Offsets of the draxel::Immortal objects that code defines or declares
    at namespace scope. A class's static member defined out of its class
    (`Immortal<T> Owner::name;`), references, pointers, aliases and friend
    declarations are not such objects."""
    found = []
    blocks = None
    for m in re.finditer(r"\bImmortal\s*<", code):
        if blocks is None:
            blocks = namespace_blocks(code)
        if any(start < m.start() < end for start, end in blocks):
            continue
        depth, k = 0, m.end() - 1
        while k < len(code):
            if code[k] == "<":
                depth += 1
            elif code[k] == ">":
                depth -= 1
                if depth == 0:
                    break
            k += 1
        head_start = max(code.rfind(c, 0, m.start()) for c in ";{}") + 1
        if re.search(r"\b(?:using|typedef|friend|template)\b", code[head_start:m.start()]):
            continue
        after = re.match(r"\s*((?:\w+\s*::\s*)*)(\w+)\s*[;({=\[]", code[k + 1:])
        if after and not after.group(1):
            found.append(m.start())
    return found


def line_of(text, offset):
    return text.count("\n", 0, offset) + 1


class AreaTable:
    """The areas of one target, read from a table of docs/ARCHITECTURE.md
    between `<!-- layering:areas TARGET ROOT... [AREA=TARGET...] -->` and
    `<!-- /layering -->`. A file's area is the first folder below one of the
    roots (paths from the target's folder), or a deeper folder that is a row
    of its own (`kelvo-config/xml`); a file directly in a root belongs
    to the first area whose `holds` globs match its name, else to the area of
    the source file of the same name in an area folder, else to the area that
    holds `*`, else to none (not checked). `AREA=TARGET` makes a whole lower target one area."""

    def __init__(self, target, roots, targets, rows):
        self.target, self.roots, self.targets = target, roots, targets  # targets: other target -> area
        self.allowed = {}  # area -> allowed areas and files
        self.holds = []  # (area, [glob])
        for row in rows:
            if len(row) < 2:
                continue
            area = row[0].strip("` /")
            self.allowed[area] = {a.strip("` /") for a in row[1].split(",") if a.strip("` —-")} | {area}
            if len(row) > 2:
                self.holds.append((area, [g.strip("` ") for g in row[2].split(",") if g.strip("` —-")]))
        self.stems = {}

    def learn(self, folders, path):
        """Notes the area of a source file in an area folder, for the flat
        headers of the same name."""
        area, rest = self._folder_area(folders, path)
        if area and "/" in rest and path.endswith((".cpp", ".cc", ".c")):
            self.stems.setdefault(os.path.splitext(os.path.basename(path))[0], area)

    def _folder_area(self, folders, path):
        for folder in folders:
            for root in sorted(self.roots, key=len, reverse=True):
                base = folder + "/" + root + "/"
                if path.startswith(base):
                    rest = path[len(base):]
                    if "/" not in rest:
                        return None, rest
                    nested = [a for a in self.allowed if "/" in a and rest.startswith(a + "/")]
                    return (max(nested, key=len) if nested else rest.split("/")[0]), rest
        return None, None

    def area_of(self, graph, path):
        """(area, path from the area's folder) of a file, or (None, None)."""
        other = graph.target_of(path)
        if other in self.targets:
            return self.targets[other], self.targets[other]
        if other != self.target:
            return None, None
        area, rest = self._folder_area(graph.folders[self.target], path)
        if rest is None or area:
            return area, rest
        for name, globs in self.holds:
            if any(g != "*" and fnmatch.fnmatch(rest, g) for g in globs):
                return name, rest
        stem = os.path.splitext(rest)[0]
        if stem in self.stems:
            return self.stems[stem], rest
        for name, globs in self.holds:
            if "*" in globs:
                return name, rest
        return None, None


class Graph:
    """The target graph and the area tables of targets, read from the tables
    of docs/ARCHITECTURE.md between the `layering:targets` and
    `layering:areas TARGET ...` markers."""

    def __init__(self, doc_path):
        self.errors = []
        self.folders = {}  # target -> [folder]
        self.deps = {}  # target -> direct deps
        self.area_tables = {}  # target -> AreaTable
        try:
            with open(doc_path, encoding="utf-8") as f:
                doc = f.read()
        except OSError as e:
            self.errors.append("cannot read the target graph: %s" % e)
            return
        for row in self._table(doc, "targets"):
            if len(row) < 3:
                continue
            target = row[0].strip("` ")
            self.folders[target] = [f.strip("` /") for f in row[1].split(",") if f.strip("` ")]
            self.deps[target] = [d.strip("` ") for d in row[2].split(",") if d.strip("` —-")]
        if not self.folders:
            self.errors.append("no target table (<!-- layering:targets -->) in %s" % doc_path)
        for target, deps in self.deps.items():
            for d in deps:
                if d not in self.deps:
                    self.errors.append("target graph: %s depends on unknown target %s" % (target, d))
        for m in re.finditer(r"<!--\s*layering:areas\s+([^>]*?)\s*-->(.*?)<!--\s*/layering\s*-->", doc, re.S):
            words = m.group(1).split()
            target, roots, targets = words[0], [], {}
            for w in words[1:]:
                if "=" in w:
                    area, other = w.split("=", 1)
                    targets[other] = area
                else:
                    roots.append(w.strip("/"))
            for t in [target] + list(targets):
                if t not in self.folders:
                    self.errors.append("area table: unknown target %s" % t)
            if not roots:
                self.errors.append("area table of %s names no folder" % target)
            self.area_tables[target] = AreaTable(target, roots, targets, self._rows(m.group(2)))
        self.closure = {t: self._reach(t) for t in self.deps}

    @classmethod
    def _table(cls, doc, name):
        m = re.search(r"<!--\s*layering:%s\s*-->(.*?)<!--\s*/layering\s*-->" % re.escape(name), doc, re.S)
        return cls._rows(m.group(1)) if m else []

    @staticmethod
    def _rows(text):
        rows = []
        for line in text.splitlines():
            line = line.strip()
            if not line.startswith("|") or re.match(r"^\|[\s:|-]+\|$", line):
                continue
            rows.append([c.strip() for c in line.strip("|").split("|")])
        return rows[1:]  # the header row

    def _reach(self, target):
        seen, todo = set(), [target]
        while todo:
            t = todo.pop()
            for d in self.deps.get(t, []):
                if d not in seen:
                    seen.add(d)
                    todo.append(d)
        return seen | {target}

    def target_of(self, path):
        best, best_len = None, -1
        for target, folders in self.folders.items():
            for folder in folders:
                if (path == folder or path.startswith(folder + "/")) and len(folder) > best_len:
                    best, best_len = target, len(folder)
        return best


class Checker:
    def __init__(self, root, allow_path):
        self.root = root
        self.allow_path = allow_path
        self.findings = []
        self.errors = []
        self.area_includes = {}  # (target, area, area) -> first (path, line, text) of such an include
        self.upward = {}  # (target, area, area) -> first (path, line) of an include the area table does not allow
        self.graph = Graph(os.path.join(root, "docs", "ARCHITECTURE.md"))
        self.errors += self.graph.errors
        self.allow = self._read_allow()

    def _read_allow(self):
        entries = []
        if not os.path.exists(self.allow_path):
            return entries
        with open(self.allow_path, encoding="utf-8") as f:
            for number, raw in enumerate(f, 1):
                line = raw.strip()
                if not line or line.startswith("#"):
                    continue
                parts = [p.strip() for p in line.split("|", 3)]
                where = "%s:%d" % (os.path.relpath(self.allow_path, self.root), number)
                if len(parts) != 4 or not parts[3]:
                    self.errors.append("%s: an allow-list entry needs 'rule | path | text | reason'" % where)
                    continue
                if parts[0] not in RULE_HOMES:
                    self.errors.append("%s: unknown rule '%s'" % (where, parts[0]))
                    continue
                entries.append({"rule": parts[0], "path": parts[1], "text": parts[2], "reason": parts[3],
                                "where": where, "used": False})
        return entries

    def library_files(self):
        for folders in self.graph.folders.values():
            for folder in folders:
                base = os.path.join(self.root, folder)
                for dirpath, dirnames, filenames in os.walk(base):
                    dirnames[:] = sorted(d for d in dirnames if d not in SKIPPED_DIRS)
                    for name in sorted(filenames):
                        if name.endswith(SOURCE_SUFFIXES):
                            yield os.path.relpath(os.path.join(dirpath, name), self.root)

    def report(self, rule, path, line, text, message):
        if any(fnmatch.fnmatch(path, home) for home in RULE_HOMES[rule]):
            return
        self.findings.append(Finding(rule, path, line, text.strip(), message))

    def check_file(self, path):
        with open(os.path.join(self.root, path), encoding="utf-8", errors="replace") as f:
            src = f.read()
        lines = src.splitlines()
        text_at = lambda off: lines[line_of(src, off) - 1] if lines else ""
        code = strip_comments(src, blank_strings=True)
        nocomments = strip_comments(src, blank_strings=False)

        for rule, patterns in PATTERNS.items():
            for pattern in patterns:
                for m in pattern.finditer(code):
                    self.report(rule, path, line_of(src, m.start()), text_at(m.start()),
                                "'%s' outside its shared piece" % " ".join(m.group(0).split()))

        seen_new = set()
        for pattern in (STATIC_NEW, REF_NEW):
            for m in pattern.finditer(code):
                at = code.find("new", m.end() - 3)
                if at in seen_new:
                    continue
                seen_new.add(at)
                self.report("process-wide-new", path, line_of(src, at), text_at(at),
                            "a process-wide object made with new (use draxel::Immortal<T>)")
        for name in set(STATIC_POINTER.findall(code)):
            for m in re.finditer(r"\b%s\s*=\s*new\b" % re.escape(name), code):
                at = m.end() - 3
                if at not in seen_new:
                    seen_new.add(at)
                    self.report("process-wide-new", path, line_of(src, at), text_at(at),
                                "a process-wide object made with new (use draxel::Immortal<T>)")

        for at in immortals_at_namespace_scope(code):
            self.report("immortal-scope", path, line_of(src, at), text_at(at),
                        "a draxel::Immortal at namespace scope (make it function-local behind an accessor)")

        self.check_entry_points(path, src, code, nocomments, text_at)
        self.check_includes(path, src, nocomments)
        self.check_lock_annotations(path, src, code, text_at)

    def check_lock_annotations(self, path, src, code, text_at):
        guarded = set()
        for m in re.finditer(r"\b(?:PT_)?GUARDED_BY\s*\(([^()]*(?:\([^()]*\)[^()]*)*)\)", code):
            guarded.update(re.findall(r"\w+", m.group(1)))
        for m in LOCK_DECL.finditer(code):
            if m.group(2) not in guarded:
                self.report("lock-annotation", path, line_of(src, m.start(2)), text_at(m.start(2)),
                            "lock '%s' guards nothing its file names (GUARDED_BY / PT_GUARDED_BY)" % m.group(2))

    def check_entry_points(self, path, src, code, nocomments, text_at):
        defs = []
        for m in re.finditer(r'\bextern\s+"C"', nocomments):
            k = m.end()
            while k < len(code) and code[k].isspace():
                k += 1
            if k < len(code) and code[k] == "{":
                close = match_brace(code, k)
                defs += function_definitions(code, k + 1, close - 1)
            else:
                semi, brace = code.find(";", k), code.find("{", k)
                if brace >= 0 and (semi < 0 or brace < semi):
                    defs += function_definitions(code, k, match_brace(code, brace))
        for m in re.finditer(r"\b(Java_\w+)\s*\(", code):
            defs += [d for d in function_definitions(code, m.start(), len(code))[:1] if d[1] == m.start()]
        done = set()
        for name, at, body_start, body_end in defs:
            if at in done:
                continue
            done.add(at)
            if not BOUNDARY_CALL.search(code, body_start, body_end):
                self.report("entry-point-boundary", path, line_of(src, at), text_at(at),
                            "'%s' does not run its body through the entry-point boundary" % name)

    def resolve(self, path, include):
        candidates = [os.path.join(os.path.dirname(path), include)]
        own = self.graph.target_of(path)
        for folder in self.graph.folders.get(own, []):
            candidates += [os.path.join(folder, include), os.path.join(folder, "src", include)]
            if own in self.graph.area_tables:  # internal headers, by their path from an area root
                candidates += [os.path.join(folder, r, include) for r in self.graph.area_tables[own].roots]
        for folders in self.graph.folders.values():
            candidates += [os.path.join(f, "include", include) for f in folders]
        for c in candidates:
            c = os.path.normpath(c)
            if os.path.isfile(os.path.join(self.root, c)):
                return c
        return None

    def check_includes(self, path, src, nocomments):
        own = self.graph.target_of(path)
        if own is None:
            return
        for m in INCLUDE.finditer(nocomments):
            target_file = self.resolve(path, m.group(1))
            if target_file is None:
                continue  # a system, third-party or generated header
            other = self.graph.target_of(target_file)
            line = line_of(src, m.start())
            text = src.splitlines()[line - 1]
            if other is None:
                self.report("layering", path, line, text, "includes %s, which belongs to no library target"
                            % target_file)
            elif other not in self.graph.closure.get(own, {own}):
                self.report("layering", path, line, text, "%s includes %s of %s, which is not below it"
                            % (own, target_file, other))
            elif own in self.graph.area_tables:
                table = self.graph.area_tables[own]
                a, _ = table.area_of(self.graph, path)
                b, b_file = table.area_of(self.graph, target_file)
                allowed = table.allowed.get(a)
                if a is not None and b is not None and a != b:
                    self.area_includes.setdefault((own, a, b), (path, line, text))
                if allowed is not None and b is not None and b not in allowed and b_file not in allowed:
                    self.upward.setdefault((own, a, b), (path, line))
                    self.report("layering", path, line, text, "%s area %s includes area %s"
                                % (self.graph.folders[own][0], a, b))

    def check_area_pairs(self):
        """Two areas that include each other: the upward side is a finding of
        its own (perhaps allow-listed); the pair is reported again at the first
        include of the other side, so an allow line cannot hide it."""
        for (own, a, b), (up_path, up_line) in sorted(self.upward.items()):
            other = self.area_includes.get((own, b, a))
            if other is None:
                continue
            path, line, text = other
            self.report("layering", path, line, text, "%s areas %s and %s include each other (%s:%d includes %s)"
                        % (self.graph.folders[own][0], b, a, up_path, up_line, b))

    def check_cmake(self):
        """The library targets each CMakeLists.txt links or takes headers from
        must be below the target in the graph."""
        targets = set(self.graph.deps)
        for target, folders in self.graph.folders.items():
            for folder in folders:
                cmake = os.path.join(self.root, folder, "CMakeLists.txt")
                if not os.path.isfile(cmake):
                    continue
                with open(cmake, encoding="utf-8") as f:
                    text = f.read()
                rel = os.path.relpath(cmake, self.root)
                clean = re.sub(r"#[^\n]*", lambda c: " " * len(c.group(0)), text)
                for m in re.finditer(r"\b(zarvik_library|target_link_libraries|target_include_directories)"
                                     r"\s*\(\s*(\w+)([^)]*)\)", clean):
                    name = m.group(2)
                    if name not in targets:
                        continue
                    for used in re.finditer(r"[\w$/{}.-]+", m.group(3)):
                        word = used.group(0)
                        other = word if word in targets else None
                        inc = re.match(r"\$\{(?:PROJECT|CMAKE)_SOURCE_DIR\}/(.+?)/include$", word)
                        if inc:
                            other = self.graph.target_of(inc.group(1))
                        if other and other not in self.graph.closure[name]:
                            at = m.start(3) + used.start()
                            line = line_of(text, at)
                            self.report("layering", rel, line, text.splitlines()[line - 1],
                                        "%s uses %s, which is not below it" % (name, other))

    def check_root_order(self):
        """The root CMakeLists.txt adds every library folder after the
        folders of the targets it uses (lowest first)."""
        root = os.path.join(self.root, "CMakeLists.txt")
        if not os.path.isfile(root):
            return
        with open(root, encoding="utf-8") as f:
            text = f.read()
        clean = re.sub(r"#[^\n]*", lambda c: " " * len(c.group(0)), text)
        position = {}
        for m in re.finditer(r"\badd_subdirectory\(\s*([\w/.-]+)\s*\)|\bforeach\(\s*\w+\s+([^)]*)\)", clean):
            start = m.start(1) if m.group(1) else m.start(2)
            for word in re.finditer(r"[\w/.-]+", m.group(1) or m.group(2)):
                position.setdefault(word.group(0), start + word.start())
        for target, folders in self.graph.folders.items():
            for folder in folders:
                if folder not in position:
                    continue
                for dep in self.graph.deps.get(target, []):
                    for dep_folder in self.graph.folders.get(dep, []):
                        if position.get(dep_folder, -1) > position[folder]:
                            line = line_of(text, position[folder])
                            self.report("layering", "CMakeLists.txt", line, text.splitlines()[line - 1],
                                        "%s is added before %s, which it uses" % (folder, dep_folder))

    def test_areas(self, target):
        """The areas a test folder of `target` may be named after: the rows of
        the target's area table, the folders of its src/ and include/<name>/
        trees, and EXTRA_TEST_AREAS."""
        names = {re.sub(r"^(?:zarvik|draxel)_", "", target)} | {f.split("/")[-1] for f in self.graph.folders[target]}
        areas = set()
        table = self.graph.area_tables.get(target)
        if table is not None:
            areas |= {area.split("/")[0] for area in table.allowed}
        for name in names:
            areas |= set(EXTRA_TEST_AREAS.get(name, {}))
        for folder in self.graph.folders[target]:
            bases = [os.path.join(self.root, folder, "src")]
            include = os.path.join(self.root, folder, "include")
            if os.path.isdir(include):
                bases += [os.path.join(include, d) for d in sorted(os.listdir(include))]
            for base in bases:
                for _, dirnames, _ in os.walk(base):
                    areas |= set(dirnames)
        return areas

    def check_test_folders(self):
        """Every folder under tests/ holding test sources is a target (its name
        without the zarvik_/draxel_ prefix, or its folder), optionally followed by
        one of the target's areas, or one of SHARED_TEST_FOLDERS."""
        tests = os.path.join(self.root, "tests")
        if not os.path.isdir(tests):
            return
        by_name = {}
        for target, folders in self.graph.folders.items():
            by_name[re.sub(r"^(?:zarvik|draxel)_", "", target)] = target
            for folder in folders:
                by_name.setdefault(folder.split("/")[-1], target)
        areas = {}
        for dirpath, dirnames, filenames in os.walk(tests):
            dirnames[:] = sorted(d for d in dirnames if d not in ("node_modules", "__pycache__"))
            rel = os.path.relpath(dirpath, self.root)
            parts = os.path.relpath(dirpath, tests).split(os.sep)
            if rel == "tests" or parts[0] in SHARED_TEST_FOLDERS:
                continue
            if not any(n.endswith(SOURCE_SUFFIXES) or n == "CMakeLists.txt" for n in filenames):
                continue
            target = by_name.get(parts[0])
            if target is None:
                self.report("test-folders", rel, 0, rel + "/",
                            "test folder tests/%s is no target of docs/ARCHITECTURE.md and no shared test folder"
                            % parts[0])
            elif len(parts) > 1:
                if target not in areas:
                    areas[target] = self.test_areas(target)
                if parts[1] not in areas[target]:
                    self.report("test-folders", rel, 0, rel + "/",
                                "test folder %s is no area of %s (no row of its area table, no folder of its code)"
                                % ("tests/" + "/".join(parts[:2]), target))

    def run(self):
        files = sorted(set(self.library_files()))
        for path in files:
            own = self.graph.target_of(path)
            if own in self.graph.area_tables:
                self.graph.area_tables[own].learn(self.graph.folders[own], path)
        for path in files:
            self.check_file(path)
        self.check_area_pairs()
        self.check_cmake()
        self.check_root_order()
        self.check_test_folders()
        failures = []
        for finding in self.findings:
            entry = next((e for e in self.allow if e["rule"] == finding.rule and e["path"] == finding.path
                          and e["text"] in finding.text), None)
            if entry:
                entry["used"] = True
            else:
                failures.append(finding)
        for e in self.allow:
            if not e["used"]:
                print("warning: %s: stale allow-list entry (matches nothing): %s | %s | %s"
                      % (e["where"], e["rule"], e["path"], e["text"]))
        for error in self.errors:
            print("error: " + error)
        for finding in failures:
            print(finding)
        by_rule = {}
        for finding in failures:
            by_rule[finding.rule] = by_rule.get(finding.rule, 0) + 1
        if failures or self.errors:
            print("house rules: %d finding(s) (%s); exceptions go to %s with their reason"
                  % (len(failures), ", ".join("%s %d" % kv for kv in sorted(by_rule.items())),
                     os.path.relpath(self.allow_path, self.root)))
            return 1
        print("house rules: clean (%d allowed exception(s))" % sum(1 for e in self.allow if e["used"]))
        return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--root", default=os.path.dirname(here))
    parser.add_argument("--allow", default=None)
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    allow = args.allow or os.path.join(root, "scripts", "house-rules-allow.txt")
    return Checker(root, allow).run()


if __name__ == "__main__":
    sys.exit(main())
