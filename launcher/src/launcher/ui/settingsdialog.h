// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The player's settings, opened from the main window: download rate limit, install location,
// usage reporting and language. The dialog only edits a TUserSettings; what a change means (store,
// move the installed games, refuse) is decideSettingsChange()'s, applied by the application.

#include "launcher/config/usersettings.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace vessa::launcher {

class TSettingsDialog : public QDialog
{
    Q_OBJECT

public:
    // Asks for a folder, starting at `current`; an empty answer keeps the folder. A file dialog by
    // default; tests answer without one.
    using TFolderChooser = std::function<QString(QWidget* pParent, const QString& current)>;

    // `publisherRateLimit`: the launchersettings.ini limit in force while the player set none.
    // `defaultInstallLocation`: where packages go while the player chose no folder.
    // `packagesInstalled`: whether a new folder means moving installed games.
    TSettingsDialog(const TUserSettings& current, qint64 publisherRateLimit, const QString& defaultInstallLocation,
                    bool packagesInstalled, QWidget* pParent = nullptr);

    void setFolderChooser(TFolderChooser chooser) { m_folderChooser = std::move(chooser); }

    // The settings as the dialog shows them now.
    TUserSettings chosenSettings() const;

    // For tests and screenshots.
    QSpinBox* rateLimitBox() const { return m_pRateLimit; }
    QLineEdit* locationField() const { return m_pLocation; }
    QPushButton* locationButton() const { return m_pLocationButton; }
    QLabel* locationHint() const { return m_pLocationHint; }
    QCheckBox* usageReportingBox() const { return m_pUsageReporting; }
    QComboBox* languageBox() const { return m_pLanguage; }
    QDialogButtonBox* buttons() const { return m_pButtons; }

private:
    void chooseLocation();
    void updateLocationHint();

    TUserSettings m_initial;
    qint64 m_publisherRateLimit = 0;
    QString m_defaultInstallLocation;
    bool m_packagesInstalled = false;
    TFolderChooser m_folderChooser;

    QSpinBox* m_pRateLimit = nullptr;
    QLineEdit* m_pLocation = nullptr;
    QPushButton* m_pLocationButton = nullptr;
    QLabel* m_pLocationHint = nullptr;
    QCheckBox* m_pUsageReporting = nullptr;
    QComboBox* m_pLanguage = nullptr;
    QLabel* m_pLanguageHint = nullptr;
    QDialogButtonBox* m_pButtons = nullptr;
};

} // namespace vessa::launcher
