// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdio>

namespace didorurpkg {

// "survey [--root DIR] [--no-monitors]": prints the hardware survey document this machine would
// send, indented, to `out`. --root reads the system files below DIR instead of "/" (a copied
// tree); --no-monitors skips the display connection. Monitors need a display (DISPLAY,
// WAYLAND_DISPLAY or QT_QPA_PLATFORM); without one the list is empty and a note goes to `err`.
// Creates its own application object, so call it before any other exists. Returns 0, or 2 for
// bad arguments.
int runSurveyCommand(int& argc, char** argv, std::FILE* out, std::FILE* err);

bool isSurveyCommand(const char* command);

} // namespace didorurpkg
