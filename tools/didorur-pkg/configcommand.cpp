// SPDX-License-Identifier: GPL-3.0-or-later
#include "arguments.h"
#include "commandline.h"
#include "commands.h"
#include "configwriter.h"
#include "packer.h"
#include "savefile.h"
#include "signing.h"

#include <QJsonDocument>

namespace didorurpkg {

namespace {

// Provides the config command, which builds the main configuration document from its arguments,
// prints or saves it and signs it on request. Only --sign-key is handled here; the remaining
// options pass through parseConfigArguments and buildMainConfiguration to become JSON. The steps
// run from checking to writing, so a mistake in the arguments is reported before any output
// appears.
const char* const USAGE =
    R"(  config [--output FILE [--sign-key KEYFILE]] [--hints URL] [--funnel URL] [--hardware-survey URL]
         [--mirror BASE_URL]...
         [--prevent-default-autostart] [--show-package-names]
         [--launcher NAME PACKAGE_OPTIONS] [--package NAME PACKAGE_OPTIONS]...
      Writes the main configuration document (standard output without --output).
      PACKAGE_OPTIONS apply to the preceding --launcher or --package:
         --directory NAME           installation folder (".app" is appended by the launcher)
         --logo-link URL            link behind the package's logo
         --install-automatically    install on the first launch
         --build OS/ARCH=URL        a build: OS windows|macos|linux, ARCH i386|x86_64, URL of its
                                    package document (a URL ending in "/" gets "package.json")
         --assets-url URL           asset document of the preceding --build
      URLs may be relative to the main configuration document's folder. Each --mirror names
      another origin serving the same paths as the main configuration's site.
      --sign-key signs the written document as a main configuration (see sign).

)";

int runConfig(const QStringList& arguments, std::FILE* out, std::FILE*)
{
    QString output;
    QByteArray document;
    // --sign-key is the tool's, not the document's: taken out before the document options are read.
    QStringList documentArguments = splitOptionValues(arguments);
    QString signKeyFile;
    // After the split, "--sign-key=k.pem" and "--sign-key k.pem" look the same, so one comparison
    // covers both. If the option is repeated, the last value counts.
    for (int i = 0; i < documentArguments.size(); ++i) {
        // What follows "--" is no option, so a later "--sign-key" is left in place.
        if (documentArguments.at(i) == QLatin1String("--")) {
            break;
        }
        if (documentArguments.at(i) == QLatin1String("--sign-key")) {
            if (i + 1 >= documentArguments.size()) {
                throw TUsageError(QStringLiteral("--sign-key needs a value."));
            }
            signKeyFile = documentArguments.at(i + 1);
            // Removes the option and its value; stepping back then lets the loop's increment land
            // on the token that moved up. With "--sign-key k --hints u" and i = 0, i becomes -1
            // and then 0, where "--hints" now stands.
            documentArguments.erase(documentArguments.begin() + i, documentArguments.begin() + i + 2);
            --i;
        }
    }
    try {
        // Also fills `output`, which decides below where the document goes.
        const TConfigOptions options = parseConfigArguments(documentArguments, output);
        document = QJsonDocument(buildMainConfiguration(options)).toJson(QJsonDocument::Indented);
    } catch (const TPackError& error) {
        throw TUsageError(QString::fromUtf8(error.what())); // every config mistake is in the arguments
    }
    const bool toStandardOutput = output.isEmpty() || output == QLatin1String("-");
    if (!signKeyFile.isEmpty() && toStandardOutput) {
        throw TUsageError(QStringLiteral("--sign-key needs --output FILE: the signature is written beside it."));
    }
    TSignOptions signOptions;
    if (!signKeyFile.isEmpty()) {
        // The key is read before the document is written, so a key that cannot be loaded leaves an
        // existing output file as it was.
        signOptions.secretKeyPem = readSecretKey(signKeyFile);
        signOptions.type = shared::EDocumentType::MainConfiguration;
    }
    if (toStandardOutput) {
        // The result is not checked here because runCommandLine tests the stream once the command
        // has returned.
        std::fwrite(document.constData(), 1, static_cast<std::size_t>(document.size()), out);
    } else {
        writeFileAtomically(output, document);
        if (!signKeyFile.isEmpty()) {
            // Signing takes the path of the document, so the file has to be written first.
            signDocumentFile(output, signOptions);
        }
    }
    return EXIT_OK;
}

} // namespace

const TCommand CONFIG_COMMAND = {"config", USAGE, runConfig, nullptr};

} // namespace didorurpkg
