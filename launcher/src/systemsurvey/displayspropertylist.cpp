// SPDX-License-Identifier: GPL-3.0-or-later
#include "systemsurvey/displayspropertylist.h"

#include <QDebug>
#include <QStringList>
#include <QThread>
#include <QXmlStreamReader>

#include <limits>

namespace systemsurvey {

// Pulls a graphics adapter's name and memory size out of a property list, where a value is the
// element that follows its key. The reader walks the document once, forward only, and stops at the
// two keys it knows; memory texts go through VideoMemorySizeFromText(). Results are written as
// they are found, so a document that breaks off still yields what came before.
const QString GPU_DEVICE_NOT_FOUND = QStringLiteral("not found");

qint64 VideoMemorySizeFromText(const QString& text)
{
    const QStringList parts = text.simplified().split(QLatin1Char(' '));
    bool ok = false;
    const qint64 amount = parts.value(0).toLongLong(&ok, 10);
    if (!ok || amount < 0)
        return 0;

    qint64 factor = 1;
    if (parts.size() > 1 && !parts.at(1).isEmpty()) {
        // Only the first letter counts, so "MB" and "MiB" mean the same.
        switch (parts.at(1).at(0).toUpper().unicode()) {
        case 'G':
            factor = qint64(1) << 30;
            break;
        case 'M':
            factor = qint64(1) << 20;
            break;
        case 'K':
            factor = qint64(1) << 10;
            break;
        default:
            break;
        }
    }
    // Dividing the limit avoids the overflow that multiplying first would cause. With "G" the
    // largest accepted amount is 2^33 - 1.
    if (amount > std::numeric_limits<qint64>::max() / factor)
        return 0;
    return amount * factor;
}

TGPUInformation ReadGraphicsAdapterFromDisplaysPropertyList(const QByteArray& output)
{
    TGPUInformation adapter;
    adapter.deviceString = GPU_DEVICE_NOT_FOUND;

    QXmlStreamReader reader(output);
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement() || reader.name() != QLatin1String("key"))
            continue;
        // Leaves the reader on the key's end tag, so the next start element is the value.
        const QString key = reader.readElementText();
        const bool isModel = key == QLatin1String("sppci_model");
        const bool isMemory = key == QLatin1String("spdisplays_vram");
        if (!isModel && !isMemory)
            continue;
        // The value is the element after the key; anything but a <string> is read on as usual.
        if (!reader.readNextStartElement() || reader.name() != QLatin1String("string"))
            continue;
        const QString value = reader.readElementText();
        // An error inside the value may have cut its text short, so it is dropped.
        if (reader.hasError())
            break;
        if (isModel)
            adapter.deviceString = value;
        else
            adapter.videoMemorySize = VideoMemorySizeFromText(value);
    }
    // Empty output counts as ending early and is not logged.
    if (reader.hasError() && reader.error() != QXmlStreamReader::PrematureEndOfDocumentError)
        qWarning() << "Problem while reading GPU information:" << reader.errorString()
                   << "Thread:" << QThread::currentThreadId();
    return adapter;
}

} // namespace systemsurvey
