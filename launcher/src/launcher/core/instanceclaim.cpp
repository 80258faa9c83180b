// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/core/instanceclaim.h"

#include <QDebug>
#include <QDeadlineTimer>
#include <QThread>

namespace vessa::launcher {

// Tries to become the single running launcher by creating a tester, and polls with fresh testers
// while another process holds the lock. It blocks the calling thread and returns a tester even
// after giving up, so callers must check isFirstInstance().
std::unique_ptr<::shared::FirstInstanceTester> claimLauncherInstance(const char* key, std::chrono::milliseconds wait,
                                                                     const std::function<void()>& onWaiting)
{
    auto pTester = std::make_unique<::shared::FirstInstanceTester>(key, nullptr);
    if (pTester->isFirstInstance() || wait.count() <= 0)
        return pTester;
    qInfo() << "Another launcher holds the instance lock; waiting up to" << static_cast<qint64>(wait.count())
            << "ms for it to end. Thread:" << QThread::currentThreadId();
    if (onWaiting)
        onWaiting();
    const QDeadlineTimer deadline(wait);
    while (!deadline.hasExpired()) {
        // Sleeping comes before each retry, so a wait of 250 ms tries after about 100, 200 and 300
        // ms.
        QThread::msleep(100);
        // The old tester must go first: make_unique would otherwise build the new one while the
        // old still exists.
        pTester.reset();
        pTester = std::make_unique<::shared::FirstInstanceTester>(key, nullptr);
        if (pTester->isFirstInstance()) {
            qInfo() << "The instance lock is free now. Thread:" << QThread::currentThreadId();
            return pTester;
        }
    }
    qInfo() << "The instance lock stayed taken. Thread:" << QThread::currentThreadId();
    return pTester;
}

} // namespace vessa::launcher
