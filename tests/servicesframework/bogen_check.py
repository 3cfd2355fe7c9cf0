#!/usr/bin/env python3
"""Checks of the family generator: bad descriptions are refused with a clear
message, the listed outputs are exactly the files written, and the resolved
model carries the member names of the sample families."""
import json
import os
import subprocess
import sys
import tempfile

GEN = sys.argv[1]
SAMPLES = sys.argv[2]


def run(*args):
    return subprocess.run([sys.executable, GEN, *args], capture_output=True, text=True)


def check(condition, message):
    if not condition:
        print("FAIL: " + message)
        sys.exit(1)


with tempfile.TemporaryDirectory() as tmp:
    bad_cases = {
        "no header dir": {"families": []},
        "unknown type": {"headerDir": "x", "families": [{"name": "A", "properties": [{"name": "P", "type": "uint33"}]}]},
        "unknown family key": {"headerDir": "x", "families": [{"name": "A", "guard": True}]},
        "duplicate property": {"headerDir": "x", "families": [{"name": "A", "properties": [
            {"name": "P", "type": "bool"}, {"name": "P", "type": "bool"}]}]},
        "bad name": {"headerDir": "x", "families": [{"name": "A", "properties": [{"name": "1P", "type": "bool"}]}]},
        "negative unsigned": {"headerDir": "x", "families": [{"name": "A", "properties": [
            {"name": "P", "type": "uint32", "default": -1}]}]},
        "fire pattern": {"headerDir": "x", "families": [{"name": "A", "fireMember": "fire"}]},
        "reflector without class": {"headerDir": "x", "families": [
            {"name": "A", "implementation": "handWritten", "reflector": True}]},
        "reflector of a type without reflection": {"headerDir": "x", "families": [
            {"name": "A", "reflector": True, "properties": [{"name": "P", "type": "double"}]}]},
        "reflector of an unknown object": {"headerDir": "x", "families": [
            {"name": "A", "reflector": True, "properties": [{"name": "P", "type": {"object": "Elsewhere"}}]}]},
        "reflector of a command type": {"headerDir": "x", "families": [
            {"name": "A", "reflector": True, "commands": [{"name": "c", "params": [{"cpp": "Odd", "name": "o"}]}]}]},
        "notifier set-up of a base implementation": {"headerDir": "x", "families": [
            {"name": "A", "notifierSetUp": True}]},
        "notifier set-up without include": {"headerDir": "x", "families": [
            {"name": "A", "implementation": "handWritten", "notifierSetUp": {"class": "AImpl"}}]},
        "notifier set-up of another kind": {"headerDir": "x", "families": [
            {"name": "A", "implementation": "handWritten", "notifierSetUp": "AImpl"}]},
    }
    for label, desc in bad_cases.items():
        path = os.path.join(tmp, "bad.json")
        with open(path, "w") as f:
            json.dump(desc, f)
        result = run("--out-include", tmp, "--out-src", tmp, path)
        check(result.returncode != 0 and "bogen: error:" in result.stderr, "accepted: " + label)

    inc = os.path.join(tmp, "inc")
    src = os.path.join(tmp, "src")
    listed = run("--list-outputs", "--out-include", inc, "--out-src", src, SAMPLES)
    check(listed.returncode == 0, listed.stderr)
    expected = sorted(listed.stdout.strip().split(";"))
    check(run("--out-include", inc, "--out-src", src, SAMPLES).returncode == 0, "generation failed")
    written = sorted(os.path.join(d, f) for d, _, files in os.walk(tmp) for f in files
                     if d.startswith((inc, src)))
    check(written == expected, "listed %s, wrote %s" % (expected, written))
    check(not any("Reflector" in path for path in written), "reflectors only for families that ask for them")

    # A family that asks for a reflector: its reflector and the registration
    # of the description's reflectors are listed and written.
    reflected = os.path.join(tmp, "two-words.json")
    with open(reflected, "w") as f:
        json.dump({"headerDir": "r", "families": [
            {"name": "Leaf", "properties": [{"name": "Text", "type": "string"}]},
            {"name": "Tree", "reflector": True, "properties": [{"name": "Top", "type": {"object": "Leaf"}}],
             "commands": [{"name": "grow", "returns": "std::shared_ptr<Leaf>",
                           "params": [{"cpp": "const std::string&", "name": "text"}]}]}]}, f)
    rinc = os.path.join(tmp, "rinc")
    rsrc = os.path.join(tmp, "rsrc")
    listed = run("--list-outputs", "--out-include", rinc, "--out-src", rsrc, reflected)
    check(listed.returncode == 0, listed.stderr)
    expected = sorted(listed.stdout.strip().split(";"))
    check(run("--out-include", rinc, "--out-src", rsrc, reflected).returncode == 0, "reflector generation failed")
    written = sorted(os.path.join(d, f) for d, _, files in os.walk(tmp) for f in files
                     if d.startswith((rinc, rsrc)))
    check(written == expected, "listed %s, wrote %s" % (expected, written))
    names = [os.path.basename(path) for path in written]
    check("TreeReflector.h" in names and "TreeReflector.gen.cpp" in names, "reflector files")
    check("LeafReflector.h" not in names, "no reflector for a family that does not ask")
    check("TwoWordsReflectors.h" in names and "TwoWordsReflectors.gen.cpp" in names, "registration files")
    with open(os.path.join(rsrc, "TwoWordsReflectors.gen.cpp")) as f:
        registration = f.read()
    check("void RegisterTwoWordsReflectors()" in registration, "registration function name")
    check('AddReflectorFactoryMethod("Tree", &TreeReflector::make)' in registration, "reflector maker")
    check('addObjectParameterMakers<DraxelUnified::Leaf>("Leaf")' in registration, "parameter makers")

    model = json.loads(run("--model", SAMPLES).stdout)
    roster = next(f for f in model["families"] if f["family"] == "SampleRoster")
    names = {p["name"]: p for p in roster["properties"]}
    check(names["minimumAlpha"]["getter"] == "getminimumAlpha", "lower-case getter")
    check(names["minimumAlpha"]["callback"] == "OnminimumAlphaChanged", "lower-case call-back")
    check(names["notAcceptableStrings"]["notifierType"] == "BasicPropertyListNotifier<std::string>",
          "text list notifier")
    guarded = next(f for f in model["families"] if f["family"] == "SampleGuarded")
    check(guarded["properties"][0]["fire"] == "fireOnValueChanged", "fire-member pattern")
    address = next(f for f in model["families"] if f["family"] == "SampleAddress")
    check(address["baseImpl"] is None, "hand-written family has no base implementation")
    check(address["notifierSetUp"] == "SampleAddressImpl", "hand-written class with a generated set-up")

    # The hand-written class's set-up lands in the family's source, with the
    # family's types named in full; a family that does not ask gets none.
    with open(os.path.join(src, "SampleAddress.gen.cpp")) as f:
        address_source = f.read()
    check('#include "SampleFamilies.h"' in address_source, "set-up includes the hand-written class")
    check("void SampleAddressImpl::initNotifiers() {" in address_source, "set-up of the hand-written class")
    check("std::make_shared<DraxelUnified::SampleAddressNotifiersImpl>()" in address_source, "qualified notifiers")
    check("addObserver(std::weak_ptr<DraxelUnified::SampleAddressObserver>(created));" in address_source,
          "registered as its own observer")
    with open(os.path.join(src, "SampleEmpty.gen.cpp")) as f:
        check(f.read().count("::initNotifiers()") == 1, "base implementation keeps its one set-up")
print("bogen ok")
