// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/config/launchersettings.h"
#include "launcherresources.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using std::chrono::milliseconds;
using vessa::launcher::TLauncherSettings;

namespace {

// The leading ":/" makes this a Qt resource path, so it names a file built into the program and
// not one on disk. initTestCase() calls initLauncherResources() before it checks that the path
// exists.
const QString COMPILED_IN = QStringLiteral(":/settings/launchersettings.ini");

// Writes content byte for byte to launchersettings.ini inside dir and returns its path, or an
// empty string if the file cannot be opened. The folder belongs to the caller's QTemporaryDir and
// is deleted with it, so dir must live until the settings have been read.
QString writeIni(const QTemporaryDir& dir, const QByteArray& content)
{
    const QString path = dir.filePath(QStringLiteral("launchersettings.ini"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    file.write(content);
    // The local QFile is destroyed on return, which flushes and closes it. The content is
    // therefore on disk before the caller hands the path to TLauncherSettings.
    return path;
}

// Checks every value a file without any of the keys must give.
void verifyWhenMissingValues(const TLauncherSettings& settings)
{
    // A QVERIFY or QCOMPARE that fails in a helper returns from the helper alone: the test is
    // marked as failed, but its caller goes on. Both callers therefore make this call their last
    // statement. fastScan is left to them, because one of them sets it to false.
    QVERIFY(settings.configurationUrl().isEmpty());
    QVERIFY(settings.cdnDiagnosticsTraceUrl().isEmpty());
    QCOMPARE(settings.appendNocacheToJsonFiles(), false);
    QCOMPARE(settings.packageSubdirectoryName(), QString());
    QCOMPARE(settings.packageSettingsdirectoryName(), QString());
    QCOMPARE(settings.packageFileName(), QString());
    QCOMPARE(settings.partiallyInstalledPackageMarker(), QString());
    QCOMPARE(settings.assetFileName(), QString());
    QCOMPARE(settings.accountGroupFileName(), QString());
    // The three [TIMING] values fall back to 0, unlike the two transport timeouts below, which
    // have defaults of 750 ms and 10000 ms.
    QCOMPARE(settings.waitNotificationTimeout(), milliseconds(0));
    QCOMPARE(settings.downloadErrorTimeout(), milliseconds(0));
    QCOMPARE(settings.clientStartTimeout(), milliseconds(0));
    QCOMPARE(settings.maxCachedChunks(), 100);
    QCOMPARE(settings.maxConcurrentDownloads(), 10);
    QCOMPARE(settings.skipVerification(), true);
    QCOMPARE(settings.ipV4Mode(), true);
    QCOMPARE(settings.configurationTransportTimeOut(), milliseconds(750));
    QCOMPARE(settings.chunkTransportTimeOut(), milliseconds(10000));
    QCOMPARE(settings.retries(), 5);
    QCOMPARE(settings.chunkVerification(), false);
    QCOMPARE(settings.ipV4ProbePrimary(), QString("1.1.1.1:53"));
    QCOMPARE(settings.ipV4ProbeSecondary(), QString("8.8.8.8:80"));
    QCOMPARE(settings.minimumTransferRate(), qint64(1024));
    QCOMPARE(settings.minimumTransferRateWindow(), milliseconds(30000));
    QCOMPARE(settings.downloadRateLimit(), qint64(0));
    // The cast comes before the shift, so both sides of the comparison are qint64: 32 << 20 is
    // 33554432 bytes, or 32 MiB.
    QCOMPARE(settings.maxCachedChunkBytes(), qint64(32) << 20);
    QCOMPARE(settings.maxUnpackedBytesInFlight(), qint64(64) << 20);
    QCOMPARE(settings.maxConcurrentDecodes(), 0);
    QCOMPARE(settings.maxPackedBytesInFlight(), qint64(32) << 20);
    QVERIFY(settings.mirrors().isEmpty());
    QVERIFY(settings.retryPolicy().rule == shared::TRetryPolicy::ERule::Backoff);
    // These are the numbers the rows of retryRule_data() expect wherever they leave a key out:
    // 250, 32000, 300000 and 2.
    QCOMPARE(settings.retryPolicy().delayStart, milliseconds(250));
    QCOMPARE(settings.retryPolicy().delayCap, milliseconds(32000));
    QCOMPARE(settings.retryPolicy().timeBudget, milliseconds(300000));
    QCOMPARE(settings.retryPolicy().initialRequests, 2);
    // A file without this key turns the option off, while the compiled-in file turns it on;
    // compiledInFile() expects true.
    QCOMPARE(settings.rememberSpeeds(), false);
}

} // namespace

// Qt Test runs the private slots in the order they are declared, with initTestCase() first. A slot
// ending in _data is not a test itself: it fills the table for the slot of the same name without
// the ending, which then runs once per row. Apart from compiledInFile() and
// missingFileGivesCodeDefaults(), each test writes a small ini file into its own temporary folder,
// builds the settings from it and compares the getters.
class TestLauncherSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void compiledInFile();
    void replacementWithOnlyFastScan();
    void missingFileGivesCodeDefaults();
    void boolConversion_data();
    void boolConversion();
    void numberConversion_data();
    void numberConversion();
    void probeTargetsAndDebugGroup();
    void stallRule_data();
    void stallRule();
    void retryRule_data();
    void retryRule();
    void mirrors_data();
    void mirrors();
    void downloadRateLimit_data();
    void downloadRateLimit();
    void memoryBounds_data();
    // The place of a _data slot in this list does not matter, since Qt Test finds it by name when
    // its test is about to run.
    void downloadSizeLimits_data();
    void downloadSizeLimits();
    void memoryBounds();
    void urlsAreTolerant();
    void publisherKeys_data();
    void publisherKeys();
};

void TestLauncherSettings::initTestCase()
{
    // The resources must be registered before the first test reads COMPILED_IN.
    initLauncherResources();
    // A failure in initTestCase() stops the whole run. That matters here, because a missing
    // settings file is no error for TLauncherSettings: it would give the code defaults, and
    // compiledInFile() would fail with misleading values.
    QVERIFY(QFile::exists(COMPILED_IN));
}

// Pins the values delivered with the program, so a change to the compiled-in file has to be
// repeated here. A value that equals the code default, such as 100 cached chunks, would also pass
// without its key. Values that differ from it, such as rememberSpeeds or the 500 ms notification
// time, show that the file was really read.
void TestLauncherSettings::compiledInFile()
{
    const TLauncherSettings settings(COMPILED_IN);
    // Only the scheme and the path are pinned; the host can change without failing this test.
    QCOMPARE(settings.configurationUrl().scheme(), QString("https"));
    QCOMPARE(settings.configurationUrl().path(), QString("/launcher/veduzididod.json"));
    QVERIFY(settings.cdnDiagnosticsTraceUrl().isEmpty());
    QCOMPARE(settings.appendNocacheToJsonFiles(), false);
    QCOMPARE(settings.packageSubdirectoryName(), QString("packages"));
    QCOMPARE(settings.packageSettingsdirectoryName(), QString("DidorurOnlineClient_Data/Data/Settings"));
    QCOMPARE(settings.packageFileName(), QString("package.json"));
    // Two separate getters give the same name here, so a change to one of them does not carry over
    // to the other.
    QCOMPARE(settings.installedPackageMarker(), QString("package.json"));
    QCOMPARE(settings.partiallyInstalledPackageMarker(), QString("partial-package.json"));
    QCOMPARE(settings.assetFileName(), QString("assets.json"));
    QCOMPARE(settings.accountGroupFileName(), QString("accountgroup.json"));
    QCOMPARE(settings.waitNotificationTimeout(), milliseconds(500));
    QCOMPARE(settings.downloadErrorTimeout(), milliseconds(10000));
    QCOMPARE(settings.clientStartTimeout(), milliseconds(30000));
    QCOMPARE(settings.maxCachedChunks(), 100);
    QCOMPARE(settings.maxConcurrentDownloads(), 10);
    QCOMPARE(settings.skipVerification(), true);
    QCOMPARE(settings.fastScan(), true);
    QCOMPARE(settings.rememberSpeeds(), true);
    QCOMPARE(settings.ipV4Mode(), true);
    QCOMPARE(settings.configurationTransportTimeOut(), milliseconds(750));
    // The compiled-in file differs from the code default of 10000.
    QCOMPARE(settings.chunkTransportTimeOut(), milliseconds(120000));
    // Written "retries=5;": the semicolon starts a comment.
    QCOMPARE(settings.retries(), 5);
    QCOMPARE(settings.chunkVerification(), false);
    // Not listed in the compiled-in file.
    QCOMPARE(settings.ipV4ProbePrimary(), QString("1.1.1.1:53"));
    QCOMPARE(settings.ipV4ProbeSecondary(), QString("8.8.8.8:80"));
}

void TestLauncherSettings::replacementWithOnlyFastScan()
{
    // The replacement file is taken as a whole: nothing is filled in from the compiled-in copy.
    QTemporaryDir dir;
    // With the key missing, fastScan is true, so reading false proves that this file was used and
    // that the defaults checked next do not come from an unread file.
    const TLauncherSettings settings(writeIni(dir, "[OPTIONS]\nfastScan=false\n"));
    QCOMPARE(settings.fastScan(), false);
    verifyWhenMissingValues(settings);
}

void TestLauncherSettings::missingFileGivesCodeDefaults()
{
    QTemporaryDir dir;
    // A new temporary folder is empty, so the path names no file. This is not treated as an error:
    // the result is the same as for a file that lists none of the keys.
    const TLauncherSettings settings(dir.filePath("nothing-here.ini"));
    QCOMPARE(settings.fastScan(), true);
    verifyWhenMissingValues(settings);
}

// False is written as "false" in any letter case, as "0" or as nothing; every other text in the
// table reads as true. This matches how QVariant turns a string into a bool.
void TestLauncherSettings::boolConversion_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("expected");
    QTest::newRow("false") << QByteArray("false") << false;
    QTest::newRow("FALSE") << QByteArray("FALSE") << false;
    QTest::newRow("zero") << QByteArray("0") << false;
    // An empty value is not the same as a missing key: "fastScan=" gives false, while a file
    // without fastScan gives true.
    QTest::newRow("empty") << QByteArray("") << false;
    QTest::newRow("false with comment") << QByteArray("false;") << false;
    // Words such as "no" and "off" are not known as false, so a user who writes them turns the
    // option on.
    QTest::newRow("no reads as true") << QByteArray("no") << true;
    QTest::newRow("off reads as true") << QByteArray("off") << true;
    QTest::newRow("true") << QByteArray("True") << true;
    QTest::newRow("one") << QByteArray("1") << true;
}

void TestLauncherSettings::boolConversion()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, expected);
    QTemporaryDir dir;
    // The same text goes to six keys in three groups, so that one key read by a different
    // conversion makes the row fail.
    const TLauncherSettings settings(
        writeIni(dir, "[URLS]\nappendNocacheToPackageUrls=" + value + "\n[OPTIONS]\nipV4Mode=" + value
                          + "\nskipVerification=" + value + "\nfastScan=" + value + "\nrememberSpeeds=" + value
                          + "\n[DEBUG]\nchunkVerification=" + value + "\n"));
    QCOMPARE(settings.appendNocacheToJsonFiles(), expected);
    QCOMPARE(settings.ipV4Mode(), expected);
    QCOMPARE(settings.skipVerification(), expected);
    QCOMPARE(settings.fastScan(), expected);
    QCOMPARE(settings.rememberSpeeds(), expected);
    QCOMPARE(settings.chunkVerification(), expected);
}

// A value that is not a whole decimal number gives 0, not the default of its key. "retries=abc"
// therefore gives 0, although a file without retries gives 5.
void TestLauncherSettings::numberConversion_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("expected");
    QTest::newRow("plain") << QByteArray("250") << 250;
    // These keys are not limited at 0, in contrast to the retry and memory keys, where a negative
    // value reads as 0.
    QTest::newRow("negative keeps its sign") << QByteArray("-5") << -5;
    QTest::newRow("trailing comment") << QByteArray("5;") << 5;
    QTest::newRow("surrounding blanks") << QByteArray("  42  ") << 42;
    QTest::newRow("not a number") << QByteArray("abc") << 0;
    // Nothing is rounded or cut off: "1.5" gives 0 and not 1, just as "0x10" gives 0 and not 16.
    QTest::newRow("fraction") << QByteArray("1.5") << 0;
    QTest::newRow("hexadecimal") << QByteArray("0x10") << 0;
    QTest::newRow("empty") << QByteArray("") << 0;
}

void TestLauncherSettings::numberConversion()
{
    QFETCH(QByteArray, value);
    QFETCH(int, expected);
    QTemporaryDir dir;
    // Eight integer keys in two groups receive the same text. The five time values among them are
    // in milliseconds, so "250" must come back as milliseconds(250).
    const TLauncherSettings settings(writeIni(
        dir, "[TIMING]\nwaitNotificationTimeout=" + value + "\ndownloadErrorTimeout=" + value + "\nclientStartTimeout="
                 + value + "\n[OPTIONS]\nmaxCachedChunks=" + value + "\nmaxConcurrentDownloads=" + value + "\nretries="
                 + value + "\nconfigurationTransportTimeOut=" + value + "\nchunkTransportTimeOut=" + value + "\n"));
    QCOMPARE(settings.waitNotificationTimeout(), milliseconds(expected));
    QCOMPARE(settings.downloadErrorTimeout(), milliseconds(expected));
    QCOMPARE(settings.clientStartTimeout(), milliseconds(expected));
    QCOMPARE(settings.maxCachedChunks(), expected);
    QCOMPARE(settings.maxConcurrentDownloads(), expected);
    QCOMPARE(settings.retries(), expected);
    QCOMPARE(settings.configurationTransportTimeOut(), milliseconds(expected));
    QCOMPARE(settings.chunkTransportTimeOut(), milliseconds(expected));
}

void TestLauncherSettings::probeTargetsAndDebugGroup()
{
    QTemporaryDir dir;
    // Each value differs from its default, so a key that was not read, or was looked up in the
    // wrong group, would show.
    const TLauncherSettings settings(
        writeIni(dir, "[OPTIONS]\nipV4ProbePrimary=127.0.0.1:5353\nipV4ProbeSecondary=127.0.0.1:8080\n"
                      "[DEBUG]\nchunkVerification=true\n"));
    QCOMPARE(settings.ipV4ProbePrimary(), QString("127.0.0.1:5353"));
    QCOMPARE(settings.ipV4ProbeSecondary(), QString("127.0.0.1:8080"));
    QCOMPARE(settings.chunkVerification(), true);
}

// The options column holds complete lines for the [OPTIONS] group. Where a row leaves a key out,
// the default is expected: 1024 for the rate and 30000 ms for the window.
void TestLauncherSettings::stallRule_data()
{
    QTest::addColumn<QByteArray>("options");
    QTest::addColumn<qint64>("rate");
    QTest::addColumn<qint64>("windowMs");

    QTest::newRow("both set") << QByteArray("minimumTransferRate=2048\nminimumTransferRateWindow=5000\n")
                              << qint64(2048) << qint64(5000);
    // 8589934592 is 2^33. Cut to 32 bits it would become 0, which is exactly the value that turns
    // the rule off.
    QTest::newRow("rate beyond 32 bits") << QByteArray("minimumTransferRate=8589934592\n") << qint64(8589934592LL)
                                         << qint64(30000);
    QTest::newRow("turned off") << QByteArray("minimumTransferRate=0\n") << qint64(0) << qint64(30000);
    // The window becomes 0 and does not return to 30000, while the missing rate keeps its default
    // of 1024.
    QTest::newRow("not a number reads as off")
        << QByteArray("minimumTransferRateWindow=soon\n") << qint64(1024) << qint64(0);
}

void TestLauncherSettings::stallRule()
{
    QFETCH(QByteArray, options);
    QFETCH(qint64, rate);
    QFETCH(qint64, windowMs);
    QTemporaryDir dir;
    // The fixed first lines open the group, so options may be empty. Each line in it has to end in
    // a newline and belongs to [OPTIONS] unless the text opens a group of its own.
    const TLauncherSettings settings(writeIni(dir, "[OPTIONS]\nipV4Mode=false\n" + options));
    QCOMPARE(settings.minimumTransferRate(), rate);
    QCOMPARE(settings.minimumTransferRateWindow(), milliseconds(windowMs));
}

// A key is the base64 text of exactly 32 bytes, which is 44 characters with one "=" at the end.
// That "=" has to survive as part of the value, although the same character separates name and
// value in an ini line.
void TestLauncherSettings::publisherKeys_data()
{
    QTest::addColumn<QByteArray>("security");
    QTest::addColumn<int>("keys");
    QTest::addColumn<QStringList>("invalid");
    const QByteArray a = QByteArray(32, 'a').toBase64();
    const QByteArray b = QByteArray(32, 'b').toBase64();
    QTest::newRow("one key") << "[SECURITY]\npublisherKeys=" + a + "\n" << 1 << QStringList();
    // Unquoted, QSettings reads the commas as a list; quoted, as one text.
    QTest::newRow("two keys while rotating") << "[SECURITY]\npublisherKeys=" + a + ", " + b + "\n"
                                             << 2 << QStringList();
    QTest::newRow("two keys quoted") << "[SECURITY]\npublisherKeys=\"" + a + "," + b + "\"\n" << 2 << QStringList();
    // The short entry has 8 base64 characters including one "=", so it holds 5 bytes and not 32.
    // It is reported as it was written, and the good key beside it stays in use.
    QTest::newRow("a key too short is left out") << "[SECURITY]\npublisherKeys=" + a + ",c2hvcnQ=\n"
                                                 << 1 << QStringList{QStringLiteral("c2hvcnQ=")};
    QTest::newRow("missing group checks nothing") << QByteArray() << 0 << QStringList();
    // An empty value means no keys at all, not one invalid empty key, so the invalid list stays
    // empty as well.
    QTest::newRow("empty value checks nothing") << QByteArray("[SECURITY]\npublisherKeys=\n") << 0 << QStringList();
}

void TestLauncherSettings::publisherKeys()
{
    QFETCH(QByteArray, security);
    QFETCH(int, keys);
    QFETCH(QStringList, invalid);
    QTemporaryDir dir;
    // security brings its own [SECURITY] header, so its lines do not end up in the [OPTIONS] group
    // written before it.
    const TLauncherSettings settings(writeIni(dir, "[OPTIONS]\nipV4Mode=false\n" + security));
    QCOMPARE(settings.publisherKeys().size(), keys);
    // The length shows that the getter returns the decoded bytes: the base64 text would have 44.
    for (const QByteArray& key : settings.publisherKeys())
        QCOMPARE(key.size(), 32);
    QCOMPARE(settings.invalidPublisherKeys(), invalid);
}

// The fixed column is true for ERule::Fixed and false for any other rule. Rows that leave out a
// key expect the same defaults as verifyWhenMissingValues().
void TestLauncherSettings::retryRule_data()
{
    QTest::addColumn<QByteArray>("options");
    QTest::addColumn<bool>("fixed");
    QTest::addColumn<qint64>("startMs");
    QTest::addColumn<qint64>("capMs");
    QTest::addColumn<qint64>("budgetMs");
    QTest::addColumn<int>("initial");

    // The LL suffix makes the numbers qint64. Qt Test checks the type of each value against its
    // column, so a plain int would be refused here.
    QTest::newRow("all set") << QByteArray(
        "retryDelayStart=100\nretryDelayCap=60000\nretryTimeBudget=900000\ninitialRequests=4\n")
                             << false << 100LL << 60000LL << 900000LL << 4;
    QTest::newRow("fixed rule, any letter case")
        << QByteArray("retryRule=Fixed\n") << true << 250LL << 32000LL << 300000LL << 2;
    // An unknown word does not make the settings unusable; it selects the same rule as a missing
    // key.
    QTest::newRow("unknown rule is the backoff")
        << QByteArray("retryRule=linear\n") << false << 250LL << 32000LL << 300000LL << 2;
    // Negative values are raised to 0 and not replaced by the defaults. The cap is not listed in
    // this row and therefore stays at 32000.
    QTest::newRow("negative values read as 0")
        << QByteArray("retryDelayStart=-1\nretryTimeBudget=-5\ninitialRequests=-3\n") << false << 0LL << 32000LL << 0LL
        << 0;
    // 0 is a valid setting of its own and must not be mistaken for a missing key, which would give
    // 2.
    QTest::newRow("no slow start") << QByteArray("initialRequests=0\n") << false << 250LL << 32000LL << 300000LL << 0;
}

void TestLauncherSettings::retryRule()
{
    QFETCH(QByteArray, options);
    QFETCH(bool, fixed);
    QFETCH(qint64, startMs);
    QFETCH(qint64, capMs);
    QFETCH(qint64, budgetMs);
    QFETCH(int, initial);
    QTemporaryDir dir;
    const TLauncherSettings settings(writeIni(dir, "[OPTIONS]\nipV4Mode=false\n" + options));
    const shared::TRetryPolicy policy = settings.retryPolicy();
    QCOMPARE(policy.rule == shared::TRetryPolicy::ERule::Fixed, fixed);
    QCOMPARE(policy.delayStart, milliseconds(startMs));
    QCOMPARE(policy.delayCap, milliseconds(capMs));
    QCOMPARE(policy.timeBudget, milliseconds(budgetMs));
    QCOMPARE(policy.initialRequests, initial);
}

void TestLauncherSettings::mirrors_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QStringList>("expect");

    // Without quotes QSettings splits the value at the commas, and the blank after a comma is
    // dropped. The URLs keep their form: the first keeps its final slash and the second gets none.
    QTest::newRow("commas") << QByteArray("mirrors=https://a.example/x/, http://127.0.0.1:8080\n")
                            << QStringList{"https://a.example/x/", "http://127.0.0.1:8080"};
    // In quotes the value arrives as one text and is split at the blanks. The two blanks in a row
    // must not produce an empty entry between the URLs.
    QTest::newRow("spaces in quotes") << QByteArray("mirrors=\"https://a.example/  https://b.example/\"\n")
                                      << QStringList{"https://a.example/", "https://b.example/"};
    // Unsuitable entries are dropped one by one, and the good one after them is still used.
    // "relative/x" is dropped because it has no scheme.
    QTest::newRow("not http is left out")
        << QByteArray("mirrors=ftp://a.example/, file:///tmp, relative/x, https://b.example/\n")
        << QStringList{"https://b.example/"};
    QTest::newRow("empty") << QByteArray("mirrors=\n") << QStringList{};
}

void TestLauncherSettings::mirrors()
{
    QFETCH(QByteArray, line);
    QFETCH(QStringList, expect);
    QTemporaryDir dir;
    const TLauncherSettings settings(writeIni(dir, "[URLS]\n" + line));
    QStringList got;
    // The URLs are collected in the order the getter returns them, so the comparison also checks
    // that the order in the file is kept.
    for (const QUrl& url : settings.mirrors())
        got << url.toString();
    QCOMPARE(got, expect);
}

void TestLauncherSettings::downloadRateLimit_data()
{
    QTest::addColumn<QByteArray>("options");
    QTest::addColumn<qint64>("limit");

    // 2097152 is 2 * 1024 * 1024, the amount the last row tries to write as "2M".
    QTest::newRow("bytes per second") << QByteArray("downloadRateLimit=2097152\n") << qint64(2097152);
    QTest::newRow("missing is no limit") << QByteArray() << qint64(0);
    // The file takes plain bytes; units are for the command line.
    QTest::newRow("a unit reads as no limit") << QByteArray("downloadRateLimit=2M\n") << qint64(0);
}

void TestLauncherSettings::downloadRateLimit()
{
    QFETCH(QByteArray, options);
    QFETCH(qint64, limit);
    QTemporaryDir dir;
    const TLauncherSettings settings(writeIni(dir, "[OPTIONS]\nipV4Mode=false\n" + options));
    QCOMPARE(settings.downloadRateLimit(), limit);
}

void TestLauncherSettings::memoryBounds_data()
{
    QTest::addColumn<QByteArray>("options");
    QTest::addColumn<qint64>("cachedBytes");
    QTest::addColumn<qint64>("inFlightBytes");
    QTest::addColumn<int>("decodes");
    QTest::addColumn<qint64>("packedBytes");

    QTest::newRow("all set") << QByteArray(
        "maxCachedChunkBytes=1000\nmaxUnpackedBytesInFlight=2000\nmaxConcurrentDecodes=3\n"
        "maxPackedBytesInFlight=4000\n")
                             << qint64(1000) << qint64(2000) << 3 << qint64(4000);
    // 2^33 would become 0 in a 32-bit integer. The number of decodes is not listed here and so has
    // its default of 0.
    QTest::newRow("beyond 32 bits") << QByteArray(
        "maxCachedChunkBytes=8589934592\nmaxUnpackedBytesInFlight=8589934592\n"
        "maxPackedBytesInFlight=8589934592\n")
                                    << qint64(8589934592LL) << qint64(8589934592LL) << 0 << qint64(8589934592LL);
    QTest::newRow("negative reads as 0") << QByteArray(
        "maxCachedChunkBytes=-1\nmaxUnpackedBytesInFlight=-1\nmaxConcurrentDecodes=-2\n"
        "maxPackedBytesInFlight=-1\n") << qint64(0)
                                         << qint64(0) << 0 << qint64(0);
    // Only the key with the bad text becomes 0. The others are missing and keep their defaults of
    // 64 MiB (67108864) and 32 MiB (33554432).
    QTest::newRow("not a number reads as 0") << QByteArray("maxCachedChunkBytes=lots\n") << qint64(0)
                                             << qint64(64) * 1024 * 1024 << 0 << qint64(32) * 1024 * 1024;
}

void TestLauncherSettings::memoryBounds()
{
    QFETCH(QByteArray, options);
    QFETCH(qint64, cachedBytes);
    QFETCH(qint64, inFlightBytes);
    QFETCH(int, decodes);
    QFETCH(qint64, packedBytes);
    QTemporaryDir dir;
    const TLauncherSettings settings(writeIni(dir, "[OPTIONS]\nipV4Mode=false\n" + options));
    QCOMPARE(settings.maxCachedChunkBytes(), cachedBytes);
    QCOMPARE(settings.maxUnpackedBytesInFlight(), inFlightBytes);
    QCOMPARE(settings.maxConcurrentDecodes(), decodes);
    QCOMPARE(settings.maxPackedBytesInFlight(), packedBytes);
}

void TestLauncherSettings::downloadSizeLimits_data()
{
    QTest::addColumn<QByteArray>("options");
    QTest::addColumn<QList<qint64>>("limits"); // main configuration, package document, hints, picture, trace

    // In bytes these are 4194304, 33554432, 1048576, 8388608 and 65536.
    QTest::newRow("defaults") << QByteArray() << QList<qint64>{4 << 20, 32 << 20, 1 << 20, 8 << 20, 64 << 10};
    // The value for the package document is 2^33, which shows that this limit is carried in 64
    // bits.
    QTest::newRow("all set") << QByteArray("maxMainConfigurationSize=1000\nmaxPackageDocumentSize=8589934592\n"
                                           "maxHintsSize=3000\nmaxPictureSize=4000\nmaxCdnTraceSize=5000\n")
                             << QList<qint64>{1000, 8589934592LL, 3000, 4000, 5000};
    // A limit of nothing would refuse every document: such a value is a mistake, not a wish.
    QTest::newRow("zero, negative and garbage read as the default")
        << QByteArray("maxMainConfigurationSize=0\nmaxPackageDocumentSize=-1\nmaxHintsSize=lots\n")
        << QList<qint64>{4 << 20, 32 << 20, 1 << 20, 8 << 20, 64 << 10};
}

void TestLauncherSettings::downloadSizeLimits()
{
    QFETCH(QByteArray, options);
    QFETCH(QList<qint64>, limits);
    QTemporaryDir dir;
    const TLauncherSettings settings(writeIni(dir, "[OPTIONS]\nipV4Mode=false\n" + options));
    using EDownload = TLauncherSettings::EDownload;
    // The order must be that of the limits column, because the two lists are compared index by
    // index.
    const QList<qint64> actual{
        settings.maximumDownloadSize(EDownload::MainConfiguration),
        settings.maximumDownloadSize(EDownload::PackageDocument), settings.maximumDownloadSize(EDownload::Hints),
        settings.maximumDownloadSize(EDownload::Picture), settings.maximumDownloadSize(EDownload::CdnTrace)};
    QCOMPARE(actual, limits);
}

void TestLauncherSettings::urlsAreTolerant()
{
    QTemporaryDir dir;
    // The blank in "a b" is deliberate: a URL typed without percent encoding has to be accepted,
    // and the encoded form below shows "%20" in its place.
    const TLauncherSettings settings(writeIni(dir, "[URLS]\nlauncherConfiguration=http://127.0.0.1:8080/a b/c.json\n"
                                                   "cdnDiagnosticsTrace=http://127.0.0.1:8080/trace\n"));
    QVERIFY(settings.configurationUrl().isValid());
    QCOMPARE(settings.configurationUrl().toString(QUrl::FullyEncoded), QString("http://127.0.0.1:8080/a%20b/c.json"));
    QCOMPARE(settings.cdnDiagnosticsTraceUrl(), QUrl("http://127.0.0.1:8080/trace"));
}

// The guiless variant creates a QCoreApplication, so the test needs no display. The .moc file is
// included after it because a class with Q_OBJECT is declared in this source file.
QTEST_GUILESS_MAIN(TestLauncherSettings)
#include "tst_launchersettings.moc"
