// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/core/runnotice.h"

#include <QCoreApplication>

namespace vessa::launcher {

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("RunNotice", text);
}

} // namespace

std::optional<TDesktopNotice> noticeForFinishedRun(const TRunFinishedFacts& facts)
{
    if (facts.windowActive || facts.paused || facts.clientStarting)
        return std::nullopt;
    if (!facts.succeeded)
        return TDesktopNotice{tr("%1 could not be installed").arg(facts.packageName),
                              tr("Open Didorur Online to see what went wrong and to try again.")};
    if (facts.verificationRun)
        return TDesktopNotice{tr("%1 has been checked").arg(facts.packageName),
                              tr("Every file of the game is in order.")};
    return TDesktopNotice{tr("%1 is ready to play").arg(facts.packageName),
                          tr("The download has finished. Open Didorur Online and press Play.")};
}

} // namespace vessa::launcher
