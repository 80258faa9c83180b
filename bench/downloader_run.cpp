// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the launcher's chunk downloader over every file of a package served over HTTP and prints
// one line: unpacked bytes, seconds, the CPU seconds of all its threads, unpacked MB/s, peak resident
// memory and the outcome.
//
// Usage: downloader_run PACKAGE_JSON BASE_URL OUT_DIR [--concurrency N] [--max-cached N]
// PACKAGE_JSON is the package document on disk, BASE_URL the URL of its folder on the server.

#include "launcher/config/launcherfilesystemhelper.h"
#include "launcher/config/packageconfigurationreader.h"
#include "launcher/install/packagefiledownloader.h"
#include "shared/downloadpool.h"
#include "shared/launcherutils.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

#include <sys/resource.h>

using namespace vessa::launcher;

namespace {

// Times one complete download of a package. The package document becomes a list of files with
// their chunks requested, a throwaway settings file carries the options, and the pool and the
// downloader are built on both. The Qt event loop then runs until the completed or the failed
// signal ends it, and the figures are printed whichever it was. The exit code is 0 for a finished
// download, 1 for a failure and 2 for wrong arguments.
void quietMessages(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    // The per-chunk info records would measure the terminal, not the downloader.
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    std::fprintf(stderr, "%s\n", qPrintable(message));
}

// Returns the exit code, so that main can end with the call itself.
int usage()
{
    std::fprintf(stderr, "usage: downloader_run PACKAGE_JSON BASE_URL OUT_DIR [--concurrency N] [--max-cached N]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(quietMessages);

    QStringList arguments = app.arguments().mid(1);
    int concurrency = 10;
    int maxCached = 100;
    QStringList positional;
    for (int i = 0; i < arguments.size(); ++i) {
        // An option at the very end has no value and lands among the positional arguments: "DOC
        // URL DIR --max-cached" gives four of them and is refused below.
        if (arguments[i] == QLatin1String("--concurrency") && i + 1 < arguments.size())
            concurrency = arguments[++i].toInt();
        else if (arguments[i] == QLatin1String("--max-cached") && i + 1 < arguments.size())
            maxCached = arguments[++i].toInt();
        else
            positional << arguments[i];
    }
    // toInt() gives 0 for text that is no number, so such a concurrency is refused here too.
    if (positional.size() != 3 || concurrency < 1)
        return usage();

    QFile document(positional[0]);
    if (!document.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(positional[0]));
        return 1;
    }
    QUrl baseUrl(positional[1]);
    // URL resolution drops the last segment of a base that has no final slash: "chunks/a" against
    // "/pkg" gives "/chunks/a", against "/pkg/" it gives "/pkg/chunks/a".
    if (!baseUrl.path().endsWith('/'))
        baseUrl.setPath(baseUrl.path() + '/');
    const TPackageConfigurationReader reader(document.readAll(), QByteArray(), baseUrl, baseUrl);
    if (!reader.initializedSuccessfully()) {
        std::fprintf(stderr, "package document not readable\n");
        return 1;
    }

    TFileToDownloadVector files;
    for (const TFileInPackage& file : reader.containedFiles()) {
        // Each chunk index of the file is requested, so the run fetches the files whole, as a
        // first installation would.
        TFileToDownload entry(TChunkedFileInPackage(file, reader.containedChunks()));
        for (std::size_t i = 0; i < entry.fileData().chunks().size(); ++i)
            entry.addChunk(static_cast<int>(i));
        files.push_back(entry);
    }

    // The settings the run reads; IPv4 mode off keeps every request on loopback.
    QTemporaryDir settingsDir;
    {
        // The scope closes the file, so its content is on disk before the helper is created.
        QFile settings(settingsDir.filePath(QStringLiteral("launchersettings.ini")));
        if (!settings.open(QIODevice::WriteOnly))
            return 1;
        settings.write(QStringLiteral("[OPTIONS]\nmaxCachedChunks=%1\nmaxConcurrentDownloads=%2\nipV4Mode=false\n"
                                      "chunkTransportTimeOut=60000\nretries=2\n")
                           .arg(maxCached)
                           .arg(concurrency)
                           .toUtf8());
    }
    // The path names a launcher beside the settings file; no such program is created.
    auto pHelper = std::make_shared<TLauncherFilesystemHelper>(settingsDir.filePath(QStringLiteral("launcher")));
    shared::TLauncherUtils::setIpV4Mode(false);

    auto pManager = std::make_shared<QNetworkAccessManager>();
    auto pPool = std::make_shared<shared::TDownloadPool>(
        concurrency, std::make_shared<shared::QNetworkAccessManagerWrapper>(pManager), nullptr, false);
    TPackageFileDownloader downloader(pPool, pHelper);
    downloader.setDownloadDirectory(QDir(positional[2]));
    downloader.submitFiles(files);

    QString outcome = QStringLiteral("ok");
    QObject::connect(&downloader, &TPackageFileDownloader::downloadCompleted, &app, &QCoreApplication::quit);
    QObject::connect(&downloader, &TPackageFileDownloader::downloadFailed, &app, [&](EPackageDownloaderError reason) {
        // The number is the value of the error enumerator. The string is captured by reference and
        // outlives the event loop.
        outcome = QStringLiteral("failed-%1").arg(static_cast<int>(reason));
        app.quit();
    });

    // getrusage counts from the start of the process, so this snapshot is subtracted later to
    // leave out parsing the document and the setup.
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    QElapsedTimer timer;
    timer.start();
    downloader.startDownload();
    app.exec();
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // User plus system time: 3 s and 1 s with 500000 and 250000 microseconds give 4.75.
    const auto cpuOf = [](const rusage& value) {
        return static_cast<double>(value.ru_utime.tv_sec + value.ru_stime.tv_sec)
               + static_cast<double>(value.ru_utime.tv_usec + value.ru_stime.tv_usec) / 1e6;
    };
    const double written = static_cast<double>(downloader.writtenSizeInBytes());
    // The rate is in units of 10^6 bytes, the memory in MiB: Linux reports ru_maxrss in KiB. That
    // peak covers the whole process, not just the download.
    std::printf("unpacked_bytes=%.0f packed_bytes=%llu chunks=%zu seconds=%.3f cpu_seconds=%.3f unpacked_mb_per_s=%.1f "
                "peak_rss_mib=%.1f result=%s\n",
                written, static_cast<unsigned long long>(downloader.totalSizeToDownloadInBytes()),
                downloader.chunksToDownload().size(), seconds, cpuOf(usage) - cpuOf(before), written / 1e6 / seconds,
                static_cast<double>(usage.ru_maxrss) / 1024.0, qPrintable(outcome));
    return outcome == QLatin1String("ok") ? 0 : 1;
}
