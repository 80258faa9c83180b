// SPDX-License-Identifier: GPL-3.0-or-later
// The demo client as the launcher and the end-to-end tests meet it: started as a process, offscreen.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// runClient sets this variable for the child or removes it, so a value inherited from the tester's
// shell cannot decide where the client reports.
const QString REPORT_VARIABLE = QStringLiteral("DIDORUR_CLIENT_REPORT");

// The defaults describe a client that did not start or did not finish in time: exit code -1 and
// CrashExit fail the checks of the tests, so runClient can return an untouched TRun on failure.
struct TRun
{
    int exitCode = -1;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    QString standardError;
};

// Runs the client to its end and hands back exit code, exit status and error output. An empty
// reportPath starts it without the report variable.
TRun runClient(const QStringList& arguments, const QString& workingDirectory, const QString& reportPath)
{
    QProcess process;
    // The child keeps the tester's environment, such as library search paths; just the display
    // platform and the report variable are changed.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets a GUI program run on a machine without a display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    if (reportPath.isEmpty())
        environment.remove(REPORT_VARIABLE);
    else
        environment.insert(REPORT_VARIABLE, reportPath);
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(workingDirectory);
    process.start(QStringLiteral(DIDORUR_CLIENT_EXECUTABLE), arguments);
    TRun run;
    // Starting may take up to 60 seconds and finishing another 120; a client that ignores its quit
    // time fails the test instead of hanging it.
    if (!process.waitForStarted(60000) || !process.waitForFinished(120000)) {
        process.kill();
        // After kill() the process still has to be reaped, or QProcess would be destroyed while
        // its child is running.
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitCode();
    run.exitStatus = process.exitStatus();
    run.standardError = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

// Reads a report with one JSON object per line. An unreadable file gives an empty list, and a line
// that is no JSON object gives an empty object that still counts as a record.
QList<QJsonObject> reportLines(const QString& path)
{
    QList<QJsonObject> lines;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray& line : file.readAll().split('\n')) {
        // A file ending in a newline splits into one empty piece too many: "a\nb\n" gives "a", "b"
        // and "".
        if (!line.isEmpty())
            lines.append(QJsonDocument::fromJson(line).object());
    }
    return lines;
}

} // namespace

class TestDemoClient : public QObject
{
    Q_OBJECT

private slots:
    void reportsHowItWasStarted_data();
    void reportsHowItWasStarted();
    void everyStartAddsOneRecord();
    void badQuitTimeIsRefused_data();
    void badQuitTimeIsRefused();
    void unwritableReportIsAnError();
};

// The rows differ in how the quit time is written and in what surrounds it; the report must repeat
// the arguments unchanged, including options the client does not know.
void TestDemoClient::reportsHowItWasStarted_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("launcher parameters and the verified flag")
        << QStringList{QStringLiteral("--windowed"), QStringLiteral("--quit-after"), QStringLiteral("0"),
                       QStringLiteral("--package-is-up-to-date")};
    QTest::newRow("quit time with equals sign, blanks and unknown options kept")
        << QStringList{QStringLiteral("--quit-after=0.1"), QStringLiteral("two words"), QStringLiteral("-x"),
                       QStringLiteral("--unknown=1")};
}

void TestDemoClient::reportsHowItWasStarted()
{
    QFETCH(QStringList, arguments);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // The blank in the folder name shows that the working directory reaches the client in one
    // piece.
    const QString work = folder.filePath(QStringLiteral("game folder"));
    QVERIFY(QDir().mkpath(work));
    const QString report = folder.filePath(QStringLiteral("report.jsonl"));

    const TRun run = runClient(arguments, work, report);
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    QVERIFY2(run.exitCode == 0, qPrintable(run.standardError));

    const QList<QJsonObject> lines = reportLines(report);
    QCOMPARE(lines.size(), 1);
    const QJsonObject& start = lines.first();
    QCOMPARE(start.value(QStringLiteral("name")).toString(), QStringLiteral("Didorur Online"));
    QCOMPARE(start.value(QStringLiteral("arguments")).toArray(), QJsonArray::fromStringList(arguments));
    // Both sides are made canonical because the temporary folder may be reached through a symbolic
    // link, which the client reports resolved.
    QCOMPARE(QDir(start.value(QStringLiteral("workingDirectory")).toString()).canonicalPath(),
             QDir(work).canonicalPath());
    QCOMPARE(QFileInfo(start.value(QStringLiteral("executable")).toString()).canonicalFilePath(),
             QFileInfo(QStringLiteral(DIDORUR_CLIENT_EXECUTABLE)).canonicalFilePath());
    // A missing key reads as 0, so this also fails when no process id was recorded.
    QVERIFY(start.value(QStringLiteral("processId")).toDouble() > 0);
}

// Two runs share one report path. The second must append: truncating the file would leave one
// record, and the order of the lines must be the order of the starts.
void TestDemoClient::everyStartAddsOneRecord()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString report = folder.filePath(QStringLiteral("report.jsonl"));
    QVERIFY(
        runClient({QStringLiteral("--quit-after"), QStringLiteral("0"), QStringLiteral("first")}, folder.path(), report)
            .exitCode
        == 0);
    QVERIFY(runClient({QStringLiteral("--quit-after"), QStringLiteral("0"), QStringLiteral("second")}, folder.path(),
                      report)
                .exitCode
            == 0);
    const QList<QJsonObject> lines = reportLines(report);
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.at(0).value(QStringLiteral("arguments")).toArray().last().toString(), QStringLiteral("first"));
    QCOMPARE(lines.at(1).value(QStringLiteral("arguments")).toArray().last().toString(), QStringLiteral("second"));
    QVERIFY(lines.at(0).value(QStringLiteral("processId")) != lines.at(1).value(QStringLiteral("processId")));
}

void TestDemoClient::badQuitTimeIsRefused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("missing value") << QStringList{QStringLiteral("--quit-after")};
    QTest::newRow("empty after equals sign") << QStringList{QStringLiteral("--quit-after=")};
    QTest::newRow("not a number") << QStringList{QStringLiteral("--quit-after"), QStringLiteral("soon")};
    QTest::newRow("negative") << QStringList{QStringLiteral("--quit-after=-1")};
    // A day has 24 * 60 * 60 = 86400 seconds, so 86401 is the first whole number past the limit.
    QTest::newRow("more than a day") << QStringList{QStringLiteral("--quit-after"), QStringLiteral("86401")};
    QTest::newRow("not finite") << QStringList{QStringLiteral("--quit-after"), QStringLiteral("inf")};
    // A good value earlier on the line does not excuse a bad one after it.
    QTest::newRow("last one is bad") << QStringList{QStringLiteral("--quit-after=1"), QStringLiteral("--quit-after=x")};
}

void TestDemoClient::badQuitTimeIsRefused()
{
    QFETCH(QStringList, arguments);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString report = folder.filePath(QStringLiteral("report.jsonl"));
    const TRun run = runClient(arguments, folder.path(), report);
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    // Exit code 2 stands for a refused command line; a report that cannot be written ends with 1,
    // as unwritableReportIsAnError checks.
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.standardError.contains(QStringLiteral("--quit-after")), qPrintable(run.standardError));
    QVERIFY2(!QFile::exists(report), "a refused start records nothing");
}

void TestDemoClient::unwritableReportIsAnError()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // The folder "missing" is not created here, so the client cannot open the report, and it must
    // name the full path in its error.
    const QString report = folder.filePath(QStringLiteral("missing/report.jsonl"));
    const TRun run = runClient({QStringLiteral("--quit-after"), QStringLiteral("0")}, folder.path(), report);
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.standardError.contains(report), qPrintable(run.standardError));
}

QTEST_GUILESS_MAIN(TestDemoClient)
#include "tst_democlient.moc"
