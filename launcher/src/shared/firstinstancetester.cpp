// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/firstinstancetester.h"

#include <QCryptographicHash>
#include <QDir>
#include <QStandardPaths>

#include <stdexcept>
#include <string>

#include <unistd.h>

namespace shared {

QString FirstInstanceTester::nativeKeyForUser(const QString& key)
{
    if (key.isEmpty())
        return QString();
    // The user's own runtime folder (XDG_RUNTIME_DIR, or a private folder that Qt makes and checks
    // for this user), so neither the file nor the segment it names can be another user's. Without
    // one, the shared temporary folder with the user id in the name.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    const QByteArray hash = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    return QDir(folder).filePath(QStringLiteral("didorur-instance-%1-%2")
                                     .arg(static_cast<qulonglong>(::getuid()))
                                     .arg(QString::fromLatin1(hash)));
}

const char* const FirstInstanceTester::DEFAULT_KEY = "Didorur Online Launcher";

FirstInstanceTester::FirstInstanceTester(QObject* parent)
    : FirstInstanceTester(DEFAULT_KEY, parent)
{}

FirstInstanceTester::FirstInstanceTester(const char* key, QObject* parent)
    : QObject(parent)
{
    m_pSharedMemory = std::make_unique<QSharedMemory>();
    m_pSharedMemory->setNativeKey(nativeKeyForUser(QString::fromUtf8(key)));
    releaseOrphanedSegment();
    claim();
}

FirstInstanceTester::~FirstInstanceTester() = default;

bool FirstInstanceTester::isFirstInstance() const
{
    return m_isFirstInstance;
}

void FirstInstanceTester::releaseOrphanedSegment()
{
    // On Unix a System V segment outlives a process that was killed before it could detach. Attaching
    // and detaching again destroys the segment when nobody else is attached (Qt removes it when the
    // last attacher detaches); a live first instance keeps it attached, so its segment stays.
    QSharedMemory probe;
    probe.setNativeKey(m_pSharedMemory->nativeKey());
    if (probe.attach(QSharedMemory::ReadOnly))
        probe.detach();
}

void FirstInstanceTester::claim()
{
    // The System V key of the segment comes from the inode of a key file in the temporary folder.
    // When that file was missing during the release above (a fresh or cleaned temporary folder),
    // create() has just made a new one, and a reused inode can name a segment that a killed process
    // left behind under a file deleted since. Now that the file exists, release and try again; a
    // live first instance keeps its segment attached, so it still answers AlreadyExists.
    constexpr int ATTEMPTS = 3;
    for (int attempt = 1; attempt <= ATTEMPTS; ++attempt) {
        if (m_pSharedMemory->create(1, QSharedMemory::ReadWrite)) {
            m_isFirstInstance = true;
            return;
        }
        if (m_pSharedMemory->error() != QSharedMemory::AlreadyExists)
            break;
        if (attempt == ATTEMPTS) {
            m_isFirstInstance = false;
            return;
        }
        releaseOrphanedSegment();
        // The release may have removed the key file; forget the key computed from the old one.
        const QString key = m_pSharedMemory->nativeKey();
        m_pSharedMemory = std::make_unique<QSharedMemory>();
        m_pSharedMemory->setNativeKey(key);
    }
    throw std::runtime_error("QSharedMemory::SharedMemoryError("
                             + std::to_string(static_cast<int>(m_pSharedMemory->error())) + ")");
}

} // namespace shared
