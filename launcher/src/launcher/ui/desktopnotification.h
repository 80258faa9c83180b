// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Shows a notice on the desktop: through the desktop's notification service
// (org.freedesktop.Notifications on the session bus) where there is one, else as a message of a
// tray icon where the desktop has a tray, else only in the log. Tests replace the whole layer
// with a recorder, so they need neither a bus nor a desktop.

#include <QString>

#include <functional>

namespace vessa::launcher {

using TDesktopNoticeSink = std::function<void(const QString& title, const QString& body)>;

// The sink every notice goes to; null restores the desktop's own.
void setDesktopNoticeSink(TDesktopNoticeSink sink);
void showDesktopNotice(const QString& title, const QString& body);

} // namespace vessa::launcher
