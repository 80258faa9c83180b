// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace systemsurvey {

// Runs the processor identification instruction with `leaf` and sub-leaf 0 and stores EAX, EBX,
// ECX and EDX in registers[0..3]. On processors without the instruction all four are 0.
void CpuID(unsigned int* registers, unsigned int leaf);

// Lets tests stand in for the instruction with a table of register values.
using TCpuIdFunction = std::function<void(unsigned int* registers, unsigned int leaf)>;

// Processor values taken from the identification instruction. Static operations only.
class TCPUValueRetriever
{
public:
    static const QString MANUFACTURER_UNKNOWN;    // "Unknown Manufacturer"
    static const QString BRANDNAME_NOT_SUPPORTED; // "Acquiring Brand Name not supported"

    // The vendor text of leaf 0 (EBX, EDX, ECX) mapped by ConvertCPUIdentificationStringToManufacturer.
    static QString GetCPUManufacturer(const TCpuIdFunction& cpuId = CpuID);
    // The 48-byte brand text of leaves 0x80000002..4, or BRANDNAME_NOT_SUPPORTED where the
    // processor lacks those leaves.
    static QString GetCPUBrandName(const TCpuIdFunction& cpuId = CpuID);
    // Long mode (leaf 0x80000001, EDX bit 29); false where the leaf is missing.
    static bool GetCPU64BitFlag(const TCpuIdFunction& cpuId = CpuID);
    // Leaf 1, EDX bits 25 and 26.
    static bool GetCPUSseFlag(const TCpuIdFunction& cpuId = CpuID);
    static bool GetCPUSse2Flag(const TCpuIdFunction& cpuId = CpuID);

    // Exact comparison against the known 12-character vendor texts ("GenuineIntel" -> "Intel");
    // anything else, a null pointer included, gives MANUFACTURER_UNKNOWN.
    static QString ConvertCPUIdentificationStringToManufacturer(const char* identification);

    // The brand bytes up to the first zero byte as UTF-8, trimmed, inner white space runs made
    // one space. Reads at most 48 bytes.
    static QString BrandNameFromBytes(const QByteArray& bytes);
};

} // namespace systemsurvey
