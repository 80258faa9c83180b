// SPDX-License-Identifier: GPL-3.0-or-later
#include "systemsurvey/cpuvalueretriever.h"

#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace systemsurvey {

namespace {

// Turns the register values of the x86 CPUID instruction into a manufacturer, a brand name and
// feature flags. The Get methods ask for leaves through the function they are given, CpuID() by
// default, and pick bytes or bits out of the four registers. Values from extended leaves are read
// only after the processor has reported that it has those leaves. The two text conversions need no
// registers and work on plain bytes. Nothing is cached, so a call runs the instruction again.
constexpr unsigned int kLeafVendor = 0;
constexpr unsigned int kLeafFeatures = 1;
constexpr unsigned int kLeafHighestExtended = 0x80000000u;
constexpr unsigned int kLeafExtendedFeatures = 0x80000001u;
constexpr unsigned int kLeafBrandFirst = 0x80000002u;
constexpr unsigned int kLeafBrandLast = 0x80000004u;

// Indices into the four-element register arrays; the values must match the order in which CpuID()
// stores the registers.
enum ERegister
{
    EAX = 0,
    EBX = 1,
    ECX = 2,
    EDX = 3
};

// Where CpuID() has no instruction to run this gives 0, which is below any extended leaf, so both
// callers report the value as unsupported.
unsigned int highestExtendedLeaf(const TCpuIdFunction& cpuId)
{
    unsigned int registers[4] = {};
    cpuId(registers, kLeafHighestExtended);
    return registers[EAX];
}

// Shifts the wanted bit down to position 0 and masks the rest, so `bit` must be 0 to 31. Whether
// the leaf exists is for the caller to check.
bool featureBit(const TCpuIdFunction& cpuId, unsigned int leaf, int reg, int bit)
{
    unsigned int registers[4] = {};
    cpuId(registers, leaf);
    return (registers[reg] >> bit) & 1u;
}

struct TManufacturer
{
    const char* identification;
    const char* manufacturer;
};

// The leading blanks of " Vortex" and " Xen HVM" are what the survey service has always received.
const TManufacturer kManufacturers[] = {
    {"AMDisbetter!", "AMD"},       {"AuthenticAMD", "AMD"},
    {"CentaurHauls", "Centaur"},   {"CyrixInstead", "Cyrix"},
    {"GenuineIntel", "Intel"},     {"TransmetaCPU", "Transmeta"},
    {"GenuineTMx86", "Transmeta"}, {"Geode by NSC", "National Semiconductor"},
    {"NexGenDriven", "NexGen"},    {"RiseRiseRise", "Rise"},
    {"SiS SiS SiS ", "SiS"},       {"UMC UMC UMC ", "UMC"},
    {"VIA VIA VIA ", "VIA"},       {"Vortex86 SoC", " Vortex"},
    {"KVMKVMKVMKVM", "KVM"},       {"Microsoft Hv", "Microsoft Hyper-V or Windows Virtual PC"},
    {"VMwareVMware", "VMware"},    {"XenVMMXenVMM", " Xen HVM"},
};

} // namespace

void CpuID(unsigned int* registers, unsigned int leaf)
{
    // Gives the caller defined values also on processors for which the branch below stores
    // nothing.
    registers[0] = registers[1] = registers[2] = registers[3] = 0;
#if defined(__i386__) || defined(__x86_64__)
    // This macro does not compare the leaf with the highest one the processor has.
    __cpuid_count(leaf, 0, registers[0], registers[1], registers[2], registers[3]);
#else
    Q_UNUSED(leaf)
#endif
}

const QString TCPUValueRetriever::MANUFACTURER_UNKNOWN = QStringLiteral("Unknown Manufacturer");
const QString TCPUValueRetriever::BRANDNAME_NOT_SUPPORTED = QStringLiteral("Acquiring Brand Name not supported");

QString TCPUValueRetriever::GetCPUManufacturer(const TCpuIdFunction& cpuId)
{
    unsigned int registers[4] = {};
    cpuId(registers, kLeafVendor);
    // The vendor text lies in EBX, EDX, ECX, which is not the register order: "Genu", "ineI",
    // "ntel". The thirteenth byte stays zero and ends the string for strcmp().
    char identification[13] = {};
    std::memcpy(identification + 0, &registers[EBX], 4);
    std::memcpy(identification + 4, &registers[EDX], 4);
    std::memcpy(identification + 8, &registers[ECX], 4);
    return ConvertCPUIdentificationStringToManufacturer(identification);
}

QString TCPUValueRetriever::GetCPUBrandName(const TCpuIdFunction& cpuId)
{
    // Compares with the last of the three leaves, since the text is complete only with all of
    // them.
    if (highestExtendedLeaf(cpuId) < kLeafBrandLast)
        return BRANDNAME_NOT_SUPPORTED;
    QByteArray bytes;
    for (unsigned int leaf = kLeafBrandFirst; leaf <= kLeafBrandLast; ++leaf) {
        unsigned int registers[4] = {};
        cpuId(registers, leaf);
        // Each leaf adds 16 bytes in the order EAX to EDX, 48 in total. The explicit length keeps
        // zero bytes, which BrandNameFromBytes() uses to find the end.
        bytes.append(reinterpret_cast<const char*>(registers), sizeof(registers));
    }
    return BrandNameFromBytes(bytes);
}

bool TCPUValueRetriever::GetCPU64BitFlag(const TCpuIdFunction& cpuId)
{
    if (highestExtendedLeaf(cpuId) < kLeafExtendedFeatures)
        return false;
    return featureBit(cpuId, kLeafExtendedFeatures, EDX, 29);
}

bool TCPUValueRetriever::GetCPUSseFlag(const TCpuIdFunction& cpuId)
{
    // No check of the highest leaf here; registers that are all zero give false.
    return featureBit(cpuId, kLeafFeatures, EDX, 25);
}

bool TCPUValueRetriever::GetCPUSse2Flag(const TCpuIdFunction& cpuId)
{
    return featureBit(cpuId, kLeafFeatures, EDX, 26);
}

QString TCPUValueRetriever::ConvertCPUIdentificationStringToManufacturer(const char* identification)
{
    if (!identification)
        return MANUFACTURER_UNKNOWN;
    // Blanks count in the comparison, so "SiS SiS SiS " matches only with its last one. Zeroed
    // registers give an empty text, which is in no entry.
    for (const TManufacturer& entry : kManufacturers) {
        if (std::strcmp(identification, entry.identification) == 0)
            return QString::fromLatin1(entry.manufacturer);
    }
    return MANUFACTURER_UNKNOWN;
}

QString TCPUValueRetriever::BrandNameFromBytes(const QByteArray& bytes)
{
    QByteArray text = bytes.left(48);
    // Cut before decoding, otherwise the zero padding would become characters of the QString.
    // Without a zero byte all of the up to 48 bytes are used.
    const int end = text.indexOf('\0');
    if (end >= 0)
        text.truncate(end);
    return QString::fromUtf8(text).simplified();
}

} // namespace systemsurvey
