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
        "unknown base": {"headerDir": "x", "families": [{"name": "A", "base": "Nowhere"}]},
        "base that is not abstract": {"headerDir": "x", "families": [{"name": "M"}, {"name": "A", "base": "M"}]},
        "base of another kind": {"headerDir": "x", "families": [
            {"name": "M", "abstract": True}, {"name": "A", "kind": "service", "base": "M"}]},
        "property declared by the base": {"headerDir": "x", "families": [
            {"name": "M", "abstract": True, "properties": [{"name": "P", "type": "float"}]},
            {"name": "A", "base": "M", "properties": [{"name": "P", "type": "bool"}]}]},
        "hand-written abstract level": {"headerDir": "x", "families": [
            {"name": "M", "abstract": True, "implementation": "handWritten"}]},
        "abstract level without include": {"headerDir": "x", "families": [
            {"name": "M", "abstract": {"class": "MImpl"}}]},
        "abstract and plain": {"headerDir": "x", "families": [
            {"name": "M", "abstract": True, "plainAccessors": "locked"}]},
        "plain accessors of another kind": {"headerDir": "x", "families": [
            {"name": "A", "plainAccessors": True}]},
        "reflector of plain accessors": {"headerDir": "x", "families": [
            {"name": "A", "plainAccessors": "locked", "reflector": True}]},
        "overridable setters of a hand-written family": {"headerDir": "x", "families": [
            {"name": "A", "implementation": "handWritten", "overridableSetters": True}]},
        "enum default of another type": {"headerDir": "x", "enums": [{"name": "E", "values": [{"name": "V"}]}],
                                         "families": [{"name": "A", "properties": [
                                             {"name": "P", "type": {"enum": "E"}, "default": 1.5}]}]},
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

    # The level forms: a float property, an abstract level on a hand-written
    # class, a derived level, plain accessors with and without a lock, an
    # enumeration value without a name.
    levels = os.path.join(tmp, "levels.json")
    with open(levels, "w") as f:
        json.dump({"headerDir": "l", "enums": [{"name": "Kind", "values": [{"name": "One", "value": 1}]}],
                   "families": [
            {"name": "Media", "guarded": True, "abstract": {"class": "MediaImpl", "include": "l/MediaImpl.h"},
             "properties": [{"name": "Loss", "type": "float", "default": 1}]},
            {"name": "Audio", "guarded": True, "base": "Media"},
            {"name": "Video", "guarded": True, "base": "Media", "properties": [{"name": "Fps", "type": "float"}]},
            {"name": "Record", "guarded": True, "plainAccessors": "locked",
             "properties": [{"name": "Text", "type": "string"}, {"name": "Kind", "type": {"enum": "Kind"}, "default": 0},
                            {"name": "Hidden", "type": "int32", "interfaceSetter": False}]},
            {"name": "Size", "plainAccessors": "unlocked", "properties": [{"name": "Width", "type": "uint32"}]},
            {"name": "Call", "kind": "service", "overridableSetters": True,
             "properties": [{"name": "State", "type": "int32", "interfaceSetter": False},
                            {"name": "Server", "type": "string"}]}]}, f)
    linc = os.path.join(tmp, "linc")
    lsrc = os.path.join(tmp, "lsrc")
    listed = run("--list-outputs", "--out-include", linc, "--out-src", lsrc, levels)
    check(listed.returncode == 0, listed.stderr)
    expected = sorted(listed.stdout.strip().split(";"))
    check(run("--out-include", linc, "--out-src", lsrc, levels).returncode == 0, "level generation failed")
    written = sorted(os.path.join(d, f) for d, _, files in os.walk(tmp) for f in files
                     if d.startswith((linc, lsrc)))
    check(written == expected, "listed %s, wrote %s" % (expected, written))
    names = [os.path.basename(path) for path in written]
    check("RecordImpl.h" in names and "SizeImpl.h" in names, "plain-accessor classes")
    check("AudioImpl.h" not in names and "MediaImpl.h" not in names, "no implementation class for other levels")

    def text(*parts):
        with open(os.path.join(*parts)) as f:
            return f.read()
    media = text(linc, "l", "MediaBaseImpl.h")
    check("className[]" not in media and "initNotifiers" not in media, "abstract level: no class name, no set-up")
    check("MediaBaseImpl(std::shared_ptr<UnifiedFactory> factory, bool detached, const std::string& className);"
          in media, "abstract level takes the class name")
    check("float getLoss() const override;" in media, "float accessor")
    check("m_Loss(1.0f)" in text(lsrc, "Media.gen.cpp"), "float default")
    video = text(linc, "l", "Video.h")
    check("class Video : public virtual Media {" in video, "derived interface")
    check("class VideoObserver : public virtual MediaObserver {" in video, "derived observer")
    check("class VideoNotifiers : public virtual MediaNotifiers {" in video, "derived notifiers")
    check('#include "l/Media.h"' in video, "derived interface includes its base")
    check("class VideoNotifiersImpl : public MediaNotifiersImpl," in text(linc, "l", "VideoNotifiersImpl.h"),
          "notifier set over the base level's")
    video_base = text(linc, "l", "VideoBaseImpl.h")
    check("class VideoBaseImpl : public MediaImpl, public virtual Video {" in video_base, "derived base class")
    check('#include "l/MediaImpl.h"' in video_base, "derived base includes the level's class")
    video_source = text(lsrc, "Video.gen.cpp")
    check(": MediaImpl(std::move(factory), detached, className)" in video_source, "class name handed down")
    info = video_source[video_source.index("VideoNotifiersImpl::OnInfoChanged"):]
    info = info[:info.index("\n}\n")]
    check("m_FpsNotifier" in info and "m_LossNotifier" not in info, "OnInfoChanged fires the level's own only")
    check("AudioNotifiersImpl::OnInfoChanged() {\n}" in text(lsrc, "Audio.gen.cpp"),
          "a level without properties fires nothing")
    record = text(linc, "l", "RecordBaseImpl.h")
    check("std::string m_Text GUARDED_BY(m_valuesLock);" in record, "values under the record's lock")
    check("virtual void setHidden(std::int32_t value);" in record, "non-interface setter can be overridden")
    record_source = text(lsrc, "Record.gen.cpp")
    plain = record_source[record_source.index("std::string RecordImpl::getText() const {"):]
    plain = plain[:plain.index("\n}\n")]
    check("FastScopedLock" in plain and "EnsureUpdateAccess" not in plain, "plain accessor: lock, no check")
    check("m_Kind(static_cast<l::KindEnum::Kind>(0))" in record_source.replace("DraxelUnified", "l"),
          "enumeration value without a name")
    call = text(linc, "l", "CallBaseImpl.h")
    check("virtual void setState(std::int32_t value);" in call and "void setServer(const std::string& value) override;"
          in call, "overridable setters")
    check("CallImpl.h" not in names, "overridable setters make no implementation class")
    size_source = text(lsrc, "Size.gen.cpp")
    plain = size_source[size_source.index("std::uint32_t SizeImpl::getWidth() const {"):]
    plain = plain[:plain.index("\n}\n")]
    check("Lock" not in plain and "EnsureUpdateAccess" not in plain, "unlocked plain accessor")

    level_model = {f["family"]: f for f in json.loads(run("--model", levels).stdout)["families"]}
    check(level_model["Video"]["base"] == "Media" and level_model["Video"]["parent"] == "Media", "model: base")
    check(level_model["Video"]["baseImplDerivesFrom"] == "MediaImpl", "model: derived base implementation")
    check([p["name"] for p in level_model["Video"]["properties"]] == ["Fps"], "model: the level's own properties")
    check(level_model["Media"]["abstract"] and level_model["Media"]["className"] is None, "model: abstract level")
    check(level_model["Video"]["className"] == "VideoBaseImpl", "model: class name")
    check(level_model["Media"]["properties"][0]["cppType"] == "float", "model: float")
    check(level_model["Record"]["plainAccessors"] == "locked" and level_model["Record"]["impl"] == "RecordImpl",
          "model: plain accessors")
    check(level_model["Size"]["plainAccessors"] == "unlocked", "model: unlocked plain accessors")
    check(level_model["Call"]["overridableSetters"] and not level_model["Media"]["overridableSetters"],
          "model: overridable setters")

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
