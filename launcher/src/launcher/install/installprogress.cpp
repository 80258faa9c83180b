// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/install/installprogress.h"

#include "launcher/config/packageconfigurationreader.h"
#include "shared/filesystemhelper.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vessa::launcher {

namespace {

// Works out how much of a package is in place, merges a run's report into the figures shown so
// far, and keeps those figures as a small JSON file in the staging folder. advanceProgress()
// touches no file: it takes the old and the new figures and returns the ones to show.
// readPartialState() and writePartialState() share the path from statePath() and the same four
// keys, so a key changed in one must change in the other.
constexpr qint64 MAX_STATE_BYTES = 4096;

QString statePath(const QDir& installation)
{
    return installation.absoluteFilePath(stagingFolderName() + QStringLiteral("/state.json"));
}

} // namespace

double TInstallProgress::fraction() const
{
    if (packageSize == 0)
        return 0.0;
    return static_cast<double>(std::min(bytesInPlace, packageSize)) / static_cast<double>(packageSize);
}

int TInstallProgress::percent() const
{
    if (packageSize == 0)
        return 0;
    // Decided on whole bytes, so 100 appears only once everything is in place. Below that, 999 of
    // 1000 bytes gives floor(99.9) = 99, and the cap of 99 catches a quotient that rounds up to
    // 1.0 for a huge package.
    if (bytesInPlace >= packageSize)
        return 100;
    return std::min(99, static_cast<int>(std::floor(fraction() * 100.0)));
}

bool TInstallProgress::operator==(const TInstallProgress& other) const
{
    return bytesInPlace == other.bytesInPlace && packageSize == other.packageSize
           && targetVersion == other.targetVersion && paused == other.paused;
}

TInstallProgress advanceProgress(const TInstallProgress& shown, const TInstallProgress& reported)
{
    TInstallProgress next = shown;
    next.paused = reported.paused;
    if (reported.packageSize == 0)
        return next;
    // A changed size counts as another package even for the same version, as the old byte count
    // means nothing against a new total.
    if (reported.targetVersion != shown.targetVersion || reported.packageSize != shown.packageSize) {
        next = reported;
        next.bytesInPlace = std::min(reported.bytesInPlace, reported.packageSize);
        return next;
    }
    // With 600 of 1000 bytes shown, a report of 200 keeps 600 and a report of 700 moves to 700.
    next.bytesInPlace = std::min(std::max(shown.bytesInPlace, reported.bytesInPlace), reported.packageSize);
    return next;
}

std::optional<TInstallProgress> readPartialState(const QDir& installation)
{
    QFile file(statePath(installation));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Asks for one byte above the limit, which tells a file of exactly 4096 bytes from a longer
    // one.
    const QByteArray bytes = file.read(MAX_STATE_BYTES + 1);
    if (bytes.size() > MAX_STATE_BYTES)
        return std::nullopt;
    const QJsonObject object = QJsonDocument::fromJson(bytes).object();
    const auto number = [&object](const char* key) -> TFileSize {
        const double value = object.value(QLatin1String(key)).toDouble(-1);
        // A missing, non-numeric or negative value becomes 0. The upper bound lies just below
        // 2^53, up to which a double holds every whole number exactly, and it keeps the cast in
        // range.
        return value >= 0 && value < 9.0e15 ? static_cast<TFileSize>(value) : 0;
    };
    TInstallProgress progress;
    progress.packageSize = number("packagesize");
    progress.bytesInPlace = std::min(number("bytesinplace"), progress.packageSize);
    progress.targetVersion = object.value(QStringLiteral("version")).toString();
    progress.paused = object.value(QStringLiteral("paused")).toBool(false);
    return progress;
}

void writePartialState(const QDir& installation, const TInstallProgress& progress)
{
    const QString path = statePath(installation);
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        throw std::runtime_error(
            QStringLiteral("I/O error on file '%1': couldn't create folder").arg(path).toStdString());
    const QJsonObject object{{QStringLiteral("packagesize"), static_cast<double>(progress.packageSize)},
                             {QStringLiteral("bytesinplace"), static_cast<double>(progress.bytesInPlace)},
                             {QStringLiteral("version"), progress.targetVersion},
                             {QStringLiteral("paused"), progress.paused}};
    // QSaveFile replaces the old state only in commit(), so a write cut short leaves the previous
    // file whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(object).toJson(QJsonDocument::Compact)) < 0
        || !file.commit())
        shared::throwRuntimeError(file, QStringLiteral("couldn't write file"));
}

} // namespace vessa::launcher
