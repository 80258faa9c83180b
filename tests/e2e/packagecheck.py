# SPDX-License-Identifier: GPL-3.0-or-later
"""What an installation holds, as the end-to-end runs check it."""

import hashlib
import os


def written_chunks(path, document, relative, prefix="/"):
    """Server paths (`prefix` + chunk url) of the chunks of `relative` whose bytes are already in
    place in the local file `path`, by the package `document`."""
    data = b""
    if os.path.exists(path):
        with open(path, "rb") as f:
            data = f.read()
    entry = next(f for f in document["files"] if f["localfile"] == relative)
    done, offset = set(), 0
    for index in entry["chunks"]:
        chunk = document["chunks"][index]
        size = int(chunk["unpackedsize"])
        piece = data[offset:offset + size]
        if len(piece) == size and hashlib.sha256(piece).hexdigest() == chunk["unpackedhash"]:
            done.add(prefix + chunk["url"])
        offset += size
    return done
