// SPDX-License-Identifier: GPL-3.0-or-later
#include "arguments.h"
#include "commandline.h"
#include "commands.h"
#include "signing.h"

namespace didorurpkg {

namespace {

// Implements the keygen command: it takes exactly one path, has generateKeyFile() write the secret
// key there and prints the public key that call returns. The TCommand entry at the end ties the
// command name to the help text and runKeygen(), which stay private to this file.
const char* const USAGE = R"(  keygen KEYFILE
      Writes a new Ed25519 secret key to KEYFILE (mode 0600; an existing file is never
      overwritten) and prints its public key, the value players list in [SECURITY]
      publisherKeys, as the last line: "publisher key: <base64>". Keep KEYFILE secret.

)";

int runKeygen(const QStringList& arguments, std::FILE* out, std::FILE*)
{
    const QStringList positional = TArguments(arguments, QStringLiteral("keygen")).positionalOnly();
    if (positional.size() != 1) {
        throw TUsageError(QStringLiteral("keygen needs exactly one KEYFILE."));
    }
    const QString publicKey = generateKeyFile(positional.first());
    // The public key comes last, as the usage text promises, so a script can take the final line.
    std::fprintf(out, "secret key written to %s (keep it secret)\npublisher key: %s\n",
                 positional.first().toLocal8Bit().constData(), publicKey.toLatin1().constData());
    return EXIT_OK;
}

} // namespace

const TCommand KEYGEN_COMMAND = {"keygen", USAGE, runKeygen, nullptr};

} // namespace didorurpkg
