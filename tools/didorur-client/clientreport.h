// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the demo client tells a test about how it was started. The launcher starts clients
// detached, so a test cannot see the process; it reads this record instead.

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace didorurclient {

// Environment variable naming the report file; unset or empty: no report.
inline constexpr char REPORT_ENVIRONMENT_VARIABLE[] = "DIDORUR_CLIENT_REPORT";

struct TClientStart
{
    QString name;             // the game's name
    QString executable;       // absolute path of the running client
    QStringList arguments;    // everything after the program name, as received
    QString workingDirectory; // absolute
    qint64 processId = 0;
};

// {"name", "executable", "arguments", "workingDirectory", "processId"}
QJsonObject toJson(const TClientStart& start);

// Appends the record as one line of compact JSON, so that every start of the client leaves
// exactly one line and a reader never sees half a record. Returns false and sets `error` when the
// file cannot be opened or written.
bool appendClientReport(const QString& path, const TClientStart& start, QString& error);

} // namespace didorurclient
