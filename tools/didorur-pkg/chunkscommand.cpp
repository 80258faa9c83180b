// SPDX-License-Identifier: GPL-3.0-or-later
#include "arguments.h"
#include "commandline.h"
#include "commands.h"
#include "chunklister.h"

namespace didorurpkg {

namespace {

// Provides the chunks command: it reads the options, insists on one file and leaves the cutting
// and printing to listChunks. The dispatcher reaches it through CHUNKS_COMMAND.
const char* const USAGE = R"(  chunks [--average N] FILE
      Prints one line per content-defined piece: OFFSET LENGTH SHA256HEX (average 8388608).

)";

int runChunks(const QStringList& arguments, std::FILE* out, std::FILE*)
{
    TArguments args(arguments, QStringLiteral("chunks"));
    QStringList positional;
    unsigned long average = 8388608;
    while (!args.atEnd()) {
        bool isOption = false;
        const QString token = args.next(isOption);
        if (!isOption) {
            positional << token;
        } else if (token == QLatin1String("--average")) {
            const QString text = args.value(token);
            bool ok = false;
            // This settles only that the text is a whole number that fits; whether it can serve as
            // an average is decided in listChunks.
            average = text.toULong(&ok);
            if (!ok) {
                throw TUsageError(QStringLiteral("--average expects a number, not '%1'.").arg(text));
            }
        } else {
            args.unknown(token);
        }
    }
    if (positional.size() != 1) {
        throw TUsageError(QStringLiteral("chunks needs exactly one FILE."));
    }
    // Only std::invalid_argument, which stands for a bad average, becomes a usage error. Other
    // exceptions pass on to the dispatcher.
    try {
        listChunks(positional.first(), average, out);
    } catch (const std::invalid_argument& error) {
        throw TUsageError(QStringLiteral("--average: %1").arg(QString::fromUtf8(error.what())));
    }
    return EXIT_OK;
}

} // namespace

// With no runner of its own kind, the command works under the dispatcher's application object.
const TCommand CHUNKS_COMMAND = {"chunks", USAGE, runChunks, nullptr};

} // namespace didorurpkg
