// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/core/runnotice.h"

#include <QCoreApplication>

namespace vessa::launcher {

// Turns the facts of an ended run into the title and body of a desktop notice, or into no notice
// at all. The order of the checks carries the rules: reasons for silence first, then failure, then
// verification, and whatever is left is a completed installation or update.
std::optional<TDesktopNotice> noticeForFinishedRun(const TRunFinishedFacts& facts)
{
    // These silence a failed run as well: paused with succeeded false gives no notice, not a
    // failure.
    if (facts.windowActive || facts.paused || facts.clientStarting)
        return std::nullopt;
    // Tested before the kind of run, so a failed verification cannot reach the text saying that
    // every file is in order.
    if (!facts.succeeded)
        return TDesktopNotice{
            QCoreApplication::translate("vessa::launcher::RunNotice", "%1 could not be installed")
                .arg(facts.packageName),
            QCoreApplication::translate("vessa::launcher::RunNotice",
                                        "Open Didorur Online to see what went wrong and to try again.")};
    if (facts.verificationRun)
        return TDesktopNotice{
            QCoreApplication::translate("vessa::launcher::RunNotice", "%1 has been checked").arg(facts.packageName),
            QCoreApplication::translate("vessa::launcher::RunNotice", "Every file of the game is in order.")};
    return TDesktopNotice{
        QCoreApplication::translate("vessa::launcher::RunNotice", "%1 is ready to play").arg(facts.packageName),
        QCoreApplication::translate("vessa::launcher::RunNotice",
                                    "The download has finished. Open Didorur Online and press Play.")};
}

} // namespace vessa::launcher
