// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Whether the end of an installation, update or verification is worth a desktop notification,
// and what it says. The player who watches the window sees the tile change; one who turned to
// something else while a long download ran is told on the desktop.

#include <QString>

#include <optional>

namespace vessa::launcher {

struct TRunFinishedFacts
{
    QString packageName;
    bool windowActive = false; // the launcher's window has the focus
    bool succeeded = false;
    bool paused = false; // the player paused it: no news
    bool verificationRun = false;
    bool clientStarting = false; // the launcher starts the game right away and ends
};

struct TDesktopNotice
{
    QString title;
    QString body;
};

// Nothing while the window is active, for a run the player paused, or when the game starts by
// itself right after; otherwise the notice for
// a finished, a checked or a failed run.
std::optional<TDesktopNotice> noticeForFinishedRun(const TRunFinishedFacts& facts);

} // namespace vessa::launcher
