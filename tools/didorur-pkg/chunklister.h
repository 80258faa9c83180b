// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <cstdio>

namespace didorurpkg {

// Prints one line per content-defined piece of the file, "OFFSET LENGTH SHA256HEX", in file order.
// The file is mapped; one thread cuts while `threads` others hash (0: one per core). Files that
// cannot be mapped are read through the chunker's own buffer. Throws TPackError when the file
// cannot be read, std::invalid_argument for a bad average.
void listChunks(const QString& path, unsigned long average, std::FILE* out, int threads = 0);

} // namespace didorurpkg
