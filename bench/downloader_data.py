#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes a folder of game-like files for the downloader benchmark. Two mixes:

  game (default): what game content is mostly made of, data that LZMA compresses only moderately
      and decodes slowly: 35 % texture pixels (smooth gradients plus noise), 25 % block-compressed
      textures (8-byte records: two RGB565 endpoints that follow their neighbours, then 2-bit
      indices), 10 % meshes (float32 positions, normals and texture coordinates of smooth surfaces,
      16-bit index lists), 15 % already compressed assets (random bytes, like compressed sounds and
      videos; the packer stores them RAW), 10 % program code and 5 % text (see below).
  system: the earlier mix, 40 % program code (pieces of the system's own libraries and programs),
      25 % text (the system's C headers and documents) and 35 % already compressed assets. It
      decodes about five times faster than the game mix.

Every 4 KiB block carries a small stamp unique to its file and position, so no two content-defined
pieces are equal and the packer cannot fold them together.

Usage: downloader_data.py [--mix game|system] OUT_DIR MIB
"""

import array
import math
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


def noise_table(bits):
    """Maps a random byte to noise in 0 .. 2**bits - 1, peaked in the middle (sum of two uniforms)."""
    half = 1 << (bits - 1)
    return bytes((b & 0x0F) * half // 16 + (b >> 4) * half // 16 for b in range(256))


def add_bytes(*parts):
    """Bytewise sum of equally long byte strings whose sums stay below 256 (no carries)."""
    total = sum(int.from_bytes(part, "little") for part in parts)
    return total.to_bytes(len(parts[0]), "little")


def texture_source(rng):
    """RGBA images of 512 to 2048 pixels square: per channel a gradient across, a slow wave down and
    noise of 5 or 6 bits, like photographed or painted surfaces."""
    while True:
        width = rng.choice((512, 1024, 2048))
        height = width
        bits = rng.choice((5, 6))
        room = 255 - ((1 << bits) - 1)
        across_room = room // 2
        down_room = room - across_room - 1
        row = bytearray(width * 4)
        for channel in range(4):
            base = rng.randint(0, across_room // 2)
            amplitude = rng.randint(0, across_room - base)
            rising = rng.random() < 0.5
            row[channel::4] = bytes(base + (amplitude * x // width if rising else amplitude - amplitude * x // width)
                                    for x in range(width))
        row = bytes(row)
        centre = [rng.randint(0, down_room) for _ in range(4)]
        swing = [rng.randint(0, 20) for _ in range(4)]
        period = rng.uniform(20.0, 80.0)
        table = noise_table(bits)
        lines = []
        for y in range(height):
            wave = math.sin(y / period)
            down = bytes(max(0, min(down_room, int(centre[c] + swing[c] * wave))) for c in range(4)) * width
            lines.append(add_bytes(row, down, rng.randbytes(width * 4).translate(table)))
        yield b"".join(lines)


def smooth_bytes(rng, count, low, high, noise_bits):
    """count bytes that wander slowly between low and high in short steps, plus noise."""
    noise_high = (1 << noise_bits) - 1 if noise_bits else 0
    high = min(high, 255 - noise_high)
    runs = []
    have = 0
    value = rng.randint(low, high)
    while have < count:
        length = rng.randint(4, 24)
        runs.append(bytes((value,)) * length)
        have += length
        value = max(low, min(high, value + rng.choice((-2, -1, -1, 0, 0, 0, 1, 1, 2))))
    base = b"".join(runs)[:count]
    if not noise_bits:
        return base
    return add_bytes(base, rng.randbytes(count).translate(noise_table(noise_bits)))


def block_texture_source(rng):
    """Block-compressed textures: 8-byte records of two RGB565 endpoints, each close to the
    endpoint of the block before, and 32 bits of 2-bit indices (mostly the endpoints themselves)."""
    index_table = bytes(rng.choice((0, 0, 0, 1, 1, 1, 2, 3)) | rng.choice((0, 0, 0, 1, 1, 1, 2, 3)) << 2
                        | rng.choice((0, 0, 1, 1, 2, 3)) << 4 | rng.choice((0, 0, 1, 1, 2, 3)) << 6 for _ in range(256))
    while True:
        blocks = rng.choice((32768, 131072, 524288))
        record = bytearray(blocks * 8)
        record[1::8] = smooth_bytes(rng, blocks, 0, 255, 0)         # endpoint 0, red and high green bits
        record[0::8] = smooth_bytes(rng, blocks, 0, 255, 6)         # endpoint 0, low green bits and blue
        record[3::8] = smooth_bytes(rng, blocks, 0, 255, 2)         # endpoint 1
        record[2::8] = smooth_bytes(rng, blocks, 0, 255, 6)
        for column in range(4, 8):
            record[column::8] = rng.randbytes(blocks).translate(index_table)
        yield bytes(record)


def mesh_source(rng):
    """Meshes: vertex records (position, normal, texture coordinate; float32) along smooth
    surfaces, then a 16-bit triangle index list that walks the vertices."""
    while True:
        vertices = rng.choice((8192, 32768, 65536))
        x, y, z = (rng.uniform(-50, 50) for _ in range(3))
        u, v = rng.random(), rng.random()
        theta, phi = rng.uniform(0, 6.28), rng.uniform(0, 3.14)
        values = []
        for _ in range(vertices):
            x += rng.gauss(0, 0.05)
            y += rng.gauss(0, 0.05)
            z += rng.gauss(0, 0.05)
            theta += rng.gauss(0, 0.02)
            phi += rng.gauss(0, 0.02)
            u = (u + 0.001 + rng.gauss(0, 0.0005)) % 1.0
            v = (v + rng.gauss(0, 0.0005)) % 1.0
            values += (round(x, 3), round(y, 3), round(z, 3), math.sin(phi) * math.cos(theta),
                       math.sin(phi) * math.sin(theta), math.cos(phi), round(u, 4), round(v, 4))
        floats = array.array("f", values)
        indices = array.array("H")
        for triangle in range(vertices * 2):
            first = (triangle // 2 + rng.choice((0, 0, 0, 1, 2))) % vertices
            indices.extend((first, (first + 1) % vertices, (first + rng.choice((2, 64, 65))) % vertices))
        yield floats.tobytes() + indices.tobytes()


def main():
    arguments = sys.argv[1:]
    mix = "game"
    if len(arguments) >= 2 and arguments[0] == "--mix":
        mix = arguments[1]
        arguments = arguments[2:]
    if len(arguments) != 2 or mix not in ("game", "system"):
        sys.exit(__doc__)
    out, mib = arguments[0], int(arguments[1])
    total = mib * 1024 * 1024
    rng = random.Random(1)
    binaries = source_files(["/usr/lib/x86_64-linux-gnu", "/usr/bin", "/usr/lib/gcc"])
    text = source_files(["/usr/include", "/usr/share/doc"], (".h", ".hpp", ".txt", ".md", ".html"), 4 * 1024)
    if not binaries or not text:
        sys.exit("no system files to build game-like data from")
    if mix == "system":
        write_files(os.path.join(out, "bin"), "code", total * 40 // 100, stream(binaries), rng, 0x10000)
        write_files(os.path.join(out, "text"), "script", total * 25 // 100, stream(text), rng, 0x20000)
        write_files(os.path.join(out, "assets"), "asset", total - total * 65 // 100, random_source(rng), rng, 0x30000)
        return
    shares = (("textures", "texture", 35, texture_source(rng)),
              ("textures", "blocks", 25, block_texture_source(rng)),
              ("meshes", "mesh", 10, mesh_source(rng)),
              ("sounds", "sound", 15, random_source(rng)),
              ("bin", "code", 10, stream(binaries)),
              ("text", "script", 5, stream(text)))
    left = total
    for number, (folder, prefix, percent, source) in enumerate(shares):
        size = total * percent // 100 if number + 1 < len(shares) else left
        write_files(os.path.join(out, folder), prefix, size, source, rng, 0x10000 * (number + 1))
        left -= size


if __name__ == "__main__":
    main()
