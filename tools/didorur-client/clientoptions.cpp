// SPDX-License-Identifier: GPL-3.0-or-later
#include "clientoptions.h"

#include <cmath>

namespace didorurclient {

namespace {

// Walks the arguments once, left to right, and stores a delay only after parseSeconds accepts it,
// so a later bad value returns false but leaves an earlier good one in `options`.
const QString QUIT_AFTER = QStringLiteral("--quit-after");
constexpr double MAX_SECONDS = 24 * 60 * 60;

bool parseSeconds(const QString& text, int& milliseconds)
{
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    if (!ok || !std::isfinite(seconds) || seconds < 0 || seconds > MAX_SECONDS)
        return false;
    // The limit keeps this within int: 86400 s gives 86,400,000 ms. "0.0004" rounds to 0.
    milliseconds = static_cast<int>(std::lround(seconds * 1000));
    return true;
}

} // namespace

bool parseClientOptions(const QStringList& arguments, TClientOptions& options, QString& error)
{
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        QString value;
        if (argument == QUIT_AFTER) {
            if (i + 1 >= arguments.size()) {
                error = QStringLiteral("%1 needs a number of seconds.").arg(QUIT_AFTER);
                return false;
            }
            // Advancing `i` consumes the value, so it is not examined as an option itself.
            value = arguments.at(++i);
        } else if (argument.startsWith(QUIT_AFTER + QLatin1Char('='))) {
            // "--quit-after=" yields an empty value, which parseSeconds rejects.
            value = argument.mid(QUIT_AFTER.size() + 1);
        } else {
            continue;
        }
        int milliseconds = 0;
        if (!parseSeconds(value, milliseconds)) {
            error = QStringLiteral("%1 expects seconds from 0 to 86400, not '%2'.").arg(QUIT_AFTER, value);
            return false;
        }
        options.quitAfterMs = milliseconds;
    }
    return true;
}

} // namespace didorurclient
