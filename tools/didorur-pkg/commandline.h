// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

#include <cstdio>

namespace didorurpkg {

// Exit codes of didorur-pkg, the same for every command.
constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1; // unreadable or undecodable input, a failed install, write errors
constexpr int EXIT_USAGE = 2;  // bad arguments

// Runs didorur-pkg with the arguments after the program name, under the caller's
// QCoreApplication. Results go to `out`, messages and progress displays (redrawn only when `err`
// is a terminal) to `err`. "COMMAND --help" prints that command's part of the usage text. A
// command that makes its own application object (survey) is refused here: runTool runs it.
int runCommandLine(const QStringList& arguments, std::FILE* out, std::FILE* err);

// The program itself: picks the command from argv and gives it the application object it needs.
int runTool(int& argc, char** argv, std::FILE* out, std::FILE* err);

// The whole usage text: every command with its options, then the exit codes.
QString usageText();

} // namespace didorurpkg
