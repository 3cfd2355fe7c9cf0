#!/usr/bin/env python3
"""A guest-call server for the loopback tests.

HTTPS on 127.0.0.1, an ephemeral port printed as "PORT <n>" on the first
output line; every request is recorded like https_test_server.py does
(method, then hex-encoded target, headers and body). It stops by itself when
its parent goes away or its lifetime ends.

The test steers it through the --control file (JSON, rewritten atomically by
the fixture and read on every request). Keys, all optional:
  "apiVersion", "serverVersion": {"status": 200, "body": "<text>"}
        answers of GET /queltoc/rest/calls/apiversion and .../vynserverversion
        (defaults: 200 with {"apiVersion":"1.0.0.0"} and
        {"vynServerVersion":"GuestCall_2.1"}); "status": 404 with no body
        gives an empty 404.
  "call": {member: value, ...}
        members of the call object the allocation POST /queltoc/rest/calls
        answers, over the defaults (id "call-1", resource-uri and longpoll-uri
        paths on this server below /queltoc/rest/calls/<id>, empty iv and
        creds, useSRTP false, autoCallAfterSecs -1, videoPolicy "sendrecv");
        "name" is sent URL-encoded.
  "allocationError": {"category": n, "code": n, "message": "..."}
        answer {"error": {...}} instead of a call.
  "allocationStatus": n   the allocation answer's status (default 200).
  "action", "release": {"status": 200, "body": "<text>", "empty204": false}
        answers of POSTs to the resource URI and of its DELETE (default: 200
        with a JSON object); "body": "" sends an empty body, "empty204" an
        empty 204.
  "events": [event object, ...]
        wait events in order; each long-poll GET on the long-poll URI gets the
        next one not yet delivered (each once), or {"event":"timeout"} when
        none came within "holdSeconds" (default 10). A long-poll whose client
        went away is dropped unanswered and takes no event.
  "waitFailure": {"serial": n, "status": 503 | "close": true, "count": n,
                  "seconds": s}
        fail long-polls with that status or a closed connection, for `count`
        requests and/or `seconds` from the first one failed; a new serial
        starts a new run.
  "files": {"testfile128.bin": {"status": 200, "bytes": 128000,
            "contentLength": true, "stall": false, "close": false},
            "testfile256.bin": ...}
        the bandwidth files under /call/media/; without Content-Length the
        body ends with the connection; "stall" sends the headers and part of
        the body, then nothing until the client leaves; "close" closes the
        connection unanswered.
  "upload": {"status": 200}   answer of POST /call/test-upload.html.
  "farEndCommands": [line, ...]
        lines for the far-end program (--far-end), each sent once, in order.
Anything else answers 404.

With --far-end "<command>" the server starts that program and relays: each
action POST body goes to its standard input as one JSON line ({"action":...}
as received), each line it prints is queued as the next wait event (after the
control file's events), and the test's "farEndCommands" go to its standard
input the same way, each as {"command": line}.

Extending it: a new resource is one entry in ROUTES (method, a predicate on
(handler, path), the name of a Handler method answering it); the method reads
its settings from the control dictionary it is given and answers with
self._send() or self._send_json(). New control keys are documented above and
get a setter in GuestCallServer.h. Keep existing keys and defaults as they
are: other tests rely on them.
"""
import argparse
import json
import os
import select
import shlex
import signal
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse

sys.dont_write_bytecode = True  # nothing is written beside the sources
import http.server  # noqa: E402
from https_test_server import LoopbackHTTPServer, record, serve_until_parent_exits  # noqa: E402

CALLS = "/queltoc/rest/calls"
API_VERSION = CALLS + "/apiversion"
SERVER_VERSION = CALLS + "/vynserverversion"
MEDIA = "/call/media/"
UPLOAD = "/call/test-upload.html"
DEFAULT_FILE_BYTES = {"testfile128.bin": 128000, "testfile256.bin": 256000}


def default_call(call_id):
    base = CALLS + "/" + call_id
    return {"id": call_id, "type": "guest", "resource-uri": base, "longpoll-uri": base + "/longpoll",
            "iv": "", "creds": "", "useSRTP": False, "autoCallAfterSecs": -1, "videoPolicy": "sendrecv"}


def call_object(control):
    overrides = control.get("call", {})
    call = default_call(str(overrides.get("id", "call-1")))
    call.update(overrides)
    if "name" in call:
        call["name"] = urllib.parse.quote(str(call["name"]), safe="")
    return call


class State:
    """What the server remembers between requests (the control file holds the rest)."""

    def __init__(self):
        self.lock = threading.Condition()
        self.delivered = 0           # control-file events handed out
        self.far_end_events = []     # lines of the far-end program, not yet handed out
        self.commands_sent = 0       # control-file far-end commands relayed
        self.failure_serial = None   # the wait-failure run being counted
        self.failures = 0
        self.failure_started = 0.0
        self.far_end = None
        self.far_end_lock = threading.Lock()  # one writer of its standard input at a time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True
    server_version = "ZarvikGuestCall/1.0"

    def log_message(self, *args):
        pass

    # ---- plumbing ----

    def _body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def _control(self):
        try:
            with open(self.server.args.control) as f:
                return json.load(f)
        except (OSError, ValueError):
            return {}

    def _send(self, code, body=b"", headers=(), content_length=True):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        if content_length:
            self.send_header("Content-Length", str(len(body)))
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        self.wfile.write(body)

    def _send_json(self, code, value):
        self._send(code, json.dumps(value, separators=(",", ":")).encode(), [("Content-Type", "application/json")])

    def _send_setting(self, setting, default_body):
        status = int(setting.get("status", 200))
        if setting.get("empty204"):
            self._send(204)
            return
        body = setting.get("body", default_body)
        self._send(status, body.encode("utf-8"), [("Content-Type", "application/json")] if body else ())

    def _handle(self):
        body = self._body()
        record(self.server.args.record, self.command, self.path, self.headers, body)
        control = self._control()
        path = urllib.parse.urlsplit(self.path).path
        self.server.relay_commands(control)
        for method, matches, name in ROUTES:
            if method == self.command and matches(self, path, control):
                getattr(self, name)(control, body, path)
                return
        self._send(404, b"not found")

    do_GET = do_POST = do_PUT = do_DELETE = do_OPTIONS = _handle

    # ---- resources ----

    def api_version(self, control, body, path):
        self._send_setting(control.get("apiVersion", {}), '{"apiVersion":"1.0.0.0"}')

    def server_version_answer(self, control, body, path):
        self._send_setting(control.get("serverVersion", {}), '{"vynServerVersion":"GuestCall_2.1"}')

    def allocate(self, control, body, path):
        status = int(control.get("allocationStatus", 200))
        if "allocationError" in control:
            self._send_json(status, {"error": control["allocationError"]})
        else:
            self._send_json(status, call_object(control))

    def action(self, control, body, path):
        self.server.to_far_end(body.decode("utf-8", "replace"))
        self._send_setting(control.get("action", {}), '{"result":"ok"}')

    def release(self, control, body, path):
        self._send_setting(control.get("release", {}), '{"result":"ok"}')

    def wait(self, control, body, path):
        failure = self.server.wait_failure(control)
        if failure is not None:
            if failure.get("close"):
                self.close_connection = True
                try:
                    self.connection.shutdown(2)
                except OSError:
                    pass
                return
            self._send(int(failure.get("status", 503)), b"")
            return
        event = self.server.next_event(float(control.get("holdSeconds", 10)), self._client_left)
        if event is self.server.LEFT:
            self.close_connection = True
            return
        self._send_json(200, event if event is not None else {"event": "timeout"})

    def _client_left(self):
        """True when the client of a held long-poll went away (closed or reset
        its connection). A client waiting for its answer sends nothing more,
        so anything readable (its close alert, the end of the stream) means
        it left."""
        try:
            pending = getattr(self.connection, "pending", None)
            if pending is not None and pending():
                return True
            readable, _, _ = select.select([self.connection], [], [], 0)
            return bool(readable)
        except (OSError, ValueError):
            return True

    def media_file(self, control, body, path):
        name = path[len(MEDIA):]
        setting = control.get("files", {}).get(name, {})
        size = int(setting.get("bytes", DEFAULT_FILE_BYTES[name]))
        status = int(setting.get("status", 200))
        data = b"B" * size
        if setting.get("close"):
            self.close_connection = True
            try:
                self.connection.shutdown(2)
            except OSError:
                pass
            return
        if setting.get("stall"):
            self.send_response(status)
            self.send_header("Content-Length", str(size))
            self.end_headers()
            self.wfile.write(data[: size // 4])
            self.wfile.flush()
            try:
                while self.connection.recv(1024):
                    pass
            except OSError:
                pass
            self.close_connection = True
            return
        self._send(status, data, [("Content-Type", "application/octet-stream")],
                   content_length=setting.get("contentLength", True))

    def upload(self, control, body, path):
        status = int(control.get("upload", {}).get("status", 200))
        self._send(status, b"uploaded", [("Content-Type", "text/plain")])


def _is_resource(handler, path, control):
    return path == call_object(control)["resource-uri"]


def _is_longpoll(handler, path, control):
    return path == call_object(control)["longpoll-uri"]


# (method, predicate(handler, path, control), Handler method); first match wins.
ROUTES = [
    ("GET", lambda h, p, c: p == API_VERSION, "api_version"),
    ("GET", lambda h, p, c: p == SERVER_VERSION, "server_version_answer"),
    ("POST", lambda h, p, c: p == CALLS, "allocate"),
    ("GET", lambda h, p, c: p.startswith(MEDIA) and p[len(MEDIA):] in DEFAULT_FILE_BYTES, "media_file"),
    ("POST", lambda h, p, c: p == UPLOAD, "upload"),
    ("GET", _is_longpoll, "wait"),
    ("POST", _is_resource, "action"),
    ("DELETE", _is_resource, "release"),
]


class Server(LoopbackHTTPServer):
    daemon_threads = True
    allow_reuse_address = False
    request_queue_size = 256

    def handle_error(self, request, client_address):
        pass

    # ---- events ----

    def _take_event(self, control):
        events = control.get("events", [])
        if self.state.delivered < len(events):
            self.state.delivered += 1
            return events[self.state.delivered - 1]
        if self.state.far_end_events:
            return self.state.far_end_events.pop(0)
        return None

    LEFT = object()  # next_event's answer for a poll whose client went away

    def next_event(self, hold, client_left):
        """The next event for a held long-poll, None when the hold time ended,
        LEFT when its client went away first (an event is only ever handed to
        a poll still waiting for it)."""
        deadline = time.monotonic() + hold
        while True:
            control = self._read_control()
            with self.state.lock:
                if client_left():
                    return self.LEFT
                event = self._take_event(control)
                if event is not None:
                    return event
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                # Woken by far-end output; the control file is polled.
                self.state.lock.wait(min(left, 0.05))

    def wait_failure(self, control):
        failure = control.get("waitFailure")
        if not failure:
            return None
        with self.state.lock:
            if failure.get("serial") != self.state.failure_serial:
                self.state.failure_serial = failure.get("serial")
                self.state.failures = 0
                self.state.failure_started = time.monotonic()
            if "count" in failure and self.state.failures >= int(failure["count"]):
                return None
            if "seconds" in failure and time.monotonic() - self.state.failure_started >= float(failure["seconds"]):
                return None
            self.state.failures += 1
            return failure

    def _read_control(self):
        try:
            with open(self.args.control) as f:
                return json.load(f)
        except (OSError, ValueError):
            return {}

    # ---- far end ----

    def start_far_end(self, command):
        self.state.far_end = subprocess.Popen(shlex.split(command), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                              text=True, bufsize=1)
        threading.Thread(target=self._read_far_end, daemon=True).start()
        threading.Thread(target=self._poll_commands, daemon=True).start()

    def _read_far_end(self):
        for line in self.state.far_end.stdout:
            line = line.strip()
            if not line:
                continue
            try:
                event = json.loads(line)
            except ValueError:
                continue
            with self.state.lock:
                self.state.far_end_events.append(event)
                self.state.lock.notify_all()

    def _poll_commands(self):
        while True:
            self.relay_commands(self._read_control())
            time.sleep(0.05)

    def to_far_end(self, line):
        far_end = self.state.far_end
        if far_end is None:
            return
        with self.state.far_end_lock:
            try:
                far_end.stdin.write(line.replace("\n", " ") + "\n")
                far_end.stdin.flush()
            except (OSError, ValueError):
                pass

    def stop_far_end(self):
        """Ends the far-end program and waits for it. The end of its input
        makes it hang up and write its last report: that has to happen before
        this server exits, while the test's directory is still there."""
        far_end = self.state.far_end
        if far_end is None:
            return
        locked = self.state.far_end_lock.acquire(timeout=1)
        try:
            far_end.stdin.close()
        except (OSError, ValueError):
            pass
        finally:
            if locked:
                self.state.far_end_lock.release()
        try:
            far_end.wait(timeout=3)
        except subprocess.TimeoutExpired:
            far_end.kill()
            far_end.wait()

    def relay_commands(self, control):
        commands = control.get("farEndCommands", [])
        with self.state.lock:
            pending = commands[self.state.commands_sent:]
            self.state.commands_sent = len(commands)
        for command in pending:
            self.to_far_end(json.dumps({"command": command}))


def main():
    parser = argparse.ArgumentParser()
    for name in ("--cert", "--key", "--control", "--record"):
        parser.add_argument(name, required=True)
    parser.add_argument("--far-end", default="")
    parser.add_argument("--lifetime", type=float, default=900.0)
    args = parser.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    server.args = args
    server.state = State()
    if args.far_end:
        server.start_far_end(args.far_end)

        # The fixture stops the server with SIGTERM and waits for it: the far
        # end goes first.
        def stop(signum, frame):
            server.stop_far_end()
            os._exit(0)

        signal.signal(signal.SIGTERM, stop)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    serve_until_parent_exits(server, args.lifetime)


if __name__ == "__main__":
    main()
