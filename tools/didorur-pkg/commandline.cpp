// SPDX-License-Identifier: GPL-3.0-or-later
#include "commandline.h"

#include "chunklister.h"
#include "codecchoice.h"
#include "configwriter.h"
#include "containerwriter.h"
#include "packer.h"
#include "signing.h"

#include "shared/chunker.h"
#include "shared/compressionhelper.h"
#include "shared/packedcontainer.h"
#include "shared/sha256.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>

#include <cinttypes>
#include <cmath>
#include <stdexcept>
#include <unistd.h>

namespace didorurpkg {

namespace {

const char* const USAGE = R"(Usage: didorur-pkg COMMAND [OPTIONS]

  pack --output DIR --version V [--executable REL] [--parameter P]... [--generation first|second]
       [--variant regular|preview|beta|test] [--assets ASSET_DIR --asset-version N]
       [--codec auto|lzma|deflate|raw | --variants CODEC,CODEC...] [--level 0-9] [--threads N]
       [--link-speed BITS] [--lzma-decode-rate MB] [--deflate-decode-rate MB] [--sign-key KEYFILE]
       SOURCE_DIR
      Cuts every file into content-defined pieces, writes each distinct piece once as a packed
      blob into DIR/chunks (blobs already there are reused) and writes DIR/package.json and,
      with --assets, DIR/assets.json. Pack a later version into the same DIR to reuse the blobs
      of unchanged pieces.
      --codec auto (the default) stores each piece as LZMA, deflate or RAW, whichever a player
      gets it with soonest: download at --link-speed (bits per second, K/M/G, default 100M)
      plus decoding at the player's rate in unpacked MB per second (--lzma-decode-rate, default
      150; --deflate-decode-rate, default 1400). Pack for fast links with --link-speed 1G.
      --variants lzma,deflate stores each piece in every listed codec whose blob is at least 2 %
      smaller than the faster-decoding ones; the launcher fetches one per piece, the one its
      link and decoders are ready for. The first listed codec kept is what older launchers fetch.
      --sign-key signs package.json (and assets.json) with the key in KEYFILE (see sign).

  config [--output FILE [--sign-key KEYFILE]] [--hints URL] [--funnel URL] [--hardware-survey URL]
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

  keygen KEYFILE
      Writes a new Ed25519 secret key to KEYFILE (mode 0600; an existing file is never
      overwritten) and prints its public key, the value players list in [SECURITY]
      publisherKeys, as the last line: "publisher key: <base64>". Keep KEYFILE secret.

  sign --key KEYFILE --type TYPE [--serial N] [--expires DAYS] DOCUMENT...
      Writes DOCUMENT.sig beside each DOCUMENT. TYPE: main-configuration, package, assets or
      hints. The serial (default: the current Unix time in seconds) must grow with every
      release of a document; players refuse a lower one than they accepted. --expires makes
      players refuse the downloaded document DAYS days from now (default: no expiry).

  unpack IN OUT
      Decodes one packed container; a file that is no container is copied unchanged.

  chunks [--average N] FILE
      Prints one line per content-defined piece: OFFSET LENGTH SHA256HEX (average 8388608).

  survey [--root DIR] [--no-monitors]
      Prints the hardware survey document this machine would send to the survey service.
)";

class TUsageError : public std::runtime_error
{
public:
    explicit TUsageError(const QString& message)
        : std::runtime_error(message.toStdString())
    {
    }
};

// "--option=value" becomes "--option" "value"; nothing after "--" is touched.
QStringList splitOptionValues(const QStringList& arguments)
{
    QStringList result;
    bool optionsEnded = false;
    for (const QString& argument : arguments) {
        const int equals = argument.indexOf(QLatin1Char('='));
        if (!optionsEnded && argument.startsWith(QLatin1String("--")) && equals > 2) {
            result << argument.left(equals) << argument.mid(equals + 1);
        } else {
            optionsEnded = optionsEnded || argument == QLatin1String("--");
            result << argument;
        }
    }
    return result;
}

// Walks options with values and positional arguments of one subcommand.
class TArguments
{
public:
    TArguments(const QStringList& arguments, const QString& command)
        : m_arguments(splitOptionValues(arguments))
        , m_command(command)
    {
    }

    bool atEnd() const { return m_index >= m_arguments.size(); }

    // Next token; sets `isOption` when it is an option name.
    QString next(bool& isOption)
    {
        const QString token = m_arguments.at(m_index++);
        if (!m_optionsEnded && token == QLatin1String("--")) {
            m_optionsEnded = true;
            isOption = false;
            return atEnd() ? QString() : m_arguments.at(m_index++);
        }
        isOption = !m_optionsEnded && token.startsWith(QLatin1String("--"));
        return token;
    }

    QString value(const QString& option)
    {
        if (atEnd()) {
            throw TUsageError(QStringLiteral("%1 needs a value.").arg(option));
        }
        return m_arguments.at(m_index++);
    }

    [[noreturn]] void unknown(const QString& option) const
    {
        throw TUsageError(QStringLiteral("Unknown option '%1' for %2.").arg(option, m_command));
    }

private:
    QStringList m_arguments;
    QString m_command;
    int m_index = 0;
    bool m_optionsEnded = false;
};

double parseRate(const QString& text, const QString& option)
{
    bool ok = false;
    const double rate = text.toDouble(&ok);
    if (!ok || !std::isfinite(rate) || rate <= 0.0) {
        throw TUsageError(QStringLiteral("%1 expects a positive number of MB per second, not '%2'.").arg(option, text));
    }
    return rate * 1e6;
}

int parseNumber(const QString& text, const QString& option, int minimum, int maximum)
{
    bool ok = false;
    const int number = text.toInt(&ok);
    if (!ok || number < minimum || number > maximum) {
        throw TUsageError(QStringLiteral("%1 expects a number from %2 to %3, not '%4'.").arg(option).arg(minimum).arg(maximum).arg(text));
    }
    return number;
}

QString formatBytes(std::uint64_t bytes)
{
    return QStringLiteral("%1 MiB").arg(static_cast<double>(bytes) / (1024.0 * 1024.0), 0, 'f', 1);
}

// One status line, redrawn in place at most five times a second.
class TProgressLine
{
public:
    explicit TProgressLine(std::FILE* err)
        : m_err(err)
        , m_enabled(isatty(fileno(err)) != 0)
    {
        m_clock.start();
    }

    void update(const TPackProgress& progress)
    {
        m_last = progress;
        m_pending = true;
        if (m_enabled && (m_lastDraw < 0 || m_clock.elapsed() - m_lastDraw >= 200)) {
            draw(progress);
        }
    }

    void finish()
    {
        if (m_enabled && m_pending) {
            draw(m_last);
        }
        if (m_enabled && m_lastDraw >= 0) {
            std::fputs("\n", m_err);
        }
    }

private:
    void draw(const TPackProgress& progress)
    {
        m_pending = false;
        m_lastDraw = m_clock.elapsed();
        const double seconds = std::max<double>(0.001, static_cast<double>(m_clock.elapsed()) / 1000.0);
        const double percent = progress.bytesTotal == 0
            ? 100.0
            : 100.0 * static_cast<double>(progress.bytesRead) / static_cast<double>(progress.bytesTotal);
        const QString line = QStringLiteral("\rread %1 % (%2 of %3, %4 MiB/s), %5 of %6 pieces packed: %7 blobs written, %8 reused ")
                                 .arg(percent, 0, 'f', 1)
                                 .arg(formatBytes(progress.bytesRead), formatBytes(progress.bytesTotal))
                                 .arg(static_cast<double>(progress.bytesRead) / (1024.0 * 1024.0) / seconds, 0, 'f', 1)
                                 .arg(progress.piecesDone)
                                 .arg(progress.piecesCut)
                                 .arg(progress.blobsWritten)
                                 .arg(progress.blobsReused);
        std::fputs(line.toLocal8Bit().constData(), m_err);
        std::fflush(m_err);
    }

    std::FILE* m_err;
    bool m_enabled;
    QElapsedTimer m_clock;
    qint64 m_lastDraw = -1;
    TPackProgress m_last;
    bool m_pending = false;
};

int runPack(const QStringList& arguments, std::FILE* out, std::FILE* err)
{
    TArguments args(arguments, QStringLiteral("pack"));
    TPackOptions options;
    QStringList positional;
    QStringList costOptions;
    QString signKeyFile;
    bool codecGiven = false;
    bool variantsGiven = false;
    while (!args.atEnd()) {
        bool isOption = false;
        const QString token = args.next(isOption);
        if (!isOption) {
            positional << token;
        } else if (token == QLatin1String("--output")) {
            options.outputDirectory = args.value(token);
        } else if (token == QLatin1String("--version")) {
            options.version = args.value(token);
        } else if (token == QLatin1String("--executable")) {
            options.executable = args.value(token);
        } else if (token == QLatin1String("--parameter")) {
            options.parameters << args.value(token);
        } else if (token == QLatin1String("--generation")) {
            options.generation = args.value(token);
        } else if (token == QLatin1String("--variant")) {
            options.variant = args.value(token);
        } else if (token == QLatin1String("--assets")) {
            options.assetDirectory = args.value(token);
        } else if (token == QLatin1String("--asset-version")) {
            options.assetVersion = args.value(token);
        } else if (token == QLatin1String("--codec")) {
            const QString name = args.value(token);
            const std::optional<ECodec> codec = codecFromName(name);
            if (!codec) {
                throw TUsageError(QStringLiteral("Unknown codec '%1' (auto, lzma, deflate, raw).").arg(name));
            }
            options.codec = *codec;
            codecGiven = true;
        } else if (token == QLatin1String("--variants")) {
            const QString list = args.value(token);
            options.variants.clear();
            for (const QString& name : list.split(QLatin1Char(','))) {
                const std::optional<ECodec> codec = codecFromName(name.trimmed());
                if (!codec || *codec == ECodec::Auto) {
                    throw TUsageError(QStringLiteral("Unknown codec '%1' in --variants (lzma, deflate, raw).").arg(name));
                }
                options.variants.push_back(*codec);
            }
            variantsGiven = true;
        } else if (token == QLatin1String("--link-speed")) {
            const QString text = args.value(token);
            const std::optional<double> speed = parseLinkSpeed(text);
            if (!speed) {
                throw TUsageError(QStringLiteral("--link-speed expects bits per second such as 100M or 1G, not '%1'.").arg(text));
            }
            options.costModel.linkBitsPerSecond = *speed;
            costOptions << token;
        } else if (token == QLatin1String("--lzma-decode-rate")) {
            options.costModel.lzmaDecodeBytesPerSecond = parseRate(args.value(token), token);
            costOptions << token;
        } else if (token == QLatin1String("--deflate-decode-rate")) {
            options.costModel.deflateDecodeBytesPerSecond = parseRate(args.value(token), token);
            costOptions << token;
        } else if (token == QLatin1String("--level")) {
            options.level = parseNumber(args.value(token), token, 0, 9);
        } else if (token == QLatin1String("--threads")) {
            options.threads = parseNumber(args.value(token), token, 1, 1024);
        } else if (token == QLatin1String("--sign-key")) {
            signKeyFile = args.value(token);
        } else {
            args.unknown(token);
        }
    }
    if (positional.size() != 1) {
        throw TUsageError(QStringLiteral("pack needs exactly one SOURCE_DIR."));
    }
    if (variantsGiven && codecGiven) {
        throw TUsageError(QStringLiteral("--variants and --codec do not go together."));
    }
    if (variantsGiven && !costOptions.isEmpty()) {
        // The launcher weighs the variants with what it measures; a reference link means nothing here.
        throw TUsageError(QStringLiteral("%1 only applies to --codec auto.").arg(costOptions.first()));
    }
    if (!costOptions.isEmpty() && options.codec != ECodec::Auto) {
        // A fixed codec ignores them; say so rather than let the publisher believe they count.
        throw TUsageError(QStringLiteral("%1 only applies to --codec auto.").arg(costOptions.first()));
    }
    if (options.outputDirectory.isEmpty() || options.version.isEmpty()) {
        throw TUsageError(QStringLiteral("pack needs --output DIR and --version V."));
    }
    options.sourceDirectory = positional.first();
    // A key that cannot sign is found before the packing, not after it.
    TSignOptions signOptions;
    if (!signKeyFile.isEmpty()) {
        signOptions.secretKeyPem = readSecretKey(signKeyFile);
    }
    TProgressLine progressLine(err);
    options.onProgress = [&](const TPackProgress& progress) { progressLine.update(progress); };
    TPackResult result;
    try {
        result = pack(options);
    } catch (...) {
        progressLine.finish();
        throw;
    }
    progressLine.finish();
    if (!signKeyFile.isEmpty()) {
        const QDir output(options.outputDirectory);
        signOptions.type = shared::EDocumentType::Package;
        signDocumentFile(output.filePath(QStringLiteral("package.json")), signOptions);
        if (!options.assetDirectory.isEmpty()) {
            signOptions.type = shared::EDocumentType::Assets;
            signDocumentFile(output.filePath(QStringLiteral("assets.json")), signOptions);
        }
    }
    std::fprintf(out,
                 "%d files, %d package chunks, %d asset chunks; %" PRIu64 " blobs written (%s), %" PRIu64
                 " reused; %s read\n"
                 "blobs written as LZMA: %" PRIu64 ", deflate: %" PRIu64 ", RAW: %" PRIu64 "\n",
                 result.files, result.packageChunks, result.assetChunks, result.blobsWritten,
                 formatBytes(result.bytesWritten).toUtf8().constData(), result.blobsReused,
                 formatBytes(result.bytesRead).toUtf8().constData(), result.blobsLzma, result.blobsDeflate,
                 result.blobsRaw);
    return EXIT_OK;
}

void writeFileAtomically(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        throw TPackError(QStringLiteral("Cannot write '%1': %2").arg(path, file.errorString()));
    }
}

int runConfig(const QStringList& arguments, std::FILE* out)
{
    QString output;
    QByteArray document;
    // --sign-key is the tool's, not the document's: taken out before the document options are read.
    QStringList documentArguments = splitOptionValues(arguments);
    QString signKeyFile;
    for (int i = 0; i < documentArguments.size(); ++i) {
        if (documentArguments.at(i) == QLatin1String("--")) {
            break;
        }
        if (documentArguments.at(i) == QLatin1String("--sign-key")) {
            if (i + 1 >= documentArguments.size()) {
                throw TUsageError(QStringLiteral("--sign-key needs a value."));
            }
            signKeyFile = documentArguments.at(i + 1);
            documentArguments.erase(documentArguments.begin() + i, documentArguments.begin() + i + 2);
            --i;
        }
    }
    try {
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
        signOptions.secretKeyPem = readSecretKey(signKeyFile);
        signOptions.type = shared::EDocumentType::MainConfiguration;
    }
    if (toStandardOutput) {
        std::fwrite(document.constData(), 1, static_cast<std::size_t>(document.size()), out);
    } else {
        writeFileAtomically(output, document);
        if (!signKeyFile.isEmpty()) {
            signDocumentFile(output, signOptions);
        }
    }
    return EXIT_OK;
}

int runKeygen(const QStringList& arguments, std::FILE* out)
{
    TArguments args(arguments, QStringLiteral("keygen"));
    QStringList positional;
    while (!args.atEnd()) {
        bool isOption = false;
        const QString token = args.next(isOption);
        if (isOption) {
            args.unknown(token);
        }
        positional << token;
    }
    if (positional.size() != 1) {
        throw TUsageError(QStringLiteral("keygen needs exactly one KEYFILE."));
    }
    const QString publicKey = generateKeyFile(positional.first());
    std::fprintf(out, "secret key written to %s (keep it secret)\npublisher key: %s\n",
                 positional.first().toLocal8Bit().constData(), publicKey.toLatin1().constData());
    return EXIT_OK;
}

int runSign(const QStringList& arguments)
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
                throw TUsageError(QStringLiteral("--serial expects a whole number from 0 to 2^53-1, not '%1'.").arg(text));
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

int runUnpack(const QStringList& arguments)
{
    TArguments args(arguments, QStringLiteral("unpack"));
    QStringList positional;
    while (!args.atEnd()) {
        bool isOption = false;
        const QString token = args.next(isOption);
        if (isOption) {
            args.unknown(token);
        }
        positional << token;
    }
    if (positional.size() != 2) {
        throw TUsageError(QStringLiteral("unpack needs IN and OUT."));
    }
    QFile input(positional.at(0));
    if (!input.open(QIODevice::ReadOnly)) {
        throw TPackError(QStringLiteral("Cannot read '%1': %2").arg(input.fileName(), input.errorString()));
    }
    const QByteArray bytes = input.readAll();
    if (input.error() != QFileDevice::NoError) {
        throw TPackError(QStringLiteral("Cannot read '%1': %2").arg(input.fileName(), input.errorString()));
    }
    writeFileAtomically(positional.at(1), shared::TCompressionHelper::DecompressLZMAByteArrayWithExceptionOnError(bytes));
    return EXIT_OK;
}

int runChunks(const QStringList& arguments, std::FILE* out)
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
    try {
        listChunks(positional.first(), average, out);
    } catch (const std::invalid_argument& error) {
        throw TUsageError(QStringLiteral("--average: %1").arg(QString::fromUtf8(error.what())));
    }
    return EXIT_OK;
}

} // namespace

int runCommandLine(const QStringList& arguments, std::FILE* out, std::FILE* err)
{
    if (arguments.isEmpty() || arguments.first() == QLatin1String("--help") || arguments.first() == QLatin1String("-h")
        || arguments.first() == QLatin1String("help")) {
        std::fputs(USAGE, arguments.isEmpty() ? err : out);
        return arguments.isEmpty() ? EXIT_USAGE : EXIT_OK;
    }
    const QString command = arguments.first();
    const QStringList rest = arguments.mid(1);
    int status = EXIT_OK;
    try {
        if (command == QLatin1String("pack")) {
            status = runPack(rest, out, err);
        } else if (command == QLatin1String("config")) {
            status = runConfig(rest, out);
        } else if (command == QLatin1String("unpack")) {
            status = runUnpack(rest);
        } else if (command == QLatin1String("chunks")) {
            status = runChunks(rest, out);
        } else if (command == QLatin1String("keygen")) {
            status = runKeygen(rest, out);
        } else if (command == QLatin1String("sign")) {
            status = runSign(rest);
        } else {
            throw TUsageError(QStringLiteral("Unknown command '%1'.").arg(command));
        }
    } catch (const TUsageError& error) {
        std::fprintf(err, "didorur-pkg: %s\nRun 'didorur-pkg --help' for the usage.\n", error.what());
        return EXIT_USAGE;
    } catch (const std::exception& error) {
        std::fprintf(err, "didorur-pkg: %s\n", error.what());
        return EXIT_FAILED;
    }
    if (std::fflush(out) != 0 || std::ferror(out)) {
        std::fprintf(err, "didorur-pkg: could not write the output\n");
        return EXIT_FAILED;
    }
    return status;
}

} // namespace didorurpkg
