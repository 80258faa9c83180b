// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/core/splashstatus.h"

#include <QtTest>

using namespace vessa::launcher;
using std::chrono::milliseconds;

// Checks the splash screen's status line, which depends on the start stage and the time waited:
// empty below 2000 ms, then a text for the stage, and after a longer wait the seconds as well.
Q_DECLARE_METATYPE(EStartStage)

class TestSplashStatus : public QObject
{
    Q_OBJECT

private slots:
    void text_data()
    {
        QTest::addColumn<EStartStage>("stage");
        QTest::addColumn<int>("waitedMs");
        QTest::addColumn<QString>("expected");
        QTest::newRow("silent at first") << EStartStage::MainConfiguration << 0 << "";
        QTest::newRow("silent just before two seconds") << EStartStage::MainConfiguration << 1999 << "";
        QTest::newRow("configuration at two seconds")
            << EStartStage::MainConfiguration << 2000 << "Contacting the update server...";
        QTest::newRow("package documents") << EStartStage::PackageDocuments << 2500 << "Checking for game updates...";
        QTest::newRow("launcher update") << EStartStage::LauncherUpdate << 9999 << "Updating the launcher...";
        // The seconds are whole and cut off, so 10400 ms gives 10. The row above, at 9999 ms,
        // still expects no count, which places the start of counting after that point.
        QTest::newRow("a silent server: the seconds count")
            << EStartStage::MainConfiguration << 10400 << "Contacting the update server... (10 s)";
    }

    void text()
    {
        QFETCH(EStartStage, stage);
        QFETCH(int, waitedMs);
        QFETCH(QString, expected);
        QCOMPARE(splashStatusText(stage, milliseconds(waitedMs)), expected);
    }
};

QTEST_GUILESS_MAIN(TestSplashStatus)
#include "tst_splashstatus.moc"
