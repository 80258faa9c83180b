// SPDX-License-Identifier: GPL-3.0-or-later
// Renders the main window offscreen in its main states to PNG files:
//   nothing-installed.png, installing.png, paused.png, up-to-date-with-hints.png, download-error.png,
//   settings-dialog.png, usage-question.png, focus-ring.png, about-box.png, splash-status.png,
//   uninstall-confirmation.png and, with the catalogues, german-window.png and
//   uninstall-confirmation-de.png
// Usage: didorur-ui-screenshots <output folder> <folder with the sample hint pictures> [catalogue folder]

#include "launcher/install/installationmanager.h"
#include "launcher/install/packageinstallation.h"
#include "launcher/network/cloudflarecdntrace.h"
#include "launcher/ui/clientpackagelayoutitem.h"
#include "launcher/core/splashstatus.h"
#include "launcher/ui/launchermainwindow.h"
#include "launcher/ui/qcontextpushbutton.h"
#include "launcher/ui/settingsdialog.h"
#include "launcher/ui/theme.h"
#include "launcher/ui/uninstallconfirmation.h"
#include "launcher/ui/usagequestiondialog.h"
#include "shared/downloadpool.h"
#include "uitestsupport.h"
// Last: it declares vessa::shared, which would hide ::shared in the headers above.
#include "launcher/ui/translationmanager.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QPainter>
#include <QSplashScreen>
#include <QTimer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>

using namespace vessa::launcher;

namespace {

// One launcher window with what it runs on. Members are destroyed from the last to the first, so
// the window goes before the manager it was built on, and the manager before its configuration.
// The pointers also let makeScene return a scene by value: the objects stay where they are, and
// the window's link to the manager stays valid.
struct TScene
{
    std::shared_ptr<TLauncherConfigurationReader> pConfiguration;
    std::unique_ptr<TInstallationManager> pManager;
    std::unique_ptr<TLauncherMainWindow> pWindow;
};

// Runs the event loop for a stretch of real time, so that layouts, repaints and queued signals are
// done before a picture is taken. A single processEvents call can return as soon as the queue is
// empty, hence the loop on the clock; 20 is the most milliseconds one pass should take. A slow
// handler can make the wait longer than asked.
void settle(int milliseconds = 150)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Shows the window, lets it settle and writes what it looks like to path. An overlay is grabbed
// separately and painted into the window's picture, so a dialog need not be shown or executed
// first. Returns false when the file could not be written.
bool saveWindow(QWidget& window, const QString& path, QWidget* pOverlay = nullptr)
{
    window.show();
    settle();
    QImage image = window.grab().toImage();
    if (pOverlay) {
        // A dialog is a window of its own: draw it where the system would put it, centred.
        pOverlay->adjustSize();
        // adjustSize may have changed the layout, so the box gets its own wait before it is
        // grabbed.
        settle();
        const QImage box = pOverlay->grab().toImage();
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // Offscreen windows have no frame: draw a plain title bar above the box.
        const int titleHeight = 26;
        // Centres the box and its title bar as one block. With a window 600 high and a box of 200,
        // the box starts at (600 - 200 + 26) / 2 = 213 and the bar at 187, which leaves 187 pixels
        // above and 186 below the frame.
        const QPoint at((image.width() - box.width()) / 2, (image.height() - box.height() + titleHeight) / 2);
        // One pixel wider than the box on the left, on the right and at the bottom, which leaves a
        // thin border once the box is drawn over it.
        const QRect frame(at - QPoint(1, titleHeight), box.size() + QSize(2, titleHeight + 1));
        // Painted from back to front: shadow, frame, title, box. In another order the shadow or
        // the frame would cover what should lie on top.
        painter.fillRect(frame.translated(3, 4), QColor(0, 0, 0, 110));
        painter.fillRect(frame, QColor(52, 52, 58));
        painter.setPen(QColor(235, 235, 235));
        QFont title(QStringLiteral("Liberation Sans"));
        title.setPixelSize(13);
        title.setBold(true);
        painter.setFont(title);
        painter.drawText(QRect(frame.left(), frame.top(), frame.width(), titleHeight), Qt::AlignCenter,
                         pOverlay->windowTitle());
        painter.drawImage(at, box);
    }
    // The painter ended with the block above, so the image is complete here. QImage takes the
    // format from the file name's suffix.
    const bool saved = image.save(path);
    QTextStream(stdout) << (saved ? "wrote " : "cannot write ") << path << "\n";
    return saved;
}

} // namespace

int main(int argc, char** argv)
{
    // Has to come before the QApplication, whose constructor picks the platform plugin. It
    // replaces a value set in the environment, so no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    // Sends the standard paths to Qt's test locations, away from the settings and data of the user
    // who runs this.
    QStandardPaths::setTestModeEnabled(true);
    // The catalogue folder is optional, so two arguments are enough. Exit code 2 means wrong
    // usage; 1 is kept for pictures that could not be written.
    if (argc < 3) {
        QTextStream(stderr) << "usage: didorur-ui-screenshots <output folder> <sample hint folder>\n";
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(out.path());
    // Made absolute because the hint pictures are later passed as file URLs, which need a full
    // path.
    const QDir samples(QDir(QString::fromLocal8Bit(argv[2])).absolutePath());

    // Set before the first configuration is made, so the packages match the same platform on
    // whatever machine draws the pictures. The override is process-wide state and is lifted again
    // at the end.
    overrideLocalBuildPlatform(TBuildPlatform{3, 2});
    QTemporaryDir scratch;
    const auto pHelper = uitest::makeHelper(scratch.filePath(QStringLiteral("bin")));
    const auto pNetwork = std::make_shared<QNetworkAccessManager>();
    const auto pPool = std::make_shared<shared::TDownloadPool>(
        6, std::make_shared<shared::QNetworkAccessManagerWrapper>(pNetwork), nullptr, true);
    // The trace is handed its document directly: the screenshots never go to the network.
    const QUrl traceUrl(QStringLiteral("http://127.0.0.1:1/cdn-cgi/trace"));
    const auto pTrace = std::make_shared<TCloudflareCdnTrace>(traceUrl, pPool, 0, std::chrono::milliseconds(1000));

    // Three packages, so that one picture can show three different statuses side by side.
    const std::vector<uitest::TPackageFixture> fixtures{
        {QStringLiteral("Didorur Online"), QStringLiteral("2.14.0")},
        {QStringLiteral("Didorur Classic"), QStringLiteral("1.9.3")},
        {QStringLiteral("Public Test Realm"), QStringLiteral("2.15.0-rc2")}};
    // Builds a fresh scene for one picture, so a status, default or hint set for one does not show
    // up in the next. The network, pool, trace and helper are shared by the scenes and must
    // outlive them.
    const auto makeScene = [&](const std::vector<uitest::TPackageFixture>& packages) {
        TScene scene;
        scene.pConfiguration = uitest::configuration(packages);
        scene.pManager = std::make_unique<TInstallationManager>(scene.pConfiguration, pNetwork, pHelper);
        scene.pWindow = std::make_unique<TLauncherMainWindow>(scene.pConfiguration->packages(), *scene.pManager, true,
                                                              pNetwork, pPool, pTrace, scene.pConfiguration, pHelper);
        return scene;
    };
    // Collected with &=, which does not short-circuit: after a failed save the remaining pictures
    // are still written, and the exit code tells of the failure at the end.
    bool ok = true;

    // 1. Nothing installed.
    {
        TScene scene = makeScene(fixtures);
        ok &= saveWindow(*scene.pWindow, out.filePath(QStringLiteral("nothing-installed.png")));
    }

    // 2. One tile installing, one up to date, one with an update waiting.
    {
        TScene scene = makeScene(fixtures);
        const auto& packages = scene.pConfiguration->packages();
        packages[1]->setLocalPackageStatus(EPackageStatus::UpToDate);
        packages[2]->setLocalPackageStatus(EPackageStatus::UpdateAvailable);
        packages[0]->setLocalPackageStatus(EPackageStatus::PartiallyInstalled);
        scene.pWindow->setDefault(packages[1], true);
        // This run is never started. It only gives the tile something to read its state from, and
        // the figures below are handed to the tile directly.
        TPackageInstallation run(packages[0], pNetwork, pHelper);
        TClientPackageLayoutItem* pTile = scene.pWindow->packageItem(packages[0]->packageIdentifier());
        pTile->onInstallationOrUpdateStarted(run);
        // Bytes downloaded and their total, bytes written and their total, then the speed. Here
        // 1.25 of 3 GiB have arrived, about 42 %, at 12.4 million bytes per second.
        pTile->showDownloadProgress(1342177280ULL, 3221225472ULL, 1300000000ULL, 3221225472ULL, 12400000ULL);
        ok &= saveWindow(*scene.pWindow, out.filePath(QStringLiteral("installing.png")));
    }

    // 2b. The same installation paused part-way: the bar stays where it stopped.
    {
        TScene scene = makeScene(fixtures);
        const auto& packages = scene.pConfiguration->packages();
        packages[1]->setLocalPackageStatus(EPackageStatus::UpToDate);
        packages[2]->setLocalPackageStatus(EPackageStatus::UpdateAvailable);
        packages[0]->setLocalPackageStatus(EPackageStatus::PartiallyInstalled);
        scene.pWindow->setDefault(packages[1], true);
        TPackageInstallation run(packages[0], pNetwork, pHelper);
        // Set before the tile is told of the run, so it already sees a run that can be paused when
        // it sets up its bar.
        run.setPausable(true);
        TClientPackageLayoutItem* pTile = scene.pWindow->packageItem(packages[0]->packageIdentifier());
        pTile->onInstallationOrUpdateStarted(run);
        pTile->showDownloadProgress(1342177280ULL, 3221225472ULL, 1300000000ULL, 3221225472ULL, 12400000ULL);
        // The pause must be on the package before the run is reported as finished. Without it the
        // tile would take the finish as the end, clear the bar and bring its button back.
        packages[0]->setInstallationPaused(true);
        pTile->onInstallationOrUpdateFinished(run);
        ok &= saveWindow(*scene.pWindow, out.filePath(QStringLiteral("paused.png")));
    }

    // 3. Everything up to date, with the hint strip.
    {
        TScene scene = makeScene(fixtures);
        for (const auto& pPackage : scene.pConfiguration->packages())
            pPackage->setLocalPackageStatus(EPackageStatus::UpToDate);
        scene.pWindow->setDefault(scene.pConfiguration->packages()[0], true);
        // Sized to match the two arrays below; a fourth hint needs a picture and a caption there
        // and a higher loop limit.
        std::vector<shared::THint> hints(3);
        const char* const pictures[] = {"hint-dragon.png", "hint-portal.png", "hint-map.png"};
        const char* const captions[] = {"Season of the Ember Dragon", "Portal event this weekend", "New player guide"};
        for (int i = 0; i < 3; ++i) {
            hints[i].category = QStringLiteral("cat%1").arg(i + 1);
            hints[i].imageUrl = QUrl::fromLocalFile(samples.filePath(QString::fromLatin1(pictures[i]))).toString();
            hints[i].richText =
                QStringLiteral("<style>a { color: #c0c0c0; }</style>") + QString::fromLatin1(captions[i]);
            hints[i].url = QStringLiteral("https://www.didorur.example/news/%1").arg(i + 1);
        }
        scene.pWindow->setHints(hints);
        ok &= saveWindow(*scene.pWindow, out.filePath(QStringLiteral("up-to-date-with-hints.png")));
    }

    // 4. A failed download with the CDN summary.
    {
        TScene scene = makeScene(fixtures);
        const auto& packages = scene.pConfiguration->packages();
        packages[0]->setLocalPackageStatus(EPackageStatus::PartiallyInstalled);
        packages[1]->setLocalPackageStatus(EPackageStatus::UpToDate);
        // Plays the part of a finished trace download, in the key=value lines of such a document.
        // It comes before the error message so the trace has its answer when the message is put
        // together.
        pTrace->onDownloadSuccess(traceUrl, "fl=417f52\nh=cdn.didorur.example\nip=203.0.113.24\n"
                                            "ts=1765700312.418\ncolo=FRA\nloc=DE\n");
        scene.pWindow->showDownloadErrorMessage(
            packages[0]->packageName(),
            QStringLiteral("Error transferring https://mirror.didorur.example/client/linux/chunks/4f2a.lzma - server "
                           "replied: Service Unavailable (origin https://mirror.didorur.example/)"));
        // The message call has returned with its box still there, so the box can be painted as an
        // overlay.
        ok &=
            saveWindow(*scene.pWindow, out.filePath(QStringLiteral("download-error.png")), scene.pWindow->messageBox());
    }

    // 5. The settings dialog over the window, and the first start's question.
    {
        TScene scene = makeScene(fixtures);
        for (const auto& pPackage : scene.pConfiguration->packages())
            pPackage->setLocalPackageStatus(EPackageStatus::UpToDate);
        TUserSettings settings;
        settings.usageReporting = EUsageReporting::On;
        // Declared after the scene and therefore destroyed first, which takes it off its parent
        // window before that window deletes its children. The same holds for the question below.
        TSettingsDialog dialog(settings, 0,
                               QStringLiteral("/home/player/.local/share/Vaderiz GmbH/Didorur Online/packages"), true,
                               scene.pWindow.get());
        ok &= saveWindow(*scene.pWindow, out.filePath(QStringLiteral("settings-dialog.png")), &dialog);
        TUsageQuestionDialog question(scene.pWindow.get());
        ok &= saveWindow(*scene.pWindow, out.filePath(QStringLiteral("usage-question.png")), &question);
    }

    // 6. The keyboard's focus ring, two Tabs into the window: on the second tile's button.
    {
        TScene scene = makeScene(fixtures);
        scene.pWindow->show();
        // A widget gets the keyboard focus only in the active window, so the window is activated
        // and given time to notice before the focus is set.
        scene.pWindow->activateWindow();
        settle();
        const auto& packages = scene.pConfiguration->packages();
        QWidget* pFirst = scene.pWindow->packageItem(packages[0]->packageIdentifier())->actionButton();
        pFirst->setFocus(Qt::ActiveWindowFocusReason);
        QWidget* pSecond = scene.pWindow->packageItem(packages[1]->packageIdentifier())->actionButton();
        // No key is pressed here. The Tab reason tells the button that the focus came from the
        // keyboard, as a real Tab would.
        pSecond->setFocus(Qt::TabFocusReason);
        ok &= saveWindow(*scene.pWindow, out.filePath(QStringLiteral("focus-ring.png")));
    }

    // 7. The splash screen once the start waited three seconds for the server.
    {
        QSplashScreen splash(QPixmap(QStringLiteral(":/images/launcher/LauncherLogo_QT.png")));
        // The three seconds are passed in as a value, so nothing waits for them.
        showSplashStatus(splash, splashStatusText(EStartStage::MainConfiguration, std::chrono::seconds(3)));
        ok &= saveWindow(splash, out.filePath(QStringLiteral("splash-status.png")));
    }

    // 8. With the catalogues: the about box, and the window in German.
    const QString catalogues = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();
    if (!catalogues.isEmpty()) {
        {
            vessa::shared::TTranslationManager english(catalogues);
            // Loaded before the scene is made, so the window's texts are already translated while
            // it is built. The inner block ends this manager before the German one is created.
            english.loadTranslation(QStringLiteral("en"));
            TScene scene = makeScene(fixtures);
            // Armed before the about box opens, because that call does not return until the box is
            // closed. The timer fires inside the box's own event loop, where the box is the active
            // modal widget and can be grabbed. The captured scene is still alive then, since the
            // blocked call sits in the same block.
            QTimer::singleShot(300, [&] {
                if (auto* pBox = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                    ok &= saveWindow(*scene.pWindow, out.filePath(QStringLiteral("about-box.png")), pBox);
                    // Ends the box's event loop; without this the program would wait for a click
                    // that never comes.
                    pBox->done(QMessageBox::Ok);
                }
            });
            scene.pWindow->show();
            scene.pWindow->onAboutDialogRequested(QStringLiteral("about"));
        }
        vessa::shared::TTranslationManager german(catalogues);
        german.loadTranslation(QStringLiteral("de"));
        TScene scene = makeScene(fixtures);
        const auto& packages = scene.pConfiguration->packages();
        packages[0]->setLocalPackageStatus(EPackageStatus::UpToDate);
        packages[2]->setLocalPackageStatus(EPackageStatus::UpdateAvailable);
        scene.pWindow->setDefault(packages[0], true);
        ok &= saveWindow(*scene.pWindow, out.filePath(QStringLiteral("german-window.png")));
        {
            // Made-up figures: nothing is measured on disk, so the picture shows the same size on
            // every machine. It is 7.4 GB in decimal units.
            TPackageFootprint footprint;
            footprint.directory = QStringLiteral("/home/spieler/Spiele/Didorur/didorur-online.app");
            footprint.bytes = 7'412'367'114ULL;
            const std::unique_ptr<QMessageBox> pBox =
                makeUninstallConfirmation(packages[0]->packageName(), footprint, scene.pWindow.get());
            ok &= saveWindow(*scene.pWindow, out.filePath(QStringLiteral("uninstall-confirmation-de.png")), pBox.get());
        }
    }

    // 9. The question before an uninstall: folder and size.
    {
        // Made after the German block has closed and its translation manager is gone, so this
        // question is not in German.
        TScene scene = makeScene(fixtures);
        const auto& packages = scene.pConfiguration->packages();
        packages[0]->setLocalPackageStatus(EPackageStatus::UpToDate);
        packages[1]->setLocalPackageStatus(EPackageStatus::UpToDate);
        TPackageFootprint footprint;
        footprint.directory = QStringLiteral("/home/player/Games/Didorur/didorur-online.app");
        footprint.bytes = 7'412'367'114ULL;
        const std::unique_ptr<QMessageBox> pBox =
            makeUninstallConfirmation(packages[0]->packageName(), footprint, scene.pWindow.get());
        ok &= saveWindow(*scene.pWindow, out.filePath(QStringLiteral("uninstall-confirmation.png")), pBox.get());
    }

    // Hands the process back to its real platform.
    overrideLocalBuildPlatform(std::nullopt);
    return ok ? 0 : 1;
}
