// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace vessa::launcher {
// The running launcher's version: first log line, self-update comparison, about box.
extern const QString LAUNCHER_VERSION;
} // namespace vessa::launcher
