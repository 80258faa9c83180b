// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/ui/packageprogress.h"

#include "launcher/install/timeleftestimate.h"

#include <QCoreApplication>

#include <algorithm>

#include <cmath>

namespace vessa::launcher {

namespace {

// The tile's texts share its catalogue context.
QString tileText(const char* text)
{
    // The context must match the one in the QT_TRANSLATE_NOOP marks below, letter for letter;
    // otherwise the lookup fails and the English source text is shown.
    return QCoreApplication::translate("vessa::launcher::TClientPackageLayoutItem", text);
}

} // namespace

int progressBarValue(TFileSize done, TFileSize total)
{
    if (total == 0 || done >= total)
        return PROGRESS_BAR_STEPS;
    const float share = static_cast<float>(done) / static_cast<float>(total);
    // One third gives 3333. Close to the end, rounding can fill the bar early: 999999999 of
    // 1000000000 bytes already gives 10000, while percentText() still says 99 %.
    const int value = static_cast<int>(std::lround(share * static_cast<float>(PROGRESS_BAR_STEPS)));
    return qBound(0, value, PROGRESS_BAR_STEPS);
}

QString progressMegabytesText(TFileSize done, TFileSize total)
{
    return QStringLiteral("%1/%2 MB")
        .arg(static_cast<double>(done) / 1000000.0, 0, 'f', 1)
        .arg(static_cast<double>(total) / 1000000.0, 0, 'f', 1);
}

QString formatDownloadSpeedText(unsigned long long bytesPerSecond)
{
    const double speed = static_cast<double>(bytesPerSecond);
    // The comparisons are strict and the divisors decimal, so a value on a threshold stays in the
    // smaller unit: 1048576 reads "1048.6 KB/s", 1048577 reads "1.0 MB/s", and 1024 is still "1024
    // B/s".
    if (bytesPerSecond > 1073741824ULL)
        return QStringLiteral("%1 GB/s").arg(speed / 1000000000.0, 0, 'f', 1);
    if (bytesPerSecond > 1048576ULL)
        return QStringLiteral("%1 MB/s").arg(speed / 1000000.0, 0, 'f', 1);
    if (bytesPerSecond > 1024ULL)
        return QStringLiteral("%1 KB/s").arg(speed / 1000.0, 0, 'f', 1);
    return QStringLiteral("%1 B/s").arg(bytesPerSecond);
}

QString downloadToolTipText(std::optional<shared::TMilliseconds> timeLeft, TFileSize reused, TFileSize downloaded)
{
    return tileText(QT_TRANSLATE_NOOP("vessa::launcher::TClientPackageLayoutItem",
                                      "%1\n%2 MB reused from disk, %3 MB downloaded"))
        .arg(formatTimeLeft(timeLeft))
        .arg(static_cast<double>(reused) / 1000000.0, 0, 'f', 1)
        .arg(static_cast<double>(downloaded) / 1000000.0, 0, 'f', 1);
}

QString percentText(TFileSize done, TFileSize total)
{
    // Unlike progressBarValue(), which gives a full bar for a total of 0, the text reads zero
    // here.
    if (total == 0)
        return QStringLiteral("0 %");
    if (done >= total)
        return QStringLiteral("100 %");
    // The cast cuts the fraction off: 999 of 1000 is 99.9 and shows as 99.
    const auto percent = static_cast<int>((static_cast<long double>(done) * 100.0L) / static_cast<long double>(total));
    // The cap holds even if rounding with very large byte counts lifts the quotient to 100.
    return QStringLiteral("%1 %").arg(std::min(percent, 99));
}

QString speedAndTimeLeftText(unsigned long long bytesPerSecond, std::optional<shared::TMilliseconds> timeLeft)
{
    return formatDownloadSpeedText(bytesPerSecond) + QStringLiteral(" \u00b7 ") + formatTimeLeft(timeLeft);
}

QString formatSize(TFileSize bytes)
{
    const double value = static_cast<double>(bytes);
    // Unlike the speed text, the limits are decimal and inclusive: 999 is "999 B", 1000 is "1.0
    // KB". The unit is chosen before rounding, so 999960 reads "1000.0 KB".
    if (bytes >= 1000000000ULL)
        return QStringLiteral("%1 GB").arg(value / 1e9, 0, 'f', 1);
    if (bytes >= 1000000ULL)
        return QStringLiteral("%1 MB").arg(value / 1e6, 0, 'f', 1);
    if (bytes >= 1000ULL)
        return QStringLiteral("%1 KB").arg(value / 1e3, 0, 'f', 1);
    return QStringLiteral("%1 B").arg(bytes);
}

QString installSizeLine(const TInstallEstimate& estimate)
{
    // Has to come first, because the lines below dereference freeBytes.
    if (!estimate.freeBytes)
        return formatSize(estimate.downloadBytes);
    // The shortage is stated with the size on disk, which is what fits() compares; the normal line
    // shows the download size instead.
    if (!estimate.fits())
        return tileText(QT_TRANSLATE_NOOP("vessa::launcher::TClientPackageLayoutItem", "Needs %1, %2 free"))
            .arg(formatSize(estimate.diskBytes), formatSize(*estimate.freeBytes));
    return tileText(QT_TRANSLATE_NOOP("vessa::launcher::TClientPackageLayoutItem", "%1 \u00b7 %2 free"))
        .arg(formatSize(estimate.downloadBytes), formatSize(*estimate.freeBytes));
}

QString downloadButtonToolTip(const TInstallEstimate& estimate)
{
    QString text = tileText(QT_TRANSLATE_NOOP("vessa::launcher::TClientPackageLayoutItem", "Download %1 (%2 on disk)"))
                       .arg(formatSize(estimate.downloadBytes), formatSize(estimate.diskBytes));
    // Returning here guarantees that freeBytes holds a value in the rest of the function.
    if (!estimate.freeBytes)
        return text + QLatin1Char('\n')
               + tileText(
                   QT_TRANSLATE_NOOP("vessa::launcher::TClientPackageLayoutItem", "Free space on the disk unknown"));
    text += QLatin1Char('\n')
            + tileText(QT_TRANSLATE_NOOP("vessa::launcher::TClientPackageLayoutItem", "%1 free on the disk"))
                  .arg(formatSize(*estimate.freeBytes));
    // When fits() is false the free space is below the disk size, so the difference is above zero:
    // 312.4 MB needed with 100.0 MB free asks for 212.4 MB more.
    if (!estimate.fits())
        text += QLatin1Char('\n')
                + tileText(QT_TRANSLATE_NOOP("vessa::launcher::TClientPackageLayoutItem",
                                             "Not enough free space: free %1 more before you start."))
                      .arg(formatSize(estimate.diskBytes - *estimate.freeBytes));
    return text;
}

} // namespace vessa::launcher
