// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/core/commandlineinterpreter.h"

#include <QtTest>

using vessa::launcher::TCommandLineInterpreter;

// Pins down how launcher command lines are read, including what remains set after a line with
// mistakes. Each row of options_data holds the arguments, the expected return value of the parse
// and the expected state of the queries; options runs a fresh interpreter over it. The return
// value and the state are separate results: a line can be rejected while its recognised options
// still count. selfUpdateRestartArgument ties the option's constant to the form used when the
// launcher restarts itself.
class TestCommandLineInterpreter : public QObject
{
    Q_OBJECT

private slots:
    void options_data();
    void options();
    void selfUpdateRestartArgument();
};

void TestCommandLineInterpreter::options_data()
{
    QTest::addColumn<QStringList>("arguments"); // without the program path
    // This is the return value alone. The columns after it are checked even when it is false.
    QTest::addColumn<bool>("parsed");
    QTest::addColumn<bool>("firstLaunch");
    QTest::addColumn<bool>("skipSelfUpdate");
    QTest::addColumn<bool>("showUi");
    QTest::addColumn<bool>("patchSet");
    // Rows can stream plain literals into this column because Qt Test turns them into QString.
    QTest::addColumn<QString>("patchPath");

    QTest::newRow("no options") << QStringList{} << true << false << false << false << false << "";
    QTest::newRow("first-launch short") << QStringList{"-l"} << true << true << false << false << false << "";
    QTest::newRow("first-launch long") << QStringList{"--first-launch"} << true << true << false << false << false
                                       << "";
    QTest::newRow("skip-selfupdate short") << QStringList{"-s"} << true << false << true << false << false << "";
    QTest::newRow("skip-selfupdate long")
        << QStringList{"--skip-selfupdate"} << true << false << true << false << false << "";
    QTest::newRow("show-ui short") << QStringList{"-u"} << true << false << false << true << false << "";
    QTest::newRow("show-ui long") << QStringList{"--show-ui"} << true << false << false << true << false << "";
    // One dash may carry several flags, and "-slu" in the next row shows that their order does not
    // matter.
    QTest::newRow("compacted l and u") << QStringList{"-lu"} << true << true << false << true << false << "";
    QTest::newRow("compacted s, l and u") << QStringList{"-slu"} << true << true << true << true << false << "";
    // In a group, the option that takes a value has to come last: "-lp" sets l, and p then takes
    // the next argument as its path.
    QTest::newRow("compacted with patch last")
        << QStringList{"-lp", "/Games/Client.app/Contents/MacOS/Client"} << true << true << false << false << true
        << "/Games/Client.app/Contents/MacOS/Client";
    QTest::newRow("patch short, separate value")
        << QStringList{"-p", "/x/client"} << true << false << false << false << true << "/x/client";
    // Whatever follows the letter p in the same argument is its value, so flags cannot be placed
    // after it in a group.
    QTest::newRow("patch short, attached value")
        << QStringList{"-p/x/client"} << true << false << false << false << true << "/x/client";
    QTest::newRow("patch long, separate value")
        << QStringList{"--patch", "/x/client"} << true << false << false << false << true << "/x/client";
    QTest::newRow("patch long, equals sign")
        << QStringList{"--patch=/x/my client"} << true << false << false << false << true << "/x/my client";
    // The second value replaces the first, and mixing the long and short forms makes no
    // difference.
    QTest::newRow("patch given twice: last wins")
        << QStringList{"--patch", "/a", "-p", "/b"} << true << false << false << false << true << "/b";
    // The missing value makes the parse return false, but "-u" was read before it and stays set.
    QTest::newRow("patch long without value at the end")
        << QStringList{"-u", "--patch"} << false << false << false << true << false << "";
    QTest::newRow("patch short without value at the end")
        << QStringList{"-p"} << false << false << false << false << false << "";
    // An empty value is not a missing one: the parse succeeds, yet the patch option counts as not
    // set. Code that tests only the return value would miss that there is no path.
    QTest::newRow("patch with empty value after equals sign")
        << QStringList{"--patch="} << true << false << false << false << false << "";
    QTest::newRow("patch with empty separate value")
        << QStringList{"--patch", ""} << true << false << false << false << false << "";
    // The value is whatever follows, even when it looks like an option.
    QTest::newRow("patch swallows the next option")
        << QStringList{"--patch", "--show-ui"} << true << false << false << false << true << "--show-ui";
    // An unknown option makes the parse return false without stopping it, so the "-l" that follows
    // still takes effect.
    QTest::newRow("unknown long option ignored")
        << QStringList{"--unknown", "-l"} << false << true << false << false << false << "";
    QTest::newRow("unknown short option ignored")
        << QStringList{"-x", "--show-ui"} << false << false << false << true << false << "";
    // The unknown x is skipped on its own, and the letters on both sides of it still count.
    QTest::newRow("unknown letter inside compacted options")
        << QStringList{"-lxu"} << false << true << false << true << false << "";
    QTest::newRow("long names are case-sensitive")
        << QStringList{"--First-Launch", "-s"} << false << false << true << false << false << "";
    // The flag is set in spite of the unwanted value. The value only turns the result to false,
    // and reading goes on with "-l".
    QTest::newRow("value given to a flag")
        << QStringList{"--show-ui=yes", "-l"} << false << true << false << true << false << "";
    // Unlike an unknown option, a positional argument leaves the result true.
    QTest::newRow("positional argument ignored")
        << QStringList{"/Users/x/file.txt", "-s"} << true << false << true << false << false << "";
    // After "--" the remaining three strings are plain arguments, so neither l nor patch is set
    // and nothing is reported as wrong.
    QTest::newRow("options after double dash are positional")
        << QStringList{"--", "-l", "--patch", "/x"} << true << false << false << false << false << "";
}

void TestCommandLineInterpreter::options()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, parsed);
    QFETCH(bool, firstLaunch);
    QFETCH(bool, skipSelfUpdate);
    QFETCH(bool, showUi);
    QFETCH(bool, patchSet);
    QFETCH(QString, patchPath);

    TCommandLineInterpreter interpreter;
    // The parser expects the program path at index 0. The rows leave it out, so it is put in front
    // here; otherwise the first real argument would be taken for it.
    QCOMPARE(interpreter.parseCommandLineArguments(QStringList{"/Applications/Didorur.app/Contents/MacOS/launcher"}
                                                   + arguments),
             parsed);
    QCOMPARE(interpreter.isFirstLaunchSet(), firstLaunch);
    QCOMPARE(interpreter.isSkipSelfUpdateSet(), skipSelfUpdate);
    QCOMPARE(interpreter.isShowPackageListSet(), showUi);
    QCOMPARE(interpreter.isPatchPackageSet(), patchSet);
    QCOMPARE(interpreter.getPathToExecutableToPatch(), patchPath);
    // Queries may be repeated.
    QCOMPARE(interpreter.isPatchPackageSet(), patchSet);
}

void TestCommandLineInterpreter::selfUpdateRestartArgument()
{
    // The constant holds the name without dashes, so code that builds an argument has to add "--"
    // itself. The result must equal the option that restartArguments appends, or a restarted
    // launcher would not recognise it.
    QCOMPARE(TCommandLineInterpreter::SKIP_SELFUPDATE_LONG, QString("skip-selfupdate"));
    // A restart repeats the original arguments and appends "--skip-selfupdate".
    TCommandLineInterpreter interpreter;
    // The option comes after the value of "--patch", which shows that appending it to a complete
    // command line does not disturb the options before it.
    QVERIFY(interpreter.parseCommandLineArguments(
        {"launcher", "-l", "--patch", "/x/client",
         QStringLiteral("--%1").arg(TCommandLineInterpreter::SKIP_SELFUPDATE_LONG)}));
    QVERIFY(interpreter.isSkipSelfUpdateSet());
    QVERIFY(interpreter.isFirstLaunchSet());
    QCOMPARE(interpreter.getPathToExecutableToPatch(), QString("/x/client"));
}

QTEST_GUILESS_MAIN(TestCommandLineInterpreter)
#include "tst_commandlineinterpreter.moc"
