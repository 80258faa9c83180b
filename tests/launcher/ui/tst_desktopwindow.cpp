// SPDX-License-Identifier: GPL-3.0-or-later
// The window as a desktop application: one fixed size, the bottom row on one line, the keyboard
// (Tab order, focus ring, names of the image links), the German catalogue, and the settings and
// usage dialogs. Offscreen; no link is opened and no server is needed.

#include "launcher/install/installationmanager.h"
#include "launcher/install/packageinstallation.h"
#include "launcher/network/cloudflarecdntrace.h"
#include "launcher/ui/clientpackagelayoutitem.h"
#include "launcher/ui/launchermainwindow.h"
#include "launcher/ui/qcontextpushbutton.h"
#include "launcher/ui/settingsdialog.h"
#include "launcher/ui/theme.h"
#include "launcher/ui/usagequestiondialog.h"
#include "shared/downloadpool.h"
#include "uitestsupport.h"
#include "../install/tst_scan_support.h"
// Last: it declares vessa::shared, which would hide ::shared in the headers above.
#include "launcher/ui/translationmanager.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QToolButton>
#include <QWindow>
#include <QtTest>

using namespace vessa::launcher;

// Drives the real main window and its dialogs with synthesized keys and clicks, then reads the
// outcome back from their widgets. The filesystem helper, network manager and download pool are
// made once in initTestCase() and shared, while scene() builds a new configuration, manager and
// window for a test that needs them. Tests of translated text load a catalogue before they call
// scene(), so the widgets find it when they are built. The metatype declaration lets
// EUsageReporting travel inside a QVariant, both as a test data column and as a recorded signal
// argument.
Q_DECLARE_METATYPE(EUsageReporting)

class TDesktopWindowTest : public QObject
{
    Q_OBJECT

private:
    // Holds the helper's files. Members are destroyed in reverse order, so being declared first
    // keeps the folder on disk until the objects below have released it.
    QTemporaryDir m_dir;
    std::shared_ptr<TLauncherFilesystemHelper> m_pHelper;
    std::shared_ptr<QNetworkAccessManager> m_pNetwork;
    std::shared_ptr<shared::TDownloadPool> m_pPool;

    // Owns everything behind one window. The member order matters: the window is built on
    // *pManager, so it is declared last and destroyed first. Returning a scene by value moves the
    // pointers, and the objects they point to keep their addresses.
    struct TScene
    {
        std::shared_ptr<TLauncherConfigurationReader> pConfiguration;
        std::shared_ptr<TCloudflareCdnTrace> pTrace;
        std::unique_ptr<TInstallationManager> pManager;
        std::unique_ptr<TLauncherMainWindow> pWindow;
        // Goes from list position to package identifier to tile, so a test can name tiles by the
        // order in which scene() made them: tile(0) belongs to "Game 0". The index must be below
        // the number of packages passed to scene().
        TClientPackageLayoutItem* tile(int index) const
        {
            return pWindow->packageItem(
                pConfiguration->packages().at(static_cast<std::size_t>(index))->packageIdentifier());
        }
    };

    // `upToDate` lists the tiles (by index) whose package is installed and up to date.
    TScene scene(int packages, const QList<int>& upToDate = {})
    {
        std::vector<uitest::TPackageFixture> fixtures;
        for (int i = 0; i < packages; ++i)
            fixtures.push_back({QStringLiteral("Game %1").arg(i)});
        TScene result;
        result.pConfiguration = uitest::configuration(fixtures);
        result.pTrace = std::make_shared<TCloudflareCdnTrace>(QUrl(), m_pPool, 0, std::chrono::milliseconds(5000));
        result.pManager = std::make_unique<TInstallationManager>(result.pConfiguration, m_pNetwork, m_pHelper);
        // The status is set before the window exists, so the tiles are built from it and no later
        // change signal is needed.
        for (int index : upToDate)
            result.pConfiguration->packages()
                .at(static_cast<std::size_t>(index))
                ->setLocalPackageStatus(EPackageStatus::UpToDate);
        result.pWindow =
            std::make_unique<TLauncherMainWindow>(result.pConfiguration->packages(), *result.pManager, true, m_pNetwork,
                                                  m_pPool, result.pTrace, result.pConfiguration, m_pHelper);
        return result;
    }

    // Gives an empty string when the variable is unset. initTestCase() stops the run in that case,
    // before a test could load a catalogue from nowhere.
    static QString catalogueFolder() { return QString::fromLocal8Bit(qgetenv("DIDORUR_CATALOGUE_DIR")); }

    // Brings widgets with different parents into the coordinates of their common window, so their
    // edges can be compared. QRect counts pixels: a widget 100 wide at x = 10 has right() = 109,
    // and its neighbour may start at 110.
    static QRect inWindow(QWidget* pWidget)
    {
        return QRect(pWidget->mapTo(pWidget->window(), QPoint(0, 0)), pWidget->size());
    }

    // One hint for each of the three slots, with the categories cat1 to cat3. Picture address and
    // rich text stay unset, because the tests here look at the window's size and not at the hints'
    // content.
    static std::vector<::shared::THint> threeHints()
    {
        std::vector<::shared::THint> hints;
        for (int slot = 1; slot <= 3; ++slot) {
            ::shared::THint hint;
            hint.category = QStringLiteral("cat%1").arg(slot);
            hint.title = QStringLiteral("Hint %1").arg(slot);
            hint.url = QStringLiteral("https://example.invalid/%1").arg(slot);
            hints.push_back(hint);
        }
        return hints;
    }

private slots:
    // Runs once before the first test. Qt Test skips the test functions when a check in here
    // fails, so a missing folder or helper is reported once and not by each test.
    void initTestCase()
    {
        // Moves the standard paths to Qt's test locations, so the player's own settings and data
        // stay out of the tests. It has to come before code that asks for such a path.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_dir.isValid());
        // Holds for the whole process until cleanupTestCase() takes it back. It is set before a
        // configuration or window is made, so they do not depend on the machine running the test.
        overrideLocalBuildPlatform(TBuildPlatform{3, 2});
        m_pHelper = uitest::makeHelper(m_dir.filePath(QStringLiteral("bin")));
        QVERIFY(m_pHelper);
        m_pNetwork = std::make_shared<QNetworkAccessManager>();
        m_pPool = std::make_shared<shared::TDownloadPool>(
            6, std::make_shared<shared::QNetworkAccessManagerWrapper>(m_pNetwork), nullptr, true);
        qRegisterMetaType<std::shared_ptr<TPackage>>();
        // Registers the fully qualified spelling besides the short one from Q_DECLARE_METATYPE. Qt
        // looks up signal parameter types by name, so QSignalSpy can record the argument under
        // either spelling.
        qRegisterMetaType<EUsageReporting>("vessa::launcher::EUsageReporting");
        QVERIFY2(!catalogueFolder().isEmpty(), "the test runs with the built catalogues' folder");
    }

    void cleanupTestCase() { overrideLocalBuildPlatform(std::nullopt); }

    // Window managers offer Maximise for a window whose size may change; at one fixed size they
    // do not. The size is what the content needs, also after a second row of tiles or the hints.
    void oneFixedSizePerContent_data()
    {
        QTest::addColumn<int>("packages");
        QTest::addColumn<bool>("hints");
        QTest::newRow("one tile") << 1 << false;
        QTest::newRow("one tile with hints") << 1 << true;
        QTest::newRow("two rows of tiles") << 5 << false;
        QTest::newRow("two rows of tiles with hints") << 5 << true;
        QTest::newRow("no package: the connection box") << 0 << false;
    }

    // Runs once per data row. The hints go in before the size is read, so the limits are those of
    // the final content. Equal minimum and maximum sizes are what makes the window fixed, and the
    // shown size must then match them.
    void oneFixedSizePerContent()
    {
        QFETCH(int, packages);
        QFETCH(bool, hints);
        TScene s = scene(packages);
        TLauncherMainWindow& window = *s.pWindow;
        if (hints)
            window.setHints(threeHints());
        QVERIFY(!(window.windowFlags() & Qt::WindowMaximizeButtonHint));
        QCOMPARE(window.minimumSize(), window.maximumSize());
        QCOMPARE(window.minimumWidth(), 800);
        QVERIFY2(window.minimumHeight() >= 450 && window.minimumHeight() <= 600,
                 qPrintable(QString::number(window.minimumHeight())));
        // Widgets get their final geometry when the window is shown and laid out, so the positions
        // below are read after the wait.
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.size(), window.minimumSize());

        // The bottom row holds at that size: one centre line, logo left, social links in the
        // middle of the window, settings, about and version right, all inside the hint area.
        const QRect area = inWindow(window.hintArea());
        // Listed from left to right as they stand in the window. The overlap check below compares
        // neighbours in this list, so a new control has to be inserted at its visual place.
        const QList<QWidget*> row{window.makerLink(),      window.twitterLink(), window.discordLink(),
                                  window.settingsButton(), window.aboutLink(),   window.versionLabel()};
        const int centre = inWindow(window.versionLabel()).center().y();
        for (QWidget* pWidget : row) {
            const QRect at = inWindow(pWidget);
            QVERIFY2(pWidget->isVisible(), qPrintable(pWidget->objectName()));
            // One pixel of slack covers integer centres: a widget 20 high at y = 10 spans 10 to 29
            // and has its centre at 19, while one 21 high at the same y has it at 20.
            QVERIFY2(std::abs(at.center().y() - centre) <= 1, qPrintable(QStringLiteral("%1 at %2, centre line %3")
                                                                             .arg(pWidget->accessibleName())
                                                                             .arg(at.center().y())
                                                                             .arg(centre)));
            QVERIFY2(area.left() <= at.left() && at.right() <= area.right() && area.top() <= at.top(),
                     qPrintable(pWidget->accessibleName()));
            // The last visible pixel row is height() - 1, so in a window 450 high a widget may
            // reach down to 449.
            QVERIFY2(at.bottom() < window.height(),
                     qPrintable(pWidget->accessibleName() + QStringLiteral(" below the window")));
        }
        for (int i = 1; i < row.size(); ++i)
            QVERIFY2(inWindow(row.at(i - 1)).right() < inWindow(row.at(i)).left(),
                     qPrintable(row.at(i)->accessibleName() + QStringLiteral(" overlaps its left neighbour")));
        // Middle of the pair, from the left edge of the first link to the right edge of the
        // second. The window is 800 wide, so values from 397 to 403 pass.
        const int socialMiddle = (inWindow(window.twitterLink()).left() + inWindow(window.discordLink()).right()) / 2;
        QVERIFY2(std::abs(socialMiddle - window.width() / 2) <= 3, qPrintable(QString::number(socialMiddle)));
    }

    // Tab walks each tile's controls in grid order, then the bottom row; hidden controls (the
    // pause button outside an installation, the check box of a package not installed) are skipped.
    void tabOrder()
    {
        // Tile 1 is left uninstalled between two installed tiles, so the walk has to skip a hidden
        // check box in the middle and not just at the end.
        TScene s = scene(3, {0, 2});
        TLauncherMainWindow& window = *s.pWindow;
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // The keyboard order of the bottom row differs from its visual order: the maker link
        // stands leftmost in the window but comes last here.
        const QList<QWidget*> expected{s.tile(0)->actionButton(),    s.tile(0)->defaultCheckBox(),
                                       s.tile(1)->actionButton(),    s.tile(2)->actionButton(),
                                       s.tile(2)->defaultCheckBox(), window.settingsButton(),
                                       window.aboutLink(),           window.twitterLink(),
                                       window.discordLink(),         window.makerLink()};
        // Starts on the last control, so the first Tab also proves that the focus wraps round to
        // the first tile.
        expected.last()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(expected.last(), Qt::Key_Tab);
        QList<QWidget*> seen{QApplication::focusWidget()};
        // Ten more Tabs follow the one above, which makes eleven entries for ten controls. The
        // first ten must equal the expected list and the eleventh must be the first control again.
        for (int i = 1; i < expected.size() + 1; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            seen << QApplication::focusWidget();
        }
        // Serves the failure message: class name and accessible name of each stop, or "none" where
        // no widget had the focus.
        QStringList names;
        for (QWidget* pWidget : seen)
            names << (pWidget ? QString::fromLatin1(pWidget->metaObject()->className()) + QLatin1Char(':')
                                    + pWidget->accessibleName()
                              : QStringLiteral("none"));
        QVERIFY2(seen.mid(0, expected.size()) == expected, qPrintable(names.join(QStringLiteral(", "))));
        QCOMPARE(seen.last(), expected.first());
        // Shift+Tab walks back.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), expected.last());
    }

    // The ring follows the keyboard and leaves on a click; it frames the focused widget.
    void focusRingShowsForTheKeyboardOnly()
    {
        // Tile 0 is installed, so its check box is the next Tab stop after its button. Tile 1
        // provides a second button for the mouse click at the end.
        TScene s = scene(2, {0});
        TLauncherMainWindow& window = *s.pWindow;
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        TFocusRing* pRing = window.focusRing();
        QVERIFY(pRing);
        QVERIFY(pRing->ringedWidget() == nullptr);
        QContextPushButton* pButton = s.tile(0)->actionButton();
        // The window's activation focuses its first control without a ring.
        pButton->setFocus(Qt::ActiveWindowFocusReason);
        QVERIFY(pRing->ringedWidget() == nullptr);
        QTest::keyClick(pButton, Qt::Key_Tab);
        QCOMPARE(pRing->ringedWidget(), static_cast<QWidget*>(s.tile(0)->defaultCheckBox()));
        QTest::keyClick(s.tile(0)->defaultCheckBox(), Qt::Key_Backtab);
        QCOMPARE(pRing->ringedWidget(), static_cast<QWidget*>(pButton));
        QVERIFY(pRing->frame()->isVisible());
        // The frame is mapped into window coordinates, the same as inWindow() uses, because the
        // two rectangles can be compared only in one system.
        const QRect frame(pRing->frame()->mapTo(&window, QPoint(0, 0)), pRing->frame()->size());
        QVERIFY2(frame.contains(inWindow(pButton)), "the ring surrounds the button");
        // A mouse click focuses the check box too, but shows no ring.
        QTest::mouseClick(s.tile(1)->actionButton(), Qt::LeftButton);
        // The ring was showing on the other tile's button just before, so a null here proves that
        // the click removed it.
        QVERIFY(pRing->ringedWidget() == nullptr);
    }

    // Picture-only controls carry a name for screen readers; Enter on a focused link opens it.
    void imageControlsHaveNames()
    {
        // Declared first, so it is in place before Return activates the link and the address lands
        // in its list.
        uitest::TUrlRecorder recorder;
        TScene s = scene(1, {});
        TLauncherMainWindow& window = *s.pWindow;
        // The name joins the action and the package. The package is not installed here, so the
        // action is Download.
        QCOMPARE(s.tile(0)->actionButton()->accessibleName(), QStringLiteral("Download: Game 0"));
        QCOMPARE(window.aboutLink()->accessibleName(), QStringLiteral("About"));
        QCOMPARE(window.twitterLink()->accessibleName(), QStringLiteral("Twitter"));
        QCOMPARE(window.discordLink()->accessibleName(), QStringLiteral("Discord"));
        QCOMPARE(window.makerLink()->accessibleName(), QStringLiteral("Vaderiz web site"));
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        window.twitterLink()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(window.twitterLink(), Qt::Key_Return);
        // Comparing whole lists also catches a link that was opened twice by one key press.
        QCOMPARE(recorder.urls, QList<QUrl>{QUrl(QString::fromLatin1(TLauncherMainWindow::TWITTER_LINK))});
    }

    void germanCatalogue()
    {
        // Loaded before scene(), so the window's texts are looked up in German while it is built.
        // Declared before the scene, it also outlives the window.
        vessa::shared::TTranslationManager translations(catalogueFolder());
        QVERIFY(translations.loadTranslation(QStringLiteral("de")));
        QCOMPARE(translations.language(), QStringLiteral("de"));
        // One tile of each kind: tile 0 is not installed and offers the download, tile 1 is up to
        // date and offers to play.
        TScene s = scene(2, {1});
        TLauncherMainWindow& window = *s.pWindow;
        QCOMPARE(window.settingsButton()->text(), QStringLiteral("Einstellungen"));
        QCOMPARE(s.tile(0)->actionButton()->accessibleName(), QStringLiteral("Herunterladen: Game 0"));
        QCOMPARE(s.tile(1)->actionButton()->toolTip(), QStringLiteral("Spielen"));
        QCOMPARE(s.tile(1)->defaultCheckBox()->text(), QStringLiteral("Standard-Client"));
        QCOMPARE(window.twitterLink()->toolTip(), QStringLiteral("Folgen Sie uns auf Twitter"));
        // Texts made outside a widget come from the same catalogue.
        QVERIFY(installationErrorText(EPackageDownloaderError::DownloadFailed, QStringLiteral("X"))
                    .startsWith(QStringLiteral("Die Installation von X ist fehlgeschlagen.")));
        // Must exist before the request below, which does not return while its modal box is open.
        // The closer records title and text and ends the box.
        uitest::TModalBoxCloser closer;
        window.onAboutDialogRequested(QStringLiteral("about"));
        QCOMPARE(closer.boxes.size(), 1);
        QCOMPARE(closer.boxes.front().title, QStringLiteral("\u00dcber Didorur Online"));
        QVERIFY(closer.boxes.front().text.contains(QStringLiteral("Alle Rechte vorbehalten")));
    }

    // The English catalogue leaves English texts as they are and fills the about box.
    void englishCatalogue()
    {
        vessa::shared::TTranslationManager translations(catalogueFolder());
        QVERIFY(translations.loadTranslation(QStringLiteral("en")));
        TScene s = scene(1, {0});
        QCOMPARE(s.pWindow->settingsButton()->text(), QStringLiteral("Settings"));
        QCOMPARE(s.tile(0)->actionButton()->toolTip(), QStringLiteral("Play"));
        // Asks the catalogue directly. The source text is a key and not readable English, so even
        // the English interface depends on a loaded catalogue for it.
        QCOMPARE(QCoreApplication::translate("vessa::launcher::TLauncherMainWindow", "launcher.about.title"),
                 QStringLiteral("About Didorur Online"));
    }

    // The request blocks in the box's own event loop. The timer with zero delay fires inside that
    // loop, copies what is needed into the locals and closes the box, and the checks run once the
    // request has returned.
    void aboutBoxShowsTheVersionAndKeepsLinksWhole()
    {
        vessa::shared::TTranslationManager translations(catalogueFolder());
        QVERIFY(translations.loadTranslation(QStringLiteral("en")));
        TScene s = scene(1);
        QString informative;
        int widest = 0;
        int labelWidth = 0;
        QTimer::singleShot(0, [&] {
            auto* pBox = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!pBox)
                return;
            informative = pBox->informativeText();
            // The object name that Qt itself gives to the label with the main text of a message
            // box.
            auto* pLabel = pBox->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
            const QFontMetrics metrics(pLabel->font());
            // Measured in the label's own font, so the comparison holds for whatever font and
            // style the test machine has.
            for (const char* link :
                 {TLauncherMainWindow::ABOUT_LICENSE_LINK, TLauncherMainWindow::ABOUT_FRAMEWORK_SOURCE_LINK})
                widest = std::max(widest, metrics.horizontalAdvance(QString::fromLatin1(link)));
            labelWidth = pLabel->contentsRect().width();
            // Ends the nested event loop. Without it the request below would never return.
            pBox->done(QMessageBox::Ok);
        });
        s.pWindow->onAboutDialogRequested(QStringLiteral("about"));
        QCOMPARE(informative, QStringLiteral("Version 0.0.15"));
        // A label wider than the longest address has no reason to break one.
        QVERIFY2(labelWidth > widest, qPrintable(QStringLiteral("label %1, link %2").arg(labelWidth).arg(widest)));
    }

    void settingsDialogShowsAndReturnsTheSettings()
    {
        TUserSettings current;
        // The setting counts bytes per second while the box counts units of 1024, so 2048 * 1024
        // is shown as 2048.
        current.downloadRateLimit = 2048 * 1024;
        current.installLocation = QStringLiteral("/srv/games");
        current.usageReporting = EUsageReporting::On;
        current.language = QStringLiteral("de");
        TSettingsDialog dialog(current, 0, QStringLiteral("/home/p/packages"), true);
        QCOMPARE(dialog.rateLimitBox()->value(), 2048);
        QCOMPARE(dialog.locationField()->text(), QStringLiteral("/srv/games"));
        QCOMPARE(dialog.locationButton()->text(), QStringLiteral("Move..."));
        QVERIFY(dialog.usageReportingBox()->isChecked());
        QCOMPARE(dialog.languageBox()->currentData().toString(), QStringLiteral("de"));
        // Reading the dialog back before a change must give exactly what went in, so opening and
        // saving it alters nothing.
        QVERIFY(dialog.chosenSettings() == current);

        // Stands in for the folder dialog, which would block the test. It returns a folder only if
        // it was started from the current location. The trailing slash is deliberate: the field
        // must show the path without it.
        dialog.setFolderChooser([](QWidget*, const QString& from) {
            return from == QLatin1String("/srv/games") ? QStringLiteral("/mnt/big/games/") : QString();
        });
        dialog.locationButton()->click();
        QCOMPARE(dialog.locationField()->text(), QStringLiteral("/mnt/big/games"));
        QVERIFY(dialog.locationHint()->text().contains(QStringLiteral("copied into the new folder")));
        dialog.rateLimitBox()->setValue(0);
        dialog.usageReportingBox()->setChecked(false);
        dialog.languageBox()->setCurrentIndex(0);
        const TUserSettings chosen = dialog.chosenSettings();
        // Zero is a limit chosen by the player and differs from no choice. value_or(-1) keeps them
        // apart: an unset limit would give -1 here and fail.
        QCOMPARE(chosen.downloadRateLimit.value_or(-1), qint64(0));
        QCOMPARE(chosen.installLocation, QStringLiteral("/mnt/big/games"));
        QCOMPARE(chosen.usageReporting, EUsageReporting::Off);
        QCOMPARE(chosen.language, QString());
    }

    // Saving the dialog unchanged keeps the publisher's limit the publisher's and the default folder
    // the default.
    void settingsDialogUnchangedKeepsDefaults()
    {
        // 1000000 / 1024 is 976.56, shown as 977. Converted back that would be 1000448, so an
        // untouched box must leave the limit unset and not return its rounded number.
        TSettingsDialog dialog(TUserSettings(), 1000000, QStringLiteral("/home/p/packages"), false);
        QCOMPARE(dialog.rateLimitBox()->value(), 977);
        QCOMPARE(dialog.locationButton()->text(), QStringLiteral("Change..."));
        const TUserSettings chosen = dialog.chosenSettings();
        QVERIFY(!chosen.downloadRateLimit.has_value());
        QCOMPARE(chosen.installLocation, QString());
        QCOMPARE(chosen.language, QString());
    }

    // Enter saves, also after Tab passed the folder button on its way to the language.
    void settingsDialogEnterSaves()
    {
        TSettingsDialog dialog(TUserSettings(), 0, QStringLiteral("/home/p/packages"), true);
        dialog.show();
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        // Four is the number of Tab steps from the control focused first to the language box. A
        // control added before it changes the count, and the check below then fails.
        for (int i = 0; i < 4; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(dialog.languageBox()));
        // End selects the last language in the list, which the final check expects to be German.
        QTest::keyClick(dialog.languageBox(), Qt::Key_End);
        QTest::keyClick(dialog.languageBox(), Qt::Key_Return);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.chosenSettings().language, QStringLiteral("de"));
    }

    // The action names the way the dialog is closed. "launcher" is matched by no branch in
    // usageQuestion() and takes the final else.
    void usageQuestion_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<EUsageReporting>("answer");
        QTest::newRow("send") << "yes" << EUsageReporting::On;
        QTest::newRow("don't send") << "no" << EUsageReporting::Off;
        QTest::newRow("closed by the player is a no") << "close" << EUsageReporting::Off;
        QTest::newRow("escape is a no") << "escape" << EUsageReporting::Off;
        QTest::newRow("closed with the launcher is no answer") << "launcher" << EUsageReporting::Unanswered;
    }

    // The cases differ in who closes the dialog. Closing through the window handle arrives as a
    // spontaneous close event, as from the player, whereas close() called by the program does not.
    // The dialog takes the first as a no and the second as no answer.
    void usageQuestion()
    {
        QFETCH(QString, action);
        QFETCH(EUsageReporting, answer);
        TUsageQuestionDialog question;
        QSignalSpy answered(&question, &TUsageQuestionDialog::answered);
        question.show();
        // The native window behind windowHandle() exists once the dialog has been shown, and the
        // "close" case needs it.
        QVERIFY(QTest::qWaitForWindowExposed(&question));
        if (action == QLatin1String("yes"))
            question.yesButton()->click();
        else if (action == QLatin1String("no"))
            question.noButton()->click();
        else if (action == QLatin1String("close"))
            question.windowHandle()->close(); // as the window manager's close button: a spontaneous close
        else if (action == QLatin1String("escape"))
            QTest::keyClick(&question, Qt::Key_Escape);
        else
            question.close();
        QVERIFY(!question.isVisible());
        // Returns before the argument checks, since the spy's list is empty in this case and has
        // no first entry to read.
        if (answer == EUsageReporting::Unanswered) {
            QCOMPARE(answered.count(), 0);
            return;
        }
        // Exactly one signal, because a button, Escape or a close can pass through more than one
        // handler on the way out.
        QCOMPARE(answered.count(), 1);
        QCOMPARE(answered.at(0).at(0).value<EUsageReporting>(), answer);
        QCOMPARE(question.answer(), answer);
    }
};

// Makes a QApplication, which widgets need. The .moc file is included below because the class with
// Q_OBJECT is defined in this source file.
QTEST_MAIN(TDesktopWindowTest)
#include "tst_desktopwindow.moc"
