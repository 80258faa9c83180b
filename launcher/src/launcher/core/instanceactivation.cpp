// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/core/instanceactivation.h"

#include "shared/firstinstancetester.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

namespace vessa::launcher {

const QByteArray SHOW_WINDOW_REQUEST = QByteArrayLiteral("show-window\n");
const QByteArray SHOW_WINDOW_ANSWER = QByteArrayLiteral("shown\n");

namespace {

// A request is one short line; a peer that sends more than this is not a launcher.
constexpr qint64 MAXIMUM_REQUEST = 64;
// sockaddr_un holds 108 bytes with the terminating zero.
constexpr int MAXIMUM_SOCKET_PATH = 107;

} // namespace

QString instanceActivationSocketName(const char* instanceKey)
{
    const QString lock = ::shared::FirstInstanceTester::nativeKeyForUser(QString::fromUtf8(instanceKey));
    if (lock.isEmpty())
        return QString();
    const QString beside = lock + QStringLiteral(".socket");
    if (QFile::encodeName(beside).size() <= MAXIMUM_SOCKET_PATH)
        return beside;
    // A socket's path has room for about a hundred bytes; a deep runtime folder leaves too few.
    // The name in the temporary folder, or in /tmp, carries the user id and a digest of the lock's
    // own path: launchers of two runtime folders (two sessions, two test sandboxes) never meet there.
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(QFile::encodeName(lock), QCryptographicHash::Sha256).toHex().left(16));
    const QString name = QFileInfo(lock).fileName() + QLatin1Char('-') + digest + QStringLiteral(".socket");
    for (const QString& folder : {QDir::tempPath(), QStringLiteral("/tmp")}) {
        const QString path = QDir(folder).filePath(name);
        if (QFile::encodeName(path).size() <= MAXIMUM_SOCKET_PATH)
            return path;
    }
    return QDir(QStringLiteral("/tmp")).filePath(name);
}

TInstanceActivationServer::TInstanceActivationServer(const QString& socketName, QObject* parent)
    : QObject(parent)
    , m_pServer(std::make_unique<QLocalServer>())
{
    // Only this user may connect; the folder is the user's own already.
    m_pServer->setSocketOptions(QLocalServer::UserAccessOption);
    // The caller holds the instance lock, so a socket file here is a dead launcher's.
    QLocalServer::removeServer(socketName);
    if (!m_pServer->listen(socketName))
        qWarning() << "The second-start socket could not be made:" << m_pServer->errorString();
    connect(m_pServer.get(), &QLocalServer::newConnection, this, &TInstanceActivationServer::onNewConnection);
}

TInstanceActivationServer::~TInstanceActivationServer() = default;

bool TInstanceActivationServer::isListening() const
{
    return m_pServer->isListening();
}

QString TInstanceActivationServer::errorText() const
{
    return m_pServer->errorString();
}

void TInstanceActivationServer::onNewConnection()
{
    while (QLocalSocket* pSocket = m_pServer->nextPendingConnection()) {
        connect(pSocket, &QLocalSocket::disconnected, pSocket, &QObject::deleteLater);
        QPointer<QLocalSocket> pGuard(pSocket);
        connect(pSocket, &QLocalSocket::readyRead, this, [this, pGuard]() {
            if (!pGuard)
                return;
            if (!pGuard->canReadLine()) {
                if (pGuard->bytesAvailable() > MAXIMUM_REQUEST)
                    pGuard->abort();
                return;
            }
            const QByteArray line = pGuard->readLine(MAXIMUM_REQUEST);
            if (line != SHOW_WINDOW_REQUEST) {
                pGuard->abort();
                return;
            }
            // Answer first: the asking launcher ends at once and need not wait for the window.
            pGuard->write(SHOW_WINDOW_ANSWER);
            pGuard->flush();
            pGuard->disconnectFromServer();
            emit showWindowRequested();
        });
    }
}

EActivationOutcome askRunningInstanceToShowWindow(const QString& socketName, std::chrono::milliseconds timeout)
{
    if (socketName.isEmpty())
        return EActivationOutcome::NobodyListens;
    QLocalSocket socket;
    socket.connectToServer(socketName);
    const int waitMs = static_cast<int>(timeout.count());
    if (!socket.waitForConnected(waitMs))
        return EActivationOutcome::NobodyListens;
    socket.write(SHOW_WINDOW_REQUEST);
    if (!socket.waitForBytesWritten(waitMs))
        return EActivationOutcome::NoAnswer;
    QByteArray answer;
    while (!answer.endsWith('\n') && answer.size() <= MAXIMUM_REQUEST) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(waitMs))
            break;
        answer += socket.read(MAXIMUM_REQUEST);
    }
    return answer == SHOW_WINDOW_ANSWER ? EActivationOutcome::Acknowledged : EActivationOutcome::NoAnswer;
}

} // namespace vessa::launcher
