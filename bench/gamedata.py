#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Writes a game-like folder of about MIB MiB: three large archives (3/4 of it), medium assets and
# many small files, each made of blocks of incompressible bytes (textures, audio) and of
# repetitive text-like bytes. The same arguments always give the same bytes.
# With "many FILES" the folder holds FILES small files of 4 to 64 KiB (100 per folder) and three
# large archives of MIB MiB together instead.
# Usage: gamedata.py FOLDER MIB [many FILES]
import os, random, sys
root, mib = sys.argv[1], int(sys.argv[2])
many = int(sys.argv[4]) if len(sys.argv) > 4 and sys.argv[3] == "many" else 0
r = random.Random(2026)
words = [bytes(r.choice(b"abcdefghijklmnop _") for _ in range(r.randint(3, 9))) for _ in range(800)]
def content(size):
    out = bytearray()
    while len(out) < size:
        if r.random() < 0.6:
            out += r.randbytes(65536)
        else:
            block = bytearray()
            while len(block) < 65536:
                block += r.choice(words) + b" "
            out += block[:65536]
    return bytes(out[:size])
def write(rel, data):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
if many:
    for i in range(3):
        write("Data/archive%d.pak" % i, content(mib * 1024 * 1024 // 3))
    for i in range(many):
        write("Data/Small/d%03d/f%05d.dat" % (i // 100, i), content(r.randint(4096, 65536)))
    sys.exit(0)
unit = mib * 1024 * 1024 // 1024          # 1 KiB at 1 GiB
for i in range(3):                         # three large archives, 3/4 of the package
    write("Data/archive%d.pak" % i, content(256 * unit))
for i in range(200):                       # medium assets
    write("Data/Assets/asset%03d.bin" % i, content(unit))
for i in range(2000):                      # small files
    write("Data/Config/f%04d/entry.cfg" % i, content(16 * unit // 1024) if unit >= 1024 else content(64))
write("Game.bin", content(8 * unit))
