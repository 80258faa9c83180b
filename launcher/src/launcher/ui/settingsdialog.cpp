// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/ui/settingsdialog.h"

#include "launcher/core/settingschange.h"
#include "launcher/ui/theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace vessa::launcher {

namespace {

// Builds the settings form from a TUserSettings and reads it back on demand. The constructor fills
// the widgets, chooseLocation() replaces the folder shown, and chosenSettings() turns the widgets'
// state into a new TUserSettings. updateLocationHint() feeds that result to
// decideSettingsChange(), so the text under the folder tells what saving would do. Nothing is
// stored here: Save and Cancel only end the dialog, and the settings have to be fetched through
// chosenSettings().
constexpr int MAX_RATE_KIB = 1000 * 1024; // 1000 MiB/s: more than any link a player has

// Stands in m_folderChooser until setFolderChooser() replaces it. A cancelled dialog gives an
// empty string, which chooseLocation() takes as "keep the folder".
QString defaultFolderChooser(QWidget* pParent, const QString& current)
{
    return QFileDialog::getExistingDirectory(pParent, TSettingsDialog::tr("Install games into"), current);
}

} // namespace

// The default location is cleaned once here because chosenSettings() compares it with the field's
// cleaned path as plain text.
TSettingsDialog::TSettingsDialog(const TUserSettings& current, qint64 publisherRateLimit,
                                 const QString& defaultInstallLocation, bool packagesInstalled, QWidget* pParent)
    : QDialog(pParent)
    , m_initial(current)
    , m_publisherRateLimit(publisherRateLimit)
    , m_defaultInstallLocation(QDir::cleanPath(defaultInstallLocation))
    , m_packagesInstalled(packagesInstalled)
    , m_folderChooser(defaultFolderChooser)
{
    setWindowTitle(tr("Settings"));
    setObjectName(QStringLiteral("settingsDialog"));
    setStyleSheet(themedDialogStyleSheet());
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    auto* pHeading = new QLabel(tr("Settings"));
    // The theme's style sheet selects labels by these dynamic properties, heading="true" here and
    // hint="true" below. They are set before the label is first styled; a later change would need
    // the label styled again.
    pHeading->setProperty("heading", true);

    // Download rate limit, in KiB/s; 0 shows as "No limit".
    m_pRateLimit = new QSpinBox();
    // The special text "No limit" appears at the box's minimum, so the range has to start at 0.
    m_pRateLimit->setRange(0, MAX_RATE_KIB);
    m_pRateLimit->setSingleStep(256);
    m_pRateLimit->setSpecialValueText(tr("No limit"));
    m_pRateLimit->setSuffix(tr(" KiB/s"));
    m_pRateLimit->setAccelerated(true);
    // Capped while still a qint64, so a huge limit cannot overflow the cast to int. Anything above
    // 1024000 KiB/s shows as 1024000.
    m_pRateLimit->setValue(static_cast<int>(
        std::min<qint64>(MAX_RATE_KIB, shownKibPerSecond(effectiveDownloadRateLimit(current, publisherRateLimit)))));
    m_pRateLimit->setAccessibleName(tr("Download limit"));

    // Install location: shown, changed through a folder dialog.
    m_pLocation = new QLineEdit(current.installLocation.isEmpty() ? m_defaultInstallLocation : current.installLocation);
    // Typing cannot change the path, so a new folder comes in through chooseLocation(), which also
    // refreshes the hint.
    m_pLocation->setReadOnly(true);
    m_pLocation->setMinimumWidth(320);
    m_pLocation->setAccessibleName(tr("Install location"));
    m_pLocationButton = new QPushButton(packagesInstalled ? tr("Move...") : tr("Change..."));
    m_pLocationButton->setAccessibleName(packagesInstalled ? tr("Move the installed games")
                                                           : tr("Change the install location"));
    connect(m_pLocationButton, &QPushButton::clicked, this, &TSettingsDialog::chooseLocation);
    auto* pLocationRow = new QHBoxLayout();
    pLocationRow->addWidget(m_pLocation, 1);
    pLocationRow->addWidget(m_pLocationButton);
    m_pLocationHint = new QLabel();
    m_pLocationHint->setProperty("hint", true);
    m_pLocationHint->setWordWrap(true);

    m_pUsageReporting = new QCheckBox(tr("Send usage statistics and a hardware survey"));
    m_pUsageReporting->setChecked(isUsageReportingAllowed(current.usageReporting));
    auto* pUsageHint = new QLabel(tr("Helps us see which computers the game runs on and where a first start stops. "
                                     "Nothing is sent while this is off."));
    pUsageHint->setProperty("hint", true);
    pUsageHint->setWordWrap(true);

    m_pLanguage = new QComboBox();
    // The item data, not the visible name, is what chosenSettings() stores; an empty string means
    // the system language.
    m_pLanguage->addItem(tr("System language"), QString());
    // Each language in its own name, so a player who cannot read the current one finds theirs.
    m_pLanguage->addItem(QStringLiteral("English"), QStringLiteral("en"));
    m_pLanguage->addItem(QStringLiteral("Deutsch"), QStringLiteral("de"));
    // findData() gives -1 for a language that is not in the list, and max() turns that into entry
    // 0. "de" selects entry 2, while "fr" would select "System language" and be saved as an empty
    // string.
    m_pLanguage->setCurrentIndex(std::max(0, m_pLanguage->findData(current.language)));
    m_pLanguage->setAccessibleName(tr("Language"));
    m_pLanguageHint = new QLabel(tr("A new language shows from the next start."));
    m_pLanguageHint->setProperty("hint", true);

    auto* pForm = new QFormLayout();
    pForm->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    pForm->setHorizontalSpacing(12);
    pForm->setVerticalSpacing(8);
    auto* pRateLabel = new QLabel(tr("Download limit:"));
    pRateLabel->setBuddy(m_pRateLimit);
    pForm->addRow(pRateLabel, m_pRateLimit);
    auto* pLocationLabel = new QLabel(tr("Install location:"));
    pLocationLabel->setBuddy(m_pLocation);
    pForm->addRow(pLocationLabel, pLocationRow);
    pForm->addRow(QString(), m_pLocationHint);
    auto* pUsageLabel = new QLabel(tr("Usage reporting:"));
    pUsageLabel->setBuddy(m_pUsageReporting);
    pForm->addRow(pUsageLabel, m_pUsageReporting);
    pForm->addRow(QString(), pUsageHint);
    auto* pLanguageLabel = new QLabel(tr("Language:"));
    pLanguageLabel->setBuddy(m_pLanguage);
    pForm->addRow(pLanguageLabel, m_pLanguage);
    pForm->addRow(QString(), m_pLanguageHint);

    m_pButtons = new QDialogButtonBox();
    QPushButton* pSave = m_pButtons->addButton(tr("Save"), QDialogButtonBox::AcceptRole);
    m_pButtons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
    connect(m_pButtons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_pButtons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // The widgets above were created without a parent. Adding them to a layout that belongs to the
    // dialog makes them its children, which also settles who deletes them.
    auto* pLayout = new QVBoxLayout(this);
    pLayout->setContentsMargins(20, 16, 20, 16);
    pLayout->setSpacing(12);
    pLayout->addWidget(pHeading);
    pLayout->addLayout(pForm);
    pLayout->addStretch(1);
    pLayout->addWidget(m_pButtons);

    // Tab order can only be set between widgets of the same window, so this comes after the layout
    // is filled. Each call places the second widget behind the first, hence the chain from top to
    // bottom.
    setTabOrder(m_pRateLimit, m_pLocation);
    setTabOrder(m_pLocation, m_pLocationButton);
    setTabOrder(m_pLocationButton, m_pUsageReporting);
    setTabOrder(m_pUsageReporting, m_pLanguage);
    // Enter saves from any field. Set once the button is the dialog's: a default set before is
    // lost as soon as Tab passes the folder button.
    m_pLocationButton->setAutoDefault(false);
    pSave->setDefault(true);
    m_pRateLimit->setFocus(Qt::OtherFocusReason);
    // Has to come last: it calls chosenSettings(), which reads the rate box, the folder field, the
    // check box and the language list.
    updateLocationHint();
}

void TSettingsDialog::chooseLocation()
{
    // Calling an empty std::function would throw, so a missing chooser counts as a cancelled
    // choice.
    const QString chosen = m_folderChooser ? m_folderChooser(this, m_pLocation->text()) : QString();
    if (chosen.isEmpty())
        return;
    m_pLocation->setText(QDir::cleanPath(chosen));
    updateLocationHint();
}

void TSettingsDialog::updateLocationHint()
{
    // Compared with the settings the dialog was opened with, not with the folder shown before, so
    // trying several folders in a row still describes the one change that saving would make.
    const TSettingsChange change =
        decideSettingsChange(m_initial, chosenSettings(), m_defaultInstallLocation, m_packagesInstalled);
    // There is no default case: a new enum value without its own case would leave the previous
    // hint standing.
    switch (change.location) {
    case EInstallLocationChange::None:
        m_pLocationHint->setText(m_packagesInstalled ? tr("Installed games stay where they are.")
                                                     : tr("Games you install go into this folder."));
        break;
    case EInstallLocationChange::Store:
        m_pLocationHint->setText(tr("Games you install go into the new folder."));
        break;
    case EInstallLocationChange::Move:
        m_pLocationHint->setText(tr("On saving, the installed games are copied into the new folder and checked; "
                                    "only then is the old copy removed."));
        break;
    // The refusal is only displayed; Save stays enabled, so whoever applies the settings has to
    // deal with this case too.
    case EInstallLocationChange::Refuse:
        m_pLocationHint->setText(change.refusalReason);
        break;
    }
}

TUserSettings TSettingsDialog::chosenSettings() const
{
    // Starting from a copy carries over any setting that has no field in this dialog.
    TUserSettings settings = m_initial;
    // The box may show a capped number, so the stored limit and the publisher's limit are passed
    // along with it.
    settings.downloadRateLimit =
        chosenDownloadRateLimit(m_initial.downloadRateLimit, m_publisherRateLimit, m_pRateLimit->value());
    // The constructor shows a stored location as it is, so it is cleaned here. With the default
    // "/games", a stored "/games/" becomes "/games", matches, and is returned as an empty string.
    const QString location = QDir::cleanPath(m_pLocation->text());
    // The default folder stays "the default" (it follows the launcher's data folder).
    settings.installLocation = location == m_defaultInstallLocation ? QString() : location;
    // The player saw the choice: left unticked is an answer too.
    settings.usageReporting = m_pUsageReporting->isChecked() ? EUsageReporting::On : EUsageReporting::Off;
    settings.language = m_pLanguage->currentData().toString();
    return settings;
}

} // namespace vessa::launcher
