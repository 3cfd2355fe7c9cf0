#!/usr/bin/env python3
"""Checks that README.md stays short and honest.

  check_readme.py [--root DIR] [README]

README defaults to DIR/README.md; DIR (the repository) to the folder two
levels above this script. Exit status 0 when every rule holds, 1 otherwise
(one line per finding).

Rules:
  snippets  A line `<!-- snippet: PATH -->` must be followed (blank lines
            aside) by a fenced code block (``` or ~~~, any info string) whose
            content is the whole text of DIR/PATH byte for byte, the file's
            final newline aside. The markers of examples/embed/EmbedHost.cpp
            and examples/embed/EmbedHost.java must both be there.
  paths     Every repository path the README names exists below DIR. Looked
            at: the text of each inline code span (`...`) outside fenced
            blocks, and the target of each link [text](target) (its #anchor
            cut off). Such a text is a path when it has no white space, none
            of the characters < > * ? = : $ ~ … and ( ) [ ] { } and either
            contains a "/" or ends in one of the extensions of PATH_SUFFIXES.
            Left out: URLs (they hold "://", so ":" rules them out), absolute
            paths (/etc/hosts, /tmp/...), paths under build/ (what a build
            makes) and paths whose first part is an environment variable
            (APPDIR/..., all capitals). A path without "/" (a file name) must
            exist as the name of some file in the tree; a path with "/" must
            exist as it is (a trailing "/" names a folder), or, for a header,
            below a folder's include/ (as it is included: draxel/Mutex.h).
  length    The README has fewer than MAX_LINES lines.
"""
import argparse
import os
import re
import sys

SNIPPETS_REQUIRED = ["examples/embed/EmbedHost.cpp", "examples/embed/EmbedHost.java"]
PATH_SUFFIXES = (".md", ".c", ".cpp", ".h", ".hpp", ".py", ".sh", ".java", ".json", ".xml", ".txt", ".map",
                 ".cmake")
MAX_LINES = 200
SKIPPED_DIRS = {".git", "build", "node_modules", "__pycache__"}

SNIPPET = re.compile(r"^<!--\s*snippet:\s*(\S+)\s*-->\s*$")
FENCE = re.compile(r"^(`{3,}|~{3,})")
CODE_SPAN = re.compile(r"(`+)(.+?)\1")
LINK = re.compile(r"\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")
NOT_A_PATH = re.compile(r"[\s<>*?=:$~…()\[\]{}]")
ENV_FIRST = re.compile(r"^[A-Z][A-Z0-9_]*$")


def read_lines(path):
    """The lines of a file with their line ends, bytes decoded as UTF-8 and
    nothing translated (newline='')."""
    with open(path, encoding="utf-8", newline="") as f:
        return f.read().splitlines(keepends=True)


def fences(lines):
    """(start, end) line indexes of each fenced block: its opening and its
    closing fence line (end is len(lines) for a block that never closes). A
    fence starts its line; the closing one is only fence characters, at
    least as many as the opening one's."""
    blocks, at = [], 0
    while at < len(lines):
        m = FENCE.match(lines[at])
        if not m:
            at += 1
            continue
        mark = m.group(1)
        end = at + 1
        while end < len(lines):
            rest = lines[end].strip()
            if len(rest) >= len(mark) and set(rest) == {mark[0]}:
                break
            end += 1
        blocks.append((at, end))
        at = end + 1
    return blocks


def check_snippets(root, lines, blocks, findings):
    starts = {start: end for start, end in blocks}
    seen = set()
    for number, line in enumerate(lines):
        m = SNIPPET.match(line)
        if not m:
            continue
        path = m.group(1)
        seen.add(path)
        at = number + 1
        while at < len(lines) and not lines[at].strip():
            at += 1
        if at not in starts:
            findings.append("line %d: the snippet marker of %s is not followed by a fenced code block"
                            % (number + 1, path))
            continue
        end = starts[at]
        if end >= len(lines):
            findings.append("line %d: the code block of %s never closes" % (at + 1, path))
            continue
        shown = "".join(lines[at + 1:end])
        file = os.path.join(root, path)
        if not os.path.isfile(file):
            findings.append("line %d: the snippet %s names no file" % (number + 1, path))
            continue
        text = "".join(read_lines(file))
        if shown != text and shown != text + "\n":
            findings.append("line %d: the code block differs from %s (copy the file's whole text)"
                            % (at + 1, path))
    for path in SNIPPETS_REQUIRED:
        if path not in seen:
            findings.append("no snippet marker for %s" % path)


def named_paths(lines, blocks):
    """(line number, text) of each inline code span outside fenced blocks
    and each link target."""
    inside = set()
    for start, end in blocks:
        inside.update(range(start, end + 1))
    for number, line in enumerate(lines):
        if number in inside:
            continue
        for m in CODE_SPAN.finditer(line):
            yield number + 1, m.group(2).strip()
        for m in LINK.finditer(line):
            yield number + 1, m.group(1).split("#", 1)[0]


def is_repo_path(text):
    if not text or NOT_A_PATH.search(text) or text.startswith(("/", "-")):
        return False
    if "/" not in text and not text.endswith(PATH_SUFFIXES):
        return False
    first = text.split("/", 1)[0]
    return first != "build" and not ENV_FIRST.match(first)


def repo_files(root):
    """The files of the tree, as paths from `root`."""
    files = []
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = [d for d in dirnames if d not in SKIPPED_DIRS]
        files += [os.path.relpath(os.path.join(dirpath, name), root).replace(os.sep, "/") for name in filenames]
    return files


def check_paths(root, lines, blocks, findings):
    files = None
    for number, text in named_paths(lines, blocks):
        if not is_repo_path(text):
            continue
        full = os.path.join(root, text)
        if text.endswith("/"):
            exists = os.path.isdir(full)
        elif "/" in text and os.path.exists(full):
            exists = True
        else:
            if files is None:
                files = repo_files(root)
            if "/" not in text:
                exists = any(f.rsplit("/", 1)[-1] == text for f in files)
            else:
                exists = text.endswith((".h", ".hpp")) and any(f.endswith("/include/" + text) for f in files)
        if not exists:
            findings.append("line %d: %s names no %s of the repository"
                            % (number, text, "folder" if text.endswith("/") else "file"))


def check(root, readme):
    lines = read_lines(readme)
    blocks = fences(lines)
    findings = []
    check_snippets(root, lines, blocks, findings)
    check_paths(root, lines, blocks, findings)
    if len(lines) >= MAX_LINES:
        findings.append("%d lines: the README must stay under %d" % (len(lines), MAX_LINES))
    return findings


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(here)))
    parser.add_argument("readme", nargs="?")
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    readme = args.readme or os.path.join(root, "README.md")
    findings = check(root, readme)
    for finding in findings:
        print("%s: %s" % (os.path.relpath(readme, root) if readme.startswith(root) else readme, finding))
    if findings:
        return 1
    print("%s: snippets, paths and length hold" % readme)
    return 0


if __name__ == "__main__":
    sys.exit(main())
