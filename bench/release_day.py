#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Release day on 127.0.0.1: N `didorur-pkg install` runs start together against one origin that
serves at most K requests at once and answers every other request with 503 and Retry-After.

Runs the same storm twice in one go, once with the earlier fixed retry rule (retryRule=fixed: a
flat 250 ms, every 503 a try) and once with the backoff rule (the default), and prints for each the
requests the origin saw, the 503s it sent, the time until the last install ended and how many
installs failed, then the ratio of requests (backoff over fixed).

    bench/release_day.py [BUILD_DIR]     # N=12 K=3 PIECES=32 SERVE_MS=20 RETRY_AFTER=1

Nothing leaves 127.0.0.1: the server listens there and the settings turn the IPv4 probe off.
"""
import http.server
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
BUILD = Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build").resolve()
TOOL = BUILD / "tools" / "didorur-pkg" / "didorur-pkg"
N = int(os.environ.get("N", "12"))
K = int(os.environ.get("K", "3"))
PIECES = int(os.environ.get("PIECES", "32"))
PIECE_KIB = int(os.environ.get("PIECE_KIB", "64"))
SERVE_MS = int(os.environ.get("SERVE_MS", "20"))
RETRY_AFTER = os.environ.get("RETRY_AFTER", "1")


class Origin(http.server.ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 1024

    def __init__(self, folder):
        super().__init__(("127.0.0.1", 0), Handler)
        self.folder = folder
        self.slots = threading.BoundedSemaphore(K)
        self.lock = threading.Lock()
        self.requests = 0
        self.busy = 0

    def reset(self):
        with self.lock:
            self.requests = 0
            self.busy = 0


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        origin = self.server
        with origin.lock:
            origin.requests += 1
        if not origin.slots.acquire(blocking=False):
            with origin.lock:
                origin.busy += 1
            self.send_response(503)
            self.send_header("Retry-After", RETRY_AFTER)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        try:
            path = (origin.folder / self.path.split("?")[0].lstrip("/")).resolve()
            if origin.folder not in path.parents or not path.is_file():
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            body = path.read_bytes()
            # A loaded origin: each answer holds its slot for a while.
            time.sleep(SERVE_MS / 1000.0)
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        finally:
            origin.slots.release()


def settings_for(rule, work):
    text = (ROOT / "launcher/resources/settings/launchersettings.ini").read_text()
    text = text.replace("ipV4Mode=true", "ipV4Mode=false")
    # The package is not signed: no publisher key, so no signature is asked for.
    text = re.sub(r"(?m)^publisherKeys=.*$", "publisherKeys=", text)
    text = text.replace("[OPTIONS]\n", "[OPTIONS]\nretryRule=%s\nipV4ProbePrimary=127.0.0.1:9\n"
                        "ipV4ProbeSecondary=127.0.0.1:9\n" % rule)
    path = work / ("settings-%s.ini" % rule)
    path.write_text(text)
    return path


def storm(origin, url, rule, work):
    settings = settings_for(rule, work)
    targets = [work / ("game-%s-%d" % (rule, i)) for i in range(N)]
    for target in targets:
        shutil.rmtree(target, ignore_errors=True)
    env = dict(os.environ, TMPDIR=str(work / "tmp"), no_proxy="*")
    origin.reset()
    start = time.monotonic()
    processes = [subprocess.Popen([str(TOOL), "install", "--settings", str(settings), url, str(target)],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
                 for target in targets]
    failures = 0
    last = start
    errors = []
    for process in processes:
        _, err = process.communicate()
        last = max(last, time.monotonic())
        if process.returncode != 0:
            failures += 1
            errors.append(err.decode(errors="replace").strip().splitlines()[-1:] or [""])
    return {"requests": origin.requests, "busy": origin.busy, "seconds": last - start, "failures": failures,
            "errors": errors}


def main():
    if not TOOL.exists():
        sys.exit("build didorur-pkg first: %s is missing" % TOOL)
    work = Path(tempfile.mkdtemp(prefix="release-day."))
    try:
        (work / "tmp").mkdir()
        source = work / "source"
        rng = random.Random(7)
        for i in range(PIECES):
            part = source / "data" / ("part%02d.bin" % i)
            part.parent.mkdir(parents=True, exist_ok=True)
            part.write_bytes(bytes(rng.getrandbits(8) for _ in range(PIECE_KIB * 1024)))
        www = work / "www"
        subprocess.run([str(TOOL), "pack", "--output", str(www / "pub"), "--version", "1", "--codec", "raw",
                        str(source)], check=True, stdout=subprocess.DEVNULL)
        origin = Origin(www.resolve())
        threading.Thread(target=origin.serve_forever, daemon=True).start()
        url = "http://127.0.0.1:%d/pub/package.json" % origin.server_address[1]
        print("release day: N=%d installs of %d pieces of %d KiB, origin serving K=%d at once (%d ms each), "
              "Retry-After: %s" % (N, PIECES, PIECE_KIB, K, SERVE_MS, RETRY_AFTER))
        results = {}
        for rule in ("fixed", "backoff"):
            results[rule] = storm(origin, url, rule, work)
        print("| Rule | Requests | 503s | Time to last completion | Failed installs |")
        print("|---|---|---|---|---|")
        for rule, r in results.items():
            print("| %s | %d | %d | %.1f s | %d of %d |" % (rule, r["requests"], r["busy"], r["seconds"], r["failures"], N))
        ratio = results["backoff"]["requests"] / max(1, results["fixed"]["requests"])
        print("requests, backoff over fixed: %.2f (target: at most 0.5, and no failed install with backoff)" % ratio)
        # Every complete install asks at least once for its document and each piece.
        least = N * (PIECES + 1)
        print("a storm where every install completes needs at least %d requests: %.2f of the fixed rule's" %
              (least, least / max(1, results["fixed"]["requests"])))
        print("503s, backoff over fixed: %.2f" % (results["backoff"]["busy"] / max(1, results["fixed"]["busy"])))
        print("503s per install: fixed %.1f, backoff %.1f" % (results["fixed"]["busy"] / N, results["backoff"]["busy"] / N))
        for rule, r in results.items():
            for line in r["errors"][:2]:
                print("  %s failure: %s" % (rule, line[0] if line else ""))
        origin.shutdown()
        ok = results["backoff"]["failures"] == 0 and ratio <= 0.5
        return 0 if ok else 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
