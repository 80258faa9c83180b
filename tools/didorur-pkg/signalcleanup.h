// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace didorurpkg {

// Removes a folder of the tool's own when the process is asked to stop (SIGINT, SIGTERM, SIGHUP),
// then lets the signal take its usual course, so the exit status still tells of the signal.
//
// The signal handler only writes to a pipe; the folder is removed on the main thread the next
// time its event loop runs, or at the latest when this object is destroyed. One instance at a
// time; the previous handlers come back with the destructor.
//
// Work that can stop cleanly (an installation that keeps what it wrote) sets a stop handler:
// the first signal then only calls it and is kept pending; the process finishes its stop and
// calls dieOfPendingSignal() (the destructor does so too). A second signal ends it at once.
class TSignalCleanup
{
public:
    explicit TSignalCleanup(QString folder);
    ~TSignalCleanup();
    TSignalCleanup(const TSignalCleanup&) = delete;
    TSignalCleanup& operator=(const TSignalCleanup&) = delete;

    // Called on the main thread, from its event loop, for the first stop signal. An empty
    // handler restores the immediate end.
    void setStopHandler(std::function<void()> handler);
    // Removes the folder and ends the process by the pending signal; nothing without one.
    void dieOfPendingSignal();
    // The work finished anyway before it could stop: the process ends as that work says.
    void forgetPendingSignal() { m_pendingSignal = 0; }

private:
    void onSignal();
    [[noreturn]] void die(int number);

    QString m_folder;
    std::unique_ptr<QSocketNotifier> m_pNotifier;
    std::function<void()> m_stopHandler;
    int m_pendingSignal = 0;
};

} // namespace didorurpkg
