// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/machineidentifier.h"

#include <QNetworkInterface>
#include <QRegularExpression>
#include <QTest>

using shared::TMachineIdentifier;

// Fixes the machine identifier and the number codes for operating system and architecture that
// TMachineIdentifier returns. The functions that take arguments run against tables of fixed inputs
// and results. Those without arguments read the running machine, so they are checked by their
// form, by repeating the call, and by feeding the same data to the function with arguments. A
// change to the digest's input or to a code therefore shows up as a failing row.
class TstMachineIdentifier : public QObject
{
    Q_OBJECT

private slots:
    void identifierIsStableHexOverTheInterfaces()
    {
        const QString first = TMachineIdentifier::getUniqueIdentifier();
        // A SHA-1 digest has 20 bytes, which makes 40 hex digits, here in lower case.
        QVERIFY(QRegularExpression("^[0-9a-f]{40}$").match(first).hasMatch());
        QCOMPARE(TMachineIdentifier::getUniqueIdentifier(), first);

        QStringList addresses;
        // Takes the interfaces in the order Qt lists them, without sorting. The digest depends on
        // the order, so any other sequence would give a different identifier.
        for (const auto& networkInterface : QNetworkInterface::allInterfaces())
            addresses << networkInterface.hardwareAddress();
        QCOMPARE(TMachineIdentifier::computeIdentifier(addresses), first);
    }

    void identifierDigest_data()
    {
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<QString>("expected");
        // Reference values: SHA-1 over the salt followed by the addresses, nothing in between.
        QTest::newRow("no interfaces") << QStringList{} << "3377ec5e880fd02ebde0acbeb7fdc428245bc02f";
        // Expects the digest of the row before: since nothing is put between the addresses,
        // interfaces without one cannot shift the result.
        QTest::newRow("interfaces without address add nothing")
            << QStringList{"", ""} << "3377ec5e880fd02ebde0acbeb7fdc428245bc02f";
        QTest::newRow("two interfaces") << QStringList{"00:11:22:33:44:55", "AA:BB:CC:DD:EE:FF"}
                                        << "0fe06a0255b42bb1413f8891e99ff46bcb36d009";
        // The same two addresses swapped give another digest, so the input is not sorted before
        // hashing.
        QTest::newRow("order matters") << QStringList{"AA:BB:CC:DD:EE:FF", "00:11:22:33:44:55"}
                                       << "b11540d6f34f35c230615d275974810524f51c89";
    }

    void identifierDigest()
    {
        QFETCH(QStringList, addresses);
        QFETCH(QString, expected);
        QCOMPARE(TMachineIdentifier::computeIdentifier(addresses), expected);
    }

    void operatingSystemCode_data()
    {
        QTest::addColumn<QString>("productType");
        QTest::addColumn<QString>("kernelType");
        QTest::addColumn<int>("expected");
        QTest::newRow("windows") << "windows"
                                 << "winnt" << 1;
        QTest::newRow("osx") << "osx"
                             << "darwin" << 2;
        QTest::newRow("darwin") << "darwin"
                                << "darwin" << 2;
        // The kernel type "darwin" does not help here. For code 2 the product type itself has to
        // be "osx" or "darwin", and anything unmatched ends at 0.
        QTest::newRow("macos is not a product type") << "macos"
                                                     << "darwin" << 0;
        QTest::newRow("debian on linux") << "debian"
                                         << "linux" << 3;
        // Linux is recognised by the kernel type and not by the product type, so distributions
        // need no entry of their own.
        QTest::newRow("android counts by its kernel") << "android"
                                                      << "linux" << 3;
        QTest::newRow("case-sensitive") << "Windows"
                                        << "Linux" << 0;
        QTest::newRow("freebsd") << "freebsd"
                                 << "freebsd" << 0;
    }

    void operatingSystemCode()
    {
        QFETCH(QString, productType);
        QFETCH(QString, kernelType);
        QFETCH(int, expected);
        QCOMPARE(TMachineIdentifier::operatingSystemCode(productType, kernelType), expected);
    }

    // Only two architectures have a code. Others, arm64 among them, give 0, and the names must
    // match exactly in lower case.
    void architectureCode_data()
    {
        QTest::addColumn<QString>("architecture");
        QTest::addColumn<int>("expected");
        QTest::newRow("i386") << "i386" << 1;
        QTest::newRow("x86_64") << "x86_64" << 2;
        QTest::newRow("arm64") << "arm64" << 0;
        QTest::newRow("case-sensitive") << "X86_64" << 0;
    }

    void architectureCode()
    {
        QFETCH(QString, architecture);
        QFETCH(int, expected);
        QCOMPARE(TMachineIdentifier::architectureCode(architecture), expected);
    }

    void thisSystem()
    {
#if defined(Q_OS_LINUX)
        QCOMPARE(TMachineIdentifier::getOperatingSystem(), 3);
#elif defined(Q_OS_MACOS)
        QCOMPARE(TMachineIdentifier::getOperatingSystem(), 2);
#endif
#if defined(Q_PROCESSOR_X86_64)
        // The macro describes what this test was compiled for, which is what the build
        // architecture reports too, whatever processor it runs on.
        QCOMPARE(TMachineIdentifier::getBuildArchitecture(), 2);
#endif
    }
};

QTEST_GUILESS_MAIN(TstMachineIdentifier)
#include "tst_machineidentifier.moc"
