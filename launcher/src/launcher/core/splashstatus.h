// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The line the splash screen shows once a start has waited long enough for a player to wonder
// what it waits for.

#include <QString>

#include <chrono>

namespace vessa::launcher {

// What the start waits for.
enum class EStartStage
{
    // The main configuration from the update server (or its time-out and the backup).
    MainConfiguration,
    // The package and asset documents of every package.
    PackageDocuments,
    // The launcher's own update.
    LauncherUpdate,
};

// How long a start may wait silently.
constexpr std::chrono::milliseconds SPLASH_STATUS_DELAY{2000};

// Empty before SPLASH_STATUS_DELAY, then what the start waits for, with the seconds waited once
// they pass ten (a silent server makes the player wait up to the configuration's time-out).
QString splashStatusText(EStartStage stage, std::chrono::milliseconds waited);

} // namespace vessa::launcher
