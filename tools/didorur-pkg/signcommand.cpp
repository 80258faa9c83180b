// SPDX-License-Identifier: GPL-3.0-or-later
#include "arguments.h"
#include "commandline.h"
#include "commands.h"
#include "signing.h"

#include <QDateTime>

namespace didorurpkg {

namespace {

const char* const USAGE = R"(  sign --key KEYFILE --type TYPE [--serial N] [--expires DAYS] DOCUMENT...
      Writes DOCUMENT.sig beside each DOCUMENT. TYPE: main-configuration, package, assets or
      hints. The serial (default: the current Unix time in seconds) must grow with every
      release of a document; players refuse a lower one than they accepted. --expires makes
      players refuse the downloaded document DAYS days from now (default: no expiry).

)";

int runSign(const QStringList& arguments, std::FILE*, std::FILE*)
{
    TArguments args(arguments, QStringLiteral("sign"));
    QStringList documents;
    QString keyFile;
    QString typeName;
    TSignOptions options;
    while (!args.atEnd()) {
        bool isOption = false;
        const QString token = args.next(isOption);
        if (!isOption) {
            documents << token;
        } else if (token == QLatin1String("--key")) {
            keyFile = args.value(token);
        } else if (token == QLatin1String("--type")) {
            typeName = args.value(token);
        } else if (token == QLatin1String("--serial")) {
            const QString text = args.value(token);
            bool ok = false;
            options.serial = text.toLongLong(&ok);
            if (!ok || options.serial < 0 || options.serial > 9007199254740991LL) {
                throw TUsageError(
                    QStringLiteral("--serial expects a whole number from 0 to 2^53-1, not '%1'.").arg(text));
            }
        } else if (token == QLatin1String("--expires")) {
            const int days = parseNumber(args.value(token), token, -36500, 36500);
            options.expires = QDateTime::currentDateTimeUtc().addDays(days);
            // Whole seconds: the expiry is written and signed to the second.
            options.expires = QDateTime::fromSecsSinceEpoch(options.expires.toSecsSinceEpoch(), Qt::UTC);
        } else {
            args.unknown(token);
        }
    }
    if (keyFile.isEmpty() || typeName.isEmpty() || documents.isEmpty()) {
        throw TUsageError(QStringLiteral("sign needs --key KEYFILE, --type TYPE and at least one DOCUMENT."));
    }
    const auto type = shared::documentTypeFromName(typeName);
    if (!type) {
        throw TUsageError(
            QStringLiteral("Unknown type '%1' (main-configuration, package, assets, hints).").arg(typeName));
    }
    options.type = *type;
    options.secretKeyPem = readSecretKey(keyFile);
    // One serial for the whole release, however long the signing takes.
    if (options.serial < 0) {
        options.serial = QDateTime::currentSecsSinceEpoch();
    }
    for (const QString& document : documents) {
        signDocumentFile(document, options);
    }
    return EXIT_OK;
}

} // namespace

const TCommand SIGN_COMMAND = {"sign", USAGE, runSign, nullptr};

} // namespace didorurpkg
