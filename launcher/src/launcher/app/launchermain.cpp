// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/app/launchermain.h"

#include "launcher/core/instanceclaim.h"
#include "launcher/config/launcherversion.h"
#include "launcher/core/logger.h"

#include <QCoreApplication>
#include <QDebug>
#include <QThread>

#include <chrono>
#include <stdexcept>

namespace vessa::launcher {

void setApplicationAttributes()
{
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
}

int runLauncher(TLauncherApplication& application, const char* instanceKey)
{
    std::unique_ptr<::shared::FirstInstanceTester> pTester;
    try {
        const bool restarted = application.commandLine().isSkipSelfUpdateSet();
        pTester = claimLauncherInstance(instanceKey, restarted ? RESTART_INSTANCE_WAIT : std::chrono::milliseconds(0));
    } catch (const std::runtime_error& error) {
        // Whether another launcher runs cannot be told; starting a second one could damage its work.
        qCritical() << "Version: " << LAUNCHER_VERSION << "cannot check for a running launcher:" << error.what();
        return 2;
    }
    int result = 0;
    if (pTester->isFirstInstance()) {
        setupLogger();
        qInfo() << "Version: " << LAUNCHER_VERSION << " Thread: " << QThread::currentThreadId();
        application.startLoadingMainLauncherConfiguration();
        result = application.exec();
        qInfo() << "Event loop ended with" << result;
    } else {
        qCritical() << "Version: " << LAUNCHER_VERSION << "already running" << " Thread: " << QThread::currentThreadId();
    }
    pTester.reset();
    return result;
}

} // namespace vessa::launcher
