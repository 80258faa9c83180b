// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/core/logger.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>
#include <vector>

using vessa::launcher::logFile;
using vessa::launcher::messageHandler;
using vessa::launcher::setupLogger;

namespace {

// A piece of a regular expression, joined into larger patterns below. It matches 19 characters,
// the length that lineFormat() cuts off to read the time.
const QString TIME_STAMP = QStringLiteral("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d");

QStringList readLines(const QString& path)
{
    QFile file(path);
    // An unreadable file gives one marker line instead of an empty list, so first() stays valid
    // and the content checks fail on the marker.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {QStringLiteral("<unreadable>")};
    const QString text = QString::fromUtf8(file.readAll());
    QStringList lines = text.split(QLatin1Char('\n'));
    // The newline that ends the last record leaves an empty piece: "a\n" splits into "a" and "".
    // Only that one is dropped, so blank lines elsewhere still count, and an empty file gives no
    // lines.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QtMessageHandler currentHandler()
{
    // Installing a handler is how Qt hands out the current one, so it is taken out for a moment
    // and put straight back.
    const QtMessageHandler handler = qInstallMessageHandler(nullptr);
    qInstallMessageHandler(handler);
    return handler;
}

} // namespace

// The log file and Qt's message handler belong to the whole process. Tests that log to a file call
// setupLogger() on a folder of their own, and cleanup() undoes both after each row.
class TestLogger : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void lineFormat_data();
    void lineFormat();
    void qtMessagesReachTheFile();
    void eachRunStartsANewLog();
    void missingFolderIsCreated();
    void folderThatCannotBeCreated();
    void defaultLocationIsNamedAfterTheExecutable();
    void recordsWithoutLogFileAreDropped();
    void linesFromThreadsNeverInterleave();

private:
    QtMessageHandler m_testHandler = nullptr;
};

void TestLogger::initTestCase()
{
    m_testHandler = currentHandler();
}

void TestLogger::cleanup()
{
    // QTest::ignoreMessage() works through the test's own handler, so it must be back before the
    // next test. Restoring it before the file is closed also keeps messages from reaching
    // messageHandler without a file, where they would be dropped.
    qInstallMessageHandler(m_testHandler);
    logFile.reset();
}

void TestLogger::lineFormat_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("expectedAfterTimeStamp");
    QTest::newRow("debug without location") << int(QtDebugMsg) << QByteArray() << 0 << "hello"
                                            << "(:0) Debug: hello";
    QTest::newRow("info with location") << int(QtInfoMsg) << QByteArray("main.cpp") << 42 << "Version: \"0.0.15\""
                                        << "(main.cpp:42) Info: Version: \"0.0.15\"";
    QTest::newRow("warning") << int(QtWarningMsg) << QByteArray("a/b.cpp") << 7 << "careful"
                             << "(a/b.cpp:7) Warning: careful";
    QTest::newRow("critical") << int(QtCriticalMsg) << QByteArray() << 0 << "already running"
                              << "(:0) Critical: already running";
    // Guards against filling in the line with chained arg() calls, where a %1 or %2 inside the
    // file name or message would be taken for a place still to be filled.
    QTest::newRow("placeholders in the message stay") << int(QtInfoMsg) << QByteArray("%2.cpp") << 3 << "%1 of %2"
                                                      << "(%2.cpp:3) Info: %1 of %2";
    // The expected text ends in a blank, which must stay in the file since the pattern is anchored
    // at the end.
    QTest::newRow("empty message") << int(QtDebugMsg) << QByteArray() << 0 << ""
                                   << "(:0) Debug: ";
}

void TestLogger::lineFormat()
{
    QFETCH(int, type);
    QFETCH(QByteArray, file);
    QFETCH(int, line);
    QFETCH(QString, message);
    QFETCH(QString, expectedAfterTimeStamp);
    QTemporaryDir dir;
    setupLogger(dir.path(), "launcher.log");
    QVERIFY(logFile);

    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    // An empty file name becomes a null pointer, which is what Qt passes when the place of a
    // message is unknown.
    const QMessageLogContext context(file.isEmpty() ? nullptr : file.constData(), line, nullptr, nullptr);
    messageHandler(QtMsgType(type), context, message);
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);

    const QStringList lines = readLines(dir.filePath("launcher.log"));
    QCOMPARE(lines.size(), 1);
    // The expected text is escaped because it is full of special characters: "(:0)" would
    // otherwise be a group and match without its brackets.
    const QRegularExpression pattern('^' + TIME_STAMP + ' ' + QRegularExpression::escape(expectedAfterTimeStamp) + '$');
    QVERIFY2(pattern.match(lines.first()).hasMatch(), qPrintable(lines.first()));
    const QDateTime stamp = QDateTime::fromString(lines.first().left(19), "yyyy-MM-dd hh:mm:ss");
    // Stamps have whole seconds, so the lower bound is cut to its second too: a record written at
    // 12:00:05.700 is stamped 12:00:05 and may lie between 12:00:04.000 and about 12:00:06.700.
    QVERIFY2(stamp >= before.addMSecs(-before.time().msec()) && stamp <= after, qPrintable(lines.first()));
}

void TestLogger::qtMessagesReachTheFile()
{
    QTemporaryDir dir;
    // Sent before the handler is installed, so it must not be in the file; the count of 2 below
    // leaves it out.
    qInfo() << "before set-up";
    setupLogger(dir.path(), "launcher.log");
    QVERIFY(currentHandler() == &messageHandler);
    qInfo() << "Version:" << QStringLiteral("0.0.15") << "Thread:" << 7;
    qWarning("plain %d", 5);
    const QStringList lines = readLines(dir.filePath("launcher.log"));
    QCOMPARE(lines.size(), 2);
    QVERIFY2(QRegularExpression('^' + TIME_STAMP + " \\(.*:\\d+\\) Info: Version: \"0\\.0\\.15\" Thread: 7$")
                 .match(lines.at(0))
                 .hasMatch(),
             qPrintable(lines.at(0)));
    QVERIFY2(lines.at(1).endsWith(") Warning: plain 5"), qPrintable(lines.at(1)));
}

void TestLogger::eachRunStartsANewLog()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("launcher.log");
    {
        QFile previous(path);
        QVERIFY(previous.open(QIODevice::WriteOnly));
        previous.write("2020-01-01 00:00:00 (:0) Info: an older run\n");
    }
    setupLogger(dir.path(), "launcher.log");
    messageHandler(QtInfoMsg, QMessageLogContext(), "first run");
    QCOMPARE(readLines(path).size(), 1);
    QVERIFY(readLines(path).first().endsWith("Info: first run"));

    // Set up again without closing the first log, as a second run on the same folder: the file
    // must be started over, not appended to.
    setupLogger(dir.path(), "launcher.log");
    messageHandler(QtInfoMsg, QMessageLogContext(), "second run");
    const QStringList lines = readLines(path);
    QCOMPARE(lines.size(), 1);
    QVERIFY(lines.first().endsWith("Info: second run"));
}

void TestLogger::missingFolderIsCreated()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("Application Support/Vaderiz GmbH/Didorur Online");
    setupLogger(folder, "launcher.log");
    messageHandler(QtInfoMsg, QMessageLogContext(), "Version: \"0.0.15\"");
    const QStringList lines = readLines(folder + "/launcher.log");
    QCOMPARE(lines.size(), 1);
    QVERIFY(lines.first().endsWith("Info: Version: \"0.0.15\""));
}

void TestLogger::folderThatCannotBeCreated()
{
    QTemporaryDir dir;
    {
        // A plain file where a folder is needed makes creation fail for any user, whatever the
        // permissions.
        QFile blocker(dir.filePath("file"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    // Has to be announced before the call, with the exact text; the test also fails if the warning
    // never comes.
    QTest::ignoreMessage(QtWarningMsg, "couldn't setup logging. exception: Failed to create subdirectory.");
    setupLogger(dir.filePath("file/logs"), "launcher.log");
    QVERIFY(currentHandler() != &messageHandler);
    QVERIFY(!logFile);
}

void TestLogger::defaultLocationIsNamedAfterTheExecutable()
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName("Vaderiz GmbH test");
    // The names are set before the folder is asked for because Qt builds the path from them; the
    // process id keeps parallel runs out of each other's folder.
    QCoreApplication::setApplicationName(QStringLiteral("tst_logger-%1").arg(QCoreApplication::applicationPid()));
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    QDir(folder).removeRecursively();

    setupLogger();
    messageHandler(QtInfoMsg, QMessageLogContext(), "hello");
    // The application name set above differs from the executable's file name, so this shows which
    // of the two names the log.
    const QString expected = folder + '/' + QFileInfo(QCoreApplication::applicationFilePath()).fileName() + ".log";
    QCOMPARE(QFileInfo(logFile->fileName()).absoluteFilePath(), expected);
    QCOMPARE(readLines(expected).size(), 1);
    // Closes the log first, as some systems do not remove a file that is still open.
    logFile.reset();
    QDir(folder).removeRecursively();
}

void TestLogger::recordsWithoutLogFileAreDropped()
{
    logFile.reset();
    messageHandler(QtWarningMsg, QMessageLogContext(), "nowhere to go");
    QVERIFY(!logFile);
}

void TestLogger::linesFromThreadsNeverInterleave()
{
    QTemporaryDir dir;
    setupLogger(dir.path(), "launcher.log");
    const int threads = 4;
    // A constant like this can be read in the lambda without being captured; t is captured by
    // value because the loop goes on changing it.
    const int records = 300;
    const QString payload(200, QLatin1Char('x'));
    std::vector<std::unique_ptr<QThread>> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back(QThread::create([t, payload] {
            for (int i = 0; i < records; ++i)
                messageHandler(QtInfoMsg, QMessageLogContext(),
                               QStringLiteral("t%1 r%2 %3").arg(t).arg(i).arg(payload));
        }));
        workers.back()->start();
    }
    for (auto& worker : workers)
        QVERIFY(worker->wait(60000));

    const QStringList lines = readLines(dir.filePath("launcher.log"));
    // 4 threads with 300 records make 1200 lines. A lost or torn record changes this count or
    // fails the pattern, which is anchored at both ends.
    QCOMPARE(lines.size(), threads * records);
    const QRegularExpression pattern('^' + TIME_STAMP + " \\(:0\\) Info: t\\d r\\d+ x{200}$");
    for (const QString& line : lines)
        QVERIFY2(pattern.match(line).hasMatch(), qPrintable(line));
}

QTEST_GUILESS_MAIN(TestLogger)
#include "tst_logger.moc"
