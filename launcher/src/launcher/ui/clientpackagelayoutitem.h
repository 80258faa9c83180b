// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The tile of one client package in the main window's grid: picture, action button (download,
// update or play), progress bar during an installation, name, version or progress text and the
// "Default Client" check box. Everything it shows is derived from the package on each update.
//
// While an installation or update runs, the bar shows the package's bytes in place over its size
// as a percentage that never goes back (TInstallProgress), the size line the same in megabytes,
// and a line below it the speed and the time left. The pause button beside the bar (and the bar's
// right-click menu) offers "Pause" (pauseClicked); a package whose installation is paused, in this
// run of the launcher or an earlier one, keeps the bar where it stood with "Paused", and the
// button, the menu or a click on the bar offers "Resume" (resumeClicked). Before a package is
// installed, the Download button's tool tip and the size line tell the download size and the
// free space of the disk, and say so when it would not fit.

#include "launcher/config/package.h"
#include "launcher/install/freespace.h"
#include "launcher/install/installprogress.h"
#include "launcher/ui/packageprogress.h"
#include "shared/types.h"

#include <QPointer>
#include <QString>
#include <QVBoxLayout>

#include <memory>

class QCheckBox;
class QGroupBox;
class QLabel;
class QContextProgressBar;
class QContextPushButton;
class QToolButton;

namespace vessa::launcher {

class TPackageFileDownloader;
class TPackageInstallation;

class TClientPackageLayoutItem : public QVBoxLayout
{
    Q_OBJECT

public:
    // The tile's widgets have no parent until the tile is put into a widget's layout.
    TClientPackageLayoutItem(const std::shared_ptr<TPackage>& package, bool showPackageName);
    ~TClientPackageLayoutItem() override;

    // Checks or unchecks the box if its state differs; a change emits defaultChanged.
    void setDefaultClientPackage(bool isDefault);
    QString formatDownloadSpeed(unsigned long long bytesPerSecond) const;

    // Status word of the button's picture set ("Red", "Blue", "Orange", "Green") and of its icon
    // ("", "Download", "Update", "Play") for a status.
    static QString buttonColourWord(EPackageStatus status);
    static QString buttonIconWord(EPackageStatus status);
    // The entry of the button's menu that asks for the package's removal.
    static QString uninstallEntryText();
    // ":/images/launcher/DidorurLogo_<variant>[_disabled].png" for the package as it is now.
    QString picturePath() const;

    const std::shared_ptr<TPackage>& package() const { return m_pPackage; }
    QCheckBox* defaultCheckBox() const { return m_pDefaultCheckBox; }
    QLabel* pictureLabel() const { return m_pPictureLabel; }
    // Null unless names are shown.
    QLabel* nameLabel() const { return m_pNameLabel; }
    QLabel* secondLabel() const { return m_pSecondLabel; }
    QContextPushButton* actionButton() const { return m_pActionButton; }
    QContextProgressBar* progressBar() const { return m_pProgressBar; }
    QGroupBox* frame() const { return m_pFrame; }
    // Beside the bar: pause while a pausable run installs, resume while paused.
    QToolButton* pauseButton() const { return m_pPauseButton; }
    // Speed and time left while downloading, what the run does otherwise.
    QLabel* detailLabel() const { return m_pDetailLabel; }
    bool isInstalling() const { return m_installing; }

    // The folder the package installs into and where its free space comes from; the estimate
    // before installing is shown once this is set.
    void setInstallationFolder(const QString& folder, TFreeSpaceSource freeSpace = systemFreeSpace);
    // What installing the package needs now (sizes from its document, free space of its folder).
    TInstallEstimate installEstimate() const;

signals:
    void defaultChanged(std::shared_ptr<vessa::launcher::TPackage> pPackage, bool IsDefault);
    void buttonClicked(std::shared_ptr<vessa::launcher::TPackage> pPackage);
    void verifyButtonClicked(std::shared_ptr<vessa::launcher::TPackage> pPackage);
    void pauseClicked(std::shared_ptr<vessa::launcher::TPackage> pPackage);
    void resumeClicked(std::shared_ptr<vessa::launcher::TPackage> pPackage);
    // "Uninstall..." from the button's menu, offered whenever something of the package is installed.
    void uninstallClicked(std::shared_ptr<vessa::launcher::TPackage> pPackage);

public slots:
    void onInstallationOrUpdateStarted(const vessa::launcher::TPackageInstallation& InstallationInProgress);
    void onInstallationOrUpdateFinished(const vessa::launcher::TPackageInstallation& InstallationInProgress);
    void onLocalPackageStatusChanged();
    void updatePackageNameAndVersion();
    void updatePackageImageFromPackageStatus();
    void updateButtonFromPackageStatus();
    void updateDefaultClientCheckboxFromPackageStatus();

    // Progress reports of a run (connected by onInstallationOrUpdateStarted).
    void onScanProgress(TFileSize BytesDone, TFileSize BytesTotal);
    void onWriteProgress(TFileSize BytesDone, TFileSize BytesTotal);
    void onVerificationProgress(TFileSize BytesDone, TFileSize BytesTotal);
    void onDownloadProgress(TFileSize BytesDownloaded, TFileSize BytesTotalToDownload, TFileSize BytesWritten,
                            TFileSize BytesTotalToWrite);
    // The downloader's report with a known speed: the speed is shown while bytes are still to be
    // downloaded, "Writing..." and the written share afterwards.
    void showDownloadProgress(TFileSize BytesDownloaded, TFileSize BytesTotalToDownload, TFileSize BytesWritten,
                              TFileSize BytesTotalToWrite, TFileSize BytesPerSecond);

private:
    void showProgress(TFileSize done, TFileSize total, const QString& barText);
    void disconnectFromRun();
    // Bar or button, texts and the bar's menu when no run is being shown: a paused package keeps
    // its bar.
    void updateIdleLook();
    void updateProgressBarMenu();
    // The bar, the size line and the detail line from the progress shown.
    void showPackageProgress(const QString& detail);
    void updatePauseButton();
    void setDetailVisible(bool visible);
    void updateInstallEstimate();
    void onProgressBarEntry(const QString& entry);

    std::shared_ptr<TPackage> m_pPackage;
    QCheckBox* m_pDefaultCheckBox = nullptr;
    QLabel* m_pPictureLabel = nullptr;
    QLabel* m_pNameLabel = nullptr;
    QLabel* m_pSecondLabel = nullptr;
    QContextPushButton* m_pActionButton = nullptr;
    QContextProgressBar* m_pProgressBar = nullptr;
    QGroupBox* m_pFrame = nullptr;
    QToolButton* m_pPauseButton = nullptr;
    QLabel* m_pDetailLabel = nullptr;
    TInstallProgress m_shown;
    QString m_installationFolder;
    TFreeSpaceSource m_freeSpace;
    QString m_picturePath;
    bool m_installing = false;
    // The run and downloader being shown; QPointer because the manager releases a finished run.
    QPointer<TPackageInstallation> m_pInstallation;
    QPointer<TPackageFileDownloader> m_pDownloader;
};

} // namespace vessa::launcher
