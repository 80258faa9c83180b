#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Decodes every packed blob of a "didorur-pkg pack" output folder on all cores with the same
liblzma and zlib the launcher uses, and prints the wall seconds and the bytes of each codec: the
decode time of the package's pieces on this machine, which no install can beat.

Usage: decode_time.py PACK_DIR
"""

import lzma
import multiprocessing
import os
import sys
import time
import zlib

RAW, MINIZ, LZMA20, LZMA25 = 0, 3, 5, 10


def varint(data, position):
    value = shift = 0
    while True:
        byte = data[position]
        position += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            return value, position


def decode(path):
    with open(path, "rb") as handle:
        data = handle.read()
    position = 0
    while data[position] == 0:
        position += 1
    algorithm = data[position + 1]
    unpacked, position = varint(data, position + 2)
    packed, position = varint(data, position)
    payload = memoryview(data)[position:position + packed]
    if algorithm == MINIZ:
        out = zlib.decompressobj(-15).decompress(payload, unpacked)
    elif algorithm in (LZMA20, LZMA25):
        properties = payload[0]
        filters = [{"id": lzma.FILTER_LZMA1, "lc": properties % 9, "lp": properties // 9 % 5, "pb": properties // 45,
                    "dict_size": int.from_bytes(payload[1:5], "little")}]
        out = lzma.LZMADecompressor(lzma.FORMAT_RAW, filters=filters).decompress(payload[13:], unpacked)
    else:
        out = payload
    if len(out) != unpacked:
        raise SystemExit("%s: decoded %d of %d bytes" % (path, len(out), unpacked))
    return algorithm, unpacked, packed


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    folder = os.path.join(sys.argv[1], "chunks")
    paths = sorted(os.path.join(folder, name) for name in os.listdir(folder) if name.endswith(".lzma"))
    start = time.monotonic()
    with multiprocessing.Pool(os.cpu_count()) as pool:
        results = pool.map(decode, paths, chunksize=1)
    seconds = time.monotonic() - start
    names = {RAW: "raw", MINIZ: "deflate", LZMA20: "lzma", LZMA25: "lzma"}
    totals = {}
    for algorithm, unpacked, packed in results:
        entry = totals.setdefault(names.get(algorithm, "raw"), [0, 0, 0])
        entry[0] += 1
        entry[1] += unpacked
        entry[2] += packed
    parts = " ".join("%s=%d/%.1f/%.1f" % (name, n, u / 1048576, p / 1048576) for name, (n, u, p) in sorted(totals.items()))
    print("%.2f %s" % (seconds, parts))


if __name__ == "__main__":
    main()
