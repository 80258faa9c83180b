// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/install/rememberedspeeds.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <cmath>

namespace vessa::launcher {

namespace {

// A few numbers: anything larger was not written by this launcher.
constexpr qint64 MAX_FILE_SIZE = 4096;
constexpr int MAX_CODECS = 8;
constexpr int MAX_CODEC_NAME_LENGTH = 16;

bool usable(double value)
{
    return std::isfinite(value) && value > 0.0;
}

} // namespace

QString rememberedSpeedsFileName()
{
    return QStringLiteral("transferspeeds.json");
}

TRememberedSpeeds readRememberedSpeeds(const QString& path)
{
    TRememberedSpeeds speeds;
    QFile file(path);
    // The size is checked before reading, so a file of exactly 4096 bytes is still parsed and one
    // of 4097 leaves both speeds unknown.
    if (!file.open(QIODevice::ReadOnly) || file.size() > MAX_FILE_SIZE)
        return speeds;
    const QJsonDocument document = QJsonDocument::fromJson(file.read(MAX_FILE_SIZE));
    if (!document.isObject())
        return speeds;
    const QJsonObject root = document.object();
    const double link = root.value(QStringLiteral("link")).toDouble();
    if (usable(link))
        speeds.linkBytesPerSecond = link;
    const QJsonObject decode = root.value(QStringLiteral("decode")).toObject();
    // The limit counts the entries accepted so far, so a rejected rate or name does not use up one
    // of the eight places.
    for (auto it = decode.begin();
         it != decode.end() && static_cast<int>(speeds.decodeBytesPerSecond.size()) < MAX_CODECS; ++it) {
        const double rate = it.value().toDouble();
        if (usable(rate) && !it.key().isEmpty() && it.key().size() <= MAX_CODEC_NAME_LENGTH)
            speeds.decodeBytesPerSecond[it.key()] = rate;
    }
    return speeds;
}

bool writeRememberedSpeeds(const QString& path, const TRememberedSpeeds& speeds)
{
    QJsonObject root;
    if (usable(speeds.linkBytesPerSecond))
        root.insert(QStringLiteral("link"), speeds.linkBytesPerSecond);
    QJsonObject decode;
    // The same filters as in readRememberedSpeeds(), so the reader does not drop an entry written
    // here. The map runs in key order: of nine usable codecs, the last by name is left out.
    for (const auto& [codec, rate] : speeds.decodeBytesPerSecond)
        if (usable(rate) && !codec.isEmpty() && codec.size() <= MAX_CODEC_NAME_LENGTH && decode.size() < MAX_CODECS)
            decode.insert(codec, rate);
    root.insert(QStringLiteral("decode"), decode);
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    // QSaveFile writes to a temporary file that commit() renames over the old one. An earlier
    // write error makes commit() return false, which is why the result of write() is not looked
    // at.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(root).toJson(QJsonDocument::Compact));
    return file.commit();
}

} // namespace vessa::launcher
