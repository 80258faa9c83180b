// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The second start of the launcher brings the first one forward: the first instance listens on a
// per-user local socket beside its instance lock, and a second instance sends it one request to
// show its window before it ends.

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

class QLocalServer;

namespace vessa::launcher {

// The socket's name for the instance key: a path in the same per-user folder as the instance
// lock (see shared::FirstInstanceTester::nativeKeyForUser), so only this user's launchers meet.
// Where that path is too long for a socket, the same file name (it carries the user id) in the
// temporary folder; the socket is made accessible to its user only.
QString instanceActivationSocketName(const char* instanceKey);

// Listens for show requests. Only the holder of the instance lock may create it: it removes a
// socket file that a killed launcher left behind before it listens.
class TInstanceActivationServer : public QObject
{
    Q_OBJECT

public:
    explicit TInstanceActivationServer(const QString& socketName, QObject* parent = nullptr);
    ~TInstanceActivationServer() override;

    // False when the socket could not be made (the launcher runs on without it).
    bool isListening() const;
    QString errorText() const;

signals:
    // Once per request; the requesting launcher has been answered already.
    void showWindowRequested();

private:
    void onNewConnection();

    std::unique_ptr<QLocalServer> m_pServer;
};

enum class EActivationOutcome
{
    Acknowledged,  // the first instance took the request
    NobodyListens, // no socket, or nobody accepted it (an older launcher, or one just ending)
    NoAnswer,      // connected, but no answer within the time given
};

// Asks the instance listening on `socketName` to show its window; waits at most `timeout` for
// the connection and at most as long again for the answer. Blocks the calling thread.
EActivationOutcome askRunningInstanceToShowWindow(const QString& socketName, std::chrono::milliseconds timeout);

// What the request and its answer look like on the socket (one line each).
extern const QByteArray SHOW_WINDOW_REQUEST;
extern const QByteArray SHOW_WINDOW_ANSWER;

} // namespace vessa::launcher
