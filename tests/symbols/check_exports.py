#!/usr/bin/env python3
"""Fails when libZarvik.so exports a defined symbol outside its exported groups (the same list
as docs/FEATURES.md): the entry points, the proxy bridge's C functions, the
BFCP codec functions the other modules call, and the reflection and interpreter classes; or
misses one of those BFCP codec functions."""
import re
import subprocess
import sys

ALLOWED = [
    # the entry points
    r"JNI_OnLoad",
    r"GetFactory",
    r"InjectSystemService",
    r"InjectConfigService",
    r"InjectQueltoCService",
    # the call-control configuration library's start-up and shut-down
    r"KELVO90ConfigGlobalInit",
    r"KELVO90ConfigGlobalCleanup",
    r"Java_\w+",
    # the proxy bridge to the Java application
    r"getProxy_NetUtil",
    r"proxy_jni_get_Env_NetUtil",
    r"proxy_isVMthread_NetUtil",
    r"proxy_detachThreadFromJVM_NetUtil",
    # the BFCP codec, for the application's other modules
    r"Ruzz_BFCPLIB_\w+",
    # the sign-in telemetry's counter of submitted "Login" records
    r"_ZN13DraxelUnified26LifeCycleTelemetryRecordIdE",
    # reflection and interpreter classes of the services framework (C++ interface for hosts)
    r"_Z(?:T[VIS])?NK?13DraxelUnified(?:9Reflector|10Properties|8Property|15NonListProperty"
    r"|12ListProperty|19MutableListProperty|7Methods|6Method|15FormalParameter|15ActualParameter"
    r"|20ParametersCollection|11ReturnValue|18NonListReturnValue|16TypedReturnValue|16ReflectorFactory"
    r"|22ActualParameterFactory|25ReflectionCallbackFactory|24ReflectionTypeConversion|7Request"
    r"|12Subscription|17InterpreterResult|11Interpreter)[0-9CDEI]\w*",
]

# Exported for the application's other modules: each must be there.
REQUIRED = ["KELVO90ConfigGlobalInit", "KELVO90ConfigGlobalCleanup", "_ZN13DraxelUnified26LifeCycleTelemetryRecordIdE"] + ["Ruzz_BFCPLIB_" + name for name in (
    "bfcppacket", "clearBinPacket", "create_bfcp_message", "decodeHeader", "decodePacket", "decodeTlvBody",
    "dumpMsg", "encode", "encode_ack", "encode_floor_query", "encode_floor_request_status", "encode_floor_status",
    "encode_hello", "get_transid", "header_has_valid_primitive", "initBfcpPacket", "popDecodedPacket")]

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
    exported = {line.split()[2].split("@")[0] for line in out.splitlines() if len(line.split()) >= 3}
    missing = [name for name in REQUIRED if name not in exported]
    if bad or missing:
        if bad:
            print("unexpected exported symbols:")
            for name in sorted(bad):
                print("  " + name)
        if missing:
            print("missing exported symbols:")
            for name in missing:
                print("  " + name)
        return 1
    print("exports ok")
    return 0

if __name__ == "__main__":
    sys.exit(main())
