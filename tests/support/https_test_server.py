#!/usr/bin/env python3
"""HTTP(S) server for the loopback tests.

Listens on 127.0.0.1 (or ::1) on an ephemeral port, prints "PORT <n>" on its
first output line, and appends one line per request to the record file:
method, path, headers and body, tab-separated, the last three hex-encoded
(headers as "Name: value" lines joined by CR LF). It stops by itself when its
parent goes away or its lifetime ends.

Endpoints (query arguments in brackets):
  /status/<code>             that status, body "status <code>"
  /cookies                   three Set-Cookie headers, body "cookies"
  /redirect/<n>[?to=path]    302 to /redirect/<n-1>, at 0 to `to` (default /ok)
  /echo                      200, body = the request body
  /slow[?ms=]                waits, then 200
  /stall                     accepts, sends nothing until the client leaves
  /large[?bytes=&chunk=&delay_ms=]  that many bytes of "x", optionally in
                             chunks with a pause after each
  /server/<code>/<name>      that status with "Server: <name>"
  /headers                   200 with "X-First: 1" and "X-Second: two words"
  /file/<name>               the file <name> of the --files directory (404
                             when it is not there)
  anything else              200, body "hello"
"""
import argparse
import http.server
import os
import socket
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse

RECORD_LOCK = threading.Lock()


def record(path, method, target, headers, body):
    if not path:
        return
    head = "\r\n".join("%s: %s" % (k, v) for k, v in headers.items()).encode("utf-8", "replace")
    line = "%s\t%s\t%s\t%s\n" % (method, target.encode().hex(), head.hex(), body.hex())
    with RECORD_LOCK:
        with open(path, "a") as out:
            out.write(line)
            out.flush()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True
    server_version = "ZarvikTest/1.0"

    def log_message(self, *args):
        pass

    def version_string(self):
        return self.server_version

    def _body(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            return self.rfile.read(length)
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            data = b""
            while True:
                size = int(self.rfile.readline().strip() or b"0", 16)
                if size == 0:
                    self.rfile.readline()
                    break
                data += self.rfile.read(size)
                self.rfile.readline()
            return data
        return b""

    def _send(self, code, body=b"", headers=()):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def _handle(self):
        body = self._body()
        record(self.server.record_path, self.command, self.path, self.headers, body)
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        parts = [p for p in url.path.split("/") if p]
        if parts[:1] == ["status"] and len(parts) > 1:
            code = int(parts[1])
            self._send(code, ("status %d" % code).encode())
        elif parts[:1] == ["cookies"]:
            self._send(200, b"cookies", [
                ("Set-Cookie", "session=abc123; Path=/"),
                ("Set-Cookie", "persistent=value; Path=/cookies; Expires=Wed, 01 Jan 2031 00:00:00 GMT"),
                ("Set-Cookie", "secure_one=s3cr3t; Path=/; Secure"),
            ])
        elif parts[:1] == ["redirect"]:
            n = int(parts[1]) if len(parts) > 1 else 1
            target = query.get("to", ["/ok"])[0]
            location = "/redirect/%d?to=%s" % (n - 1, urllib.parse.quote(target)) if n > 1 else target
            self._send(302, b"", [("Location", location), ("X-Hop", str(n))])
        elif parts[:1] == ["echo"]:
            self._send(200, body, [("Content-Type", "application/octet-stream")])
        elif parts[:1] == ["slow"]:
            time.sleep(int(query.get("ms", ["500"])[0]) / 1000.0)
            self._send(200, b"slow")
        elif parts[:1] == ["stall"]:
            try:
                while self.connection.recv(1024):
                    pass
            except OSError:
                pass
            self.close_connection = True
        elif parts[:1] == ["large"]:
            size = int(query.get("bytes", ["1048576"])[0])
            chunk = int(query.get("chunk", ["0"])[0])
            delay = int(query.get("delay_ms", ["0"])[0]) / 1000.0
            if not chunk:
                self._send(200, b"x" * size)
            else:
                self.send_response(200)
                self.send_header("Content-Length", str(size))
                self.end_headers()
                sent = 0
                while sent < size:
                    piece = min(chunk, size - sent)
                    self.wfile.write(b"x" * piece)
                    self.wfile.flush()
                    sent += piece
                    time.sleep(delay)
        elif parts[:1] == ["server"] and len(parts) > 2:
            # /server/<code>/<name>: that status with that "Server" header.
            self.server_version = parts[2]
            code = int(parts[1])
            self._send(code, ("status %d" % code).encode())
        elif parts[:1] == ["file"] and len(parts) == 2 and self.server.files_dir:
            path = os.path.join(self.server.files_dir, os.path.basename(parts[1]))
            try:
                with open(path, "rb") as served:
                    self._send(200, served.read(), [("Content-Type", "application/xml")])
            except OSError:
                self._send(404, b"no such file")
        elif parts[:1] == ["headers"]:
            self._send(200, b"headers", [("X-First", "1"), ("X-Second", "two words")])
        else:
            self._send(200, b"hello", [("Content-Type", "text/plain")])

    do_GET = do_POST = do_PUT = do_DELETE = do_OPTIONS = do_HEAD = _handle


class LoopbackHTTPServer(http.server.ThreadingHTTPServer):
    """The threading HTTP server of every loopback server here. Binding does
    not look the address's name up (the standard server asks the machine's
    DNS for it, so a start could wait on the machine's network)."""

    def server_bind(self):
        socketserver.TCPServer.server_bind(self)
        host, port = self.server_address[:2]
        self.server_name = host
        self.server_port = port


class Server(LoopbackHTTPServer):
    daemon_threads = True
    allow_reuse_address = False
    request_queue_size = 1024

    def handle_error(self, request, client_address):
        # Failed handshakes and clients that leave are part of the tests.
        pass


def read_switch(path):
    """The switch file of ServerSwitch.h: "stall", "refuse" or "" (up, also
    when there is no switch or it cannot be read)."""
    if not path:
        return ""
    try:
        with open(path) as source:
            return source.read().strip()
    except OSError:
        return ""


def exit_with_parent(lifetime):
    """Ends the process once its parent is gone or `lifetime` seconds have
    passed (a watchdog thread)."""
    parent = os.getppid()
    deadline = time.monotonic() + lifetime

    def watchdog():
        while time.monotonic() < deadline and os.getppid() == parent:
            time.sleep(0.2)
        os._exit(0)

    threading.Thread(target=watchdog, daemon=True).start()


def serve_until_parent_exits(server, lifetime):
    """Prints "PORT <n>" for the parent and serves until the parent process
    is gone or `lifetime` seconds have passed, then exits the process."""
    exit_with_parent(lifetime)
    sys.stdout.write("PORT %d\n" % server.server_address[1])
    sys.stdout.flush()
    server.serve_forever(poll_interval=0.2)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--record", default="")
    parser.add_argument("--files", default="")
    parser.add_argument("--ipv6", action="store_true")
    parser.add_argument("--min-tls", default="")
    parser.add_argument("--max-tls", default="")
    parser.add_argument("--seclevel0", action="store_true")
    parser.add_argument("--lifetime", type=float, default=900.0)
    args = parser.parse_args()

    if args.ipv6:
        Server.address_family = socket.AF_INET6
    server = Server(("::1" if args.ipv6 else "127.0.0.1", 0), Handler)
    server.record_path = args.record
    server.files_dir = args.files
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        versions = {"1.0": ssl.TLSVersion.TLSv1, "1.1": ssl.TLSVersion.TLSv1_1,
                    "1.2": ssl.TLSVersion.TLSv1_2, "1.3": ssl.TLSVersion.TLSv1_3}
        if args.seclevel0 or args.min_tls in ("1.0", "1.1"):
            context.set_ciphers("DEFAULT:@SECLEVEL=0")
        if args.min_tls:
            context.minimum_version = versions[args.min_tls]
        if args.max_tls:
            context.maximum_version = versions[args.max_tls]
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    serve_until_parent_exits(server, args.lifetime)


if __name__ == "__main__":
    main()
