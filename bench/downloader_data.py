#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes a folder of game-like files for the downloader benchmark: about 40 % program code (pieces
of the system's own libraries and programs), 25 % text (the system's C headers) and 35 % already
compressed assets (random bytes, like compressed textures and sounds). Every 4 KiB block carries a
small stamp unique to its file and position, so no two content-defined pieces are equal and the
packer cannot fold them together.

Usage: downloader_data.py OUT_DIR MIB
"""

import os
import random
import sys

BLOCK = 4096


def source_files(roots, suffixes=None, minimum=64 * 1024):
    found = []
    for root in roots:
        for folder, _, names in os.walk(root):
            for name in names:
                path = os.path.join(folder, name)
                if os.path.islink(path) or not os.path.isfile(path):
                    continue
                if suffixes and not name.endswith(suffixes):
                    continue
                try:
                    if os.path.getsize(path) >= minimum:
                        found.append(path)
                except OSError:
                    pass
    found.sort()
    return found


def stream(paths):
    """Endless bytes from the given files, in a shuffled but fixed order."""
    order = list(paths)
    random.Random(7).shuffle(order)
    while True:
        for path in order:
            try:
                with open(path, "rb") as handle:
                    data = handle.read()
            except OSError:
                continue
            if data:
                yield data


def stamped(data, tag):
    out = bytearray(data)
    for offset in range(0, len(out) - 16, BLOCK):
        out[offset:offset + 16] = (b"%08x%08x" % (tag & 0xFFFFFFFF, offset // BLOCK))[:16]
    return bytes(out)


def write_files(folder, prefix, total, source, rng, tag_base):
    os.makedirs(folder, exist_ok=True)
    written = 0
    index = 0
    pending = b""
    while written < total:
        size = min(total - written, rng.randint(4, 48) * 1024 * 1024)
        parts = [pending]
        have = len(pending)
        while have < size:
            piece = next(source)
            parts.append(piece)
            have += len(piece)
        data = b"".join(parts)
        pending = data[size:]
        with open(os.path.join(folder, "%s%03d.dat" % (prefix, index)), "wb") as handle:
            handle.write(stamped(data[:size], tag_base + index))
        written += size
        index += 1


def random_source(rng):
    while True:
        yield rng.randbytes(8 * 1024 * 1024)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    out, mib = sys.argv[1], int(sys.argv[2])
    total = mib * 1024 * 1024
    rng = random.Random(1)
    binaries = source_files(["/usr/lib/x86_64-linux-gnu", "/usr/bin", "/usr/lib/gcc"])
    text = source_files(["/usr/include", "/usr/share/doc"], (".h", ".hpp", ".txt", ".md", ".html"), 4 * 1024)
    if not binaries or not text:
        sys.exit("no system files to build game-like data from")
    write_files(os.path.join(out, "bin"), "code", total * 40 // 100, stream(binaries), rng, 0x10000)
    write_files(os.path.join(out, "text"), "script", total * 25 // 100, stream(text), rng, 0x20000)
    write_files(os.path.join(out, "assets"), "asset", total - total * 65 // 100, random_source(rng), rng, 0x30000)


if __name__ == "__main__":
    main()
