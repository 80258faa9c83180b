// SPDX-License-Identifier: GPL-3.0-or-later
#include "arguments.h"
#include "commandline.h"
#include "commands.h"
#include "codecchoice.h"
#include "packer.h"
#include "signing.h"

#include <QDir>
#include <QElapsedTimer>

#include <cinttypes>
#include <unistd.h>

namespace didorurpkg {

namespace {

// Turns the pack command line into TPackOptions, runs pack() with them and prints the resulting
// counts. The parsing loop collects values and rejects malformed ones; conflicts between options
// are checked after it, so the order of options does not matter. The signing key is read next,
// then pack() runs while its callback redraws a status line, and the JSON documents are signed
// last, once they exist. Failures leave as exceptions, so the summary appears only after every
// step has succeeded.
const char* const USAGE =
    R"(  pack --output DIR --version V [--executable REL] [--parameter P]... [--generation first|second]
       [--variant regular|preview|beta|test] [--assets ASSET_DIR --asset-version N]
       [--codec auto|lzma|deflate|raw | --variants CODEC,CODEC...] [--level 0-9] [--threads N]
       [--link-speed BITS] [--lzma-decode-rate MB] [--deflate-decode-rate MB] [--sign-key KEYFILE]
       SOURCE_DIR
      Cuts every file into content-defined pieces, writes each distinct piece once as a packed
      blob into DIR/chunks (blobs already there are reused) and writes DIR/package.json and,
      with --assets, DIR/assets.json. Pack a later version into the same DIR to reuse the blobs
      of unchanged pieces.
      --variants lzma,deflate (the default) stores each piece in every listed codec whose blob
      is at least 2 % smaller than the faster-decoding ones; the launcher fetches one per piece,
      the one its link and decoders are ready for. The first listed codec kept is what older
      launchers fetch.
      --codec auto stores each piece once, as LZMA, deflate or RAW, whichever a player gets it
      with soonest: download at --link-speed (bits per second, K/M/G, default 100M) plus
      decoding at the player's rate in unpacked MB per second (--lzma-decode-rate, default 150;
      --deflate-decode-rate, default 1400); any of these three options alone means --codec auto.
      Pack for fast links with --link-speed 1G.
      --sign-key signs package.json (and assets.json) with the key in KEYFILE (see sign).

)";

// One status line, redrawn in place at most five times a second.
class TProgressLine
{
public:
    // Drawing is enabled only when err is a terminal, so a log file or pipe does not fill up with
    // carriage returns and redrawn lines. The clock starts here, which makes the displayed speed
    // an average since construction.
    explicit TProgressLine(std::FILE* err)
        : m_err(err)
        , m_enabled(isatty(fileno(err)) != 0)
    {
        m_clock.start();
    }

    // Stores every report, drawn or not, because finish() needs the newest one. The first report
    // is drawn at once; after a draw at 1000 ms, one at 1150 ms is only stored and one at 1200 ms
    // is drawn. The members have no lock, so calls must not overlap.
    void update(const TPackProgress& progress)
    {
        m_last = progress;
        m_pending = true;
        if (m_enabled && (m_lastDraw < 0 || m_clock.elapsed() - m_lastDraw >= 200)) {
            draw(progress);
        }
    }

    // Shows the last report if the 200 ms limit held it back, so the final numbers stay on screen,
    // then ends the line that draw() left open. If nothing was ever drawn, no newline is written.
    // Each further call would add a blank line, so runPack() calls it once on either path.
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
        // Cleared so that finish() does not repeat a report that is already on screen.
        m_pending = false;
        m_lastDraw = m_clock.elapsed();
        // The floor of one millisecond avoids a division by zero when the first report arrives
        // immediately.
        const double seconds = std::max<double>(0.001, static_cast<double>(m_clock.elapsed()) / 1000.0);
        // A total of zero shows as 100 % instead of dividing by zero; otherwise 50 of 200 bytes
        // gives 25.0.
        const double percent = progress.bytesTotal == 0 ? 100.0
                                                        : 100.0 * static_cast<double>(progress.bytesRead)
                                                              / static_cast<double>(progress.bytesTotal);
        // The leading carriage return moves back to the first column so the new text overwrites
        // the old. Each arg() call fills the lowest numbered placeholder left, so the calls must
        // follow the order of the numbers; the call with two strings fills %2 and %3 together.
        const QString line =
            QStringLiteral("\rread %1 % (%2 of %3, %4 MiB/s), %5 of %6 pieces packed: %7 blobs written, %8 reused ")
                .arg(percent, 0, 'f', 1)
                .arg(formatBytes(progress.bytesRead), formatBytes(progress.bytesTotal))
                .arg(static_cast<double>(progress.bytesRead) / (1024.0 * 1024.0) / seconds, 0, 'f', 1)
                .arg(progress.piecesDone)
                .arg(progress.piecesCut)
                .arg(progress.blobsWritten)
                .arg(progress.blobsReused);
        std::fputs(line.toLocal8Bit().constData(), m_err);
        // The text has no newline, so a buffered stream could hold it back without this flush.
        std::fflush(m_err);
    }

    // Not owned: the caller keeps the stream open for as long as this object is used.
    std::FILE* m_err;
    bool m_enabled;
    QElapsedTimer m_clock;
    // Milliseconds on m_clock at the last draw; -1 means nothing has been drawn yet.
    qint64 m_lastDraw = -1;
    TPackProgress m_last;
    // True while m_last holds a report that has not been drawn.
    bool m_pending = false;
};

int runPack(const QStringList& arguments, std::FILE* out, std::FILE* err)
{
    TArguments args(arguments, QStringLiteral("pack"));
    TPackOptions options;
    QStringList positional;
    // The cost options in the order typed: the first is quoted in error messages, and an empty
    // list means none was given.
    QStringList costOptions;
    QString signKeyFile;
    // Kept apart from the values so that an explicit "--codec auto" can be told from no choice at
    // all, which selects variants instead.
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
            // Repeated uses add up here, whereas a repeated single-value option such as --version
            // keeps only its last value.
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
            // A second --variants replaces the earlier list instead of extending it.
            options.variants.clear();
            for (const QString& name : list.split(QLatin1Char(','))) {
                const std::optional<ECodec> codec = codecFromName(name.trimmed());
                // Auto is a way of choosing a codec, not one a blob can be stored in, so it is
                // refused here although --codec accepts it. Names are trimmed first, so "lzma,
                // deflate" in quotes works.
                if (!codec || *codec == ECodec::Auto) {
                    throw TUsageError(
                        QStringLiteral("Unknown codec '%1' in --variants (lzma, deflate, raw).").arg(name));
                }
                options.variants.push_back(*codec);
            }
            variantsGiven = true;
        } else if (token == QLatin1String("--link-speed")) {
            const QString text = args.value(token);
            const std::optional<double> speed = parseLinkSpeed(text);
            if (!speed) {
                throw TUsageError(
                    QStringLiteral("--link-speed expects bits per second such as 100M or 1G, not '%1'.").arg(text));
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
    // "--codec lzma --link-speed 1G" stops here. "--link-speed 1G" alone relies on options.codec
    // starting out as Auto.
    if (!costOptions.isEmpty() && options.codec != ECodec::Auto) {
        // A fixed codec ignores them; say so rather than let the publisher believe they count.
        throw TUsageError(QStringLiteral("%1 only applies to --codec auto.").arg(costOptions.first()));
    }
    if (options.outputDirectory.isEmpty() || options.version.isEmpty()) {
        throw TUsageError(QStringLiteral("pack needs --output DIR and --version V."));
    }
    // Nothing chosen: the launcher picks each piece's encoding for its own link and decoders.
    // The options of --codec auto (a reference link, decode rates) still mean --codec auto.
    if (!codecGiven && !variantsGiven && costOptions.isEmpty()) {
        // The order matters: older launchers fetch the first listed codec that was kept, so LZMA
        // comes before deflate.
        options.variants = {ECodec::Lzma, ECodec::Deflate};
    }
    options.sourceDirectory = positional.first();
    // A key that cannot sign is found before the packing, not after it.
    TSignOptions signOptions;
    if (!signKeyFile.isEmpty()) {
        signOptions.secretKeyPem = readSecretKey(signKeyFile);
    }
    TProgressLine progressLine(err);
    // The callback refers to the local progressLine, so it must not be called after this function
    // has ended.
    options.onProgress = [&](const TPackProgress& progress) { progressLine.update(progress); };
    TPackResult result;
    try {
        result = pack(options);
    } catch (...) {
        // Ends the status line before the exception travels on, so that an error message printed
        // later starts on its own line.
        progressLine.finish();
        throw;
    }
    progressLine.finish();
    if (!signKeyFile.isEmpty()) {
        const QDir output(options.outputDirectory);
        // One TSignOptions serves both documents with the same key, so the type has to be set
        // before each signDocumentFile() call.
        signOptions.type = shared::EDocumentType::Package;
        signDocumentFile(output.filePath(QStringLiteral("package.json")), signOptions);
        // The assets document is written only with --assets, so it is signed only then.
        if (!options.assetDirectory.isEmpty()) {
            signOptions.type = shared::EDocumentType::Assets;
            signDocumentFile(output.filePath(QStringLiteral("assets.json")), signOptions);
        }
    }
    // The summary goes to out while progress went to err, so redirected standard output holds just
    // these two lines. The temporary byte arrays behind constData() live until the whole call has
    // ended.
    std::fprintf(
        out,
        "%d files, %d package chunks, %d asset chunks; %" PRIu64 " blobs written (%s), %" PRIu64 " reused; %s read\n"
        "blobs written as LZMA: %" PRIu64 ", deflate: %" PRIu64 ", RAW: %" PRIu64 "\n",
        result.files, result.packageChunks, result.assetChunks, result.blobsWritten,
        formatBytes(result.bytesWritten).toUtf8().constData(), result.blobsReused,
        formatBytes(result.bytesRead).toUtf8().constData(), result.blobsLzma, result.blobsDeflate, result.blobsRaw);
    return EXIT_OK;
}

} // namespace

// USAGE and runPack() are private to this file, so this entry is how the rest of the tool reaches
// them.
const TCommand PACK_COMMAND = {"pack", USAGE, runPack, nullptr};

} // namespace didorurpkg
