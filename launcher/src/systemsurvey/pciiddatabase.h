// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QtGlobal>

class QIODevice;

namespace systemsurvey {

// Looks a PCI device up in a database in the format of the pci.ids file: a vendor line
// "vvvv  Vendor name" at the start of a line, its devices on the following lines as
// "\tdddd  Device name" (subsystem lines have two tabs). Comments start with '#'. Hexadecimal ids
// match in any letter case.
//
// Returns "<vendor name> <device name>", or an empty string when the vendor or the device is not
// listed. Reads `database` from its current position until the answer is known; any bytes are safe
// input.
QString LookUpPciDeviceName(QIODevice& database, quint32 vendorId, quint32 deviceId);

} // namespace systemsurvey
