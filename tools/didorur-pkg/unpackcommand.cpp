// SPDX-License-Identifier: GPL-3.0-or-later
#include "arguments.h"
#include "commandline.h"
#include "commands.h"
#include "packer.h"
#include "savefile.h"

#include "shared/compressionhelper.h"

#include <QFile>

namespace didorurpkg {

namespace {

// Reads a whole file into memory, decodes it and writes the result to a second path. Failures in
// the arguments or in reading leave as exceptions, so the return value only reports success.
const char* const USAGE = R"(  unpack IN OUT
      Decodes one packed container; a file that is no container is copied unchanged.

)";

int runUnpack(const QStringList& arguments, std::FILE*, std::FILE*)
{
    const QStringList positional = TArguments(arguments, QStringLiteral("unpack")).positionalOnly();
    if (positional.size() != 2) {
        throw TUsageError(QStringLiteral("unpack needs IN and OUT."));
    }
    QFile input(positional.at(0));
    if (!input.open(QIODevice::ReadOnly)) {
        throw TPackError(QStringLiteral("Cannot read '%1': %2").arg(input.fileName(), input.errorString()));
    }
    const QByteArray bytes = input.readAll();
    // readAll() returns whatever it got, so an empty or short result needs this check to tell a
    // failed read from a small file.
    if (input.error() != QFileDevice::NoError) {
        throw TPackError(QStringLiteral("Cannot read '%1': %2").arg(input.fileName(), input.errorString()));
    }
    // Decoding runs first, as an argument of the write, so if it throws, OUT is not touched.
    writeFileAtomically(positional.at(1),
                        shared::TCompressionHelper::DecompressLZMAByteArrayWithExceptionOnError(bytes));
    return EXIT_OK;
}

} // namespace

const TCommand UNPACK_COMMAND = {"unpack", USAGE, runUnpack, nullptr};

} // namespace didorurpkg
