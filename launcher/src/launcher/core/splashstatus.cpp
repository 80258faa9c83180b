// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/core/splashstatus.h"

#include <QCoreApplication>

namespace vessa::launcher {

// Builds the splash line from the stage and the time waited. It keeps no state, so the counter
// advances only when the caller asks again with a longer wait.
QString splashStatusText(EStartStage stage, std::chrono::milliseconds waited)
{
    // At exactly the delay the text already shows.
    if (waited < SPLASH_STATUS_DELAY)
        return QString();
    QString text;
    switch (stage) {
    case EStartStage::MainConfiguration:
        text = QCoreApplication::translate("vessa::launcher::TLauncherApplication", "Contacting the update server...");
        break;
    case EStartStage::PackageDocuments:
        text = QCoreApplication::translate("vessa::launcher::TLauncherApplication", "Checking for game updates...");
        break;
    case EStartStage::LauncherUpdate:
        text = QCoreApplication::translate("vessa::launcher::TLauncherApplication", "Updating the launcher...");
        break;
    }
    // The cast cuts off fractions: 9999 ms counts as 9 and shows no counter, 10000 ms adds "(10
    // s)".
    const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(waited).count();
    if (seconds >= 10)
        text += QLatin1Char(' ')
                + QCoreApplication::translate("vessa::launcher::TLauncherApplication", "(%1 s)").arg(seconds);
    return text;
}

} // namespace vessa::launcher
