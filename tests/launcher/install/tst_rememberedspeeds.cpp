// SPDX-License-Identifier: GPL-3.0-or-later
// The speeds a run keeps for the next one: what comes back from the file, and what a damaged or
// foreign file leaves unknown.
#include "launcher/install/rememberedspeeds.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace vessa::launcher;

// Saves speeds and reads them back, then hands the reader files made by hand. An unknown link
// speed shows as 0.0 and an unknown codec speed as a missing entry. The rows with bad content are
// filled by the _data method and fetched by column name, and each run works in its own temporary
// folder, so no row sees another's file.
class TestRememberedSpeeds : public QObject
{
    Q_OBJECT

private slots:
    void writtenSpeedsComeBack()
    {
        QTemporaryDir dir;
        // Neither data nor data/launcher exists in the fresh folder, so the write has to create
        // the missing parents to succeed.
        const QString path = dir.filePath(QStringLiteral("data/launcher/") + rememberedSpeedsFileName());
        TRememberedSpeeds speeds;
        speeds.linkBytesPerSecond = 12.5e6;
        speeds.decodeBytesPerSecond = {{"lzma", 21e6}, {"deflate", 230e6}};
        QVERIFY(writeRememberedSpeeds(path, speeds));
        const TRememberedSpeeds read = readRememberedSpeeds(path);
        QCOMPARE(read.linkBytesPerSecond, speeds.linkBytesPerSecond);
        QCOMPARE(read.decodeBytesPerSecond, speeds.decodeBytesPerSecond);
    }

    void badFilesLeaveSpeedsUnknown_data()
    {
        QTest::addColumn<QByteArray>("content"); // empty: no file
        QTest::addColumn<double>("link");
        QTest::addColumn<QStringList>("codecs"); // the codecs whose speed is read

        QTest::newRow("no file") << QByteArray() << 0.0 << QStringList();
        QTest::newRow("not JSON") << QByteArray("link=5") << 0.0 << QStringList();
        QTest::newRow("an array") << QByteArray("[1, 2]") << 0.0 << QStringList();
        // Values are judged one by one: -5, 0 and the text are dropped, while raw with 3 survives
        // beside them.
        QTest::newRow("negative, zero and text values")
            << QByteArray(R"({"link": -5, "decode": {"lzma": 0, "deflate": "fast", "raw": 3}})") << 0.0
            << QStringList{"raw"};
        QTest::newRow("null and object values")
            << QByteArray(R"({"link": null, "decode": {"lzma": {"rate": 2e7}, "deflate": 2e8}})") << 0.0
            << QStringList{"deflate"};
        // The name has 20 characters. Skipping it must not cost the valid link speed, which still
        // reads 1e6.
        QTest::newRow("overlong codec name skipped")
            << QByteArray(R"({"link": 1e6, "decode": {"lzmalzmalzmalzmalzma": 2e7}})") << 1e6 << QStringList();
        QTest::newRow("at most eight codecs") << QByteArray(
            R"({"decode": {"a": 1, "b": 1, "c": 1, "d": 1, "e": 1, "f": 1, "g": 1, "h": 1, "i": 1, "j": 1}})")
                                              << 0.0 << QStringList{"a", "b", "c", "d", "e", "f", "g", "h"};
        // This is valid JSON with a usable link, slightly over 5000 bytes long, so the 0.0 comes
        // from its size.
        QTest::newRow("oversized file not read")
            << QByteArray(R"({"link": 1e6, "pad": ")") + QByteArray(5000, 'x') + QByteArray(R"("})") << 0.0
            << QStringList();
    }

    void badFilesLeaveSpeedsUnknown()
    {
        QFETCH(QByteArray, content);
        QFETCH(double, link);
        QFETCH(QStringList, codecs);

        QTemporaryDir dir;
        const QString path = dir.filePath(rememberedSpeedsFileName());
        if (!content.isEmpty()) {
            // The file object ends with this block, which flushes and closes it before the reader
            // opens the path.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        const TRememberedSpeeds read = readRememberedSpeeds(path);
        QCOMPARE(read.linkBytesPerSecond, link);
        // The names are compared in iteration order, so a row must list its codecs in that order.
        QStringList seen;
        for (const auto& [codec, rate] : read.decodeBytesPerSecond) {
            QVERIFY(rate > 0.0);
            seen << codec;
        }
        QCOMPARE(seen, codecs);
    }
};

QTEST_APPLESS_MAIN(TestRememberedSpeeds)
#include "tst_rememberedspeeds.moc"
