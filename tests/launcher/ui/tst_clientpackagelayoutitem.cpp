// SPDX-License-Identifier: GPL-3.0-or-later
// The package tile: what it shows for each status, the speed and progress texts, its signals, and
// the progress of a real installation run against the scripted server on 127.0.0.1.

#include "launcher/install/installationmanager.h"
#include "launcher/install/packagefiledownloader.h"
#include "launcher/install/packageinstallation.h"
#include "launcher/ui/clientpackagelayoutitem.h"
#include "launcher/ui/packageprogress.h"
#include "launcher/ui/qcontextprogressbar.h"
#include "launcher/ui/qcontextpushbutton.h"
#include "shared/desktoplinks.h"
#include "support/testhttpserver.h"
#include "uitestsupport.h"
#include "../install/tst_scan_support.h"

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QProgressBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <future>

// Lets the status travel in a QVariant, which the data columns below need for addColumn and
// QFETCH. The macro belongs outside any namespace, with the full type name, and before the first
// use of the type in a test table.
Q_DECLARE_METATYPE(vessa::launcher::EPackageStatus)

using namespace vessa::launcher;

namespace {

// What the tile showed after one progress report.
struct TShown
{
    // Filled by position in the record lambda of progressOfARealRun, so the order of these fields
    // must match the order of the values there.
    QString barText;
    int value = 0;
    int maximum = 0;
    QString label;
    QString detail;
    // The figures the report itself carried, not read back from the tile. Comparing them tells
    // whether bytes were still to come when the tile was looked at.
    TFileSize done = 0;
    TFileSize total = 0;
    // True for a report of the downloader, false for one of the scan.
    bool download = false;
};

} // namespace

// Each test builds its own tile, sets the package or feeds the tile a run, and reads the widgets
// back. The helper, the network manager and the platform override are set up once and shared. A
// slot ending in _data fills the table for the slot of the same name, which then runs once per
// row.
class TClientPackageLayoutItemTest : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object, since the shared helper's folder lies inside it.
    QTemporaryDir m_dir;
    std::shared_ptr<TLauncherFilesystemHelper> m_pHelper;
    std::shared_ptr<QNetworkAccessManager> m_pNetwork;

    // A tile in a host widget, for a package with the given document.
    struct TTile
    {
        // The order matters for the clean-up: the host is destroyed before the package and the
        // configuration, and takes the tile with it. The tile is a plain pointer because the host
        // owns it once it is the host's layout.
        std::shared_ptr<TLauncherConfigurationReader> pConfiguration;
        std::shared_ptr<TPackage> pPackage;
        std::unique_ptr<QWidget> pHost;
        TClientPackageLayoutItem* pItem = nullptr;
    };

    // Builds a tile without a manager or a window, so a test controls what the tile hears. The
    // default fixture gives a package named Alpha with version 1.0.0, the text many checks below
    // expect once the tile is idle.
    static TTile makeTile(const uitest::TPackageFixture& fixture = {QStringLiteral("Alpha")}, bool showName = true)
    {
        TTile tile;
        tile.pConfiguration = uitest::configuration({fixture});
        tile.pPackage = tile.pConfiguration->packages().front();
        tile.pHost = std::make_unique<QWidget>();
        tile.pItem = new TClientPackageLayoutItem(tile.pPackage, showName);
        // Passes ownership to the host and makes the host the parent of the layout's widgets. The
        // host stays unshown unless a test shows it.
        tile.pHost->setLayout(tile.pItem);
        return tile;
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_dir.isValid());
        // Must be in place before a configuration is made, so that the fixture's build counts as
        // the one for this machine.
        overrideLocalBuildPlatform(TBuildPlatform{3, 2});
        m_pHelper = uitest::makeHelper(m_dir.filePath(QStringLiteral("bin")));
        QVERIFY(m_pHelper);
        m_pNetwork = std::make_shared<QNetworkAccessManager>();
        // The tile's signals carry the package in a shared pointer, and QSignalSpy can store such
        // an argument only as a registered type.
        qRegisterMetaType<std::shared_ptr<TPackage>>();
    }

    // Qt Test calls this before each test and before each row of a table, so files left by one row
    // are not found by the next. The folder is created again the next time it is asked for.
    void init() { QDir(m_pHelper->getOrCreatePackagesDirectory()).removeRecursively(); }

    void cleanupTestCase()
    {
        QDir(m_pHelper->getOrCreatePackagesDirectory()).removeRecursively();
        // The override is global to the process and is taken back once the last test is done.
        overrideLocalBuildPlatform(std::nullopt);
    }

    // One row per status. The colour and the icon are parts of resource names, and the icon
    // doubles as the tool tip. The menu lists its entries in the order shown. The package has to
    // be up to date for the enabled picture and the check box.
    void statusTable_data()
    {
        QTest::addColumn<EPackageStatus>("status");
        QTest::addColumn<QString>("colour");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QStringList>("menu");
        QTest::addColumn<bool>("enabledPicture");
        QTest::addColumn<bool>("checkBoxShown");

        QTest::newRow("undetermined") << EPackageStatus::Undetermined << "Red"
                                      << "" << QStringList() << false << false;
        QTest::newRow("not installed") << EPackageStatus::NotInstalled << "Blue"
                                       << "Download" << QStringList() << false << false;
        // Whatever lies on disk can be uninstalled from the menu.
        QTest::newRow("partially installed") << EPackageStatus::PartiallyInstalled << "Orange"
                                             << "Update" << QStringList{"Uninstall..."} << false << false;
        QTest::newRow("update available") << EPackageStatus::UpdateAvailable << "Orange"
                                          << "Update" << QStringList{"Uninstall..."} << false << false;
        QTest::newRow("up to date") << EPackageStatus::UpToDate << "Green"
                                    << "Play" << QStringList{"Verify", "Uninstall..."} << true << true;
    }

    void statusTable()
    {
        QFETCH(EPackageStatus, status);
        QFETCH(QString, colour);
        QFETCH(QString, icon);
        QFETCH(QStringList, menu);
        QFETCH(bool, enabledPicture);
        QFETCH(bool, checkBoxShown);

        TTile tile = makeTile();
        // Set after the tile was built and with no call to the tile itself, so this also checks
        // that the tile follows its package's status.
        tile.pPackage->setLocalPackageStatus(status);
        QContextPushButton* pButton = tile.pItem->actionButton();
        const QString style = pButton->styleSheet();
        QVERIFY2(style.contains(QStringLiteral(":/images/launcher/Button_%1_idle.png").arg(colour)), qPrintable(style));
        QVERIFY(style.contains(QStringLiteral(":/images/launcher/Button_%1_hover.png").arg(colour)));
        QVERIFY(style.contains(QStringLiteral(":/images/launcher/Button_%1_pressed.png").arg(colour)));
        QVERIFY(style.contains(QStringLiteral(":/images/launcher/Icon_%1.png").arg(icon)));
        QCOMPARE(pButton->toolTip(), icon);
        // The wording is part of the icon, so the button has no text of its own and the tool tip
        // has to name the action.
        QVERIFY(pButton->text().isEmpty());
        QCOMPARE(pButton->size(), QSize(98, 40));
        QStringList entries;
        for (QAction* pAction : pButton->menu()->actions())
            entries << pAction->text();
        // Compares the order as well as the names: a right number of entries in the wrong order
        // fails.
        QCOMPARE(entries, menu);
        const QString picture = enabledPicture ? QStringLiteral(":/images/launcher/DidorurLogo_QT.png")
                                               : QStringLiteral(":/images/launcher/DidorurLogo_QT_disabled.png");
        QCOMPARE(tile.pItem->picturePath(), picture);
        QCOMPARE(tile.pItem->pictureLabel()->styleSheet(), QStringLiteral("image: url(%1);").arg(picture));
        // A style sheet that names a missing resource just draws nothing, so the picture is loaded
        // here to prove that it is there.
        QVERIFY2(!QPixmap(picture).isNull(), "the picture is compiled in");
        QCOMPARE(tile.pItem->pictureLabel()->toolTip(), QStringLiteral("Alpha"));
        // Asks isHidden and not isVisible: the host is never shown, so isVisible would be false
        // for a check box that the tile does want to show.
        QCOMPARE(tile.pItem->defaultCheckBox()->isHidden(), !checkBoxShown);
    }

    // Takes one tile through two statuses. The table above starts each row with a new tile and
    // would not notice something left over from the status before, such as a blue button or a
    // missing menu entry.
    void statusChangeFromNotInstalledToUpToDate()
    {
        TTile tile = makeTile();
        tile.pPackage->setLocalPackageStatus(EPackageStatus::NotInstalled);
        QVERIFY(tile.pItem->actionButton()->styleSheet().contains(QStringLiteral("Button_Blue_idle.png")));
        QVERIFY(tile.pItem->actionButton()->menu()->actions().isEmpty());
        QVERIFY(tile.pItem->defaultCheckBox()->isHidden());

        // The package is the one thing changed here; the checks that follow read the same widgets
        // as before.
        tile.pPackage->setLocalPackageStatus(EPackageStatus::UpToDate);

        QVERIFY(tile.pItem->actionButton()->styleSheet().contains(QStringLiteral("Button_Green_idle.png")));
        QVERIFY(tile.pItem->actionButton()->styleSheet().contains(QStringLiteral("Icon_Play.png")));
        QCOMPARE(tile.pItem->actionButton()->toolTip(), QStringLiteral("Play"));
        QCOMPARE(tile.pItem->actionButton()->menu()->actions().size(), 2);
        QCOMPARE(tile.pItem->actionButton()->menu()->actions().front()->text(), QStringLiteral("Verify"));
        QCOMPARE(tile.pItem->picturePath(), QStringLiteral(":/images/launcher/DidorurLogo_QT.png"));
        QVERIFY(!tile.pItem->defaultCheckBox()->isHidden());
    }

    // The generation is looked at before the variant: a first generation package with the variant
    // test gets the Classic picture, not the Test one. The names end in _disabled because these
    // packages are not up to date.
    void pictureAndVersion_data()
    {
        QTest::addColumn<QString>("generation");
        QTest::addColumn<QString>("variant");
        QTest::addColumn<bool>("withDocument");
        QTest::addColumn<QString>("picture");
        QTest::addColumn<QString>("version");

        QTest::newRow("regular") << "second"
                                 << "regular" << true << "DidorurLogo_QT_disabled.png"
                                 << "3.1.4";
        QTest::newRow("first generation is Classic whatever the variant")
            << "first"
            << "test" << true << "DidorurLogo_Classic_disabled.png"
            << "3.1.4";
        QTest::newRow("test") << "second"
                              << "test" << true << "DidorurLogo_Test_disabled.png"
                              << "3.1.4";
        QTest::newRow("beta") << "second"
                              << "beta" << true << "DidorurLogo_Beta_disabled.png"
                              << "3.1.4";
        QTest::newRow("preview") << "second"
                                 << "preview" << true << "DidorurLogo_Preview_disabled.png"
                                 << "3.1.4";
        // Without a document the tile cannot know the variant, so beta is ignored and the regular
        // picture is used.
        QTest::newRow("no document for this machine: regular picture, no version")
            << "second"
            << "beta" << false << "DidorurLogo_QT_disabled.png"
            << "";
    }

    void pictureAndVersion()
    {
        QFETCH(QString, generation);
        QFETCH(QString, variant);
        QFETCH(bool, withDocument);
        QFETCH(QString, picture);
        QFETCH(QString, version);

        // Filled by position: name, version, generation, variant and whether the package has a
        // document for this machine.
        uitest::TPackageFixture fixture{QStringLiteral("Alpha"), QStringLiteral("3.1.4"), generation, variant,
                                        withDocument};
        TTile tile = makeTile(fixture);
        QCOMPARE(tile.pItem->picturePath(), QStringLiteral(":/images/launcher/") + picture);
        QCOMPARE(tile.pItem->secondLabel()->text(), version);
        QCOMPARE(tile.pItem->nameLabel()->text(), QStringLiteral("Alpha"));
    }

    void nameLabelOnlyWhenAsked()
    {
        TTile tile = makeTile({QStringLiteral("Alpha")}, false);
        // Without a name the label is not created at all, so a caller has to check nameLabel for
        // null. The version still goes to the second label.
        QVERIFY(tile.pItem->nameLabel() == nullptr);
        QCOMPARE(tile.pItem->secondLabel()->text(), QStringLiteral("1.0.0"));
    }

    void logoLinkMakesThePictureALink()
    {
        uitest::TPackageFixture fixture{QStringLiteral("Alpha")};
        // The & in the query is there on purpose: inside the label's HTML it has to be written as
        // &amp;, which the check below looks for.
        fixture.logoLink = QStringLiteral("https://www.didorur.example/alpha?x=1&y=2");
        TTile tile = makeTile(fixture);
        const QString text = tile.pItem->pictureLabel()->text();
        QVERIFY2(text.contains(QStringLiteral("<a href=\"https://www.didorur.example/alpha?x=1&amp;y=2\">")),
                 qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("<img src=\":/images/launcher/DidorurLogo_QT_disabled.png\">")));
        // The click goes to the launcher's one opener, not straight to the desktop.
        QVERIFY(!tile.pItem->pictureLabel()->openExternalLinks());
        // With a link the picture is an img tag in the label's text. A style sheet image on top of
        // that would draw it a second time.
        QVERIFY(tile.pItem->pictureLabel()->styleSheet().isEmpty());
    }

    // A logo link the desktop may not have leaves the picture without a link, and the click on
    // a kept one goes through the opener only.
    void logoLinkOnlyForWebAddresses_data()
    {
        // Of the four schemes only https keeps its link. The others could start a program or reach
        // a share, and the tile drops them while it is built.
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("linked");
        QTest::newRow("https kept") << "https://www.didorur.example/alpha" << true;
        QTest::newRow("program on disk") << "file:///usr/bin/xterm" << false;
        QTest::newRow("windows share") << "smb://203.0.113.9/share/setup.exe" << false;
        QTest::newRow("custom scheme") << "didorur-evil://run?cmd=calc" << false;
    }

    void logoLinkOnlyForWebAddresses()
    {
        QFETCH(QString, link);
        QFETCH(bool, linked);
        uitest::TPackageFixture fixture{QStringLiteral("Alpha")};
        fixture.logoLink = link;
        // Announced before the tile is made, because the warning comes during construction. An
        // announced message that never arrives fails the test, so this also checks that the
        // warning is given.
        if (!linked)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Logo link of Alpha left out")));
        TTile tile = makeTile(fixture);
        QLabel* pLabel = tile.pItem->pictureLabel();
        QCOMPARE(pLabel->text().contains(QStringLiteral("<a href")), linked);
        QVERIFY(!pLabel->openExternalLinks());

        // Set up before the signal is sent, so the opener's answer is recorded and no browser has
        // to open.
        uitest::TUrlRecorder recorder;
        QSignalSpy refused(&shared::TExternalLinkOpener::instance(), &shared::TExternalLinkOpener::refused);
        // What a click on the picture sends, whatever the label shows.
        if (!linked)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Link not opened")));
        emit pLabel->linkActivated(link);
        // Exactly one of the two counts goes up: the address is either opened or refused. The
        // signal is sent by hand even for a picture without a link, so the opener is shown to
        // refuse such an address by itself.
        QCOMPARE(recorder.urls.size(), linked ? 1 : 0);
        QCOMPARE(refused.count(), linked ? 0 : 1);
    }

    // The unit changes just above a power of 1024, while the number is divided by powers of 1000.
    // So 1048576 is still 1048.6 KB/s, and one byte more gives 1.0 MB/s. Rows on both sides of
    // each step pin this down, since a change from > to >= would move them.
    void formatDownloadSpeed_data()
    {
        QTest::addColumn<qulonglong>("speed");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0ULL << "0 B/s";
        QTest::newRow("1024") << 1024ULL << "1024 B/s";
        QTest::newRow("1025") << 1025ULL << "1.0 KB/s";
        QTest::newRow("1048576") << 1048576ULL << "1048.6 KB/s";
        QTest::newRow("1048577") << 1048577ULL << "1.0 MB/s";
        QTest::newRow("1073741824") << 1073741824ULL << "1073.7 MB/s";
        QTest::newRow("1073741825") << 1073741825ULL << "1.1 GB/s";
        QTest::newRow("2000000000") << 2000000000ULL << "2.0 GB/s";
    }

    void formatDownloadSpeed()
    {
        QFETCH(qulonglong, speed);
        QFETCH(QString, text);
        TTile tile = makeTile();
        QCOMPARE(tile.pItem->formatDownloadSpeed(speed), text);
    }

    // The bar runs to 10000, so one step is a hundredth of a percent: 1 of 3 bytes gives 3333.
    // Scan, verify and download reports leave it at 0 here, since nothing of the package is in
    // place, and write to the detail line instead. The write and verification run rows show their
    // own share in the bar.
    void progressReports_data()
    {
        QTest::addColumn<QString>("report");
        QTest::addColumn<QList<qulonglong>>("values"); // done, total (, written, total written, speed)
        QTest::addColumn<int>("bar");
        QTest::addColumn<QString>("barText");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("detail");

        using L = QList<qulonglong>;
        // Runs that install: the bar is the package's progress (none in place here), whatever the
        // phase reports; the phase goes to the line below.
        QTest::newRow("scan holds the bar: the scan's share is no progress of the package")
            << "scan" << L{250000000, 1000000000} << 0 << "0 %"
            << "1.0.0"
            << "Checking files 25 %";
        // The sizes are shown in millions of bytes with one decimal, so 3 bytes read as 0.0 MB
        // while the bar already stands at a third.
        QTest::newRow("write") << "write" << L{1, 3} << 3333 << "Writing..."
                               << "0.0/0.0 MB"
                               << "";
        // The phase's percentage is rounded to the nearest: 999999 of 1000000 reads 100 % here,
        // where percentText further down gives 99 %.
        QTest::newRow("verification after a download holds the bar") << "verify" << L{999999, 1000000} << 0 << "0 %"
                                                                     << "1.0.0"
                                                                     << "Verifying files 100 %";
        QTest::newRow("download shows the speed and the time left")
            << "download" << L{300000000, 1200000000, 100000000, 1500000000, 5200000} << 0 << "0 %"
            << "1.0.0"
            << "5.2 MB/s \u00b7 time left unknown";
        // Once the downloaded bytes reach the total, the line changes to Writing... although half
        // of the bytes are still to be written. Speed and time left would mean nothing at that
        // point.
        QTest::newRow("all downloaded: writing")
            << "download" << L{1200000000, 1200000000, 750000000, 1500000000, 5200000} << 0 << "0 %"
            << "1.0.0"
            << "Writing...";
        QTest::newRow("total 0, no nan") << "scan" << L{0, 0} << 0 << "0 %"
                                         << "1.0.0"
                                         << "Checking files 100 %";
        QTest::newRow("nothing to download or write") << "download" << L{0, 0, 0, 0, 0} << 0 << "0 %"
                                                      << "1.0.0"
                                                      << "Writing...";
        // The bar stops at its maximum while the text still shows the figures as they were
        // reported, 7.0 of 5.0 MB.
        QTest::newRow("more than the total is capped") << "write" << L{7000000, 5000000} << 10000 << "Writing..."
                                                       << "7.0/5.0 MB"
                                                       << "";
        // Both figures exceed what 32 bits can hold, about 4.29 billion, so a narrowing cast on
        // the way to the tile would show up as a wrong share.
        QTest::newRow("beyond 32 bits") << "scan" << L{6000000000ULL, 8000000000ULL} << 0 << "0 %"
                                        << "1.0.0"
                                        << "Checking files 75 %";
        // A verification the player asked for shows its own share.
        QTest::newRow("verification run") << "verification run" << L{999999, 1000000} << 10000 << "Verifying..."
                                          << "1.0/1.0 MB"
                                          << "";
    }

    void progressReports()
    {
        QFETCH(QString, report);
        QFETCH(QList<qulonglong>, values);
        QFETCH(int, bar);
        QFETCH(QString, barText);
        QFETCH(QString, label);
        QFETCH(QString, detail);

        TTile tile = makeTile();
        TPackageInstallation run(tile.pPackage, m_pNetwork, m_pHelper);
        // Set before the start is reported, because it decides whether the bar shows the package's
        // progress or the share of the verification.
        run.setVerificationRun(report == QLatin1String("verification run"));
        // Called directly, as the manager's signal would do. From here on the bar stands in the
        // button's place.
        tile.pItem->onInstallationOrUpdateStarted(run);
        QVERIFY(tile.pItem->actionButton()->isHidden());
        QVERIFY(!tile.pItem->progressBar()->isHidden());

        // Picks the tile's entry point by the name in the row. A plain verify and a verification
        // run use the same one; the flag on the run makes them look different.
        if (report == QLatin1String("scan"))
            tile.pItem->onScanProgress(values[0], values[1]);
        else if (report == QLatin1String("write"))
            tile.pItem->onWriteProgress(values[0], values[1]);
        else if (report == QLatin1String("verify") || report == QLatin1String("verification run"))
            tile.pItem->onVerificationProgress(values[0], values[1]);
        else
            tile.pItem->showDownloadProgress(values[0], values[1], values[2], values[3], values[4]);

        QCOMPARE(tile.pItem->progressBar()->maximum(), 10000);
        QCOMPARE(tile.pItem->progressBar()->value(), bar);
        QCOMPARE(tile.pItem->progressBar()->text(), barText);
        QCOMPARE(tile.pItem->secondLabel()->text(), label);
        QCOMPARE(tile.pItem->detailLabel()->text(), detail);

        // The finish has to undo what the start and the report did: the button returns, the bar
        // goes back to 0 and the second label shows the version again, so the next run starts
        // clean.
        tile.pItem->onInstallationOrUpdateFinished(run);
        QVERIFY(tile.pItem->progressBar()->isHidden());
        QVERIFY(!tile.pItem->actionButton()->isHidden());
        QCOMPARE(tile.pItem->progressBar()->value(), 0);
        QCOMPARE(tile.pItem->secondLabel()->text(), QStringLiteral("1.0.0"));
    }

    // Percentages are cut, not rounded: 549 of 1000 is 54.9 % and gives 54 %. That keeps 100 % for
    // the moment the last byte is there. A total of 0 gives 0 % and no division by zero.
    void percentAndSizes_data()
    {
        QTest::addColumn<qulonglong>("done");
        QTest::addColumn<qulonglong>("total");
        QTest::addColumn<QString>("percent");
        QTest::newRow("nothing yet") << 0ULL << 1000ULL << "0 %";
        QTest::newRow("rounds down") << 549ULL << 1000ULL << "54 %";
        QTest::newRow("never 100 % before the last byte") << 999999ULL << 1000000ULL << "99 %";
        QTest::newRow("complete") << 1000ULL << 1000ULL << "100 %";
        QTest::newRow("unknown size") << 0ULL << 0ULL << "0 %";
        QTest::newRow("beyond 32 bits") << 6000000000ULL << 8000000000ULL << "75 %";
    }

    void percentAndSizes()
    {
        QFETCH(qulonglong, done);
        QFETCH(qulonglong, total);
        QFETCH(QString, percent);
        QCOMPARE(vessa::launcher::percentText(done, total), percent);
    }

    // What has to fit is the size on disk, not the download. With 312.4 MB needed and 100.0 MB
    // free the tool tip asks for 212.4 MB more. Free space equal to the need is enough, and
    // unknown free space leads to no warning.
    void estimateBeforeInstalling_data()
    {
        QTest::addColumn<qulonglong>("download");
        QTest::addColumn<qulonglong>("disk");
        QTest::addColumn<qlonglong>("free"); // -1: unknown
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("toolTip");
        QTest::newRow("fits") << 285000000ULL << 312400000ULL << 40200000000LL << "285.0 MB \u00b7 40.2 GB free"
                              << "Download 285.0 MB (312.4 MB on disk)\n40.2 GB free on the disk";
        QTest::newRow("does not fit: said before the start")
            << 285000000ULL << 312400000ULL << 100000000LL << "Needs 312.4 MB, 100.0 MB free"
            << "Download 285.0 MB (312.4 MB on disk)\n100.0 MB free on the disk\nNot enough free space: free 212.4 MB "
               "more before you start.";
        QTest::newRow("exactly fits") << 1000ULL << 2000ULL << 2000LL << "1.0 KB \u00b7 2.0 KB free"
                                      << "Download 1.0 KB (2.0 KB on disk)\n2.0 KB free on the disk";
        QTest::newRow("free space unknown") << 840ULL << 900ULL << -1LL << "840 B"
                                            << "Download 840 B (900 B on disk)\nFree space on the disk unknown";
    }

    void estimateBeforeInstalling()
    {
        QFETCH(qulonglong, download);
        QFETCH(qulonglong, disk);
        QFETCH(qlonglong, free);
        QFETCH(QString, line);
        QFETCH(QString, toolTip);
        TInstallEstimate estimate;
        estimate.downloadBytes = download;
        estimate.diskBytes = disk;
        // For -1 the optional stays empty, which means unknown. Storing 0 instead would claim a
        // full disk.
        if (free >= 0)
            estimate.freeBytes = static_cast<TFileSize>(free);
        QCOMPARE(installSizeLine(estimate), line);
        QCOMPARE(downloadButtonToolTip(estimate), toolTip);
    }

    // The tile of a package not installed yet, on a disk with too little room.
    void notEnoughSpaceIsShownBeforeTheStart()
    {
        // The whole path is checked here, from the package's document and the free space to the
        // texts on the tile, where the table above checks the text functions alone.
        TTile tile = makeTile();
        const QByteArray document =
            scantest::makeDocument({{QStringLiteral("game.bin"), {installtest::content(3, 5000)}}});
        // The estimate takes its sizes from this document, so it has to be in place before the
        // status and the folder are set.
        tile.pPackage->findBuildMatchingLocalArchitectureAndOS()->setPackageConfiguration(
            std::make_unique<TPackageConfigurationReader>(scantest::makeReader(document)));
        tile.pPackage->setLocalPackageStatus(EPackageStatus::NotInstalled);
        // Stands in for the question to the disk and reports 10 bytes free, far below the 5000 of
        // the one file. The folder named below therefore need not exist.
        const auto tiny = [](const QString&) { return std::optional<TFreeSpace>(TFreeSpace{10, 4096, QString()}); };
        tile.pItem->setInstallationFolder(QStringLiteral("/games/alpha.app"), tiny);
        const TInstallEstimate estimate = tile.pItem->installEstimate();
        QCOMPARE(estimate.diskBytes, TFileSize(5000));
        // A lower bound and not an exact figure: the chunk is stored unpacked, and whatever its
        // container adds comes on top of the 5000 bytes.
        QVERIFY(estimate.downloadBytes >= 5000); // stored, not packed
        QVERIFY(!estimate.fits());
        QVERIFY(tile.pItem->detailLabel()->text().startsWith(QLatin1String("Needs ")));
        QVERIFY(tile.pItem->actionButton()->toolTip().contains(QLatin1String("Not enough free space")));
    }

    // Reads the bar's menu as plain texts for comparison. Although it stands among the slots, Qt
    // Test does not run it as a test, because it takes a parameter and returns a value.
    static QStringList menuEntries(QContextProgressBar* pBar)
    {
        QStringList entries;
        for (const QAction* pAction : pBar->menu()->actions())
            entries << pAction->text();
        return entries;
    }

    // What the bar offers through a run and a pause: the tile reads it from the run and the package.
    void pauseAndResumeOnTheBar_data()
    {
        // The click counts add up what the test triggers: the menu entries, a left click on the
        // bar and a click on the small button. While installing, the entry and the button pause
        // but the bar does not, which makes 2. When paused the bar resumes too, which makes 3.
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("barShown");
        QTest::addColumn<QString>("barText");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<int>("pauseClicks"); // after choosing every entry and a left click
        QTest::addColumn<int>("resumeClicks");
        QTest::newRow("installing: menu or button pauses")
            << "installing" << true << "0 %" << QStringList{"Pause"} << 2 << 0;
        QTest::newRow("verification run: nothing to pause") << "verifying" << true << "" << QStringList{} << 0 << 0;
        QTest::newRow("pause under way") << "pausing" << true << "Pausing..." << QStringList{} << 0 << 0;
        QTest::newRow("paused: click, menu or button resumes")
            << "paused" << true << "Paused 25 %" << QStringList{"Resume"} << 0 << 3;
        QTest::newRow("resumed elsewhere: the button is back") << "resumed" << false << "" << QStringList{} << 0 << 0;
    }

    void pauseAndResumeOnTheBar()
    {
        QFETCH(QString, state);
        QFETCH(bool, barShown);
        QFETCH(QString, barText);
        QFETCH(QStringList, entries);
        QFETCH(int, pauseClicks);
        QFETCH(int, resumeClicks);

        TTile tile = makeTile();
        // Shown for real, because mouse clicks are sent to the bar and to the button further down.
        tile.pHost->show();
        tile.pPackage->setLocalPackageStatus(EPackageStatus::PartiallyInstalled);
        TPackageInstallation run(tile.pPackage, m_pNetwork, m_pHelper);
        // Both flags are set before the start is reported, since the tile sets up its menu and
        // button from the run.
        run.setPausable(state != QLatin1String("verifying"));
        run.setVerificationRun(state == QLatin1String("verifying"));
        tile.pItem->onInstallationOrUpdateStarted(run);
        // The run was never started, so it stays in the state between the request and the stop for
        // as long as the test needs it.
        if (state == QLatin1String("pausing"))
            run.pause();
        // Half of a scan. The paused rows later expect 25 % and not 50 %, which shows that the
        // scan's share does not end up in the bar.
        if (state != QLatin1String("verifying"))
            tile.pItem->onScanProgress(10, 20);
        if (state == QLatin1String("paused") || state == QLatin1String("resumed")) {
            // Where the run stood when it stopped (kept by the manager).
            tile.pPackage->setLastKnownProgress(250000000, 1000000000);
            // Progress first, then the pause, then the finish: the tile reads both from the
            // package when the run ends. 250 of 1000 million bytes give 2500 on the bar and
            // 250.0/1000.0 MB on the label.
            tile.pPackage->setInstallationPaused(true);
            tile.pItem->onInstallationOrUpdateFinished(run);
            QCOMPARE(tile.pItem->progressBar()->value(), 2500);
            QCOMPARE(tile.pItem->secondLabel()->text(), QStringLiteral("250.0/1000.0 MB"));
        }
        // Clears the pause on the package alone, without telling the tile, as happens when another
        // part of the program resumes. The tile has to bring its button back by itself.
        if (state == QLatin1String("resumed"))
            tile.pPackage->setInstallationPaused(false);

        QContextProgressBar* pBar = tile.pItem->progressBar();
        QCOMPARE(!pBar->isHidden(), barShown);
        // The bar and the action button take turns in the same place: one is hidden exactly when
        // the other is not.
        QCOMPARE(tile.pItem->actionButton()->isHidden(), barShown);
        if (barShown)
            QCOMPARE(pBar->text(), barText);
        else
            QCOMPARE(tile.pItem->secondLabel()->text(), QStringLiteral("1.0.0"));
        QCOMPARE(menuEntries(pBar), entries);

        // Created after the states are set up, so they count nothing but the clicks below. No
        // manager is connected to the tile, so a click does not change the state for the next one.
        QSignalSpy paused(tile.pItem, &TClientPackageLayoutItem::pauseClicked);
        QSignalSpy resumed(tile.pItem, &TClientPackageLayoutItem::resumeClicked);
        // actions() returns a list of its own, so the loop holds even if an entry's action were to
        // rebuild the menu.
        for (QAction* pAction : pBar->menu()->actions())
            pAction->trigger();
        if (barShown)
            QTest::mouseClick(pBar, Qt::LeftButton);
        QToolButton* pButton = tile.pItem->pauseButton();
        // The button stays in view while a pause is under way, so the row can tell a button that
        // is shown but takes no click from one that is gone.
        QCOMPARE(!pButton->isHidden(), state == QLatin1String("installing") || state == QLatin1String("pausing")
                                           || state == QLatin1String("paused"));
        if (!pButton->isHidden() && pButton->isEnabled())
            QTest::mouseClick(pButton, Qt::LeftButton);
        QCOMPARE(paused.count(), pauseClicks);
        QCOMPARE(resumed.count(), resumeClicks);
        // Goes through pointers because a spy cannot be copied. Whatever was sent has to name this
        // tile's package, since a window with several tiles relies on that to know which one was
        // meant.
        for (const QSignalSpy* pSpy : {&paused, &resumed})
            for (const QList<QVariant>& arguments : *pSpy)
                QCOMPARE(arguments.at(0).value<std::shared_ptr<TPackage>>(), tile.pPackage);
    }

    void downloadToolTip()
    {
        TTile tile = makeTile();
        TPackageInstallation run(tile.pPackage, m_pNetwork, m_pHelper);
        tile.pItem->onInstallationOrUpdateStarted(run);
        QCOMPARE(tile.pItem->progressBar()->toolTip(), QString());
        // The four-figure report carries no speed. 100 bytes are too few to show in MB with one
        // decimal, so the tool tip reads 0.0 MB although something has arrived.
        tile.pItem->onDownloadProgress(100, 1000, 0, 2000);
        // Nothing measured yet: no figure is made up.
        QCOMPARE(tile.pItem->progressBar()->toolTip(),
                 QStringLiteral("time left unknown\n0.0 MB reused from disk, 0.0 MB downloaded"));
        tile.pItem->onInstallationOrUpdateFinished(run);
        QCOMPARE(tile.pItem->progressBar()->toolTip(), QString());
    }

    // Times are rounded to a whole unit: 95 s reads as 2 min, while 4 s stays in seconds. Sizes
    // stay in MB even above a thousand, so 1.5 billion bytes read 1500.0 MB and both figures share
    // a unit.
    void downloadToolTipText_data()
    {
        QTest::addColumn<qint64>("milliseconds"); // -1: unknown
        QTest::addColumn<qulonglong>("reused");
        QTest::addColumn<qulonglong>("downloaded");
        QTest::addColumn<QString>("text");
        QTest::newRow("fresh install") << qint64(95000) << 0ULL << 12345678ULL
                                       << "2 min left\n0.0 MB reused from disk, 12.3 MB downloaded";
        QTest::newRow("update reusing most")
            << qint64(4000) << 1500000000ULL << 2000000ULL << "4 s left\n1500.0 MB reused from disk, 2.0 MB downloaded";
        QTest::newRow("stalled") << qint64(-1) << 1000000ULL << 0ULL
                                 << "time left unknown\n1.0 MB reused from disk, 0.0 MB downloaded";
    }

    void downloadToolTipText()
    {
        QFETCH(qint64, milliseconds);
        QFETCH(qulonglong, reused);
        QFETCH(qulonglong, downloaded);
        QFETCH(QString, text);
        // The table cannot hold an empty optional, so -1 stands for it and is turned back here.
        const auto left =
            milliseconds < 0 ? std::nullopt : std::optional<shared::TMilliseconds>(shared::TMilliseconds{milliseconds});
        QCOMPARE(vessa::launcher::downloadToolTipText(left, reused, downloaded), text);
    }

    void lateReportAfterTheRunKeepsTheVersion()
    {
        TTile tile = makeTile();
        TPackageInstallation run(tile.pPackage, m_pNetwork, m_pHelper);
        tile.pItem->onInstallationOrUpdateStarted(run);
        // A queued report from a worker that is delivered after the finish.
        emit run.scanProgress(10, 20);
        tile.pItem->onInstallationOrUpdateFinished(run);
        // Delivers the waiting report now, after the finish. If the tile took it, the text of the
        // scan would replace the version on a tile that is no longer running, and nothing would
        // come to clear it.
        QCoreApplication::processEvents();
        QCOMPARE(tile.pItem->secondLabel()->text(), QStringLiteral("1.0.0"));
        QVERIFY(tile.pItem->progressBar()->isHidden());
    }

    // Each action must raise its own signal and leave the other two at 0, so a menu entry
    // connected to the wrong signal is noticed.
    void tileSignals_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("clicked");
        QTest::addColumn<int>("verify");
        QTest::addColumn<int>("uninstall");
        QTest::newRow("click") << "click" << 1 << 0 << 0;
        QTest::newRow("context entry") << "context" << 0 << 1 << 0;
        QTest::newRow("uninstall entry") << "uninstall" << 0 << 0 << 1;
    }

    void tileSignals()
    {
        QFETCH(QString, action);
        QFETCH(int, clicked);
        QFETCH(int, verify);
        QFETCH(int, uninstall);
        TTile tile = makeTile();
        // Up to date is the status whose menu has both entries, Verify in front and Uninstall at
        // the back, which is how the entries are picked below.
        tile.pPackage->setLocalPackageStatus(EPackageStatus::UpToDate);
        QSignalSpy clickSpy(tile.pItem, &TClientPackageLayoutItem::buttonClicked);
        QSignalSpy verifySpy(tile.pItem, &TClientPackageLayoutItem::verifyButtonClicked);
        QSignalSpy uninstallSpy(tile.pItem, &TClientPackageLayoutItem::uninstallClicked);
        if (action == QLatin1String("click"))
            tile.pItem->actionButton()->click();
        else if (action == QLatin1String("context"))
            tile.pItem->actionButton()->menu()->actions().front()->trigger();
        else
            tile.pItem->actionButton()->menu()->actions().back()->trigger();
        QCOMPARE(clickSpy.count(), clicked);
        QCOMPARE(verifySpy.count(), verify);
        QCOMPARE(uninstallSpy.count(), uninstall);
        // Picks the spy that was expected to fire. The counts were compared first and a failed
        // comparison leaves the test, so front() is not called on an empty spy.
        QSignalSpy& spy = clicked ? clickSpy : verify ? verifySpy : uninstallSpy;
        QCOMPARE(spy.front().front().value<std::shared_ptr<TPackage>>(), tile.pPackage);
    }

    // One status with menu entries and one without: a right click on an empty menu must not pop up
    // an empty frame.
    void rightClickOpensTheMenuOnlyWithEntries_data()
    {
        QTest::addColumn<EPackageStatus>("status");
        QTest::addColumn<bool>("menuShown");
        QTest::newRow("up to date offers Verify") << EPackageStatus::UpToDate << true;
        QTest::newRow("not installed has no menu") << EPackageStatus::NotInstalled << false;
    }

    void rightClickOpensTheMenuOnlyWithEntries()
    {
        QFETCH(EPackageStatus, status);
        QFETCH(bool, menuShown);
        TTile tile = makeTile();
        tile.pPackage->setLocalPackageStatus(status);
        tile.pHost->show();
        QContextPushButton* pButton = tile.pItem->actionButton();
        // Sent straight to the button, as the window system would after a right click. The event
        // needs the position in the button and on the screen, since the menu is placed by the
        // latter.
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), pButton->mapToGlobal(QPoint(5, 5)));
        QCoreApplication::sendEvent(pButton, &event);
        // sendEvent returns while the menu is open, so its visibility can be read right away.
        QCOMPARE(pButton->menu()->isVisible(), menuShown);
        // Closes the popup, which would otherwise stay open and take the input meant for later
        // rows.
        pButton->menu()->hide();
    }

    // Follows one check box through four steps with one spy. The click reports true. Setting the
    // default to true again changes nothing and reports nothing, nor does the half-checked state.
    // Setting it to false then reports false, so the count ends at 2.
    void checkBox()
    {
        TTile tile = makeTile();
        tile.pPackage->setLocalPackageStatus(EPackageStatus::UpToDate);
        QSignalSpy spy(tile.pItem, &TClientPackageLayoutItem::defaultChanged);
        tile.pItem->defaultCheckBox()->click();
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(1).toBool(), true);
        tile.pItem->setDefaultClientPackage(true);
        QCOMPARE(spy.count(), 1);
        tile.pItem->defaultCheckBox()->setCheckState(Qt::PartiallyChecked);
        QCOMPARE(spy.count(), 1);
        tile.pItem->setDefaultClientPackage(false);
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.at(1).at(1).toBool(), false);
    }

    // A real update run: scan of the local files, download with one chunk held back by the server
    // until the tile has shown a speed, then writing.
    void progressOfARealRun()
    {
        // The server has a thread of its own because one handler below blocks. In the test's
        // thread that would stop the event loop which the tile and the download need.
        testsupport::TTestHttpServer server;
        QVERIFY(server.listenInOwnThread());
        // 300000 bytes in the text file and two chunks of 200000 in game.bin, 700000 together. The
        // text file is already on disk, so 400000 are left to download.
        const QList<scantest::TDocFile> files{
            {QStringLiteral("data/readme.txt"), {installtest::content(7, 300000)}},
            {QStringLiteral("game.bin"), {installtest::content(8, 200000), installtest::content(9, 200000)}}};
        QMap<QString, QByteArray> blobs;
        const QByteArray document = scantest::makeDocument(files, QStringLiteral("2.0.0"), &blobs);
        // Chunks are addressed by the SHA-256 of their content, so the path of the second chunk of
        // game.bin can be worked out here. It must match a key in blobs, or nothing would be held
        // back.
        const QString heldBack =
            QStringLiteral("/p/chunks/") + QString::fromLatin1(shared::sha256(installtest::content(9, 200000)).toHex());
        std::promise<void> release;
        // A shared future can be copied into the handler and waited on more than once, so a
        // repeated request for the chunk is answered as well.
        std::shared_future<void> released = release.get_future().share();
        for (auto it = blobs.cbegin(); it != blobs.cend(); ++it) {
            // A copy for the handler, which runs later in the server's thread when this loop is
            // over.
            const QByteArray body = it.value();
            if (QStringLiteral("/p") + it.key() == heldBack)
                server.setHandler(heldBack, [released, body](const testsupport::TRecordedRequest&) {
                    // The limit is longer than the 15 seconds the test waits for a speed, so the
                    // chunk is not let go too early. It also keeps the server's thread from
                    // hanging: if the test returns early, the promise is destroyed before the
                    // server and ends the wait.
                    released.wait_for(std::chrono::seconds(20));
                    return testsupport::TResponse::ok(body);
                });
            else
                server.setRoute(QStringLiteral("/p") + it.key(), testsupport::TResponse::ok(body));
        }

        // This run really writes files, so it gets a folder and a helper of its own.
        QTemporaryDir folder;
        const auto pHelper = uitest::makeHelper(folder.filePath(QStringLiteral("bin")));
        const auto pConfiguration = uitest::configuration({{QStringLiteral("Alpha")}});
        const auto pPackage = pConfiguration->packages().front();
        const QUrl base = server.url(QStringLiteral("/p/"));
        // Both addresses point to the local server, so the chunks are fetched from the routes set
        // above.
        pPackage->findBuildMatchingLocalArchitectureAndOS()->setPackageConfiguration(
            std::make_unique<TPackageConfigurationReader>(document, QByteArray(), base, base));
        // An older installation whose text file is still current: the scan hashes it.
        const QDir directory(pHelper->getOrCreatePackagesDirectory().filePath(QStringLiteral("alpha.app")));
        QVERIFY(QDir().mkpath(directory.filePath(QStringLiteral("data"))));
        QVERIFY(installtest::writeFile(directory.filePath(QStringLiteral("data/readme.txt")),
                                       installtest::content(7, 300000)));
        // The older document lists the text file alone, with version 1.0.0. Compared with the new
        // one, game.bin is missing, which makes this an update and not a first installation.
        QVERIFY(installtest::writeFile(directory.filePath(QStringLiteral("package.json")),
                                       scantest::makeDocument(files.mid(0, 1), QStringLiteral("1.0.0"))));

        // Created after the files are on disk: the status checked in the next line is already
        // known once the constructor returns.
        TInstallationManager manager(pConfiguration, m_pNetwork, pHelper);
        QCOMPARE(pPackage->localPackageStatus(), EPackageStatus::UpdateAvailable);
        QWidget host;
        auto* pItem = new TClientPackageLayoutItem(pPackage, true);
        host.setLayout(pItem);
        // Connected before the recorder below. Qt calls slots in the order they were connected, so
        // the tile has attached itself to the run before the recorder does and has handled a
        // report by the time it is recorded.
        connect(&manager, &TInstallationManager::installationOrUpdateStarted, pItem,
                &TClientPackageLayoutItem::onInstallationOrUpdateStarted);
        connect(&manager, &TInstallationManager::installationOrUpdateFinished, pItem,
                &TClientPackageLayoutItem::onInstallationOrUpdateFinished);

        // Recorded after the tile handled each report (connected after the tile's own connections).
        QList<TShown> shown;
        // Serves as the context of the recording connections. It is declared after the list it
        // fills and so is destroyed first, which cuts the connections before the list is gone.
        QObject recorder;
        const auto record = [&](TFileSize done, TFileSize total, bool download) {
            shown.append({pItem->progressBar()->text(), pItem->progressBar()->value(), pItem->progressBar()->maximum(),
                          pItem->secondLabel()->text(), pItem->detailLabel()->text(), done, total, download});
        };
        connect(&manager, &TInstallationManager::installationOrUpdateStarted, &recorder,
                [&](const TPackageInstallation& run) {
                    // Queued, because the scan reports from a worker thread while the lambda reads
                    // widgets, which is allowed in the main thread alone.
                    connect(
                        &run, &TPackageInstallation::scanProgress, &recorder,
                        [&](TFileSize done, TFileSize total) { record(done, total, false); }, Qt::QueuedConnection);
                    connect(run.downloader(), &TPackageFileDownloader::progress, &recorder,
                            [&](TFileSize downloaded, TFileSize total, TFileSize, TFileSize) {
                                record(downloaded, total, true);
                            });
                });
        // In place before the run starts, so the final signal cannot be missed.
        QSignalSpy allFinished(&manager, &TInstallationManager::allStartedUpdatesFinished);

        manager.installOrUpdatePackage(pPackage);
        // Checked without running the event loop first: the tile switches to its bar while the
        // call to the manager is still under way.
        QVERIFY(pItem->actionButton()->isHidden());
        // True once a download report was recorded with bytes still missing. Such a report is
        // certain to be possible because the held chunk keeps the download from completing.
        const auto showsSpeed = [&] {
            for (const TShown& entry : shown)
                if (entry.download && entry.done < entry.total)
                    return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(showsSpeed(), 15000);
        // Released only after that report was seen. Otherwise a fast local transfer could finish
        // before the tile had ever shown a speed.
        release.set_value();
        QVERIFY(allFinished.wait(30000));

        QVERIFY(!shown.isEmpty());
        // The first report has to come from the scan, which hashes the text file before anything
        // is downloaded.
        QVERIFY2(shown.front().detail.startsWith(QLatin1String("Checking files")), qPrintable(shown.front().detail));
        QCOMPARE(shown.front().maximum, 10000);
        // The bar is the package's bytes in place and never goes back: the reused text file counts
        // from the first download report on.
        bool sawSpeed = false;
        // The highest value so far. A later report may repeat it but not fall below it, even where
        // the scan gives way to the download.
        int highest = 0;
        for (const TShown& entry : shown) {
            QVERIFY2(entry.value >= highest, qPrintable(QStringLiteral("%1 after %2").arg(entry.value).arg(highest)));
            highest = entry.value;
            QVERIFY2(entry.barText.endsWith(QLatin1String(" %")), qPrintable(entry.barText));
            // Reports during the transfer, where the line shows a speed and the time left. The
            // check for B/s fits whichever unit the speed has. The reused text file alone is worth
            // three sevenths of the bar, about 4286 of 10000, so no such report may lie below
            // that.
            if (entry.download && entry.done < entry.total) {
                sawSpeed = true;
                QVERIFY2(entry.detail.contains(QStringLiteral("B/s \u00b7 ")), qPrintable(entry.detail));
                // The text file (300 kB of 700 kB) is in place before a byte of game.bin arrives.
                QVERIFY(entry.value >= progressBarValue(300000, 700000));
            }
        }
        // Without this the checks inside the loop could pass by never being reached.
        QVERIFY(sawSpeed);
        // The last report comes from the downloader with the package in place: the bar is full and
        // the label reads 700000 bytes as 0.7 MB, while the detail line already says Writing...
        QVERIFY(shown.back().download);
        QCOMPARE(shown.back().detail, QStringLiteral("Writing..."));
        QCOMPARE(shown.back().value, 10000);
        QCOMPARE(shown.back().barText, QStringLiteral("100 %"));
        QCOMPARE(shown.back().label, QStringLiteral("0.7/0.7 MB"));

        // After the run the tile is idle again and shows the new document's version, 2.0.0, with
        // the green button of a package that is up to date.
        QCOMPARE(pPackage->localPackageStatus(), EPackageStatus::UpToDate);
        QVERIFY(pItem->progressBar()->isHidden());
        QVERIFY(!pItem->actionButton()->isHidden());
        QCOMPARE(pItem->secondLabel()->text(), QStringLiteral("2.0.0"));
        QVERIFY(pItem->actionButton()->styleSheet().contains(QStringLiteral("Button_Green_idle.png")));
    }
};

// Makes a main function with a QApplication, which the widgets need. Because the test class is
// declared in a source file and not in a header, its moc file has to be included after it.
QTEST_MAIN(TClientPackageLayoutItemTest)
#include "tst_clientpackagelayoutitem.moc"
