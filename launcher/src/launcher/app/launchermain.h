// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "launcher/app/launcherapplication.h"

namespace vessa::launcher {

// Application-wide attributes that must be set before the application object exists: scaling by
// the screen's pixel density (a 192-dpi screen shows the window twice as large, not 800 pixels
// wide) and pictures drawn at the screen's resolution.
void setApplicationAttributes();

// The launcher's start sequence for an application object already constructed: claims the
// single-instance lock (a restarted launcher waits a bounded time for its predecessor), sets up
// the log file, listens for later starts (which bring its window forward), starts loading and runs
// the event loop. Returns the exit status: the event loop's, 0 for a second instance (which asks
// the first to show its window, logs to standard error only and leaves the log file alone), 2 when
// the lock cannot be examined at all.
int runLauncher(TLauncherApplication& application, const char* instanceKey);

} // namespace vessa::launcher
