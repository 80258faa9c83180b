// SPDX-License-Identifier: GPL-3.0-or-later
#include "apptestsupport.h"

#include "launcher/core/clientstart.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace vessa::launcher;

// Checks the values worked out around a client start: its command line, the location and content
// of its settings file, and the arguments for restarting the launcher. The functions under test
// are free functions, so most tests compare a result with a table row and touch no disk. The
// exception is graphicsSetting, which writes a real file into a temporary folder at the place
// clientSettingsPath names and reads it back through readGraphicsApiSetting.
class TestClientStart : public QObject
{
    Q_OBJECT

private slots:
    void parameters_data()
    {
        QTest::addColumn<QStringList>("document");
        QTest::addColumn<bool>("patched");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("next run: only the document's")
            << QStringList{QStringLiteral("-windowed"), QStringLiteral("--lang=de")} << false
            << QStringList{QStringLiteral("-windowed"), QStringLiteral("--lang=de")};
        // The marker is appended last, so the document's own parameters keep their positions.
        QTest::newRow("verified in this run: marker after the document's")
            << QStringList{QStringLiteral("-windowed"), QStringLiteral("--lang=de")} << true
            << QStringList{QStringLiteral("-windowed"), QStringLiteral("--lang=de"),
                           QStringLiteral("--package-is-up-to-date")};
        QTest::newRow("no document parameters, verified")
            << QStringList() << true << QStringList{QStringLiteral("--package-is-up-to-date")};
        // An empty string is a parameter of its own. Dropping it would shift those after it.
        QTest::newRow("empty parameter kept in place")
            << QStringList{QString(), QStringLiteral("x")} << false << QStringList{QString(), QStringLiteral("x")};
    }

    void parameters()
    {
        QFETCH(QStringList, document);
        QFETCH(bool, patched);
        QFETCH(QStringList, expected);
        QCOMPARE(clientStartParameters(document, patched), expected);
    }

    void settingsPath()
    {
        // The path is built from the package folder alone, which need not exist for this.
        QCOMPARE(clientSettingsPath(QDir(QStringLiteral("/data/packages/client.app"))),
                 QStringLiteral("/data/packages/client.app/DidorurOnlineClient_Data/Data/Settings/settings.json"));
    }

    void graphicsSetting_data()
    {
        // Null and empty differ here: a null array means no file is written, while QByteArray("")
        // would create an empty one.
        QTest::addColumn<QByteArray>("content"); // null: no file
        QTest::addColumn<int>("expected");
        QTest::addColumn<QString>("warning");
        // The failing rows share the result 0 and differ in the warning, so the warning is what
        // shows which check stopped the read.
        QTest::newRow("first start: no settings yet")
            << QByteArray() << 0 << QStringLiteral("Could not open settings file:");
        QTest::newRow("damaged") << QByteArray("{\"GraphicsAPI\": ") << 0 << QStringLiteral("JSON parse error:");
        QTest::newRow("array") << QByteArray("[1]") << 0 << QStringLiteral("JSON is not an object!");
        QTest::newRow("member missing") << QByteArray("{\"Quality\": 2}") << 0
                                        << QStringLiteral("GraphicsAPI key not found!");
        QTest::newRow("number") << QByteArray("{\"GraphicsAPI\": 2}") << 2 << QString();
        // A string is not converted to a number, so "2" gives 0 where the number 2 gives 2. The
        // member does exist, so no warning is expected, unlike in the row where it is missing.
        QTest::newRow("text is no number") << QByteArray("{\"GraphicsAPI\": \"2\"}") << 0 << QString();
    }

    void graphicsSetting()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, expected);
        QFETCH(QString, warning);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = clientSettingsPath(QDir(dir.path()));
        // The settings folder does not exist yet in the fresh temporary folder; writeFile creates
        // it along the way.
        if (!content.isNull())
            QVERIFY(apptest::writeFile(path, content));
        // The expectation has to be registered before the call, and Qt Test fails the test if the
        // message never comes. Only the start of the text is matched, so a path or parser detail
        // after it may vary.
        if (!warning.isEmpty())
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(warning)));
        QCOMPARE(readGraphicsApiSetting(path), expected);
    }

    void restart_data()
    {
        QTest::addColumn<QStringList>("received");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("no options") << QStringList{QStringLiteral("/opt/launcher/didorur-launcher")}
                                    << QStringList{QStringLiteral("--skip-selfupdate")};
        // The program path is dropped and one option is added at the end: four strings go in and
        // four come out, with "-u" moved from index 1 to index 0.
        QTest::newRow("options kept in order")
            << QStringList{QStringLiteral("/x/didorur-launcher"), QStringLiteral("-u"), QStringLiteral("--patch"),
                           QStringLiteral("/games/client")}
            << QStringList{QStringLiteral("-u"), QStringLiteral("--patch"), QStringLiteral("/games/client"),
                           QStringLiteral("--skip-selfupdate")};
    }

    void restart()
    {
        QFETCH(QStringList, received);
        QFETCH(QStringList, expected);
        QCOMPARE(restartArguments(received), expected);
    }
};

// Creates a QCoreApplication rather than a GUI one, so the tests run without a display.
QTEST_GUILESS_MAIN(TestClientStart)
#include "tst_clientstart.moc"
