// SPDX-License-Identifier: GPL-3.0-or-later
// The hint area: the strip of three slanted tiles with pictures fetched through the download pool
// from the scripted server on 127.0.0.1, the spacer it replaces, the slot shapes, and the
// placeholder browser.

#include "launcher/install/installationmanager.h"
#include "launcher/network/cloudflarecdntrace.h"
#include "launcher/ui/clickablelabel.h"
#include "launcher/ui/documenttextlabel.h"
#include "launcher/ui/hintclipping.h"
#include "launcher/ui/launchermainwindow.h"
#include "shared/boundedpicture.h"
#include "shared/downloadpool.h"
#include "shared/qtextbrowserwithnetwork.h"
#include "support/testhttpserver.h"
#include "uitestsupport.h"

#include <QBuffer>
#include <QFile>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QSpacerItem>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QtTest>

using namespace vessa::launcher;

using TShape = QRegion (*)(const QSize&);
// Lets a function pointer travel as a test data column, so clipShapes_data() can put the shape
// itself into the row. The alias gives the macro a plain type name.
Q_DECLARE_METATYPE(TShape)

namespace {

// Puts the caption into both the title and the rich text. A test that has to tell the two apart
// changes one of them afterwards, as singleHint() does with the title.
shared::THint hint(const QString& category, const QString& caption, const QString& imageUrl, const QString& url)
{
    shared::THint result;
    result.category = category;
    result.title = caption;
    result.richText = caption;
    result.imageUrl = imageUrl;
    result.url = url;
    return result;
}

// Returns an empty array when the file cannot be opened, and does not report it. initTestCase()
// checks one of the pictures, so a wrong source folder shows up before the tests run.
QByteArray samplePicture(const QString& name)
{
    QFile file(QString::fromLocal8Bit(qgetenv("DIDORUR_SOURCE_DIR")) + QStringLiteral("/tests/launcher/ui/data/")
               + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A real picture one pixel wider than any picture a document may name.
QByteArray oversizedPicture()
{
    // Only the width breaks the limit, and the bytes are a valid PNG. A rejection is therefore due
    // to the size and not to damaged data.
    QImage image(shared::MAX_PICTURE_SIDE + 1, 2, QImage::Format_RGB32);
    // A new QImage holds uninitialised pixels, so it is filled before it is encoded.
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

// Follows hints from setHints() to the finished strip. Their pictures are fetched through the pool
// from a local server, and a picture label takes the placeholder's place in the slot. init()
// builds server, pool, configuration, manager and window anew for each test function and data row,
// so requests and signals are counted from zero; cleanup() takes them down. The helper and the
// network manager live for the whole run. Downloads finish in the event loop, so tests wait for a
// visible effect or a pool signal before they check. The last tests use the clip functions and the
// browser without the strip.
class THintAreaTest : public QObject
{
    Q_OBJECT

private:
    // Declared first and therefore destroyed last, after the helper whose files it holds.
    QTemporaryDir m_dir;
    std::shared_ptr<TLauncherFilesystemHelper> m_pHelper;
    std::shared_ptr<QNetworkAccessManager> m_pNetwork;
    std::shared_ptr<shared::TDownloadPool> m_pPool;
    std::unique_ptr<testsupport::TTestHttpServer> m_pServer;
    std::shared_ptr<TLauncherConfigurationReader> m_pConfiguration;
    std::unique_ptr<TInstallationManager> m_pManager;
    std::unique_ptr<TLauncherMainWindow> m_pWindow;

    // Address of a sample picture on the current test's server. Routes exist for 1 to 3, and the
    // address is valid after init() has started the server.
    QString picture(int n) const { return m_pServer->url(QStringLiteral("/hints/%1.png").arg(n)).toString(); }

    // A slot is two nested widgets: the outer container is 286 x 84 and the wrapper inside it 276
    // x 80. Each has its own mask, so tests need to reach both.
    static QWidget* container(QWidget* pWrapper) { return pWrapper->parentWidget(); }

    // Null once a picture has replaced the browser, which is how the tests notice that a slot is
    // finished. Only direct children count.
    static shared::QTextBrowserWithNetwork* placeholder(QWidget* pWrapper)
    {
        return pWrapper->findChild<shared::QTextBrowserWithNetwork*>(QString(), Qt::FindDirectChildrenOnly);
    }

    // The picture label of a filled slot: the clickable label that is not the caption.
    static ClickableLabel* pictureLabel(QWidget* pWrapper)
    {
        // A label that shows a pixmap has no text, and that is the one difference used here.
        // Before a picture label has been made the result is null.
        for (ClickableLabel* pLabel : pWrapper->findChildren<ClickableLabel*>(QString(), Qt::FindDirectChildrenOnly))
            if (pLabel->text().isEmpty())
                return pLabel;
        return nullptr;
    }

    // The counterpart of pictureLabel(). Null means that the slot holds no hint, which
    // categories() relies on for unfilled slots.
    static ClickableLabel* captionLabel(QWidget* pWrapper)
    {
        for (ClickableLabel* pLabel : pWrapper->findChildren<ClickableLabel*>(QString(), Qt::FindDirectChildrenOnly))
            if (!pLabel->text().isEmpty())
                return pLabel;
        return nullptr;
    }

    // Looks for the spacer by its size hint, since a layout item has no name. spacerItem() is null
    // for widgets and nested layouts, so they are passed over. A change of the spacer's size has
    // to be repeated here.
    bool spacerInMainLayout() const
    {
        for (int i = 0; i < m_pWindow->mainLayout()->count(); ++i)
            if (QSpacerItem* pSpacer = m_pWindow->mainLayout()->itemAt(i)->spacerItem())
                if (pSpacer->sizeHint() == QSize(700, 84))
                    return true;
        return false;
    }

private slots:
    // Makes what can be shared by the whole run. Things that carry state from one test to the next
    // are left to init().
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_dir.isValid());
        overrideLocalBuildPlatform(TBuildPlatform{3, 2});
        m_pHelper = uitest::makeHelper(m_dir.filePath(QStringLiteral("bin")));
        QVERIFY(m_pHelper);
        m_pNetwork = std::make_shared<QNetworkAccessManager>();
        // Without this check an unreadable folder would appear later as pictures that cannot be
        // decoded, far from the cause.
        QVERIFY(!samplePicture(QStringLiteral("hint-dragon.png")).isEmpty());
    }

    void cleanupTestCase() { overrideLocalBuildPlatform(std::nullopt); }

    // Qt Test calls this before each test function and again for each data row.
    void init()
    {
        m_pServer = std::make_unique<testsupport::TTestHttpServer>();
        QVERIFY(m_pServer->listen());
        // The three sample pictures sit behind numbered paths, so the number in picture(n) matches
        // the slot the tests put it in.
        m_pServer->setRoute(QStringLiteral("/hints/1.png"),
                            testsupport::TResponse::ok(samplePicture(QStringLiteral("hint-dragon.png")), "image/png"));
        m_pServer->setRoute(QStringLiteral("/hints/2.png"),
                            testsupport::TResponse::ok(samplePicture(QStringLiteral("hint-portal.png")), "image/png"));
        m_pServer->setRoute(QStringLiteral("/hints/3.png"),
                            testsupport::TResponse::ok(samplePicture(QStringLiteral("hint-map.png")), "image/png"));
        // Delivered with success but impossible to decode. It separates a bad picture from a
        // failed download, for which the tests use a path without a route.
        m_pServer->setRoute(QStringLiteral("/hints/garbage.png"),
                            testsupport::TResponse::ok("not a picture", "image/png"));
        m_pServer->setRoute(QStringLiteral("/hints/oversized.png"),
                            testsupport::TResponse::ok(oversizedPicture(), "image/png"));
        // A new pool per test, so a spy on its signals sees the downloads of that test alone.
        m_pPool = std::make_shared<shared::TDownloadPool>(
            6, std::make_shared<shared::QNetworkAccessManagerWrapper>(m_pNetwork), nullptr, true);
        m_pConfiguration = uitest::configuration({{QStringLiteral("Alpha")}});
        m_pManager = std::make_unique<TInstallationManager>(m_pConfiguration, m_pNetwork, m_pHelper);
        auto pTrace = std::make_shared<TCloudflareCdnTrace>(QUrl(), m_pPool, 0, std::chrono::milliseconds(1000));
        m_pWindow = std::make_unique<TLauncherMainWindow>(m_pConfiguration->packages(), *m_pManager, false, m_pNetwork,
                                                          m_pPool, pTrace, m_pConfiguration, m_pHelper);
        // isVisible() is false for a child of a hidden window. The tests ask it about the hint
        // area and the row, so the window must be on screen first.
        m_pWindow->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_pWindow.get()));
    }

    // Takes the objects down against the order of init(): the window goes before the manager it
    // refers to, and the server last, after the clients that may still have requests open. Qt Test
    // calls this after a failed test as well.
    void cleanup()
    {
        m_pWindow.reset();
        m_pManager.reset();
        m_pPool.reset();
        m_pServer.reset();
    }

    // The starting state that the other tests depart from: the row is hidden, the spacer is in the
    // layout, and each slot shows its placeholder. The placeholder is larger than the wrapper, 280
    // x 104 against 276 x 80, so the wrapper cuts off its edges.
    void beforeAnyHints()
    {
        QVERIFY(m_pWindow->hintArea()->isVisible());
        QVERIFY(!m_pWindow->hintRow()->isVisible());
        QVERIFY(spacerInMainLayout());
        for (QWidget* pWrapper : m_pWindow->hintSlots()) {
            QCOMPARE(pWrapper->size(), QSize(276, 80));
            QVERIFY(placeholder(pWrapper));
            QCOMPARE(placeholder(pWrapper)->size(), QSize(280, 104));
        }
    }

    void threeSlotsFillTheStrip()
    {
        uitest::TUrlRecorder recorder;
        const QStringList urls{QStringLiteral("https://www.didorur.example/news/1"),
                               QStringLiteral("https://www.didorur.example/news/2"),
                               QStringLiteral("https://www.didorur.example/news/3")};
        // Given in the order third, first, second, so the checks below pass only if the category
        // picks the slot and not the place in the list.
        m_pWindow->setHints({hint(QStringLiteral("cat3"), QStringLiteral("Third"), picture(3), urls[2]),
                             hint(QStringLiteral("cat1"), QStringLiteral("First"), picture(1), urls[0]),
                             hint(QStringLiteral("cat2"), QStringLiteral("Second"), picture(2), urls[1])});

        QVERIFY(m_pWindow->hintArea()->isVisible());
        QVERIFY(m_pWindow->hintRow()->isVisible());
        QCOMPARE(m_pWindow->hintArea()->layout()->itemAt(0)->widget(), m_pWindow->hintRow());
        // The spacer must be gone in both senses: the window no longer has one, and the main
        // layout no longer contains an item of that size.
        QVERIFY(m_pWindow->hintSpacer() == nullptr);
        QVERIFY(!spacerInMainLayout());

        const QStringList captions{QStringLiteral("First"), QStringLiteral("Second"), QStringLiteral("Third")};
        // By slot from left to right. The outer ends of the strip stay straight and the edges
        // between two tiles are slanted, so the middle tile is slanted on both sides.
        const std::array<TShape, 3> shapes{&clipRegionRight, &clipRegionLeftAndRight, &clipRegionLeft};
        for (int slot = 0; slot < 3; ++slot) {
            QWidget* pWrapper = m_pWindow->hintSlots()[static_cast<std::size_t>(slot)];
            QWidget* pContainer = container(pWrapper);
            QVERIFY(pContainer != m_pWindow.get());
            QCOMPARE(pContainer->size(), QSize(286, 84));
            // Container and wrapper are clipped by the same function but for their own sizes. The
            // slant is half the height, so it is 42 pixels for the container and 40 for the
            // wrapper.
            QCOMPARE(pContainer->mask(), shapes[static_cast<std::size_t>(slot)](QSize(286, 84)));
            QCOMPARE(pWrapper->mask(), shapes[static_cast<std::size_t>(slot)](QSize(276, 80)));
            QVERIFY(m_pWindow->hintRow()->layout()->indexOf(pContainer) >= 0);
            ClickableLabel* pCaption = captionLabel(pWrapper);
            QVERIFY(pCaption);
            QCOMPARE(pCaption->text(), captions[slot]);
            QCOMPARE(pCaption->toolTip(), urls[slot]);
            // The caption covers the bottom 30 of the wrapper's 80 rows. It is 4 pixels wider than
            // the wrapper, so it reaches past the right edge.
            QCOMPARE(pCaption->geometry(), QRect(0, 50, 280, 30));
            // The first tile has a straight left edge. The other two are slanted there, so their
            // text starts 8 pixels further in.
            QVERIFY(pCaption->styleSheet().contains(QStringLiteral("padding-left: %1px;").arg(slot == 0 ? 10 : 18)));
        }
        QCOMPARE(m_pWindow->hintRow()->layout()->count(), 3);

        // The pictures arrive through the pool and replace the placeholders.
        for (QWidget* pWrapper : m_pWindow->hintSlots())
            QTRY_VERIFY_WITH_TIMEOUT(placeholder(pWrapper) == nullptr, 15000);
        // A second loop, entered after the three placeholders are gone. The captions above are
        // there at once, the pictures only after their downloads.
        for (int slot = 0; slot < 3; ++slot) {
            QWidget* pWrapper = m_pWindow->hintSlots()[static_cast<std::size_t>(slot)];
            ClickableLabel* pPicture = pictureLabel(pWrapper);
            QVERIFY(pPicture);
            QVERIFY(!pPicture->pixmap(Qt::ReturnByValue).isNull());
            // 580 x 160 scaled to cover 290 x 80, centred on the 276 x 80 wrapper.
            QCOMPARE(pPicture->pixmap(Qt::ReturnByValue).size(), QSize(290, 80));
            // Filling 276 x 80 takes the larger of 276 / 580 = 0.476 and 80 / 160 = 0.5, so the
            // picture is halved to 290 x 80. Centring gives x = (276 - 290) / 2 = -7, and the
            // wrapper cuts 7 pixels from each side.
            QCOMPARE(pPicture->geometry(), QRect(-7, 0, 290, 80));
            QCOMPARE(pPicture->toolTip(), urls[slot]);
            QVERIFY(m_pServer->requestCount(QStringLiteral("/hints/%1.png").arg(slot + 1)) >= 1);
        }

        // Caption and picture open the hint's page, in the recorder.
        QTest::mouseClick(captionLabel(m_pWindow->hintSlots()[1]), Qt::LeftButton);
        // The point lies above the caption, which begins at y = 50, so the click is meant for the
        // picture itself.
        QTest::mouseClick(pictureLabel(m_pWindow->hintSlots()[2]), Qt::LeftButton, Qt::NoModifier, QPoint(150, 20));
        QCOMPARE(recorder.urls, (QList<QUrl>{QUrl(urls[1]), QUrl(urls[2])}));
    }

    void twoSlotsLeaveTheSpacer()
    {
        // The strip replaces the spacer once its three slots are filled. With cat3 missing the
        // window must stay as it was, however valid the other two hints are.
        m_pWindow->setHints(
            {hint(QStringLiteral("cat1"), QStringLiteral("First"), picture(1), QStringLiteral("https://a.example/")),
             hint(QStringLiteral("cat2"), QStringLiteral("Second"), picture(2), QStringLiteral("https://b.example/"))});
        QVERIFY(m_pWindow->hintArea()->isVisible());
        QVERIFY(!m_pWindow->hintRow()->isVisible());
        QVERIFY(m_pWindow->hintSpacer() != nullptr);
        QVERIFY(spacerInMainLayout());
    }

    void emptyListChangesNothing()
    {
        m_pWindow->setHints({});
        QVERIFY(m_pWindow->hintArea()->isVisible());
        QVERIFY(!m_pWindow->hintRow()->isVisible());
        // The row joins the area's layout when a full set of hints arrives. Before that it is not
        // merely hidden but absent, hence -1.
        QCOMPARE(m_pWindow->hintArea()->layout()->indexOf(m_pWindow->hintRow()), -1);
        QVERIFY(spacerInMainLayout());
    }

    void categories_data()
    {
        QTest::addColumn<QStringList>("categories");
        QTest::addColumn<bool>("full");
        QTest::addColumn<QStringList>("slotCaptions");
        // A caption "hint N" carries the position in the input list, so the expected captions show
        // which entry each slot took.
        QTest::newRow("one per slot") << QStringList{"cat1", "cat2", "cat3"} << true
                                      << QStringList{"hint 0", "hint 1", "hint 2"};
        // The list is cat2, cat1, cat2, cat3. Slot 1 takes entry 1, slot 2 takes entry 0 and slot
        // 3 takes entry 3, while entry 2 comes too late for its slot.
        QTest::newRow("two of one category: the first keeps the slot")
            << QStringList{"cat2", "cat1", "cat2", "cat3"} << true << QStringList{"hint 1", "hint 0", "hint 3"};
        // "Cat1" matches no slot, so the first one stays empty and the strip is not complete. The
        // other two are filled all the same.
        QTest::newRow("categories are case-sensitive")
            << QStringList{"Cat1", "cat2", "cat3"} << false << QStringList{"", "hint 1", "hint 2"};
        QTest::newRow("other categories are skipped")
            << QStringList{"cat4", "", "cat1", "cat2", "cat3"} << true << QStringList{"hint 2", "hint 3", "hint 4"};
    }

    void categories()
    {
        QFETCH(QStringList, categories);
        QFETCH(bool, full);
        QFETCH(QStringList, slotCaptions);
        std::vector<shared::THint> hints;
        // Pictures exist for 1 to 3, so longer lists start over: entry 3 uses picture 1 and entry
        // 4 uses picture 2.
        for (int i = 0; i < categories.size(); ++i)
            hints.push_back(hint(categories[i], QStringLiteral("hint %1").arg(i), picture(1 + i % 3),
                                 QStringLiteral("https://www.didorur.example/%1").arg(i)));
        m_pWindow->setHints(hints);
        // A complete set shows the row and removes the spacer, and an incomplete one does neither.
        // The row's layout holds three containers in both cases, because an unfilled slot keeps
        // its container.
        QCOMPARE(m_pWindow->hintRow()->isVisible(), full);
        QCOMPARE(m_pWindow->hintSpacer() == nullptr, full);
        QCOMPARE(m_pWindow->hintRow()->layout()->count(), 3);
        for (int slot = 0; slot < 3; ++slot) {
            QWidget* pWrapper = m_pWindow->hintSlots()[static_cast<std::size_t>(slot)];
            ClickableLabel* pCaption = captionLabel(pWrapper);
            QCOMPARE(pCaption ? pCaption->text() : QString(), slotCaptions[slot]);
            // Exactly one caption per filled slot.
            int captions = 0;
            // Counts the labels itself, because captionLabel() stops at the first match and would
            // not notice a second caption left in the slot.
            for (ClickableLabel* pLabel :
                 pWrapper->findChildren<ClickableLabel*>(QString(), Qt::FindDirectChildrenOnly))
                captions += pLabel->text().isEmpty() ? 0 : 1;
            QCOMPARE(captions, slotCaptions[slot].isEmpty() ? 0 : 1);
        }
    }

    // The difference lies in the download and not in the picture: a failed one leaves the
    // placeholder, while delivered bytes remove it even if no picture can be made from them.
    void pictureProblems_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("placeholderKept");
        QTest::newRow("failed download keeps the placeholder") << "/hints/missing.png" << true;
        QTest::newRow("undecodable picture: empty picture, placeholder gone") << "/hints/garbage.png" << false;
        QTest::newRow("picture beyond the limits: empty picture, placeholder gone") << "/hints/oversized.png" << false;
    }

    void pictureProblems()
    {
        QFETCH(QString, path);
        QFETCH(bool, placeholderKept);
        // Both spies are made before the hints are set, so no signal can be missed.
        QSignalSpy failed(m_pPool.get(), &shared::TDownloadPool::failed);
        QSignalSpy succeeded(m_pPool.get(), &shared::TDownloadPool::success);
        m_pWindow->setHints(
            {hint(QStringLiteral("cat1"), QStringLiteral("First"), m_pServer->url(path).toString(),
                  QStringLiteral("https://a.example/")),
             hint(QStringLiteral("cat2"), QStringLiteral("Second"), picture(2), QStringLiteral("https://b.example/")),
             hint(QStringLiteral("cat3"), QStringLiteral("Third"), picture(3), QStringLiteral("https://c.example/"))});
        QWidget* pWrapper = m_pWindow->hintSlots()[0];
        // Each of the three pictures ends in one signal or the other. The missing one gives 1
        // failure and 2 successes, the other rows 0 and 3, since bytes that cannot be decoded were
        // still delivered.
        QTRY_VERIFY_WITH_TIMEOUT(failed.count() + succeeded.count() == 3, 15000);
        QCoreApplication::processEvents(); // deferred deletions
        // processEvents() does not reliably carry out deleteLater(), and a placeholder waiting for
        // deletion would still be found as a child. Sending the deferred deletions explicitly
        // makes the next check certain.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(placeholder(pWrapper) != nullptr, placeholderKept);
        QVERIFY(captionLabel(pWrapper));
        QCOMPARE(captionLabel(pWrapper)->text(), QStringLiteral("First"));
        ClickableLabel* pPicture = pictureLabel(pWrapper);
        QVERIFY(pPicture);
        // The picture label is there in the three cases but holds no pixmap, so the slot keeps its
        // caption and link without a picture.
        QVERIFY(pPicture->pixmap(Qt::ReturnByValue).isNull());
        // A bad picture in one slot must not hold up its neighbour, which has its own picture by
        // now.
        QVERIFY(placeholder(m_pWindow->hintSlots()[1]) == nullptr);
    }

    // Hint links come from the publisher's marketing side: a click hands only http and https to
    // the desktop, whether on the picture or on the caption.
    void hintLinksReachTheDesktopOnlyAsWebLinks_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("opened");
        QTest::newRow("https") << "https://www.didorur.example/news/1" << true;
        QTest::newRow("script on disk") << "file:///home/player/Downloads/payload.sh" << false;
        QTest::newRow("windows share") << "smb://203.0.113.9/share/setup.exe" << false;
        QTest::newRow("custom scheme") << "didorur-evil://run?cmd=calc" << false;
        // Schemes are compared without regard to case, and white space in front must not hide one,
        // so this still counts as a file address.
        QTest::newRow("file in capitals behind white space") << "  FILE:///usr/bin/xterm" << false;
    }

    void hintLinksReachTheDesktopOnlyAsWebLinks()
    {
        QFETCH(QString, url);
        QFETCH(bool, opened);
        uitest::TUrlRecorder recorder;
        // The same address goes into the three slots, so the caption of one and the picture label
        // of another can be clicked with the same expectation.
        m_pWindow->setHints({hint(QStringLiteral("cat1"), QStringLiteral("First"), picture(1), url),
                             hint(QStringLiteral("cat2"), QStringLiteral("Second"), picture(2), url),
                             hint(QStringLiteral("cat3"), QStringLiteral("Third"), picture(3), url)});
        // Must come before the click that causes the warning. One call covers one message, so it
        // is repeated for the second click, and Qt Test fails the test if the announced warning
        // does not appear.
        if (!opened)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Link not opened")));
        QTest::mouseClick(captionLabel(m_pWindow->hintSlots()[1]), Qt::LeftButton);
        if (!opened)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Link not opened")));
        QTest::mouseClick(pictureLabel(m_pWindow->hintSlots()[2]), Qt::LeftButton, Qt::NoModifier, QPoint(150, 20));
        // Two clicks give two entries for a web address. For the other schemes the list must stay
        // empty, which shows that nothing was handed on.
        QCOMPARE(recorder.urls, opened ? (QList<QUrl>{QUrl(url), QUrl(url)}) : QList<QUrl>{});
    }

    // The caption is rich text from the document: it shows, but loads nothing from the disk.
    void captionLoadsNoLocalPictures()
    {
        QTemporaryDir dir;
        const QString secret = dir.filePath(QStringLiteral("secret.png"));
        // The file really exists and is 60 x 20. Had it been loaded, the size check at the end
        // would see that size and not 32 x 32.
        QVERIFY(QImage(QSize(60, 20), QImage::Format_RGB32).save(secret));
        // Names the same file in two ways, as a file address and as a bare path, since a document
        // can use either.
        const QString caption = QStringLiteral("<b>New</b> <img src=\"file://%1\"> <img src=\"%1\">").arg(secret);
        m_pWindow->setHints(
            {hint(QStringLiteral("cat1"), caption, picture(1), QStringLiteral("https://a.example/")),
             hint(QStringLiteral("cat2"), QStringLiteral("Second"), picture(2), QStringLiteral("https://b.example/")),
             hint(QStringLiteral("cat3"), QStringLiteral("Third"), picture(3), QStringLiteral("https://c.example/"))});
        // The cast gives access to the label's document, where the pictures it resolved can be
        // asked for.
        auto* pCaption = qobject_cast<TDocumentTextLabel*>(captionLabel(m_pWindow->hintSlots()[0]));
        QVERIFY(pCaption);
        QCOMPARE(pCaption->text(), caption);
        QVERIFY(pCaption->grab().size().isValid()); // painted, so laid out
        const QTextDocument* pDocument = pCaption->document();
        QCOMPARE(pDocument->toPlainText().left(3), QStringLiteral("New"));
        for (const QString& name : {QStringLiteral("file://") + secret, secret})
            QCOMPARE(pDocument->resource(QTextDocument::ImageResource, QUrl(name)).value<QImage>().size(),
                     QSize(32, 32));
    }

    void singleHint_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("areaTitle");
        QTest::addColumn<bool>("areaShown");
        QTest::newRow("titled") << "Patch notes"
                                << "Read them"
                                << "Patch notes" << true;
        // With no title the area falls back to the heading "Hint".
        QTest::newRow("untitled") << ""
                                  << "Read them"
                                  << "Hint" << true;
        // A caption of nothing but spaces counts as empty and hides the area, although its title
        // is still set.
        QTest::newRow("blank caption hides the area") << "Patch notes"
                                                      << "  "
                                                      << "Patch notes" << false;
    }

    void singleHint()
    {
        QFETCH(QString, title);
        QFETCH(QString, caption);
        QFETCH(QString, areaTitle);
        QFETCH(bool, areaShown);
        shared::THint single = hint(QStringLiteral("cat1"), caption, picture(1), QStringLiteral("https://a.example/"));
        // hint() has copied the caption into the title, so the row's own title replaces it here.
        single.title = title;
        m_pWindow->setHint(single);
        QCOMPARE(m_pWindow->hintArea()->title(), areaTitle);
        QCOMPARE(m_pWindow->hintArea()->isVisible(), areaShown);
        QWidget* pWrapper = m_pWindow->hintSlots()[0];
        // Holds for the row with the hidden area too: the slot is filled whether or not it can be
        // seen.
        QTRY_VERIFY_WITH_TIMEOUT(placeholder(pWrapper) == nullptr, 5000);
        // The label's text is the same for each row and does not follow the row's caption.
        QCOMPARE(captionLabel(pWrapper)->text(), QStringLiteral("Rerev Iderid 2023"));
        ClickableLabel* pPicture = pictureLabel(pWrapper);
        QVERIFY(pPicture);
        // The picture comes later than the label, so this waits for the pixmap. Covering 280 x 104
        // takes the larger of 280 / 580 = 0.483 and 104 / 160 = 0.65, and 580 * 0.65 gives the
        // width of 377.
        QTRY_VERIFY_WITH_TIMEOUT(!pPicture->pixmap(Qt::ReturnByValue).isNull(), 15000);
        // 580 x 160 covering 280 x 104.
        QCOMPARE(pPicture->pixmap(Qt::ReturnByValue).size(), QSize(377, 104));
    }

    void clipShapes_data()
    {
        QTest::addColumn<TShape>("shape");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QList<QPoint>>("inside");
        QTest::addColumn<QList<QPoint>>("outside");
        const QSize wrapper(276, 80); // slant 40
        // The right edge runs from x = 276 at the top to 236 at the bottom. At y = 78 it is at 276
        // - 39 = 237, so 230 is inside and 245 outside. The last three outside points lie just
        // beyond the widget, whose pixels end at 275 and 79.
        QTest::newRow("right edge slanted")
            << TShape(&clipRegionRight) << wrapper << QList<QPoint>{{1, 1}, {138, 40}, {274, 1}, {1, 78}, {230, 78}}
            << QList<QPoint>{{245, 78}, {272, 70}, {276, 40}, {-1, 10}, {10, 80}};
        // The left edge runs from x = 40 at the top to 0 at the bottom. At y = 40 it is at 20, so
        // 5 is outside; at y = 76 it is at 2, so 6 is inside.
        QTest::newRow("parallelogram") << TShape(&clipRegionLeftAndRight) << wrapper
                                       << QList<QPoint>{{45, 1}, {138, 40}, {274, 1}, {6, 76}, {230, 78}}
                                       << QList<QPoint>{{30, 2}, {5, 40}, {245, 78}, {272, 70}};
        QTest::newRow("left edge slanted")
            << TShape(&clipRegionLeft) << wrapper << QList<QPoint>{{45, 1}, {138, 40}, {274, 78}, {6, 76}, {274, 1}}
            << QList<QPoint>{{30, 2}, {5, 40}, {20, 10}};
        // Here the slant is 84 / 2 = 42. At y = 82 the right edge is at 286 - 41 = 245, so 240 is
        // inside; at y = 80 it is at 246, so 280 is outside.
        QTest::newRow("container size") << TShape(&clipRegionLeftAndRight) << QSize(286, 84)
                                        << QList<QPoint>{{50, 1}, {143, 42}, {240, 82}}
                                        << QList<QPoint>{{20, 3}, {280, 80}};
    }

    void clipShapes()
    {
        QFETCH(TShape, shape);
        QFETCH(QSize, size);
        QFETCH(QList<QPoint>, inside);
        QFETCH(QList<QPoint>, outside);
        const QRegion region = shape(size);
        for (const QPoint& point : inside)
            QVERIFY2(region.contains(point),
                     qPrintable(QStringLiteral("(%1, %2) inside").arg(point.x()).arg(point.y())));
        for (const QPoint& point : outside)
            QVERIFY2(!region.contains(point),
                     qPrintable(QStringLiteral("(%1, %2) outside").arg(point.x()).arg(point.y())));
        // One pixel of tolerance on each side allows for rounding at the polygon's border, but the
        // shape may not reach further out of its widget.
        QVERIFY(QRect(QPoint(-1, -1), size + QSize(2, 2)).contains(region.boundingRect()));
    }

    // Set side by side with an overlap of half their height, the shapes leave no gap at the seams.
    void stripHasNoGaps_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("wrapper") << QSize(276, 80);
        QTest::newRow("container") << QSize(286, 84);
    }

    void stripHasNoGaps()
    {
        QFETCH(QSize, size);
        // For 276 x 80 the step is 276 - 40 = 236. At height y one tile ends at 276 - y / 2 and
        // the next begins at 236 + 40 - y / 2, the same x, so the slanted edges meet along their
        // whole length.
        const int step = size.width() - size.height() / 2;
        const QRegion strip = clipRegionRight(size) + clipRegionLeftAndRight(size).translated(step, 0)
                              + clipRegionLeft(size).translated(2 * step, 0);
        // Tests each pixel of the joined strip, which is 2 * 236 + 276 = 748 wide for the wrapper
        // size. The outermost pixels are left out, as they belong to the border and not to a seam.
        for (int y = 1; y < size.height() - 1; ++y)
            for (int x = 1; x < 2 * step + size.width() - 1; ++x)
                QVERIFY2(strip.contains(QPoint(x, y)), qPrintable(QStringLiteral("gap at (%1, %2)").arg(x).arg(y)));
    }

    void browserPlaceholderForAFailedPicture()
    {
        shared::QTextBrowserWithNetwork browser(m_pPool, 0, std::chrono::milliseconds(5000));
        QSignalSpy failed(m_pPool.get(), &shared::TDownloadPool::failed);
        const QUrl missing = m_pServer->url(QStringLiteral("/hints/missing.png"));
        // loadResource() cannot wait for the network. It returns a transparent 32 x 32 image at
        // once, notes the address as pending and leaves the download to the pool.
        const QVariant first = browser.loadResource(QTextDocument::ImageResource, missing);
        const QImage placeholderImage = first.value<QImage>();
        QCOMPARE(placeholderImage.size(), QSize(32, 32));
        QCOMPARE(qAlpha(placeholderImage.pixel(16, 16)), 0);
        QVERIFY(browser.pendingUrls().contains(missing));
        // Announced before the wait, because the warning is printed while failed.wait() runs the
        // event loop.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Download failed:")));
        QVERIFY(failed.wait(10000));
        QVERIFY(browser.pendingUrls().isEmpty());
        const QImage after = browser.loadResource(QTextDocument::ImageResource, missing).value<QImage>();
        QCOMPARE(after.size(), QSize(32, 32));
        QCOMPARE(m_pServer->requestCount(QStringLiteral("/hints/missing.png")), 1);
    }

    // The pool is shared: what others download is not taken into the browser's cache.
    void browserKeepsOnlyWhatItAskedFor()
    {
        shared::QTextBrowserWithNetwork browser(m_pPool, 0, std::chrono::milliseconds(5000));
        const QUrl other = m_pServer->url(QStringLiteral("/hints/3.png"));
        QSignalSpy succeeded(m_pPool.get(), &shared::TDownloadPool::success);
        // Submitted by the test and not by the browser. The success signal goes to whoever listens
        // to the pool, so the browser has to compare it with its own pending addresses.
        m_pPool->Submit(other, 0, std::chrono::milliseconds(5000));
        QVERIFY(succeeded.wait(10000));
        const QVariant value = browser.loadResource(QTextDocument::ImageResource, other);
        QCOMPARE(value.value<QImage>().size(), QSize(32, 32));
        // The browser ignored the earlier result, so the address is now pending as a request of
        // its own.
        QVERIFY(browser.pendingUrls().contains(other));
    }

    void browserLoadsPicturesOfItsDocument()
    {
        shared::QTextBrowserWithNetwork browser(m_pPool, 0, std::chrono::milliseconds(5000));
        const QUrl url = m_pServer->url(QStringLiteral("/hints/2.png"));
        // Made before the document is set, so a download that starts with the first layout is
        // recorded.
        QSignalSpy succeeded(m_pPool.get(), &shared::TDownloadPool::success);
        browser.setHtml(QStringLiteral("<p>News</p><img src=\"%1\">").arg(url.toString()));
        browser.show(); // laying the document out asks for its pictures
        QVERIFY(QTest::qWaitForWindowExposed(&browser));
        QVERIFY(succeeded.wait(10000));
        const QVariant loaded = browser.loadResource(QTextDocument::ImageResource, url);
        // Arrived pictures are decoded by the browser, within the picture limits.
        QCOMPARE(loaded.value<QImage>().size(),
                 QImage::fromData(samplePicture(QStringLiteral("hint-portal.png"))).size());
        // Laid out again with the picture: the document is now as wide as the picture.
        QVERIFY2(browser.document()->size().width() >= 580,
                 qPrintable(QString::number(browser.document()->size().width())));
        // The size comes from the document, rounded to whole pixels. heightForWidth() gives the
        // document's present height even for a width of 1, so the argument does not cause a new
        // layout.
        QCOMPARE(browser.sizeHint().width(), qRound(browser.document()->size().width()));
        QCOMPARE(browser.heightForWidth(1), qRound(browser.document()->size().height()));
        // Other schemes load as usual.
        QVERIFY(
            !browser
                 .loadResource(QTextDocument::ImageResource, QUrl(QStringLiteral("qrc:/images/launcher/icircle.png")))
                 .isNull());
    }
};

// Provides the QApplication that the widgets and pixmaps need. The .moc include follows because
// the class with Q_OBJECT is defined in this source file.
QTEST_MAIN(THintAreaTest)
#include "tst_hintarea.moc"
