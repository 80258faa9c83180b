// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStringList>

#include <cstdio>

namespace didorurpkg {

// Exit codes of didorur-pkg.
constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1; // unreadable or undecodable input, write errors
constexpr int EXIT_USAGE = 2;  // bad arguments

// Runs didorur-pkg with the arguments after the program name. Results go to `out`, messages and
// the progress display (only when `err` is a terminal) to `err`.
int runCommandLine(const QStringList& arguments, std::FILE* out, std::FILE* err);

} // namespace didorurpkg
