// SPDX-License-Identifier: GPL-3.0-or-later
#include "systemsurvey/linuxsysteminformation.h"

#include "systemsurvey/displayspropertylist.h"
#include "systemsurvey/pciiddatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSysInfo>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <tuple>
#include <utility>

#if defined(Q_OS_UNIX)
#include <unistd.h>
#endif

namespace systemsurvey {

namespace {

// Kernel files are small; the cap only guards against a fixture or a broken mount that never ends.
constexpr qint64 kMaxFileSize = 8 * 1024 * 1024;
// Bounds the memory and time that a short text such as "0-4294967295" could otherwise demand.
constexpr size_t MAX_CPU_LIST_ENTRIES = 65536;

// Reads up to the cap instead of asking for the size, because files in proc report a size of 0. A
// file that cannot be opened looks the same as an empty one.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(kMaxFileSize);
}

// Kernel files end their values with a line feed, which would get in the way of comparing and
// joining them.
QString readTrimmed(const QString& path)
{
    return QString::fromUtf8(readFile(path)).trimmed();
}

// "0x10de" or "10de".
quint32 readHexId(const QString& path)
{
    QString text = readTrimmed(path);
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        text = text.mid(2);
    bool ok = false;
    const uint value = text.toUInt(&ok, 16);
    // 0 doubles as "no id"; pciDeviceName() looks nothing up for a vendor of 0.
    return ok ? value : 0;
}

// Success is reported apart from the value, because 0 is a valid package, die or core id. On
// failure `value` is overwritten with 0.
bool readInt(const QString& path, long long& value)
{
    bool ok = false;
    value = readTrimmed(path).toLongLong(&ok, 10);
    return ok;
}

// Entries named <prefix><number>, sorted by number.
std::vector<unsigned int> numberedEntries(const QString& folder, const QString& prefix)
{
    // The anchors keep out neighbours such as "cpufreq" or "card0-HDMI-A-1". At most nine digits
    // are taken, so the number fits 32 bits.
    const QRegularExpression pattern(QStringLiteral("^%1(\\d{1,9})$").arg(QRegularExpression::escape(prefix)));
    std::vector<unsigned int> numbers;
    const QStringList names = QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QRegularExpressionMatch match = pattern.match(name);
        if (match.hasMatch())
            numbers.push_back(match.captured(1).toUInt());
    }
    // The folder listing is ordered by name, which puts "card10" before "card2".
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

} // namespace

TLinuxSystemInformation::TLinuxSystemInformation(QString rootFolder)
    : m_rootFolder(std::move(rootFolder))
{}

// `relative` must not start with a slash: QDir::filePath() returns an absolute path unchanged,
// which would leave the root folder.
QString TLinuxSystemInformation::path(const QString& relative) const
{
    return QDir(m_rootFolder).filePath(relative);
}

// Compares the resolved path, so a link to "/" or a path like "/usr/.." counts as the running
// system too. A folder that does not exist resolves to an empty text and does not.
bool TLinuxSystemInformation::isRunningSystem() const
{
    return QDir(m_rootFolder).canonicalPath() == QLatin1String("/");
}

QString TLinuxSystemInformation::kernelRelease() const
{
    const QString release = readTrimmed(path(QStringLiteral("proc/sys/kernel/osrelease")));
    // The check keeps the host's kernel version out of the results for a fixture tree.
    if (release.isEmpty() && isRunningSystem())
        return QSysInfo::kernelVersion();
    return release;
}

unsigned long long TLinuxSystemInformation::mainMemorySize() const
{
    const QList<QByteArray> lines = readFile(path(QStringLiteral("proc/meminfo"))).split('\n');
    for (const QByteArray& line : lines) {
        if (!line.startsWith("MemTotal:"))
            continue;
        // Skips the nine characters of "MemTotal:". "MemTotal:   16384 kB" leaves the words
        // "16384" and "kB" and gives 16777216 bytes.
        const QList<QByteArray> words = line.mid(9).simplified().split(' ');
        bool ok = false;
        const unsigned long long kibibytes = words.value(0).toULongLong(&ok);
        if (ok && words.value(1) == "kB" && kibibytes <= std::numeric_limits<unsigned long long>::max() / 1024)
            return kibibytes * 1024;
        // Only the first such line is looked at; if it is unusable, the system call below is the
        // next source.
        break;
    }
#if defined(Q_OS_UNIX) && defined(_SC_PHYS_PAGES)
    if (isRunningSystem()) {
        const long pages = sysconf(_SC_PHYS_PAGES);
        const long pageSize = sysconf(_SC_PAGESIZE);
        // sysconf() returns -1 on failure, which the casts would turn into a huge number.
        if (pages > 0 && pageSize > 0)
            return static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(pageSize);
    }
#endif
    return 0;
}

// On false `cpus` may still hold the entries of the parts before the bad one, so callers must
// discard it.
bool TLinuxSystemInformation::ParseCpuList(const QString& text, std::vector<unsigned int>& cpus)
{
    cpus.clear();
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return false;
    for (const QString& part : trimmed.split(QLatin1Char(','))) {
        const int dash = part.indexOf(QLatin1Char('-'));
        bool okFirst = false;
        bool okLast = false;
        // A part without a dash is a range of one: "6" gives first = last = 6. toUInt() rejects
        // signs and empty text, so "3-" and "-3" fail.
        const uint first = (dash < 0 ? part : part.left(dash)).toUInt(&okFirst, 10);
        const uint last = dash < 0 ? first : part.mid(dash + 1).toUInt(&okLast, 10);
        if (!okFirst || (dash >= 0 && !okLast) || last < first)
            return false;
        // A range holds last - first + 1 entries, hence ">=": "0-65535" just fits, "0-65536" does
        // not. The first test bounds the difference before it is added to the size. Entries named
        // twice count twice here, as duplicates are removed only at the end.
        if (last - first >= MAX_CPU_LIST_ENTRIES || cpus.size() + (last - first) >= MAX_CPU_LIST_ENTRIES)
            return false;
        // Leaves the loop before the increment. With "cpu <= last" as the condition, a last value
        // of 4294967295 would wrap to 0 and never end.
        for (uint cpu = first;; ++cpu) {
            cpus.push_back(cpu);
            if (cpu == last)
                break;
        }
    }
    std::sort(cpus.begin(), cpus.end());
    // unique() drops only equal neighbours, so the sort has to come first: "3,1-3" becomes
    // {1,2,3}.
    cpus.erase(std::unique(cpus.begin(), cpus.end()), cpus.end());
    return true;
}

std::vector<unsigned int> TLinuxSystemInformation::onlineCpus() const
{
    std::vector<unsigned int> cpus;
    if (ParseCpuList(readTrimmed(path(QStringLiteral("sys/devices/system/cpu/online"))), cpus))
        return cpus;
    // The partly filled list is dropped and the folders are counted instead.
    return numberedEntries(path(QStringLiteral("sys/devices/system/cpu")), QStringLiteral("cpu"));
}

unsigned long TLinuxSystemInformation::numaNodeCount() const
{
    std::vector<unsigned int> nodes;
    if (ParseCpuList(readTrimmed(path(QStringLiteral("sys/devices/system/node/online"))), nodes))
        return static_cast<unsigned long>(nodes.size());
    return static_cast<unsigned long>(
        numberedEntries(path(QStringLiteral("sys/devices/system/node")), QStringLiteral("node")).size());
}

TLinuxSystemInformation::TCpuTopology TLinuxSystemInformation::cpuTopology() const
{
    TCpuTopology topology;
    const std::vector<unsigned int> cpus = onlineCpus();
    std::set<long long> packages;
    // Core ids repeat between packages and dies, so only the triple names a core. Hardware threads
    // of one core share it: four CPUs of one package with core ids 0, 0, 1, 1 give two cores and
    // four logical cores.
    std::set<std::tuple<long long, long long, long long>> cores;
    for (unsigned int cpu : cpus) {
        const QString folder = path(QStringLiteral("sys/devices/system/cpu/cpu%1/topology/").arg(cpu));
        long long package = 0;
        // Such a CPU adds no package and no core but still counts as a logical core, which is
        // taken from the list.
        if (!readInt(folder + QLatin1String("physical_package_id"), package))
            continue;
        packages.insert(package);
        long long die = 0;
        if (!readInt(folder + QLatin1String("die_id"), die))
            die = 0; // older kernels have no dies
        long long core = 0;
        if (readInt(folder + QLatin1String("core_id"), core))
            cores.emplace(package, die, core);
    }
    topology.logicalCores = static_cast<unsigned long>(cpus.size());
#if defined(Q_OS_UNIX) && defined(_SC_NPROCESSORS_ONLN)
    // Reached only when neither the online list nor the folders named a CPU. max() turns the -1 of
    // a failed sysconf() into 0.
    if (topology.logicalCores == 0 && isRunningSystem())
        topology.logicalCores = static_cast<unsigned long>(std::max(0L, sysconf(_SC_NPROCESSORS_ONLN)));
#endif
    topology.physicalProcessors = static_cast<unsigned long>(packages.size());
    topology.cores = static_cast<unsigned long>(cores.size());
    topology.numaNodes = numaNodeCount();
    return topology;
}

double TLinuxSystemInformation::cpuClockSpeed() const
{
    double highestKiloHertz = 0;
    for (unsigned int cpu : onlineCpus()) {
        bool ok = false;
        const double kiloHertz =
            readTrimmed(path(QStringLiteral("sys/devices/system/cpu/cpu%1/cpufreq/cpuinfo_max_freq").arg(cpu)))
                .toDouble(&ok);
        if (ok && std::isfinite(kiloHertz))
            highestKiloHertz = std::max(highestKiloHertz, kiloHertz);
    }
    // cpufreq counts in kHz: 3600000 becomes 3600 MHz. Without a positive value from any CPU,
    // proc/cpuinfo is read instead.
    if (highestKiloHertz > 0)
        return highestKiloHertz / 1000.0;

    double highestMegaHertz = 0;
    const QList<QByteArray> lines = readFile(path(QStringLiteral("proc/cpuinfo"))).split('\n');
    for (const QByteArray& line : lines) {
        const int colon = line.indexOf(':');
        // The name is padded with tabs before the colon, so it is trimmed before the comparison.
        if (colon < 0 || line.left(colon).trimmed() != "cpu MHz")
            continue;
        bool ok = false;
        const double megaHertz = line.mid(colon + 1).trimmed().toDouble(&ok);
        if (ok && std::isfinite(megaHertz))
            highestMegaHertz = std::max(highestMegaHertz, megaHertz);
    }
    return highestMegaHertz;
}

QString TLinuxSystemInformation::pciDeviceName(quint32 vendorId, quint32 deviceId) const
{
    if (vendorId == 0)
        return {};
    for (const char* database : {"usr/share/misc/pci.ids", "usr/share/hwdata/pci.ids"}) {
        QFile file(path(QString::fromLatin1(database)));
        // The first database that opens decides, even if it does not know the device; the second
        // is then not tried.
        if (file.open(QIODevice::ReadOnly))
            return LookUpPciDeviceName(file, vendorId, deviceId);
    }
    return {};
}

namespace {

bool isOnPciBus(const QString& deviceFolder)
{
    // In sysfs "subsystem" is a link to the bus folder, such as /sys/bus/pci, so the last part of
    // its target names the bus.
    const QString subsystem = QFileInfo(deviceFolder + QLatin1String("/subsystem")).canonicalFilePath();
    return !subsystem.isEmpty() && QFileInfo(subsystem).fileName() == QLatin1String("pci");
}

// The PCI function behind a card: its own device, or the one that hosts it (virtio-gpu sits on
// the virtio bus below a PCI function; its own "vendor" and "device" are virtio ids). Empty for
// cards that have no PCI function (SoC graphics, virtual displays).
QString pciFunctionFolder(const QString& deviceFolder)
{
    // The link has to be resolved first: only the real path has the hosting device as its parent,
    // while the parent of the link is the card folder.
    const QString device = QFileInfo(deviceFolder).canonicalFilePath();
    if (device.isEmpty())
        return {};
    if (isOnPciBus(device))
        return device;
    // Goes up one level only; a PCI function further up is not found.
    const QString parent = QFileInfo(device).path();
    return isOnPciBus(parent) ? parent : QString();
}

} // namespace

TGPUInformation TLinuxSystemInformation::graphicsAdapter(const QString& cardFolder) const
{
    const QString device = cardFolder + QLatin1String("/device/");
    TGPUInformation adapter;
    const QString pci = pciFunctionFolder(device);
    if (!pci.isEmpty()) {
        adapter.vendorId = readHexId(pci + QLatin1String("/vendor"));
        adapter.deviceId = readHexId(pci + QLatin1String("/device"));
    }

    const QFileInfo driverLink(device + QLatin1String("driver"));
    // "driver" is a link as well, and the last part of its target is the driver's name. The
    // existence check gives an empty name for a device without a driver.
    const QString driver = driverLink.exists() ? QFileInfo(driverLink.canonicalFilePath()).fileName() : QString();
    const QString version = readTrimmed(device + QLatin1String("driver/module/version"));
    if (!version.isEmpty())
        adapter.driverVersion = driver.isEmpty() ? version : driver + QLatin1Char(' ') + version;

    bool ok = false;
    const qulonglong videoMemory = readTrimmed(device + QLatin1String("mem_info_vram_total")).toULongLong(&ok);
    // The file holds an unsigned number but the record a signed one; a value beyond its range
    // leaves the size at its default.
    if (ok && videoMemory <= static_cast<qulonglong>(std::numeric_limits<qint64>::max()))
        adapter.videoMemorySize = static_cast<qint64>(videoMemory);

    // Needs the ids read above; a card without a PCI function has vendor 0 and so ends up as "not
    // found".
    adapter.deviceString = pciDeviceName(adapter.vendorId, adapter.deviceId);
    if (adapter.deviceString.isEmpty())
        adapter.deviceString = GPU_DEVICE_NOT_FOUND;
    return adapter;
}

// The list has at least one record, so its first element can be used without a check. Card numbers
// may have gaps, as they come from the folder names.
std::vector<TGPUInformation> TLinuxSystemInformation::graphicsAdapters() const
{
    std::vector<TGPUInformation> adapters;
    const QString drm = path(QStringLiteral("sys/class/drm"));
    for (unsigned int card : numberedEntries(drm, QStringLiteral("card")))
        adapters.push_back(graphicsAdapter(drm + QStringLiteral("/card%1").arg(card)));
    if (adapters.empty()) {
        TGPUInformation none;
        none.deviceString = GPU_DEVICE_NOT_FOUND;
        adapters.push_back(none);
    }
    return adapters;
}

} // namespace systemsurvey
