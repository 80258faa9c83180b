// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Small builders for the chunk downloader tests: chunk contents, packed containers, chunk and
// file records, and a file-system helper that reads a settings file of the test's choice.

#include "launcher/config/launcherfilesystemhelper.h"
#include "launcher/config/packageconfigurationreader.h"
#include "shared/sha256.h"
#include "support/settingsfile.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace installtest {

using vessa::launcher::TChunkedFileInPackage;
using vessa::launcher::TChunkInPackage;
using vessa::launcher::TFileInPackage;
using vessa::launcher::TFileMetadata;

// Deterministic, poorly compressible bytes; a different seed gives different content.
inline QByteArray content(int seed, int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 state = 0x9E3779B9u ^ static_cast<quint32>(seed * 7919 + 1);
    for (int i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        bytes[i] = static_cast<char>(state & 0xFF);
    }
    return bytes;
}

inline QByteArray varint(quint64 value)
{
    QByteArray bytes;
    do {
        char byte = static_cast<char>(value & 0x7F);
        value >>= 7;
        if (value != 0)
            byte = static_cast<char>(byte | 0x80);
        bytes.append(byte);
    } while (value != 0);
    return bytes;
}

// A packed container that stores the bytes as they are ("RAW").
inline QByteArray rawContainer(const QByteArray& data)
{
    QByteArray bytes;
    bytes.append('\x70');
    bytes.append('\x00');
    bytes.append(varint(static_cast<quint64>(data.size())));
    bytes.append(varint(static_cast<quint64>(data.size())));
    bytes.append(data);
    return bytes;
}

// One chunk: its unpacked bytes, the blob served for it and its record.
struct TBlob
{
    QByteArray unpacked;
    QByteArray packed;
    TChunkInPackage chunk;
};

inline TBlob makeBlob(const QUrl& url, const QByteArray& unpacked, bool packed = true)
{
    TBlob blob;
    blob.unpacked = unpacked;
    blob.packed = packed ? rawContainer(unpacked) : unpacked;
    blob.chunk = TChunkInPackage(
        url, TFileMetadata(static_cast<unsigned long long>(blob.packed.size()), shared::sha256(blob.packed)),
        TFileMetadata(static_cast<unsigned long long>(unpacked.size()), shared::sha256(unpacked)), packed);
    return blob;
}

// A file made of the given chunks, in order.
inline TChunkedFileInPackage makeFile(const QString& relativePath, const std::vector<TChunkInPackage>& chunks,
                                      bool executable = false)
{
    QJsonArray indices;
    QByteArray whole;
    unsigned long long size = 0;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        indices.append(static_cast<int>(i));
        size += chunks[i].unpackedFileMetadata().fileSize();
    }
    QJsonObject object;
    object.insert(QStringLiteral("localfile"), relativePath);
    object.insert(QStringLiteral("unpackedsize"), QString::number(size));
    object.insert(QStringLiteral("executable"), executable);
    object.insert(QStringLiteral("chunks"), indices);
    return TChunkedFileInPackage(TFileInPackage(object, QUrl()), chunks);
}

struct TSettings
{
    int maxCachedChunks = 100;
    bool chunkVerification = false;
    int retries = 2;
    int chunkTransportTimeOutMs = 3000;
    // Written only when not negative; the settings' defaults apply otherwise.
    qint64 maxCachedChunkBytes = -1;
    qint64 maxUnpackedBytesInFlight = -1;
    int maxConcurrentDecodes = -1;
    qint64 maxPackedBytesInFlight = -1;
    bool rememberSpeeds = false;
};

// Writes a settings file into `folder` and returns a helper that reads it. IPv4 mode stays off
// so that no request ever leaves the loopback interface.
template <typename THelper = vessa::launcher::TLauncherFilesystemHelper>
std::shared_ptr<THelper> makeFilesystemHelper(const QString& folder, const TSettings& settings)
{
    testsupport::TSettingsFile file;
    file.set("OPTIONS", "maxCachedChunks", qint64(settings.maxCachedChunks))
        .set("OPTIONS", "maxConcurrentDownloads", qint64(10))
        .set("OPTIONS", "configurationTransportTimeOut", qint64(1000))
        .set("OPTIONS", "chunkTransportTimeOut", qint64(settings.chunkTransportTimeOutMs))
        .set("OPTIONS", "retries", qint64(settings.retries));
    const std::pair<const char*, qint64> limits[] = {{"maxCachedChunkBytes", settings.maxCachedChunkBytes},
                                                     {"maxUnpackedBytesInFlight", settings.maxUnpackedBytesInFlight},
                                                     {"maxConcurrentDecodes", settings.maxConcurrentDecodes},
                                                     {"maxPackedBytesInFlight", settings.maxPackedBytesInFlight}};
    for (const auto& limit : limits) {
        if (limit.second >= 0)
            file.set("OPTIONS", limit.first, limit.second);
    }
    if (settings.rememberSpeeds)
        file.set("OPTIONS", "rememberSpeeds", true);
    file.set("DEBUG", "chunkVerification", settings.chunkVerification);
    if (!file.writeTo(folder))
        return nullptr;
    return std::make_shared<THelper>(QDir(folder).filePath(QStringLiteral("didorur-launcher")));
}

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

inline bool writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

} // namespace installtest
