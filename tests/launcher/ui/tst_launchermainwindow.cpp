// SPDX-License-Identifier: GPL-3.0-or-later
// The main window: the grid of tiles, the default check boxes, the installation error boxes, the
// download error box with the CDN trace, the about box with and without its catalogue, dragging,
// links and the funnel event. Every server is the scripted one on 127.0.0.1; links are recorded.

#include "launcher/install/installationmanager.h"
#include "launcher/install/packageinstallation.h"
#include "launcher/network/cloudflarecdntrace.h"
#include "launcher/ui/clientpackagelayoutitem.h"
#include "launcher/ui/launchermainwindow.h"
#include "launcher/ui/qcontextprogressbar.h"
#include "launcher/ui/qcontextpushbutton.h"
#include "shared/downloadpool.h"
#include "support/testhttpserver.h"
#include "uitestsupport.h"
#include "../install/tst_scan_support.h"
// Last: it declares vessa::shared, which would hide ::shared in the headers above.
#include "launcher/ui/translationmanager.h"

#include <QCheckBox>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QDate>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QTextDocument>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QSpacerItem>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

#include <future>

using namespace vessa::launcher;

// Builds real launcher windows around made-up package configurations and checks what a player
// would see and what signals come out. Qt Test calls the private slots as tests, pairing a slot
// with its _data table where there is one, and scene() gives a test its own configuration, trace,
// manager and window. Runs reach the window in two ways: through the manager's real installation,
// or through a TPackageInstallation made by hand, whose slots are invoked directly before the
// window's started and finished handlers are called. Modal boxes block their caller, so a
// TModalBoxCloser must exist before the call that opens one; other boxes are read from the window.
// The helper, network, pool and funnel list are shared between tests, and init() empties the list
// and the package folder.
class TLauncherMainWindowTest : public QObject
{
    Q_OBJECT

private:
    // Temporary root for the made-up executable folders such as "bin" and "bin-pause". A subfolder
    // that is never created, "none", also serves as a place without a catalogue.
    QTemporaryDir m_dir;
    // The default helper: scene() falls back to it when a test passes none. init() cleans the
    // package folder this helper names, so a test with a helper of its own looks after that one's
    // folder itself.
    std::shared_ptr<TLauncherFilesystemHelper> m_pHelper;
    std::shared_ptr<QNetworkAccessManager> m_pNetwork;
    std::shared_ptr<shared::TDownloadPool> m_pPool;
    // Funnel events in the order they were sent, each stored as step, space, key. The static
    // sender installed in initTestCase() writes here, so events of any window built during a test
    // land in the same list.
    QStringList m_funnel;

    // Owns what one window needs. Members are destroyed in reverse order of declaration, so the
    // window goes first and the manager it was given by reference goes after it; moving pWindow
    // above pManager would turn that round.
    struct TScene
    {
        std::shared_ptr<TLauncherConfigurationReader> pConfiguration;
        std::shared_ptr<TCloudflareCdnTrace> pTrace;
        std::unique_ptr<TInstallationManager> pManager;
        std::unique_ptr<TLauncherMainWindow> pWindow;
        // In the order of the names passed to scene(), so packages()[1] is the second name. Tests
        // rely on this to pick a package by index.
        const std::vector<std::shared_ptr<TPackage>>& packages() const { return pConfiguration->packages(); }
    };

    // Makes one package per name. Without a trace address the download error box settles at once
    // on its failure text, which suits tests that do not care about the trace; without a helper
    // the shared one is used.
    TScene scene(const QStringList& names, const QUrl& traceUrl = QUrl(),
                 const std::shared_ptr<TLauncherFilesystemHelper>& pHelper = nullptr)
    {
        std::vector<uitest::TPackageFixture> fixtures;
        for (const QString& name : names)
            fixtures.push_back({name});
        TScene result;
        result.pConfiguration = uitest::configuration(fixtures);
        result.pTrace = std::make_shared<TCloudflareCdnTrace>(traceUrl, m_pPool, 0, std::chrono::milliseconds(5000));
        const auto& helper = pHelper ? pHelper : m_pHelper;
        // The manager comes before the window because the window's constructor takes it by
        // reference. Both get the same helper, so they look at the same package folder.
        result.pManager = std::make_unique<TInstallationManager>(result.pConfiguration, m_pNetwork, helper);
        result.pWindow =
            std::make_unique<TLauncherMainWindow>(result.pConfiguration->packages(), *result.pManager, true, m_pNetwork,
                                                  m_pPool, result.pTrace, result.pConfiguration, helper);
        // Manager and window live on the heap, so handing the scene to the caller leaves their
        // addresses alone and the window's reference to the manager stays valid.
        return result;
    }

    // Finds a tile's cell as a point with x as column and y as row, or (-1, -1) when the tile is
    // not in the grid. The first tile of the second row is therefore (0, 1).
    static QPoint gridPosition(TLauncherMainWindow& window, TClientPackageLayoutItem* pItem)
    {
        int row = -1;
        int column = -1;
        int rowSpan = 0;
        int columnSpan = 0;
        const int index = window.packageGrid()->indexOf(pItem);
        // indexOf() gives -1 for a widget the layout does not hold, and that is no index to ask a
        // position for. The returned point matches no real cell, so the comparison in the caller
        // fails with readable values.
        if (index < 0)
            return QPoint(-1, -1);
        window.packageGrid()->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
        // The layout reports row before column, while a point takes x first, hence the swapped
        // order.
        return QPoint(column, row);
    }

    // Names of the tiles whose check box is on. It returns a list and not a single name, so that
    // two tiles checked at once show up as a longer list instead of passing unnoticed.
    static QStringList checkedTiles(const TLauncherMainWindow& window)
    {
        QStringList names;
        for (const auto& entry : window.packageItems())
            if (entry.second->defaultCheckBox()->isChecked())
                names << entry.second->package()->packageName();
        return names;
    }

private slots:
    void initTestCase()
    {
        // Must come before the first helper is made and asked for its package folder. Test mode
        // moves the standard data locations aside; without it init() and cleanupTestCase() would
        // delete the real package folder of whoever runs the test.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_dir.isValid());
        // Pins the platform that builds are matched against, so that
        // findBuildMatchingLocalArchitectureAndOS() does not depend on the machine running the
        // test. cleanupTestCase() lifts the override.
        overrideLocalBuildPlatform(TBuildPlatform{3, 2});
        m_pHelper = uitest::makeHelper(m_dir.filePath(QStringLiteral("bin")));
        QVERIFY(m_pHelper);
        m_pNetwork = std::make_shared<QNetworkAccessManager>();
        m_pPool = std::make_shared<shared::TDownloadPool>(
            6, std::make_shared<shared::QNetworkAccessManagerWrapper>(m_pNetwork), nullptr, true);
        // QSignalSpy keeps arguments as QVariants, which needs the types known to the meta-object
        // system. The enum is registered under its fully qualified name, the same spelling the
        // Q_ARG calls below use when they invoke slots by name.
        qRegisterMetaType<std::shared_ptr<TPackage>>();
        qRegisterMetaType<EPackageDownloaderError>("vessa::launcher::EPackageDownloaderError");
        // The sender is static and serves every window built afterwards, so it is installed once
        // here. It captures this, which is why cleanupTestCase() takes it out before the test
        // object goes.
        TLauncherMainWindow::setFunnelEventSender(
            [this](const QString& step, const QString& key) { m_funnel << step + QLatin1Char(' ') + key; });
    }

    // Undoes the process-wide settings of initTestCase(): the funnel sender and the platform
    // override. The package folder is emptied here too, as init() runs before a test and not after
    // the last one.
    void cleanupTestCase()
    {
        QDir(m_pHelper->getOrCreatePackagesDirectory()).removeRecursively();
        TLauncherMainWindow::setFunnelEventSender(nullptr);
        overrideLocalBuildPlatform(std::nullopt);
    }

    // Package folders live in the test-mode data folder, shared by every run: start each test clean.
    void init()
    {
        // The list has to start empty because tests compare it as a whole: construction() expects
        // exactly one entry, which an event left from an earlier window would spoil.
        m_funnel.clear();
        QDir(m_pHelper->getOrCreatePackagesDirectory()).removeRecursively();
    }

    void construction()
    {
        TScene s = scene({QStringLiteral("Alpha"), QStringLiteral("Beta")});
        TLauncherMainWindow& window = *s.pWindow;
        QCOMPARE(window.windowTitle(), QStringLiteral("Didorur Online"));
        QCOMPARE(window.minimumWidth(), 800);
        QCOMPARE(window.maximumWidth(), 800);
        // One fixed size between 450 and 600 pixels high, so that no Maximise is offered.
        QCOMPARE(window.minimumHeight(), window.maximumHeight());
        QVERIFY(window.minimumHeight() >= 450 && window.minimumHeight() <= 600);
        QVERIFY(!(window.windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(window.windowFlags() & Qt::WindowMinimizeButtonHint);
        QVERIFY(window.windowFlags() & Qt::WindowCloseButtonHint);
        // Comparing the whole list also shows that the event is sent once per window and not once
        // per tile, as this scene has two. It is checked before show(), so construction alone
        // sends it.
        QCOMPARE(m_funnel, QStringList{QStringLiteral("launcher_started FunnelStartedFirst")});
        QVERIFY2(window.messageBox() == nullptr, "no message while packages are there");
        QVERIFY(window.hintSpacer() != nullptr);
        // -1 stands for no default package. Real identifiers are positions in the configuration
        // and start at 0, so the two cannot be confused.
        QCOMPARE(window.currentDefaultPackageIdentifier(), -1);
        window.show();
        // The sizes are looked at again once the window is on screen, because layouts are
        // activated and the window system has its say only then. The limits read above are what
        // was asked for, not what came out.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.width(), 800);
        QVERIFY(window.height() >= 450 && window.height() <= 600);
    }

    // Builds a window while no sender is set: construction must cope with the empty function and
    // nothing may reach m_funnel, which init() has just cleared.
    void noFunnelSenderSendsNothing()
    {
        TLauncherMainWindow::setFunnelEventSender(nullptr);
        TScene s = scene({QStringLiteral("Alpha")});
        QVERIFY(m_funnel.isEmpty());
        // The sender belongs to the class and not to this scene, so it is put back for the tests
        // that follow.
        TLauncherMainWindow::setFunnelEventSender(
            [this](const QString& step, const QString& key) { m_funnel << step + QLatin1Char(' ') + key; });
    }

    // Tiles fill rows of four from the left: tile i belongs in column i % 4 and row i / 4. Four
    // tiles end at (3, 0), and the fifth, i = 4, opens the second row at (0, 1).
    void gridPositions_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QList<QPoint>>("cells"); // (column, row)
        QTest::newRow("one") << 1 << QList<QPoint>{{0, 0}};
        QTest::newRow("four fill one row") << 4 << QList<QPoint>{{0, 0}, {1, 0}, {2, 0}, {3, 0}};
        QTest::newRow("five wrap to a second row") << 5 << QList<QPoint>{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 1}};
    }

    void gridPositions()
    {
        QFETCH(int, count);
        QFETCH(QList<QPoint>, cells);
        QStringList names;
        for (int i = 0; i < count; ++i)
            names << QStringLiteral("Package %1").arg(i);
        TScene s = scene(names);
        // The count is compared first, so that a missing or surplus tile is reported as such
        // before single cells are looked at.
        QCOMPARE(static_cast<int>(s.pWindow->packageItems().size()), count);
        for (int i = 0; i < count; ++i) {
            // The tile is looked up by identifier and then compared with the package at the same
            // index, which ties together three orders: configuration, tile map and grid cell.
            TClientPackageLayoutItem* pItem =
                s.pWindow->packageItem(s.packages()[static_cast<std::size_t>(i)]->packageIdentifier());
            QVERIFY(pItem);
            QCOMPARE(pItem->package(), s.packages()[static_cast<std::size_t>(i)]);
            QCOMPARE(gridPosition(*s.pWindow, pItem), cells[i]);
        }
    }

    // Three tiles leave a row of four unfilled, so a grid pushed to the left would show. The
    // window is shown first because tiles have no final geometry before the layout has run.
    void tilesAreCentred()
    {
        TScene s = scene({QStringLiteral("Alpha"), QStringLiteral("Beta"), QStringLiteral("Gamma")});
        s.pWindow->show();
        QVERIFY(QTest::qWaitForWindowExposed(s.pWindow.get()));
        QRect tiles;
        // Starting from a null rectangle, the union with the first tile is that tile itself; the
        // others widen it until it spans the whole group.
        for (const auto& entry : s.pWindow->packageItems())
            tiles |= entry.second->geometry();
        const int centre = s.pWindow->centralWidget()->width() / 2;
        // Two pixels of slack cover whole-number rounding: both the half width and the centre of
        // the group's rectangle are cut to integers.
        QVERIFY2(qAbs(tiles.center().x() - centre) <= 2,
                 qPrintable(QStringLiteral("tiles %1..%2").arg(tiles.left()).arg(tiles.right())));
    }

    // With no packages the constructor itself raises the connection box; the test calls nothing
    // but scene() and never shows the window.
    void emptyPackageList()
    {
        TScene s = scene({});
        QVERIFY(s.pWindow->packageItems().empty());
        QCOMPARE(s.pWindow->packageGrid()->count(), 0);
        bool gap = false;
        // spacerItem() returns null for layout entries that are widgets or nested layouts, so
        // those are passed over and just the spacers are measured.
        for (int i = 0; i < s.pWindow->mainLayout()->count(); ++i)
            if (QSpacerItem* pSpacer = s.pWindow->mainLayout()->itemAt(i)->spacerItem())
                gap = gap || pSpacer->sizeHint().height() == 300;
        QVERIFY2(gap, "a 300-pixel gap stands in for the grid");
        QMessageBox* pBox = s.pWindow->messageBox();
        QVERIFY(pBox);
        QVERIFY(pBox->isVisible());
        // The box must not be modal: it opens during construction, where a blocking box would keep
        // the constructor from returning until somebody closed it.
        QVERIFY(!pBox->isModal());
        QCOMPARE(pBox->windowTitle(), QStringLiteral("Connection problem"));
        QCOMPARE(pBox->text(), QStringLiteral("Could not connect to the update service.\n\nPlease try again later.\n"));
        QCOMPARE(pBox->icon(), QMessageBox::Critical);
    }

    void defaultCheckBoxes()
    {
        TScene s = scene({QStringLiteral("Alpha"), QStringLiteral("Beta"), QStringLiteral("Gamma")});
        // click() does nothing on a disabled button, so the packages are marked as installed and
        // current before their check boxes are used.
        for (const auto& pPackage : s.packages())
            pPackage->setLocalPackageStatus(EPackageStatus::UpToDate);
        TLauncherMainWindow& window = *s.pWindow;
        const auto& alpha = s.packages()[0];
        const auto& beta = s.packages()[1];
        QSignalSpy spy(&window, &TLauncherMainWindow::defaultChanged);

        window.packageItem(alpha->packageIdentifier())->defaultCheckBox()->click();
        QCOMPARE(spy.count(), 1);
        QCOMPARE(checkedTiles(window), QStringList{QStringLiteral("Alpha")});

        // B while A is checked: A is unchecked, one report for B.
        spy.clear();
        window.packageItem(beta->packageIdentifier())->defaultCheckBox()->click();
        // Checking Beta switches Alpha off as a side effect, and that must stay silent. If the
        // window reported both changes the count would be 2, and a listener would take Alpha's
        // removal for a request of the player.
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).value<std::shared_ptr<TPackage>>(), beta);
        QCOMPARE(spy.at(0).at(1).toBool(), true);
        QCOMPARE(checkedTiles(window), QStringList{QStringLiteral("Beta")});
        QCOMPARE(window.currentDefaultPackageIdentifier(), beta->packageIdentifier());

        // Unchecking B leaves no default.
        spy.clear();
        // The boxes behave like check boxes and not like radio buttons: a second click on the
        // checked one turns it off, and the signal then carries the same package with false.
        window.packageItem(beta->packageIdentifier())->defaultCheckBox()->click();
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).value<std::shared_ptr<TPackage>>(), beta);
        QCOMPARE(spy.at(0).at(1).toBool(), false);
        QVERIFY(checkedTiles(window).isEmpty());
        QCOMPARE(window.currentDefaultPackageIdentifier(), -1);

        // Checking an already checked tile again emits nothing.
        window.packageItem(alpha->packageIdentifier())->defaultCheckBox()->click();
        // The click just above reports a change of its own, so the spy is emptied after it; what
        // is counted below comes from the two repeated calls alone.
        spy.clear();
        // Two ways in are tried, the window's handler and the tile's setter. Both must notice that
        // nothing changed, or window and tile could keep answering each other.
        window.onDefaultClientPackageCheckboxChanged(alpha, true);
        window.packageItem(alpha->packageIdentifier())->setDefaultClientPackage(true);
        QCOMPARE(spy.count(), 0);
        QCOMPARE(checkedTiles(window), QStringList{QStringLiteral("Alpha")});
    }

    // setDefault() is the programmatic way, meant to bring the tiles in line without reporting
    // back, unlike a click. The spy is set up before the first call and read at the end, so it
    // covers all four calls.
    void setDefaultEmitsNothing()
    {
        TScene s = scene({QStringLiteral("Alpha"), QStringLiteral("Beta")});
        QSignalSpy spy(s.pWindow.get(), &TLauncherMainWindow::defaultChanged);
        s.pWindow->setDefault(s.packages()[1], true);
        QCOMPARE(checkedTiles(*s.pWindow), QStringList{QStringLiteral("Beta")});
        QCOMPARE(s.pWindow->currentDefaultPackageIdentifier(), s.packages()[1]->packageIdentifier());
        s.pWindow->setDefault(s.packages()[1], false);
        QVERIFY(checkedTiles(*s.pWindow).isEmpty());
        QCOMPARE(s.pWindow->currentDefaultPackageIdentifier(), -1);
        // No package means no default.
        s.pWindow->setDefault(s.packages()[0], true);
        // With a null package the flag does not count: even true clears the choice, taking Alpha's
        // check mark away and bringing the identifier back to -1.
        s.pWindow->setDefault(nullptr, true);
        QVERIFY(checkedTiles(*s.pWindow).isEmpty());
        QCOMPARE(s.pWindow->currentDefaultPackageIdentifier(), -1);
        QCOMPARE(spy.count(), 0);
    }

    void defaultFromTheManagerAtStart()
    {
        // A "default" marker in the package folder makes the manager's default.
        QTemporaryDir folder;
        const auto pHelper = uitest::makeHelper(folder.filePath(QStringLiteral("bin")));
        // The folder is filled before scene() is called, since the window must know its default as
        // soon as it is built. The separate helper keeps this folder apart from the shared one's
        // executable folder.
        const QDir directory(pHelper->getOrCreatePackagesDirectory().filePath(QStringLiteral("beta.app")));
        QVERIFY(QDir().mkpath(directory.path()));
        const QByteArray document = uitest::packageDocument({QStringLiteral("Beta")});
        QVERIFY(installtest::writeFile(directory.filePath(QStringLiteral("package.json")), document));
        QVERIFY(installtest::writeFile(directory.filePath(QStringLiteral("default")), QByteArray()));
        TScene s = scene({QStringLiteral("Alpha"), QStringLiteral("Beta")}, QUrl(), pHelper);
        QCOMPARE(s.pWindow->currentDefaultPackageIdentifier(), s.packages()[1]->packageIdentifier());
    }

    // A tile's button and its menu lead to two different window signals. Counting both at the end
    // shows that neither request is sent twice nor sets off the other.
    void tileRequestsAreForwarded()
    {
        TScene s = scene({QStringLiteral("Alpha"), QStringLiteral("Beta")});
        const auto& beta = s.packages()[1];
        beta->setLocalPackageStatus(EPackageStatus::UpToDate);
        QSignalSpy clicked(s.pWindow.get(), &TLauncherMainWindow::clientPackageButtonClicked);
        QSignalSpy verify(s.pWindow.get(), &TLauncherMainWindow::clientPackageVerifyButtonClicked);
        TClientPackageLayoutItem* pItem = s.pWindow->packageItem(beta->packageIdentifier());
        pItem->actionButton()->click();
        // Triggers the first menu entry without opening the menu; a popup would run its own event
        // loop and wait for input.
        pItem->actionButton()->menu()->actions().front()->trigger();
        QCOMPARE(clicked.count(), 1);
        QCOMPARE(clicked.at(0).at(0).value<std::shared_ptr<TPackage>>(), beta);
        QCOMPARE(verify.count(), 1);
        QCOMPARE(verify.at(0).at(0).value<std::shared_ptr<TPackage>>(), beta);
    }

    // Pause from the tile's bar while a chunk is held by the server, then resume from the paused
    // tile, the window's requests wired to the manager as the application object wires them.
    void pauseAndResumeFromTheTile()
    {
        scantest::TOptions options;
        options.chunkTransportTimeOutMs = 120000; // the held chunk is no stalled one
        // This test needs its own time-out for a chunk, so it makes its own helper. The time-out
        // of 120 seconds lies well above the 30-second waits below, so the held chunk is not given
        // up on meanwhile.
        const auto pHelper = scantest::makeHelper(m_dir.filePath(QStringLiteral("bin-pause")), options);
        QVERIFY(pHelper);
        testsupport::TTestHttpServer server;
        QVERIFY(server.listen());
        // The file has two chunks and the second is the one held back. The run can therefore make
        // some progress but cannot finish before the test pauses it.
        const QByteArray held = installtest::content(2, 4000);
        QMap<QString, QByteArray> blobs;
        const QByteArray document = scantest::makeDocument(
            {{QStringLiteral("game.bin"), {installtest::content(1, 4000), held}}}, QStringLiteral("2"), &blobs);
        for (auto it = blobs.cbegin(); it != blobs.cend(); ++it) {
            testsupport::TResponse response = testsupport::TResponse::ok(it.value());
            // A blob's path ends in the hexadecimal SHA-256 of its content, which is how the held
            // chunk is told from the other. Its answer waits behind the gate named "held" until
            // releaseGate().
            if (it.key().endsWith(QString::fromLatin1(shared::sha256(held).toHex())))
                response.heldUntil(QStringLiteral("held"));
            server.setRoute(QStringLiteral("/p") + it.key(), response);
        }
        TScene s = scene({QStringLiteral("Alpha")}, QUrl(), pHelper);
        const auto& alpha = s.packages()[0];
        // The package document is put straight into the matching build, so the server has to offer
        // chunks alone. Both base addresses point at /p/, where the routes above were set.
        alpha->findBuildMatchingLocalArchitectureAndOS()->setPackageConfiguration(
            std::make_unique<TPackageConfigurationReader>(document, QByteArray(), server.url(QStringLiteral("/p/")),
                                                          server.url(QStringLiteral("/p/"))));
        // Pause and resume are requests the window merely emits; somebody has to connect them to
        // the manager. Without these two connections the menu entries below would change nothing.
        connect(s.pWindow.get(), &TLauncherMainWindow::clientPackagePauseClicked, s.pManager.get(),
                &TInstallationManager::pauseInstallation);
        connect(s.pWindow.get(), &TLauncherMainWindow::clientPackageResumeClicked, s.pManager.get(),
                &TInstallationManager::resumeInstallation);
        QSignalSpy finished(s.pManager.get(), &TInstallationManager::installationOrUpdateFinished);
        QSignalSpy allFinished(s.pManager.get(), &TInstallationManager::allStartedUpdatesFinished);
        TClientPackageLayoutItem* pItem = s.pWindow->packageItem(alpha->packageIdentifier());
        QContextProgressBar* pBar = pItem->progressBar();
        s.pWindow->show();
        uitest::TModalBoxCloser closer;

        s.pManager->installOrUpdatePackage(alpha);
        // Waits until the server really holds the request. Pausing earlier could catch the run
        // before any download, and with the gate closed the run cannot end in between.
        QTRY_VERIFY_WITH_TIMEOUT(server.heldCount(QStringLiteral("held")) == 1, 30000);
        QVERIFY(!pBar->isHidden());
        QCOMPARE(pBar->menu()->actions().size(), 1);
        QCOMPARE(pBar->menu()->actions().front()->text(), QStringLiteral("Pause"));
        pBar->menu()->actions().front()->trigger();
        // wait() counts signals from the moment it is called, so this also shows that a pause ends
        // the run later, through the event loop, and not inside trigger().
        QVERIFY(finished.wait(30000));

        // A paused tile is a state of its own: no run is active, yet the bar stays in place of the
        // button, because the bar's menu carries the Resume entry.
        QVERIFY(!pItem->isInstalling());
        QVERIFY(!pBar->isHidden());
        QVERIFY(pItem->actionButton()->isHidden());
        // Where the run stood: the percentage stays on the paused bar.
        QVERIFY2(pBar->text().startsWith(QLatin1String("Paused ")) && pBar->text().endsWith(QLatin1String(" %")),
                 qPrintable(pBar->text()));
        QCOMPARE(pBar->menu()->actions().size(), 1);
        QCOMPARE(pBar->menu()->actions().front()->text(), QStringLiteral("Resume"));
        QVERIFY2(closer.boxes.isEmpty() && s.pWindow->messageBox() == nullptr, "a pause is no failure");
        // A pause ends the run with installationOrUpdateFinished but must not raise
        // allStartedUpdatesFinished. That signal is kept for the resumed run, which is waited for
        // below.
        QCOMPARE(allFinished.count(), 0);
        QCOMPARE(alpha->localPackageStatus(), EPackageStatus::PartiallyInstalled);

        // The gate opens before Resume is triggered, because the resumed run asks for the missing
        // chunk again and would otherwise be held once more.
        server.releaseGate(QStringLiteral("held"));
        // The menu has been refilled since the pause, so the same front() entry that was Pause is
        // Resume now. The tile must show the run at once, before events are processed.
        pBar->menu()->actions().front()->trigger();
        QVERIFY(pItem->isInstalling());
        QVERIFY(allFinished.wait(30000));
        QVERIFY(pBar->isHidden());
        QVERIFY(!pItem->actionButton()->isHidden());
        QCOMPARE(pItem->actionButton()->toolTip(), QStringLiteral("Play"));
        QCOMPARE(alpha->localPackageStatus(), EPackageStatus::UpToDate);
        QVERIFY(closer.boxes.isEmpty());
        // init() cleans the folder named by the shared helper, so the one belonging to this helper
        // is removed here.
        QDir(pHelper->getOrCreatePackagesDirectory()).removeRecursively();
    }

    // An empty title means that no box is expected. The modal column tells where to look: true for
    // a box caught by the closer, false for the window's own messageBox().
    void installationErrorBoxes_data()
    {
        QTest::addColumn<EPackageDownloaderError>("reason");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("modal");
        QTest::newRow("no error: no box") << EPackageDownloaderError::NoError << ""
                                          << "" << false;
        // The one failure with a box that does not block, since its diagnostic part may arrive
        // later. scene() gets no trace address here, so the text ends in the failure phrase
        // straight away.
        QTest::newRow("download failed") << EPackageDownloaderError::DownloadFailed << "Download failed"
                                         << "The installation of Alpha failed.\n\nNot all files necessary could be "
                                            "downloaded. Please try again later.\n\nDiagnostic information: Failed to "
                                            "obtain information."
                                         << false;
        QTest::newRow("saving failed") << EPackageDownloaderError::SavingFailed << "Installation failed"
                                       << "The installation of Alpha failed.\n\nA file of the package could not be "
                                          "written. Make sure the application isn't currently running, then try again."
                                       << true;
        QTest::newRow("verification failed")
            << EPackageDownloaderError::VerificationFailed << "Installation failed"
            << "The installation of Alpha failed.\n\nVerification of game data failed!" << true;
        QTest::newRow("unusable package document: a box, not silence")
            << EPackageDownloaderError::InvalidPackageDocument << "Installation failed"
            << "The installation of Alpha failed.\n\nThe package cannot be installed as its description stands; no "
               "file was changed."
            << true;
    }

    void installationErrorBoxes()
    {
        QFETCH(EPackageDownloaderError, reason);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(bool, modal);

        TScene s = scene({QStringLiteral("Alpha")});
        const auto& alpha = s.packages()[0];
        // The run is made by hand and the manager never hears of it. The window's handlers are
        // called directly, so what is checked is how the window answers a given result, without
        // network or disk work.
        TPackageInstallation run(alpha, m_pNetwork, m_pHelper);
        TClientPackageLayoutItem* pItem = s.pWindow->packageItem(alpha->packageIdentifier());
        s.pWindow->onInstallationOrUpdateStarted(run);
        QVERIFY(pItem->isInstalling());
        // The downloader's verdict, as it reaches the run.
        if (reason != EPackageDownloaderError::NoError)
            QVERIFY(QMetaObject::invokeMethod(&run, "onDownloadFailed", Qt::DirectConnection,
                                              Q_ARG(vessa::launcher::EPackageDownloaderError, reason)));
        // The slot was invoked as a direct connection, so the reason is already stored here. In
        // the NoError row no slot is called and the run must still hold that value by itself.
        QCOMPARE(run.installationErrorReason(), reason);

        // Must stand before the finished handler: a modal box keeps that call from returning until
        // something closes it, and the closer does so after noting title, text, icon and format.
        uitest::TModalBoxCloser closer;
        s.pWindow->onInstallationOrUpdateFinished(run);

        QVERIFY2(!pItem->isInstalling(), "the tile is updated before any message");
        QVERIFY(pItem->progressBar()->isHidden());
        if (modal) {
            QCOMPARE(closer.boxes.size(), 1);
            QCOMPARE(closer.boxes.front().title, title);
            QCOMPARE(closer.boxes.front().text, text);
            QCOMPARE(closer.boxes.front().icon, QMessageBox::Critical);
            // Blocking messages have a box of their own; the window's messageBox() stays unset, so
            // it cannot be mistaken for a download error.
            QVERIFY(s.pWindow->messageBox() == nullptr);
        } else {
            QVERIFY(closer.boxes.isEmpty());
            if (title.isEmpty()) {
                QVERIFY(s.pWindow->messageBox() == nullptr);
            } else {
                QVERIFY(s.pWindow->messageBox()->isVisible());
                QCOMPARE(s.pWindow->messageBox()->windowTitle(), title);
                QCOMPARE(s.pWindow->messageBox()->text(), text);
                QCOMPARE(s.pWindow->messageBox()->icon(), QMessageBox::Critical);
            }
        }
    }

    // A package name is a value from a document: the failure box, the tile and its tool tip show
    // it as the characters it is, so markup in it is neither rendered nor clickable.
    void packageNameShownAsText_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("link in the name") << "<a href=\"file:///usr/bin/xterm\">REPAIR NOW</a>";
        QTest::newRow("picture from disk in the name") << "<img src=\"file:///etc/hostname\">Alpha";
        QTest::newRow("plain name") << "Alpha & Beta";
    }

    void packageNameShownAsText()
    {
        QFETCH(QString, name);
        uitest::TUrlRecorder recorder;
        TScene s = scene({name});
        const auto& package = s.packages()[0];
        QCOMPARE(package->packageName(), name);
        TPackageInstallation run(package, m_pNetwork, m_pHelper);
        s.pWindow->onInstallationOrUpdateStarted(run);
        // SavingFailed is used because it leads to a modal box, whose text format the closer
        // records.
        QVERIFY(QMetaObject::invokeMethod(
            &run, "onDownloadFailed", Qt::DirectConnection,
            Q_ARG(vessa::launcher::EPackageDownloaderError, EPackageDownloaderError::SavingFailed)));
        uitest::TModalBoxCloser closer;
        s.pWindow->onInstallationOrUpdateFinished(run);
        QCOMPARE(closer.boxes.size(), 1);
        QCOMPARE(closer.boxes.front().format, Qt::PlainText);
        QVERIFY(closer.boxes.front().text.startsWith(QStringLiteral("The installation of %1 failed.").arg(name)));

        TClientPackageLayoutItem* pItem = s.pWindow->packageItem(package->packageIdentifier());
        // A tile need not have a name label, so its format and text are checked where there is
        // one. The tool tip further down is checked in either case.
        if (QLabel* pName = pItem->nameLabel()) {
            QCOMPARE(pName->textFormat(), Qt::PlainText);
            QCOMPARE(pName->text(), name);
        }
        QCOMPARE(pItem->secondLabel()->textFormat(), Qt::PlainText);
        // A tool tip takes markup-looking text for rich text: it gets the escaped form.
        QTextDocument toolTip;
        // Reading the tool tip as HTML and back to plain text undoes the escaping. Had the name
        // been put in raw, "<a href=...>REPAIR NOW</a>" would come back as just "REPAIR NOW" and
        // the comparison would fail.
        toolTip.setHtml(pItem->pictureLabel()->toolTip());
        QCOMPARE(toolTip.toPlainText(), name);
        QVERIFY(recorder.urls.isEmpty());
    }

    // A run refused for want of space: the disk advice and both figures, so the player knows how
    // much to free.
    void refusedForSpaceShowsBothFigures()
    {
        TScene s = scene({QStringLiteral("Alpha")});
        const auto& alpha = s.packages()[0];
        TPackageInstallation run(alpha, m_pNetwork, m_pHelper);
        s.pWindow->onInstallationOrUpdateStarted(run);
        // The refusal is described by hand, so no real disk has to be full. With diskFailure set
        // to OutOfSpace the same SavingFailed gives the advice about free space, where the row in
        // installationErrorBoxes_data() speaks of a file that could not be written.
        TPackageDifference refused;
        refused.failure = EPackageDownloaderError::SavingFailed;
        refused.diskFailure = EDiskFailure::OutOfSpace;
        refused.nothingChanged = true;
        refused.errorText = QStringLiteral("Not enough free disk space in '/games/alpha.app': the installation needs "
                                           "41.3 MiB, 12.0 MiB free.");
        QVERIFY(QMetaObject::invokeMethod(&run, "onRequiredChangesComputedForInstallation", Qt::DirectConnection,
                                          Q_ARG(vessa::launcher::TPackageDifference, refused)));
        // The run must know that it stopped before touching a file, as the difference above says
        // with nothingChanged.
        QVERIFY(run.endedBeforeChanges());

        uitest::TModalBoxCloser closer;
        s.pWindow->onInstallationOrUpdateFinished(run);

        QCOMPARE(closer.boxes.size(), 1);
        QCOMPARE(closer.boxes.front().title, QStringLiteral("Installation failed"));
        // The box joins three parts with blank lines between them: what failed, the advice, and
        // errorText word for word. The figures therefore have to be worded by whoever fills
        // errorText.
        QCOMPARE(
            closer.boxes.front().text,
            QStringLiteral("The installation of Alpha failed.\n\nMake sure you have enough free disk space and the "
                           "application isn't currently running, then try again.\n\nNot enough free disk space in "
                           "'/games/alpha.app': the installation needs 41.3 MiB, 12.0 MiB free."));
    }

    // At most three damaged files are named and the rest are counted: with 5 damaged the text
    // lists file0 to file2 and then 5 - 3 = 2 more. The full stop in the expected text shows that
    // the list ends there.
    void verificationResult_data()
    {
        QTest::addColumn<int>("damagedCount");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("names"); // what the text names
        QTest::newRow("sound installation says so") << 0 << "Verification finished"
                                                    << "as it should be";
        QTest::newRow("one damaged file named") << 1 << "Files need repair"
                                                << "data/file0.bin.";
        QTest::newRow("a few named, then how many more")
            << 5 << "Files need repair"
            << "data/file0.bin, data/file1.bin, data/file2.bin and 2 more.";
    }

    // The player's "Verify": calm words, the damaged files named, and "Repair" at hand, which
    // asks for the update that fetches only the damaged chunks.
    void verificationResult()
    {
        QFETCH(int, damagedCount);
        QFETCH(QString, title);
        QFETCH(QString, names);

        TScene s = scene({QStringLiteral("Alpha")});
        const auto& alpha = s.packages()[0];
        QTemporaryDir installation;
        QList<scantest::TDocFile> files;
        for (int i = 0; i < 6; ++i) {
            files << scantest::TDocFile{QStringLiteral("data/file%1.bin").arg(i), {installtest::content(i, 2000)}};
            // The document describes six intact files, while the first damagedCount of them hold
            // other bytes on disk. With 1, file0.bin has the 7 bytes of "damaged" in place of its
            // 2000, and the other five match.
            QVERIFY(installtest::writeFile(QDir(installation.path()).filePath(files.last().path),
                                           i < damagedCount ? QByteArray("damaged") : files.last().chunks.front()));
        }
        TPackageInstallation run(alpha, m_pNetwork, m_pHelper);
        // Set before the window hears of the run. It marks the run as a mere check, so damage is
        // reported in the verification box and not as a failed installation.
        run.setVerificationRun(true);
        s.pWindow->onInstallationOrUpdateStarted(run);
        // Checks the folder for real and returns the verdict; the run also has to remember which
        // files differ, since the box names them later. onVerifyFinished then hands the same
        // verdict to the run, as the end of a check would.
        const bool sound = run.VerifyPackage(QDir(installation.path()), m_pHelper,
                                             scantest::makeReader(scantest::makeDocument(files)).containedFiles());
        QCOMPARE(sound, damagedCount == 0);
        QVERIFY(QMetaObject::invokeMethod(&run, "onVerifyFinished", Qt::DirectConnection, Q_ARG(bool, sound)));

        uitest::TModalBoxCloser closer;
        QSignalSpy repair(s.pWindow.get(), &TLauncherMainWindow::clientPackageButtonClicked);
        s.pWindow->onInstallationOrUpdateFinished(run);
        QVERIFY2(closer.boxes.isEmpty(), "no modal box: a damaged file is no failed installation");
        QMessageBox* pBox = s.pWindow->verificationBox();
        QVERIFY(pBox && pBox->isVisible());
        QCOMPARE(pBox->windowTitle(), title);
        QVERIFY2(pBox->text().contains(names), qPrintable(pBox->text()));
        QVERIFY(!pBox->text().contains(QLatin1String("failed")));
        QPushButton* pRepair = nullptr;
        for (QAbstractButton* pButton : pBox->buttons())
            if (pButton->text() == QLatin1String("Repair"))
                pRepair = qobject_cast<QPushButton*>(pButton);
        // Repair is offered exactly when something is damaged, so the row with 0 must have no such
        // button.
        QCOMPARE(pRepair != nullptr, damagedCount > 0);
        if (pRepair) {
            // Repair emits the same signal as the tile's own button, so whoever handles a normal
            // update request handles the repair too.
            pRepair->click();
            QCOMPARE(repair.count(), 1);
            QCOMPARE(repair.front().at(0).value<std::shared_ptr<TPackage>>(), alpha);
        }
    }

    void notificationForAPackageWithoutATile()
    {
        TScene s = scene({QStringLiteral("Alpha")});
        // Identifiers are positions in the configuration: the second package of another one has no tile here.
        const auto pOtherConfiguration =
            uitest::configuration({{QStringLiteral("First")}, {QStringLiteral("Elsewhere")}});
        // The last package has identifier 1, while this window's single tile has 0. Using the
        // first one would find Alpha's tile by its identifier, although the package is a different
        // one.
        const auto pOther = pOtherConfiguration->packages().back();
        QVERIFY(s.pWindow->packageItem(pOther->packageIdentifier()) == nullptr);
        TPackageInstallation run(pOther, m_pNetwork, m_pHelper);
        QVERIFY(QMetaObject::invokeMethod(
            &run, "onDownloadFailed", Qt::DirectConnection,
            Q_ARG(vessa::launcher::EPackageDownloaderError, EPackageDownloaderError::VerificationFailed)));
        uitest::TModalBoxCloser closer;
        // One ignoreMessage() accounts for one warning, and the test fails if that warning does
        // not come. Hence the second call below: both the started and the finished handler have to
        // report the missing tile.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("no tile for package")));
        s.pWindow->onInstallationOrUpdateStarted(run);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("no tile for package")));
        s.pWindow->onInstallationOrUpdateFinished(run);
        // Gives a box that was merely queued the chance to appear before the test claims that
        // there is none.
        QCoreApplication::processEvents();
        // value(0) yields an empty entry for an empty list, so the message can be put together
        // even when no box was seen.
        QVERIFY2(closer.boxes.isEmpty(), qPrintable(closer.boxes.value(0).title + closer.boxes.value(0).text));
        QVERIFY(s.pWindow->messageBox() == nullptr);
        QVERIFY(!s.pWindow->packageItem(s.packages()[0]->packageIdentifier())->isInstalling());
    }

    // The trace is held back by the server until the test lets it go, so the box is seen both
    // while it loads and after it arrived.
    void downloadErrorBoxWaitsForTheTrace_data()
    {
        QTest::addColumn<bool>("closedBeforeArrival");
        QTest::addColumn<bool>("traceFails");
        QTest::newRow("open box is rewritten with the summary") << false << false;
        QTest::newRow("open box is rewritten with the failure") << false << true;
        QTest::newRow("closed box stays closed") << true << false;
    }

    void downloadErrorBoxWaitsForTheTrace()
    {
        QFETCH(bool, closedBeforeArrival);
        QFETCH(bool, traceFails);

        testsupport::TTestHttpServer server;
        // The handler below blocks while it waits for the test. On the test's own thread that
        // would stop the event loop, and with it the window and the download.
        QVERIFY(server.listenInOwnThread());
        std::promise<void> release;
        // A shared future can be copied, which the handler needs as it captures it by value; a
        // plain std::future can only be moved.
        std::shared_future<void> released = release.get_future().share();
        server.setHandler(
            QStringLiteral("/cdn-cgi/trace"), [released, traceFails](const testsupport::TRecordedRequest&) {
                // The wait has an upper limit, so a test that stops early does not leave the
                // server thread hanging for good.
                released.wait_for(std::chrono::seconds(20));
                if (traceFails)
                    return testsupport::TResponse::status(500);
                // The reply has more than the box shows, in another order, and one line ends in a
                // carriage return. The summary must pick fl, ts, colo and ip, put them in that
                // order and give "FRA" without the stray character.
                return testsupport::TResponse::ok("fl=21f\nh=cdn.didorur.example\nip=127.0.0.1\nts=1700000000.5\n"
                                                  "colo=FRA\r\nloc=DE\n",
                                                  "text/plain");
            });
        TScene s = scene({QStringLiteral("Alpha")}, server.url(QStringLiteral("/cdn-cgi/trace")));
        QSignalSpy traced(s.pTrace.get(), &TCloudflareCdnTrace::diagnosticsTraceReceived);
        // Someone else listening to the trace keeps its connection.
        int otherListener = 0;
        // Once the trace has arrived the window may drop its own connection, but not those of
        // others. Disconnecting the signal as a whole would leave this counter at 0.
        connect(s.pTrace.get(), &TCloudflareCdnTrace::diagnosticsTraceReceived, this,
                [&otherListener] { ++otherListener; });

        s.pWindow->showDownloadErrorMessage(QStringLiteral("Alpha"));
        const QString prefix = QStringLiteral("The installation of Alpha failed.\n\nNot all files necessary could be "
                                              "downloaded. Please try again later.\n\nDiagnostic information: ");
        QMessageBox* pBox = s.pWindow->messageBox();
        QVERIFY(pBox && pBox->isVisible());
        QCOMPARE(pBox->windowTitle(), QStringLiteral("Download failed"));
        QCOMPARE(pBox->text(), prefix + QStringLiteral("Loading, please wait..."));
        // The request has to have reached the server before the box is closed or the reply let go,
        // so that both cases really run with a trace under way.
        QVERIFY(server.waitForRequests(QStringLiteral("/cdn-cgi/trace"), 1, 10000));
        // Closing hides the box but does not delete it: the same pointer is used below to read the
        // unchanged text, and later to see the box shown again.
        if (closedBeforeArrival)
            pBox->close();

        // From here the reply can travel. It is delivered by the event loop that wait() runs on
        // the next line, so the signal is not missed.
        release.set_value();
        QVERIFY(traced.wait(15000));
        QCoreApplication::processEvents();

        QCOMPARE(traced.count(), 1);
        QCOMPARE(otherListener, 1);
        if (closedBeforeArrival) {
            QVERIFY(!pBox->isVisible());
            QCOMPARE(pBox->text(), prefix + QStringLiteral("Loading, please wait..."));
        } else {
            QVERIFY(pBox->isVisible());
            QCOMPARE(pBox->text(),
                     prefix
                         + (traceFails ? QStringLiteral("Failed to obtain information.")
                                       : QStringLiteral("FL: 21f, TS: 1700000000.5, COLO: FRA, IP: 127.0.0.1")));
        }
        // A second failure uses what is known and asks for nothing more.
        s.pWindow->showDownloadErrorMessage(QStringLiteral("Alpha"));
        // The same box object is used again, also after it was closed. Its text must be final at
        // once, in the failed case too: a failed trace is remembered and not asked for again, so
        // the request count stays at 1.
        QVERIFY(pBox->isVisible());
        QVERIFY(!pBox->text().endsWith(QLatin1String("Loading, please wait...")));
        QCOMPARE(server.requestCount(QStringLiteral("/cdn-cgi/trace")), 1);
    }

    // The scene has no trace address, so no reply will ever come. The text is read right after the
    // call, without running the event loop, which means the failure phrase must be there from the
    // start.
    void downloadErrorWithoutTraceAddressDoesNotWaitForever()
    {
        TScene s = scene({QStringLiteral("Alpha")});
        s.pWindow->showDownloadErrorMessage(QStringLiteral("Alpha"));
        QVERIFY(s.pWindow->messageBox()->text().endsWith(
            QLatin1String("Diagnostic information: Failed to obtain information.")));
    }

    // A failed update run for real: the chunk is missing on the server.
    void failedRunShowsTheDownloadBox()
    {
        testsupport::TTestHttpServer server;
        QVERIFY(server.listen());
        server.setRoute(QStringLiteral("/cdn-cgi/trace"),
                        testsupport::TResponse::ok("fl=1\nts=2\ncolo=AMS\nip=127.0.0.1\n", "text/plain"));
        const QList<scantest::TDocFile> files{{QStringLiteral("game.bin"), {installtest::content(3, 5000)}}};
        // No blob map is asked for and no route is set for the chunk, so the download of game.bin
        // is bound to fail while the trace address answers.
        const QByteArray document = scantest::makeDocument(files, QStringLiteral("5"));
        QTemporaryDir folder;
        const auto pHelper = uitest::makeHelper(folder.filePath(QStringLiteral("bin")));
        TScene s = scene({QStringLiteral("Alpha")}, server.url(QStringLiteral("/cdn-cgi/trace")), pHelper);
        const auto& alpha = s.packages()[0];
        const QUrl base = server.url(QStringLiteral("/p/"));
        alpha->findBuildMatchingLocalArchitectureAndOS()->setPackageConfiguration(
            std::make_unique<TPackageConfigurationReader>(document, QByteArray(), base, base));
        QSignalSpy allFinished(s.pManager.get(), &TInstallationManager::allStartedUpdatesFinished);

        s.pManager->installOrUpdatePackage(alpha);
        // Nothing in this test connects manager and window, so the window has done it for itself:
        // starting the run through the manager is enough to change the tile.
        QVERIFY(s.pWindow->packageItem(alpha->packageIdentifier())->isInstalling());
        QVERIFY(allFinished.wait(30000));

        QMessageBox* pBox = s.pWindow->messageBox();
        QVERIFY(pBox && pBox->isVisible());
        QCOMPARE(pBox->windowTitle(), QStringLiteral("Download failed"));
        // The trace is fetched after the run has failed, so the box may still show the waiting
        // text here. The check is repeated until the summary is in, for 15 seconds at most.
        QTRY_VERIFY_WITH_TIMEOUT(pBox->text().endsWith(QLatin1String("FL: 1, TS: 2, COLO: AMS, IP: 127.0.0.1")), 15000);
        QVERIFY(!s.pWindow->packageItem(alpha->packageIdentifier())->isInstalling());
    }

    void aboutBox_data()
    {
        QTest::addColumn<bool>("withCatalogue");
        QTest::newRow("with the catalogue") << true;
        QTest::newRow("without the catalogue: the identifiers") << false;
    }

    void aboutBox()
    {
        QFETCH(bool, withCatalogue);
        const QString built = QString::fromLocal8Bit(qgetenv("DIDORUR_CATALOGUE_DIR"));
        // The catalogue's folder comes from the environment set up for the test run. An empty
        // value is reported here, as otherwise the row with the catalogue would fail in a way that
        // is harder to read.
        QVERIFY2(!built.isEmpty(), "the test runs with the built catalogue's folder");
        // Has to outlive the box: translations are looked up while the dialog is being made, and
        // the destructor takes the translator out again. The folder "none" does not exist, so
        // loading must return false in the second row.
        vessa::shared::TTranslationManager translations(withCatalogue ? built : m_dir.filePath(QStringLiteral("none")));
        QCOMPARE(translations.loadEnglishTranslation(), withCatalogue);

        TScene s = scene({QStringLiteral("Alpha")});
        uitest::TModalBoxCloser closer;
        s.pWindow->onAboutDialogRequested(QStringLiteral("about"));
        QCOMPARE(closer.boxes.size(), 1);
        const uitest::TSeenBox& box = closer.boxes.front();
        QCOMPARE(box.icon, QMessageBox::Information);
        QCOMPARE(box.format, Qt::RichText);
        if (!withCatalogue) {
            // Without a catalogue Qt returns the source text, and for these two strings that is
            // the identifier. The dialog must still open with them instead of staying away.
            QCOMPARE(box.title, QStringLiteral("launcher.about.title"));
            QCOMPARE(box.text, QStringLiteral("launcher.about.text"));
            return;
        }
        QCOMPARE(box.title, QStringLiteral("About Didorur Online"));
        // The closing year is taken from today's date, so the test does not age. An en dash joins
        // it to the first year.
        const QString years =
            QStringLiteral("%1\u2013%2").arg(TLauncherMainWindow::ABOUT_FIRST_YEAR).arg(QDate::currentDate().year());
        QVERIFY2(box.text.contains(years), qPrintable(box.text));
        const QString license = QString::fromLatin1(TLauncherMainWindow::ABOUT_LICENSE_LINK);
        const QString source = QString::fromLatin1(TLauncherMainWindow::ABOUT_FRAMEWORK_SOURCE_LINK);
        QVERIFY(box.text.contains(QStringLiteral("<a href=\"%1\">%1</a>").arg(license)));
        // Each address appears twice, as target and as visible text, and one arg() call fills both
        // places marked %1.
        QVERIFY(box.text.contains(QStringLiteral("<a href=\"%1\">%1</a>").arg(source)));
        // A left-over %1 or %2 would show as a percent sign. The check in turn forbids the
        // catalogue text and its links to contain a percent sign of their own.
        QVERIFY2(!box.text.contains(QLatin1Char('%')), "every placeholder is filled");
    }

    // Inside a bundle the catalogue lies beside the MacOS folder, elsewhere below the executable's
    // folder. A folder counts as a bundle only if it ends in Contents/MacOS, so /opt/MacOS gets
    // the plain form. The ".." is left in the path, and a trailing slash must not lead to a double
    // one.
    void catalogueFolder_data()
    {
        QTest::addColumn<QString>("executableFolder");
        QTest::addColumn<QString>("catalogueFolder");
        QTest::newRow("inside a bundle") << "/Applications/Didorur.app/Contents/MacOS"
                                         << "/Applications/Didorur.app/Contents/MacOS/../Resources/";
        QTest::newRow("plain folder") << "/opt/didorur"
                                      << "/opt/didorur/Resources/";
        QTest::newRow("trailing slash") << "/opt/didorur/"
                                        << "/opt/didorur/Resources/";
        QTest::newRow("MacOS without Contents") << "/opt/MacOS"
                                                << "/opt/MacOS/Resources/";
    }

    void catalogueFolder()
    {
        QFETCH(QString, executableFolder);
        QFETCH(QString, catalogueFolder);
        QCOMPARE(vessa::shared::TTranslationManager::catalogueDirectoryForExecutableDirectory(executableFolder),
                 catalogueFolder);
    }

    void translatorIsRemovedAgain()
    {
        const QString built = QString::fromLocal8Bit(qgetenv("DIDORUR_CATALOGUE_DIR"));
        {
            vessa::shared::TTranslationManager translations(built);
            QVERIFY(translations.loadEnglishTranslation());
            // Loading twice must succeed and must not leave two translators installed: if the
            // destructor then removed just one, the lookup after the block would still give the
            // English title.
            QVERIFY(translations.loadEnglishTranslation());
            QCOMPARE(QCoreApplication::translate("vessa::launcher::TLauncherMainWindow", "launcher.about.title"),
                     QStringLiteral("About Didorur Online"));
        }
        // With the translator gone translate() falls back to the identifier. Later tests depend on
        // this, as an installed translator acts on the whole application.
        QCOMPARE(QCoreApplication::translate("vessa::launcher::TLauncherMainWindow", "launcher.about.title"),
                 QStringLiteral("launcher.about.title"));
    }

    void draggingMovesTheWindowByTheMouseDisplacement()
    {
        TScene s = scene({QStringLiteral("Alpha")});
        TLauncherMainWindow& window = *s.pWindow;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.move(100, 80);
        QCoreApplication::processEvents();
        // The start is read back after the move and not taken as (100, 80), because the window
        // system may place the window elsewhere.
        const QPoint start = window.pos();
        const QPoint local(400, 5);
        const QPoint global = window.mapToGlobal(local);
        // Sends a mouse event straight to the window, without touching the real pointer. The local
        // position is worked out anew each time, because the window moves between events and a
        // value from before would no longer fit the global one.
        const auto send = [&](QEvent::Type type, const QPoint& globalPosition, Qt::MouseButtons buttons) {
            QMouseEvent event(type, window.mapFromGlobal(globalPosition), globalPosition,
                              type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
            QCoreApplication::sendEvent(&window, &event);
        };
        send(QEvent::MouseButtonPress, global, Qt::LeftButton);
        send(QEvent::MouseMove, global + QPoint(30, -12), Qt::LeftButton);
        send(QEvent::MouseMove, global + QPoint(45, 8), Qt::LeftButton);
        send(QEvent::MouseButtonRelease, global + QPoint(45, 8), Qt::NoButton);
        // The shift counts from the press and not from the previous move: after the steps (30,
        // -12) and (45, 8) the window stands at start + (45, 8). Adding up the two would give (75,
        // -4).
        QCOMPARE(window.pos(), start + QPoint(45, 8));
        // Moving after the release does not drag.
        send(QEvent::MouseMove, global + QPoint(90, 90), Qt::NoButton);
        QCOMPARE(window.pos(), start + QPoint(45, 8));
    }

    // The tool tip is what the test finds a link's label by, so it must be unique in the window.
    // The maker's link shows its own address as the tool tip.
    void linksAreOpenedInTheBrowser_data()
    {
        QTest::addColumn<QString>("toolTip");
        QTest::addColumn<QString>("url");
        QTest::newRow("Twitter") << "Follow us on Twitter" << QString::fromLatin1(TLauncherMainWindow::TWITTER_LINK);
        QTest::newRow("Discord") << "Follow us on Discord" << QString::fromLatin1(TLauncherMainWindow::DISCORD_LINK);
        QTest::newRow("maker") << QString::fromLatin1(TLauncherMainWindow::MAKER_WEB_SITE)
                               << QString::fromLatin1(TLauncherMainWindow::MAKER_WEB_SITE);
    }

    void linksAreOpenedInTheBrowser()
    {
        QFETCH(QString, toolTip);
        QFETCH(QString, url);
        // Takes over the opening of addresses for the rest of the test, so no browser starts and
        // the list shows what was asked for.
        uitest::TUrlRecorder recorder;
        TScene s = scene({QStringLiteral("Alpha")});
        s.pWindow->show();
        QVERIFY(QTest::qWaitForWindowExposed(s.pWindow.get()));
        QLabel* pLink = nullptr;
        for (QLabel* pLabel : s.pWindow->findChildren<QLabel*>())
            if (pLabel->toolTip() == toolTip)
                pLink = pLabel;
        QVERIFY(pLink);
        QVERIFY(pLink->isVisible());
        // The picture fills the label's text; click its middle.
        const QPoint middle = pLink->contentsRect().center();
        QTest::mouseClick(pLink, Qt::LeftButton, Qt::NoModifier, middle);
        // Compares the whole list, so a click that opened the address twice would fail as well.
        QCOMPARE(recorder.urls, QList<QUrl>{QUrl(url)});
    }

    void aboutLinkOpensTheBoxNotTheBrowser()
    {
        uitest::TUrlRecorder recorder;
        TScene s = scene({QStringLiteral("Alpha")});
        s.pWindow->show();
        QVERIFY(QTest::qWaitForWindowExposed(s.pWindow.get()));
        QLabel* pAbout = nullptr;
        for (QLabel* pLabel : s.pWindow->findChildren<QLabel*>())
            if (pLabel->toolTip() == QLatin1String("About"))
                pAbout = pLabel;
        QVERIFY(pAbout);
        // Created before the click, since the about box is modal and might block inside the click
        // itself.
        uitest::TModalBoxCloser closer;
        QTest::mouseClick(pAbout, Qt::LeftButton, Qt::NoModifier, pAbout->contentsRect().center());
        // Tried repeatedly, because the box may also open from the event loop after the click has
        // returned.
        QTRY_COMPARE(closer.boxes.size(), 1);
        QVERIFY(recorder.urls.isEmpty());
    }

    // Looks for a label whose whole text is the version. The number is written out here, so it has
    // to change together with the one the window shows.
    void versionLabel()
    {
        TScene s = scene({QStringLiteral("Alpha")});
        bool found = false;
        for (QLabel* pLabel : s.pWindow->findChildren<QLabel*>())
            found = found || pLabel->text() == QLatin1String("v0.0.15");
        QVERIFY(found);
    }
};

// Creates the QApplication that widgets need and runs the private slots. The moc file is included
// below because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TLauncherMainWindowTest)
#include "tst_launchermainwindow.moc"
