#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Peak memory of the real launcher against oversize documents, served on 127.0.0.1.

Cases:
  baseline   a small main configuration and a small hints document
  huge-main  a main configuration of 3 GiB (announced length)
  huge-main-unannounced  the same without Content-Length
  gzip-hints a sound main configuration whose hints document is a 4 MiB gzip body that unpacks
             to 4 GiB
  gzip-hints-small  the same with a 0.5 MiB gzip body (within the hints limit as sent) that
             unpacks to 512 MiB

Each case starts `didorur-launcher --show-ui` offscreen with private HOME, XDG folders and TMPDIR,
lets it run for --seconds, reads its peak resident memory (VmHWM), ends it and looks in its log
for the failure it should report. Prints one line per case and exits 1 when a case passes the
bound (--bound-mib, default 200) or misses its failure.

Usage: document_bombs.py LAUNCHER_EXECUTABLE [--seconds N] [--bound-mib N] [CASE...]
"""

import argparse
import http.server
import json
import os
import shutil
import signal
import socketserver
import subprocess
import sys
import tempfile
import threading
import time
import zlib

GIB = 1024 ** 3
MIB = 1024 ** 2


def gzip_bomb(unpacked_bytes):
    """A gzip body of zeros that unpacks to `unpacked_bytes`, made in 1 MiB steps."""
    packer = zlib.compressobj(9, zlib.DEFLATED, 31)
    block = bytes(MIB)
    parts = [packer.compress(block) for _ in range(unpacked_bytes // MIB)]
    parts.append(packer.flush())
    return b"".join(parts)


class Handler(http.server.BaseHTTPRequestHandler):
    routes = {}

    def log_message(self, *args):
        pass

    def do_GET(self):
        route = self.routes.get(self.path.split("?")[0])
        if route is None:
            self.send_error(404)
            return
        kind, payload = route
        try:
            if kind == "bytes":
                body, headers = payload
                self.send_response(200)
                for name, value in headers.items():
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
            else:  # an endless stream of JSON-looking text, announced or not
                size, announced = payload
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                if announced:
                    self.send_header("Content-Length", str(size))
                else:
                    self.send_header("Connection", "close")
                self.end_headers()
                block = b'{"packages": [' + b" " * (MIB - 14)
                sent = 0
                while sent < size:
                    piece = block[: min(len(block), size - sent)]
                    self.wfile.write(piece)
                    sent += len(piece)
        except (BrokenPipeError, ConnectionResetError):
            pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


SETTINGS = """; written by document_bombs.py: everything on loopback
[URLS]
launcherConfiguration={configuration}
[DIRECTORIES]
packages=packages
settingsTarget=Settings
[FILES]
packageFile=package.json
partialPackageFile=partial-package.json
assetFile=assets.json
accountGroupFile=accountgroup.json
[TIMING]
waitNotificationTimeout=500
downloadErrorTimeout=60000
clientStartTimeout=30000
[OPTIONS]
ipV4Mode=false
ipV4ProbePrimary=127.0.0.1:9
ipV4ProbeSecondary=127.0.0.1:9
configurationTransportTimeOut=20000
retries=0
"""


def peak_resident_mib(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return None


def run_case(launcher, base_url, configuration_path, seconds, expect):
    work = tempfile.mkdtemp(prefix="didorur-bombs-")
    try:
        folder = os.path.join(work, "launcher")
        os.makedirs(folder)
        executable = os.path.join(folder, "didorur-launcher")
        shutil.copy2(launcher, executable)
        with open(os.path.join(folder, "launchersettings.ini"), "w") as ini:
            ini.write(SETTINGS.format(configuration=base_url + configuration_path))
        env = dict(os.environ)
        for name in ("home", "config", "data", "cache", "runtime", "tmp"):
            os.makedirs(os.path.join(work, name), mode=0o700)
        env.update(HOME=os.path.join(work, "home"), XDG_CONFIG_HOME=os.path.join(work, "config"),
                   XDG_DATA_HOME=os.path.join(work, "data"), XDG_CACHE_HOME=os.path.join(work, "cache"),
                   XDG_RUNTIME_DIR=os.path.join(work, "runtime"), TMPDIR=os.path.join(work, "tmp"),
                   QT_QPA_PLATFORM="offscreen")
        process = subprocess.Popen([executable, "--show-ui", "--skip-selfupdate"], env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        peak = 0.0
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and process.poll() is None:
            value = peak_resident_mib(process.pid)
            if value is not None:
                peak = max(peak, value)
            time.sleep(0.1)
        value = peak_resident_mib(process.pid)
        if value is not None:
            peak = max(peak, value)
        exited = process.poll()
        if exited is None:
            process.send_signal(signal.SIGKILL)
            process.wait()
        log = ""
        for root, _, files in os.walk(os.path.join(work, "data")):
            for name in files:
                if name.endswith(".log"):
                    with open(os.path.join(root, name), errors="replace") as handle:
                        log += handle.read()
        found = expect is None or expect in log
        return peak, exited, found
    finally:
        if os.environ.get("KEEP"):
            print("kept", work)
        else:
            shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("launcher")
    parser.add_argument("--seconds", type=float, default=15)
    parser.add_argument("--bound-mib", type=float, default=200)
    parser.add_argument("cases", nargs="*")
    args = parser.parse_args()

    sound = json.dumps({"hints": "{base}/hints.json"})
    bombed = json.dumps({"hints": "{base}/bomb.json"})
    small_bombed = json.dumps({"hints": "{base}/small-bomb.json"})
    server = Server(("127.0.0.1", 0), Handler)
    base = f"http://127.0.0.1:{server.server_address[1]}"
    hints = json.dumps([{"title": "News", "richText": "Hello", "category": "cat1"}]).encode()
    print("making a 4 GiB gzip bomb ...", flush=True)
    bomb = gzip_bomb(4 * GIB)
    small_bomb = gzip_bomb(512 * MIB)
    print(f"bombs: {len(bomb) / MIB:.1f} and {len(small_bomb) / MIB:.1f} MiB packed", flush=True)
    Handler.routes = {
        "/sound.json": ("bytes", (sound.replace("{base}", base).encode(), {"Content-Type": "application/json"})),
        "/bombed.json": ("bytes", (bombed.replace("{base}", base).encode(), {"Content-Type": "application/json"})),
        "/hints.json": ("bytes", (hints, {"Content-Type": "application/json"})),
        "/small-bombed.json": ("bytes", (small_bombed.replace("{base}", base).encode(), {"Content-Type": "application/json"})),
        "/bomb.json": ("bytes", (bomb, {"Content-Type": "application/json", "Content-Encoding": "gzip"})),
        "/small-bomb.json": ("bytes", (small_bomb, {"Content-Type": "application/json", "Content-Encoding": "gzip"})),
        "/huge.json": ("stream", (3 * GIB, True)),
        "/huge-unannounced.json": ("stream", (3 * GIB, False)),
    }
    threading.Thread(target=server.serve_forever, daemon=True).start()

    cases = {
        "baseline": ("/sound.json", None),
        "huge-main": ("/huge.json", "larger than the expected"),
        "huge-main-unannounced": ("/huge-unannounced.json", "larger than the expected"),
        "gzip-hints": ("/bombed.json", "larger than the expected"),
        "gzip-hints-small": ("/small-bombed.json", "unpacked response is larger than the expected"),
    }
    failed = False
    for name in args.cases or list(cases):
        path, expect = cases[name]
        peak, exited, found = run_case(args.launcher, base, path, args.seconds, expect)
        verdict = "ok"
        if peak > args.bound_mib:
            verdict, failed = f"over {args.bound_mib:.0f} MiB", True
        if not found:
            verdict, failed = "failure not reported in the log", True
        state = "still running" if exited is None else f"exited {exited}"
        print(f"{name:24} peak {peak:7.1f} MiB  {state:14} {verdict}", flush=True)
    server.shutdown()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
