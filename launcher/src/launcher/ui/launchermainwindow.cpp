// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/ui/launchermainwindow.h"

#include "launcher/config/launcherconfigurationreader.h"
#include "launcher/config/launcherfilesystemhelper.h"
#include "launcher/config/package.h"
#include "launcher/config/launcherversion.h"
#include "launcher/install/installationmanager.h"
#include "launcher/install/packageinstallation.h"
#include "launcher/network/cloudflarecdntrace.h"
#include "launcher/ui/clientpackagelayoutitem.h"
#include "launcher/ui/qcontextpushbutton.h"
#include "launcher/ui/theme.h"
#include "launcherresources.h"
#include "shared/desktoplinks.h"
#include "shared/downloadpool.h"

#include <QCheckBox>
#include <QDate>
#include <QDebug>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QNetworkAccessManager>
#include <QScreen>
#include <QShortcut>
#include <QSpacerItem>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>

namespace vessa::launcher {

namespace {

// Builds the launcher window around the package tiles and carries messages between them and the
// rest of the program. The constructor fills the layout from top to bottom, wires the tiles and
// the installation manager, and only then sets the tab order and the fixed height, which both
// depend on finished content. A tile's requests leave as the window's own signals; installation
// notifications come in and reach their tile through a map keyed by package identifier. A finished
// run may then open a result or error box. Changes of the default package pass through one stored
// identifier, so at most one tile stays checked.
TLauncherMainWindow::TFunnelEventSender& funnelEventSender()
{
    // A local static exists from the first call on, so the sender can be set before any window is
    // built, whatever the order of static initialisation. It is shared by the whole process.
    static TLauncherMainWindow::TFunnelEventSender sender;
    return sender;
}

// Bare declarations without a selector: each user puts them inside a rule of its own, as in
// "QLabel { %1 }".
const QString LABEL_FONT = QStringLiteral("font-family: \"Liberation Sans\"; font-variant: small-caps; "
                                          "font-size: 11px; font-weight: bold; color: #DADABC;");

} // namespace

const char* const TLauncherMainWindow::TWITTER_LINK = "https://twitter.com/DidorurOnline";
const char* const TLauncherMainWindow::DISCORD_LINK = "https://discord.gg/didorur";
// Serves as the logo's tool tip as well as its link target.
const char* const TLauncherMainWindow::MAKER_WEB_SITE = "https://www.vaderiz.example/";
const char* const TLauncherMainWindow::ABOUT_LICENSE_LINK = "https://www.gnu.org/licenses/lgpl-3.0.html";
const char* const TLauncherMainWindow::ABOUT_FRAMEWORK_SOURCE_LINK = "https://code.qt.io/cgit/qt/qtbase.git/";

// Call it before building the window, because the constructor is where the sender is used. An
// empty function switches sending off.
void TLauncherMainWindow::setFunnelEventSender(TFunnelEventSender sender)
{
    funnelEventSender() = std::move(sender);
}

// The shared pointers are kept as members, so those objects live at least as long as the window.
// The package list and the manager are only read and connected here, not stored.
TLauncherMainWindow::TLauncherMainWindow(const std::vector<std::shared_ptr<TPackage>>& packages,
                                         const TInstallationManager& installationManager, bool showPackageNames,
                                         std::shared_ptr<QNetworkAccessManager> pNetworkAccessManager,
                                         std::shared_ptr<::shared::TDownloadPool> pDownloadPool,
                                         std::shared_ptr<TCloudflareCdnTrace> pCdnTrace,
                                         std::shared_ptr<TLauncherConfigurationReader> pLauncherConfiguration,
                                         const std::shared_ptr<TLauncherFilesystemHelper>& pLauncherFilesystemHelper)
    : TDraggableMainWindow(nullptr)
    , m_pLauncherFilesystemHelper(pLauncherFilesystemHelper)
    , m_pLauncherConfiguration(std::move(pLauncherConfiguration))
    , m_pNetworkAccessManager(std::move(pNetworkAccessManager))
    , m_pDownloadPool(std::move(pDownloadPool))
    , m_pCdnTrace(std::move(pCdnTrace))
{
    // Comes before the style sheet and the labels, which name their pictures by resource path
    // (":/images/...").
    initLauncherResources();

    // 1. Title, flags and size.
    setWindowTitle(QStringLiteral("Didorur Online"));
    // CustomizeWindowHint drops the platform's default title bar buttons, so only the ones listed
    // here remain: minimise and close, no maximise.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    // Limits for the time of construction; fitHeightToContent() replaces them with one fixed size
    // at the end.
    setFixedWidth(800);
    setMinimumHeight(450);
    setMaximumHeight(600);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::MinimumExpanding);

    // 2. Centred on the primary screen.
    if (const QScreen* pScreen = QGuiApplication::primaryScreen()) {
        const QRect screen = pScreen->geometry();
        // The width is already fixed at this point: on a screen 1920 pixels wide the left edge
        // lands at (1920 - 800) / 2 = 560.
        move((screen.width() - width()) / 2, (screen.height() - height()) / 2);
    }

    // 3. The background picture along the bottom 450 pixels, stretched to the window's width; a
    // taller window shows the night sky's darkest tone above it, not the platform's light grey.
    setStyleSheet(QStringLiteral("QMainWindow { background-color: #060815; "
                                 "border-image: url(:/images/launcher/BackgroundImage.jpg) 0 0 450 0; "
                                 "border-top: 0px transparent; border-left: 0px transparent; "
                                 "border-bottom: 450px transparent; border-right: 0px transparent; }"));

    // 4. Main layout.
    auto* pCentral = new QWidget(this);
    // QMainWindow has a layout of its own, so the content's layout belongs to the central widget.
    m_pMainLayout = new QVBoxLayout(pCentral);
    setCentralWidget(pCentral);

    m_pPackageGrid = new QGridLayout();
    m_pMainLayout->addSpacing(11);
    auto* pBand = new QHBoxLayout();
    // Stretch factors 1 : 2 : 1 keep the grid in the middle with about half of the width, as long
    // as the tiles need no more.
    pBand->addStretch(1);
    pBand->addLayout(m_pPackageGrid, 2);
    pBand->addStretch(1);
    m_pMainLayout->addLayout(pBand);

    // 5. One tile per package, four per grid row.
    int index = 0;
    for (const std::shared_ptr<TPackage>& pPackage : packages) {
        auto* pItem = new TClientPackageLayoutItem(pPackage, showPackageNames);
        // Identifiers have to be unique: a second package with the same one would take this entry
        // over, and only its tile would hear about installations. The map holds plain pointers;
        // the grid owns the tiles once they are added.
        m_packageItems[pPackage->packageIdentifier()] = pItem;
        pItem->setInstallationFolder(installationManager.getPackageDirectory(pPackage).absolutePath());
        // Set before the signals are connected, so marking the initial default cannot be taken for
        // a choice by the player.
        pItem->setDefaultClientPackage(pPackage->isDefaultPackage());
        // The sixth package (index 5) goes to row 1, column 1.
        m_pPackageGrid->addLayout(pItem, index / 4, index % 4);
        // The only tile signal that goes to a slot: a change of default has to be checked and
        // passed to the other tiles before it is announced.
        connect(pItem, &TClientPackageLayoutItem::defaultChanged, this,
                &TLauncherMainWindow::onDefaultClientPackageCheckboxChanged);
        // This and the following connections join signal to signal: the window adds nothing and
        // just repeats the request for its listeners.
        connect(pItem, &TClientPackageLayoutItem::buttonClicked, this,
                &TLauncherMainWindow::clientPackageButtonClicked);
        connect(pItem, &TClientPackageLayoutItem::verifyButtonClicked, this,
                &TLauncherMainWindow::clientPackageVerifyButtonClicked);
        connect(pItem, &TClientPackageLayoutItem::pauseClicked, this, &TLauncherMainWindow::clientPackagePauseClicked);
        connect(pItem, &TClientPackageLayoutItem::resumeClicked, this,
                &TLauncherMainWindow::clientPackageResumeClicked);
        connect(pItem, &TClientPackageLayoutItem::uninstallClicked, this,
                &TLauncherMainWindow::clientPackageUninstallClicked);
        ++index;
    }

    // Without tiles the grid has no height, so a fixed gap takes its place. The box is non-modal,
    // which lets the constructor run on to its end.
    if (packages.empty()) {
        m_pMainLayout->addSpacing(300);
        showPackageDownloadErrorMessage();
    }
    m_pMainLayout->addSpacing(6);
    // Added as an item, the spacer belongs to the layout. The member is there to find it again and
    // must not be used after the spacer has been taken out and deleted.
    m_pHintSpacer = new QSpacerItem(700, 84, QSizePolicy::Minimum, QSizePolicy::Minimum);
    m_pMainLayout->addItem(m_pHintSpacer);
    m_pMainLayout->addWidget(createHintArea(), 0, Qt::AlignHCenter);
    m_pMainLayout->addSpacing(-14);

    // 6. Installation notifications.
    connect(&installationManager, &TInstallationManager::installationOrUpdateStarted, this,
            &TLauncherMainWindow::onInstallationOrUpdateStarted);
    connect(&installationManager, &TInstallationManager::installationOrUpdateFinished, this,
            &TLauncherMainWindow::onInstallationOrUpdateFinished);

    // 7. The current default.
    const std::shared_ptr<TPackage> pDefault = installationManager.getDefaultPackage();
    // -1 means that there is no default, so no package may carry it as its identifier.
    m_currentDefaultPackage = pDefault ? pDefault->packageIdentifier() : -1;

    // Reads the tiles back from the grid, so it has to come after the loop that places them.
    applyKeyboardOrder();
    m_pFocusRing = new TFocusRing(this);
    // Measures the size hint, so everything that takes up height must be in the layout by now.
    fitHeightToContent();

    // 8. Funnel.
    if (funnelEventSender())
        funnelEventSender()(QStringLiteral("launcher_started"), QStringLiteral("FunnelStartedFirst"));
}

TLauncherMainWindow::~TLauncherMainWindow()
{
    // The trace is shared and may outlive the window. Cutting the connection here, while the
    // members still exist, keeps a late answer from reaching a half-destroyed window; the base
    // class would do it only after they are gone.
    if (m_pCdnTrace)
        disconnect(m_pCdnTrace.get(), nullptr, this, nullptr);
    // A spacer still in the layout belongs to it; one taken out was deleted then.
}

void TLauncherMainWindow::fitHeightToContent()
{
    // Makes the layout take in pending changes first; otherwise the size hint below could still
    // describe the old content.
    if (QLayout* pLayout = centralWidget() ? centralWidget()->layout() : nullptr)
        pLayout->activate();
    // A hint of 520 is kept, 430 is raised to 450 and 700 is cut to 600.
    const int height = std::clamp(sizeHint().height(), 450, 600);
    // Fixed in both directions: a window whose height may change is offered Maximise by the
    // window manager, which then leaves an 800 x 600 window in a corner.
    setFixedSize(800, height);
}

// Built afresh from the grid at each call, so it follows the current tiles. Empty cells of a
// partly filled last row and items that are not tiles are left out.
QList<QWidget*> TLauncherMainWindow::keyboardOrder() const
{
    QList<QWidget*> order;
    // The grid's order: row by row, left to right (the map is by identifier, not by place).
    for (int row = 0; row < m_pPackageGrid->rowCount(); ++row)
        for (int column = 0; column < m_pPackageGrid->columnCount(); ++column)
            if (QLayoutItem* pCell = m_pPackageGrid->itemAtPosition(row, column))
                if (auto* pItem = dynamic_cast<TClientPackageLayoutItem*>(pCell->layout()))
                    order << pItem->actionButton() << pItem->pauseButton() << pItem->defaultCheckBox();
    order << m_pSettingsButton << m_pAboutLink << m_pTwitterLink << m_pDiscordLink << m_pMakerLink;
    // Parts that do not exist are dropped here, because applyKeyboardOrder() hands every entry to
    // setTabOrder() as a real widget.
    order.removeAll(nullptr);
    return order;
}

void TLauncherMainWindow::applyKeyboardOrder()
{
    // Links neighbours from front to back: for A, B, C it sets A before B, then B before C. The
    // pairs must be set in this order for the chain to hold. With fewer than two entries nothing
    // happens.
    const QList<QWidget*> order = keyboardOrder();
    for (int i = 1; i < order.size(); ++i)
        setTabOrder(order.at(i - 1), order.at(i));
}

// Returns null for an identifier without a tile; the installation slots depend on that to tell
// such packages apart.
TClientPackageLayoutItem* TLauncherMainWindow::packageItem(int packageIdentifier) const
{
    const auto it = m_packageItems.find(packageIdentifier);
    return it == m_packageItems.end() ? nullptr : it->second;
}

// ---------------------------------------------------------------------------------------------
// Default package

void TLauncherMainWindow::applyDefaultToTiles(int packageIdentifier, bool isDefault)
{
    // Clearing leaves no default at all: the call (7, false) stores -1 and the loop unchecks every
    // tile, not just tile 7.
    m_currentDefaultPackage = isDefault ? packageIdentifier : -1;
    // Unchecking a tile below makes it report defaultChanged(false) back to us; the state is
    // already set, so that report changes nothing.
    for (const auto& [identifier, pItem] : m_packageItems)
        pItem->setDefaultClientPackage(identifier == packageIdentifier && isDefault);
}

// Handles both the player's click and the echoes that tiles send while being updated. Only a
// report that differs from the stored state gets past the comparison, so one click gives one
// defaultChanged.
void TLauncherMainWindow::onDefaultClientPackageCheckboxChanged(std::shared_ptr<TPackage> pPackage, bool IsDefault)
{
    if (!pPackage)
        return;
    // With 3 as the default, checking 7 stores 7 and unchecks tile 3. Its report (3, false) then
    // finds 3 is not the default, false equals false, and it ends here.
    const bool alreadyDefault = pPackage->packageIdentifier() == m_currentDefaultPackage;
    if (IsDefault == alreadyDefault)
        return;
    applyDefaultToTiles(pPackage->packageIdentifier(), IsDefault);
    // Emitted after state and tiles agree, so a listener that asks the window already sees the new
    // default. The package that lost the mark gets no signal of its own.
    emit defaultChanged(pPackage, IsDefault);
}

// Silent because the identifier is stored before the tiles change: their echoes then match the
// state and are dropped by the slot above. A null package clears the default whatever the flag
// says.
void TLauncherMainWindow::setDefault(std::shared_ptr<TPackage> pPackage, bool IsDefault)
{
    applyDefaultToTiles(pPackage ? pPackage->packageIdentifier() : -1, IsDefault && pPackage != nullptr);
}

// ---------------------------------------------------------------------------------------------
// Installations

void TLauncherMainWindow::onInstallationOrUpdateStarted(const TPackageInstallation& InstallationInProgress)
{
    const std::shared_ptr<TPackage>& pPackage = InstallationInProgress.packageBeingInstalled();
    // Found by identifier, not by pointer, so another object describing the same package still
    // leads to its tile.
    TClientPackageLayoutItem* pItem = pPackage ? packageItem(pPackage->packageIdentifier()) : nullptr;
    if (!pItem) {
        qWarning() << "onInstallationOrUpdateStarted: no tile for package"
                   << (pPackage ? pPackage->packageName() : QString()) << " Thread: " << QThread::currentThreadId();
        return;
    }
    pItem->onInstallationOrUpdateStarted(InstallationInProgress);
}

void TLauncherMainWindow::onInstallationOrUpdateFinished(const TPackageInstallation& InstallationInProgress)
{
    const std::shared_ptr<TPackage>& pPackage = InstallationInProgress.packageBeingInstalled();
    // The package may be null; the log line below then carries an empty name.
    const QString packageName = pPackage ? pPackage->packageName() : QString();
    const EPackageDownloaderError reason = InstallationInProgress.installationErrorReason();
    qInfo() << "onInstallationOrUpdateFinished package: " << packageName
            << " error reason: " << static_cast<int>(reason) << " Thread: " << QThread::currentThreadId();

    TClientPackageLayoutItem* pItem = pPackage ? packageItem(pPackage->packageIdentifier()) : nullptr;
    if (!pItem) {
        // Only packages with a tile can be started from this window.
        qWarning() << "onInstallationOrUpdateFinished: no tile for package" << packageName
                   << " Thread: " << QThread::currentThreadId();
        return;
    }
    // The tile comes before any box: the modal ones block in exec(), and the tile would show a
    // running installation until the player closed them.
    pItem->onInstallationOrUpdateFinished(InstallationInProgress);

    // A verification that named what it found: calm words and the repair at hand.
    const QStringList damaged = InstallationInProgress.damagedFiles();
    // Covers a failed check that lists its files and a verification run that ended without error.
    // A failed check without a list goes on to the switch and is reported like a failed
    // installation.
    if ((reason == EPackageDownloaderError::VerificationFailed && !damaged.isEmpty())
        || (reason == EPackageDownloaderError::NoError && InstallationInProgress.isVerificationRun())) {
        // The package cannot be null here, since a tile was found for it; showVerificationResult()
        // relies on that.
        showVerificationResult(pPackage, damaged);
        return;
    }

    switch (reason) {
    // Gets the non-modal box, since its diagnostic part may arrive only later and the open text is
    // then rewritten.
    case EPackageDownloaderError::DownloadFailed:
        showDownloadErrorMessage(packageName, InstallationInProgress.installationErrorDetail());
        break;
    case EPackageDownloaderError::SavingFailed:
    case EPackageDownloaderError::VerificationFailed: {
        QString text = installationErrorText(reason, packageName, InstallationInProgress.diskFailure());
        // A run refused for want of space says how much it needs and how much is free.
        if (InstallationInProgress.endedBeforeChanges() && !InstallationInProgress.installationErrorDetail().isEmpty())
            text += QStringLiteral("\n\n") + InstallationInProgress.installationErrorDetail();
        showInstallationFailedMessage(text);
        break;
    }
    case EPackageDownloaderError::InvalidPackageDocument: {
        // The detail names the document and the entry, which is what the publisher's support needs.
        QString text = installationErrorText(reason, packageName);
        if (!InstallationInProgress.installationErrorDetail().isEmpty())
            text += QStringLiteral("\n\n") + InstallationInProgress.installationErrorDetail();
        showInstallationFailedMessage(text);
        break;
    }
    // An ordinary run that succeeded opens no box; the tile has been told above.
    case EPackageDownloaderError::NoError:
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// Messages

void TLauncherMainWindow::showInstallationFailedMessage(const QString& text)
{
    // The text quotes the package name and document entries: plain text, never markup.
    QMessageBox box(QMessageBox::Critical, tr("Installation failed"), text, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    // Blocks the caller but runs an event loop of its own, so other notifications can arrive while
    // the box is open.
    box.exec();
}

QMessageBox* TLauncherMainWindow::windowMessageBox()
{
    // Created at the first message and then reused, so a new message replaces the old one instead
    // of piling up. Title, text and icon stay from the last use: every caller has to set all
    // three.
    if (!m_pMessageBox) {
        m_pMessageBox = new QMessageBox(this);
        m_pMessageBox->setTextFormat(Qt::PlainText);
        m_pMessageBox->setWindowModality(Qt::NonModal);
        // Download errors carry the server's reason phrase: shown as text, never as markup.
        m_pMessageBox->setTextFormat(Qt::PlainText);
        m_pMessageBox->setStandardButtons(QMessageBox::Ok);
    }
    return m_pMessageBox;
}

void TLauncherMainWindow::showVerificationResult(const std::shared_ptr<TPackage>& pPackage,
                                                 const QStringList& damagedFiles)
{
    // Buttons and details differ between the two outcomes, so each result gets a new box and the
    // previous one goes, even if still open. At the first call the pointer is null and delete does
    // nothing.
    delete m_pVerificationBox;
    m_pVerificationBox = new QMessageBox(this);
    m_pVerificationBox->setWindowModality(Qt::NonModal);
    // Closing only hides the box. The member stays valid for verificationBox() and for the delete
    // at the next result.
    m_pVerificationBox->setAttribute(Qt::WA_DeleteOnClose, false);
    m_pVerificationBox->setText(verificationResultText(pPackage->packageName(), damagedFiles));
    if (damagedFiles.isEmpty()) {
        m_pVerificationBox->setWindowTitle(tr("Verification finished"));
        m_pVerificationBox->setIcon(QMessageBox::Information);
        m_pVerificationBox->setStandardButtons(QMessageBox::Ok);
    } else {
        m_pVerificationBox->setWindowTitle(tr("Files need repair"));
        m_pVerificationBox->setIcon(QMessageBox::Warning);
        // Every damaged file, for a player who wants to know (or support who asks).
        m_pVerificationBox->setDetailedText(damagedFiles.join(QLatin1Char('\n')));
        QPushButton* pRepair = m_pVerificationBox->addButton(tr("Repair"), QMessageBox::AcceptRole);
        m_pVerificationBox->addButton(tr("Later"), QMessageBox::RejectRole);
        m_pVerificationBox->setDefaultButton(pRepair);
        // The lambda holds its own reference to the package, which keeps it alive for as long as
        // the button exists. Repair takes the same route as a click on the tile's main button.
        connect(pRepair, &QPushButton::clicked, this, [this, pPackage] { emit clientPackageButtonClicked(pPackage); });
    }
    m_pVerificationBox->show();
}

void TLauncherMainWindow::showPackageDownloadErrorMessage()
{
    // Uses show(), not exec(), and so returns at once.
    QMessageBox* pBox = windowMessageBox();
    pBox->setWindowTitle(tr("Connection problem"));
    pBox->setText(tr("Could not connect to the update service.\n\nPlease try again later.\n"));
    pBox->setIcon(QMessageBox::Critical);
    pBox->show();
}

// Can run twice for one failure: first with whatever is known about the connection, then again
// from onDiagnosticsTraceReceived() with the trace's outcome. Package name and detail travel in
// the lambda so that the second text matches the first.
void TLauncherMainWindow::showDownloadErrorMessage(const QString& packageName, const QString& detail)
{
    TCloudflareCdnTrace* pTrace = m_pCdnTrace.get();
    // A trace that has finished or failed is not started again; its result is used directly below.
    if (pTrace && !pTrace->isFinished() && !pTrace->isFailed()) {
        // Connected before the start: a trace without a usable address fails from inside the call.
        connect(pTrace, &TCloudflareCdnTrace::diagnosticsTraceReceived, this,
                [this, packageName, detail](bool) { onDiagnosticsTraceReceived(packageName, detail); });
        pTrace->startReceivingTraceOutput();
    }

    QString diagnostic;
    // The state is asked again after the start, because the trace may have failed within that
    // call. The box then opens with the final words and never shows "Loading".
    if (!pTrace || pTrace->isFailed())
        diagnostic = tr("Failed to obtain information.");
    else if (pTrace->isFinished())
        diagnostic = pTrace->traceOutput().diagnosticSummary();
    else
        diagnostic = tr("Loading, please wait...");

    // The same box as in the first pass, so the second one rewrites the open text in place.
    QMessageBox* pBox = windowMessageBox();
    pBox->setWindowTitle(tr("Download failed"));
    QString text = installationErrorText(EPackageDownloaderError::DownloadFailed, packageName);
    if (!detail.isEmpty())
        text += QStringLiteral("\n\n") + detail;
    pBox->setText(text + QStringLiteral("\n\n") + tr("Diagnostic information: %1").arg(diagnostic));
    pBox->setIcon(QMessageBox::Critical);
    pBox->show();
}

void TLauncherMainWindow::onDiagnosticsTraceReceived(const QString& packageName, const QString& detail)
{
    // Only our own connections go; others listening to the trace keep theirs.
    disconnect(m_pCdnTrace.get(), &TCloudflareCdnTrace::diagnosticsTraceReceived, this, nullptr);
    // A box the player has closed stays closed; the trace keeps its result for the next failure. A
    // trace that fails during its start also ends here if no box is open yet, and the caller goes
    // on to show the outcome.
    if (m_pMessageBox && m_pMessageBox->isVisible())
        showDownloadErrorMessage(packageName, detail);
}

void TLauncherMainWindow::onAboutDialogRequested(const QString&)
{
    QMessageBox box(this);
    box.setWindowTitle(tr("launcher.about.title"));
    box.setIcon(QMessageBox::Information);
    box.setTextFormat(Qt::RichText);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    const QString identifier = QStringLiteral("launcher.about.text");
    //: %1 first year, %2 current year, %3 and %4 link to the LGPL v3 text, %5 and %6 link to the framework's source
    QString text = tr("launcher.about.text");
    // Without the catalogue the identifier itself is shown; it has nothing to substitute.
    if (text != identifier) {
        const QString license = QString::fromLatin1(ABOUT_LICENSE_LINK);
        const QString source = QString::fromLatin1(ABOUT_FRAMEWORK_SOURCE_LINK);
        // The six values are filled in by one call, so a percent sign inside an address is not
        // taken for another placeholder. Each address is passed twice because the text has two
        // places for it.
        text = text.arg(QString::number(ABOUT_FIRST_YEAR), QString::number(QDate::currentDate().year()), license,
                        license, source, source);
    }
    box.setText(text);
    box.setInformativeText(tr("Version %1").arg(LAUNCHER_VERSION));
    // Links in the light blue of the dark theme (rich-text links take the palette's colour).
    QPalette palette = box.palette();
    palette.setColor(QPalette::Link, QColor(0x8F, 0xC3, 0xFF));
    box.setPalette(palette);
    // Wide enough that an address on its own line is never broken (Qt breaks long addresses
    // after "https://" or any "/").
    box.setStyleSheet(themedDialogStyleSheet()
                      + QStringLiteral("QLabel#qt_msgbox_label { min-width: 470px; }\n"
                                       "QLabel#qt_msgbox_informativelabel { color: #A9A98F; }"));
    // The box's own label would hand its links to the desktop unchecked.
    if (auto* pLabel = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        // QLabel emits linkActivated only while it does not open links itself, so this has to be
        // off for the connection below to work.
        pLabel->setOpenExternalLinks(false);
        pLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse
                                        | Qt::LinksAccessibleByKeyboard);
        connect(pLabel, &QLabel::linkActivated, &::shared::TExternalLinkOpener::instance(),
                &::shared::TExternalLinkOpener::open);
    }
    box.exec();
}

// ---------------------------------------------------------------------------------------------
// Bottom rows

QLabel* TLauncherMainWindow::createLinkedLabel(const QString& image, const QString& link, const QString& toolTip)
{
    auto* pLabel = new QLabel(this);
    pLabel->setTextFormat(Qt::RichText);
    // The address is escaped because it stands inside an attribute, where a quote or an ampersand
    // would upset the markup. The picture path goes in as it is, so callers pass plain resource
    // paths.
    pLabel->setText(QStringLiteral("<a href=\"%1\"><img src=\"%2\"/></a>").arg(link.toHtmlEscaped(), image));
    pLabel->setToolTip(toolTip);
    // The label holds only a picture, so without this a screen reader would have no words for it.
    pLabel->setAccessibleName(toolTip);
    pLabel->setOpenExternalLinks(false);
    // One Tab stop; Enter or Space opens the link.
    activateLinkByKeyboard(pLabel, link);
    connect(pLabel, &QLabel::linkActivated, &::shared::TExternalLinkOpener::instance(),
            &::shared::TExternalLinkOpener::open);
    return pLabel;
}

QLabel* TLauncherMainWindow::createAboutDialogLabel()
{
    QLabel* pLabel =
        createLinkedLabel(QStringLiteral(":/images/launcher/icircle.png"), QStringLiteral("about"), tr("About"));
    // createLinkedLabel() has connected the link to the external opener, which would be handed the
    // word "about" as an address. This removes every receiver of the signal, so it must come
    // before the window's own connection.
    disconnect(pLabel, &QLabel::linkActivated, nullptr, nullptr);
    connect(pLabel, &QLabel::linkActivated, this, &TLauncherMainWindow::onAboutDialogRequested);
    return pLabel;
}

QLabel* TLauncherMainWindow::createVaderizLabel()
{
    const QString site = QString::fromLatin1(MAKER_WEB_SITE);
    QLabel* pLabel = createLinkedLabel(QStringLiteral(":/images/launcher/VaderizLogo.png"), site, site);
    // Replaces the name taken from the tool tip, which here is the bare address, with words that
    // can be read aloud.
    pLabel->setAccessibleName(tr("Vaderiz web site"));
    return pLabel;
}

QLabel* TLauncherMainWindow::createLauncherVersion()
{
    auto* pLabel = new QLabel(QStringLiteral("v") + LAUNCHER_VERSION, this);
    pLabel->setStyleSheet(QStringLiteral("QLabel { %1 }").arg(LABEL_FONT));
    // The visible text is just "v" and the number; a screen reader gets the full phrase.
    pLabel->setAccessibleName(tr("Launcher version %1").arg(LAUNCHER_VERSION));
    return pLabel;
}

QPushButton* TLauncherMainWindow::createSettingsButton()
{
    auto* pButton = new QPushButton(tr("Settings"), this);
    pButton->setObjectName(QStringLiteral("settingsButton"));
    pButton->setFlat(true);
    pButton->setCursor(Qt::PointingHandCursor);
    pButton->setToolTip(tr("Download limit, install location, usage statistics and language"));
    // The hover rule changes only the colour, so the text does not shift under the pointer.
    pButton->setStyleSheet(QStringLiteral("QPushButton { %1 background: transparent; border: 2px solid transparent; "
                                          "border-radius: 3px; padding: 1px 4px; }\n"
                                          "QPushButton:hover { color: #FFFFF0; }")
                               .arg(LABEL_FONT));
    connect(pButton, &QPushButton::clicked, this, &TLauncherMainWindow::settingsRequested);
    // Ctrl+, as in most desktop programs.
    auto* pShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma), this);
    // Button and shortcut raise the same signal, so listeners need not tell them apart. The
    // shortcut is a child of the window and works whichever of its widgets has the focus.
    connect(pShortcut, &QShortcut::activated, this, &TLauncherMainWindow::settingsRequested);
    return pButton;
}

} // namespace vessa::launcher
