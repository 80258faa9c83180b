// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <cstdio>

namespace didorurpkg {

// Prints one line per content-defined piece of the file, "OFFSET LENGTH SHA256HEX", in file order:
// the pieces splitIntoChunks cuts. The file is streamed once; the calling thread reads and cuts
// while a second thread hashes. Works on pipes and devices too. Throws std::invalid_argument for a
// bad average (before opening anything) and TPackError when the file cannot be read.
void listChunks(const QString& path, unsigned long average, std::FILE* out);

} // namespace didorurpkg
