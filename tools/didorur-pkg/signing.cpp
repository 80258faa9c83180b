// SPDX-License-Identifier: GPL-3.0-or-later
#include "signing.h"

#include "packer.h"

#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace didorurpkg {

QString generateKeyFile(const QString& path)
{
    const QByteArray pem = shared::generateSecretKeyPem();
    const QByteArray publicKey = shared::publicKeyOfSecretKey(pem);
    // O_EXCL: a key that signed releases must never be lost to a typo.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        throw TPackError(QStringLiteral("Cannot create the key file '%1': %2")
                             .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    qsizetype written = 0;
    while (written < pem.size()) {
        const ssize_t n = ::write(fd, pem.constData() + written, static_cast<size_t>(pem.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const QString reason = QString::fromLocal8Bit(std::strerror(errno));
            ::close(fd);
            ::unlink(QFile::encodeName(path).constData());
            throw TPackError(QStringLiteral("Cannot write the key file '%1': %2").arg(path, reason));
        }
        written += n;
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0)
        throw TPackError(QStringLiteral("Cannot write the key file '%1': %2")
                             .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    return QString::fromLatin1(publicKey.toBase64());
}

QByteArray readSecretKey(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw TPackError(QStringLiteral("Cannot read the key file '%1': %2").arg(path, file.errorString()));
    const QByteArray pem = file.read(64 * 1024);
    QString error;
    if (shared::publicKeyOfSecretKey(pem, &error).isEmpty())
        throw TPackError(QStringLiteral("The key file '%1' holds %2.").arg(path, error));
    return pem;
}

void signDocumentFile(const QString& documentPath, const TSignOptions& options)
{
    QFile document(documentPath);
    if (!document.open(QIODevice::ReadOnly))
        throw TPackError(QStringLiteral("Cannot read '%1': %2").arg(documentPath, document.errorString()));
    const QByteArray bytes = document.readAll();
    if (document.error() != QFileDevice::NoError)
        throw TPackError(QStringLiteral("Cannot read '%1': %2").arg(documentPath, document.errorString()));
    const qint64 serial = options.serial >= 0 ? options.serial : QDateTime::currentSecsSinceEpoch();
    const QByteArray signature =
        shared::signDocument(options.secretKeyPem, options.type, serial, options.expires, bytes);
    QSaveFile file(documentPath + QStringLiteral(".sig"));
    if (!file.open(QIODevice::WriteOnly) || file.write(signature) != signature.size() || !file.commit())
        throw TPackError(QStringLiteral("Cannot write '%1.sig': %2").arg(documentPath, file.errorString()));
}

} // namespace didorurpkg
