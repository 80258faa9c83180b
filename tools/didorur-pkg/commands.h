// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStringList>

#include <cstdio>

namespace didorurpkg {

// One command of didorur-pkg: its name, its section of the usage text and how it runs.
// Exactly one of the two run functions is set.
struct TCommand
{
    const char* name;
    const char* usage;
    // Runs with the dispatcher's QCoreApplication; `arguments` follow the command name. Returns an
    // exit code; throws TUsageError for bad arguments and std::exception for failures.
    int (*run)(const QStringList& arguments, std::FILE* out, std::FILE* err);
    // A command that makes its own application object (survey: a GUI one when it reads the
    // monitors); gets the whole argv and returns an exit code itself.
    int (*runWithOwnApplication)(int& argc, char** argv, std::FILE* out, std::FILE* err);
};

// One per file, each in <name>command.cpp; the dispatcher lists them in this order.
extern const TCommand PACK_COMMAND;
extern const TCommand CONFIG_COMMAND;
extern const TCommand KEYGEN_COMMAND;
extern const TCommand SIGN_COMMAND;
extern const TCommand INSTALL_COMMAND;
extern const TCommand VERIFY_COMMAND;
extern const TCommand UNPACK_COMMAND;
extern const TCommand CHUNKS_COMMAND;
extern const TCommand SURVEY_COMMAND;

} // namespace didorurpkg
