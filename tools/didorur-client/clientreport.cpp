// SPDX-License-Identifier: GPL-3.0-or-later
#include "clientreport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace didorurclient {

// Turns a client's start record into JSON and adds it to a report file as a single line.
// appendClientReport serialises through toJson, so the keys chosen here are the ones a reader of
// the report finds.
QJsonObject toJson(const TClientStart& start)
{
    return QJsonObject{
        {QStringLiteral("name"), start.name},
        {QStringLiteral("executable"), start.executable},
        {QStringLiteral("arguments"), QJsonArray::fromStringList(start.arguments)},
        {QStringLiteral("workingDirectory"), start.workingDirectory},
        {QStringLiteral("processId"), start.processId},
    };
}

bool appendClientReport(const QString& path, const TClientStart& start, QString& error)
{
    QByteArray line = QJsonDocument(toJson(start)).toJson(QJsonDocument::Compact);
    // Compact JSON has no line breaks of its own, since those inside strings are escaped, so this
    // newline is what separates records.
    line.append('\n');
    QFile file(path);
    // One write on a file opened for appending: concurrent clients cannot interleave their lines.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        error = QStringLiteral("Cannot open '%1': %2").arg(path, file.errorString());
        return false;
    }
    // A short write counts as a failure too; whatever part was written stays in the file.
    if (file.write(line) != line.size()) {
        error = QStringLiteral("Cannot write '%1': %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

} // namespace didorurclient
