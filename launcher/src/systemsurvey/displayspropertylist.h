// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "systemsurvey/systemsurveyrecords.h"

#include <QByteArray>
#include <QString>

namespace systemsurvey {

// Reads the XML property list that "system_profiler SPDisplaysDataType -xml" prints on macOS.
// Pure: takes the tool's standard output, touches nothing else; any bytes are safe input.
//
// The device string is the text of the last "sppci_model" key's <string> value ("not found"
// without one), the video memory the last "spdisplays_vram" value read by VideoMemorySizeFromText.
// Vendor id, device id and driver version stay empty. A reader error other than a document that
// ends early is logged as a warning; what was read until then is kept.
TGPUInformation ReadGraphicsAdapterFromDisplaysPropertyList(const QByteArray& output);

// "1536 MB" -> 1536 * 1024^2. The amount is the first word as a decimal integer, the unit the first
// letter of the second word: G, M or K (any case) multiply by 1024^3, 1024^2 or 1024; any other
// word leaves the amount; without a second word the amount is taken as bytes. An amount that is not a
// non-negative integer, or whose byte count does not fit 63 bits, gives 0.
qint64 VideoMemorySizeFromText(const QString& text);

// The device string when no adapter name could be read.
extern const QString GPU_DEVICE_NOT_FOUND; // "not found"

} // namespace systemsurvey
