// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Registers the compiled-in resources (":/settings/", ":/images/launcher/"). Safe to call more than once.
void initLauncherResources();
