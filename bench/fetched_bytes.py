#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Sums the unpacked sizes of the chunks an nginx access log shows as fetched (GET), by the last
# component of their URL in the package document.
# Usage: fetched_bytes.py PACKAGE_DOCUMENT ACCESS_LOG
import json, sys
document = json.load(open(sys.argv[1]))
sizes = {}
for chunk in document.get("chunks", []):
    sizes[chunk["url"].rsplit("/", 1)[-1]] = int(chunk["unpackedsize"])
total = 0
for line in open(sys.argv[2]):
    parts = line.split('"')
    if len(parts) < 2 or not parts[1].startswith("GET "):
        continue
    name = parts[1].split()[1].rsplit("/", 1)[-1]
    total += sizes.get(name, 0)
print(total)
