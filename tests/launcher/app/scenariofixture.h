// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// One launcher run in a test process: private user folders, a launcher folder with its settings
// file, the scripted server with the documents, and what the run did (processes it started, the
// message boxes it showed, its log records).

#include "../core/apptestsupport.h"

#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <functional>
#include <future>
#include <memory>

namespace vessa::launcher {
class TLauncherApplication;
}

namespace apptest {

struct TStartedProcess
{
    QString program;
    QStringList arguments;
    QString workingDirectory;
};

struct TShownBox
{
    QString title;
    QString text;
    bool parentIsMainWindow = false;
};

struct TScenarioFixture
{
    QString root;
    QString launcherFolder;
    QString executable;
    std::unique_ptr<testsupport::TTestHttpServer> pServer;
    QStringList launcherArguments;
    bool startSucceeds = true;
    QList<TStartedProcess> starts;
    QList<TShownBox> boxes;
    QStringList setupErrors;
    // Set by a tick when it has seen what it waited for.
    QStringList marks;
    std::promise<void> gate;
    std::shared_future<void> gateOpened = gate.get_future().share();

    QString writableBase() const; // the launcher's data folder (AppDataLocation)
    QString packageFolder(const QString& name) const;
    QString url(const QString& path) const { return pServer->url(path).toString(); }
    void require(bool condition, const QString& what);

    // The main configuration at "/config.json".
    void publishConfiguration(const QJsonObject& root);
    // A client package "name" at "/<name>/package.json"; returns its document.
    QByteArray publishClient(const QString& name, const QList<TServedFile>& files, const QString& version,
                             const QString& executable, const QStringList& parameters = {});
    // Puts an installation with `document` as its full marker and the files into place.
    void installClient(const QString& name, const QByteArray& document, const QList<TServedFile>& files,
                       bool isDefault);
    bool hasMark(const QString& mark) const { return marks.contains(mark); }
    // The player's settings file of the run, and an answer to the usage question written into it
    // ("on" or "off") before the launcher reads it.
    QString playerSettingsFile() const;
    void answerUsageQuestion(const QString& answer);
};

// Log records of the running scenario (every message since the scenario's check started).
QStringList scenarioLog();
bool logContains(const QString& text);

struct TScenario
{
    QString name;
    // The launcher's command line (fixture.launcherArguments), before the application exists.
    std::function<void(TScenarioFixture&)> arguments;
    // Once the application exists, before the launcher reads its folder: folders, files, routes.
    std::function<void(TScenarioFixture&)> setup;
    // Every 20 ms while the event loop runs.
    std::function<void(TScenarioFixture&, vessa::launcher::TLauncherApplication&)> tick;
    // After the event loop ended with `exitCode`; QTest macros apply.
    std::function<void(TScenarioFixture&, vessa::launcher::TLauncherApplication&, int exitCode)> check;
};

const QList<TScenario>& scenarios();

} // namespace apptest
