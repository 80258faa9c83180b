// SPDX-License-Identifier: GPL-3.0-or-later
// What documents' links, text and pictures may reach: the desktop only through http and https,
// messages only as printable characters, pictures only within the limits read from their
// header, rich text never the player's files.

#include "shared/boundedpicture.h"
#include "shared/desktoplinks.h"
#include "shared/printabletext.h"
#include "shared/untrustedtextdocument.h"

#include <QBuffer>
#include <QDesktopServices>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QtEndian>
#include <QtTest>

namespace {

// Records what would have gone to the desktop, for every scheme the tests use.
class TRecordingUrlHandler : public QObject
{
    Q_OBJECT

public:
    // Filled in order of arrival. The opener test reads its size to tell handed over from refused.
    QList<QUrl> opened;

public slots:
    // QDesktopServices finds this slot by the string "record", so renaming it or changing its
    // parameter still compiles and fails only at run time.
    void record(const QUrl& url) { opened.append(url); }
};

// Counts the bytes a reader pulls, to show how far it went into a picture.
class TCountingBuffer : public QBuffer
{
public:
    explicit TCountingBuffer(const QByteArray& data)
    {
        // The data must be set before opening, as QBuffer ignores setData() while it is open.
        setData(data);
        open(QIODevice::ReadOnly);
    }
    // A running sum over the reads: bytes fetched again after a seek back count again, so it may
    // exceed the size of the data.
    qint64 bytesPulled = 0;

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 n = QBuffer::readData(data, maxSize);
        // A negative result reports an error and must not lower the sum.
        if (n > 0)
            bytesPulled += n;
        return n;
    }
};

// The checksum PNG puts at the end of each chunk, worked out bit by bit without a table. A decoder
// may reject a chunk whose sum is wrong, and a picture rejected for that would say nothing about
// the limits.
quint32 crc32(const QByteArray& bytes)
{
    quint32 crc = 0xffffffffu;
    for (const char byte : bytes) {
        // char may be signed: without the cast a byte such as 0x89 would widen to 0xffffff89 and
        // spoil the upper 24 bits.
        crc ^= static_cast<quint8>(byte);
        // Subtracting the low bit from 0 gives a mask: a low bit of 1 gives 0xffffffff and the
        // constant is mixed in, 0 gives 0 and only the shift remains.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Builds length, type, payload and checksum, in that order, both numbers big-endian. `type` must
// be four characters ending in NUL. An empty payload is valid: IEND comes out as 4 + 4 + 0 + 4 =
// 12 bytes.
QByteArray pngChunk(const char* type, const QByteArray& payload)
{
    QByteArray length(4, '\0');
    // The length counts the payload alone; the checksum below covers type and payload, but not the
    // length.
    qToBigEndian<quint32>(static_cast<quint32>(payload.size()), length.data());
    const QByteArray body = QByteArray(type) + payload;
    QByteArray crc(4, '\0');
    qToBigEndian<quint32>(crc32(body), crc.data());
    return length + body + crc;
}

// A PNG whose header announces `width` x `height` RGBA pixels, followed by `padding` bytes of
// image data: what a hostile document serves (a small file that asks for gigabytes).
QByteArray pngWithHeader(quint32 width, quint32 height, int padding)
{
    // Bytes 10 to 12 stay zero: the standard compression and filter methods, and no interlacing.
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(width, header.data());
    qToBigEndian<quint32>(height, header.data() + 4);
    header[8] = 8; // bit depth
    header[9] = 6; // RGBA
    // The result is 57 bytes longer than `padding`: 8 for the signature, 25 for IHDR, 12 around
    // the padding and 12 for IEND. The zeros are no valid compressed stream, so decoding would
    // fail in any case; it is the count of bytes pulled that shows a refusal by the header.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", QByteArray(padding, '\0'))
           + pngChunk("IEND", QByteArray());
}

// A genuine picture of one colour, written by Qt itself, for rows where decoding has to succeed or
// where only the size may be the reason to refuse.
QByteArray encoded(const QSize& size, const char* format = "PNG")
{
    QImage image(size, QImage::Format_RGB32);
    // A new QImage holds uninitialised pixels; filling it makes the encoded bytes the same on each
    // run.
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// The label says PNG whatever the bytes are. Base64 contains no percent sign, so the "%1"
// replacement in richTextResources() leaves these URLs alone.
QString dataUrl(const QByteArray& bytes)
{
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
}

} // namespace

// Qt Test runs each test slot once per row of the slot with the same name plus "_data". A failed
// check ends that row only, and the next row starts with fresh locals.
class TUntrustedContentTest : public QObject
{
    Q_OBJECT

private slots:
    // An empty `handed` means the link is refused; otherwise it is the exact, fully encoded URL
    // that may go out.
    void desktopLinkDecision_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("handed");

        QTest::newRow("https") << "https://news.example.com/a?b=1#c"
                               << "https://news.example.com/a?b=1#c";
        QTest::newRow("http") << "http://news.example.com/"
                              << "http://news.example.com/";
        QTest::newRow("scheme in capitals") << "HTTPS://news.example.com/"
                                            << "https://news.example.com/";
        QTest::newRow("surrounding white space") << " \t https://news.example.com/\n"
                                                 << "https://news.example.com/";
        QTest::newRow("percent-encoded path kept") << "https://news.example.com/a%20b"
                                                   << "https://news.example.com/a%20b";

        QTest::newRow("file script") << "file:///home/player/Downloads/payload.sh"
                                     << "";
        QTest::newRow("file in capitals") << "FILE:///usr/bin/xterm"
                                          << "";
        QTest::newRow("file behind white space") << "  file:///usr/bin/xterm"
                                                 << "";
        QTest::newRow("windows share") << "smb://203.0.113.9/share/setup.exe"
                                       << "";
        QTest::newRow("custom scheme") << "didorur-evil://run?cmd=calc"
                                       << "";
        QTest::newRow("javascript") << "javascript:alert(1)"
                                    << "";
        QTest::newRow("data") << "data:text/html,<script>alert(1)</script>"
                              << "";
        QTest::newRow("ftp") << "ftp://files.example.com/a"
                             << "";
        QTest::newRow("mailto") << "mailto:player@example.com"
                                << "";
        // This would turn into https only if something decoded it before looking at the scheme;
        // the link has to be judged as written.
        QTest::newRow("percent-encoded scheme") << "%68ttps://news.example.com/"
                                                << "";
        QTest::newRow("percent-encoded colon") << "https%3A//news.example.com/"
                                               << "";
        QTest::newRow("percent-encoded file scheme") << "%66ile:///usr/bin/xterm"
                                                     << "";
        // White space is dropped at the ends only. Inside the link it leads to refusal, not to a
        // repaired URL.
        QTest::newRow("scheme split by a tab") << "ht\ttps://news.example.com/"
                                               << "";
        QTest::newRow("scheme split by a newline") << "https:\n//news.example.com/"
                                                   << "";
        QTest::newRow("escape character") << "https://news.example.com/\x1b]0;x\x07"
                                          << "";
        // The NUL is appended as a QChar because a plain C string would end there and the row
        // would test the link without it.
        QTest::newRow("nul character") << QStringLiteral("https://news.example.com/") + QChar(0) << "";
        QTest::newRow("scheme-relative") << "//news.example.com/"
                                         << "";
        QTest::newRow("relative path") << "news.example.com/a"
                                       << "";
        QTest::newRow("no host") << "https:///etc/passwd"
                                 << "";
        QTest::newRow("opaque https") << "https:payload.sh"
                                      << "";
        QTest::newRow("user information hides the host") << "https://news.example.com@203.0.113.9/"
                                                         << "";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("only white space") << "   "
                                          << "";
    }

    void desktopLinkDecision()
    {
        QFETCH(QString, link);
        QFETCH(QString, handed);
        const QUrl url = shared::desktopLink(link);
        // A refused link comes back as an empty URL, which prints as an empty string and so
        // matches the empty `handed`.
        QCOMPARE(url.toString(QUrl::FullyEncoded), handed);
        QCOMPARE(url.isEmpty(), handed.isEmpty());
    }

    // The opener is what widgets connect to: refused links never reach a URL handler.
    void openerHandsOnlyWebLinksToTheDesktop_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("opened");
        QTest::newRow("https") << "https://news.example.com/" << true;
        QTest::newRow("file") << "file:///usr/bin/xterm" << false;
        QTest::newRow("smb") << "smb://203.0.113.9/share/setup.exe" << false;
        QTest::newRow("custom scheme") << "didorur-evil://run?cmd=calc" << false;
        QTest::newRow("upper-case file") << "File:///usr/bin/xterm" << false;
    }

    void openerHandsOnlyWebLinksToTheDesktop()
    {
        QFETCH(QString, link);
        QFETCH(bool, opened);
        TRecordingUrlHandler handler;
        // Every scheme in the rows needs an entry here: without a handler, a link wrongly let
        // through would go to the real desktop of the machine running the test.
        const QStringList schemes = {QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("file"),
                                     QStringLiteral("smb"), QStringLiteral("didorur-evil")};
        for (const QString& scheme : schemes)
            QDesktopServices::setUrlHandler(scheme, &handler, "record");
        // The opener is one shared instance, but the spy is new for each row, so its count starts
        // at zero.
        QSignalSpy refused(&shared::TExternalLinkOpener::instance(), &shared::TExternalLinkOpener::refused);

        QCOMPARE(shared::TExternalLinkOpener::instance().open(link), opened);

        // Handlers are registered for the whole process, so they are withdrawn here, not left to
        // later tests.
        for (const QString& scheme : schemes)
            QDesktopServices::unsetUrlHandler(scheme);
        // Each link must end in exactly one way: one recorded URL and no refusal, or one refusal
        // and nothing recorded.
        QCOMPARE(handler.opened.size(), opened ? 1 : 0);
        QCOMPARE(refused.count(), opened ? 0 : 1);
        if (opened)
            QCOMPARE(handler.opened.front(), QUrl(link));
    }

    void printableText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain name") << "Didorur Online 1.2"
                                    << "Didorur Online 1.2";
        QTest::newRow("accents and CJK stay")
            << QStringLiteral("Caf\u00e9 \u6e38\u620f") << QStringLiteral("Caf\u00e9 \u6e38\u620f");
        QTest::newRow("emoji pair stays") << QStringLiteral("a\U0001F600b") << QStringLiteral("a\U0001F600b");
        // Only the escape and bell characters are replaced. The rest of each sequence stays
        // readable and no longer has an effect on a terminal.
        QTest::newRow("terminal title and clear screen")
            << QStringLiteral("x\x1b]0;owned\x07\x1b[2J.txt") << QStringLiteral("x\\x1b]0;owned\\x07\\x1b[2J.txt");
        QTest::newRow("newline forges a line") << "a\nERROR b"
                                               << "a\\x0aERROR b";
        QTest::newRow("carriage return and tab") << "a\rb\tc"
                                                 << "a\\x0db\\x09c";
        // The escape ends after two digits: the final b is the letter from the input.
        QTest::newRow("C1 control") << QStringLiteral("a\u009bb") << "a\\x9bb";
        // Displayed raw, the override reverses what follows it, so the name would look like
        // "invoiceexe.pdf" while the file is an .exe.
        QTest::newRow("right-to-left override") << QStringLiteral("invoice\u202Efdp.exe") << "invoice\\u{202e}fdp.exe";
        // Built from a QChar because a string literal cannot name half of a surrogate pair.
        QTest::newRow("lone high surrogate") << QString(QChar(0xd800)) + QStringLiteral(".txt") << "\\u{d800}.txt";
        QTest::newRow("lone low surrogate") << QStringLiteral("x") + QChar(0xdc00) << "x\\u{dc00}";
        QTest::newRow("line separator") << QStringLiteral("a\u2028b") << "a\\u{2028}b";
    }

    void printableText()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(shared::printableText(text), shown);
    }

    void plainTextForRichContext_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("escaped");
        QTest::newRow("ordinary name unchanged") << "Didorur Online" << false;
        QTest::newRow("link in a name") << "<a href=\"file:///usr/bin/xterm\">REPAIR NOW</a>" << true;
        QTest::newRow("picture in a name") << "<img src=\"file:///etc/passwd\">" << true;
        QTest::newRow("bold in a tool tip") << "<b>x</b>" << true;
    }

    void plainTextForRichContext()
    {
        QFETCH(QString, text);
        QFETCH(bool, escaped);
        const QString shown = shared::plainTextForRichContext(text);
        // Text without markup must come back unchanged, not merely look the same once rendered.
        if (!escaped) {
            QCOMPARE(shown, text);
            return;
        }
        // The escaped form is judged by its effect, not its spelling: rendered as HTML, it must
        // show the original characters, tags included.
        QTextDocument document;
        document.setHtml(shown);
        QCOMPARE(document.toPlainText(), text);
        // Escaped text appears in this output as "&lt;a", so a literal "<a " would mean that a
        // real link was created.
        QVERIFY(!document.toHtml().contains(QStringLiteral("<a ")));
        QVERIFY(!document.toHtml().contains(QStringLiteral("<img")));
    }

    // Whether a picture is decoded is decided by its header: the refused ones are never read
    // beyond it, so their pixels are never allocated.
    void pictureLimitsReadFromTheHeader_data()
    {
        // An invalid `decoded` size means that no picture may come back, and a negative
        // `maxPulled` that the bytes read are not checked.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("decoded");
        QTest::addColumn<qint64>("maxPulled");

        const QByteArray huge = pngWithHeader(30000, 30000, 106 * 1024);
        // At four bytes a pixel this header asks for 3.6 GB, and the reader gets 4096 bytes in
        // which to refuse it.
        QTest::newRow("30000 x 30000 header in a 106 KiB file") << huge << QSize() << qint64(4096);
        // A height of 8 keeps the area small, so that the side limit has to do the refusing.
        QTest::newRow("one side over the limit")
            << pngWithHeader(shared::MAX_PICTURE_SIDE + 1, 8, 64 * 1024) << QSize() << qint64(4096);
        QTest::newRow("area over the limit, sides within")
            << pngWithHeader(4096, 4096, 64 * 1024) << QSize() << qint64(4096);
        // 65536 x 65536 is 2^32, which becomes 0 in 32 bits and would pass an area check done in
        // that width.
        QTest::newRow("header size wraps a 32-bit product")
            << pngWithHeader(65536, 65536, 64 * 1024) << QSize() << qint64(4096);
        QTest::newRow("no picture at all") << QByteArray(70 * 1024, 'x') << QSize() << qint64(-1);
        QTest::newRow("small png") << encoded(QSize(290, 80)) << QSize(290, 80) << qint64(-1);
        // With the next row but one this pins the area limit: 2048 x 2048 = 4194304 pixels pass,
        // one more column (4196352) does not.
        QTest::newRow("largest allowed") << encoded(QSize(2048, 2048)) << QSize(2048, 2048) << qint64(-1);
        QTest::newRow("just over the area") << encoded(QSize(2049, 2048)) << QSize() << qint64(4096);
        QTest::newRow("small jpeg") << encoded(QSize(64, 32), "JPG") << QSize(64, 32) << qint64(-1);
    }

    void pictureLimitsReadFromTheHeader()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, decoded);
        QFETCH(qint64, maxPulled);
        TCountingBuffer device(bytes);
        const QImage image = shared::decodeBoundedPicture(&device, QStringLiteral("picture"));
        // A null QImage has the size 0 x 0 while a default QSize is -1 x -1, hence the
        // translation.
        QCOMPARE(image.size(), decoded.isValid() ? decoded : QSize(0, 0));
        if (maxPulled >= 0)
            QVERIFY2(device.bytesPulled <= maxPulled,
                     qPrintable(QStringLiteral("%1 of %2 bytes read").arg(device.bytesPulled).arg(bytes.size())));
    }

    // Rich text from a document loads no file and no compiled-in resource; data: pictures only
    // within the limits.
    void richTextResources_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QSize>("shown");

        const QSize placeholder(32, 32);
        QTest::newRow("file url of a picture on disk") << "file://%1" << placeholder;
        QTest::newRow("absolute path of a picture on disk") << "%1" << placeholder;
        QTest::newRow("relative path") << "secret.png" << placeholder;
        // The same resource is asked for in both spellings, as a qrc: URL and as a path starting
        // with a colon.
        QTest::newRow("compiled-in resource")
            << "qrc:/qt-project.org/styles/commonstyle/images/file-16.png" << placeholder;
        QTest::newRow("resource path") << ":/qt-project.org/styles/commonstyle/images/file-16.png" << placeholder;
        QTest::newRow("small data picture") << dataUrl(encoded(QSize(20, 10))) << QSize(20, 10);
        QTest::newRow("data picture with a 30000 x 30000 header")
            << dataUrl(pngWithHeader(30000, 30000, 4096)) << placeholder;
        QTest::newRow("data that is no picture") << "data:image/png;base64,bm90IGEgcGljdHVyZQ==" << placeholder;
    }

    void richTextResources()
    {
        QFETCH(QString, source);
        QFETCH(QSize, shown);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString secret = dir.filePath(QStringLiteral("secret.png"));
        // The file really exists and can be decoded, so getting the placeholder means it was
        // refused, not that it was absent.
        QVERIFY(QImage(QSize(50, 40), QImage::Format_RGB32).save(secret));
        const QString name = source.contains(QLatin1String("%1")) ? source.arg(secret) : source;

        shared::TUntrustedTextDocument document;
        // The final slash makes the folder itself the base. Without it, "secret.png" would resolve
        // beside the folder and the relative row would miss the file.
        document.setBaseUrl(QUrl::fromLocalFile(dir.path() + QLatin1Char('/')));
        document.setHtml(QStringLiteral("<p>Caption <img src=\"%1\"></p>").arg(name.toHtmlEscaped()));
        // Laying the document out loads its pictures.
        QVERIFY(document.size().width() > 0);
        QString imageName;
        // The HTML makes a single paragraph, so walking the fragments of the first block is enough
        // to find the picture.
        for (QTextBlock::iterator it = document.begin().begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat())
                imageName = it.fragment().charFormat().toImageFormat().name();
        // Without this check a dropped img tag would lead to a lookup of an empty name, which
        // tells nothing about the picture.
        QVERIFY(!imageName.isEmpty());
        // Asks under the name the document itself stored, as its layout does, so the answer is
        // what would be drawn.
        const QVariant resource = document.resource(QTextDocument::ImageResource, QUrl(imageName));
        QCOMPARE(resource.value<QImage>().size(), shown);
    }
};

// Unlike tests that need no GUI, this one lays out text, which takes fonts and therefore a GUI
// application object.
QTEST_MAIN(TUntrustedContentTest)
#include "tst_untrustedcontent.moc"
