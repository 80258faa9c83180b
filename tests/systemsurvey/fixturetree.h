// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

// A system tree in a temporary folder.
class TFixtureTree
{
public:
    bool isValid() const { return m_dir.isValid(); }
    QString root() const { return m_dir.path(); }
    QString path(const QString& relative) const { return m_dir.filePath(relative); }

    void write(const QString& relative, const QByteArray& content)
    {
        const QString target = path(relative);
        QDir().mkpath(QFileInfo(target).path());
        QFile file(target);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            qFatal("cannot write fixture file %s", qPrintable(target));
    }

    void mkdir(const QString& relative) { QDir().mkpath(path(relative)); }

    // Symbolic link at `relative` to the folder `targetRelative` (made if missing), as sysfs has them.
    void link(const QString& relative, const QString& targetRelative)
    {
        mkdir(targetRelative);
        QDir().mkpath(QFileInfo(path(relative)).path());
        if (!QFile::link(path(targetRelative), path(relative)))
            qFatal("cannot link %s", qPrintable(relative));
    }

    // "cpu:package:core" or "cpu:package:core:die", blank separated.
    void addCpus(const QString& layout)
    {
        for (const QString& entry : layout.split(' ', Qt::SkipEmptyParts)) {
            const QStringList parts = entry.split(':');
            const QString topology = QStringLiteral("sys/devices/system/cpu/cpu%1/topology/").arg(parts.at(0));
            write(topology + "physical_package_id", parts.at(1).toLatin1() + "\n");
            write(topology + "core_id", parts.at(2).toLatin1() + "\n");
            if (parts.size() > 3)
                write(topology + "die_id", parts.at(3).toLatin1() + "\n");
        }
    }

private:
    QTemporaryDir m_dir;
};

struct TCard
{
    QString name;   // "card0"
    QString vendor; // "0x10de"; empty: no PCI device behind the card
    QString device;
    QString driver;        // empty: no driver bound
    QString moduleVersion; // empty: the module reports none
    QString vram;          // mem_info_vram_total; empty: not reported
    // "pci"; "virtio": the card's device is on the virtio bus below a PCI function that has the
    // ids; "platform": a SoC device without ids.
    QString bus = QStringLiteral("pci");
};

inline void addCard(TFixtureTree& tree, const TCard& card, int slot)
{
    const QString cardFolder = "sys/class/drm/" + card.name;
    tree.mkdir(cardFolder);
    tree.write(cardFolder + "/dev", "226:0\n");
    if (card.vendor.isEmpty())
        return;
    const QString pci = QStringLiteral("sys/devices/pci0000:00/0000:0%1:00.0").arg(slot);
    QString device = pci;
    if (card.bus == "platform") {
        device = QStringLiteral("sys/devices/platform/soc/gpu%1").arg(slot);
        tree.link(device + "/subsystem", "sys/bus/platform");
    } else {
        tree.link(pci + "/subsystem", "sys/bus/pci");
        tree.write(pci + "/vendor", card.vendor.toLatin1() + "\n");
        tree.write(pci + "/device", card.device.toLatin1() + "\n");
        tree.write(pci + "/class", "0x030000\n");
        if (card.bus == "virtio") {
            device = pci + "/virtio0";
            tree.link(device + "/subsystem", "sys/bus/virtio");
            tree.write(device + "/vendor", "0x1af4\n");
            tree.write(device + "/device", "0x0010\n");
        }
    }
    tree.link(cardFolder + "/device", device);
    if (!card.vram.isEmpty())
        tree.write(device + "/mem_info_vram_total", card.vram.toLatin1() + "\n");
    if (card.driver.isEmpty())
        return;
    const QString driver = "sys/bus/" + card.bus + "/drivers/" + card.driver;
    tree.link(device + "/driver", driver);
    const QString module = "sys/module/" + card.driver;
    QFileInfo moduleLink(tree.path(driver + "/module"));
    if (!moduleLink.isSymLink())
        tree.link(driver + "/module", module);
    if (!card.moduleVersion.isEmpty())
        tree.write(module + "/version", card.moduleVersion.toLatin1() + "\n");
    tree.write(module + "/refcnt", "3\n");
}
