// SPDX-License-Identifier: GPL-3.0-or-later
// A launcher start as tst_instanceactivation sees it: claims the instance key given as the first
// argument like the launcher does. The first instance prints "first", listens for show requests,
// prints "shown" for each and runs until its standard input closes. A second instance asks the
// first to show its window, prints what came back ("acknowledged", "nobody listens", "no answer")
// and ends with 0.
#include "launcher/core/instanceactivation.h"
#include "launcher/core/instanceclaim.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>

#include <unistd.h>

using namespace vessa::launcher;

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc < 2)
        return 2;
    const auto pTester = claimLauncherInstance(argv[1], std::chrono::milliseconds(0));
    const QString socketName = instanceActivationSocketName(argv[1]);
    if (!pTester->isFirstInstance()) {
        const EActivationOutcome outcome = askRunningInstanceToShowWindow(socketName, std::chrono::milliseconds(10000));
        std::printf("%s\n", outcome == EActivationOutcome::Acknowledged    ? "acknowledged"
                            : outcome == EActivationOutcome::NobodyListens ? "nobody listens"
                                                                           : "no answer");
        return 0;
    }
    TInstanceActivationServer server(socketName);
    std::printf("%s\n", server.isListening() ? "first" : "first, not listening");
    std::fflush(stdout);
    QObject::connect(&server, &TInstanceActivationServer::showWindowRequested, [] {
        std::printf("shown\n");
        std::fflush(stdout);
    });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&input] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
        }
    });
    return application.exec();
}
