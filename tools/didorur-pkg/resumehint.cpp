// SPDX-License-Identifier: GPL-3.0-or-later
#include "resumehint.h"

#include <QRegularExpression>

namespace didorurpkg {

QString shellCommandLine(const QStringList& words)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_@%+=:,./-]+$"));
    QStringList quoted;
    for (const QString& word : words) {
        if (plain.match(word).hasMatch())
            quoted << word;
        else
            quoted << QLatin1Char('\'') + QString(word).replace(QLatin1Char('\''), QStringLiteral("'\\''"))
                          + QLatin1Char('\'');
    }
    return quoted.join(QLatin1Char(' '));
}

QString resumeHint(const QString& packageName, const QStringList& commandLine)
{
    return QStringLiteral("Paused: %1 is partly installed; everything written so far is kept.\n"
                          "To resume, run the same command again:\n  %2\n")
        .arg(packageName, shellCommandLine(commandLine));
}

} // namespace didorurpkg
