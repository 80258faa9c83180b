// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Builders for the application and self-update tests: a launcher folder with its settings file,
// packages published on the scripted test server, and a main configuration naming them.

#include "shared/sha256.h"
#include "support/testhttpserver.h"
#include "support/settingsfile.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace apptest {

// Turns in-memory files into a package that can be fetched over HTTP. publishPackage wraps the
// contents with rawContainer, hashes both the plain and the wrapped bytes, and sets the chunk
// routes along with a document that ties files to chunks by index. The address of that document
// can go into packageEntry for the main configuration, and writeSettings stores the
// configuration's own address in a launcher folder. The helpers keep no state of their own:
// results live in the server's routes, on disk and, for isolateUserFolders, in the environment of
// the whole process.
struct TServedFile
{
    QString path;
    QByteArray content;
    bool executable = false;
};

// A packed container that keeps the bytes as they are.
inline QByteArray rawContainer(const QByteArray& data)
{
    // Writes seven bits per byte, lowest group first, with the top bit set while more bytes
    // follow. 300 gives 0xAC 0x02: the low seven bits are 0x2C plus the 0x80 mark, then 300 >> 7
    // is 2. The do-while makes zero come out as one 0x00 byte instead of nothing.
    const auto varint = [](quint64 value) {
        QByteArray bytes;
        do {
            char byte = static_cast<char>(value & 0x7F);
            value >>= 7;
            if (value != 0)
                byte = static_cast<char>(byte | 0x80);
            bytes.append(byte);
        } while (value != 0);
        return bytes;
    };
    // The explicit length is needed because the literal holds a NUL, at which a length-less
    // constructor would stop.
    QByteArray bytes("\x70\x00", 2);
    // The same size goes in twice because the payload is stored unchanged. Five bytes of content
    // become 2 + 1 + 1 + 5 = 9 bytes, and an empty file still yields a container of four bytes.
    bytes += varint(static_cast<quint64>(data.size()));
    bytes += varint(static_cast<quint64>(data.size()));
    return bytes + data;
}

inline QString chunkRoute(const QString& prefix, const QByteArray& content)
{
    // The name comes from the hash of the unpacked content, not of the container served there, so
    // files with equal content share one route.
    return prefix + QStringLiteral("/chunks/") + QString::fromLatin1(shared::sha256(content).toHex());
}

// Serves every file as one chunk under "<prefix>/chunks/<sha256>" and the package document under
// "<prefix>/package.json"; returns the document.
inline QByteArray publishPackage(testsupport::TTestHttpServer& server, const QString& prefix,
                                 const QList<TServedFile>& files, const QString& version,
                                 const QString& executable = QString(), const QStringList& parameters = {})
{
    QJsonArray chunks;
    QJsonArray fileArray;
    for (const TServedFile& file : files) {
        const QByteArray packed = rawContainer(file.content);
        const QByteArray hash = shared::sha256(file.content).toHex();
        // Sizes are written as decimal strings, not JSON numbers. The packed pair describes the
        // whole container including its header, the unpacked pair the plain content. The url is
        // relative and matches chunkRoute once it is resolved against the address of package.json.
        QJsonObject chunk{{QStringLiteral("packedsize"), QString::number(packed.size())},
                          {QStringLiteral("packedhash"), QString::fromLatin1(shared::sha256(packed).toHex())},
                          {QStringLiteral("unpackedsize"), QString::number(file.content.size())},
                          {QStringLiteral("unpackedhash"), QString::fromLatin1(hash)},
                          {QStringLiteral("url"), QStringLiteral("chunks/") + QString::fromLatin1(hash)}};
        // chunks.size() is read before the chunk is appended, so it is the index that chunk is
        // about to get: 0 for the first file, 1 for the second. Appending the chunk first would
        // make each file point one entry too far.
        fileArray.append(QJsonObject{{QStringLiteral("localfile"), file.path},
                                     {QStringLiteral("unpackedsize"), QString::number(file.content.size())},
                                     {QStringLiteral("unpackedhash"), QString::fromLatin1(hash)},
                                     {QStringLiteral("executable"), file.executable},
                                     {QStringLiteral("chunks"), QJsonArray{chunks.size()}}});
        chunks.append(chunk);
        // Two files with equal content set this route twice, with identical bytes, while the
        // document still lists a chunk for each of them.
        server.setRoute(chunkRoute(prefix, file.content), testsupport::TResponse::ok(packed));
    }
    QJsonObject root{
        {QStringLiteral("version"), version}, {QStringLiteral("chunks"), chunks}, {QStringLiteral("files"), fileArray}};
    // The executable and parameters members are left out when empty, so a test can also publish a
    // document that lacks them.
    if (!executable.isEmpty())
        root.insert(QStringLiteral("executable"), executable);
    if (!parameters.isEmpty())
        root.insert(QStringLiteral("parameters"), QJsonArray::fromStringList(parameters));
    const QByteArray document = QJsonDocument(root).toJson(QJsonDocument::Compact);
    server.setRoute(prefix + QStringLiteral("/package.json"), testsupport::TResponse::ok(document, "application/json"));
    // These are the exact bytes being served, so a caller can hash or compare them without
    // building the JSON again.
    return document;
}

// A package entry of the main configuration with one build for linux/x86_64.
inline QJsonObject packageEntry(const QString& name, const QString& packageUrl, bool installAutomatically = false)
{
    const QJsonObject build{{QStringLiteral("os"), QStringLiteral("linux")},
                            {QStringLiteral("architecture"), QStringLiteral("x86_64")},
                            {QStringLiteral("url"), packageUrl}};
    // The directory name is the lower-cased package name, so "Client" is given the folder
    // "client".
    return QJsonObject{{QStringLiteral("name"), name},
                       {QStringLiteral("directoryname"), name.toLower()},
                       {QStringLiteral("installautomatically"), installAutomatically},
                       {QStringLiteral("builds"), QJsonArray{build}}};
}

inline bool writeFile(const QString& path, const QByteArray& data)
{
    // Opening a file for writing does not create missing folders. The result of mkpath is not
    // checked here because a missing folder makes open() fail, which returns false.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened compares equal to an empty one, so a test that must tell them
    // apart has to check that the file exists.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A settings file for a launcher folder: loopback only (IPv4 mode off), short time-outs.
inline bool writeSettings(const QString& launcherFolder, const QString& configurationUrl,
                          int waitNotificationTimeoutMs = 60000, int retries = 1, int downloadErrorTimeoutMs = 10000)
{
    return testsupport::TSettingsFile()
        .set("URLS", "launcherConfiguration", configurationUrl)
        .set("DIRECTORIES", "settingsTarget", "DidorurOnlineClient_Data/Data/Settings")
        .set("TIMING", "waitNotificationTimeout", qint64(waitNotificationTimeoutMs))
        .set("TIMING", "downloadErrorTimeout", qint64(downloadErrorTimeoutMs))
        .setLines("OPTIONS", "maxConcurrentDownloads=4\nskipVerification=false\nfastScan=true\n"
                             "configurationTransportTimeOut=3000\nchunkTransportTimeOut=5000")
        .set("OPTIONS", "retries", qint64(retries))
        .writeTo(launcherFolder);
}

} // namespace apptest

namespace apptest {

// Points HOME and the XDG folders into `root`, so settings stores and data folders stay private.
inline void isolateUserFolders(const QString& root)
{
    // The folders are created up front so that code expecting an existing home or config folder
    // finds one.
    for (const char* name : {"home", "config", "data", "cache"})
        QDir().mkpath(QDir(root).filePath(QString::fromLatin1(name)));
    // Call this before the first QSettings is created, because Qt works out the location of user
    // settings once and keeps it. The variables hold for the whole process and are not restored,
    // so `root` has to last as long as the tests do.
    qputenv("HOME", QDir(root).filePath(QStringLiteral("home")).toUtf8());
    qputenv("XDG_CONFIG_HOME", QDir(root).filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_HOME", QDir(root).filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CACHE_HOME", QDir(root).filePath(QStringLiteral("cache")).toUtf8());
}

} // namespace apptest
