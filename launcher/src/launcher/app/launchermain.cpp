// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/app/launchermain.h"

#include "launcher/core/instanceactivation.h"
#include "launcher/core/instanceclaim.h"
#include "launcher/config/launcherversion.h"
#include "launcher/core/logger.h"

#include <QCoreApplication>
#include <QDebug>
#include <QThread>

#include <chrono>
#include <stdexcept>

namespace vessa::launcher {

namespace {

// How long a second start waits to reach the first; a busy first instance answers within its
// next turn of the event loop.
constexpr std::chrono::milliseconds SHOW_WINDOW_TIMEOUT{5000};

} // namespace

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
        // Later starts of this user bring this launcher forward instead of doing nothing visible.
        TInstanceActivationServer activation(instanceActivationSocketName(instanceKey));
        QObject::connect(&activation, &TInstanceActivationServer::showWindowRequested, &application,
                         &TLauncherApplication::onShowWindowRequested);
        application.startLoadingMainLauncherConfiguration();
        result = application.exec();
        qInfo() << "Event loop ended with" << result;
    } else {
        qCritical() << "Version: " << LAUNCHER_VERSION << "already running"
                    << " Thread: " << QThread::currentThreadId();
        const EActivationOutcome outcome =
            askRunningInstanceToShowWindow(instanceActivationSocketName(instanceKey), SHOW_WINDOW_TIMEOUT);
        qInfo() << "The running launcher was asked to show its window:"
                << (outcome == EActivationOutcome::Acknowledged    ? "done"
                    : outcome == EActivationOutcome::NobodyListens ? "nobody listens"
                                                                   : "no answer");
    }
    pTester.reset();
    return result;
}

} // namespace vessa::launcher
