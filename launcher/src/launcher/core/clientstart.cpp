// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/core/clientstart.h"

#include "launcher/core/commandlineinterpreter.h"

#include <QDebug>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QProcess>

namespace vessa::launcher {

// Gathers what is needed to start a client and to restart the launcher. One part builds argument
// lists, another finds the client's settings document and reads one number from it, and the last
// supplies the function that launches a process. The functions share no state, so they can be
// called in any order.
const QString PACKAGE_IS_UP_TO_DATE_PARAMETER = QStringLiteral("--package-is-up-to-date");

QStringList clientStartParameters(const QStringList& documentParameters, bool patchedDuringThisRun)
{
    QStringList parameters = documentParameters;
    if (patchedDuringThisRun)
        parameters.append(PACKAGE_IS_UP_TO_DATE_PARAMETER);
    return parameters;
}

QString clientSettingsPath(const QDir& installationDirectory)
{
    // The absolute path is taken first, so the result stays valid if the working directory changes
    // after the call.
    return QDir(installationDirectory.absolutePath())
        .filePath(QStringLiteral("DidorurOnlineClient_Data/Data/Settings/settings.json"));
}

int readGraphicsApiSetting(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qWarning() << "Could not open settings file:" << path;
        return 0;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError) {
        qWarning() << "JSON parse error:" << error.errorString();
        return 0;
    }
    if (!document.isObject()) {
        qWarning() << "JSON is not an object!";
        return 0;
    }
    const QJsonObject object = document.object();
    if (!object.contains(QStringLiteral("GraphicsAPI"))) {
        qWarning() << "GraphicsAPI key not found!";
        return 0;
    }
    // Without a default, toInt() also gives 0 for a fractional number such as 1.5 or a string such
    // as "2", and this case logs no warning.
    return object.value(QStringLiteral("GraphicsAPI")).toInt();
}

QStringList restartArguments(const QStringList& receivedArguments)
{
    // An empty list stays empty here; {launcher, -u} becomes {-u, --skip-selfupdate}.
    QStringList arguments = receivedArguments.mid(1);
    arguments.append(QStringLiteral("--%1").arg(TCommandLineInterpreter::SKIP_SELFUPDATE_LONG));
    return arguments;
}

TProcessStarter defaultProcessStarter()
{
    return [](const QString& program, const QStringList& arguments, const QString& workingDirectory) {
        return QProcess::startDetached(program, arguments, workingDirectory);
    };
}

} // namespace vessa::launcher
