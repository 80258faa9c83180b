// SPDX-License-Identifier: GPL-3.0-or-later
// The hint area of the main window: the group box with the strip of three hint tiles and the
// bottom rows (logo, about, social links).

#include "launcher/config/launcherfilesystemhelper.h"
#include "launcher/config/launchersettings.h"
#include "launcher/ui/clickablelabel.h"
#include "launcher/ui/documenttextlabel.h"
#include "launcher/ui/hintclipping.h"
#include "launcher/ui/launchermainwindow.h"
#include "shared/boundedpicture.h"
#include "shared/desktoplinks.h"
#include "shared/downloadpool.h"
#include "shared/printabletext.h"
#include "shared/qtextbrowserwithnetwork.h"

#include <QDebug>
#include <QGroupBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSpacerItem>
#include <QTextDocument>
#include <QVBoxLayout>

#include <functional>

namespace vessa::launcher {

namespace {

// Builds the tile strip in two stages. createHintArea() lays out three fixed-size wrappers, each
// holding a dark browser as placeholder, and has to run first, because the setters use its widgets
// without null checks. setHints() sorts hints into slots by category, lets createHintInParent()
// fill a wrapper and move it into a hover container, then masks that container. The
// m_hintSlotFilled flags outlive a call and decide whether the strip is visible. Pictures arrive
// later through fetchPicture(), whose callback lives no longer than the picture label. setHint()
// handles a single hint and uses the first wrapper alone.
const QString CAPTION_FONT = QStringLiteral("font-family: \"Liberation Sans\"; font-variant: small-caps; "
                                            "font-size: 11px; font-weight: bold; color: #DADABC;");
const QSize HINT_WRAPPER_SIZE(276, 80);
// 14 px wider than the wrapper, so a centred picture starts at x = (276 - 290) / 2 = -7 and loses
// 7 px at each side.
const QSize HINT_PICTURE_SIZE(290, 80);
// 10 px wider and 4 px taller than the wrapper; that surplus is the margin that lights up under
// the mouse.
const QSize HINT_CONTAINER_SIZE(286, 84);

// The result indexes the wrappers, the clip functions and m_hintSlotFilled alike, so those three
// must keep the same order. The comparison is exact: "cat2" gives 1, "Cat2" gives -1.
int slotOfCategory(const QString& category)
{
    if (category == QLatin1String("cat1"))
        return 0;
    if (category == QLatin1String("cat2"))
        return 1;
    if (category == QLatin1String("cat3"))
        return 2;
    // Callers have to test for this before casting to std::size_t, where -1 would become a huge
    // index.
    return -1;
}

// Requests a hint picture and hands it over decoded (a null image when the data is no picture, or
// a picture beyond the picture limits) on the first success for its address; `context` going
// away ends the wait.
void fetchPicture(const std::shared_ptr<::shared::TDownloadPool>& pPool, const TLauncherSettings& settings,
                  const QUrl& url, QObject* context, std::function<void(const QImage&)> show)
{
    // Without a pool nothing is requested and `show` never runs, so the label simply stays without
    // a picture.
    if (!pPool)
        return;
    // The lambda needs its own connection to disconnect itself, but connect() returns it only
    // after the lambda has been built. The shared pointer lets the lambda read the value that is
    // assigned afterwards.
    auto pConnection = std::make_shared<QMetaObject::Connection>();
    *pConnection = QObject::connect(pPool.get(), &::shared::TDownloadPool::success, context,
                                    [url, pConnection, show](const QUrl& arrived, const QByteArray& data) {
                                        // The signal reports each successful download of the pool,
                                        // so results for other addresses are passed over and the
                                        // wait goes on.
                                        if (arrived != url)
                                            return;
                                        // One delivery is enough: a later download of the same
                                        // address must not run `show` again.
                                        QObject::disconnect(*pConnection);
                                        show(::shared::decodeBoundedPicture(data, url.toString()));
                                    });
    // Submitted only after the connection stands, so that a quick result cannot be missed. A
    // failed download is not reported here; the connection then stays until `context` is
    // destroyed.
    pPool->Submit(url, settings.retries(), settings.configurationTransportTimeOut(),
                  settings.maximumDownloadSize(TLauncherSettings::EDownload::Picture));
}

void openHintUrl(const QString& url)
{
    ::shared::TExternalLinkOpener::instance().open(url);
}

} // namespace

// Needs the filesystem helper, the download pool and m_hintImageSize to be set already, since
// createHint() reads them. The window is the parent of the returned box; the caller only has to
// place it.
QGroupBox* TLauncherMainWindow::createHintArea()
{
    m_pHintArea = new QGroupBox(this);
    m_pHintArea->setTitle(QString());
    m_pHintArea->setAlignment(Qt::AlignHCenter);
    m_pHintArea->setMinimumWidth(780);
    m_pHintArea->setMaximumWidth(790);
    // The first arg() replaces every %1 with 5, so the image slices read "5 5 0 5" and the borders
    // "5px"; the second puts the caption font in place of %2.
    m_pHintArea->setStyleSheet(
        QStringLiteral(
            "QGroupBox { border-image: url(:/images/launcher/hint-background.png) %1 %1 0 %1 repeat; "
            "border-top: %1px transparent; border-left: %1px transparent; border-bottom: %1px transparent; "
            "border-right: %1px transparent; background-attachment: fixed; %2 }\n"
            "QGroupBox::title { color: #DADABC; margin-top: 2px transparent; background-color: transparent; }")
            .arg(5)
            .arg(CAPTION_FONT));
    auto* pAreaLayout = new QVBoxLayout(m_pHintArea);

    // The strip of three slots, not yet in the area: setHints() puts it at the top.
    m_pHintRowLayout = new QHBoxLayout();
    m_pHintRowLayout->setSpacing(0);
    m_pHintRowLayout->setContentsMargins(0, 0, 44, 0);
    m_pHintBrowserCat1 = createHint(QStringLiteral("cat1"));
    m_pHintWrapperCat1 = createHintWrapper(m_pHintBrowserCat1);
    // The mask is computed from the widget's current size, so it has to come after
    // createHintWrapper() has fixed that size.
    clipWidgetRight(m_pHintWrapperCat1);
    m_pHintRowLayout->addWidget(m_pHintWrapperCat1);
    m_pHintBrowserCat2 = createHint(QStringLiteral("cat2"));
    m_pHintWrapperCat2 = createHintWrapper(m_pHintBrowserCat2);
    clipWidgetLeftAndRight(m_pHintWrapperCat2);
    m_pHintRowLayout->addWidget(m_pHintWrapperCat2);
    m_pHintBrowserCat3 = createHint(QStringLiteral("cat3"));
    m_pHintWrapperCat3 = createHintWrapper(m_pHintBrowserCat3);
    clipWidgetLeft(m_pHintWrapperCat3);
    m_pHintRowLayout->addWidget(m_pHintWrapperCat3);
    m_pHintRowWidget = new QWidget(this);
    m_pHintRowWidget->setLayout(m_pHintRowLayout);
    // Until setHints() inserts it, the row is a child of the window without a place in any layout.
    // Left visible, it would be drawn over the window's top left corner.
    m_pHintRowWidget->hide();

    // The bottom row: the maker's logo at the left, the social links in the middle, settings, about
    // and version at the right, all on one centre line. Three columns of equal stretch keep the
    // middle one centred on the window whatever the widths at the sides.
    auto* pBottomRow = new QGridLayout();
    pBottomRow->setContentsMargins(6, 0, 6, 0);
    pBottomRow->setColumnStretch(0, 1);
    pBottomRow->setColumnStretch(1, 1);
    pBottomRow->setColumnStretch(2, 1);
    m_pMakerLink = createVaderizLabel();
    pBottomRow->addWidget(m_pMakerLink, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
    auto* pSocial = new QHBoxLayout();
    pSocial->setSpacing(8);
    m_pTwitterLink = createLinkedLabel(QStringLiteral(":/images/launcher/Twitter.png"),
                                       QString::fromLatin1(TWITTER_LINK), tr("Follow us on Twitter"));
    // The label shows only an image, so the accessible name is what a screen reader can announce.
    m_pTwitterLink->setAccessibleName(tr("Twitter"));
    m_pDiscordLink = createLinkedLabel(QStringLiteral(":/images/launcher/Discord.png"),
                                       QString::fromLatin1(DISCORD_LINK), tr("Follow us on Discord"));
    m_pDiscordLink->setAccessibleName(tr("Discord"));
    pSocial->addWidget(m_pTwitterLink, 0, Qt::AlignVCenter);
    pSocial->addWidget(m_pDiscordLink, 0, Qt::AlignVCenter);
    pBottomRow->addLayout(pSocial, 0, 1, Qt::AlignHCenter | Qt::AlignVCenter);
    auto* pRight = new QHBoxLayout();
    pRight->setSpacing(6);
    m_pSettingsButton = createSettingsButton();
    m_pAboutLink = createAboutDialogLabel();
    m_pVersionLabel = createLauncherVersion();
    pRight->addWidget(m_pSettingsButton, 0, Qt::AlignVCenter);
    pRight->addWidget(m_pAboutLink, 0, Qt::AlignVCenter);
    pRight->addWidget(m_pVersionLabel, 0, Qt::AlignVCenter);
    pBottomRow->addLayout(pRight, 0, 2, Qt::AlignRight | Qt::AlignVCenter);
    // The only item in the area for now; setHints() inserts the strip at index 0, above it.
    pAreaLayout->addLayout(pBottomRow);
    return m_pHintArea;
}

// The category is ignored: all three browsers are set up alike and differ only in the wrapper they
// are put in.
QWidget* TLauncherMainWindow::createHint(const QString&)
{
    const auto& pSettings = m_pLauncherFilesystemHelper->launcherSettings();
    auto* pBrowser = new ::shared::QTextBrowserWithNetwork(m_pDownloadPool, pSettings->retries(),
                                                           pSettings->configurationTransportTimeOut(), this);
    // The browser fetches over the network by itself, so it gets the same size limit as the
    // pictures requested through fetchPicture().
    pBrowser->setMaximumBodySize(pSettings->maximumDownloadSize(TLauncherSettings::EDownload::Picture));
    pBrowser->setContextMenuPolicy(Qt::NoContextMenu);
    pBrowser->setFixedSize(m_hintImageSize);
    pBrowser->viewport()->setAutoFillBackground(true);
    // A dark placeholder, so a slot whose picture is missing stays part of the strip.
    QPalette palette = pBrowser->viewport()->palette();
    palette.setColor(QPalette::Base, QColor(0x1c, 0x1a, 0x17));
    pBrowser->viewport()->setPalette(palette);
    pBrowser->document()->setDefaultStyleSheet(QStringLiteral("\n        a {\n          text-decoration:unterline;\n"
                                                              "          color: #c0c0c0;\n        }\n      "));
    const QString images = QStringLiteral(":/images/launcher/");
    // Both texts go in with a single arg() call, which replaces all markers in one pass. Each %2
    // becomes the resource folder, as in url(:/images/launcher/scrollbar-buttonup-up.png).
    pBrowser->setStyleSheet(
        QStringLiteral("QTextBrowser { %1 border-style: none; }\n"
                       "QScrollBar:vertical { border-image: url(%2scrollbar-texture-vertical.png) 0 0 0 0 repeat; "
                       "border-top: 6px transparent; border-bottom: 6px transparent; border-left: 6px transparent; "
                       "border-right: 6px transparent; border: 0px solid red; background: none; width: 12px; "
                       "margin: 12px 0 12px 0; }\n"
                       "QScrollBar::handle:vertical { border-image: url(%2scrollbar-handle-vertical.png) 6 6 6 6; "
                       "border-top: 6px transparent; border-bottom: 6px transparent; border-left: 6px transparent; "
                       "border-right: 6px transparent; min-height: 12px; }\n"
                       "QScrollBar::add-line:vertical { border: 0px solid red; background: none; height: 12px; "
                       "subcontrol-position: bottom; subcontrol-origin: margin; }\n"
                       "QScrollBar::sub-line:vertical { border: 0px solid red; background: none; height: 12px; "
                       "subcontrol-position: top; subcontrol-origin: margin; }\n"
                       "QScrollBar::up-arrow:vertical { image: url(%2scrollbar-buttonup-up.png); }\n"
                       "QScrollBar::up-arrow:vertical:pressed { image: url(%2scrollbar-buttonup-down.png); }\n"
                       "QScrollBar::down-arrow:vertical { image: url(%2scrollbar-buttondown-up.png); }\n"
                       "QScrollBar::down-arrow:vertical:pressed { image: url(%2scrollbar-buttondown-down.png); }\n"
                       "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
            .arg(CAPTION_FONT, images));
    return pBrowser;
}

// Takes the widget over as a child at the top left corner. The wrapper's fixed size then cuts off
// whatever part of the child reaches beyond 276 x 80.
QWidget* TLauncherMainWindow::createHintWrapper(QWidget* pWidget)
{
    auto* pWrapper = new QWidget(this);
    pWrapper->setFixedSize(HINT_WRAPPER_SIZE);
    pWidget->setParent(pWrapper);
    pWidget->move(0, 0);
    return pWrapper;
}

// May be called repeatedly, as filled slots are remembered. If the first call brings cat1 and
// cat3, the tiles are built but the strip stays hidden; a later call with cat2 completes it and
// shows all three. An empty list builds nothing and leaves a complete strip as it is.
void TLauncherMainWindow::setHints(std::vector<::shared::THint> Hints)
{
    // The area is out of sight while tiles are swapped and comes back at the end on every path,
    // because the bottom row is needed even without hints.
    m_pHintArea->hide();
    const std::array<QWidget*, 3> wrappers = hintSlots();
    // Same order as the slots: the outer tiles are clipped on one side, the middle one on both.
    const std::array<void (TLauncherMainWindow::*)(QWidget*), 3> clips = {&TLauncherMainWindow::clipWidgetRight,
                                                                          &TLauncherMainWindow::clipWidgetLeftAndRight,
                                                                          &TLauncherMainWindow::clipWidgetLeft};
    if (!Hints.empty()) {
        auto* pAreaLayout = static_cast<QVBoxLayout*>(m_pHintArea->layout());
        // Inserted only once; on later calls the row is already in the layout.
        if (pAreaLayout->indexOf(m_pHintRowWidget) < 0)
            pAreaLayout->insertWidget(0, m_pHintRowWidget);
        pAreaLayout->setContentsMargins(0, 0, 0, 0);
        m_pHintRowWidget->setVisible(true);
        for (const ::shared::THint& hint : Hints) {
            const int slot = slotOfCategory(hint.category);
            if (slot < 0)
                continue;
            if (m_hintSlotFilled[static_cast<std::size_t>(slot)]) {
                // One tile per slot: the first hint of a category keeps it.
                qInfo() << "setHints: slot already filled, skipping hint" << hint.title << "of category"
                        << hint.category;
                continue;
            }
            // The clip below goes to the parent, not to the wrapper: createHintInParent() has by
            // then moved the wrapper into its new container, and the container is what needs the
            // mask of its larger size.
            QWidget* pWrapper = wrappers[static_cast<std::size_t>(slot)];
            createHintInParent(hint, pWrapper);
            (this->*clips[static_cast<std::size_t>(slot)])(pWrapper->parentWidget());
            m_hintSlotFilled[static_cast<std::size_t>(slot)] = true;
        }
    }
    const bool full = m_hintSlotFilled[0] && m_hintSlotFilled[1] && m_hintSlotFilled[2];
    if (full) {
        if (m_pHintSpacer) {
            // removeItem() hands the spacer back to the caller, so it must be deleted here. The
            // null pointer keeps a later call from doing it twice.
            m_pMainLayout->removeItem(m_pHintSpacer);
            delete m_pHintSpacer;
            m_pHintSpacer = nullptr;
        }
    } else {
        // An incomplete strip is not shown, even though its finished tiles are kept for the next
        // call.
        m_pHintRowWidget->hide();
    }
    m_pHintArea->show();
    // Comes last, since the height depends on whether the strip is visible and the spacer is gone.
    fitHeightToContent();
}

// Must run at most once per wrapper, which setHints() ensures with its flags: afterwards the
// wrapper is no longer in the row layout, and a second container would find nothing to replace.
void TLauncherMainWindow::createHintInParent(const ::shared::THint& hint, QWidget* pWrapper)
{
    // Used only for the caption's padding. Any wrapper other than the first two counts as slot 2.
    const int slot = pWrapper == m_pHintWrapperCat1 ? 0 : (pWrapper == m_pHintWrapperCat2 ? 1 : 2);

    // 1. Picture, replaced by the downloaded image once it arrives.
    auto* pPicture = new ClickableLabel(this);
    const QUrl imageUrl(hint.imageUrl);
    // The label is the context, so if it is destroyed before the download ends, the callback with
    // its raw pointers never runs.
    fetchPicture(m_pDownloadPool, *m_pLauncherFilesystemHelper->launcherSettings(), imageUrl, pPicture,
                 [pPicture, pWrapper](const QImage& image) {
                     QPixmap pixmap;
                     if (!image.isNull()) {
                         // Scales until both sides cover 290 x 80, so one side may overshoot. A
                         // 1000 x 500 image becomes 290 x 145 and is placed at (-7, -32), which
                         // cuts about the same amount off at the top and bottom.
                         pixmap = QPixmap::fromImage(
                             image.scaled(HINT_PICTURE_SIZE, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
                         pPicture->setMinimumSize(pixmap.size());
                         pPicture->setGeometry((HINT_WRAPPER_SIZE.width() - pixmap.width()) / 2,
                                               (HINT_WRAPPER_SIZE.height() - pixmap.height()) / 2, pixmap.width(),
                                               pixmap.height());
                     }
                     pPicture->setPixmap(pixmap);
                     // The placeholder browser stays until the download succeeds, and on a failure
                     // it remains as the dark tile. It goes even when the data did not decode and
                     // the pixmap is empty.
                     const auto browsers = pWrapper->findChildren<::shared::QTextBrowserWithNetwork*>(
                         QString(), Qt::FindDirectChildrenOnly);
                     for (::shared::QTextBrowserWithNetwork* pBrowser : browsers)
                         pBrowser->deleteLater();
                 });

    // 2. The picture sits in the wrapper, centred and cut at its sides.
    pPicture->setParent(pWrapper);
    pPicture->setMinimumSize(HINT_PICTURE_SIZE);
    pPicture->setGeometry(-7, 0, HINT_PICTURE_SIZE.width(), HINT_PICTURE_SIZE.height());
    pPicture->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse
                                      | Qt::LinksAccessibleByKeyboard);
    // Qt renders a tool tip as rich text when it looks like markup, so the address is converted
    // first to appear literally.
    pPicture->setToolTip(::shared::plainTextForRichContext(hint.url));
    pPicture->setCursor(Qt::PointingHandCursor);
    // A child added to a parent that is already visible stays hidden until it is shown explicitly.
    // The caption is created after the picture and therefore lies on top of it.
    pPicture->show();

    // 3. Caption on a translucent band along the bottom.
    auto* pCaption = new TDocumentTextLabel(pWrapper);
    pCaption->setDocumentText(hint.richText);
    pCaption->setStyleSheet(QStringLiteral("QLabel { %1 padding-left: %2px; background-color: rgba(50, 50, 50, 0.7); }")
                                .arg(CAPTION_FONT)
                                .arg(slot == 0 ? 10 : 18));
    pCaption->setAlignment(Qt::AlignVCenter);
    pCaption->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    pCaption->setToolTip(::shared::plainTextForRichContext(hint.url));
    pCaption->setCursor(Qt::PointingHandCursor);
    // Ends at 50 + 30 = 80, the wrapper's lower edge; the 4 px beyond its width of 276 are cut
    // off.
    pCaption->setGeometry(0, 50, 280, 30);
    pCaption->show();

    // 4. Either opens the hint's page.
    const QString url = hint.url;
    // The lambdas hold their own copy of the address, because `hint` refers to an element of a
    // list that is gone after setHints() returns.
    connect(pPicture, &ClickableLabel::clicked, this, [url] { openHintUrl(url); });
    connect(pCaption, &ClickableLabel::clicked, this, [url] { openHintUrl(url); });

    // 5. A container with a margin that lights up under the mouse takes the wrapper's place.
    auto* pContainer = new QWidget(this);
    pContainer->setFixedSize(HINT_CONTAINER_SIZE);
    pContainer->setStyleSheet(QStringLiteral("\n        QWidget:hover { background-color: #8ED838; }\n"
                                             "        QWidget { background-color: transparent; }\n      "));
    auto* pContainerLayout = new QHBoxLayout(pContainer);
    pContainerLayout->setSpacing(0);
    pContainerLayout->setContentsMargins(0, 0, 0, 0);
    // replaceWidget() keeps the tile's position in the row and returns the old layout item, which
    // the caller owns. Deleting that item does not delete the wrapper.
    delete m_pHintRowLayout->replaceWidget(pWrapper, pContainer);
    // Makes the container the wrapper's parent, which setHints() relies on when it clips
    // pWrapper->parentWidget().
    pContainerLayout->addWidget(pWrapper);
    m_pHintRowLayout->setAlignment(Qt::AlignCenter);
}

void TLauncherMainWindow::setHint(const ::shared::THint& Hint)
{
    QWidget* pWrapper = m_pHintWrapperCat1;
    auto* pPicture = new ClickableLabel(this);
    const QUrl imageUrl(Hint.imageUrl);
    // Copied so that the callback can scale to it without reaching back into the window.
    const QSize size = m_hintImageSize;
    fetchPicture(m_pDownloadPool, *m_pLauncherFilesystemHelper->launcherSettings(), imageUrl, pPicture,
                 [pPicture, size](const QImage& image) {
                     QPixmap pixmap;
                     if (!image.isNull())
                         pixmap = QPixmap::fromImage(
                             image.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
                     pPicture->setPixmap(pixmap);
                 });
    // Here the placeholder goes at once, not when the picture arrives as in createHintInParent().
    // Clearing the member lets a second call skip this step.
    if (m_pHintBrowserCat1) {
        m_pHintBrowserCat1->deleteLater();
        m_pHintBrowserCat1 = nullptr;
    }

    pPicture->setParent(pWrapper);
    pPicture->setMinimumSize(size);
    pPicture->setGeometry((HINT_WRAPPER_SIZE.width() - size.width()) / 2,
                          (HINT_WRAPPER_SIZE.height() - size.height()) / 2, size.width(), size.height());
    pPicture->setToolTip(::shared::plainTextForRichContext(Hint.url));
    pPicture->setCursor(Qt::PointingHandCursor);
    pPicture->show();

    auto* pCaption = new ClickableLabel(pWrapper);
    // A fixed text: the hint's own richText is not displayed on this path and only decides below
    // whether the area is visible.
    pCaption->setText(QStringLiteral("Rerev Iderid 2023"));
    pCaption->setStyleSheet(
        QStringLiteral("QLabel { %1 padding-left: 10px; background-color: rgba(50, 50, 50, 0.5); }").arg(CAPTION_FONT));
    pCaption->setToolTip(::shared::plainTextForRichContext(Hint.url));
    pCaption->setCursor(Qt::PointingHandCursor);
    pCaption->setGeometry(0, 74, 280, 30);
    pCaption->show();

    const QString url = Hint.url;
    connect(pPicture, &ClickableLabel::clicked, this, [url] { openHintUrl(url); });
    connect(pPicture, &QLabel::linkActivated, this, [url] { openHintUrl(url); });
    connect(pCaption, &ClickableLabel::clicked, this, [url] { openHintUrl(url); });

    // A text of nothing but white space counts as empty and hides the whole area, bottom row
    // included.
    m_pHintArea->setVisible(!Hint.richText.trimmed().isEmpty());
    m_pHintArea->setTitle(Hint.title.isEmpty() ? tr("Hint") : Hint.title);
    adjustSize();
}

// The mask is a snapshot of the size at the time of the call and does not follow a later resize,
// so the three clip functions suit widgets of fixed size.
void TLauncherMainWindow::clipWidgetRight(QWidget* pWidget)
{
    pWidget->setMask(clipRegionRight(pWidget->size()));
}

// A mask also limits mouse input: clicks on the part cut away do not reach the widget.
void TLauncherMainWindow::clipWidgetLeftAndRight(QWidget* pWidget)
{
    pWidget->setMask(clipRegionLeftAndRight(pWidget->size()));
}

void TLauncherMainWindow::clipWidgetLeft(QWidget* pWidget)
{
    pWidget->setMask(clipRegionLeft(pWidget->size()));
}

} // namespace vessa::launcher
