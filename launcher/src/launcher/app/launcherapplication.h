// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The launcher's application object and controller: owns the long-lived objects and drives one run
// through loading the main configuration and the package documents, the self-update check, and
// the ready-for-action decision (start a client, show the window, or update without a user).

#include "launcher/core/clientstart.h"
#include "launcher/core/commandlineinterpreter.h"
#include "launcher/core/readyforaction.h"
#include "launcher/config/usersettings.h"
#include "launcher/core/settingschange.h"
#include "launcher/core/splashstatus.h"

#include <QApplication>
#include <QByteArray>
#include <QElapsedTimer>
#include <QPointer>
#include <QNetworkRequest>
#include <QString>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QNetworkAccessManager;
class QSplashScreen;

namespace shared {
class TDownloadPool;
class TTransferRateLimiter;
class TOriginChoice;
} // namespace shared
namespace systemsurvey {
class TSystemSurveyUploader;
}

// Code in vessa::launcher that is included after this header must write `::shared::` for the shared
// library, since this declaration makes `shared::` there name vessa::shared.
namespace vessa::shared {
class TTranslationManager;
}

namespace vessa::launcher {

class TCloudflareCdnTrace;
class TFunnelReporter;
class TInstallationManager;
class TLauncherConfigurationHandler;
class TLauncherFilesystemHelper;
class TLauncherMainWindow;
class TLauncherSelfUpdater;
class TPackage;
class TPackageInstallation;
class TUsageQuestionDialog;

enum class ESplashScreenImage : int
{
    Default = 0,
    UpdatingLauncher = 1,
    LaunchingClient = 2,
};

// The resource picture of a splash screen; unknown values give the Default picture.
QString splashScreenResource(ESplashScreenImage image);

// What tests and tools change about the launcher's surroundings. Empty members keep the defaults.
struct TLauncherApplicationSeams
{
    // The launcher as if run from this file: its folder decides the launcher folder, the settings
    // file and the text catalogue, and the self-update restart starts it.
    QString executableFilePath;
    // Starts clients and the restarted launcher (QProcess::startDetached by default).
    TProcessStarter processStarter;
    // Runs once the QApplication exists, before the launcher reads its folder and settings: a
    // test lays out the launcher folder there, once its server (which needs the application) runs.
    std::function<void()> onApplicationCreated;
    // The player's settings file (userSettingsFilePath() by default).
    QString userSettingsFilePath;
};

class TLauncherApplication : public QApplication
{
public:
    // The one application object, set by the constructor; the installation manager and the main
    // window reach the funnel events through it.
    static TLauncherApplication* Instance;

    // Reads the settings and the command line and wires everything; shows nothing and starts no
    // transfer.
    TLauncherApplication(int& argc, char** argv);
    TLauncherApplication(int& argc, char** argv, TLauncherApplicationSeams seams);
    ~TLauncherApplication() override;

    // Downloads the main configuration (or restores its backup) and starts the splash delay.
    void startLoadingMainLauncherConfiguration();
    void showWaitSplashScreen(ESplashScreenImage image);

    // Starts the package's executable detached in its own folder and ends the launcher (0), or ends
    // it with 1 when the process cannot start. A package without an executable starts nothing and
    // shows the main window instead.
    void startPackageAndExit(const std::shared_ptr<TPackage>& pPackage);
    QString getSettingsPath(const std::shared_ptr<TPackage>& pPackage) const;
    int readGraphicsAPISetting(const QString& path) const;

    void sendFunnelEvent(const QString& step, const QString& firstTimeKey);
    void sendFunnelRequest(const QNetworkRequest& request, const QByteArray& body, const QString& step,
                           int retriesLeft);

    void showUserInterface();
    void submitSystemSurvey();

    // The ready-for-action decision and its follow-ups.
    void onLauncherReadyForAction();
    void onInstalledPackagesReady();
    void onClientStartOrInstallTriggeredFromUI(const std::shared_ptr<TPackage>& pPackage);
    void onClientVerifyTriggeredFromUI(const std::shared_ptr<TPackage>& pPackage);
    void onClientPauseTriggeredFromUI(const std::shared_ptr<TPackage>& pPackage);
    void onClientResumeTriggeredFromUI(const std::shared_ptr<TPackage>& pPackage);
    void onDefaultClientChangedFromUI(const std::shared_ptr<TPackage>& pPackage, bool isDefault);

    // Another launcher of this user was started and asks this one to come forward: the main
    // window is shown (restored when minimised) and raised; before the launcher has a window (its
    // configuration still loading) the request is kept and the window shown once it is ready
    // instead of the default client being started.
    void onShowWindowRequested();
    // "Uninstall..." from a tile: asks for confirmation (folder and size), then removes the package.
    void onClientUninstallTriggeredFromUI(const std::shared_ptr<TPackage>& pPackage);
    // Moves every installed package into `packagesRoot` and installs there from now on; the old
    // copies stay in use when it fails. Returns the reason, empty on success.
    QString moveInstallations(const QString& packagesRoot);
    // The first-launch option, or a plain start on a machine where the launcher never ran.
    bool isFirstLaunch() const;
    // The player's settings as read at start or last changed.
    const TUserSettings& userSettings() const { return m_userSettings; }
    // Stores the player's new settings and applies what can change while running: the rate limit
    // for downloads that start from now on, and the usage answer. The language takes effect at the
    // next start; a changed install location is the installation engine's to move.
    void changeUserSettings(const TUserSettings& settings);
    bool isUsageReportingAllowed() const;
    // The limit every download of the process runs with now, bytes per second; 0 for none.
    qint64 downloadRateLimit() const;
    // Where packages go while the player chose no folder.
    QString defaultInstallLocation() const;
    // Opens the settings dialog over the window (modal) and applies what the player saved.
    void showSettingsDialog();
    // Applies the settings the player saved: stores them, applies the rate limit, and for a new
    // install location stores it (nothing installed yet), refuses it with a message, or hands the
    // move to the install-location mover; the location is stored once the mover reports success,
    // so a failed move leaves the old folder in use. Returns the decision taken.
    TSettingsChange applySettingsChoice(const TUserSettings& chosen);
    // Moves the installed packages from one folder to another and reports whether they moved.
    using TInstallLocationMover =
        std::function<void(const QString& from, const QString& to, std::function<void(bool moved)> done)>;
    void setInstallLocationMover(TInstallLocationMover mover) { m_installLocationMover = std::move(mover); }

    // The usage question, asked (without blocking anything) while it has no answer; closing it
    // answers no.
    void askUsageReporting();
    void onUsageReportingAnswered(EUsageReporting answer);
    TUsageQuestionDialog* usageQuestion() const;

    // Puts what the start waits for on the splash screen once it waited `waited` (a timer calls
    // it while the splash is up; tests call it with the time they mean).
    void updateSplashStatus(std::chrono::milliseconds waited);
    EStartStage startStage() const { return m_startStage; }

    // Inspection for tests and tools.
    const TCommandLineInterpreter& commandLine() const { return m_commandLineInterpreter; }
    TLauncherMainWindow* mainWindow() const { return m_pMainWindow.get(); }
    TInstallationManager* installationManager() const { return m_pInstallationManager.get(); }
    TLauncherConfigurationHandler* configurationHandler() const { return m_pConfigurationHandler.get(); }
    QSplashScreen* splashScreen() const { return m_pSplashScreen.get(); }
    std::optional<ESplashScreenImage> splashScreenImage() const { return m_splashScreenImage; }

private:
    // Runs `work`; a file error it throws ends in the disk-failure box, like every other one.
    void reportDiskFailures(const std::function<void()>& work);
    void construct();
    void onMainConfigurationLoaded();
    void onMainConfigurationFailedToLoad();
    void onDiskAccessFailed(const QString& errorText);
    void onPackageConfigurationsLoaded();
    void onSelfUpdateFinishedAndRestartRequired();
    void onDelayUntilUIActivityNecessaryReached();
    void onClientLaunchCheck();
    void onInstallationOrUpdateFinished(const TPackageInstallation& installation);
    // Makes the first package the player installed the default client when there is none.
    void applyDefaultRule(const TPackageInstallation& installation);
    // A desktop notification for a run that ended while the window was not in front.
    void noticeRunEnd(const TPackageInstallation& installation);
    void hideSplashScreen();
    // The player's rate limit over the publisher's, for every download that starts from now on.
    void applyDownloadRateLimit();
    // Whether any package of this machine has files in its folder.
    bool anyPackageInstalled() const;
    // Ends the event loop with `code`, also when it has not started yet.
    void endEventLoop(int code);
    std::shared_ptr<TPackage> packageToPatch() const;

    std::shared_ptr<QNetworkAccessManager> m_pNetworkAccessManager;
    std::shared_ptr<::shared::TDownloadPool> m_pDownloadPool;
    // The setting "downloadRateLimit" for every download of the process; null without a limit.
    std::shared_ptr<::shared::TTransferRateLimiter> m_pRateLimiter;
    // The CDN's site and its mirrors, for every download of the process.
    std::shared_ptr<::shared::TOriginChoice> m_pOrigins;
    std::shared_ptr<TLauncherFilesystemHelper> m_pLauncherFilesystemHelper;
    std::shared_ptr<vessa::shared::TTranslationManager> m_pTranslationManager;
    std::shared_ptr<TCloudflareCdnTrace> m_pCdnTrace;
    std::unique_ptr<TLauncherConfigurationHandler> m_pConfigurationHandler;
    std::unique_ptr<TLauncherSelfUpdater> m_pSelfUpdater;
    std::unique_ptr<TInstallationManager> m_pInstallationManager;
    std::unique_ptr<systemsurvey::TSystemSurveyUploader> m_pSurveyUploader;
    std::unique_ptr<TLauncherMainWindow> m_pMainWindow;
    std::unique_ptr<QSplashScreen> m_pSplashScreen;
    TCommandLineInterpreter m_commandLineInterpreter;
    QTimer m_splashDelayTimer;
    QTimer m_clientLaunchCheckTimer;
    QString m_accountGroupKey;

    TLauncherApplicationSeams m_seams;
    TUserSettings m_userSettings;
    TInstallLocationMover m_installLocationMover;
    QPointer<TUsageQuestionDialog> m_pUsageQuestion;
    EStartStage m_startStage = EStartStage::MainConfiguration;
    QElapsedTimer m_startStageClock;
    QTimer m_splashStatusTimer;
    QString m_splashStatus;
    std::unique_ptr<TFunnelReporter> m_pFunnelReporter;
    // Packages updated because of their forced-update marker; the marker goes once the run succeeded.
    std::vector<std::shared_ptr<TPackage>> m_forcedUpdates;
    std::optional<ESplashScreenImage> m_splashScreenImage;
    std::optional<int> m_requestedExitCode;
    // Sampled before this run created anything: a launcher that has never run has no data folder.
    bool m_writableFolderExisted = true;
    bool m_showWindowRequested = false;
    // The status a package had when the player asked for its installation, by package name, for
    // the default rule when the run ends.
    std::map<QString, EPackageStatus> m_statusBeforeRun;
};

} // namespace vessa::launcher
