// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The demo client's own command line. The launcher passes the package document's parameters and
// may add its own ("--package-is-up-to-date"), so every argument the client does not know is kept
// for display and otherwise ignored.

#include <QString>
#include <QStringList>

#include <optional>

namespace didorurclient {

struct TClientOptions
{
    // Milliseconds until the client quits by itself; empty: it runs until its window is closed.
    std::optional<int> quitAfterMs;
};

// Reads "--quit-after SECONDS" or "--quit-after=SECONDS" (a non-negative decimal number, at most a
// day; the last occurrence counts) from the arguments after the program name. Returns false and
// sets `error` when the value is missing or not such a number.
bool parseClientOptions(const QStringList& arguments, TClientOptions& options, QString& error);

} // namespace didorurclient
