// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <memory>

class QSocketNotifier;

namespace didorurpkg {

// Removes a folder of the tool's own when the process is asked to stop (SIGINT, SIGTERM, SIGHUP),
// then lets the signal take its usual course, so the exit status still tells of the signal.
//
// The signal handler only writes to a pipe; the folder is removed on the main thread the next
// time its event loop runs, or at the latest when this object is destroyed. One instance at a
// time; the previous handlers come back with the destructor.
class TSignalCleanup
{
public:
    explicit TSignalCleanup(QString folder);
    ~TSignalCleanup();
    TSignalCleanup(const TSignalCleanup&) = delete;
    TSignalCleanup& operator=(const TSignalCleanup&) = delete;

private:
    void onSignal();

    QString m_folder;
    std::unique_ptr<QSocketNotifier> m_pNotifier;
};

} // namespace didorurpkg
