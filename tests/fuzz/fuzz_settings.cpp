// SPDX-License-Identifier: GPL-3.0-or-later
// A settings file beside the launcher replaces the compiled-in one; whatever it holds, reading
// it must give usable values.
#include "fuzzsupport.h"

#include "launcher/config/launchersettings.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::silenceQtMessages();
    static QTemporaryDir folder;
    static quint64 counter = 0;
    FUZZ_CHECK(folder.isValid());
    // A new name each time: the settings reader caches files by path.
    const QString path = folder.filePath(QStringLiteral("launchersettings-%1.ini").arg(++counter));
    {
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly));
        FUZZ_CHECK(file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size))
                   == static_cast<qint64>(size));
    }
    {
        const vessa::launcher::TLauncherSettings settings(path);
        (void)settings.configurationUrl().toString();
        (void)settings.cdnDiagnosticsTraceUrl().isValid();
        (void)settings.packageSubdirectoryName();
        (void)settings.installedPackageMarker();
        (void)settings.chunkTransportTimeOut();
        (void)settings.retries();
        (void)settings.ipV4ProbePrimary();
    }
    // Reading never writes.
    FUZZ_CHECK(QFileInfo(path).size() == static_cast<qint64>(size));
    QFile::remove(path);
    return 0;
}
