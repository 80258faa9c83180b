// SPDX-License-Identifier: GPL-3.0-or-later
// Processor values: the manufacturer table, the brand text and the feature flags, from register
// tables standing in for the identification instruction, and the real instruction on this machine.
#include "systemsurvey/cpuvalueretriever.h"

#include <QFile>
#include <QMap>
#include <QTest>

#include <array>
#include <cstring>

using namespace systemsurvey;

namespace {

using TRegisters = std::array<unsigned int, 4>;
using TLeafTable = QMap<unsigned int, TRegisters>;

// Answers from a table; leaves not in the table give zeros, as on a real processor past its range.
TCpuIdFunction fakeCpu(const TLeafTable& table)
{
    // The table is captured by value, so the returned function stays usable after a temporary
    // table such as the one in manufacturer() is gone. Registers are written in the order EAX,
    // EBX, ECX, EDX, which is index 0 to 3 of TRegisters.
    return [table](unsigned int* registers, unsigned int leaf) {
        const TRegisters values = table.value(leaf, TRegisters{});
        std::memcpy(registers, values.data(), sizeof(unsigned int) * 4);
    };
}

// Copies the bytes in host order, so on x86 the first character lands in the lowest byte: "Genu"
// becomes 0x756e6547. Four readable bytes are required; a terminator is not.
unsigned int word(const char* fourBytes)
{
    unsigned int value = 0;
    std::memcpy(&value, fourBytes, 4);
    return value;
}

// Leaf 0 for a 12-character vendor text (EBX, EDX, ECX).
TRegisters vendorLeaf(const QByteArray& text)
{
    // Pads with zero bytes and also cuts at 12, so word() can read every group of four. Empty text
    // gives three zero registers, and the 11-character "SiS SiS SiS" gets a zero where the table
    // has a blank.
    const QByteArray padded = text.leftJustified(12, '\0', true);
    // The text runs EBX, EDX, ECX but the array is EAX, EBX, ECX, EDX, so characters 8 to 11 come
    // before characters 4 to 7. For "GenuineIntel" this stores "Genu", "ntel", "ineI".
    return {13u, word(padded.constData()), word(padded.constData() + 8), word(padded.constData() + 4)};
}

// Leaves 0x80000002..4 for a 48-byte brand text.
void addBrand(TLeafTable& table, const QByteArray& text)
{
    // A text of exactly 48 bytes is left without a closing zero byte, a case that brandName_data()
    // uses on purpose.
    const QByteArray padded = text.leftJustified(48, '\0', true);
    for (unsigned int i = 0; i < 3; ++i) {
        const char* part = padded.constData() + 16 * i;
        // Unlike the vendor text, the brand runs straight through EAX, EBX, ECX, EDX. With i = 1,
        // bytes 16 to 31 go to leaf 0x80000003.
        table[0x80000002u + i] = {word(part), word(part + 4), word(part + 8), word(part + 12)};
    }
}

} // namespace

// Each slot ending in _data fills the rows for the slot of the same name without the suffix, which
// runs once per row. Those tests hand a fakeCpu() to the retriever and so give the same result on
// any machine; thisMachine() passes none and reads the processor it runs on.
class TstCpuValueRetriever : public QObject
{
    Q_OBJECT

private slots:
    void manufacturer_data()
    {
        QTest::addColumn<QByteArray>("vendor");
        QTest::addColumn<QString>("manufacturer");

        QTest::newRow("AMDisbetter!") << QByteArray("AMDisbetter!") << "AMD";
        QTest::newRow("AuthenticAMD") << QByteArray("AuthenticAMD") << "AMD";
        QTest::newRow("CentaurHauls") << QByteArray("CentaurHauls") << "Centaur";
        QTest::newRow("CyrixInstead") << QByteArray("CyrixInstead") << "Cyrix";
        QTest::newRow("GenuineIntel") << QByteArray("GenuineIntel") << "Intel";
        QTest::newRow("TransmetaCPU") << QByteArray("TransmetaCPU") << "Transmeta";
        QTest::newRow("GenuineTMx86") << QByteArray("GenuineTMx86") << "Transmeta";
        QTest::newRow("Geode by NSC") << QByteArray("Geode by NSC") << "National Semiconductor";
        QTest::newRow("NexGenDriven") << QByteArray("NexGenDriven") << "NexGen";
        QTest::newRow("RiseRiseRise") << QByteArray("RiseRiseRise") << "Rise";
        QTest::newRow("SiS SiS SiS ") << QByteArray("SiS SiS SiS ") << "SiS";
        QTest::newRow("UMC UMC UMC ") << QByteArray("UMC UMC UMC ") << "UMC";
        QTest::newRow("VIA VIA VIA ") << QByteArray("VIA VIA VIA ") << "VIA";
        // The leading blank belongs to the expected value here and in the Xen row, so trimming the
        // result would fail both.
        QTest::newRow("Vortex86 SoC, leading blank") << QByteArray("Vortex86 SoC") << " Vortex";
        QTest::newRow("KVMKVMKVMKVM") << QByteArray("KVMKVMKVMKVM") << "KVM";
        QTest::newRow("Microsoft Hv") << QByteArray("Microsoft Hv") << "Microsoft Hyper-V or Windows Virtual PC";
        QTest::newRow("VMwareVMware") << QByteArray("VMwareVMware") << "VMware";
        QTest::newRow("XenVMMXenVMM, leading blank") << QByteArray("XenVMMXenVMM") << " Xen HVM";
        QTest::newRow("unknown vendor HygonGenuine") << QByteArray("HygonGenuine") << "Unknown Manufacturer";
        QTest::newRow("comparison is exact: case") << QByteArray("genuineintel") << "Unknown Manufacturer";
        QTest::newRow("comparison is exact: missing trailing blank")
            << QByteArray("SiS SiS SiS") << "Unknown Manufacturer";
        // constData() of an empty QByteArray points to an empty string and is not null. The null
        // pointer is tested separately in nullVendorText().
        QTest::newRow("no vendor text (zero registers)") << QByteArray() << "Unknown Manufacturer";
    }

    void manufacturer()
    {
        QFETCH(QByteArray, vendor);
        QFETCH(QString, manufacturer);
        // The text is first converted directly, so a failure here lies in the name table and a
        // failure in the next check lies in how the registers are put together.
        QCOMPARE(TCPUValueRetriever::ConvertCPUIdentificationStringToManufacturer(vendor.constData()), manufacturer);
        // The same through leaf 0, with the registers in EBX, EDX, ECX order.
        QCOMPARE(TCPUValueRetriever::GetCPUManufacturer(fakeCpu({{0u, vendorLeaf(vendor)}})), manufacturer);
    }

    void nullVendorText()
    {
        QCOMPARE(TCPUValueRetriever::ConvertCPUIdentificationStringToManufacturer(nullptr),
                 QString("Unknown Manufacturer"));
    }

    void brandName_data()
    {
        QTest::addColumn<unsigned int>("highestExtendedLeaf");
        QTest::addColumn<QByteArray>("brand");
        QTest::addColumn<QString>("expected");

        QTest::newRow("leading padding removed")
            << 0x80000008u << QByteArray("       Intel(R) Core(TM) i7-4770HQ CPU @ 2.20GHz")
            << "Intel(R) Core(TM) i7-4770HQ CPU @ 2.20GHz";
        QTest::newRow("inner runs of blanks become one, trailing removed")
            << 0x80000004u << QByteArray("AMD Ryzen 7   5800X  8-Core Processor    ")
            << "AMD Ryzen 7 5800X 8-Core Processor";
        // Nothing ends this text inside the 48 bytes, so the reader has to stop by length and not
        // look for a terminator.
        QTest::newRow("all 48 bytes used, no zero byte")
            << 0x80000004u << QByteArray("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuv")
            << "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuv";
        // The length 10 is given so that the zero byte and "Late" stay in the array. Without it
        // the array would end at "Early" and the row would test nothing but padding.
        QTest::newRow("text ends at the first zero byte") << 0x80000004u << QByteArray("Early\0Late", 10) << "Early";
        // The brand needs leaves up to 0x80000004. The table does hold "Hidden", so the row passes
        // only if the highest leaf is checked before the text is read.
        QTest::newRow("extended leaves end below the brand leaves")
            << 0x80000003u << QByteArray("Hidden") << "Acquiring Brand Name not supported";
        // As a signed number 0x80000004 is negative, so a signed comparison would put 0 above it
        // and return "Hidden".
        QTest::newRow("no extended leaves at all")
            << 0u << QByteArray("Hidden") << "Acquiring Brand Name not supported";
        QTest::newRow("highest leaf compared unsigned") << 0xffffffffu << QByteArray("Big") << "Big";
    }

    void brandName()
    {
        QFETCH(unsigned int, highestExtendedLeaf);
        QFETCH(QByteArray, brand);
        QFETCH(QString, expected);
        TLeafTable table;
        table[0x80000000u] = {highestExtendedLeaf, 0, 0, 0};
        // The brand leaves are filled in whatever highestExtendedLeaf says, which is what gives
        // the "not supported" rows something to hide.
        addBrand(table, brand);
        QCOMPARE(TCPUValueRetriever::GetCPUBrandName(fakeCpu(table)), expected);
    }

    void flags_data()
    {
        QTest::addColumn<unsigned int>("highestExtendedLeaf");
        QTest::addColumn<unsigned int>("extendedEdx");
        QTest::addColumn<unsigned int>("featureEdx");
        QTest::addColumn<bool>("is64Bit");
        QTest::addColumn<bool>("sse");
        QTest::addColumn<bool>("sse2");

        QTest::newRow("modern processor")
            << 0x80000008u << (1u << 29) << ((1u << 25) | (1u << 26)) << true << true << true;
        // Bit 29 is set in leaf 0x80000001, but the highest leaf is 0x80000000, so the bit must be
        // ignored.
        QTest::newRow("long mode bit, leaf missing") << 0x80000000u << (1u << 29) << 0u << false << false << false;
        // All bits except 29 are set, so a test for a nonzero register instead of the single bit
        // would fail.
        QTest::newRow("leaf present, bit clear") << 0x80000001u << ~(1u << 29) << 0u << false << false << false;
        QTest::newRow("SSE only") << 0x80000001u << 0u << (1u << 25) << false << true << false;
        QTest::newRow("SSE2 only") << 0x80000001u << 0u << (1u << 26) << false << false << true;
        // Sets the bits on both sides of 29 and around the pair 25 and 26, which catches a shift
        // that is off by one.
        QTest::newRow("neighbouring bits do not count")
            << 0x80000001u << ((1u << 28) | (1u << 30)) << ((1u << 24) | (1u << 27)) << false << false << false;
    }

    void flags()
    {
        QFETCH(unsigned int, highestExtendedLeaf);
        QFETCH(unsigned int, extendedEdx);
        QFETCH(unsigned int, featureEdx);
        QFETCH(bool, is64Bit);
        QFETCH(bool, sse);
        QFETCH(bool, sse2);
        TLeafTable table;
        table[0x80000000u] = {highestExtendedLeaf, 0, 0, 0};
        // EDX is the fourth entry, so the flags go last, after EAX, EBX and ECX.
        table[0x80000001u] = {0, 0, 0, extendedEdx};
        table[1u] = {0, 0, ~0u, featureEdx}; // ECX bits must not be read for SSE
        QCOMPARE(TCPUValueRetriever::GetCPU64BitFlag(fakeCpu(table)), is64Bit);
        QCOMPARE(TCPUValueRetriever::GetCPUSseFlag(fakeCpu(table)), sse);
        QCOMPARE(TCPUValueRetriever::GetCPUSse2Flag(fakeCpu(table)), sse2);
    }

    // The real instruction agrees with the vendor the kernel read from it.
    void thisMachine()
    {
#if !defined(__x86_64__) && !defined(__i386__)
        QSKIP("the identification instruction exists on x86 only");
#endif
        QFile cpuinfo("/proc/cpuinfo");
        if (!cpuinfo.open(QIODevice::ReadOnly))
            QSKIP("no /proc/cpuinfo");
        QByteArray vendor;
        for (const QByteArray& line : cpuinfo.readAll().split('\n')) {
            const int colon = line.indexOf(':');
            // /proc/cpuinfo repeats the line for each logical processor; the isEmpty() check keeps
            // the first one. trimmed() drops the blank after the colon.
            if (vendor.isEmpty() && line.startsWith("vendor_id"))
                vendor = line.mid(colon + 1).trimmed();
        }
        QVERIFY(!vendor.isEmpty());
        QCOMPARE(TCPUValueRetriever::GetCPUManufacturer(),
                 TCPUValueRetriever::ConvertCPUIdentificationStringToManufacturer(vendor.constData()));
        // The kernel's "model name" may be a hypervisor's override, so only plausibility here.
        const QString brand = TCPUValueRetriever::GetCPUBrandName();
        QVERIFY(!brand.isEmpty());
        // simplified() removes outer white space and shrinks inner runs to one blank, so equality
        // shows that the real brand text is already normalised.
        QCOMPARE(brand, brand.simplified());
        QVERIFY(TCPUValueRetriever::GetCPUSseFlag());
        QVERIFY(TCPUValueRetriever::GetCPUSse2Flag());
#if defined(__x86_64__)
        // A 64-bit program can run only on a processor with long mode, so the flag has to be set
        // in this build.
        QVERIFY(TCPUValueRetriever::GetCPU64BitFlag());
#endif
    }
};

QTEST_GUILESS_MAIN(TstCpuValueRetriever)
#include "tst_cpuvalueretriever.moc"
