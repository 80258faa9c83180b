// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The launcher's only window: one tile per client package in a grid of four columns, the strip of
// news and hint tiles, the maker's logo, the social links, the about link and the version.
//
// The window turns the tiles' requests into its own signals for the application object, routes the
// installation manager's notifications to the tiles, and reports failed installations:
// - download failure: the window's non-modal box, with the CDN trace summary once it is known
//   ("Loading, please wait..." while it loads; an open box is rewritten when it arrives);
// - saving or verification failure: a modal critical box "Installation failed".
//
// The window works without an application object: the funnel event it sends at construction goes
// through setFunnelEventSender(), and no event is sent while none is set.

#include "launcher/ui/draggablemainwindow.h"
#include "shared/randomhints.h"

#include <QString>
#include <QSize>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QGridLayout;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QMessageBox;
class QNetworkAccessManager;
class QPushButton;
class QSpacerItem;
class QVBoxLayout;
class QWidget;

namespace shared {
class TDownloadPool;
}

namespace vessa::launcher {

class TClientPackageLayoutItem;
class TCloudflareCdnTrace;
class TFocusRing;
class TInstallationManager;
class TLauncherConfigurationReader;
class TLauncherFilesystemHelper;
class TPackage;
class TPackageInstallation;

class TLauncherMainWindow : public TDraggableMainWindow
{
    Q_OBJECT

public:
    // Sends one funnel event (step, once-only key); the same form as the installation manager's.
    using TFunnelEventSender = std::function<void(const QString& step, const QString& onceOnlyKey)>;
    static void setFunnelEventSender(TFunnelEventSender sender);

    // Addresses the window links to.
    static const char* const TWITTER_LINK;
    static const char* const DISCORD_LINK;
    static const char* const MAKER_WEB_SITE;
    // The about box: first year of the copyright period and the two link targets.
    static constexpr int ABOUT_FIRST_YEAR = 2019;
    static const char* const ABOUT_LICENSE_LINK;
    static const char* const ABOUT_FRAMEWORK_SOURCE_LINK;

    // `packages`: the client packages for this machine, in configuration order; one tile each.
    // Connects to the manager's started/finished notifications (the manager must outlive the
    // window or be destroyed with it). Sends "launcher_started" / "FunnelStartedFirst".
    // With no packages the window shows the "Connection problem" box at once.
    TLauncherMainWindow(const std::vector<std::shared_ptr<TPackage>>& packages,
                        const TInstallationManager& installationManager, bool showPackageNames,
                        std::shared_ptr<QNetworkAccessManager> pNetworkAccessManager,
                        std::shared_ptr<::shared::TDownloadPool> pDownloadPool,
                        std::shared_ptr<TCloudflareCdnTrace> pCdnTrace,
                        std::shared_ptr<TLauncherConfigurationReader> pLauncherConfiguration,
                        const std::shared_ptr<TLauncherFilesystemHelper>& pLauncherFilesystemHelper);
    ~TLauncherMainWindow() override;

    // Non-modal boxes in the window's one message box.
    void showPackageDownloadErrorMessage();
    // `detail` is the download's own error, which names the origin that failed.
    void showDownloadErrorMessage(const QString& packageName, const QString& detail = QString());

    // For inspection (tests, screenshots).
    const std::map<int, TClientPackageLayoutItem*>& packageItems() const { return m_packageItems; }
    TClientPackageLayoutItem* packageItem(int packageIdentifier) const;
    int currentDefaultPackageIdentifier() const { return m_currentDefaultPackage; }
    QGridLayout* packageGrid() const { return m_pPackageGrid; }
    QVBoxLayout* mainLayout() const { return m_pMainLayout; }
    QGroupBox* hintArea() const { return m_pHintArea; }
    QWidget* hintRow() const { return m_pHintRowWidget; }
    // Null once a full strip of hint tiles replaced it.
    QSpacerItem* hintSpacer() const { return m_pHintSpacer; }
    // The wrappers of the slots cat1, cat2, cat3.
    std::array<QWidget*, 3> hintSlots() const { return {m_pHintWrapperCat1, m_pHintWrapperCat2, m_pHintWrapperCat3}; }
    // Null until the first non-modal message.
    QMessageBox* messageBox() const { return m_pMessageBox; }
    // The result of the player's "Verify" (sound, or the damaged files with "Repair"); null
    // before one.
    QMessageBox* verificationBox() const { return m_pVerificationBox; }
    // The bottom row.
    QLabel* makerLink() const { return m_pMakerLink; }
    QLabel* twitterLink() const { return m_pTwitterLink; }
    QLabel* discordLink() const { return m_pDiscordLink; }
    QPushButton* settingsButton() const { return m_pSettingsButton; }
    QLabel* aboutLink() const { return m_pAboutLink; }
    QLabel* versionLabel() const { return m_pVersionLabel; }
    TFocusRing* focusRing() const { return m_pFocusRing; }
    // The order Tab walks: per tile (in grid order) its button, pause button and check box; then
    // the settings, the about link, the social links and the maker's logo. Hidden ones are skipped
    // by Tab itself.
    QList<QWidget*> keyboardOrder() const;

    // The window keeps one size, the one its content needs between 450 and 600 pixels high, so
    // that window managers offer no Maximise; called again when the content changes.
    void fitHeightToContent();

signals:
    void defaultChanged(std::shared_ptr<vessa::launcher::TPackage> pPackage, bool IsDefault);
    void clientPackageButtonClicked(std::shared_ptr<vessa::launcher::TPackage> pPackage);
    void clientPackageVerifyButtonClicked(std::shared_ptr<vessa::launcher::TPackage> pPackage);
    // The tile's "Pause" and "Resume" of an installation.
    void clientPackagePauseClicked(std::shared_ptr<vessa::launcher::TPackage> pPackage);
    void clientPackageResumeClicked(std::shared_ptr<vessa::launcher::TPackage> pPackage);
    void clientPackageUninstallClicked(std::shared_ptr<vessa::launcher::TPackage> pPackage);
    // The player asked for the settings dialog (the application opens it).
    void settingsRequested();

public slots:
    // A single hint in the left slot (not used by the launcher itself).
    void setHint(const ::shared::THint& Hint);
    // The hint strip: one tile per slot "cat1", "cat2", "cat3"; shown only when all three are filled.
    // The first hint of a category takes its slot; later ones of the same category are skipped.
    void setHints(std::vector<::shared::THint> Hints);
    // From the tiles' check boxes: at most one tile is checked; emits defaultChanged on a change.
    void onDefaultClientPackageCheckboxChanged(std::shared_ptr<vessa::launcher::TPackage> pPackage, bool IsDefault);
    // Sets the default (or none) without emitting anything.
    void setDefault(std::shared_ptr<vessa::launcher::TPackage> pPackage, bool IsDefault);
    void onInstallationOrUpdateStarted(const vessa::launcher::TPackageInstallation& InstallationInProgress);
    void onInstallationOrUpdateFinished(const vessa::launcher::TPackageInstallation& InstallationInProgress);
    // Modal about box with the texts of the loaded catalogue.
    void onAboutDialogRequested(const QString& link);

private:
    QMessageBox* windowMessageBox();
    // Shows what a verification found; "Repair" emits clientPackageButtonClicked for the package,
    // which updates only the damaged chunks.
    void showVerificationResult(const std::shared_ptr<TPackage>& pPackage, const QStringList& damagedFiles);
    void showInstallationFailedMessage(const QString& text);
    void applyDefaultToTiles(int packageIdentifier, bool isDefault);
    void onDiagnosticsTraceReceived(const QString& packageName, const QString& detail);

    // Hint area.
    QGroupBox* createHintArea();
    QWidget* createHint(const QString& category);
    QWidget* createHintWrapper(QWidget* pWidget);
    void createHintInParent(const ::shared::THint& hint, QWidget* pWrapper);
    void clipWidgetRight(QWidget* pWidget);
    void clipWidgetLeftAndRight(QWidget* pWidget);
    void clipWidgetLeft(QWidget* pWidget);

    // Bottom rows.
    QLabel* createLinkedLabel(const QString& image, const QString& link, const QString& toolTip);
    QLabel* createAboutDialogLabel();
    QLabel* createVaderizLabel();
    QLabel* createLauncherVersion();
    QPushButton* createSettingsButton();
    void applyKeyboardOrder();

    const QSize m_hintImageSize{280, 104};
    std::shared_ptr<TLauncherFilesystemHelper> m_pLauncherFilesystemHelper;
    std::shared_ptr<TLauncherConfigurationReader> m_pLauncherConfiguration;
    std::map<int, TClientPackageLayoutItem*> m_packageItems;
    QSpacerItem* m_pHintSpacer = nullptr;
    QVBoxLayout* m_pMainLayout = nullptr;
    QGridLayout* m_pPackageGrid = nullptr;
    QWidget* m_pHintRowWidget = nullptr;
    QHBoxLayout* m_pHintRowLayout = nullptr;
    QWidget* m_pHintBrowserCat1 = nullptr;
    QWidget* m_pHintBrowserCat2 = nullptr;
    QWidget* m_pHintBrowserCat3 = nullptr;
    QWidget* m_pHintWrapperCat1 = nullptr;
    QWidget* m_pHintWrapperCat2 = nullptr;
    QWidget* m_pHintWrapperCat3 = nullptr;
    QGroupBox* m_pHintArea = nullptr;
    // Slots cat1, cat2, cat3 that already show a tile.
    std::array<bool, 3> m_hintSlotFilled{};
    QMessageBox* m_pMessageBox = nullptr;
    QMessageBox* m_pVerificationBox = nullptr;
    QLabel* m_pMakerLink = nullptr;
    QLabel* m_pTwitterLink = nullptr;
    QLabel* m_pDiscordLink = nullptr;
    QPushButton* m_pSettingsButton = nullptr;
    QLabel* m_pAboutLink = nullptr;
    QLabel* m_pVersionLabel = nullptr;
    TFocusRing* m_pFocusRing = nullptr;
    int m_currentDefaultPackage = -1;
    std::shared_ptr<QNetworkAccessManager> m_pNetworkAccessManager;
    std::shared_ptr<::shared::TDownloadPool> m_pDownloadPool;
    std::shared_ptr<TCloudflareCdnTrace> m_pCdnTrace;
};

} // namespace vessa::launcher
