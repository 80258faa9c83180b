#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A static CDN on 127.0.0.1 for the launcher: serves one folder, logs every request, and can slow
chosen answers down so that a person or a test sees the launcher's stages.

Importable (`CdnServer`) and runnable:

    cdnserver.py ROOT --port-file FILE [--log FILE] [--rate BYTES_PER_S [--rate-prefix PREFIX]...]
                 [--delay PREFIX=SECONDS]...

POST requests (funnel events, survey uploads) are answered with 200 and "{}" and logged with
their body; nothing is stored.
"""

import argparse
import http.server
import json
import os
import posixpath
import sys
import threading
import time


class CdnServer:
    """Serves `root` on 127.0.0.1 and an ephemeral port from a thread of its own."""

    def __init__(self, root, log_path=None):
        self.root = os.path.realpath(root)
        self.log_path = log_path
        self._lock = threading.Lock()
        self._log = []
        self._rate = 0
        self._rate_prefixes = ("/",)
        self._delays = {}
        self._gates = {}
        self._closing = {}
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def request_path(self):
                # Clients may send "a/../b"; the log and the gates see the path that is served.
                path = posixpath.normpath(self.path.split("?", 1)[0])
                return "/" + path.lstrip("/")

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length > 0 else b""
                server._record("POST", self.request_path(), body.decode("utf-8", "replace"))
                self._answer(200, b"{}", "application/json")

            def do_GET(self):
                path = self.request_path()
                server._record("GET", path)
                if server._closes(path):
                    # Falls over mid-answer: the headers promise a body that never comes. (A
                    # connection closed before any answer would be sent again by the client's
                    # HTTP stack on its own.)
                    self.send_response(200)
                    self.send_header("Content-Length", "65536")
                    self.end_headers()
                    self.wfile.flush()
                    self.close_connection = True
                    return
                delay, rate = server._slowdown(path)
                server._pass_gate(path)
                if delay > 0:
                    time.sleep(delay)
                local = os.path.realpath(os.path.join(server.root, path.lstrip("/")))
                if not local.startswith(server.root + os.sep) or not os.path.isfile(local):
                    self._answer(404, b"", "text/plain")
                    return
                with open(local, "rb") as f:
                    body = f.read()
                self._answer(200, body, "application/octet-stream", rate)

            def _answer(self, status, body, content_type, rate=0):
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                try:
                    if rate <= 0:
                        self.wfile.write(body)
                        return
                    step = 64 * 1024
                    for start in range(0, len(body), step):
                        self.wfile.write(body[start:start + step])
                        self.wfile.flush()
                        time.sleep(step / rate)
                except (BrokenPipeError, ConnectionResetError):
                    pass

        class QuietServer(http.server.ThreadingHTTPServer):
            def handle_error(self, request, client_address):
                # A client that went away (killed, or done with a keep-alive connection) is no error.
                if not isinstance(sys.exc_info()[1], (ConnectionError, TimeoutError)):
                    super().handle_error(request, client_address)

        self._httpd = QuietServer(("127.0.0.1", 0), Handler)
        self._httpd.daemon_threads = True
        self._thread = threading.Thread(target=self._httpd.serve_forever, daemon=True)
        self._thread.start()

    @property
    def port(self):
        return self._httpd.server_address[1]

    def url(self, path=""):
        return "http://127.0.0.1:%d/%s" % (self.port, path.lstrip("/"))

    def limit_rate(self, bytes_per_second, prefixes=("/",)):
        """Answers to paths starting with one of `prefixes` trickle out at this rate (0: full speed)."""
        with self._lock:
            self._rate = bytes_per_second
            self._rate_prefixes = tuple(prefixes)

    def delay(self, prefix, seconds):
        """Answers to paths starting with `prefix` wait this long first (0: no wait)."""
        with self._lock:
            if seconds > 0:
                self._delays[prefix] = seconds
            else:
                self._delays.pop(prefix, None)

    def hold(self, prefix, allow=0, only=None):
        """After `allow` more requests below `prefix` (of the paths in `only`, when given), further
        ones wait until release(prefix) (at most ten minutes), so that a test can stop a client at
        a known point of its work."""
        with self._lock:
            self._gates[prefix] = {"allow": allow, "only": set(only) if only is not None else None,
                                   "open": threading.Event()}

    def release(self, prefix):
        with self._lock:
            gate = self._gates.pop(prefix, None)
        if gate:
            gate["open"].set()

    def release_all(self):
        with self._lock:
            gates, self._gates = list(self._gates.values()), {}
        for gate in gates:
            gate["open"].set()

    def close_after(self, prefix, count):
        """After `count` more answers below `prefix`, every further request there has its
        connection closed without an answer."""
        with self._lock:
            self._closing[prefix] = count

    def closed(self, prefix):
        """How many requests below `prefix` were cut off by close_after."""
        with self._lock:
            return -min(0, self._closing.get(prefix, 0))

    def held(self, prefix):
        """How many requests below `prefix` are waiting at the gate now."""
        with self._lock:
            gate = self._gates.get(prefix)
            return gate.get("waiting", 0) if gate else 0

    def requests(self, method="GET"):
        with self._lock:
            return [entry["path"] for entry in self._log if entry["method"] == method]

    def posts(self):
        with self._lock:
            return [dict(entry) for entry in self._log if entry["method"] == "POST"]

    def reset_log(self):
        with self._lock:
            self._log.clear()

    def close(self):
        self.release_all()
        self._httpd.shutdown()
        self._httpd.server_close()

    def _closes(self, path):
        with self._lock:
            prefix = next((p for p in self._closing if path.startswith(p)), None)
            if prefix is None:
                return False
            self._closing[prefix] -= 1
            return self._closing[prefix] < 0

    def _slowdown(self, path):
        with self._lock:
            delay = max([seconds for prefix, seconds in self._delays.items() if path.startswith(prefix)] or [0])
            rate = self._rate if path.startswith(self._rate_prefixes) else 0
            return delay, rate

    def _pass_gate(self, path):
        with self._lock:
            gate = next((g for prefix, g in self._gates.items()
                         if path.startswith(prefix) and (g["only"] is None or path in g["only"])), None)
            if gate is None:
                return
            if gate["allow"] > 0:
                gate["allow"] -= 1
                return
            gate["waiting"] = gate.get("waiting", 0) + 1
        gate["open"].wait(600)
        with self._lock:
            gate["waiting"] -= 1

    def _record(self, method, path, body=None):
        entry = {"method": method, "path": path}
        if body is not None:
            entry["body"] = body
        with self._lock:
            self._log.append(entry)
            if self.log_path:
                with open(self.log_path, "a") as f:
                    f.write(json.dumps(entry) + "\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("root")
    parser.add_argument("--port-file", required=True, help="the chosen port is written here")
    parser.add_argument("--log", help="one JSON line per request")
    parser.add_argument("--rate", type=int, default=0, help="bytes per second per answer below --rate-prefix")
    parser.add_argument("--rate-prefix", action="append", default=[], help="default: every path")
    parser.add_argument("--delay", action="append", default=[], metavar="PREFIX=SECONDS")
    args = parser.parse_args()
    server = CdnServer(args.root, args.log)
    server.limit_rate(args.rate, args.rate_prefix or ["/"])
    for item in args.delay:
        prefix, _, seconds = item.partition("=")
        server.delay(prefix, float(seconds))
    with open(args.port_file + ".tmp", "w") as f:
        f.write(str(server.port))
    os.replace(args.port_file + ".tmp", args.port_file)
    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        pass
    server.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
