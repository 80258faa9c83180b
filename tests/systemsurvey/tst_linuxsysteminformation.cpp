// SPDX-License-Identifier: GPL-3.0-or-later
// The Linux layer on fixture trees: processor topology, NUMA nodes, clock speed, memory, kernel
// release and graphics cards, and the PCI id database it names cards from.
#include "systemsurvey/linuxsysteminformation.h"
#include "systemsurvey/pciiddatabase.h"

#include "fixturetree.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace systemsurvey;
using TTopology = systemsurvey::TLinuxSystemInformation::TCpuTopology;

namespace {

// Sets all five fields, so an expected record does not depend on the defaults of TGPUInformation.
TGPUInformation gpu(const QString& name, qint64 memory, quint32 vendor, quint32 device, const QString& driver)
{
    TGPUInformation record;
    record.deviceString = name;
    record.videoMemorySize = memory;
    record.vendorId = vendor;
    record.deviceId = device;
    record.driverVersion = driver;
    return record;
}

// Turns the records into one line each, with the ids in hexadecimal, so that a failed QCOMPARE
// prints readable text. Two NVIDIA cards with different drivers then differ visibly at the end of
// their lines.
QString describe(const std::vector<TGPUInformation>& adapters)
{
    QStringList lines;
    for (const TGPUInformation& adapter : adapters)
        lines << QStringLiteral("%1 | %2 | %3:%4 | %5")
                     .arg(adapter.deviceString)
                     .arg(adapter.videoMemorySize)
                     .arg(adapter.vendorId, 0, 16)
                     .arg(adapter.deviceId, 0, 16)
                     .arg(adapter.driverVersion);
    return lines.join('\n');
}

// The values follow the field order of TCard: name, vendor, device, driver, module version, VRAM.
// The bus is left out and so keeps its default "pci".
const TCard kNvidia{"card0", "0x10de", "0x1f99", "nvidia", "535.104.05", ""};
// A driver is bound but its module reports no version, which leads to an empty driverVersion in
// the expected record. The VRAM is 8176 * 1024 * 1024 bytes.
const TCard kAmd{"card1", "0x1002", "0x73ff", "amdgpu", "", "8573157376"};

} // namespace

// QTest::addColumn and QFETCH store values through the meta type system, so these types have to be
// declared at global scope and before the class that uses them.
Q_DECLARE_METATYPE(QList<TCard>)
Q_DECLARE_METATYPE(systemsurvey::TLinuxSystemInformation::TCpuTopology)
Q_DECLARE_METATYPE(std::vector<systemsurvey::TGPUInformation>)

class TstLinuxSystemInformation : public QObject
{
    Q_OBJECT

private slots:
    void cpuList_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QList<uint>>("cpus");

        QTest::newRow("single range") << "0-3\n" << true << QList<uint>{0, 1, 2, 3};
        QTest::newRow("ranges and single CPUs") << "0-1,4,6-7" << true << QList<uint>{0, 1, 4, 6, 7};
        QTest::newRow("one CPU") << "0" << true << QList<uint>{0};
        // CPUs 1 and 2 are in both ranges. Appending each range as it comes would give six entries
        // instead of four.
        QTest::newRow("overlaps counted once") << "0-2,1-3" << true << QList<uint>{0, 1, 2, 3};
        QTest::newRow("empty") << "" << false << QList<uint>{};
        QTest::newRow("backwards range") << "3-1" << false << QList<uint>{};
        QTest::newRow("text") << "all" << false << QList<uint>{};
        QTest::newRow("missing end") << "0-" << false << QList<uint>{};
        QTest::newRow("empty part") << "0,,2" << false << QList<uint>{};
        // Expanding this would take 2^32 entries, 16 GiB at four bytes each, and a 32-bit counter
        // running up to and including the end value would never stop.
        QTest::newRow("huge range is rejected, not expanded") << "0-4294967295" << false << QList<uint>{};
        // The two ranges hold 40001 and 50000 CPUs, 90001 together, and the whole list is refused
        // instead of being cut short.
        QTest::newRow("many parts past the limit") << "0-40000,50000-99999" << false << QList<uint>{};
    }

    void cpuList()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(QList<uint>, cpus);
        // Starts with a leftover value, so a parser that appends without clearing would return 99
        // in front of the result. After a refusal the contents are not checked, and callers should
        // not count on them.
        std::vector<unsigned int> parsed{99};
        QCOMPARE(TLinuxSystemInformation::ParseCpuList(text, parsed), ok);
        if (ok)
            QCOMPARE(QList<uint>(parsed.begin(), parsed.end()), cpus);
    }

    void topology_data()
    {
        QTest::addColumn<QString>("cpus");       // see TFixtureTree::addCpus
        QTest::addColumn<QString>("online");     // cpu/online; "-" for none
        QTest::addColumn<QString>("nodes");      // node folders, blank separated
        QTest::addColumn<QString>("nodeOnline"); // node/online; "-" for none
        QTest::addColumn<TTopology>("expected");

        // The expected values are NUMA nodes, packages, cores and logical CPUs. CPUs 0 and 2 share
        // core 0 of package 0, and so on, giving 4 cores for 8 CPUs. Core ids 0 and 1 occur in
        // both packages, so a core can only be told apart together with its package.
        QTest::newRow("two packages with hyper-threading, one NUMA node")
            << "0:0:0 1:0:1 2:0:0 3:0:1 4:1:0 5:1:1 6:1:0 7:1:1"
            << "0-7"
            << "node0"
            << "0" << TTopology{1, 2, 4, 8};
        // No node/online file is written, so the count of 2 has to come from the folders node0 and
        // node1.
        QTest::newRow("one package, two NUMA nodes from folders") << "0:0:0 1:0:1 2:0:2 3:0:3"
                                                                  << "0-3"
                                                                  << "node0 node1"
                                                                  << "-" << TTopology{2, 1, 4, 4};
        // cpu3 still has its folder and topology files, but the online list ends at 2. Both the
        // cores and the logical CPUs drop to 3.
        QTest::newRow("offline CPU left out") << "0:0:0 1:0:1 2:0:2 3:0:3"
                                              << "0-2"
                                              << "node0"
                                              << "0" << TTopology{1, 1, 3, 3};
        // Without an online list the folders cpu0 and cpu1 give 2 logical CPUs. Both have core id
        // 0, so they are one core.
        QTest::newRow("no online list: cpu folders counted") << "0:0:0 1:0:0"
                                                             << "-"
                                                             << ""
                                                             << "-" << TTopology{0, 1, 1, 2};
        QTest::newRow("malformed online list: cpu folders counted") << "0:0:0 1:0:1"
                                                                    << "zero to one"
                                                                    << ""
                                                                    << "-" << TTopology{0, 1, 2, 2};
        // The parser refuses the range, and the single cpu0 folder is counted as if there were no
        // list.
        QTest::newRow("huge online range not expanded: cpu folders counted") << "0:0:0"
                                                                             << "0-4294967295"
                                                                             << ""
                                                                             << "-" << TTopology{0, 1, 1, 1};
        // All four CPUs have package 0 and core 0; dies 0 and 1 alone separate them. The result is
        // 2 cores but still one package.
        QTest::newRow("same core id on two dies are two cores") << "0:0:0:0 1:0:0:1 2:0:0:0 3:0:0:1"
                                                                << "0-3"
                                                                << ""
                                                                << "-" << TTopology{0, 1, 2, 4};
        // cpu1 is listed as online but has no folder. It adds to the logical CPUs, while packages
        // and cores count only what the topology files prove.
        QTest::newRow("online CPU without topology: counted, no core") << "0:0:0"
                                                                       << "0-1"
                                                                       << ""
                                                                       << "-" << TTopology{0, 1, 1, 2};
        // The id has to be read as a signed number. If -1 were rejected, neither CPU would have a
        // package and the count would be 0.
        QTest::newRow("package id -1 is one package") << "0:-1:0 1:-1:1"
                                                      << "0-1"
                                                      << ""
                                                      << "-" << TTopology{0, 1, 2, 2};
        // The cpu folder still exists and holds cpufreq and cpuidle, so a zero also shows that
        // these two are not counted.
        QTest::newRow("empty tree") << ""
                                    << "-"
                                    << ""
                                    << "-" << TTopology{0, 0, 0, 0};
    }

    void topology()
    {
        QFETCH(QString, cpus);
        QFETCH(QString, online);
        QFETCH(QString, nodes);
        QFETCH(QString, nodeOnline);
        QFETCH(TTopology, expected);

        TFixtureTree tree;
        // Checked before anything is written, because TFixtureTree::write() ends the whole run
        // with qFatal when it cannot create a file.
        QVERIFY(tree.isValid());
        tree.addCpus(cpus);
        // Folders next to the CPUs that are not CPUs.
        tree.mkdir("sys/devices/system/cpu/cpufreq");
        tree.mkdir("sys/devices/system/cpu/cpuidle");
        if (online != "-")
            tree.write("sys/devices/system/cpu/online", online.toLatin1() + "\n");
        // Every node lists CPU 0, even when there are two nodes. What is expected depends on which
        // nodes exist, not on which CPUs they hold.
        for (const QString& node : nodes.split(' ', Qt::SkipEmptyParts))
            tree.write("sys/devices/system/node/" + node + "/cpulist", "0\n");
        if (nodeOnline != "-")
            tree.write("sys/devices/system/node/online", nodeOnline.toLatin1() + "\n");

        // The root makes every path start in the temporary tree, so the processors of the test
        // machine have no influence.
        const TTopology topology = TLinuxSystemInformation(tree.root()).cpuTopology();
        QCOMPARE(topology.numaNodes, expected.numaNodes);
        QCOMPARE(topology.physicalProcessors, expected.physicalProcessors);
        QCOMPARE(topology.cores, expected.cores);
        QCOMPARE(topology.logicalCores, expected.logicalCores);
    }

    void clockSpeed_data()
    {
        QTest::addColumn<QStringList>("maxFrequencies"); // kHz per CPU, "" for none
        QTest::addColumn<QByteArray>("cpuinfo");
        QTest::addColumn<double>("megaHertz");

        // The second processor has the higher value, so reading just the first "cpu MHz" line
        // would give 2096.039 and fail.
        const QByteArray cpuinfo = "processor\t: 0\nvendor_id\t: AuthenticAMD\ncpu MHz\t\t: 2096.039\n\n"
                                   "processor\t: 1\nvendor_id\t: AuthenticAMD\ncpu MHz\t\t: 3400.500\n\n";
        // cpufreq counts in kHz: 4200000 / 1000 = 4200 MHz. The maximum is on the second CPU, so
        // all of them have to be looked at.
        QTest::newRow("highest cpufreq maximum") << QStringList{"3500000", "4200000"} << cpuinfo << 4200.0;
        QTest::newRow("no cpufreq: highest cpu MHz of cpuinfo") << QStringList{"", ""} << cpuinfo << 3400.5;
        QTest::newRow("unreadable cpufreq value: cpuinfo") << QStringList{"fast", ""} << cpuinfo << 3400.5;
        // 2800 is expected although cpuinfo shows 3400.5. cpufreq has priority as soon as one CPU
        // reports it, and the two sources are not merged into one maximum.
        QTest::newRow("cpufreq of one CPU is enough") << QStringList{"", "2800000"} << cpuinfo << 2800.0;
        QTest::newRow("cpuinfo without MHz (some ARM systems)")
            << QStringList{"", ""} << QByteArray("processor\t: 0\nBogoMIPS\t: 48.00\n") << 0.0;
        QTest::newRow("nothing at all") << QStringList{} << QByteArray() << 0.0;
    }

    void clockSpeed()
    {
        QFETCH(QStringList, maxFrequencies);
        QFETCH(QByteArray, cpuinfo);
        QFETCH(double, megaHertz);

        TFixtureTree tree;
        QVERIFY(tree.isValid());
        for (int cpu = 0; cpu < maxFrequencies.size(); ++cpu) {
            // Both places take the same number, so each CPU becomes its own core in package 0: CPU
            // 1 gives "1:0:1".
            tree.addCpus(QStringLiteral("%1:0:%1").arg(cpu));
            if (!maxFrequencies.at(cpu).isEmpty())
                tree.write(QStringLiteral("sys/devices/system/cpu/cpu%1/cpufreq/cpuinfo_max_freq").arg(cpu),
                           maxFrequencies.at(cpu).toLatin1() + "\n");
        }
        // Two entries give "0-1". An empty list writes no file, since the range would come out as
        // "0--1".
        if (!maxFrequencies.isEmpty())
            tree.write("sys/devices/system/cpu/online",
                       QStringLiteral("0-%1\n").arg(maxFrequencies.size() - 1).toLatin1());
        if (!cpuinfo.isEmpty())
            tree.write("proc/cpuinfo", cpuinfo);
        // QCOMPARE allows a small relative difference between doubles, so rounding in the kHz to
        // MHz conversion does not matter.
        QCOMPARE(TLinuxSystemInformation(tree.root()).cpuClockSpeed(), megaHertz);
    }

    void memoryAndRelease_data()
    {
        QTest::addColumn<QByteArray>("meminfo"); // empty: no file
        QTest::addColumn<qulonglong>("bytes");

        // The kB of this file are units of 1024 bytes: 16318124 * 1024 = 16709758976.
        QTest::newRow("MemTotal in kB") << QByteArray("MemTotal:       16318124 kB\nMemFree:         1212340 kB\n")
                                        << qulonglong(16709758976ULL);
        QTest::newRow("MemTotal not on the first line")
            << QByteArray("Foo:   1 kB\nMemTotal: 2048 kB\n") << qulonglong(2097152);
        // An unexpected unit gives 0, meaning unknown, and is not converted.
        QTest::newRow("other unit") << QByteArray("MemTotal: 2048 MB\n") << qulonglong(0);
        QTest::newRow("not a number") << QByteArray("MemTotal: many kB\n") << qulonglong(0);
        // The number is 2^64 - 1 and can still be read, but it overflows when multiplied by 1024.
        // A wrapped product would look like a real size, so 0 is expected.
        QTest::newRow("byte count beyond 64 bits")
            << QByteArray("MemTotal: 18446744073709551615 kB\n") << qulonglong(0);
        QTest::newRow("no MemTotal") << QByteArray("MemFree: 1 kB\n") << qulonglong(0);
        QTest::newRow("no file") << QByteArray() << qulonglong(0);
    }

    void memoryAndRelease()
    {
        QFETCH(QByteArray, meminfo);
        QFETCH(qulonglong, bytes);
        TFixtureTree tree;
        QVERIFY(tree.isValid());
        // The release file is tied to meminfo, so the "no file" row tests both values without any
        // source and expects 0 and an empty string.
        if (!meminfo.isEmpty()) {
            tree.write("proc/meminfo", meminfo);
            tree.write("proc/sys/kernel/osrelease", "6.1.0-18-amd64\n");
        }
        const TLinuxSystemInformation system(tree.root());
        QCOMPARE(system.mainMemorySize(), static_cast<unsigned long long>(bytes));
        // A fixture tree never falls back to the running system's calls.
        QCOMPARE(system.kernelRelease(), meminfo.isEmpty() ? QString() : QString("6.1.0-18-amd64"));
    }

    void graphics_data()
    {
        QTest::addColumn<QList<TCard>>("cards");
        QTest::addColumn<bool>("pciIds");
        QTest::addColumn<std::vector<TGPUInformation>>("expected");

        // The driver text is the driver name, a blank and the module version. When there is no
        // version the whole text is empty, as in the AMD record below, although its driver name is
        // known.
        const TGPUInformation nvidia =
            gpu("NVIDIA Corporation TU117M [GeForce GTX 1650 Mobile / Max-Q]", 0, 0x10de, 0x1f99, "nvidia 535.104.05");
        const TGPUInformation amd = gpu("Advanced Micro Devices, Inc. [AMD/ATI] Navi 23 [Radeon RX 6600/6600 XT/6600M]",
                                        8573157376LL, 0x1002, 0x73ff, QString());

        QTest::newRow("card with driver version, no VRAM")
            << QList<TCard>{kNvidia} << true << std::vector<TGPUInformation>{nvidia};
        QTest::newRow("card with VRAM, driver without version")
            << QList<TCard>{kAmd} << true << std::vector<TGPUInformation>{amd};
        // The AMD card comes first in the list and so gets the lower PCI address, but it is card1.
        // The result has to follow the card number, not the address or the order of creation.
        QTest::newRow("two cards in card order")
            << QList<TCard>{kAmd, kNvidia} << true << std::vector<TGPUInformation>{nvidia, amd};
        // Sorted as text, "card10" would come before "card2". The expected order, NVIDIA and then
        // AMD, requires sorting by number.
        TCard tenth = kAmd;
        tenth.name = "card10";
        TCard second = kNvidia;
        second.name = "card2";
        QTest::newRow("card10 after card2")
            << QList<TCard>{tenth, second} << true << std::vector<TGPUInformation>{nvidia, amd};
        // Without a database the name is "not found", while the ids and the driver come from sysfs
        // and are still reported.
        QTest::newRow("no pci.ids: ids only")
            << QList<TCard>{kNvidia} << false
            << std::vector<TGPUInformation>{gpu("not found", 0, 0x10de, 0x1f99, "nvidia 535.104.05")};
        QTest::newRow("device not in pci.ids")
            << QList<TCard>{{"card0", "0x10de", "0xffff", "", "", ""}} << true
            << std::vector<TGPUInformation>{gpu("not found", 0, 0x10de, 0xffff, QString())};
        QTest::newRow("upper-case id in the database")
            << QList<TCard>{{"card0", "0x8086", "0x3e9b", "i915", "", ""}} << true
            << std::vector<TGPUInformation>{
                   gpu("Intel Corporation CoffeeLake-H GT2 [UHD Graphics 630]", 0, 0x8086, 0x3e9b, QString())};
        // The card's device link leads to the virtio0 folder, whose own device id is 0x0010. The
        // expected 0x1050 is in the PCI folder above it, while the driver link is on virtio0
        // itself, so the two are read from different levels.
        QTest::newRow("virtio card: ids of the hosting PCI function, driver of the card's own device")
            << QList<TCard>{{"card0", "0x1af4", "0x1050", "virtio_gpu", "1.0", "", "virtio"}} << true
            << std::vector<TGPUInformation>{gpu("Red Hat, Inc. Virtio 1.0 GPU", 0, 0x1af4, 0x1050, "virtio_gpu 1.0")};
        // The "-" only keeps vendor from being empty, as addCard() would otherwise stop before
        // creating a device. On the platform bus it writes no id files, so both ids stay 0.
        QTest::newRow("SoC card on the platform bus: no ids")
            << QList<TCard>{{"card0", "-", "-", "vc4", "", "", "platform"}} << true
            << std::vector<TGPUInformation>{gpu("not found", 0, 0, 0, QString())};
        // An empty vendor makes addCard() return after the dev file, so the card has no device
        // link. It still yields a record, not an empty list.
        QTest::newRow("card without a device (virtual display)")
            << QList<TCard>{{"card0", "", "", "", "", ""}} << true
            << std::vector<TGPUInformation>{gpu("not found", 0, 0, 0, QString())};
        QTest::newRow("unreadable VRAM value")
            << QList<TCard>{{"card0", "0x1002", "0x73ff", "amdgpu", "", "lots"}} << true
            << std::vector<TGPUInformation>{gpu(amd.deviceString, 0, 0x1002, 0x73ff, QString())};
        QTest::newRow("empty /sys/class/drm: one fallback record")
            << QList<TCard>{} << true << std::vector<TGPUInformation>{gpu("not found", 0, 0, 0, QString())};
    }

    void graphics()
    {
        QFETCH(QList<TCard>, cards);
        QFETCH(bool, pciIds);
        QFETCH(std::vector<TGPUInformation>, expected);

        TFixtureTree tree;
        QVERIFY(tree.isValid());
        // Created for every row, so the row without cards tests an empty folder. The missing
        // folder is the case of noDrmFolder().
        tree.mkdir("sys/class/drm");
        // Entries of the folder that are not cards.
        tree.mkdir("sys/class/drm/renderD128");
        // Display outputs carry the card name as a prefix. Looking only for names that start with
        // "card" would count this one as a second card.
        tree.mkdir("sys/class/drm/card0-DP-1");
        tree.write("sys/class/drm/version", "drm 1.1.0 20060810\n");
        // Each card needs its own slot, which becomes the bus number in its PCI path: slot 1 gives
        // 0000:01:00.0. With a shared slot two cards would write into the same device folder.
        int slot = 1;
        for (const TCard& card : cards)
            addCard(tree, card, slot++);
        if (pciIds) {
            QFile database(QStringLiteral(SURVEY_DATA_DIR "/pci.ids"));
            QVERIFY(database.open(QIODevice::ReadOnly));
            // Copied into the tree because the database is looked up below the root too, so one
            // installed on the test machine cannot change the names.
            tree.write("usr/share/misc/pci.ids", database.readAll());
        }
        const std::vector<TGPUInformation> adapters = TLinuxSystemInformation(tree.root()).graphicsAdapters();
        // Compared as text first for a readable message. The comparison of the records themselves
        // follows and covers the exact field values.
        QCOMPARE(describe(adapters), describe(expected));
        QVERIFY(adapters == expected);
    }

    void noDrmFolder()
    {
        TFixtureTree tree;
        QVERIFY(tree.isValid());
        const std::vector<TGPUInformation> adapters = TLinuxSystemInformation(tree.root()).graphicsAdapters();
        // A missing folder gives the same single fallback record as an empty one, so callers find
        // at least one adapter in both cases.
        QVERIFY(adapters == std::vector<TGPUInformation>{gpu("not found", 0, 0, 0, QString())});
    }

    void hwdataDatabase()
    {
        TFixtureTree tree;
        QVERIFY(tree.isValid());
        addCard(tree, kNvidia, 1);
        QFile database(QStringLiteral(SURVEY_DATA_DIR "/pci.ids"));
        QVERIFY(database.open(QIODevice::ReadOnly));
        // The database is placed only in the hwdata folder, with nothing in usr/share/misc, so the
        // name can be found only if this second location is tried.
        tree.write("usr/share/hwdata/pci.ids", database.readAll());
        QCOMPARE(TLinuxSystemInformation(tree.root()).graphicsAdapters().at(0).deviceString,
                 QString("NVIDIA Corporation TU117M [GeForce GTX 1650 Mobile / Max-Q]"));
    }

    void pciIds_data()
    {
        QTest::addColumn<QByteArray>("database");
        QTest::addColumn<uint>("vendor");
        QTest::addColumn<uint>("device");
        QTest::addColumn<QString>("name");

        QFile file(QStringLiteral(SURVEY_DATA_DIR "/pci.ids"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray excerpt = file.readAll();

        QTest::newRow("device after subsystem and comment lines")
            << excerpt << 0x10deu << 0x2204u << "NVIDIA Corporation GA102 [GeForce RTX 3090]";
        // 0x1f99 is also an NVIDIA device in the same excerpt. The search has to find the vendor
        // first and then look only among its devices.
        QTest::newRow("same device id under another vendor")
            << excerpt << 0x8086u << 0x1f99u << "Intel Corporation Fake device with a borrowed id";
        // The search must stop where the next vendor begins. Running on would return another
        // vendor's name for 0x1f99.
        QTest::newRow("device id listed only under other vendors") << excerpt << 0x0e11u << 0x1f99u << "";
        QTest::newRow("upper-case vendor id") << excerpt << 0x1af4u << 0x1050u << "Red Hat, Inc. Virtio 1.0 GPU";
        QTest::newRow("unknown vendor") << excerpt << 0x1234u << 0x1111u << "";
        // Subsystem lines are indented by two tabs and start with a vendor id of their own.
        // Accepting any indented line as a device would find 0x1458 here.
        QTest::newRow("subsystem ids are not devices") << excerpt << 0x1002u << 0x1458u << "";
        // Lines of the class list start with "C", which is also a hexadecimal digit, so a loose
        // parser could take them for vendor lines.
        QTest::newRow("class list is not a vendor") << excerpt << 0x0c03u << 0x0000u << "";
        // The carriage return has to go from both lines, or it would end up in the middle and at
        // the end of the joined name.
        QTest::newRow("CRLF line ends") << QByteArray("10de  NVIDIA Corporation\r\n\t1f99  TU117M\r\n") << 0x10deu
                                        << 0x1f99u << "NVIDIA Corporation TU117M";
        QTest::newRow("empty database") << QByteArray() << 0x10deu << 0x1f99u << "";
        // An id with one blank and nothing after it has no name part. The result is empty, and the
        // parser must not read past the end of the line.
        QTest::newRow("line too short for a name") << QByteArray("10de \n\t1f99 \n") << 0x10deu << 0x1f99u << "";
        // The explicit length keeps the leading zero byte. Without it the array would be empty and
        // the row would repeat "empty database".
        QTest::newRow("binary garbage") << QByteArray("\x00\xff\t\t\t\n\t\x01", 7) << 0x10deu << 0x1f99u << "";
    }

    void pciIds()
    {
        QFETCH(QByteArray, database);
        QFETCH(uint, vendor);
        QFETCH(uint, device);
        QFETCH(QString, name);
        // QBuffer works on the array itself and does not copy it, so database has to outlive it.
        // The lookup reads from an open device, which lets the test do without files.
        QBuffer buffer(&database);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        // A failed lookup returns an empty string. The text "not found" seen in graphics_data()
        // belongs to the adapter record, not to this function.
        QCOMPARE(LookUpPciDeviceName(buffer, vendor, device), name);
    }
};

QTEST_GUILESS_MAIN(TstLinuxSystemInformation)
#include "tst_linuxsysteminformation.moc"
