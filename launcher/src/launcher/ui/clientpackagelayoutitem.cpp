// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/ui/clientpackagelayoutitem.h"

#include "launcher/install/packagefiledownloader.h"
#include "launcher/install/packageinstallation.h"
#include "launcher/ui/packageprogress.h"
#include "launcher/ui/qcontextprogressbar.h"
#include "launcher/ui/qcontextpushbutton.h"
#include "shared/desktoplinks.h"
#include "shared/printabletext.h"

#include <QAction>
#include <QCheckBox>
#include <QMenu>
#include <QDebug>
#include <QGroupBox>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QSizePolicy>
#include <QThread>
#include <QToolButton>

#include <set>

namespace vessa::launcher {

namespace {

// Builds and updates the tile of one package: a picture above a framed box with an action button
// or progress bar, text lines and a check box. Clicks change nothing on disk here; they leave as
// signals that carry the package. Between onInstallationOrUpdateStarted() and
// onInstallationOrUpdateFinished() m_installing is set and the run's reports drive the bar;
// outside that span updateIdleLook() draws the tile from the package's status. m_shown keeps the
// progress figures across a pause, so that a resumed run continues from the same place.
const QString IMAGES = QStringLiteral(":/images/launcher/");

// Returns bare declarations without a selector or braces, so that callers can put them inside a
// rule of their own.
QString fontRule(int pixels, const QString& colour = QStringLiteral("#DADABC"))
{
    return QStringLiteral("font-family: \"Liberation Sans\"; font-variant: small-caps; font-size: %1px; "
                          "font-weight: bold; color: %2;")
        .arg(pixels)
        .arg(colour);
}

// The border text is a template filled three times, for idle, hover and pressed. With "Blue" and
// "Download" the idle pictures are Button_Blue_idle.png and Icon_Download.png below IMAGES.
QString buttonStyle(const QString& colour, const QString& icon)
{
    const QString border = QStringLiteral("border-image: url(%1Button_%2_%3.png) 4 4 4 4 repeat scale; "
                                          "border-top: 4px transparent; border-left: 4px transparent; "
                                          "border-bottom: 4px transparent; border-right: 4px transparent;");
    // Hover and pressed replace the border picture but not the icon, which stays from the first
    // rule. The paddings of the pressed rule move the content one pixel down and right.
    return QStringLiteral("QPushButton { %1 image: url(%2Icon_%3.png); }\n"
                          "QPushButton:hover { %4 }\n"
                          "QPushButton:pressed { %5 padding-top: 1px; padding-left: 1px; padding-bottom: -1px; "
                          "padding-right: -1px; }\n"
                          "QToolTip { border: 1px solid black; background: #c0c0c0; padding-top: 1px; "
                          "padding-left: 1px; padding-bottom: 1px; padding-right: 1px; %6 }")
        .arg(border.arg(IMAGES, colour, QStringLiteral("idle")), IMAGES, icon,
             border.arg(IMAGES, colour, QStringLiteral("hover")), border.arg(IMAGES, colour, QStringLiteral("pressed")),
             fontRule(11, QStringLiteral("#3F3F3F")));
}

// A paused bar keeps its frame and text but loses the running green, so it reads as stopped at
// a glance.
QString progressBarStyle(bool paused)
{
    const QString chunk = paused ? QStringLiteral("background-color: #8A6D2A;")
                                 : QStringLiteral("border-image: url(%1ProgressBar.png);").arg(IMAGES);
    // The light text sits on the green chunk and on the dark background alike: bold and a size
    // up, it stays readable on both.
    return QStringLiteral("QProgressBar { border-image: url(%1ProgressBar_BG.png); %2 text-align: center; "
                          "border-top: 2px; border-left: 2px; border-bottom: 2px; border-right: 2px; }\n"
                          "QProgressBar::chunk { %3 }")
        .arg(IMAGES, fontRule(14, QStringLiteral("#FFFFF0")), chunk);
}

QString pauseButtonStyle()
{
    return QStringLiteral(
               "QToolButton { %1 background-color: #3A3A30; border: 1px solid #8A8A6A; border-radius: 3px; }\n"
               "QToolButton:hover { background-color: #55553F; }\n"
               "QToolButton:pressed { background-color: #22221C; }")
        .arg(fontRule(13));
}

} // namespace

// The widgets are created without a parent and get one through the layouts. The order of the steps
// matters: the update helpers called on the way touch widgets that must exist by then, and
// updateIdleLook() uses nearly the whole tile, so it comes last.
TClientPackageLayoutItem::TClientPackageLayoutItem(const std::shared_ptr<TPackage>& package, bool showPackageName)
    : m_pPackage(package)
{
    // 1. Picture, sized like the launcher logo.
    m_pPictureLabel = new QLabel();
    m_pPictureLabel->setFixedSize(QPixmap(IMAGES + QStringLiteral("LauncherLogo_QT.png")).size());
    // QLabel emits linkActivated only while it does not open links itself, so this must stay false
    // for the connection below to work.
    m_pPictureLabel->setOpenExternalLinks(false);
    connect(m_pPictureLabel, &QLabel::linkActivated, &shared::TExternalLinkOpener::instance(),
            &shared::TExternalLinkOpener::open);
    updatePackageImageFromPackageStatus();

    // 2. Action button.
    m_pActionButton = new QContextPushButton();
    m_pActionButton->setFixedSize(QPixmap(IMAGES + QStringLiteral("Button_Blue_idle.png")).size());
    updateButtonFromPackageStatus();
    connect(m_pActionButton, &QPushButton::clicked, this, [this] { emit buttonClicked(m_pPackage); });
    // The signal carries the text of the chosen entry. Whatever is not the uninstall entry counts
    // as Verify, so a further entry in updateButtonFromPackageStatus() needs its own branch here.
    connect(m_pActionButton, &QContextPushButton::contextTriggered, this, [this](const QString& entry) {
        if (entry == uninstallEntryText())
            emit uninstallClicked(m_pPackage);
        else
            emit verifyButtonClicked(m_pPackage);
    });

    // 3. Progress bar in the button's place.
    m_pProgressBar = new QContextProgressBar();
    // Read after updateButtonFromPackageStatus() has fixed the button at 98 by 40, so the two swap
    // places without moving the layout.
    m_pProgressBar->setFixedSize(m_pActionButton->size());
    m_pProgressBar->setRange(0, 100);
    m_pProgressBar->setValue(0);
    m_pProgressBar->setTextVisible(true);
    m_pProgressBar->setStyleSheet(progressBarStyle(false));
    connect(m_pProgressBar, &QContextProgressBar::contextTriggered, this,
            &TClientPackageLayoutItem::onProgressBarEntry);
    // A click on the bar resumes a paused installation; during a run it does nothing.
    connect(m_pProgressBar, &QContextProgressBar::clicked, this, [this] {
        if (!m_installing && m_pPackage->isInstallationPaused())
            emit resumeClicked(m_pPackage);
    });
    // Beside the bar, so that pausing needs no menu: "II" pauses, the arrow resumes.
    m_pPauseButton = new QToolButton();
    m_pPauseButton->setFixedSize(26, m_pProgressBar->height());
    m_pPauseButton->setStyleSheet(pauseButtonStyle());
    m_pPauseButton->setCursor(Qt::PointingHandCursor);
    // The state decides what a click means, not the symbol on the button. Once a pause has been
    // requested, neither branch applies until the run has ended, so a second click is ignored.
    connect(m_pPauseButton, &QToolButton::clicked, this, [this] {
        if (m_installing && m_pInstallation && m_pInstallation->isPausable() && !m_pInstallation->pauseRequested())
            emit pauseClicked(m_pPackage);
        else if (!m_installing && m_pPackage->isInstallationPaused())
            emit resumeClicked(m_pPackage);
    });

    // 4. Name and version labels.
    const QString labelStyle = QStringLiteral("QLabel { %1 }").arg(fontRule(13));
    // Without a name label the later uses skip it, as they test the pointer first.
    if (showPackageName) {
        m_pNameLabel = new QLabel();
        // The name is text from the package; as plain text, any markup in it is shown instead of
        // interpreted.
        m_pNameLabel->setTextFormat(Qt::PlainText);
        m_pNameLabel->setStyleSheet(labelStyle);
    }
    m_pSecondLabel = new QLabel();
    m_pSecondLabel->setTextFormat(Qt::PlainText);
    m_pSecondLabel->setStyleSheet(labelStyle);
    m_pDetailLabel = new QLabel();
    m_pDetailLabel->setStyleSheet(QStringLiteral("QLabel { %1 }").arg(fontRule(12)));
    updatePackageNameAndVersion();

    // 5. Default check box; keeps its room when hidden so the tile does not change height.
    m_pDefaultCheckBox = new QCheckBox(tr("Default Client"));
    QSizePolicy policy = m_pDefaultCheckBox->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    m_pDefaultCheckBox->setSizePolicy(policy);
    m_pDefaultCheckBox->setStyleSheet(
        QStringLiteral("QCheckBox { %1 }\n"
                       "QCheckBox::indicator:unchecked { image: url(%2checkbox-unchecked.png); }\n"
                       "QCheckBox::indicator:checked { image: url(%2checkbox-checked.png); }")
            .arg(fontRule(13), IMAGES));
    // stateChanged also fires when the box is changed from code, so setDefaultClientPackage()
    // leads to defaultChanged as well when it changes the mark.
    connect(m_pDefaultCheckBox, &QCheckBox::stateChanged, this, [this](int state) {
        if (state == Qt::Unchecked)
            emit defaultChanged(m_pPackage, false);
        else if (state == Qt::Checked)
            emit defaultChanged(m_pPackage, true);
    });

    // 6. Framed box with the controls.
    m_pFrame = new QGroupBox();
    m_pFrame->setAlignment(Qt::AlignHCenter);
    m_pFrame->setFlat(false);
    m_pFrame->setStyleSheet(
        QStringLiteral("QGroupBox { border-image: url(%1clientpackage-background.png) 16 16 16 16 repeat repeat; "
                       "border-top: 16px transparent; border-left: 16px transparent; border-bottom: 16px transparent; "
                       "border-right: 16px transparent; background-attachment: fixed; padding-top: -6px; "
                       "padding-left: -2px; padding-bottom: -8px; padding-right: -2px; }")
            .arg(IMAGES));
    // Installed on the frame, this layout makes m_pFrame the parent of the widgets added to it,
    // including those in the bar row.
    auto* pFrameLayout = new QVBoxLayout(m_pFrame);
    pFrameLayout->setSpacing(0);
    auto* pBarRow = new QHBoxLayout();
    pBarRow->setSpacing(3);
    // The stretches on both sides keep the bar centred, with or without the pause button beside
    // it.
    pBarRow->addStretch(1);
    pBarRow->addWidget(m_pProgressBar);
    pBarRow->addWidget(m_pPauseButton);
    pBarRow->addStretch(1);
    pFrameLayout->addLayout(pBarRow);
    pFrameLayout->addWidget(m_pActionButton, 0, Qt::AlignHCenter);
    pFrameLayout->addSpacing(6);
    if (m_pNameLabel)
        pFrameLayout->addWidget(m_pNameLabel, 0, Qt::AlignHCenter);
    pFrameLayout->addWidget(m_pSecondLabel, 0, Qt::AlignHCenter);
    pFrameLayout->addWidget(m_pDetailLabel, 0, Qt::AlignHCenter);
    pFrameLayout->addWidget(m_pDefaultCheckBox, 0, Qt::AlignHCenter);

    // 7. The tile itself.
    addWidget(m_pPictureLabel, 0, Qt::AlignTop | Qt::AlignHCenter);
    addSpacing(6);
    addWidget(m_pFrame, 0, Qt::AlignTop | Qt::AlignHCenter);

    // 8. Follow the package's status.
    connect(m_pPackage.get(), &TPackage::localPackageStatusChanged, this,
            &TClientPackageLayoutItem::onLocalPackageStatusChanged);
    m_pProgressBar->hide();
    m_pPauseButton->hide();
    setDetailVisible(false);
    m_pActionButton->show();
    // Also needed at the start: the status signal reports later changes, not the status the
    // package already has.
    updateDefaultClientCheckboxFromPackageStatus();
    updateIdleLook();
}

void TClientPackageLayoutItem::setDetailVisible(bool visible)
{
    // The line takes the room the hidden check box keeps otherwise, so the tile keeps its height.
    m_pDetailLabel->setVisible(visible);
    QSizePolicy policy = m_pDefaultCheckBox->sizePolicy();
    policy.setRetainSizeWhenHidden(!visible);
    m_pDefaultCheckBox->setSizePolicy(policy);
}

// Both values are kept, as the estimate is worked out anew at later status changes. An empty
// folder switches the estimate off, and an empty source leaves the free space out of it.
void TClientPackageLayoutItem::setInstallationFolder(const QString& folder, TFreeSpaceSource freeSpace)
{
    m_installationFolder = folder;
    m_freeSpace = std::move(freeSpace);
    updateInstallEstimate();
}

// Adds up what the package's document lists. Without a document for this machine the estimate
// keeps its default values.
TInstallEstimate TClientPackageLayoutItem::installEstimate() const
{
    TInstallEstimate estimate;
    const TPackageConfigurationReader* pDocument = m_pPackage->matchingPackageConfiguration();
    if (!pDocument)
        return estimate;
    // Chunks with the same hash of their unpacked content are counted once: one with 5 MB packed
    // that is listed twice adds 5 MB to the download. Files are not merged this way, because each
    // one takes its own room on disk.
    std::set<QByteArray> chunks;
    for (const TChunkInPackage& chunk : pDocument->containedChunks())
        if (chunks.insert(chunk.unpackedFileMetadata().fileHash()).second)
            estimate.downloadBytes += chunk.packedFileMetadata().fileSize();
    for (const TFileInPackage& file : pDocument->containedFiles())
        estimate.diskBytes += file.unpackedFileMetadata().fileSize();
    // The free space is filled in only when there is a source, a folder and an answer from the
    // source; otherwise freeBytes keeps its default.
    if (m_freeSpace && !m_installationFolder.isEmpty())
        if (const std::optional<TFreeSpace> space = m_freeSpace(m_installationFolder))
            estimate.freeBytes = space->bytesAvailable;
    return estimate;
}

void TClientPackageLayoutItem::updateInstallEstimate()
{
    // Only before the first byte: afterwards the tile shows the installation's own progress.
    if (m_installing || m_pPackage->localPackageStatus() != EPackageStatus::NotInstalled
        || m_installationFolder.isEmpty())
        return;
    const TInstallEstimate estimate = installEstimate();
    // Replaces the plain "Download" tip that updateButtonFromPackageStatus() has set.
    m_pActionButton->setToolTip(downloadButtonToolTip(estimate));
    m_pDetailLabel->setText(installSizeLine(estimate));
    // The size line turns from the usual pale tone to red when the estimate does not fit.
    m_pDetailLabel->setStyleSheet(
        QStringLiteral("QLabel { %1 }")
            .arg(fontRule(12, estimate.fits() ? QStringLiteral("#DADABC") : QStringLiteral("#FF8A70"))));
    setDetailVisible(true);
}

TClientPackageLayoutItem::~TClientPackageLayoutItem() = default;

void TClientPackageLayoutItem::setDefaultClientPackage(bool isDefault)
{
    if (m_pDefaultCheckBox->isChecked() != isDefault)
        m_pDefaultCheckBox->setChecked(isDefault);
}

QString TClientPackageLayoutItem::formatDownloadSpeed(unsigned long long bytesPerSecond) const
{
    return formatDownloadSpeedText(bytesPerSecond);
}

// The word is part of a picture's file name and is not meant for display, so it must not be
// translated. An undetermined status ends at "Red" after the switch.
QString TClientPackageLayoutItem::buttonColourWord(EPackageStatus status)
{
    switch (status) {
    case EPackageStatus::NotInstalled:
        return QStringLiteral("Blue");
    case EPackageStatus::PartiallyInstalled:
    case EPackageStatus::UpdateAvailable:
        return QStringLiteral("Orange");
    case EPackageStatus::UpToDate:
        return QStringLiteral("Green");
    case EPackageStatus::Undetermined:
        break;
    }
    return QStringLiteral("Red");
}

// Serves twice: as part of the icon's file name and as the key from which
// updateButtonFromPackageStatus() picks the translated action. An empty word means that there is
// no action to name.
QString TClientPackageLayoutItem::buttonIconWord(EPackageStatus status)
{
    switch (status) {
    case EPackageStatus::NotInstalled:
        return QStringLiteral("Download");
    case EPackageStatus::PartiallyInstalled:
    case EPackageStatus::UpdateAvailable:
        return QStringLiteral("Update");
    case EPackageStatus::UpToDate:
        return QStringLiteral("Play");
    case EPackageStatus::Undetermined:
        break;
    }
    return QString();
}

// The generation is tested before the variant, so a first-generation client in the Test variant
// gets "Classic". A Beta client that is not up to date gives DidorurLogo_Beta_disabled.png; up to
// date, it gives DidorurLogo_Beta.png.
QString TClientPackageLayoutItem::picturePath() const
{
    // Without a document for this machine the tile shows the regular picture.
    QString variant = QStringLiteral("QT");
    if (const TPackageConfigurationReader* pDocument = m_pPackage->matchingPackageConfiguration()) {
        if (pDocument->clientGeneration() == EClientGeneration::First)
            variant = QStringLiteral("Classic");
        else if (pDocument->clientVariant() == EClientVariant::Test)
            variant = QStringLiteral("Test");
        else if (pDocument->clientVariant() == EClientVariant::Beta)
            variant = QStringLiteral("Beta");
        else if (pDocument->clientVariant() == EClientVariant::Preview)
            variant = QStringLiteral("Preview");
    }
    const bool upToDate = m_pPackage->localPackageStatus() == EPackageStatus::UpToDate;
    return IMAGES + QStringLiteral("DidorurLogo_") + variant + (upToDate ? QString() : QStringLiteral("_disabled"))
           + QStringLiteral(".png");
}

// Draws the picture in one of two ways: through the style sheet when there is no link, or as an
// image inside a rich-text link. Each branch clears what the other one sets, otherwise an old link
// would stay or the picture would be drawn twice.
void TClientPackageLayoutItem::updatePackageImageFromPackageStatus()
{
    m_picturePath = picturePath();
    // A link the desktop may not have leaves the picture without a link at all.
    const QUrl target = shared::desktopLink(m_pPackage->logoLinkTarget().toString(QUrl::FullyEncoded));
    if (target.isEmpty()) {
        // A package without a link is normal and stays silent; the warning is for a link that was
        // given but left out.
        if (!m_pPackage->logoLinkTarget().isEmpty())
            qWarning().noquote() << "Logo link of" << shared::printableText(m_pPackage->packageName())
                                 << "left out: only http and https links are opened";
        m_pPictureLabel->setTextFormat(Qt::PlainText);
        m_pPictureLabel->setText(QString());
        m_pPictureLabel->setStyleSheet(QStringLiteral("image: url(%1);").arg(m_picturePath));
    } else {
        m_pPictureLabel->setStyleSheet(QString());
        m_pPictureLabel->setTextFormat(Qt::RichText);
        // Escaping keeps quotes and ampersands of the address inside the attribute. Both values go
        // into a single arg() call, because a second call would take an encoded "%20" in the
        // address for a place marker.
        m_pPictureLabel->setText(QStringLiteral("<a href=\"%1\"><img src=\"%2\"></a>")
                                     .arg(target.toString(QUrl::FullyEncoded).toHtmlEscaped(), m_picturePath));
    }
    // Tool tips can be read as rich text, so the name is converted first.
    m_pPictureLabel->setToolTip(shared::plainTextForRichContext(m_pPackage->packageName()));
}

// The menu entry and the comparison in the constructor both take the text from here; if they
// differed, choosing Uninstall would start a verification.
QString TClientPackageLayoutItem::uninstallEntryText()
{
    return tr("Uninstall...");
}

// Derives colour, icon, words and menu from the status alone, so it can be called again at any
// time, also during a run while the button is hidden.
void TClientPackageLayoutItem::updateButtonFromPackageStatus()
{
    const EPackageStatus status = m_pPackage->localPackageStatus();
    const QString icon = buttonIconWord(status);
    m_pActionButton->setStyleSheet(buttonStyle(buttonColourWord(status), icon));
    // The picture names the action; the tool tip and screen readers get it in words.
    QString action;
    if (icon == QLatin1String("Download"))
        action = tr("Download");
    else if (icon == QLatin1String("Update"))
        action = tr("Update");
    else if (icon == QLatin1String("Play"))
        action = tr("Play");
    m_pActionButton->setToolTip(action);
    // An undetermined status has no action, and the accessible name is then just the package name
    // instead of starting with an empty word and a colon.
    m_pActionButton->setAccessibleName(action.isEmpty() ? m_pPackage->packageName()
                                                        : tr("%1: %2").arg(action, m_pPackage->packageName()));
    m_pActionButton->setText(QString());
    // An up-to-date package gets Verify and Uninstall; one with an update available or partly
    // installed gets Uninstall; the other states leave the menu empty.
    QList<QString> entries = status == EPackageStatus::UpToDate ? QList<QString>{tr("Verify")} : QList<QString>{};
    // Anything on disk can be removed again.
    if (status == EPackageStatus::UpToDate || status == EPackageStatus::UpdateAvailable
        || status == EPackageStatus::PartiallyInstalled)
        entries.append(uninstallEntryText());
    m_pActionButton->SetActions(entries);
    m_pActionButton->setFixedSize(98, 40);
}

void TClientPackageLayoutItem::updateDefaultClientCheckboxFromPackageStatus()
{
    // Hiding the box does not change its check mark, so no defaultChanged follows from a change of
    // status.
    m_pDefaultCheckBox->setVisible(m_pPackage->localPackageStatus() == EPackageStatus::UpToDate);
}

// The second label is shared: the version stands there while idle, and progress texts overwrite it
// during a run or a pause. Without a document it is empty.
void TClientPackageLayoutItem::updatePackageNameAndVersion()
{
    if (m_pNameLabel)
        m_pNameLabel->setText(m_pPackage->packageName());
    const TPackageConfigurationReader* pDocument = m_pPackage->matchingPackageConfiguration();
    m_pSecondLabel->setText(pDocument ? pDocument->packageVersion() : QString());
}

void TClientPackageLayoutItem::onLocalPackageStatusChanged()
{
    updatePackageImageFromPackageStatus();
    // Comes before updateIdleLook(), which may replace the tool tip set here with the one from the
    // install estimate.
    updateButtonFromPackageStatus();
    // During a run the label carries the progress; the version comes back when the run ends.
    if (!m_installing)
        updateIdleLook();
    updateDefaultClientCheckboxFromPackageStatus();
}

// Draws the tile outside a run, either paused or at rest. It redoes the bar, button, labels and
// menu in both cases, so it does not matter which look was there before.
void TClientPackageLayoutItem::updateIdleLook()
{
    if (m_installing)
        return;
    if (m_pPackage->isInstallationPaused()) {
        // The bar stays where the run stopped, as does the size line; after a restart it comes
        // from the installation's partial state.
        if (m_pPackage->lastKnownPackageSize() > 0
            && (m_shown.packageSize == 0 || m_shown.packageSize != m_pPackage->lastKnownPackageSize())) {
            // The package's figures are taken when the tile has none or when the package size
            // differs. With 300 of 1000 shown and 280 of 1000 stored, the bar stays at 300; with a
            // stored size of 1200, the stored figures replace both numbers.
            m_shown.bytesInPlace = m_pPackage->lastKnownBytesInPlace();
            m_shown.packageSize = m_pPackage->lastKnownPackageSize();
        }
        m_shown.paused = true;
        m_pActionButton->hide();
        m_pProgressBar->show();
        // Set before the value: the constructor's range ends at 100, and QProgressBar ignores a
        // value outside its range.
        m_pProgressBar->setMaximum(PROGRESS_BAR_STEPS);
        if (m_shown.packageSize > 0) {
            m_pProgressBar->setValue(progressBarValue(m_shown.bytesInPlace, m_shown.packageSize));
            m_pProgressBar->setFormat(tr("Paused %1").arg(percentText(m_shown.bytesInPlace, m_shown.packageSize)));
            m_pSecondLabel->setText(progressMegabytesText(m_shown.bytesInPlace, m_shown.packageSize));
        } else {
            // Without a known size there is no percentage to show, so the bar's value and the
            // second label stay as they are.
            m_pProgressBar->setFormat(tr("Paused"));
        }
        m_pDetailLabel->setText(tr("Paused \u00b7 press \u25B6 to resume"));
        // Sets the usual colour again, as updateInstallEstimate() may have left the line red.
        m_pDetailLabel->setStyleSheet(QStringLiteral("QLabel { %1 }").arg(fontRule(12)));
        setDetailVisible(true);
        m_pProgressBar->setStyleSheet(progressBarStyle(true));
        m_pProgressBar->setToolTip(tr("Paused. Click to resume."));
    } else {
        m_pProgressBar->hide();
        m_pActionButton->show();
        m_pProgressBar->setValue(0);
        m_pProgressBar->setToolTip(QString());
        m_pProgressBar->setStyleSheet(progressBarStyle(false));
        m_pDetailLabel->clear();
        // Hidden first; updateInstallEstimate() below shows the line again for a package that is
        // not installed and has a folder set.
        setDetailVisible(false);
        // Puts the version back into the label that the progress text has used.
        updatePackageNameAndVersion();
        updateInstallEstimate();
    }
    updateProgressBarMenu();
    updatePauseButton();
}

void TClientPackageLayoutItem::updateProgressBarMenu()
{
    QList<QString> entries;
    if (m_installing) {
        // A pause that has been requested or reached leaves the list empty, so Pause cannot be
        // chosen twice.
        if (m_pInstallation && m_pInstallation->isPausable() && !m_pInstallation->pauseRequested()
            && !m_pInstallation->isPaused())
            entries << tr("Pause");
    } else if (m_pPackage->isInstallationPaused()) {
        entries << tr("Resume");
    }
    // Only a change rebuilds the menu: reports arrive ten times a second, maybe while it is open.
    QList<QString> current;
    // Compared by text and order. After a pause request the wanted list goes from Pause to
    // nothing, which rebuilds the menu once; the reports that follow find it unchanged.
    for (const QAction* pAction : m_pProgressBar->menu()->actions())
        current << pAction->text();
    if (current != entries)
        m_pProgressBar->SetActions(entries);
}

// One button has two roles: during a run it pauses, and outside a run it resumes and is visible
// only for a paused installation.
void TClientPackageLayoutItem::updatePauseButton()
{
    if (m_installing) {
        const bool pausable = m_pInstallation && m_pInstallation->isPausable();
        m_pPauseButton->setVisible(pausable);
        m_pPauseButton->setText(QStringLiteral("II"));
        m_pPauseButton->setToolTip(tr("Pause"));
        m_pPauseButton->setAccessibleName(tr("Pause"));
        // After a pause request the button stays visible but disabled until the run ends. Testing
        // pausable first also keeps a null m_pInstallation from being used.
        m_pPauseButton->setEnabled(pausable && !m_pInstallation->pauseRequested());
    } else {
        const bool paused = m_pPackage->isInstallationPaused();
        m_pPauseButton->setVisible(paused);
        m_pPauseButton->setText(QStringLiteral("\u25B6"));
        m_pPauseButton->setToolTip(tr("Resume"));
        m_pPauseButton->setAccessibleName(tr("Resume"));
        m_pPauseButton->setEnabled(paused);
    }
}

// Draws the bar and the size text from m_shown, so callers bring that up to date first; the
// argument fills only the detail line. There is no check of m_installing here, so the callers make
// it.
void TClientPackageLayoutItem::showPackageProgress(const QString& detail)
{
    const bool pausing = m_pInstallation && m_pInstallation->pauseRequested();
    m_pProgressBar->setMaximum(PROGRESS_BAR_STEPS);
    if (m_shown.packageSize > 0) {
        m_pProgressBar->setValue(progressBarValue(m_shown.bytesInPlace, m_shown.packageSize));
        m_pProgressBar->setFormat(percentText(m_shown.bytesInPlace, m_shown.packageSize));
        m_pSecondLabel->setText(progressMegabytesText(m_shown.bytesInPlace, m_shown.packageSize));
    } else {
        // Until a package size is known the bar is empty, and the second label keeps its present
        // text.
        m_pProgressBar->setValue(0);
        m_pProgressBar->setFormat(QStringLiteral("0 %"));
    }
    // Placed after the percentage so that it replaces it; the bar's value stays where it was.
    if (pausing)
        m_pProgressBar->setFormat(tr("Pausing..."));
    m_pDetailLabel->setText(pausing ? tr("Pausing...") : detail);
    setDetailVisible(true);
    updateProgressBarMenu();
    updatePauseButton();
}

// The entry arrives as text and is compared with the same translations that
// updateProgressBarMenu() used. The state is tested again, because it may have changed since the
// menu was filled.
void TClientPackageLayoutItem::onProgressBarEntry(const QString& entry)
{
    if (entry == tr("Pause") && m_installing)
        emit pauseClicked(m_pPackage);
    else if (entry == tr("Resume") && !m_installing && m_pPackage->isInstallationPaused())
        emit resumeClicked(m_pPackage);
}

void TClientPackageLayoutItem::onInstallationOrUpdateStarted(const TPackageInstallation& InstallationInProgress)
{
    // Drops the connections of an earlier run first, so that its reports do not mix with those of
    // the new one.
    disconnectFromRun();
    auto* pInstallation = const_cast<TPackageInstallation*>(&InstallationInProgress);
    // The tile does not own the run or its downloader; both pointers are used until
    // disconnectFromRun() clears them.
    m_pInstallation = pInstallation;
    m_pDownloader = pInstallation->downloader();
    m_installing = true;

    // The bar starts where the last run left it (this launcher's or, after a restart, the one
    // kept in the partial state) and goes on from there.
    TInstallProgress start;
    start.targetVersion = pInstallation->targetVersion();
    if (m_pPackage->lastKnownPackageSize() > 0) {
        start.bytesInPlace = m_pPackage->lastKnownBytesInPlace();
        start.packageSize = m_pPackage->lastKnownPackageSize();
    }
    // Figures already on the tile are kept when they belong to the same target version and have a
    // size, so a resumed run does not jump back. For another version the bar starts from the
    // package's last known figures, or from zero if there are none.
    if (m_shown.targetVersion != start.targetVersion || m_shown.packageSize == 0)
        m_shown = start;
    m_shown.paused = false;
    m_pProgressBar->setMaximum(PROGRESS_BAR_STEPS);
    m_pProgressBar->setValue(m_shown.packageSize > 0 ? progressBarValue(m_shown.bytesInPlace, m_shown.packageSize) : 0);
    // A verification run starts without text on the bar, because the percentage in place says
    // nothing about how far the check has come.
    m_pProgressBar->setFormat(InstallationInProgress.isVerificationRun()
                                  ? QString()
                                  : percentText(m_shown.bytesInPlace, m_shown.packageSize));
    m_pProgressBar->setToolTip(QString());
    m_pProgressBar->setStyleSheet(progressBarStyle(false));
    m_pDetailLabel->clear();
    m_pActionButton->setToolTip(buttonIconWord(m_pPackage->localPackageStatus()));
    updateProgressBarMenu();
    updatePauseButton();

    // Scan, write and verification reports come from worker threads.
    connect(pInstallation, &TPackageInstallation::scanProgress, this, &TClientPackageLayoutItem::onScanProgress,
            Qt::QueuedConnection);
    connect(pInstallation, &TPackageInstallation::writeProgress, this, &TClientPackageLayoutItem::onWriteProgress,
            Qt::QueuedConnection);
    connect(pInstallation, &TPackageInstallation::verificationProgress, this,
            &TClientPackageLayoutItem::onVerificationProgress, Qt::QueuedConnection);
    // Without a downloader the tile lives on the scan, write and verification reports alone.
    if (m_pDownloader)
        connect(m_pDownloader, &TPackageFileDownloader::progress, this, &TClientPackageLayoutItem::onDownloadProgress);

    m_pActionButton->hide();
    m_pProgressBar->show();
}

void TClientPackageLayoutItem::onInstallationOrUpdateFinished(const TPackageInstallation& InstallationInProgress)
{
    // A paused run leaves its figures to the paused look; a finished one starts afresh next time.
    if (!InstallationInProgress.isPaused() && !m_pPackage->isInstallationPaused())
        m_shown = TInstallProgress();
    // Done after the test above and before the redraw, so the idle look is drawn with no run
    // attached.
    disconnectFromRun();
    // Must be cleared before updateIdleLook(), which returns at once during a run and would leave
    // the progress bar on the tile.
    m_installing = false;
    updatePackageImageFromPackageStatus();
    updateButtonFromPackageStatus();
    updateIdleLook();
    updateDefaultClientCheckboxFromPackageStatus();
}

// The null signal and slot cut every connection from the run to this tile. Reports already queued
// can still arrive afterwards, so the progress slots also depend on m_installing, directly or
// through the method they call.
void TClientPackageLayoutItem::disconnectFromRun()
{
    if (m_pInstallation)
        disconnect(m_pInstallation, nullptr, this, nullptr);
    if (m_pDownloader)
        disconnect(m_pDownloader, nullptr, this, nullptr);
    m_pInstallation = nullptr;
    m_pDownloader = nullptr;
}

// Shows one phase by its own byte counts and leaves m_shown alone, unlike showPackageProgress().
// The package figures are therefore still there when the phase is over.
void TClientPackageLayoutItem::showProgress(TFileSize done, TFileSize total, const QString& barText)
{
    // A queued report that arrives after the run ended must not overwrite the version again.
    if (!m_installing)
        return;
    const bool pausing = m_pInstallation && m_pInstallation->pauseRequested();
    m_pProgressBar->setMaximum(PROGRESS_BAR_STEPS);
    m_pProgressBar->setValue(progressBarValue(done, total));
    // A requested pause takes the place of the phase's text, while the bar and the byte counts go
    // on moving.
    m_pProgressBar->setFormat(pausing ? tr("Pausing...") : barText);
    m_pSecondLabel->setText(progressMegabytesText(done, total));
    updateProgressBarMenu();
}

void TClientPackageLayoutItem::onScanProgress(TFileSize BytesDone, TFileSize BytesTotal)
{
    // Tested here because showPackageProgress() would draw even after the run has ended.
    if (!m_installing)
        return;
    // The scan's own share is no progress of the package: the bar holds while it checks.
    const int percent = BytesTotal == 0 ? 100 : static_cast<int>(progressBarValue(BytesDone, BytesTotal) / 100);
    // With nothing to scan the percentage is 100, which also keeps a total of 0 out of
    // progressBarValue().
    showPackageProgress(tr("Checking files %1 %").arg(percent));
}

void TClientPackageLayoutItem::onWriteProgress(TFileSize BytesDone, TFileSize BytesTotal)
{
    // Goes through showProgress(), so a write report delivered after the end of the run is dropped
    // there.
    showProgress(BytesDone, BytesTotal, tr("Writing..."));
}

void TClientPackageLayoutItem::onVerificationProgress(TFileSize BytesDone, TFileSize BytesTotal)
{
    // A check that follows a download reports its percentage in the detail line, while a
    // verification run moves the bar itself. If the run is already detached, the pointer is null
    // and the call reaches showProgress(), which ignores it.
    if (m_pInstallation && !m_pInstallation->isVerificationRun()) {
        // The check after a download: everything is in place, the bar stays full.
        const int percent = BytesTotal == 0 ? 100 : static_cast<int>(progressBarValue(BytesDone, BytesTotal) / 100);
        if (m_installing)
            showPackageProgress(tr("Verifying files %1 %").arg(percent));
        return;
    }
    showProgress(BytesDone, BytesTotal, tr("Verifying..."));
}

void TClientPackageLayoutItem::onDownloadProgress(TFileSize BytesDownloaded, TFileSize BytesTotalToDownload,
                                                  TFileSize BytesWritten, TFileSize BytesTotalToWrite)
{
    // The speed counts as 0 when the downloader is already detached, as with a report that arrives
    // late.
    const TFileSize speed = m_pDownloader ? m_pDownloader->downloadedBytesPerSecond() : 0;
    showDownloadProgress(BytesDownloaded, BytesTotalToDownload, BytesWritten, BytesTotalToWrite, speed);
    // Follows the redraw and needs both the downloader and the installation, since the time left
    // comes from one and the reused size from the other.
    if (m_installing && m_pDownloader && m_pInstallation)
        m_pProgressBar->setToolTip(downloadToolTipText(m_pDownloader->timeLeft(), m_pInstallation->reusedSizeInBytes(),
                                                       m_pDownloader->downloadSizeInBytes()));
}

void TClientPackageLayoutItem::showDownloadProgress(TFileSize BytesDownloaded, TFileSize BytesTotalToDownload,
                                                    TFileSize BytesWritten, TFileSize BytesTotalToWrite,
                                                    TFileSize BytesPerSecond)
{
    if (!m_installing)
        return;
    // The bar follows the installation's bytes in place, not the download counts passed in.
    // advanceProgress() combines the new figures with those shown before, and
    // showPackageProgress() then draws the result.
    if (m_pInstallation) {
        TInstallProgress reported;
        reported.bytesInPlace = m_pInstallation->bytesInPlace();
        reported.packageSize = m_pInstallation->packageSizeInBytes();
        reported.targetVersion = m_pInstallation->targetVersion();
        m_shown = advanceProgress(m_shown, reported);
    }
    // The download counts only choose the detail text: 50 of 80 bytes shows speed and time left,
    // 80 of 80 shows "Writing...", and so does a total of 0.
    Q_UNUSED(BytesWritten)
    Q_UNUSED(BytesTotalToWrite)
    if (BytesDownloaded < BytesTotalToDownload)
        showPackageProgress(
            speedAndTimeLeftText(BytesPerSecond, m_pDownloader ? m_pDownloader->timeLeft() : std::nullopt));
    else
        showPackageProgress(tr("Writing..."));
}

} // namespace vessa::launcher
