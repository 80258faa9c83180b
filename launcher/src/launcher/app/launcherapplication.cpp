// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/config/configurationfailure.h"
#include "launcher/config/launcherconfigurationhandler.h"
#include "launcher/config/launcherconfigurationreader.h"
#include "launcher/config/launcherfilesystemhelper.h"
#include "launcher/config/launchersettings.h"
#include "launcher/config/package.h"
#include "launcher/core/funnelreporter.h"
#include "launcher/core/runnotice.h"
#include "launcher/install/installationmanager.h"
#include "launcher/install/launcherselfupdater.h"
#include "launcher/install/packageinstallation.h"
#include "launcher/network/cloudflarecdntrace.h"
#include "launcher/ui/desktopnotification.h"
#include "launcher/ui/launchermainwindow.h"
#include "launcher/ui/uninstallconfirmation.h"
#include "launcher/ui/settingsdialog.h"
#include "launcher/ui/theme.h"
#include "launcher/ui/usagequestiondialog.h"
#include "launcherresources.h"
#include "shared/downloadpool.h"
#include "shared/jsondocumenthttppostsender.h"
#include "shared/launcherutils.h"
#include "shared/originchoice.h"
#include "shared/systemproxy.h"
#include "shared/transferratelimiter.h"
#include "systemsurvey/systemsurveyasjsondocumentcreator.h"
#include "systemsurvey/systemsurveyuploader.h"

// Last: both declare vessa::shared, after which `shared::` inside vessa::launcher means that one.
#include "launcher/app/launcherapplication.h"

#include "launcher/config/configurationfailure.h"
#include "launcher/ui/translationmanager.h"

#include <QAbstractButton>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QPixmap>
#include <QSplashScreen>
#include <QThread>

#include <algorithm>
#include <stdexcept>

namespace vessa::launcher {

namespace {

// Drives the launcher from start to exit as a chain of Qt signals. Construction wires the parts;
// loading the main configuration leads to the package documents, these to the self-update check,
// and that to the point where the installation manager is created and either the window appears or
// a client is started. The decisions are taken by functions that get plain facts, and the code
// here gathers the facts and carries out the answers. Failures of the start end in a message box
// and exit code 1. A set m_requestedExitCode means the run is ending.
constexpr std::chrono::milliseconds CLIENT_LAUNCH_CHECK_INTERVAL{200};
constexpr int CONFIGURATION_POOL_LIMIT = 6;

// Names for the log, not for the player. There is no default case, so a compiler can warn about a
// status added later; a value outside the enumeration is logged as its number.
QString statusText(EPackageStatus status)
{
    switch (status) {
    case EPackageStatus::Undetermined:
        return QStringLiteral("Undetermined");
    case EPackageStatus::NotInstalled:
        return QStringLiteral("NotInstalled");
    case EPackageStatus::PartiallyInstalled:
        return QStringLiteral("PartiallyInstalled");
    case EPackageStatus::UpdateAvailable:
        return QStringLiteral("UpdateAvailable");
    case EPackageStatus::UpToDate:
        return QStringLiteral("UpToDate");
    }
    return QString::number(static_cast<int>(status));
}

} // namespace

// Set during construction and cleared by the destructor. The static funnel senders reach the
// application through it, as they belong to classes and not to one object.
TLauncherApplication* TLauncherApplication::Instance = nullptr;

// Default leaves the switch and shares the last return, so an image without a case of its own gets
// the general logo.
QString splashScreenResource(ESplashScreenImage image)
{
    switch (image) {
    case ESplashScreenImage::UpdatingLauncher:
        return QStringLiteral(":/images/launcher/LauncherLogo_UpdatingLauncher.png");
    case ESplashScreenImage::LaunchingClient:
        return QStringLiteral(":/images/launcher/DidorurLogo_LaunchingClient.png");
    case ESplashScreenImage::Default:
        break;
    }
    return QStringLiteral(":/images/launcher/LauncherLogo_QT.png");
}

TLauncherApplication::TLauncherApplication(int& argc, char** argv)
    : TLauncherApplication(argc, argv, TLauncherApplicationSeams())
{}

TLauncherApplication::TLauncherApplication(int& argc, char** argv, TLauncherApplicationSeams seams)
    : QApplication(argc, argv)
    , m_seams(std::move(seams))
{
    construct();
}

// The order in here matters: resources come first, the launcher's settings before the pool is
// tuned with them, and the application's names before anything is looked up in the player's
// folders.
void TLauncherApplication::construct()
{
    initLauncherResources();
    if (m_seams.onApplicationCreated)
        m_seams.onApplicationCreated();
    // What the caller left empty is filled with the real thing: this program's own path, and the
    // default way of starting a process. Values the caller did set stay.
    if (m_seams.executableFilePath.isEmpty())
        m_seams.executableFilePath = QCoreApplication::applicationFilePath();
    if (!m_seams.processStarter)
        m_seams.processStarter = defaultProcessStarter();

    m_pNetworkAccessManager = std::make_shared<QNetworkAccessManager>();
    ::shared::UseSystemProxy(*m_pNetworkAccessManager);
    // This one pool is shared by the configuration handler, the CDN trace and the main window, so
    // they share its limit, retry policy, mirrors and transfer rate as well.
    m_pDownloadPool = std::make_shared<::shared::TDownloadPool>(
        CONFIGURATION_POOL_LIMIT, std::make_shared<::shared::QNetworkAccessManagerWrapper>(m_pNetworkAccessManager),
        nullptr, true);
    // Documents may come packed with gzip; the pool unpacks them within each document's limit.
    m_pDownloadPool->SetDecodesContentEncoding(true);

    m_pLauncherFilesystemHelper = std::make_shared<TLauncherFilesystemHelper>(m_seams.executableFilePath);
    const auto& settings = m_pLauncherFilesystemHelper->launcherSettings();
    m_pDownloadPool->SetMinimumTransferRate(settings->minimumTransferRate(), settings->minimumTransferRateWindow());
    m_pDownloadPool->SetRetryPolicy(settings->retryPolicy());
    // Mirrors serve the same paths as the main configuration's site; the configuration may add more.
    const QUrl site = ::shared::SiteRootOf(settings->configurationUrl());
    // The site of the main configuration heads the list of origins. Without a site m_pOrigins
    // stays null, and code that adds mirrors later has to test for that.
    if (!site.isEmpty()) {
        m_pOrigins = std::make_shared<::shared::TOriginChoice>(QList<QUrl>{site} + settings->mirrors());
        m_pDownloadPool->SetOrigins(m_pOrigins);
    }
    // Found from the executable's folder and not from the current directory, so it does not matter
    // where the launcher is started from.
    m_pTranslationManager = std::make_shared<vessa::shared::TTranslationManager>(
        vessa::shared::TTranslationManager::catalogueDirectoryForExecutableDirectory(
            QFileInfo(m_seams.executableFilePath).absolutePath()));

    m_pCdnTrace =
        std::make_shared<TCloudflareCdnTrace>(settings->cdnDiagnosticsTraceUrl(), m_pDownloadPool, settings->retries(),
                                              settings->configurationTransportTimeOut(), nullptr,
                                              settings->maximumDownloadSize(TLauncherSettings::EDownload::CdnTrace));

    m_pConfigurationHandler =
        std::make_unique<TLauncherConfigurationHandler>(m_pDownloadPool, m_pLauncherFilesystemHelper);
    m_pSelfUpdater = std::make_unique<TLauncherSelfUpdater>(m_pNetworkAccessManager, m_pLauncherFilesystemHelper);

    Instance = this;

    ::shared::TLauncherUtils::setIpV4Mode(settings->ipV4Mode());
    ::shared::TLauncherUtils::setIpV4ProbeTargets(settings->ipV4ProbePrimary(), settings->ipV4ProbeSecondary());

    // The folders of the player's data are derived from these names, so they must be set before
    // the two lookups below. Changing them later would make existing settings look as if they did
    // not exist.
    setApplicationName(QStringLiteral("Didorur Online"));
    setApplicationDisplayName(QStringLiteral("Didorur Online"));
    setOrganizationName(QStringLiteral("Vaderiz GmbH"));
    setOrganizationDomain(QStringLiteral("vaderiz.example"));
    // Before the logger or anything else makes the folder: its absence marks a first start.
    m_writableFolderExisted = QFileInfo(m_pLauncherFilesystemHelper->getWritableBaseDirectory().path()).isDir();

    // The player's own settings; the names above decide where they are kept.
    m_userSettings = loadUserSettingsFile(m_seams.userSettingsFilePath);
    // At this point the limit reaches the pool alone. The installation manager does not exist yet
    // and is handed the same limiter when it is created.
    applyDownloadRateLimit();
    // The games go to the player's install location; empty keeps the default below the data folder.
    m_pLauncherFilesystemHelper->setPackagesRoot(m_userSettings.installLocation);
    // A saved new location with games installed moves them: copied, checked against their package
    // documents, and only then removed from the old folder; a failure leaves them in use there.
    m_installLocationMover = [this](const QString& from, const QString& to, std::function<void(bool)> done) {
        qInfo() << "Moving the installed games from" << from << "to" << to;
        // An empty text means success; anything else is the explanation shown to the player.
        const QString error = moveInstallations(to);
        if (!error.isEmpty()) {
            QMessageBox box(QMessageBox::Warning,
                            QCoreApplication::translate("vessa::launcher::TLauncherApplication", "Games not moved"),
                            QCoreApplication::translate("vessa::launcher::TLauncherApplication",
                                                        "The games stay in %1 and are played from there.\n\n%2")
                                .arg(QDir::toNativeSeparators(from), error),
                            QMessageBox::Ok, m_pMainWindow.get());
            // Paths and error texts are shown literally, so characters such as "<" or "&" in a
            // folder name are not taken for markup.
            box.setTextFormat(Qt::PlainText);
            box.exec();
        }
        // Reported after the player has closed the box. The caller stores the new location on
        // success, so this must be called on both outcomes.
        done(error.isEmpty());
    };
    // Done before any window is created, so their texts come up translated. A language chosen
    // later applies from the next start.
    const QString language = chooseCatalogueLanguage(m_userSettings.language, QLocale::system());
    if (!m_pTranslationManager->loadTranslation(language))
        qInfo() << "No text catalogue for" << language << "found; the texts stay English.";

    // The splash screen appears when loading takes longer than this interval; a quicker start goes
    // by without one.
    m_splashDelayTimer.setSingleShot(true);
    m_splashDelayTimer.setInterval(settings->waitNotificationTimeout());
    connect(&m_splashDelayTimer, &QTimer::timeout, this, &TLauncherApplication::onDelayUntilUIActivityNecessaryReached);

    m_pFunnelReporter = std::make_unique<TFunnelReporter>(m_pNetworkAccessManager);
    // Static senders outlive the object, so they capture nothing and ask Instance at each event.
    // An event that comes after the application is gone is dropped.
    TInstallationManager::setFunnelEventSender([](const QString& step, const QString& key) {
        if (Instance)
            Instance->sendFunnelEvent(step, key);
    });
    TLauncherMainWindow::setFunnelEventSender([](const QString& step, const QString& key) {
        if (Instance)
            Instance->sendFunnelEvent(step, key);
    });

    // Ticks often enough for the waiting text to change on time; updateSplashStatus leaves the
    // screen alone while the text stays the same.
    m_splashStatusTimer.setInterval(std::chrono::milliseconds(250));
    connect(&m_splashStatusTimer, &QTimer::timeout, this,
            [this] { updateSplashStatus(std::chrono::milliseconds(m_startStageClock.elapsed())); });

    // The handler stops this timer at its first tick, so the launcher ends about 200 ms after a
    // client was started. Until then isActive() tells other code that a client is on its way.
    m_clientLaunchCheckTimer.setSingleShot(false);
    m_clientLaunchCheckTimer.setInterval(CLIENT_LAUNCH_CHECK_INTERVAL);
    connect(&m_clientLaunchCheckTimer, &QTimer::timeout, this, &TLauncherApplication::onClientLaunchCheck);

    connect(m_pConfigurationHandler.get(), &TLauncherConfigurationHandler::mainConfigurationLoaded, this,
            &TLauncherApplication::onMainConfigurationLoaded);
    connect(m_pConfigurationHandler.get(), &TLauncherConfigurationHandler::mainConfigurationDownloadFailed, this,
            &TLauncherApplication::onMainConfigurationFailedToLoad);
    connect(m_pConfigurationHandler.get(), &TLauncherConfigurationHandler::diskAccessFailed, this,
            &TLauncherApplication::onDiskAccessFailed);
    connect(m_pConfigurationHandler.get(), &TLauncherConfigurationHandler::packageConfigurationDownloadsFinished, this,
            &TLauncherApplication::onPackageConfigurationsLoaded);
    connect(m_pSelfUpdater.get(), &TLauncherSelfUpdater::updateDownloadFinishedAndRestartRequired, this,
            &TLauncherApplication::onSelfUpdateFinishedAndRestartRequired);
    // A failed self-update does not keep the player from the games: the start goes on with the
    // launcher that is running.
    connect(m_pSelfUpdater.get(), &TLauncherSelfUpdater::updateFailed, this,
            &TLauncherApplication::onLauncherReadyForAction);
    connect(m_pSelfUpdater.get(), &TLauncherSelfUpdater::diskAccessFailed, this,
            &TLauncherApplication::onDiskAccessFailed);

    m_commandLineInterpreter.parseCommandLineArguments(QCoreApplication::arguments());
}

TLauncherApplication::~TLauncherApplication()
{
    // The senders are removed first, so that nothing destroyed below can still send an event
    // through this object.
    TInstallationManager::setFunnelEventSender(nullptr);
    TLauncherMainWindow::setFunnelEventSender(nullptr);
    // The window refers to the installation manager; it goes first.
    m_pMainWindow.reset();
    m_pSplashScreen.reset();
    m_pInstallationManager.reset();
    // Cleared just when it still points here, so destroying an older object does not disconnect a
    // newer one.
    if (Instance == this)
        Instance = nullptr;
}

// Starts the asynchronous part and returns while the download is still running; the handler's
// signals carry on from there. The account group and the stage are set before the request, because
// events and the splash text read them while it is under way.
void TLauncherApplication::startLoadingMainLauncherConfiguration()
{
    qInfo() << "load configuration"
            << " Thread: " << QThread::currentThreadId();
    qInfo() << "Options: first-launch" << m_commandLineInterpreter.isFirstLaunchSet() << "skip-selfupdate"
            << m_commandLineInterpreter.isSkipSelfUpdateSet() << "show-ui"
            << m_commandLineInterpreter.isShowPackageListSet() << "patch"
            << m_commandLineInterpreter.getPathToExecutableToPatch();
    // The account group travels with every funnel event; the application's names decide where its
    // file is. Read here, once the log file takes the records: a player without an account-group
    // file (the ordinary case) sees nothing on the terminal.
    m_accountGroupKey = accountGroupKeyFromSettings(m_pLauncherFilesystemHelper->loadAccountGroupSettings());
    m_pFunnelReporter->setAccountGroupKey(m_accountGroupKey);
    // Stage and clock are set together at each step, so the splash text tells how long the current
    // step has taken and not the whole start.
    m_startStage = EStartStage::MainConfiguration;
    m_startStageClock.start();
    m_pConfigurationHandler->loadMainConfiguration();
    // The configuration may already have failed inside the call (invalid URL) and ended the run.
    if (!m_requestedExitCode)
        m_splashDelayTimer.start();
}

void TLauncherApplication::onMainConfigurationLoaded()
{
    qInfo() << "Main configuration loaded"
            << (m_pConfigurationHandler->isLoadedFromBackup() ? "from the backup" : "from the server")
            << " Thread: " << QThread::currentThreadId();
    m_startStage = EStartStage::PackageDocuments;
    m_startStageClock.start();
    submitSystemSurvey();
    // Mirrors are added before the package documents are requested, so those requests can already
    // use them. Without a site there is no origin list to add to.
    if (const auto& pConfiguration = m_pConfigurationHandler->getMainConfiguration(); pConfiguration && m_pOrigins) {
        for (const QUrl& mirror : pConfiguration->mirrors()) {
            if (m_pOrigins->addOrigin(mirror))
                qInfo() << "Mirror of the CDN:" << mirror;
        }
    }
    m_pConfigurationHandler->loadPackageConfigurationsOfSameArchitectureAndOS();
    m_pLauncherFilesystemHelper->createSymbolicLinkToLauncherExecutable();
}

// Called when the main configuration has arrived and again when the player answers the usage
// question. It sends nothing unless reporting is allowed and the configuration names a valid
// address.
void TLauncherApplication::submitSystemSurvey()
{
    if (!isUsageReportingAllowed()) {
        qInfo() << "submitSystemSurvey: usage reporting is off, no survey sent";
        return;
    }
    const auto& pConfiguration = m_pConfigurationHandler->getMainConfiguration();
    if (!pConfiguration || !pConfiguration->hardwareSurveyUrl().isValid()) {
        qInfo() << "submitSystemSurvey: no survey address, no survey sent";
        return;
    }
    qInfo() << "submitSystemSurvey to" << pConfiguration->hardwareSurveyUrl();
    // Kept in a member for two reasons: the uploader outlives this call, and its presence tells
    // onUsageReportingAnswered that this start's survey has been submitted.
    m_pSurveyUploader = std::make_unique<systemsurvey::TSystemSurveyUploader>(
        pConfiguration->hardwareSurveyUrl(), systemsurvey::CreateSystemSurveyAsJsonDocumentCreator(),
        std::make_shared<::shared::TJsonDocumentHttpPostSender>());
    m_pSurveyUploader->requestsSystemSurveyAndUploadToServer();
}

void TLauncherApplication::onPackageConfigurationsLoaded()
{
    qInfo() << "Package configurations loaded"
            << " Thread: " << QThread::currentThreadId();
    // File access in the update check and the cleanup reports by exception; here it is turned into
    // the same message and exit as a failure that arrives as a signal.
    try {
        // A start with this option goes straight on, so a restart that carries it cannot begin
        // another update and restart in a circle.
        if (m_commandLineInterpreter.isSkipSelfUpdateSet()) {
            qInfo() << "Self-update check skipped (restarted or asked to)";
        } else if (!m_pSelfUpdater->isLauncherToDate(m_pConfigurationHandler->getLauncherConfiguration())) {
            m_pSelfUpdater->startSelfUpdate(m_pConfigurationHandler->getMainConfiguration()->launcherPackage());
            // A self-update that cannot start reports its failure inside the call; the launcher is
            // then already ready for action (it has an installation manager) and needs no splash.
            if (m_pInstallationManager == nullptr && !m_requestedExitCode) {
                m_startStage = EStartStage::LauncherUpdate;
                m_startStageClock.start();
                showWaitSplashScreen(ESplashScreenImage::UpdatingLauncher);
            }
            // The self-updater's signals take over: a finished download restarts the launcher, a
            // failed one goes on to onLauncherReadyForAction.
            return;
        }
        // Reached when the launcher is up to date or the check was skipped, so no update is under
        // way that could need the old files.
        m_pSelfUpdater->cleanupOldLauncherVersion();
    } catch (const std::runtime_error& error) {
        onDiskAccessFailed(QString::fromUtf8(error.what()));
        return;
    }
    onLauncherReadyForAction();
}

void TLauncherApplication::onSelfUpdateFinishedAndRestartRequired()
{
    // The new process is started while this one still runs, and the event loop ends afterwards. A
    // start that fails gives exit code 1, so that a caller can tell it from a normal restart.
    const QString program = m_pLauncherFilesystemHelper->getLauncherExecutablePath();
    const QStringList arguments = restartArguments(QCoreApplication::arguments());
    qInfo() << "Restarting" << program << "with" << arguments << " Thread: " << QThread::currentThreadId();
    const bool started = m_seams.processStarter(program, arguments, QDir::currentPath());
    if (!started)
        qCritical() << "The updated launcher could not be started:" << program;
    endEventLoop(started ? 0 : 1);
}

void TLauncherApplication::showWaitSplashScreen(ESplashScreenImage image)
{
    // An earlier picture is closed and its closing processed first, so two splash screens are not
    // on the display together.
    if (m_pSplashScreen) {
        m_pSplashScreen->close();
        processEvents();
    }
    qInfo() << "Splash screen" << splashScreenResource(image);
    m_pSplashScreen = std::make_unique<QSplashScreen>(QPixmap(splashScreenResource(image)));
    m_splashScreenImage = image;
    m_pSplashScreen->show();
    // updateSplashStatus skips a text equal to the last one. Without clearing it here, a new
    // picture shown in the same stage would stay without text.
    m_splashStatus.clear();
    if (m_startStageClock.isValid())
        updateSplashStatus(std::chrono::milliseconds(m_startStageClock.elapsed()));
    m_splashStatusTimer.start();
    // Paints the picture now. Otherwise it would appear only when control returns to the event
    // loop, which may be after more work has been done.
    processEvents();
    // If the delay were still running, its timeout would later replace this picture with the
    // default one.
    m_splashDelayTimer.stop();
}

void TLauncherApplication::onDelayUntilUIActivityNecessaryReached()
{
    qInfo() << "Still loading after" << m_splashDelayTimer.interval() << "ms: splash screen shown";
    showWaitSplashScreen(ESplashScreenImage::Default);
}

// Called by the timer and when a new picture is shown. Returning on an unchanged text saves a
// repaint at each tick.
void TLauncherApplication::updateSplashStatus(std::chrono::milliseconds waited)
{
    const QString text = splashStatusText(m_startStage, waited);
    if (!m_pSplashScreen || text == m_splashStatus)
        return;
    m_splashStatus = text;
    showSplashStatus(*m_pSplashScreen, text);
}

void TLauncherApplication::hideSplashScreen()
{
    m_splashStatusTimer.stop();
    // Stopped together with the text updates, or a late timeout would put the splash screen on top
    // of the window or message that replaced it.
    m_splashDelayTimer.stop();
    if (m_pSplashScreen)
        m_pSplashScreen->hide();
}

// The one way to end the run with a chosen exit code. It may be called before the event loop is
// running, as a failure during the start can come that early.
void TLauncherApplication::endEventLoop(int code)
{
    // Recorded before anything else, because other code reads it as "the run is ending": no splash
    // delay is started and no update picture is shown.
    m_requestedExitCode = code;
    // Qt's exit() has no effect on a loop that has not started. The queued call below is delivered
    // once the loop runs and ends it then.
    if (QThread::currentThread()->loopLevel() > 0) {
        exit(code);
        return;
    }
    // Not running yet (a failure inside startLoadingMainLauncherConfiguration): end it once it runs.
    QMetaObject::invokeMethod(
        this, [code]() { QCoreApplication::exit(code); }, Qt::QueuedConnection);
}

void TLauncherApplication::onMainConfigurationFailedToLoad()
{
    hideSplashScreen();
    const QString title =
        QCoreApplication::translate("vessa::launcher::TLauncherApplication", "Didorur Online cannot be started");
    // A refusal is a document that arrived but was not accepted; an empty text means it could not
    // be fetched. The first gets a warning with the reason, the second a text chosen by the kind
    // of network error.
    const QString refusal = m_pConfigurationHandler ? m_pConfigurationHandler->mainConfigurationRefusal() : QString();
    // A refused document is not maintenance: the player is told what was refused, as text. The
    // player's own connection is not the publisher's maintenance either: each gets its own advice.
    const QNetworkReply::NetworkError code =
        m_pConfigurationHandler ? m_pConfigurationHandler->lastMainConfigurationError() : QNetworkReply::NoError;
    const QString text =
        refusal.isEmpty()
            ? configurationFailureText(classifyConfigurationFailure(code))
            : QCoreApplication::translate("vessa::launcher::TLauncherApplication",
                                          "The configuration from the update service was refused, so nothing was "
                                          "installed or started.\n\n%1\n\nPlease try again later.")
                  .arg(refusal);
    qCritical() << "Main configuration unavailable:" << text;
    QMessageBox box(refusal.isEmpty() ? QMessageBox::Information : QMessageBox::Warning, title, text,
                    QMessageBox::Close);
    // Qt's own button texts are not in our catalogues.
    box.button(QMessageBox::Close)
        ->setText(QCoreApplication::translate("vessa::launcher::TLauncherApplication", "Close"));
    box.setTextFormat(Qt::PlainText);
    // This box may be the last window. Closing it would then make Qt quit with code 0 before
    // endEventLoop asks for 1.
    box.setAttribute(Qt::WA_QuitOnClose, false);
    box.exec();
    endEventLoop(1);
}

// Wraps work done in slots, because exceptions must not travel through Qt's event loop. A
// std::runtime_error ends the run with the file access message; other exception types pass
// through.
void TLauncherApplication::reportDiskFailures(const std::function<void()>& work)
{
    try {
        work();
    } catch (const std::runtime_error& error) {
        onDiskAccessFailed(QString::fromUtf8(error.what()));
    }
}

// Both the diskAccessFailed signals and the caught exceptions end here. The exit is requested
// after the player has closed the box, so the message can be read first.
void TLauncherApplication::onDiskAccessFailed(const QString& errorText)
{
    hideSplashScreen();
    const QString title =
        QCoreApplication::translate("vessa::launcher::TLauncherApplication", "Didorur Online cannot start");
    const QString text = QCoreApplication::translate("vessa::launcher::TLauncherApplication",
                                                     "A critical error occurred while accessing a file:\n%1\nPlease "
                                                     "reinstall Launcher.")
                             .arg(errorText);
    qCritical() << "File access failed:" << errorText;
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok);
    // The error may quote names from documents: shown as the characters they are.
    box.setTextFormat(Qt::PlainText);
    box.setAttribute(Qt::WA_QuitOnClose, false);
    box.exec();
    endEventLoop(1);
}

// --- client start -------------------------------------------------------------------------------

QString TLauncherApplication::getSettingsPath(const std::shared_ptr<TPackage>& pPackage) const
{
    return clientSettingsPath(m_pInstallationManager->getPackageDirectory(pPackage));
}

int TLauncherApplication::readGraphicsAPISetting(const QString& path) const
{
    return readGraphicsApiSetting(path);
}

// Starts the client and lets the launcher end shortly after. If the package names no executable,
// the launcher stays and makes sure a window is visible; if the process cannot be started, it ends
// with code 1.
void TLauncherApplication::startPackageAndExit(const std::shared_ptr<TPackage>& pPackage)
{
    qInfo() << "startPackageAndExit" << pPackage->packageName() << " Thread: " << QThread::currentThreadId();
    const QString executable = m_pInstallationManager->getPackageExecutable(pPackage);
    QStringList parameters = m_pInstallationManager->getPackageExecutableParameters(pPackage);
    // Only for the log: the start does not depend on the client's graphics setting.
    qInfo() << "Client graphics setting:" << readGraphicsAPISetting(getSettingsPath(pPackage));
    parameters = clientStartParameters(parameters, pPackage->isPatchedDuringThisLauncherExecution());
    if (executable.isEmpty()) {
        // Nothing to start; without a window the player would be left with an invisible launcher.
        qWarning() << "startPackageAndExit: the package document names no executable for" << pPackage->packageName();
        if (!m_pMainWindow || !m_pMainWindow->isVisible())
            showUserInterface();
        return;
    }
    // The client runs in the folder of its executable, so relative paths it uses are resolved
    // there and not where the launcher was started.
    const QString workingDirectory = QFileInfo(executable).absolutePath();
    qInfo() << "Starting" << executable << "with" << parameters << "in" << workingDirectory;
    if (!m_seams.processStarter(executable, parameters, workingDirectory)) {
        qCritical() << "The client could not be started:" << executable;
        endEventLoop(1);
        return;
    }
    // Started before the window closes: from here on the active timer tells onShowWindowRequested
    // and noticeRunEnd that a client is starting.
    m_clientLaunchCheckTimer.start();
    if (m_pMainWindow)
        m_pMainWindow->close();
}

void TLauncherApplication::onClientLaunchCheck()
{
    m_clientLaunchCheckTimer.stop();
    qInfo() << "Client started, the launcher ends";
    endEventLoop(0);
}

// --- funnel ---------------------------------------------------------------------------------------

void TLauncherApplication::sendFunnelEvent(const QString& step, const QString& firstTimeKey)
{
    // Nothing leaves the machine (nor is an identifier made) before the player said yes.
    if (!isUsageReportingAllowed()) {
        qInfo() << "Funnel event" << step << "not sent: usage reporting is off";
        return;
    }
    const auto& pConfiguration = m_pConfigurationHandler->getMainConfiguration();
    // Set again for each event, as the reporter is created before the configuration with the
    // address has arrived.
    m_pFunnelReporter->setFunnelUrl(pConfiguration ? pConfiguration->funnelUrl() : QUrl());
    m_pFunnelReporter->sendFunnelEvent(step, firstTimeKey);
}

void TLauncherApplication::sendFunnelRequest(const QNetworkRequest& request, const QByteArray& body,
                                             const QString& step, int retriesLeft)
{
    m_pFunnelReporter->sendFunnelRequest(request, body, step, retriesLeft);
}

// --- the player's settings -----------------------------------------------------------------------

bool TLauncherApplication::isUsageReportingAllowed() const
{
    // Fully qualified, because the bare name would find this member and not the free function that
    // takes the setting.
    return vessa::launcher::isUsageReportingAllowed(m_userSettings.usageReporting);
}

qint64 TLauncherApplication::downloadRateLimit() const
{
    // Zero stands for "no limit", in which case no limiter exists. applyDownloadRateLimit compares
    // against the same convention.
    return m_pRateLimiter ? m_pRateLimiter->bytesPerSecond() : 0;
}

// Combines the player's choice with the launcher's settings and hands the result to whatever is
// transferring. It runs during construction and again after each change of the player's settings.
void TLauncherApplication::applyDownloadRateLimit()
{
    const qint64 limit = effectiveDownloadRateLimit(
        m_userSettings, m_pLauncherFilesystemHelper->launcherSettings()->downloadRateLimit());
    // A missing limiter counts as 0. With no limit before and none now nothing happens, and an
    // unchanged limit keeps its limiter, so running transfers go on undisturbed.
    if (limit == (m_pRateLimiter ? m_pRateLimiter->bytesPerSecond() : 0))
        return;
    qInfo() << "Download rate limit:" << limit << "bytes per second (0: none)";
    // The pool and the installation manager get the same object, so they draw on one budget
    // together and not on one each. Null takes the limit away.
    m_pRateLimiter = limit > 0 ? std::make_shared<::shared::TTransferRateLimiter>(limit) : nullptr;
    m_pDownloadPool->SetRateLimiter(m_pRateLimiter);
    if (m_pInstallationManager)
        m_pInstallationManager->setTransferRateLimiter(m_pRateLimiter);
}

QString TLauncherApplication::defaultInstallLocation() const
{
    return m_pLauncherFilesystemHelper->getFullPath(
        m_pLauncherFilesystemHelper->getWritableBaseDirectory(),
        m_pLauncherFilesystemHelper->launcherSettings()->packageSubdirectoryName());
}

// Tells the settings code whether a new install location has games to move. Before the main
// configuration is there the answer is no.
bool TLauncherApplication::anyPackageInstalled() const
{
    const auto& pConfiguration = m_pConfigurationHandler->getMainConfiguration();
    if (!pConfiguration)
        return false;
    for (const std::shared_ptr<TPackage>& pPackage : pConfiguration->packagesFilteredByLocalArchitectureAndOS()) {
        const EPackageStatus status = pPackage->localPackageStatus();
        // A partly installed or outdated package counts as well, since its files lie in the
        // install location too. Undetermined does not count.
        if (status != EPackageStatus::NotInstalled && status != EPackageStatus::Undetermined)
            return true;
    }
    return false;
}

TUsageQuestionDialog* TLauncherApplication::usageQuestion() const
{
    return m_pUsageQuestion;
}

void TLauncherApplication::showSettingsDialog()
{
    TSettingsDialog dialog(m_userSettings, m_pLauncherFilesystemHelper->launcherSettings()->downloadRateLimit(),
                           defaultInstallLocation(), anyPackageInstalled(), m_pMainWindow.get());
    // Cancelling leaves the settings and the file they are stored in untouched.
    if (dialog.exec() != QDialog::Accepted)
        return;
    applySettingsChoice(dialog.chosenSettings());
}

// Applies what the dialog returned. Settings other than the location take effect at once; a
// location with games in it is stored after the move has succeeded, and a refused one is explained
// to the player.
TSettingsChange TLauncherApplication::applySettingsChoice(const TUserSettings& chosen)
{
    TSettingsChange change =
        decideSettingsChange(m_userSettings, chosen, defaultInstallLocation(), anyPackageInstalled());
    qInfo() << "Settings saved; install location" << static_cast<int>(change.location) << change.moveFrom
            << change.moveTo;
    // With games in A and B chosen, A is stored here and B follows in the callback. If the move
    // fails or the launcher ends during it, the stored location still names the folder the games
    // are in.
    TUserSettings stored = change.settings;
    if (change.location == EInstallLocationChange::Move) {
        // The new folder is stored only once the games are there.
        stored.installLocation = m_userSettings.installLocation;
    }
    if (change.changed)
        changeUserSettings(stored);
    if (change.languageChanged)
        qInfo() << "Language" << (chosen.language.isEmpty() ? QStringLiteral("of the system") : chosen.language)
                << "from the next start";

    if (change.location == EInstallLocationChange::Refuse) {
        qWarning() << "Install location refused:" << change.refusalReason;
        QMessageBox box(
            QMessageBox::Warning,
            QCoreApplication::translate("vessa::launcher::TLauncherApplication", "Install location not changed"),
            change.refusalReason, QMessageBox::Ok, m_pMainWindow.get());
        box.setTextFormat(Qt::PlainText);
        box.exec();
    } else if (change.location == EInstallLocationChange::Move) {
        if (!m_installLocationMover) {
            qWarning() << "Installed games cannot be moved by this launcher; the install location stays"
                       << change.moveFrom;
            return change;
        }
        // Copied for the callback, which may run after this function has returned and its local
        // variables are gone.
        const QString to = change.settings.installLocation;
        m_installLocationMover(change.moveFrom, change.moveTo, [this, to](bool moved) {
            if (!moved) {
                qWarning() << "Moving the installed games failed; they stay where they were";
                return;
            }
            // Starts from the settings as they are now and replaces the location alone. A copy
            // from before the move could overwrite something the player changed in the meantime.
            TUserSettings settings = m_userSettings;
            settings.installLocation = to;
            changeUserSettings(settings);
        });
    }
    return change;
}

void TLauncherApplication::askUsageReporting()
{
    // One question at a time. The dialog deletes itself when closed, and the guarded pointer is
    // then null again, so a later call may ask anew.
    if (m_pUsageQuestion)
        return;
    // Not modal: the first installation goes on while the question waits for its answer.
    m_pUsageQuestion = new TUsageQuestionDialog(m_pMainWindow.get());
    m_pUsageQuestion->setAttribute(Qt::WA_DeleteOnClose);
    m_pUsageQuestion->setWindowModality(Qt::NonModal);
    connect(m_pUsageQuestion.data(), &TUsageQuestionDialog::answered, this,
            &TLauncherApplication::onUsageReportingAnswered);
    m_pUsageQuestion->show();
}

void TLauncherApplication::onUsageReportingAnswered(EUsageReporting answer)
{
    // Works on a copy of the current settings, so the answer changes one field and keeps the
    // others.
    TUserSettings settings = m_userSettings;
    settings.usageReporting = answer;
    // Must come before the test below, which reads the stored answer through
    // isUsageReportingAllowed.
    changeUserSettings(settings);
    // This start's survey was held back for the answer.
    if (isUsageReportingAllowed() && m_pConfigurationHandler->getMainConfiguration() && !m_pSurveyUploader)
        submitSystemSurvey();
}

// Every later change of the player's settings goes through here, so that memory, the packages
// folder, the file and the rate limit stay in step.
void TLauncherApplication::changeUserSettings(const TUserSettings& settings)
{
    // Kept to find out below whether the usage answer has changed, as the member is overwritten on
    // the next line.
    const TUserSettings previous = m_userSettings;
    m_userSettings = settings;
    // A location stored for the first installation applies at once (a move has set it already).
    m_pLauncherFilesystemHelper->setPackagesRoot(m_userSettings.installLocation);
    // A failed write is logged and no more: the new settings hold for this run, but the next start
    // reads the old ones.
    if (!saveUserSettingsFile(m_userSettings, m_seams.userSettingsFilePath))
        qWarning() << "The player's settings could not be stored in"
                   << (m_seams.userSettingsFilePath.isEmpty() ? userSettingsFilePath() : m_seams.userSettingsFilePath);
    // Reads m_userSettings, so it has to follow the assignment above.
    applyDownloadRateLimit();
    if (previous.usageReporting != settings.usageReporting)
        qInfo() << "Usage reporting" << (isUsageReportingAllowed() ? "on" : "off");
}

// --- ready for action -----------------------------------------------------------------------------

std::shared_ptr<TPackage> TLauncherApplication::packageToPatch() const
{
    // Null means there is nothing to look in yet, no patch was asked for, or, from the lookup
    // below, no package owns the executable. Callers tell the cases apart with
    // isPatchPackageSet().
    if (!m_pInstallationManager || !m_commandLineInterpreter.isPatchPackageSet())
        return nullptr;
    // The command line may hold a relative path. It is resolved against the current directory:
    // "bin/client" given in /games/one becomes /games/one/bin/client.
    const QString path = QFileInfo(m_commandLineInterpreter.getPathToExecutableToPatch()).absoluteFilePath();
    return m_pInstallationManager->getPackageForExecutablePath(path);
}

// The end of the loading phase, reached when the launcher is up to date, when the check was
// skipped and when a self-update failed. It creates the installation manager, gathers the facts
// and carries out the decision. Disk errors on the way end the run.
void TLauncherApplication::onLauncherReadyForAction()
{
    qInfo() << "onLauncherReadyForAction"
            << " Thread: " << QThread::currentThreadId();
    reportDiskFailures([&]() {
        const std::shared_ptr<TLauncherConfigurationReader> pConfiguration =
            m_pConfigurationHandler->getMainConfiguration();
        // The window refers to the manager it was made with.
        m_pMainWindow.reset();
        m_pInstallationManager.reset();
        m_pInstallationManager = std::make_unique<TInstallationManager>(pConfiguration, m_pNetworkAccessManager,
                                                                        m_pLauncherFilesystemHelper);
        // One limit for the documents, the hints and every package run together.
        m_pInstallationManager->setTransferRateLimiter(m_pRateLimiter);
        m_pInstallationManager->setOrigins(m_pOrigins);

        // Filled from the marker files below, used to start the updates, and shortened by
        // onInstallationOrUpdateFinished as each of them succeeds.
        m_forcedUpdates.clear();
        const std::vector<std::shared_ptr<TPackage>> packages =
            pConfiguration ? pConfiguration->packagesFilteredByLocalArchitectureAndOS()
                           : std::vector<std::shared_ptr<TPackage>>();
        for (const std::shared_ptr<TPackage>& pPackage : packages) {
            qInfo() << "Package" << pPackage->packageName() << "status" << statusText(pPackage->localPackageStatus())
                    << (pPackage->isDefaultPackage() ? "(default)" : "");
            if (hasForcedUpdateMarker(m_pInstallationManager->getPackageDirectory(pPackage))) {
                qInfo() << "Forced update requested for" << pPackage->packageName();
                m_forcedUpdates.push_back(pPackage);
            }
        }

        // Connected before the decision below can start a run, so the end of a short run is not
        // missed.
        connect(m_pInstallationManager.get(), &TInstallationManager::allStartedUpdatesFinished, this,
                &TLauncherApplication::onInstalledPackagesReady);
        connect(m_pInstallationManager.get(), &TInstallationManager::diskAccessFailed, this,
                &TLauncherApplication::onDiskAccessFailed);
        connect(m_pInstallationManager.get(), &TInstallationManager::installationOrUpdateFinished, this,
                &TLauncherApplication::onInstallationOrUpdateFinished);

        // From here either the window or the client takes over, and the splash screen must not
        // stay in front of it.
        hideSplashScreen();

        const std::shared_ptr<TPackage> pDefault = m_pInstallationManager->getDefaultPackage();
        const std::shared_ptr<TPackage> pPatch = packageToPatch();
        // The facts are plain values, so the rules can be read and tried apart from the window and
        // the manager. Without a default package, both of its facts are false.
        TReadyForActionFacts facts;
        facts.firstLaunch = isFirstLaunch();
        // A second start while this one was loading asked for the window.
        facts.showUi = m_commandLineInterpreter.isShowPackageListSet() || m_showWindowRequested;
        facts.patchRequested = m_commandLineInterpreter.isPatchPackageSet();
        facts.patchPackageFound = pPatch != nullptr;
        facts.forcedUpdates = static_cast<int>(m_forcedUpdates.size());
        facts.defaultPackageUpToDate = pDefault && pDefault->localPackageStatus() == EPackageStatus::UpToDate;
        // The default package must also name an executable, because startPackageAndExit has
        // nothing to run without one.
        facts.defaultPackageStartable = pDefault && !m_pInstallationManager->getPackageExecutable(pDefault).isEmpty();
        const EReadyForAction decision = decideReadyForAction(facts);
        qInfo() << "Ready for action:" << toString(decision) << "(default"
                << (pDefault ? pDefault->packageName() : QStringLiteral("none")) << ")";

        switch (decision) {
        case EReadyForAction::ShowWindowAndInstallAutomatically:
            showUserInterface();
            // The window is shown first, so the player sees the progress of the installation from
            // its beginning.
            m_pInstallationManager->installPackagesMarkedForAutoInstallation();
            break;
        case EReadyForAction::StartDefaultClient:
            startPackageAndExit(pDefault);
            break;
        case EReadyForAction::ShowWindow:
            showUserInterface();
            break;
        case EReadyForAction::ShowWindowAndUpdate: {
            showUserInterface();
            // A copy, because a finished run erases its entry from m_forcedUpdates. Looping over
            // the member would break if a run ended inside the call.
            std::vector<std::shared_ptr<TPackage>> updates = m_forcedUpdates;
            if (pPatch)
                updates.push_back(pPatch);
            for (const std::shared_ptr<TPackage>& pPackage : updates)
                m_pInstallationManager->installOrUpdatePackage(pPackage);
            break;
        }
        case EReadyForAction::ShowWindowAndReportPatchFailure: {
            showUserInterface();
            qWarning() << "Client patching failed: no package has the executable"
                       << m_commandLineInterpreter.getPathToExecutableToPatch();
            QMessageBox box(
                QMessageBox::Information,
                QCoreApplication::translate("vessa::launcher::TLauncherApplication", "Client patching failed"),
                QCoreApplication::translate("vessa::launcher::TLauncherApplication",
                                            "Could not determine patch information. Your client might no "
                                            "longer be supported."),
                QMessageBox::Ok, m_pMainWindow.get());
            box.exec();
            break;
        }
        }
    });
}

// Makes the first successfully installed package the default client, so that the next start can
// launch it directly. The rule itself is becomesDefaultAfterRun; this collects its facts and
// carries out the result.
void TLauncherApplication::applyDefaultRule(const TPackageInstallation& installation)
{
    const std::shared_ptr<TPackage>& pPackage = installation.packageBeingInstalled();
    // An entry exists for runs the player started or resumed from the window. Automatic and forced
    // runs record none and leave the default alone.
    const auto before = m_statusBeforeRun.find(pPackage->packageName());
    if (before == m_statusBeforeRun.end() || !m_pInstallationManager)
        return;
    TDefaultAfterRunFacts facts;
    facts.runSucceeded = installation.isInstalledWithoutError();
    facts.verificationOnly = installation.isVerificationRun();
    facts.defaultExists = m_pInstallationManager->getDefaultPackage() != nullptr;
    // Copied now, because the entry may be erased below and the iterator is not valid after that.
    facts.statusBeforeRun = before->second;
    facts.startable = !m_pInstallationManager->getPackageExecutable(pPackage).isEmpty();
    // A paused run comes back with a new run; the status it started from stays recorded until then.
    if (!installation.isInstalledWithoutError() && pPackage->isInstallationPaused())
        return;
    // Removed after a failure too, so the next attempt records the status it really starts from.
    m_statusBeforeRun.erase(before);
    if (!becomesDefaultAfterRun(facts))
        return;
    qInfo() << "No default client yet: the first installed package" << pPackage->packageName() << "becomes the default";
    // Caught here and not by reportDiskFailures: a default that could not be marked is a small
    // loss and must not end the launcher after a good installation.
    try {
        m_pInstallationManager->setDefaultPackage(pPackage);
        if (m_pMainWindow)
            m_pMainWindow->setDefault(pPackage, true);
    } catch (const std::runtime_error& error) {
        // The installation itself succeeded; without the marker the next start shows the window.
        qWarning() << "Could not mark the default client:" << error.what();
    }
}

// Tells the player about a finished run by a desktop notice if the rules ask for one. The facts
// are gathered at once and copied into the delayed call, so it does not depend on the installation
// object still being there.
void TLauncherApplication::noticeRunEnd(const TPackageInstallation& installation)
{
    TRunFinishedFacts facts;
    facts.packageName = installation.packageBeingInstalled()->packageName();
    // Without a window this is false, the same as for a window that is hidden or in the
    // background.
    facts.windowActive = m_pMainWindow && m_pMainWindow->isVisible() && m_pMainWindow->isActiveWindow();
    facts.succeeded = installation.isInstalledWithoutError();
    facts.paused = installation.packageBeingInstalled()->isInstallationPaused();
    facts.verificationRun = installation.isVerificationRun();
    // Decided once the manager has told whether this was the last run: a game that starts by itself
    // needs no "ready to play".
    QTimer::singleShot(0, this, [this, facts]() mutable {
        // Both signs are needed: the timer covers the short time after a client was started, the
        // exit code the time after that.
        facts.clientStarting = m_clientLaunchCheckTimer.isActive() || m_requestedExitCode.has_value();
        if (const std::optional<TDesktopNotice> notice = noticeForFinishedRun(facts))
            showDesktopNotice(notice->title, notice->body);
    });
}

// Runs for the end of one package, good or bad. The default is settled first, because
// onInstalledPackagesReady looks it up when the last run is done.
void TLauncherApplication::onInstallationOrUpdateFinished(const TPackageInstallation& installation)
{
    const std::shared_ptr<TPackage>& pPackage = installation.packageBeingInstalled();
    qInfo() << "Run of" << pPackage->packageName()
            << (installation.isInstalledWithoutError() ? "finished" : "failed, reason")
            << static_cast<int>(installation.installationErrorReason());
    applyDefaultRule(installation);
    noticeRunEnd(installation);
    // Packages are compared by value and not by pointer, so another object for the same package
    // still matches.
    const auto forced = std::find_if(m_forcedUpdates.begin(), m_forcedUpdates.end(),
                                     [&](const std::shared_ptr<TPackage>& pForced) { return *pForced == *pPackage; });
    if (forced == m_forcedUpdates.end() || !installation.isInstalledWithoutError())
        return;
    // Done once: the marker must not force the same update on every start. A failed run keeps it.
    m_forcedUpdates.erase(forced);
    const QString marker = installation.installationBaseDirectory().filePath(FORCE_PATCH_MARKER);
    // A marker that cannot be removed costs a repeated update at the next start. That is logged
    // and not treated as a fatal disk error.
    try {
        m_pLauncherFilesystemHelper->removeFileOrDirectory(marker);
        qInfo() << "Forced update done, marker removed:" << marker;
    } catch (const std::runtime_error& error) {
        qWarning() << "Could not remove the forced-update marker:" << error.what();
    }
}

// Decides what follows once no started run is left: nothing, the default client or the patched
// one. The status is read anew here, as the runs have just changed it.
void TLauncherApplication::onInstalledPackagesReady()
{
    reportDiskFailures([&]() {
        const auto& pConfiguration = m_pConfigurationHandler->getMainConfiguration();
        const std::shared_ptr<TPackage> pDefault = m_pInstallationManager->getDefaultPackage();
        const std::shared_ptr<TPackage> pPatch = packageToPatch();
        TInstallationsFinishedFacts facts;
        facts.preventDefaultAutostart = pConfiguration && pConfiguration->preventDefaultAutostart();
        facts.firstLaunch = isFirstLaunch();
        facts.defaultPackageUpToDate = pDefault && pDefault->localPackageStatus() == EPackageStatus::UpToDate;
        facts.patchRequested = m_commandLineInterpreter.isPatchPackageSet();
        facts.patchPackageFound = pPatch != nullptr;
        const EInstallationsFinished decision = decideWhenInstallationsFinished(facts);
        qInfo() << "All started installations finished:" << toString(decision);
        switch (decision) {
        case EInstallationsFinished::Nothing:
            break;
        case EInstallationsFinished::StartDefaultClient:
            startPackageAndExit(pDefault);
            break;
        case EInstallationsFinished::StartPatchedClient:
            startPackageAndExit(pPatch);
            break;
        }
    });
}

// Shows the window and creates it on the first call. Before the installation manager exists there
// is nothing to show, and the call does nothing.
void TLauncherApplication::showUserInterface()
{
    if (!m_pInstallationManager)
        return;
    // The connections are made together with the window. Making them on each call would run the
    // handlers several times for one click.
    if (!m_pMainWindow) {
        qInfo() << "showUserInterface: creating the main window";
        const std::shared_ptr<TLauncherConfigurationReader> pConfiguration =
            m_pConfigurationHandler->getMainConfiguration();
        m_pMainWindow = std::make_unique<TLauncherMainWindow>(
            pConfiguration->packagesFilteredByLocalArchitectureAndOS(), *m_pInstallationManager,
            pConfiguration->showPackageNames(), m_pNetworkAccessManager, m_pDownloadPool, m_pCdnTrace, pConfiguration,
            m_pLauncherFilesystemHelper);
        m_pConfigurationHandler->loadHintAreaData();
        connect(m_pConfigurationHandler.get(), &TLauncherConfigurationHandler::hintsAreaDataReceived,
                m_pMainWindow.get(), &TLauncherMainWindow::setHints);
        connect(m_pMainWindow.get(), &TLauncherMainWindow::defaultChanged, this,
                &TLauncherApplication::onDefaultClientChangedFromUI);
        connect(m_pMainWindow.get(), &TLauncherMainWindow::clientPackageButtonClicked, this,
                &TLauncherApplication::onClientStartOrInstallTriggeredFromUI);
        connect(m_pMainWindow.get(), &TLauncherMainWindow::clientPackageVerifyButtonClicked, this,
                &TLauncherApplication::onClientVerifyTriggeredFromUI);
        connect(m_pMainWindow.get(), &TLauncherMainWindow::clientPackagePauseClicked, this,
                &TLauncherApplication::onClientPauseTriggeredFromUI);
        connect(m_pMainWindow.get(), &TLauncherMainWindow::clientPackageResumeClicked, this,
                &TLauncherApplication::onClientResumeTriggeredFromUI);
        connect(m_pMainWindow.get(), &TLauncherMainWindow::clientPackageUninstallClicked, this,
                &TLauncherApplication::onClientUninstallTriggeredFromUI);
        connect(m_pMainWindow.get(), &TLauncherMainWindow::settingsRequested, this,
                &TLauncherApplication::showSettingsDialog);
    }
    m_pMainWindow->show();
    // Asked after the window is shown, since the question has it as its parent and should appear
    // over it.
    if (shouldAskUsageReporting(m_userSettings))
        askUsageReporting();
}

void TLauncherApplication::onClientStartOrInstallTriggeredFromUI(const std::shared_ptr<TPackage>& pPackage)
{
    qInfo() << "onClientStartOrInstallTriggeredFromUI " << pPackage->packageName()
            << " Thread: " << QThread::currentThreadId();
    reportDiskFailures([&]() {
        // The same button starts or installs, depending on the status. Calling through
        // reportDiskFailures turns a file error in either into the usual message.
        switch (decideStartOrInstall(pPackage->localPackageStatus())) {
        case EWindowRequest::Start:
            startPackageAndExit(pPackage);
            break;
        case EWindowRequest::InstallOrUpdate:
            // emplace keeps an entry that is already there. For a package that was not installed,
            // paused halfway and continued, the record still says NotInstalled, and the rule for
            // the default client needs that first status.
            m_statusBeforeRun.emplace(pPackage->packageName(), pPackage->localPackageStatus());
            m_pInstallationManager->installOrUpdatePackage(pPackage);
            break;
        // Neither is an action of this button, so the request is logged and dropped.
        case EWindowRequest::Verify:
        case EWindowRequest::Nothing:
            qInfo() << "Nothing to do for status" << statusText(pPackage->localPackageStatus());
            break;
        }
    });
}

// Records no status before the run, so a verification does not by itself make a package the
// default client.
void TLauncherApplication::onClientVerifyTriggeredFromUI(const std::shared_ptr<TPackage>& pPackage)
{
    qInfo() << "onClientVerifyTriggeredFromUI " << pPackage->packageName() << " Thread: " << QThread::currentThreadId();
    reportDiskFailures([&]() {
        if (decideVerify(pPackage->localPackageStatus()) == EWindowRequest::Verify)
            m_pInstallationManager->verifyPackage(pPackage);
        else
            qInfo() << "Not verified, status" << statusText(pPackage->localPackageStatus());
    });
}

// A paused run counts as unfinished, not as failed for good: applyDefaultRule keeps the status
// recorded for it until the resumed run ends.
void TLauncherApplication::onClientPauseTriggeredFromUI(const std::shared_ptr<TPackage>& pPackage)
{
    qInfo() << "onClientPauseTriggeredFromUI " << pPackage->packageName() << " Thread: " << QThread::currentThreadId();
    m_pInstallationManager->pauseInstallation(pPackage);
}

void TLauncherApplication::onClientResumeTriggeredFromUI(const std::shared_ptr<TPackage>& pPackage)
{
    qInfo() << "onClientResumeTriggeredFromUI " << pPackage->packageName() << " Thread: " << QThread::currentThreadId();
    reportDiskFailures([&]() {
        // Normally the entry of the paused run is still there and stays as it is. A new one is
        // made if none was recorded, for example after an automatic installation.
        m_statusBeforeRun.emplace(pPackage->packageName(), pPackage->localPackageStatus());
        m_pInstallationManager->resumeInstallation(pPackage);
    });
}

void TLauncherApplication::onDefaultClientChangedFromUI(const std::shared_ptr<TPackage>& pPackage, bool isDefault)
{
    qInfo() << "onDefaultClientChangedFromUI" << (pPackage ? pPackage->packageName() : QString()) << isDefault;
    // Clearing the mark passes null, which leaves the launcher without a default package.
    reportDiskFailures([&]() { m_pInstallationManager->setDefaultPackage(isDefault ? pPackage : nullptr); });
}

// Asks before removing anything and shows what is on disk for the package. Leaving the box in any
// way other than OK keeps the installation.
void TLauncherApplication::onClientUninstallTriggeredFromUI(const std::shared_ptr<TPackage>& pPackage)
{
    qInfo() << "onClientUninstallTriggeredFromUI " << pPackage->packageName()
            << " Thread: " << QThread::currentThreadId();
    if (!m_pInstallationManager)
        return;
    const TPackageFootprint footprint = m_pInstallationManager->installedFootprint(pPackage);
    // An empty directory in the footprint means there is nothing to remove, so the player is not
    // asked.
    if (footprint.directory.isEmpty()) {
        qInfo() << "Nothing of" << pPackage->packageName() << "is installed";
        return;
    }
    const std::unique_ptr<QMessageBox> pBox =
        makeUninstallConfirmation(pPackage->packageName(), footprint, m_pMainWindow.get());
    if (pBox->exec() != QMessageBox::Ok) {
        qInfo() << "Uninstall of" << pPackage->packageName() << "cancelled";
        return;
    }
    // Read before the removal, which may change the answer.
    const bool wasDefault = pPackage->isDefaultPackage();
    const QString error = m_pInstallationManager->uninstallPackage(pPackage);
    // Done whether or not the removal was complete, since a package that is partly gone should not
    // stay marked in the window.
    if (wasDefault && m_pMainWindow)
        m_pMainWindow->setDefault(nullptr, false);
    // As with moving games, an empty text means success.
    if (!error.isEmpty()) {
        QMessageBox box(QMessageBox::Warning,
                        QCoreApplication::translate("vessa::launcher::TLauncherApplication", "Uninstall incomplete"),
                        error, QMessageBox::Ok, m_pMainWindow.get());
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }
}

// Returns an empty text on success and otherwise a text for the player. The mover set up in
// construct() relies on that.
QString TLauncherApplication::moveInstallations(const QString& packagesRoot)
{
    if (!m_pInstallationManager)
        return QCoreApplication::translate("vessa::launcher::TLauncherApplication", "The launcher is not ready yet.");
    return m_pInstallationManager->moveInstallationsTo(packagesRoot);
}

bool TLauncherApplication::isFirstLaunch() const
{
    TFirstStartFacts facts;
    facts.firstLaunchOption = m_commandLineInterpreter.isFirstLaunchSet();
    facts.showUi = m_commandLineInterpreter.isShowPackageListSet();
    facts.patchRequested = m_commandLineInterpreter.isPatchPackageSet();
    // Noted during construction, because by now the launcher itself may have created the folder
    // and asking again would hide a first start.
    facts.writableFolderExisted = m_writableFolderExisted;
    return startsAsFirstLaunch(facts);
}

// Another start of the launcher asks this one to come forward. If the window cannot be shown yet,
// the wish is noted and onLauncherReadyForAction takes it into account.
void TLauncherApplication::onShowWindowRequested()
{
    qInfo() << "Another start asked for the window"
            << " Thread: " << QThread::currentThreadId();
    if (!m_pMainWindow) {
        // The window belongs to an installation manager, so it cannot be created before one
        // exists. While a client is starting the launcher is about to end, and a new window would
        // just flash up.
        if (!m_pInstallationManager || m_clientLaunchCheckTimer.isActive()) {
            // Still loading (or a client is being started): remember it; the splash comes forward.
            m_showWindowRequested = true;
            if (m_pSplashScreen && m_pSplashScreen->isVisible())
                m_pSplashScreen->raise();
            return;
        }
        showUserInterface();
    }
    if (!m_pMainWindow)
        return;
    // Takes out the minimised flag and keeps the others, so a window that was maximised before it
    // was minimised comes back maximised.
    m_pMainWindow->setWindowState((m_pMainWindow->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    m_pMainWindow->show();
    // Raising changes the stacking order and activating asks for the keyboard focus; one does not
    // imply the other on each platform.
    m_pMainWindow->raise();
    m_pMainWindow->activateWindow();
}

} // namespace vessa::launcher
