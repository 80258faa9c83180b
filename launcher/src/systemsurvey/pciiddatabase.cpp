// SPDX-License-Identifier: GPL-3.0-or-later
#include "systemsurvey/pciiddatabase.h"

#include <QByteArray>
#include <QIODevice>

#include <cctype>

namespace systemsurvey {

namespace {

// "xxxx  Name" with exactly four hexadecimal digits; fills id and name.
bool parseIdLine(const QByteArray& line, quint32& id, QByteArray& name)
{
    if (line.size() < 6 || line.at(4) != ' ')
        return false;
    bool ok = false;
    const QByteArray digits = line.left(4);
    for (char c : digits) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    }
    id = digits.toUInt(&ok, 16);
    if (!ok)
        return false;
    name = line.mid(5).trimmed();
    return !name.isEmpty();
}

} // namespace

QString LookUpPciDeviceName(QIODevice& database, quint32 vendorId, quint32 deviceId)
{
    bool inVendor = false;
    QByteArray vendorName;
    while (!database.atEnd()) {
        QByteArray line = database.readLine();
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty() || line.startsWith('#'))
            continue;

        quint32 id = 0;
        QByteArray name;
        if (line.startsWith("\t\t"))
            continue; // subsystem
        if (line.startsWith('\t')) {
            if (inVendor && parseIdLine(line.mid(1), id, name) && id == deviceId)
                return QString::fromUtf8(vendorName + ' ' + name);
            continue;
        }
        // Any other line at the start ends the current vendor (a new vendor, or the class list).
        if (inVendor)
            return {};
        inVendor = parseIdLine(line, id, name) && id == vendorId;
        if (inVendor)
            vendorName = name;
    }
    return {};
}

} // namespace systemsurvey
