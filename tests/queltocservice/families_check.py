#!/usr/bin/env python3
"""The guest call's families as the generator resolves them: the names of
the nine objects, the order of the call's properties (the order of its
accessors, notifier getters and observer operations) and which of them the
interface lets callers set, and the statistics tree."""
import glob
import json
import os
import subprocess
import sys

GEN, FAMILIES = sys.argv[1], sys.argv[2]
result = subprocess.run([sys.executable, GEN, "--model", *sorted(glob.glob(os.path.join(FAMILIES, "*.json")))],
                        capture_output=True, text=True)
if result.returncode != 0:
    print(result.stderr)
    sys.exit(1)
model = {f["family"]: f for f in json.loads(result.stdout)["families"]}
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


# family: (observer, class name, parent, properties in order)
expected = {
    "VynCall": ("VynCallObserver", "VynCallBaseImpl", "UnifiedService", [
        "ServerName", "ToAddress", "FullServerUrl", "CustomizedCallerName", "ClientType", "ClientId", "Call",
        "Event", "ServerVersion", "AutoCallAfterSecs", "VideoControlEnabled", "RemoteDisplayName", "CallState",
        "AudioOutMuteState", "VideoOutMuteState", "AudioInMuteState", "VideoInMuteState", "AudioOutMuted",
        "AudioOutUnmuted", "VideoOutMuted", "VideoOutUnmuted", "AudioInMuted", "AudioInUnmuted", "VideoInMuted",
        "VideoInUnmuted", "SelfVideoActive", "SelfAudioActive", "SelfVideoSize", "RemoteVideoActive",
        "RemoteAudioActive", "RemoteVideoSize", "RemotePresoVideoActive", "RemotePresoVideoSize", "Orientation",
        "CanSwitchCamera", "CameraSwitched", "IsFrontCamera", "SentDTMF", "AudioStatistics", "VideoStatistics",
        "ShareStatistics"]),
    "VynCodecStatistics": ("VynCodecStatisticsObserver", "VynCodecStatisticsBaseImpl", "UnifiedBusinessObject",
                           ["Name", "Type", "PayloadType", "ClockRate"]),
    "VynMediaStatistics": ("VynMediaStatisticsObserver", None, "UnifiedBusinessObject", [
        "ReceiveCodec", "ReceivedPackets", "ReceivePacketsLost", "ReceivePercentLost", "ReceiveCumPercentLost",
        "ReceiveBitrate", "ReceiveJitter", "SentPackets", "TransmitCodec", "TransmitPacketsReceived",
        "TransmitPacketsLost", "TransmitPercentLost", "TransmitCumPercentLost", "TransmitBitrate", "TransmitJitter",
        "TransmitRoundTrip"]),
    "VynAudioStatistics": ("VynAudioStatisticsObserver", "VynAudioStatisticsBaseImpl", "VynMediaStatistics", []),
    "VynVideoStatistics": ("VynVideoStatisticsObserver", "VynVideoStatisticsBaseImpl", "VynMediaStatistics", [
        "ReceiveFrameWidth", "ReceiveFrameHeight", "ReceivedFramesPerSecond", "TransmitFrameWidth",
        "TransmitFrameHeight", "TransmittedFramesPerSecond"]),
    "VynVideoSize": ("VynVideoSizeObserver", "VynVideoSizeBaseImpl", "UnifiedBusinessObject", ["Width", "Height"]),
    "QueltoCRestCall": ("QueltoCRestCallObserver", "QueltoCRestCallBaseImpl", "UnifiedBusinessObject", [
        "RequestID", "CallID", "Type", "LongpollUri", "ResourceUri", "Iv", "Creds", "UseSRTP"]),
    "QueltoCRestWaitError": ("QueltoCRestWaitErrorObserver", "QueltoCRestWaitErrorBaseImpl",
                             "UnifiedBusinessObject", ["Category", "Code", "Message", "RequestID"]),
    "QueltoCRestWaitEvent": ("QueltoCRestWaitEventObserver", "QueltoCRestWaitEventBaseImpl",
                             "UnifiedBusinessObject", ["Event", "Sdp", "Error"]),
}
check(sorted(model) == sorted(expected), "families: %s" % sorted(model))
for name, (observer, class_name, parent, properties) in expected.items():
    family = model.get(name)
    if family is None:
        continue
    check(family["observer"] == observer, "%s observer %s" % (name, family["observer"]))
    check(family["className"] == class_name, "%s class name %s" % (name, family["className"]))
    check(family["parent"] == parent, "%s parent %s" % (name, family["parent"]))
    check([p["name"] for p in family["properties"]] == properties, "%s property order" % name)
    check(family["guarded"], "%s accessors check the dispatcher" % name)

call_setters = [p["name"] for p in model["VynCall"]["properties"] if p["interfaceSetter"]]
check(call_setters == ["ServerName", "ToAddress", "FullServerUrl", "CustomizedCallerName", "ClientType", "ClientId",
                       "AutoCallAfterSecs", "VideoControlEnabled", "Orientation"], "VynCall setters %s" % call_setters)
check(model["VynCall"]["overridableSetters"], "the engine can override every setter of VynCallBaseImpl")
check([c["name"] for c in model["VynCall"]["commands"]] == [
    "startCall", "endCall", "startSelfView", "stopSelfView", "switchCamera", "cancelAutoCallAfterSecs", "sendDTMF",
    "setSelfRenderSink", "setRemoteRenderSink", "setRemotePresoRenderSink", "setScreenResolution",
    "updateNetworkStatus", "registerAutoCallCallback", "unregisterAutoCallCallback", "holdAudio", "resumeAudio",
    "muteAudioOut", "muteVideoOut", "muteAudioIn", "muteVideoIn"], "VynCall commands")
event = next(p for p in model["VynCall"]["properties"] if p["name"] == "Event")
check(event["notifierType"] == "PropertyListNotifier<DraxelUnified::QueltoCRestWaitEvent>", "Event list notifier")
for name in ("VynCodecStatistics", "VynMediaStatistics", "VynVideoStatistics", "VynVideoSize"):
    check(not any(p["interfaceSetter"] for p in model[name]["properties"]), "%s offers no setters" % name)
for name in ("QueltoCRestCall", "QueltoCRestWaitError", "QueltoCRestWaitEvent"):
    check(all(p["interfaceSetter"] for p in model[name]["properties"]), "%s setters" % name)
    check(model[name]["plainAccessors"] == "locked", "%s accessors plain and locked" % name)
check(model["VynVideoSize"]["plainAccessors"] == "unlocked", "VynVideoSize accessors plain")
check(model["VynMediaStatistics"]["abstract"], "the media level is abstract")
floats = [p["name"] for f in ("VynMediaStatistics", "VynVideoStatistics") for p in model[f]["properties"]
          if p["cppType"] == "float"]
check(floats == ["ReceivePercentLost", "ReceiveCumPercentLost", "TransmitPercentLost", "TransmitCumPercentLost",
                 "ReceivedFramesPerSecond", "TransmittedFramesPerSecond"], "float properties %s" % floats)

for failure in failures:
    print("FAIL: " + failure)
sys.exit(1 if failures else 0)
