// SPDX-License-Identifier: GPL-3.0-or-later
// didorur-client: a stand-in for the game. Shows how the launcher started it, records that in the
// file named by DIDORUR_CLIENT_REPORT, and quits when its window is closed or after
// "--quit-after SECONDS". Exit status 2 for a bad "--quit-after", 1 when the report cannot be written.
#include "clientoptions.h"
#include "clientreport.h"
#include "clientwindow.h"

#include <QApplication>
#include <QDir>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("didorur-client"));

    didorurclient::TClientStart start;
    start.name = QStringLiteral("Didorur Online");
    start.executable = QCoreApplication::applicationFilePath();
    start.arguments = QCoreApplication::arguments().mid(1);
    start.workingDirectory = QDir::currentPath();
    start.processId = QCoreApplication::applicationPid();

    didorurclient::TClientOptions options;
    QString error;
    if (!didorurclient::parseClientOptions(start.arguments, options, error)) {
        std::fprintf(stderr, "didorur-client: %s\n", qPrintable(error));
        return 2;
    }

    const QString reportPath = qEnvironmentVariable(didorurclient::REPORT_ENVIRONMENT_VARIABLE);
    if (!reportPath.isEmpty() && !didorurclient::appendClientReport(reportPath, start, error)) {
        std::fprintf(stderr, "didorur-client: %s\n", qPrintable(error));
        return 1;
    }

    didorurclient::TClientWindow window(start);
    window.show();
    if (options.quitAfterMs)
        QTimer::singleShot(*options.quitAfterMs, &application, &QCoreApplication::quit);
    return application.exec();
}
