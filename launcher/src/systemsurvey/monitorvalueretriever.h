// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "systemsurvey/systemsurveyrecords.h"

#include <vector>

namespace systemsurvey {

// Monitor values from the framework's screens. Static operations only. Without a
// QGuiApplication (a command-line program, no display) there are no screens and the list is empty.
class TMonitorValueRetriever
{
public:
    // One record per screen, in the framework's screen order (the primary screen first).
    static std::vector<TMonitorInformation> getAllMonitorsInformation();
    // Fills `information` for screen `index`: size of its geometry, refresh rate truncated to
    // whole Hz, whether it is the primary screen. Returns false, leaving the record alone, for an
    // index that names no screen.
    static bool getMoniorInformation(int index, TMonitorInformation& information);
    static int getNumberOfMonitors();
    // -1 without screens.
    static int getPrimaryMonitorID();
};

} // namespace systemsurvey
