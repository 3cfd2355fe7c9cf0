#!/usr/bin/env python3
"""One server of the call-control site (CallControlSite.h).

Listens on one loopback address on the given HTTP and HTTPS ports, answers
from the scripted routes in <dir>/routes.json (read again for every request,
so a test may change them while the server runs) and records every request
in <dir>/received-<port>.txt in the format of https_test_server.py, with the
path decoded by urllib.parse as a fifth field and the time the request
arrived (CLOCK_MONOTONIC, nanoseconds, decimal) as a sixth. Accepted connections and
completed TLS handshakes are appended to <dir>/events-<port>.txt ("accept",
"tls"). With --blackhole it accepts nothing: each port listens with a full
backlog, so connects time out. Prints "READY" once every port listens and
stops by itself when its parent goes away. An address with a colon is an
IPv6 address ("::1"). With --ephemeral each port asked for is only a name:
the server listens on a free port in its place and prints
"READY asked=real asked=real ..."; its files and route ports are the real
ports.

<dir>/switch (ServerSwitch.h), read at every connection: "stall" holds every
request unanswered, "refuse" closes every connection at once; absent: up.

routes.json: {"routes": [route...]}, every text hex-encoded (UTF-8):
  port       0 for every port, else that port only
  path       the path without query; a trailing "*" matches any rest; a path
             with "?query" matches only a request with exactly that query
             (and is preferred to the path alone)
  status     the status code
  headers    [[name, value], ...]
  body       the body
  delay_ms   wait before answering
  basic      "user:password" that the Authorization header must carry
  bearer     the token that the Authorization header must carry
  close      close the connection without answering
  stall      accept the request and never answer (until the client leaves)
A request without a matching route is answered 404 "no route".
"""
import argparse
import base64
import http.server
import json
import os
import socket
import ssl
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from https_test_server import LoopbackHTTPServer, exit_with_parent, read_switch  # noqa: E402

FILE_LOCK = threading.Lock()


def append(path, line):
    with FILE_LOCK:
        with open(path, "a") as out:
            out.write(line + "\n")
            out.flush()


def unhex(text):
    return bytes.fromhex(text or "").decode("utf-8", "replace")


def load_routes(directory):
    try:
        with open(os.path.join(directory, "routes.json")) as source:
            return json.load(source).get("routes", [])
    except (OSError, ValueError):
        return []


def hold(connection):
    """Keeps a connection unanswered until the client leaves."""
    try:
        while connection.recv(1024):
            pass
    except OSError:
        pass


def find_route(routes, port, path):
    exact = None
    prefix = None
    prefix_length = -1
    for route in routes:
        if int(route.get("port", 0)) not in (0, port):
            continue
        pattern = unhex(route.get("path", ""))
        if pattern.endswith("*"):
            stem = pattern[:-1]
            if path.startswith(stem) and len(stem) > prefix_length:
                prefix, prefix_length = route, len(stem)
        elif pattern == path and (exact is None or int(exact.get("port", 0)) == 0):
            exact = route
    return exact if exact is not None else prefix


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True
    server_version = "ZarvikSite/1.0"

    def log_message(self, *args):
        pass

    def version_string(self):
        return self.server_version

    def setup(self):
        if self.server.tls:
            try:
                self.request.do_handshake()
            except (OSError, ssl.SSLError):
                self.request.close()
                raise
            append(self.server.events, "tls")
        super().setup()

    def _body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def _send(self, code, body=b"", headers=()):
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def _authorised(self, route):
        given = self.headers.get("Authorization", "")
        basic = unhex(route.get("basic", ""))
        bearer = unhex(route.get("bearer", ""))
        if basic:
            return given == "Basic " + base64.b64encode(basic.encode("utf-8")).decode("ascii")
        if bearer:
            return given == "Bearer " + bearer
        return True

    def _handle(self):
        arrived = time.monotonic_ns()
        body = self._body()
        url = urllib.parse.urlsplit(self.path)
        decoded = urllib.parse.unquote(url.path)
        head = "\r\n".join("%s: %s" % (k, v) for k, v in self.headers.items()).encode("utf-8", "replace")
        append(self.server.received, "%s\t%s\t%s\t%s\t%s\t%d" % (self.command, self.path.encode().hex(), head.hex(),
                                                                 body.hex(), decoded.encode().hex(), arrived))
        if read_switch(os.path.join(self.server.directory, "switch")) == "stall":
            hold(self.connection)
            self.close_connection = True
            return
        routes = load_routes(self.server.directory)
        route = None
        if url.query:
            route = find_route(routes, self.server.server_address[1], url.path + "?" + url.query)
        if route is None:
            route = find_route(routes, self.server.server_address[1], url.path)
        if route is None:
            self._send(404, b"no route")
            return
        delay = int(route.get("delay_ms", 0))
        if delay:
            time.sleep(delay / 1000.0)
        if route.get("close"):
            self.close_connection = True
            return
        if route.get("stall"):
            hold(self.connection)
            self.close_connection = True
            return
        if not self._authorised(route):
            scheme = "Basic" if route.get("basic") else "Bearer"
            self._send(401, b"unauthorised", [("WWW-Authenticate", scheme + ' realm="site"')])
            return
        headers = [(unhex(k), unhex(v)) for k, v in route.get("headers", [])]
        self._send(int(route.get("status", 200)), bytes.fromhex(route.get("body", "")), headers)

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = _handle


class Server(LoopbackHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 128

    def get_request(self):
        connection, address = super().get_request()
        append(self.events, "accept")
        return connection, address

    def verify_request(self, request, client_address):
        # A refusing server closes the connection before anything is said.
        return read_switch(os.path.join(self.directory, "switch")) != "refuse"

    def handle_error(self, request, client_address):
        pass


def black_hole(address, port, holders):
    """A listener that never accepts, its backlog filled by our own connects."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((address, port))
    listener.listen(0)
    holders.append(listener)
    for _ in range(4):
        filler = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        filler.setblocking(False)
        try:
            filler.connect((address, port))
        except (BlockingIOError, OSError):
            pass
        holders.append(filler)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", required=True)
    parser.add_argument("--dir", required=True)
    parser.add_argument("--cert", default="")
    parser.add_argument("--key", default="")
    parser.add_argument("--http", default="")
    parser.add_argument("--https", default="")
    parser.add_argument("--blackhole", action="store_true")
    parser.add_argument("--ephemeral", action="store_true")
    parser.add_argument("--lifetime", type=float, default=900.0)
    args = parser.parse_args()
    exit_with_parent(args.lifetime)

    http_ports = [int(p) for p in args.http.split(",") if p]
    https_ports = [int(p) for p in args.https.split(",") if p]
    holders = []
    if args.blackhole:
        for port in http_ports + https_ports:
            black_hole(args.address, port, holders)
        sys.stdout.write("READY\n")
        sys.stdout.flush()
        while True:
            time.sleep(3600)

    servers = []
    real_ports = []
    family = socket.AF_INET6 if ":" in args.address else socket.AF_INET
    server_class = type("SiteServer", (Server,), {"address_family": family})
    for port, tls in [(p, False) for p in http_ports] + [(p, True) for p in https_ports]:
        server = server_class((args.address, 0 if args.ephemeral else port), Handler)
        port_real = server.server_address[1]
        real_ports.append("%d=%d" % (port, port_real))
        port = port_real
        server.tls = tls
        server.directory = args.dir
        server.received = os.path.join(args.dir, "received-%d.txt" % port)
        server.events = os.path.join(args.dir, "events-%d.txt" % port)
        if tls:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(args.cert, args.key)
            server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
        servers.append(server)
    for server in servers:
        threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.2}, daemon=True).start()
    sys.stdout.write("READY" + ("".join(" " + p for p in real_ports) if args.ephemeral else "") + "\n")
    sys.stdout.flush()
    while True:
        time.sleep(3600)


if __name__ == "__main__":
    main()
