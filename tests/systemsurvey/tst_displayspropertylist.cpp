// SPDX-License-Identifier: GPL-3.0-or-later
// The macOS graphics tool's property list and its video memory texts, read from fixtures.
#include "systemsurvey/displayspropertylist.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

using namespace systemsurvey;

namespace {

// qFatal ends the whole run when a fixture is missing. Returning an empty array would instead look
// like the "no output" case, which is a valid input with its own expected result.
QByteArray fixture(const QString& name)
{
    QFile file(QStringLiteral(SURVEY_DATA_DIR "/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return file.readAll();
}

// A property list with one adapter dictionary whose entries are `entries` (already XML).
QByteArray plist(const QByteArray& entries)
{
    // The entries land in the inner dictionary, inside the _items array of the outer one, and are
    // inserted as they are. Callers therefore have to escape XML characters themselves, as the row
    // with "A &amp; B" does.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><array><dict>"
           "<key>_dataType</key><string>SPDisplaysDataType</string><key>_items</key><array><dict>"
           + entries + "</dict></array></dict></array></plist>\n";
}

} // namespace

// Tests the conversion of memory texts on its own first, then the reading of whole property lists,
// where the same kinds of text appear as values.
class TstDisplaysPropertyList : public QObject
{
    Q_OBJECT

private slots:
    void videoMemoryText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("bytes");

        // Units are powers of 1024: 1536 * 1024 * 1024 = 1610612736.
        QTest::newRow("1536 MB") << "1536 MB" << qint64(1610612736);
        QTest::newRow("8 GB") << "8 GB" << qint64(8589934592);
        QTest::newRow("512 KB") << "512 KB" << qint64(524288);
        QTest::newRow("unit letter in lower case") << "2 gb" << qint64(2147483648);
        // "B" is none of the known unit letters, so the factor is 1 and the result is the plain
        // 64.
        QTest::newRow("unknown unit word leaves the amount") << "64 Bytes" << qint64(64);
        QTest::newRow("unit word only its first letter counts") << "3 Mebibytes" << qint64(3145728);
        QTest::newRow("extra white space is simplified") << "  4 \t GB \n" << qint64(4294967296);
        // Regression: a single word used to read the unit past the end of the split list.
        QTest::newRow("single word read past the split list: bytes") << "4096" << qint64(4096);
        QTest::newRow("empty text") << "" << qint64(0);
        QTest::newRow("amount not a number") << "lots GB" << qint64(0);
        QTest::newRow("amount with a fraction is not an integer") << "1.5 GB" << qint64(0);
        QTest::newRow("negative amount") << "-2 GB" << qint64(0);
        // The amount itself fits in 64 bits, but multiplied by 2^30 it is about 9.66e18, above the
        // qint64 limit of about 9.22e18. The result must be 0 and not a wrapped number.
        QTest::newRow("byte count beyond 63 bits") << "9000000000 GB" << qint64(0);
        // This is 2^63 - 1, the largest qint64, and must pass unchanged; an overflow check that is
        // one too strict would return 0.
        QTest::newRow("largest amount in bytes") << "9223372036854775807" << qint64(9223372036854775807LL);
        // Here the number cannot be converted at all, before any unit is applied, unlike the row
        // with 9000000000 GB.
        QTest::newRow("amount beyond 64 bits") << "99999999999999999999 MB" << qint64(0);
    }

    void videoMemoryText()
    {
        QFETCH(QString, text);
        QFETCH(qint64, bytes);
        QCOMPARE(VideoMemorySizeFromText(text), bytes);
    }

    void propertyList_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QString>("device");
        QTest::addColumn<qint64>("memory");
        QTest::addColumn<bool>("warns");

        QTest::newRow("one adapter") << fixture("displays-one-adapter.plist") << "NVIDIA GeForce GT 750M"
                                     << qint64(1610612736) << false;
        QTest::newRow("two adapters: the last values win, shared memory key is not the memory key")
            << fixture("displays-two-adapters.plist") << "AMD Radeon Pro 5500M" << qint64(8589934592) << false;
        QTest::newRow("no sppci_model") << fixture("displays-no-model.plist") << "not found" << qint64(524288) << false;
        // Empty input counts as "no information" and must stay silent, although an XML parser
        // would report an early end of document.
        QTest::newRow("no output (tool missing or timed out)") << QByteArray() << "not found" << qint64(0) << false;
        QTest::newRow("memory without unit") << plist("<key>spdisplays_vram</key><string>268435456</string>")
                                             << "not found" << qint64(268435456) << false;
        QTest::newRow("unknown unit word")
            << plist("<key>sppci_model</key><string>Card</string><key>spdisplays_vram</key><string>64 Tb</string>")
            << "Card" << qint64(64) << false;
        // The "1 GB" string sits inside a nested dictionary. It must not be taken as the value of
        // spdisplays_vram just because it is the next string.
        QTest::newRow("value that is not a string is skipped")
            << plist("<key>sppci_model</key><integer>5</integer><key>spdisplays_vram</key><dict><key>a</key>"
                     "<string>1 GB</string></dict>")
            << "not found" << qint64(0) << false;
        // "sppci_model" appears here as a value, followed by another string. A reader that matches
        // text without telling key elements from string elements would return "Fake".
        QTest::newRow("key text as value of another key does not count")
            << plist("<key>_name</key><string>sppci_model</string><key>x</key><string>Fake</string>") << "not found"
            << qint64(0) << false;
        QTest::newRow("key at the end of its dictionary")
            << plist("<key>sppci_model</key>") << "not found" << qint64(0) << false;
        QTest::newRow("model text with entities")
            << plist("<key>sppci_model</key><string>A &amp; B</string>") << "A & B" << qint64(0) << false;
        // Cuts just before the first closing dict tag, so the values are complete but the document
        // never ends. An early end is accepted silently, while the malformed row below must warn.
        QTest::newRow("output cut off after the values: read, no warning")
            << fixture("displays-one-adapter.plist").left(fixture("displays-one-adapter.plist").indexOf("</dict>"))
            << "NVIDIA GeForce GT 750M" << qint64(1610612736) << false;
        // The closing tag does not match the open key element, which is a real syntax error. The
        // model read before it is kept, and the memory stays 0 because none was read.
        QTest::newRow("malformed XML: values read before the error are kept, warning")
            << QByteArray("<plist><array><dict><key>sppci_model</key><string>Early</string><key>x</a></dict>")
            << "Early" << qint64(0) << true;
        QTest::newRow("not XML at all: warning")
            << QByteArray("system_profiler: command failed\n") << "not found" << qint64(0) << true;
    }

    void propertyList()
    {
        QFETCH(QByteArray, output);
        QFETCH(QString, device);
        QFETCH(qint64, memory);
        QFETCH(bool, warns);

        // Has to be set up before the call that warns. It also makes the test fail if the
        // announced warning does not come.
        if (warns)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Problem while reading GPU information: "));
        const TGPUInformation adapter = ReadGraphicsAdapterFromDisplaysPropertyList(output);
        QCOMPARE(adapter.deviceString, device);
        QCOMPARE(adapter.videoMemorySize, memory);
        // The ids and the driver version are not taken from this list, so they keep their empty
        // values in every row.
        QCOMPARE(adapter.vendorId, quint32(0));
        QCOMPARE(adapter.deviceId, quint32(0));
        QVERIFY(adapter.driverVersion.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TstDisplaysPropertyList)
#include "tst_displayspropertylist.moc"
