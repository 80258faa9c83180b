#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""End-to-end runs of `didorur-pkg install` / `verify` against a static file server on 127.0.0.1.

Packages are made with `didorur-pkg pack`; the server keeps a log of every path it served, so the
tests can tell which chunks an install fetched.

Usage: e2e_install.py DIDORUR_PKG CASE   (CASE: fresh, update, update-fullscan, corrupt, resume, interrupt, verify, assets, usage)
"""

import hashlib
import json
import os
import random
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cdnserver import CdnServer  # noqa: E402
from packagecheck import written_chunks  # noqa: E402

MIB = 1024 * 1024


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def random_bytes(seed, size):
    return random.Random(seed).randbytes(size)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def tree(folder, skip=("package.json", "partial-package.json", "assets.json", "default", "package.json.files")):
    files = {}
    for base, _, names in os.walk(folder):
        for name in names:
            full = os.path.join(base, name)
            rel = os.path.relpath(full, folder)
            if rel in skip:
                continue
            files[rel] = hashlib.sha256(read(full)).hexdigest()
    return files


SETTINGS = """[DIRECTORIES]
packages=packages
settingsTarget=DidorurOnlineClient_Data/Data/Settings
[FILES]
packageFile=package.json
partialPackageFile=partial-package.json
assetFile=assets.json
accountGroupFile=accountgroup.json
[OPTIONS]
maxCachedChunks=100
maxConcurrentDownloads={downloads}
skipVerification=true
fastScan={fast}
ipV4Mode=false
configurationTransportTimeOut=2000
chunkTransportTimeOut=30000
retries=1
"""


class Context:
    def __init__(self, tool):
        self.tool = tool
        self.work = tempfile.mkdtemp(prefix="didorur-e2e-")
        self.pub = os.path.join(self.work, "pub")
        self.target = os.path.join(self.work, "Game")
        os.makedirs(self.pub)
        self.server = CdnServer(self.pub)

    def settings(self, fast=True, downloads=4):
        path = os.path.join(self.work, "settings-%s-%d.ini" % (fast, downloads))
        with open(path, "w") as f:
            f.write(SETTINGS.format(fast="true" if fast else "false", downloads=downloads))
        return path

    def pack(self, source, version):
        result = subprocess.run([self.tool, "pack", "--output", self.pub, "--version", version, "--codec", "raw", source],
                                capture_output=True, text=True, timeout=600)
        check(result.returncode == 0, "pack failed: " + result.stderr)
        return json.load(open(os.path.join(self.pub, "package.json")))

    def install(self, *extra, settings=None, expect=0):
        command = [self.tool, "install"]
        if settings:
            command += ["--settings", settings]
        command += list(extra) + [self.server.url("package.json"), self.target]
        result = subprocess.run(command, capture_output=True, text=True, timeout=600)
        check(result.returncode == expect,
              "install exited with %d, expected %d:\n%s%s" % (result.returncode, expect, result.stdout, result.stderr))
        return result

    def verify(self, expect):
        result = subprocess.run([self.tool, "verify", self.target], capture_output=True, text=True, timeout=600)
        check(result.returncode == expect,
              "verify exited with %d, expected %d:\n%s%s" % (result.returncode, expect, result.stdout, result.stderr))
        return result

    def chunk_paths(self):
        return {p for p in self.server.requests() if p.startswith("/chunks/")}

    def marker(self, name):
        return os.path.exists(os.path.join(self.target, name))

    def close(self):
        self.server.close()
        shutil.rmtree(self.work, ignore_errors=True)


def doc_chunk_urls(document, path=None):
    """Server paths of the chunks of one file (or of all files)."""
    urls = [c["url"] for c in document["chunks"]]
    if path is None:
        return {"/" + u for u in urls}
    entry = next(f for f in document["files"] if f["localfile"] == path)
    return ["/" + urls[i] for i in entry["chunks"]]


def make_source(folder, big_size, seed=1):
    write(os.path.join(folder, "data", "big.bin"), random_bytes(seed, big_size))
    write(os.path.join(folder, "data", "level1.dat"), random_bytes(seed + 1, 300 * 1024))
    write(os.path.join(folder, "readme.txt"), b"Didorur Online test package\n")
    write(os.path.join(folder, "old.txt"), b"only in the first version\n")
    write(os.path.join(folder, "empty.cfg"), b"")


def case_fresh(ctx):
    source = os.path.join(ctx.work, "v1")
    make_source(source, 24 * MIB)
    document = ctx.pack(source, "1")
    check(len(doc_chunk_urls(document, "data/big.bin")) >= 2, "the large file must have several chunks")
    write(os.path.join(ctx.target, "saves", "user.sav"), b"mine")

    ctx.install()
    expected = tree(source)
    expected["saves/user.sav"] = hashlib.sha256(b"mine").hexdigest()
    check(tree(ctx.target) == expected, "installed files differ from the source")
    check(ctx.marker("package.json") and not ctx.marker("partial-package.json"), "markers after a fresh install")
    check(read(os.path.join(ctx.target, "package.json")) == read(os.path.join(ctx.pub, "package.json")),
          "the full marker holds the server's package document")
    check(ctx.chunk_paths() == doc_chunk_urls(document), "every chunk fetched once")
    check(len(ctx.chunk_paths()) == len([p for p in ctx.server.requests() if p.startswith("/chunks/")]),
          "no chunk fetched twice")

    ctx.server.reset_log()
    result = ctx.install()
    check("up to date" in result.stdout, "a second install finds the package up to date")
    check(not ctx.chunk_paths(), "an up-to-date package fetches no chunk")


def case_update(ctx, fast):
    v1 = os.path.join(ctx.work, "v1")
    make_source(v1, 40 * MIB)
    document1 = ctx.pack(v1, "1")
    ctx.install(settings=ctx.settings(fast=fast))

    v2 = os.path.join(ctx.work, "v2")
    shutil.copytree(v1, v2)
    big = bytearray(read(os.path.join(v2, "data", "big.bin")))
    middle = len(big) // 2
    big[middle:middle + MIB] = random_bytes(77, MIB)
    write(os.path.join(v2, "data", "big.bin"), bytes(big))
    os.remove(os.path.join(v2, "old.txt"))
    write(os.path.join(v2, "new", "added.txt"), b"new in the second version\n")
    document2 = ctx.pack(v2, "2")

    ctx.server.reset_log()
    ctx.install(settings=ctx.settings(fast=fast))

    check(tree(ctx.target) == tree(v2), "updated files differ from the second version")
    check(not os.path.exists(os.path.join(ctx.target, "old.txt")), "a removed file is deleted")
    new_chunks = doc_chunk_urls(document2) - doc_chunk_urls(document1)
    fetched = ctx.chunk_paths()
    check(fetched == new_chunks, "only the changed chunks are fetched: fetched %s, changed %s" % (sorted(fetched), sorted(new_chunks)))
    big_changed = set(doc_chunk_urls(document2, "data/big.bin")) - doc_chunk_urls(document1)
    check(1 <= len(big_changed) <= 2, "1 MiB changed in the middle touches at most two pieces, got %d" % len(big_changed))
    check(ctx.marker("package.json") and not ctx.marker("partial-package.json"), "markers after the update")
    print("update (%s scan): fetched %d of %d chunks" % ("fast" if fast else "full", len(fetched), len(document2["chunks"])))


def case_corrupt(ctx):
    source = os.path.join(ctx.work, "v1")
    make_source(source, 12 * MIB)
    document = ctx.pack(source, "1")
    victim = os.path.join(ctx.pub, doc_chunk_urls(document, "data/big.bin")[-1].lstrip("/"))
    blob = bytearray(read(victim))
    for offset in range(len(blob) // 2, len(blob) // 2 + 16):
        blob[offset] ^= 0xFF
    write(victim, bytes(blob))

    result = ctx.install(settings=ctx.settings(), expect=1)
    check("Not all files necessary could be downloaded" in result.stderr, "the launcher's download failure text:\n" + result.stderr)
    check(ctx.marker("partial-package.json") and not ctx.marker("package.json"), "a failed install leaves the partial marker")


# How an install is stopped half-way, and how it is taken up again: killed, it is simply run again;
# interrupted, it pauses cleanly and prints the command that finishes the job.
STOPS = {
    "resume": {"signal": signal.SIGKILL, "downloads": 1, "says_how_to_resume": False},
    "interrupt": {"signal": signal.SIGINT, "downloads": 2, "says_how_to_resume": True},
}


def case_stopped(ctx, name):
    stop = STOPS[name]
    source = os.path.join(ctx.work, "v1")
    make_source(source, 64 * MIB)
    document = ctx.pack(source, "1")
    big_chunks = doc_chunk_urls(document, "data/big.bin")
    check(len(big_chunks) >= 4, "the large file must have at least four chunks")
    sizes = [int(document["chunks"][i]["unpackedsize"]) for i in
             next(f for f in document["files"] if f["localfile"] == "data/big.bin")["chunks"]]
    big_path = os.path.join(ctx.target, "data", "big.bin")
    command = [ctx.tool, "install", "--settings", ctx.settings(downloads=stop["downloads"]),
               ctx.server.url("package.json"), ctx.target]

    ctx.server.limit_rate(8 * MIB)
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    deadline = time.time() + 300
    while time.time() < deadline and process.poll() is None:
        if os.path.exists(big_path) and os.path.getsize(big_path) >= sizes[0] + sizes[1]:
            break
        time.sleep(0.02)
    check(process.poll() is None, "the first install ended before it could be stopped")
    process.send_signal(stop["signal"])
    out, err = process.communicate(timeout=300)
    check(process.returncode == -stop["signal"], "a stopped install ends by its signal, got %s:\n%s" % (process.returncode, err))
    resume = command
    if stop["says_how_to_resume"]:
        check("Paused: Game is partly installed" in err, "the tool says it paused:\n" + err)
        lines = err.splitlines()
        check("To resume, run the same command again:" in lines, "the tool says how to resume:\n" + err)
        printed = lines[lines.index("To resume, run the same command again:") + 1].strip()
        check(shlex.split(printed) == command, "the printed command is the one that ran: %r" % printed)
        resume = shlex.split(printed)
    already = written_chunks(big_path, document, "data/big.bin")
    check(already, "some chunks were written before the stop")
    check(len(already) < len(big_chunks), "the stop came before the end")
    check(ctx.marker("partial-package.json") and not ctx.marker("package.json"), "a stopped install is partial")

    ctx.server.limit_rate(0)
    ctx.server.reset_log()
    result = subprocess.run(resume, capture_output=True, text=True, timeout=600)
    check(result.returncode == 0, "running the command again completes the install:\n" + result.stderr)
    fetched = ctx.chunk_paths()
    check(not (fetched & already), "chunks written before the stop were fetched again: %s" % sorted(fetched & already))
    check(tree(ctx.target) == tree(source), "the resumed install differs from the source")
    check(ctx.marker("package.json") and not ctx.marker("partial-package.json"), "markers after the resumed install")
    print("%s: %d of %d chunks of the large file were kept" % (name, len(already), len(big_chunks)))


def case_verify(ctx):
    source = os.path.join(ctx.work, "v1")
    make_source(source, 12 * MIB)
    ctx.pack(source, "1")
    ctx.install()
    ctx.verify(0)
    check(ctx.marker("package.json"), "an intact package stays complete")

    path = os.path.join(ctx.target, "data", "big.bin")
    with open(path, "r+b") as f:
        f.seek(5 * MIB + 3)
        byte = f.read(1)
        f.seek(5 * MIB + 3)
        f.write(bytes([byte[0] ^ 0x01]))
    result = ctx.verify(1)
    check("Verification of game data failed!" in result.stderr, "the launcher's verification text:\n" + result.stderr)
    check(ctx.marker("partial-package.json") and not ctx.marker("package.json"), "a failed verification leaves the package partial")

    ctx.server.reset_log()
    ctx.install()
    check(tree(ctx.target) == tree(source), "an install after a failed verification repairs the file")
    check(len(ctx.chunk_paths()) == 1, "the repair fetches only the damaged chunk, got %s" % sorted(ctx.chunk_paths()))
    ctx.verify(0)


def case_assets(ctx):
    source = os.path.join(ctx.work, "v1")
    assets = os.path.join(ctx.work, "assets")
    make_source(source, 12 * MIB)
    write(os.path.join(assets, "Data", "Audio", "music.ogg"), random_bytes(5, 20 * MIB))
    write(os.path.join(assets, "Data", "Text", "en.txt"), b"strings\n")
    result = subprocess.run([ctx.tool, "pack", "--output", ctx.pub, "--version", "3", "--assets", assets,
                             "--asset-version", "7", "--codec", "raw", source], capture_output=True, text=True, timeout=600)
    check(result.returncode == 0, "pack failed: " + result.stderr)

    ctx.install("--assets", ctx.server.url("assets.json"), "--verify")
    expected = tree(source)
    expected.update(tree(assets))
    check(tree(ctx.target) == expected, "package and asset files are installed side by side")
    check(read(os.path.join(ctx.target, "assets.json")) == read(os.path.join(ctx.pub, "assets.json")),
          "the asset document is kept with the installation")
    ctx.verify(0)


def case_usage(ctx):
    result = subprocess.run([ctx.tool, "install", ctx.server.url("package.json")], capture_output=True, text=True, timeout=60)
    check(result.returncode == 2, "a missing TARGET_DIR is a usage error")
    result = subprocess.run([ctx.tool, "verify", "--bogus", ctx.target], capture_output=True, text=True, timeout=60)
    check(result.returncode == 2, "an unknown option is a usage error")
    os.makedirs(ctx.target, exist_ok=True)
    result = ctx.verify(1)
    check("No installed package" in result.stderr, "verify of an empty folder says so")
    result = ctx.install(expect=1)
    check("Could not connect to the update service" in result.stderr, "a missing package document is a connection problem")


CASES = {
    "fresh": case_fresh,
    "update": lambda ctx: case_update(ctx, True),
    "update-fullscan": lambda ctx: case_update(ctx, False),
    "corrupt": case_corrupt,
    "resume": lambda ctx: case_stopped(ctx, "resume"),
    "interrupt": lambda ctx: case_stopped(ctx, "interrupt"),
    "verify": case_verify,
    "assets": case_assets,
    "usage": case_usage,
}


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in CASES:
        print(__doc__)
        return 2
    ctx = Context(os.path.abspath(sys.argv[1]))
    try:
        CASES[sys.argv[2]](ctx)
    except Failure as failure:
        print("FAIL: %s: %s" % (sys.argv[2], failure))
        return 1
    finally:
        ctx.close()
    print("PASS: %s" % sys.argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main())
