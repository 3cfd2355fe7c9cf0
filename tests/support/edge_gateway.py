#!/usr/bin/env python3
"""An edge gateway for the loopback tests.

HTTPS on 127.0.0.1 (or --address), an ephemeral port (or --port) printed as
"PORT <n>" on the first output line. Serves "<base64url domain>/get_edge_config" (the XML document in
the --config file, with a fresh X-Auth cookie) and "<...>/get_edge_refresh"
(only the cookie), after Basic authentication with --user/--password or a
bearer --token. The --control file (JSON, read on every request) may say:
  {"status": 429}            answer that status instead
  {"refreshCookie": false}    answer a refresh without Set-Cookie
  {"cookieSeconds": 3600}     lifetime of the X-Auth cookies it sets
  {"extraCookies": ["a=1"]}   further cookies of the configuration answer
  {"signOn": true}            single sign-on through the gateway: "/oauthcb"
                              answers 200, "<...>/get_edge_sso" names the
                              gateway's "<...>/authorize" login page, which
                              redirects to --sign-on-redirect with the
                              --token as access token (needs both), and
                              "[<...>]/ssosp/user/whoami" names --user for
                              that token only
Every request is recorded like https_test_server.py does. The gateway stops by
itself when its parent goes away.
"""
import argparse
import base64
import http.server
import json
import os
import ssl
import sys
import threading
import time
import email.utils

sys.dont_write_bytecode = True  # nothing is written beside the sources
from https_test_server import LoopbackHTTPServer, read_switch, serve_until_parent_exits  # noqa: E402

RECORD_LOCK = threading.Lock()


def record(path, method, target, headers):
    head = "\r\n".join("%s: %s" % (k, v) for k, v in headers.items()).encode("utf-8", "replace")
    line = "%s\t%s\t%s\t\n" % (method, target.encode().hex(), head.hex())
    with RECORD_LOCK:
        with open(path, "a") as out:
            out.write(line)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "ZarvikEdgeGateway/1.0"

    def log_message(self, *args):
        pass

    def _send(self, code, body=b"", headers=()):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def _control(self):
        try:
            with open(self.server.args.control) as f:
                return json.load(f)
        except (OSError, ValueError):
            return {}

    def _authorised(self):
        args = self.server.args
        given = self.headers.get("Authorization", "")
        if args.token and given == "Bearer " + args.token:
            return True
        basic = base64.b64encode(("%s:%s" % (args.user, args.password)).encode()).decode()
        return given == "Basic " + basic

    def _cookie(self, control):
        seconds = int(control.get("cookieSeconds", 3600))
        expires = email.utils.formatdate(time.time() + seconds, usegmt=True)
        self.server.serial += 1
        return ("Set-Cookie", "X-Auth=token-%d; Expires=%s; Path=/; Secure" % (self.server.serial, expires))

    def _sign_on(self, path):
        """Answers the single sign-on routes; False when `path` is none of them."""
        args = self.server.args
        if path == "/oauthcb":
            self._send(200, b"")
        elif path.endswith("/get_edge_sso"):
            login = "https://%s%s" % (self.headers.get("Host", ""), path[: -len("get_edge_sso")] + "authorize")
            body = ('<SSOResult><Response><SingleSignOn><Status enabled="true"/><Token enabled="false"/>'
                    "<Uri>%s</Uri></SingleSignOn></Response></SSOResult>" % login)
            self._send(200, body.encode(), [("Content-Type", "text/xml")])
        elif path.endswith("/authorize"):
            location = "%s#access_token=%s&token_type=Bearer&expires_in=3600" % (args.sign_on_redirect, args.token)
            self._send(302, b"", [("Location", location)])
        elif path.endswith("/ssosp/user/whoami"):
            # Only the token names the user.
            if self.headers.get("Authorization", "") != "Bearer " + args.token:
                self._send(401, b"unauthorised", [("WWW-Authenticate", "Bearer")])
                return True
            body = "<?xml version=\"1.0\"?><user USERID='%s'/>" % args.user
            self._send(200, body.encode(), [("Content-Type", "text/xml")])
        else:
            return False
        return True

    def do_GET(self):
        record(self.server.args.record, self.command, self.path, self.headers)
        if read_switch(self.server.args.switch) == "stall":
            try:
                while self.connection.recv(1024):
                    pass
            except OSError:
                pass
            self.close_connection = True
            return
        control = self._control()
        if "status" in control and control["status"] != 200:
            self._send(int(control["status"]), b"refused")
            return
        args = self.server.args
        sign_on = control.get("signOn", False) and args.token and args.sign_on_redirect
        if sign_on and self._sign_on(self.path.split("?", 1)[0]):
            return
        if not self._authorised():
            self._send(401, b"unauthorised", [("WWW-Authenticate", 'Basic realm="edge"')])
            return
        path = self.path.split("?", 1)[0]
        if path.endswith("/get_edge_refresh"):
            headers = [self._cookie(control)] if control.get("refreshCookie", True) else []
            self._send(200, b"", headers)
        elif path.endswith("/get_edge_config"):
            with open(self.server.args.config, "rb") as f:
                body = f.read()
            extra = [("Set-Cookie", "%s; Path=/; Secure" % c) for c in control.get("extraCookies", [])]
            self._send(200, body, [("Content-Type", "text/xml"), self._cookie(control)] + extra)
        else:
            self._send(404, b"not found")


class Server(LoopbackHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def verify_request(self, request, client_address):
        return read_switch(self.args.switch) != "refuse"

    def handle_error(self, request, client_address):
        pass


def main():
    parser = argparse.ArgumentParser()
    for name in ("--cert", "--key", "--config", "--control", "--record", "--user", "--password"):
        parser.add_argument(name, required=True)
    parser.add_argument("--token", default="")
    parser.add_argument("--sign-on-redirect", default="")
    parser.add_argument("--lifetime", type=float, default=900.0)
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--switch", default="")
    args = parser.parse_args()
    Server.args = args
    server = Server((args.address, args.port), Handler)
    server.serial = 0
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    serve_until_parent_exits(server, args.lifetime)


if __name__ == "__main__":
    main()
