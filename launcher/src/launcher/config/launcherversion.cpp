// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcherversion.h"

namespace vessa::launcher {
const QString LAUNCHER_VERSION = QStringLiteral("0.0.15");
} // namespace vessa::launcher
