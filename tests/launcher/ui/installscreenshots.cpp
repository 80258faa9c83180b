// SPDX-License-Identifier: GPL-3.0-or-later
// Renders the main window offscreen through a real installation against the scripted server on
// 127.0.0.1, to PNG files:
//   install-progress.png (percentage, speed and time left), install-paused.png,
//   install-paused-after-restart.png, install-not-enough-space.png, verify-damage-found.png,
//   repair-done.png, offline-start.png
// Usage: didorur-install-screenshots <output folder>

#include "launcher/config/configurationfailure.h"
#include "launcher/install/installationmanager.h"
#include "launcher/install/packageinstallation.h"
#include "launcher/network/cloudflarecdntrace.h"
#include "launcher/ui/clientpackagelayoutitem.h"
#include "launcher/ui/launchermainwindow.h"
#include "launcher/ui/qcontextprogressbar.h"
#include "launcher/ui/qcontextpushbutton.h"
#include "shared/downloadpool.h"
#include "shared/transferratelimiter.h"
#include "support/testhttpserver.h"
#include "uitestsupport.h"
#include "../install/tst_scan_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QLabel>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QPainter>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <QToolButton>

#include <functional>

using namespace vessa::launcher;

namespace {

// Plays one session of the launcher from start to end and saves a picture at each stage: install,
// pause, restart, finish, damage, verify, repair, full disk, no connection. The stages depend on
// each other, since the package objects and the packages folder live on while each block builds a
// new manager and window. No event loop runs by itself, so settle() and waitFor() pump events
// whenever something has to move. Failed steps are counted and printed, but the run goes on and
// reports them in its exit code.
void settle(int milliseconds = 150)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Returns true as soon as the condition holds, without handling any event if it holds at once.
// After the timeout, a minute by default, it gives up with false, which the callers pass to
// check().
bool waitFor(const std::function<bool()>& condition, int milliseconds = 60000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        // Asked only after the condition has failed, so a change made by the last round of events
        // still counts.
        if (timer.elapsed() > milliseconds)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Takes the image by value and paints on that copy; the caller's picture stays as it was.
QImage withOverlay(QImage image, QWidget* pOverlay)
{
    // A dialog is a window of its own: drawn centred with a plain title bar, as offscreen windows
    // have no frame.
    pOverlay->adjustSize();
    // Lets the new size and layout take effect before the dialog is grabbed.
    settle();
    const QImage box = pOverlay->grab().toImage();
    QPainter painter(&image);
    const int titleHeight = 26;
    // Centres dialog and title bar together. With an image 300 high and a box 100 high the box
    // starts at 113 and the title at 87, which leaves 87 free above and below.
    const QPoint at((image.width() - box.width()) / 2, (image.height() - box.height() + titleHeight) / 2);
    // One pixel wider than the box on the left, right and bottom, which becomes the border, plus
    // the title bar on top.
    const QRect frame(at - QPoint(1, titleHeight), box.size() + QSize(2, titleHeight + 1));
    // The shadow goes first, so the frame covers all of it but the edge at the right and bottom.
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
    return image;
}

// QImage takes the format from the file suffix. The result is both printed and returned, so a
// picture that could not be written also fails its step.
bool save(const QImage& image, const QString& path)
{
    const bool saved = image.save(path);
    QTextStream(stdout) << (saved ? "wrote " : "cannot write ") << path << "\n";
    return saved;
}

// The window is shown and given time before it is grabbed, as layouts and styles are applied only
// then.
bool saveWindow(QWidget& window, const QString& path, QWidget* pOverlay = nullptr)
{
    window.show();
    settle();
    QImage image = window.grab().toImage();
    return save(pOverlay ? withOverlay(image, pOverlay) : image, path);
}

// The window is built with a reference to the manager. Members are destroyed in reverse order, so
// the window goes first; swapping the two lines would break that.
struct TScene
{
    std::unique_ptr<TInstallationManager> pManager;
    std::unique_ptr<TLauncherMainWindow> pWindow;
};

} // namespace

int main(int argc, char** argv)
{
    // Must precede the QApplication, which loads its platform plugin while it is constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    // From here on the standard folders are the test ones. The packages folder removed below would
    // otherwise be the user's own.
    QStandardPaths::setTestModeEnabled(true);
    if (argc < 2) {
        QTextStream(stderr) << "usage: didorur-install-screenshots <output folder>\n";
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(out.path());

    // A fixed platform instead of the machine's, so the build looked up below does not depend on
    // where the program runs. Taken back at the end.
    overrideLocalBuildPlatform(TBuildPlatform{3, 2});
    QTemporaryDir scratch;
    const auto pHelper = uitest::makeHelper(scratch.filePath(QStringLiteral("bin")));
    // Test mode: the packages folder lies in the test-mode data folder; start from nothing installed.
    QDir(pHelper->getOrCreatePackagesDirectory()).removeRecursively();
    const auto pNetwork = std::make_shared<QNetworkAccessManager>();
    const auto pPool = std::make_shared<shared::TDownloadPool>(
        6, std::make_shared<shared::QNetworkAccessManagerWrapper>(pNetwork), nullptr, true);
    // An empty URL makes a trace fail at once without a request, so no picture depends on a
    // service outside.
    const auto pTrace = std::make_shared<TCloudflareCdnTrace>(QUrl(), pPool, 0, std::chrono::milliseconds(1000));

    // The game: three files of 20 MB in content-defined chunks, as the publisher's tool cuts them
    // (so that a repair finds the intact ones), served from 127.0.0.1 at 6 MB/s.
    testsupport::TTestHttpServer server;
    if (!server.listen())
        return 1;
    QList<scantest::TDocFile> files;
    int chunkCount = 0;
    for (int f = 0; f < 3; ++f) {
        files << scantest::TDocFile{QStringLiteral("data/world%1.pak").arg(f),
                                    scantest::contentDefinedPieces(scratch.filePath(QStringLiteral("piece")),
                                                                   installtest::content(100 + f, 20000000))};
        // Counts the chunks of all files, as the total to hold the repair's requests against.
        chunkCount += files.last().chunks.size();
    }
    QMap<QString, QByteArray> blobs;
    // Fills blobs with the chunk data by path, and each entry becomes a route of the server.
    const QByteArray document = scantest::makeDocument(files, QStringLiteral("2.14.0"), &blobs);
    for (auto it = blobs.cbegin(); it != blobs.cend(); ++it)
        server.setRoute(QStringLiteral("/p") + it.key(), testsupport::TResponse::ok(it.value()));
    // The routes are "/p" plus a key, so a key has to begin with a slash to lie below this base.
    const QUrl base = server.url(QStringLiteral("/p/"));

    const auto pConfiguration = uitest::configuration({{QStringLiteral("Didorur Online"), QStringLiteral("2.14.0")},
                                                       {QStringLiteral("Didorur Classic"), QStringLiteral("1.9.3")}});
    const auto& packages = pConfiguration->packages();
    // Gives the first package its document directly, so it need not be downloaded. The second
    // package gets none and only appears as an installed neighbour.
    packages[0]->findBuildMatchingLocalArchitectureAndOS()->setPackageConfiguration(
        std::make_unique<TPackageConfigurationReader>(document, QByteArray(), base, base));
    packages[1]->setLocalPackageStatus(EPackageStatus::UpToDate);
    // Each call is a fresh start of the launcher: new manager and window, same package objects.
    // What those objects remember carries over unless a block resets it.
    const auto makeScene = [&]() {
        TScene scene;
        scene.pManager = std::make_unique<TInstallationManager>(pConfiguration, pNetwork, pHelper);
        // Without a limit the local server could deliver everything before the progress picture is
        // taken.
        scene.pManager->setTransferRateLimiter(std::make_shared<shared::TTransferRateLimiter>(6000000));
        packages[1]->setLocalPackageStatus(EPackageStatus::UpToDate);
        scene.pWindow = std::make_unique<TLauncherMainWindow>(packages, *scene.pManager, true, pNetwork, pPool, pTrace,
                                                              pConfiguration, pHelper);
        // The three connections carry the clicks from the window's signals to the manager; the
        // pictures rely on them for pausing and resuming. They join heap objects, so they stay
        // valid when the scene is returned.
        QObject::connect(scene.pWindow.get(), &TLauncherMainWindow::clientPackagePauseClicked, scene.pManager.get(),
                         &TInstallationManager::pauseInstallation);
        QObject::connect(scene.pWindow.get(), &TLauncherMainWindow::clientPackageResumeClicked, scene.pManager.get(),
                         &TInstallationManager::resumeInstallation);
        QObject::connect(scene.pWindow.get(), &TLauncherMainWindow::clientPackageButtonClicked, scene.pManager.get(),
                         &TInstallationManager::installOrUpdatePackage);
        scene.pWindow->setDefault(packages[1], true);
        return scene;
    };
    bool ok = true;
    int step = 0;
    // Numbers every call, passed or not, so the printed number is the position in the sequence.
    // Once ok is false it stays false.
    const auto check = [&](bool good) {
        ++step;
        if (!good)
            QTextStream(stderr) << "step " << step << " failed\n";
        ok = ok && good;
    };
    const auto tile = [&](TScene& scene) { return scene.pWindow->packageItem(packages[0]->packageIdentifier()); };

    {
        TScene scene = makeScene();
        scene.pWindow->show();
        scene.pManager->installOrUpdatePackage(packages[0]);
        // Percentage, speed and time left once the estimate has settled.
        check(waitFor([&] {
            // Both are needed: the text shows that an estimate exists, the bar that enough has
            // been done for the picture to look like a running download.
            const QString detail = tile(scene)->detailLabel()->text();
            return detail.contains(QLatin1String(" left")) && tile(scene)->progressBar()->value() >= 2500;
        }));
        check(saveWindow(*scene.pWindow, out.filePath(QStringLiteral("install-progress.png"))));

        tile(scene)->pauseButton()->click();
        // Pausing takes effect while events are handled, so both the package and the tile must
        // have changed before the picture is taken.
        check(waitFor([&] { return packages[0]->isInstallationPaused() && !tile(scene)->isInstalling(); }));
        check(saveWindow(*scene.pWindow, out.filePath(QStringLiteral("install-paused.png"))));
    }
    {
        // The launcher closed and started again: paused, where it stood.
        packages[0]->setInstallationPaused(false);
        // The package objects outlived the first window. With their pause flag and progress wiped,
        // what the new scene shows has to be restored from outside them.
        packages[0]->setLastKnownProgress(0, 0);
        TScene scene = makeScene();
        // Checked without waiting: the paused state must be known as soon as the scene is built.
        check(packages[0]->isInstallationPaused());
        check(saveWindow(*scene.pWindow, out.filePath(QStringLiteral("install-paused-after-restart.png"))));

        // The slow transfer has served its purpose; the rest may come at full speed.
        scene.pManager->setTransferRateLimiter(nullptr);
        bool finished = false;
        const auto done = QObject::connect(scene.pManager.get(), &TInstallationManager::allStartedUpdatesFinished,
                                           [&finished] { finished = true; });
        // The same button that paused the run now resumes it.
        tile(scene)->pauseButton()->click();
        check(waitFor([&] { return finished; }));
        QObject::disconnect(done);

        // Two files damaged on the disk; the player's "Verify".
        const QDir installation = scene.pManager->getPackageDirectory(packages[0]);
        // The first and the third file; data/world1.pak stays intact and must not be reported.
        for (const QString& name : {QStringLiteral("data/world0.pak"), QStringLiteral("data/world2.pak")}) {
            QFile damaged(installation.filePath(name));
            // ReadWrite keeps the content, while WriteOnly alone would empty the file.
            check(damaged.open(QIODevice::ReadWrite));
            // Seven bytes at 15000000 of 20000000 are overwritten, so the size stays and only the
            // chunks around that place differ.
            damaged.seek(15000000);
            damaged.write("damaged");
            damaged.close();
        }
        bool verified = false;
        // The signal also comes from runs that are no verification, so the handler asks which kind
        // has ended.
        const auto verifiedConnection =
            QObject::connect(scene.pManager.get(), &TInstallationManager::installationOrUpdateFinished,
                             [&verified](const TPackageInstallation& run) { verified = run.isVerificationRun(); });
        scene.pManager->verifyPackage(packages[0]);
        // The run's end and the window's message box are separate events; the picture needs the
        // box.
        check(waitFor([&] { return verified && scene.pWindow->verificationBox() != nullptr; }));
        QObject::disconnect(verifiedConnection);
        check(saveWindow(*scene.pWindow, out.filePath(QStringLiteral("verify-damage-found.png")),
                         scene.pWindow->verificationBox()));

        // Taken before the click, so that the difference printed below covers the repair alone.
        const int requestsBefore = server.requestCount();
        // Still true from the resumed download. Without the reset the wait after the click would
        // end at once.
        finished = false;
        QObject::connect(scene.pManager.get(), &TInstallationManager::allStartedUpdatesFinished,
                         [&finished] { finished = true; });
        // The button is found by its text. If none matches, nothing is clicked, the wait below
        // runs into its timeout and the step fails.
        for (QAbstractButton* pButton : scene.pWindow->verificationBox()->buttons())
            if (pButton->text() == QLatin1String("Repair"))
                pButton->click();
        check(waitFor([&] { return finished; }));
        // Only printed for the reader; the number does not decide whether the run passes.
        QTextStream(stdout) << "repair fetched " << server.requestCount() - requestsBefore << " of " << chunkCount
                            << " chunks\n";
        scene.pWindow->verificationBox()->hide();
        check(saveWindow(*scene.pWindow, out.filePath(QStringLiteral("repair-done.png"))));
    }
    {
        // Another disk, nearly full: said before the player starts.
        QDir(pHelper->getOrCreatePackagesDirectory()).removeRecursively();
        // With the folder gone and the status reset, the new scene starts with nothing to resume
        // or repair.
        packages[0]->setLocalPackageStatus(EPackageStatus::NotInstalled);
        TScene scene = makeScene();
        packages[0]->setLocalPackageStatus(EPackageStatus::NotInstalled);
        // The callback answers in place of a real disk: every path gets the same small amount of
        // space, so the folder need not exist.
        tile(scene)->setInstallationFolder(QStringLiteral("/games/didorur"), [](const QString&) {
            return std::optional<TFreeSpace>(TFreeSpace{9400000, 4096, QStringLiteral("small")});
        });
        check(saveWindow(*scene.pWindow, out.filePath(QStringLiteral("install-not-enough-space.png"))));
        // The Download button's tool tip, drawn below the tile as the system would show it.
        QLabel tip(tile(scene)->actionButton()->toolTip());
        tip.setStyleSheet(QStringLiteral("QLabel { background: #ffffdc; color: black; border: 1px solid black; "
                                         "padding: 3px; }"));
        tip.adjustSize();
        QImage image = scene.pWindow->grab().toImage();
        QPainter painter(&image);
        // Turns a point 20 right of and 44 below the button's top left corner into window
        // coordinates, which are those of the grabbed image.
        const QPoint below = tile(scene)->actionButton()->mapTo(scene.pWindow.get(), QPoint(20, 44));
        painter.drawImage(below, tip.grab().toImage());
        // Ends the painting before the image is saved.
        painter.end();
        check(save(image, out.filePath(QStringLiteral("install-not-enough-space-tooltip.png"))));
    }
    {
        // The first start with the player's connection down.
        QMessageBox box(QMessageBox::Information, QStringLiteral("Didorur Online cannot be started"),
                        configurationFailureText(classifyConfigurationFailure(QNetworkReply::HostNotFoundError)),
                        QMessageBox::Close);
        // Shown with show() and not exec(), which would wait for a click that never comes.
        box.show();
        settle();
        // A plain dark area in place of the main window, since this dialog appears before there is
        // one.
        QWidget backdrop;
        backdrop.resize(640, 300);
        backdrop.setStyleSheet(QStringLiteral("background: #202024;"));
        check(saveWindow(backdrop, out.filePath(QStringLiteral("offline-start.png")), &box));
    }

    // The packages folder lies outside the scratch folder, so the temporary directory does not
    // take it along.
    QDir(pHelper->getOrCreatePackagesDirectory()).removeRecursively();
    overrideLocalBuildPlatform(std::nullopt);
    return ok ? 0 : 1;
}
