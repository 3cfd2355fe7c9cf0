#!/usr/bin/env python3
"""Fails unless the natives that `javac -h` expects are exactly the Java_* symbols libZarvik.so exports."""
import os
import re
import subprocess
import sys

NATIVE = re.compile(r"JNIEXPORT\s+\w+\s+JNICALL\s+(Java_\w+)")


def declared(header_dirs):
    names = set()
    for d in header_dirs:
        for root, _, files in os.walk(d):
            for f in files:
                if f.endswith(".h"):
                    with open(os.path.join(root, f), encoding="utf-8") as h:
                        names.update(NATIVE.findall(h.read()))
    return names


def exported(lib):
    out = subprocess.run(["nm", "-D", "--defined-only", lib], check=True, capture_output=True, text=True).stdout
    names = set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 3 and parts[2].startswith("Java_"):
            names.add(parts[2].split("@")[0])
    return names


def main() -> int:
    lib, header_dirs = sys.argv[1], sys.argv[2:]
    expected, actual = declared(header_dirs), exported(lib)
    missing, extra = sorted(expected - actual), sorted(actual - expected)
    for name in missing:
        print("declared in Java but not exported: " + name)
    for name in extra:
        print("exported but declared by no Java class: " + name)
    if missing or extra or not expected:
        return 1
    print("%d Java natives, all exported" % len(expected))
    return 0


if __name__ == "__main__":
    sys.exit(main())
