// SPDX-License-Identifier: GPL-3.0-or-later
// The macOS graphics tool's output is read as an XML property list, and its memory texts as numbers.
#include "fuzzsupport.h"

#include "systemsurvey/displayspropertylist.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::silenceQtMessages();
    const QByteArray output = fuzz::bytes(data, size);
    const systemsurvey::TGPUInformation adapter = systemsurvey::ReadGraphicsAdapterFromDisplaysPropertyList(output);
    FUZZ_CHECK(adapter.videoMemorySize >= 0);
    FUZZ_CHECK(adapter.vendorId == 0 && adapter.deviceId == 0 && adapter.driverVersion.isEmpty());
    FUZZ_CHECK(systemsurvey::VideoMemorySizeFromText(QString::fromUtf8(output)) >= 0);
    return 0;
}
