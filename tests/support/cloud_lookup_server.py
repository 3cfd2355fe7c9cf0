#!/usr/bin/env python3
"""A cloud lookup server for the loopback tests.

HTTPS on 127.0.0.1, an ephemeral port printed as "PORT <n>" on the first
output line. Answers "GET /cas/FederatedSSO?org=<organisation>" from the
--answers file (JSON, read on every request):
  {"<organisation>": {"status": 200, "body": "<text>"}, ...}
An organisation that the file does not name gets 404. Any other path gets
404 too. Every request is recorded like https_test_server.py does, with the
decoded "org" value in the fifth field and the time the request arrived
(CLOCK_MONOTONIC, nanoseconds) in the sixth. The server stops by itself when its
parent goes away. --port binds that port (a restart on the same address);
--switch names the switch file of ServerSwitch.h, read at every connection:
"stall" holds every request unanswered, "refuse" closes every connection at
once.
"""
import argparse
import http.server
import json
import ssl
import sys
import threading
import time
import urllib.parse

sys.dont_write_bytecode = True  # nothing is written beside the sources
from https_test_server import LoopbackHTTPServer, read_switch, serve_until_parent_exits  # noqa: E402

RECORD_LOCK = threading.Lock()


def record(path, method, target, headers, org, arrived):
    head = "\r\n".join("%s: %s" % (k, v) for k, v in headers.items()).encode("utf-8", "replace")
    line = "%s\t%s\t%s\t\t%s\t%d\n" % (method, target.encode().hex(), head.hex(), org.encode("utf-8").hex(),
                                        arrived)
    with RECORD_LOCK:
        with open(path, "a") as out:
            out.write(line)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "ZarvikCloudLookup/1.0"
    # The head and the body go out as two writes: without this the second
    # waits for the client's delayed acknowledgement (about 40 ms a request).
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def _send(self, code, body=b""):
        self.send_response(code)
        self.send_header("Content-Type", "text/xml")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def _answers(self):
        try:
            with open(self.server.args.answers) as f:
                return json.load(f)
        except (OSError, ValueError):
            return {}

    def do_GET(self):
        arrived = time.monotonic_ns()
        path, _, query = self.path.partition("?")
        orgs = urllib.parse.parse_qs(query, keep_blank_values=True).get("org", [""])
        org = orgs[0]
        record(self.server.args.record, self.command, self.path, self.headers, org, arrived)
        if read_switch(self.server.args.switch) == "stall":
            try:
                while self.connection.recv(1024):
                    pass
            except OSError:
                pass
            self.close_connection = True
            return
        answer = self._answers().get(org) if path == "/cas/FederatedSSO" else None
        if answer is None:
            self._send(404, b"not found")
            return
        self._send(int(answer.get("status", 200)), answer.get("body", "").encode("utf-8"))


class Server(LoopbackHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def verify_request(self, request, client_address):
        return read_switch(self.args.switch) != "refuse"

    def handle_error(self, request, client_address):
        pass


def main():
    parser = argparse.ArgumentParser()
    for name in ("--cert", "--key", "--answers", "--record"):
        parser.add_argument(name, required=True)
    parser.add_argument("--lifetime", type=float, default=900.0)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--switch", default="")
    args = parser.parse_args()
    Server.args = args
    server = Server(("127.0.0.1", args.port), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    serve_until_parent_exits(server, args.lifetime)


if __name__ == "__main__":
    main()
