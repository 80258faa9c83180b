// SPDX-License-Identifier: GPL-3.0-or-later
#include "commandline.h"

#include "arguments.h"
#include "commands.h"

#include <QCoreApplication>

#include <cstring>
#include <initializer_list>

namespace didorurpkg {

namespace {

// Finds a command by name, runs it and turns what it returns or throws into an exit status.
// runTool comes first: it hands raw argv to a command that makes its own application object and
// sends the rest through runCommandLine under a QCoreApplication. This table serves both the
// lookup and the usage text, so its order is the order of the help, and a command has to be listed
// here to be found.
const std::initializer_list<const TCommand*> COMMANDS = {&PACK_COMMAND,   &CONFIG_COMMAND,  &KEYGEN_COMMAND,
                                                         &SIGN_COMMAND,   &INSTALL_COMMAND, &VERIFY_COMMAND,
                                                         &UNPACK_COMMAND, &CHUNKS_COMMAND,  &SURVEY_COMMAND};

const char* const EXIT_CODES =
    R"(Exit status, for every command: 0 done, 1 failed (unreadable or undecodable input, a failed
install or verification, write errors), 2 bad arguments.
Run 'didorur-pkg COMMAND --help' for one command's part of this text.
)";

// Names must match exactly, including case. Callers have to handle nullptr for an unknown name.
const TCommand* findCommand(const QString& name)
{
    for (const TCommand* command : COMMANDS) {
        if (name == QLatin1String(command->name)) {
            return command;
        }
    }
    return nullptr;
}

// Asked only about the first argument. After a command name the bare word "help" is left to the
// command, where it may be a file name.
bool isHelp(const QString& argument)
{
    return argument == QLatin1String("--help") || argument == QLatin1String("-h") || argument == QLatin1String("help");
}

} // namespace

QString usageText()
{
    QString text = QStringLiteral("Usage: didorur-pkg COMMAND [OPTIONS]\n\n");
    for (const TCommand* command : COMMANDS) {
        text += QString::fromUtf8(command->usage) + QLatin1Char('\n');
    }
    return text + QString::fromUtf8(EXIT_CODES);
}

int runCommandLine(const QStringList& arguments, std::FILE* out, std::FILE* err)
{
    if (arguments.isEmpty() || isHelp(arguments.first())) {
        // Help that was asked for is a result and goes to `out` with status 0. With no arguments
        // the same text is a complaint, on `err` with status 2.
        std::fputs(usageText().toLocal8Bit().constData(), arguments.isEmpty() ? err : out);
        return arguments.isEmpty() ? EXIT_USAGE : EXIT_OK;
    }
    const QString name = arguments.first();
    const TCommand* command = findCommand(name);
    if (command == nullptr) {
        std::fprintf(err, "didorur-pkg: Unknown command '%s'.\nRun 'didorur-pkg --help' for the usage.\n",
                     name.toLocal8Bit().constData());
        return EXIT_USAGE;
    }
    // Checked only directly after the command name, and before the run test below, so that help
    // works for commands refused there.
    if (arguments.size() > 1
        && (arguments.at(1) == QLatin1String("--help") || arguments.at(1) == QLatin1String("-h"))) {
        std::fprintf(out, "Usage:\n%s", command->usage);
        return EXIT_OK;
    }
    // Qt allows one application object at a time, and the caller already has one.
    if (command->run == nullptr) {
        std::fprintf(err, "didorur-pkg: %s makes its own application object; run it as a program.\n", command->name);
        return EXIT_FAILED;
    }
    int status = EXIT_OK;
    // TUsageError is itself a std::exception, so its handler must come first, or bad arguments
    // would end with status 1 instead of 2.
    try {
        status = command->run(arguments.mid(1), out, err);
    } catch (const TUsageError& error) {
        std::fprintf(err, "didorur-pkg: %s\nRun 'didorur-pkg %s --help' for its usage.\n", error.what(), command->name);
        return EXIT_USAGE;
    } catch (const std::exception& error) {
        std::fprintf(err, "didorur-pkg: %s\n", error.what());
        return EXIT_FAILED;
    }
    // Output is buffered, so a full disk may show only at this flush; ferror catches writes that
    // failed earlier. Either one replaces the command's own status.
    if (std::fflush(out) != 0 || std::ferror(out)) {
        std::fprintf(err, "didorur-pkg: could not write the output\n");
        return EXIT_FAILED;
    }
    return status;
}

// `argc` is a reference because Qt's application objects keep referring to it, so it must outlive
// them.
int runTool(int& argc, char** argv, std::FILE* out, std::FILE* err)
{
    // The survey's application object may have to be a GUI one, so it is made by the command.
    if (argc > 1) {
        const TCommand* command = findCommand(QString::fromLocal8Bit(argv[1]));
        // With help requested, the shared path below prints it and the command's own application
        // object is never made.
        const bool help = argc > 2 && (std::strcmp(argv[2], "--help") == 0 || std::strcmp(argv[2], "-h") == 0);
        if (command != nullptr && command->runWithOwnApplication != nullptr && !help) {
            return command->runWithOwnApplication(argc, argv, out, err);
        }
    }
    QCoreApplication application(argc, argv);
    // No command here uses a Qt plugin. Without this the first network manager loads the bearer
    // plugins, and with them a D-Bus connection, about 10 ms of every run.
    QCoreApplication::setLibraryPaths({});
    return runCommandLine(QCoreApplication::arguments().mid(1), out, err);
}

} // namespace didorurpkg
