// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Another launcher for the single-instance tests: a child process (the holder executable) that
// claims `key`, prints "first" or "second" and holds its claim until told to end.

#include <QByteArray>
#include <QProcess>
#include <QString>

class TInstanceHolder
{
public:
    TInstanceHolder(const QString& executable, const QByteArray& key)
    {
        m_process.setProgram(executable);
        m_process.setArguments({QString::fromUtf8(key)});
        m_process.start();
    }
    ~TInstanceHolder()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    TInstanceHolder(const TInstanceHolder&) = delete;
    TInstanceHolder& operator=(const TInstanceHolder&) = delete;

    // "first" or "second"; "not started" or "no answer" when the child failed.
    QByteArray answer()
    {
        if (!m_process.waitForStarted(10000))
            return "not started";
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(10000))
                return "no answer";
        }
        return m_process.readLine().trimmed();
    }

    // Ends the holder: a clean exit (closing its input), or SIGKILL, where no destructor runs and
    // whatever the claim left behind stays.
    void end(bool crash)
    {
        if (crash)
            m_process.kill();
        else
            m_process.closeWriteChannel();
        m_process.waitForFinished(10000);
    }
    bool crashed() const { return m_process.exitStatus() == QProcess::CrashExit; }

private:
    QProcess m_process;
};
