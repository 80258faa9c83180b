// SPDX-License-Identifier: GPL-3.0-or-later
// The command line: one argument per line of the input, after the program path.
#include "fuzzsupport.h"

#include "launcher/core/commandlineinterpreter.h"

#include <QStringList>

// Parses an argument list made from the input; reading the options afterwards must not crash
// whatever was given.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::silenceQtMessages();
    QStringList arguments{QStringLiteral("/Applications/Didorur Online.app/Contents/MacOS/launcher")};
    // Splitting an empty text would still give one empty argument.
    if (size > 0)
        arguments += QString::fromUtf8(fuzz::bytes(data, size)).split(QLatin1Char('\n'));

    vessa::launcher::TCommandLineInterpreter interpreter;
    (void)interpreter.parseCommandLineArguments(arguments);
    (void)interpreter.isFirstLaunchSet();
    (void)interpreter.isSkipSelfUpdateSet();
    (void)interpreter.isShowPackageListSet();
    // Flag and path must agree: an empty path has to leave the flag unset.
    FUZZ_CHECK(interpreter.isPatchPackageSet() == !interpreter.getPathToExecutableToPatch().isEmpty());
    return 0;
}
