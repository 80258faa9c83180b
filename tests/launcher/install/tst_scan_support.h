// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Builders shared by the scan, verification, run and manager tests: settings files, package
// documents made from chunk contents, and the blobs a server hands out for them.

#include "installtestsupport.h"
#include "launcher/config/launcherfilesystemhelper.h"
#include "launcher/config/packageconfigurationreader.h"
#include "shared/chunker.h"
#include "shared/sha256.h"
#include "support/settingsfile.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <vector>

namespace scantest {

struct TOptions
{
    bool skipVerification = true;
    bool fastScan = true;
    int retries = 1;
    int chunkTransportTimeOutMs = 5000;
};

// A settings file with every name the installation engine needs and IPv4 mode off; a test sets
// what it is about on top.
inline testsupport::TSettingsFile installSettings(const TOptions& options = TOptions())
{
    testsupport::TSettingsFile settings;
    settings
        .setLines("OPTIONS", "maxCachedChunks=100\nmaxConcurrentDownloads=4\n"
                             "configurationTransportTimeOut=1000")
        .set("OPTIONS", "skipVerification", options.skipVerification)
        .set("OPTIONS", "fastScan", options.fastScan)
        .set("OPTIONS", "chunkTransportTimeOut", qint64(options.chunkTransportTimeOutMs))
        .set("OPTIONS", "retries", qint64(options.retries));
    return settings;
}

// Writes the settings into `folder` and returns a helper that believes it runs from there.
template <typename THelper = vessa::launcher::TLauncherFilesystemHelper>
std::shared_ptr<THelper> makeHelper(const QString& folder, const testsupport::TSettingsFile& settings)
{
    if (!settings.writeTo(folder))
        return nullptr;
    return std::make_shared<THelper>(QDir(folder).filePath(QStringLiteral("didorur-launcher")));
}

template <typename THelper = vessa::launcher::TLauncherFilesystemHelper>
std::shared_ptr<THelper> makeHelper(const QString& folder, const TOptions& options = TOptions())
{
    return makeHelper<THelper>(folder, installSettings(options));
}

// One file of a document: its path and the unpacked contents of its chunks in order.
struct TDocFile
{
    QString path;
    QList<QByteArray> chunks;
    bool fullUrl = false; // also offer the whole file as one blob
};

inline QByteArray whole(const TDocFile& file)
{
    QByteArray bytes;
    for (const QByteArray& chunk : file.chunks)
        bytes += chunk;
    return bytes;
}

// A package document whose chunks lie under "chunks/<sha256 of the unpacked bytes>" and whole
// files under "files/<sha256>"; `blobs` collects the packed bytes by route for a server.
inline QByteArray makeDocument(const QList<TDocFile>& files, const QString& version = QStringLiteral("1"),
                               QMap<QString, QByteArray>* pBlobs = nullptr)
{
    QJsonArray chunks;
    QMap<QByteArray, int> chunkIndex;
    QJsonArray fileArray;
    const auto blobEntry = [&](QJsonObject& object, const QByteArray& unpacked, const QString& folder) {
        const QByteArray hash = shared::sha256(unpacked);
        const QByteArray packed = installtest::rawContainer(unpacked);
        const QString route = QStringLiteral("%1/%2").arg(folder, QString::fromLatin1(hash.toHex()));
        object.insert(QStringLiteral("unpackedsize"), QString::number(unpacked.size()));
        object.insert(QStringLiteral("unpackedhash"), QString::fromLatin1(hash.toHex()));
        object.insert(QStringLiteral("packedsize"), QString::number(packed.size()));
        object.insert(QStringLiteral("packedhash"), QString::fromLatin1(shared::sha256(packed).toHex()));
        object.insert(QStringLiteral("url"), route);
        if (pBlobs)
            pBlobs->insert(QLatin1Char('/') + route, packed);
    };
    for (const TDocFile& file : files) {
        QJsonArray indices;
        for (const QByteArray& chunk : file.chunks) {
            const QByteArray hash = shared::sha256(chunk);
            if (!chunkIndex.contains(hash)) {
                QJsonObject object;
                blobEntry(object, chunk, QStringLiteral("chunks"));
                chunkIndex.insert(hash, chunks.size());
                chunks.append(object);
            }
            indices.append(chunkIndex.value(hash));
        }
        QJsonObject object;
        object.insert(QStringLiteral("localfile"), file.path);
        if (file.fullUrl) {
            blobEntry(object, whole(file), QStringLiteral("files"));
        } else {
            object.insert(QStringLiteral("unpackedsize"), QString::number(whole(file).size()));
            object.insert(QStringLiteral("unpackedhash"), QString::fromLatin1(shared::sha256(whole(file)).toHex()));
        }
        object.insert(QStringLiteral("chunks"), indices);
        fileArray.append(object);
    }
    QJsonObject root;
    root.insert(QStringLiteral("version"), version);
    root.insert(QStringLiteral("chunks"), chunks);
    root.insert(QStringLiteral("files"), fileArray);
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

inline vessa::launcher::TPackageConfigurationReader
makeReader(const QByteArray& document, const QUrl& base = QUrl(QStringLiteral("http://127.0.0.1:1/p/")),
           const QByteArray& assets = QByteArray())
{
    if (document.isEmpty())
        return vessa::launcher::TPackageConfigurationReader();
    return vessa::launcher::TPackageConfigurationReader(document, assets, base, base);
}

// Cuts bytes into the pieces the scan's chunker finds in them.
inline QList<QByteArray> contentDefinedPieces(const QString& scratchFile, const QByteArray& bytes)
{
    installtest::writeFile(scratchFile, bytes);
    QList<QByteArray> pieces;
    shared::splitIntoChunks(
        8388608, QFile::encodeName(scratchFile).toStdString(), [&](unsigned char* data, unsigned long length) {
            pieces.append(QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(length)));
        });
    QFile::remove(scratchFile);
    return pieces;
}

} // namespace scantest
