#!/usr/bin/env python3
"""Fails when libZarvik.so exports a defined symbol that is not an entry point."""
import re
import subprocess
import sys

ALLOWED = [
    r"JNI_OnLoad",
    r"GetFactory",
    r"InjectSystemService",
    r"InjectConfigService",
    r"InjectQueltoCService",
    r"Java_\w+",
]

def main() -> int:
    lib = sys.argv[1]
    out = subprocess.run(["nm", "-D", "--defined-only", lib], check=True,
                         capture_output=True, text=True).stdout
    pattern = re.compile("^(?:%s)$" % "|".join(ALLOWED))
    bad = []
    for line in out.splitlines():
        parts = line.split()
        if len(parts) < 3:
            continue
        name = parts[2].split("@")[0]
        if not pattern.match(name):
            bad.append(name)
    if bad:
        print("unexpected exported symbols:")
        for name in sorted(bad):
            print("  " + name)
        return 1
    print("exports ok")
    return 0

if __name__ == "__main__":
    sys.exit(main())
