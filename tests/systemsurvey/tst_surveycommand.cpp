// SPDX-License-Identifier: GPL-3.0-or-later
// "didorur-pkg survey" run as a process on a fixture tree.
#include "fixturetree.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

// Starts the command line tool as a child process and checks its exit code, standard output and
// standard error for one row of arguments at a time. initTestCase first fills a fixture tree with
// CPU, memory, kernel and graphics card files, and the rows point the tool at it with --root, so
// the expected numbers don't depend on the test machine. run puts the real root path into the
// arguments, builds the environment and waits for the tool. Rows that expect a failure stop after
// the error checks; the others go on to compare the JSON document with the fixture values.
class TstSurveyCommand : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_tree.isValid());
        // Four logical CPUs share one package and form two cores, which run expects back as 4, 1
        // and 2.
        m_tree.addCpus("0:0:0 1:0:0 2:0:1 3:0:1");
        m_tree.write("sys/devices/system/cpu/online", "0-3\n");
        m_tree.write("sys/devices/system/node/online", "0\n");
        m_tree.write("proc/meminfo", "MemTotal:        8048576 kB\n");
        m_tree.write("proc/sys/kernel/osrelease", "6.1.0-18-amd64\n");
        addCard(m_tree, {"card0", "0x10de", "0x1f99", "nvidia", "535.104.05", ""}, 1);
        QFile database(QStringLiteral(SURVEY_DATA_DIR "/pci.ids"));
        QVERIFY(database.open(QIODevice::ReadOnly));
        // The card's name comes from this ID list, so the name expected in run must match the copy
        // in the data folder.
        m_tree.write("usr/share/misc/pci.ids", database.readAll());
    }

    void run_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("platform"); // QT_QPA_PLATFORM; empty: no display at all
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<int>("monitors"); // -1: no document expected

        QTest::newRow("fixture tree without monitors")
            << QStringList{"--root", "@ROOT@", "--no-monitors"} << "offscreen" << 0 << 0;
        QTest::newRow("fixture tree with the offscreen screen")
            << QStringList{"--root", "@ROOT@"} << "offscreen" << 0 << 1;
        QTest::newRow("no display: no monitors, still a document") << QStringList{"--root", "@ROOT@"} << "" << 0 << 0;
        QTest::newRow("unknown argument") << QStringList{"--verbose"} << "offscreen" << 2 << -1;
        QTest::newRow("root that is no folder") << QStringList{"--root", "@ROOT@/missing"} << "offscreen" << 2 << -1;
        QTest::newRow("root without its folder") << QStringList{"--root"} << "offscreen" << 2 << -1;
    }

    void run()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, platform);
        QFETCH(int, exitCode);
        QFETCH(int, monitors);

        // The placeholder is replaced inside each string too, so "@ROOT@/missing" becomes a path
        // below the real root.
        arguments.replaceInStrings("@ROOT@", m_tree.root());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The display variables of the calling session are removed first; otherwise the row
        // without a display would find one on a desktop machine.
        environment.remove("DISPLAY");
        environment.remove("WAYLAND_DISPLAY");
        environment.remove("QT_QPA_PLATFORM");
        if (!platform.isEmpty())
            environment.insert("QT_QPA_PLATFORM", platform);
        QProcess tool;
        tool.setProcessEnvironment(environment);
        tool.start(QStringLiteral(DIDORUR_PKG_EXECUTABLE), QStringList{"survey"} + arguments);
        // Returns false if the tool can't start or runs longer than 60 seconds.
        QVERIFY(tool.waitForFinished(60000));
        const QByteArray output = tool.readAllStandardOutput();
        const QByteArray errors = tool.readAllStandardError();
        QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
        // The tool's error text is the failure message, so a wrong exit code shows its cause.
        QVERIFY2(tool.exitCode() == exitCode, errors.constData());
        if (monitors < 0) {
            // A failed call must leave standard output empty, so a reader of the output gets no
            // partial document.
            QVERIFY(output.isEmpty());
            QVERIFY2(errors.contains("didorur-pkg survey --help") || errors.contains("is not a folder"),
                     errors.constData());
            return;
        }

        QJsonParseError error;
        const QJsonObject root = QJsonDocument::fromJson(output, &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        QVERIFY(output.contains("\n    \"cpu\": {")); // indented for reading
        QCOMPARE(root.value("monitors").toArray().size(), monitors);
        // Checks both directions: the notice must appear without a platform and must be absent
        // with one.
        QCOMPARE(errors.contains("no display"), platform.isEmpty());
        // The fixture gives kB and the document bytes: 8048576 * 1024 = 8241741824, which a double
        // holds exactly.
        QCOMPARE(root.value("mainMemorySize").toDouble(), 8048576.0 * 1024);
        QCOMPARE(root.value("operatingSystem").toObject().value("release").toString(), QString("6.1.0-18-amd64"));
        const QJsonObject cpu = root.value("cpu").toObject();
        QCOMPARE(cpu.value("logicalCoreNumber").toInt(), 4);
        QCOMPARE(cpu.value("coreNumber").toInt(), 2);
        QCOMPARE(cpu.value("physicalNumber").toInt(), 1);
        QCOMPARE(cpu.value("NUMANumber").toInt(), 1);
        const QJsonArray gpus = root.value("gpu").toArray();
        QCOMPARE(gpus.size(), 1);
        // Whole objects are compared, so an extra key fails as well. The IDs turn decimal: 0x10de
        // is 4318 and 0x1f99 is 8089.
        QCOMPARE(
            gpus.at(0).toObject(),
            QJsonDocument::fromJson(R"({"deviceString":"NVIDIA Corporation TU117M [GeForce GTX 1650 Mobile / Max-Q]",
                                            "videoMemorySize":0,"vendorId":4318,"deviceId":8089,
                                            "driverVersion":"nvidia 535.104.05"})")
                .object());
        QCOMPARE(root.value("clientID").toString().size(), 40);
    }

private:
    TFixtureTree m_tree;
};

// No GUI application is needed here, because only the child process deals with screens.
QTEST_GUILESS_MAIN(TstSurveyCommand)
#include "tst_surveycommand.moc"
