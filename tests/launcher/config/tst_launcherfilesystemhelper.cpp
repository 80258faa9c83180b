// SPDX-License-Identifier: GPL-3.0-or-later
#include "launcher/config/launcherfilesystemhelper.h"
#include "launcher/config/launchersettings.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <stdexcept>

using vessa::launcher::TLauncherFilesystemHelper;

namespace {

// Creates the parent folders first, because QFile::open does not create them; this lets a test
// name a nested path such as "tree/a/b/c.txt" in one call. Truncate replaces earlier content.
// QVERIFY2 returns from this function only, so after a failed open the calling test runs on,
// already marked as failed.
void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    file.write(content);
}

// Returns a marker text instead of an empty array when the file cannot be opened, so a comparison
// can tell a missing file from an empty one and the failure message shows which it was.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArrayLiteral("<unreadable>");
}

} // namespace

// Exercises TLauncherFilesystemHelper against real files. Qt Test runs the private slots in
// declaration order and calls init() before each test function and each data row, so every case
// starts without a writable base folder. Whatever a test needs there it has to create itself;
// files that stand for an installation go into temporary directories instead.
class TestLauncherFilesystemHelper : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    // Qt Test pairs a slot with its table by name: the function ending in _data fills the rows,
    // then the function without the suffix runs once for each row.
    void applicationBaseDirectory_data();
    void applicationBaseDirectory();
    void settingsFileChoice_data();
    void settingsFileChoice();
    void runningExecutable();
    void writableFolders();
    void hostilePackagesSettingStaysInsideWritableBase();
    void writeCreatesFolder();

    void removeFileOrDirectory();
    void removingLinkToFolderKeepsTheFolder();
    void moveFileOrDirectory();
    void backupFiles();
    void setExecutableBits();

    void symbolicLink_data();
    void symbolicLink();

    void loadAccountGroupSettings_data();
    void loadAccountGroupSettings();
    void accountGroupKey_data();
    void accountGroupKey();
    void copyAccountGroupSettings();

private:
    // Asks QStandardPaths on each call because the answer depends on the test mode and on the
    // organization and application names, which initTestCase() sets; a value cached before that
    // would point to a different folder.
    QString writableBase() const { return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation); }

    // Kept as a member so that the folder outlives the single tests; QTemporaryDir deletes it on
    // destruction.
    QTemporaryDir m_installation;
    QString m_executable;
};

void TestLauncherFilesystemHelper::initTestCase()
{
    // Has to come before the first use of writableBase(): test mode redirects the standard
    // locations away from the user's real data, which init() would otherwise delete recursively.
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("Vaderiz GmbH test"));
    // The process id becomes part of the writable folder's path, so two runs at the same time do
    // not wipe each other's files.
    QCoreApplication::setApplicationName(
        QStringLiteral("tst_launcherfilesystemhelper-%1").arg(QCoreApplication::applicationPid()));
    QVERIFY(m_installation.isValid());
    m_executable = m_installation.filePath("bin/DidorurLauncher");
    writeFile(m_executable, "#!/bin/sh\n");
}

void TestLauncherFilesystemHelper::init()
{
    // Removing a folder that does not exist is harmless here, as on the first test; the result is
    // deliberately not checked.
    QDir(writableBase()).removeRecursively();
}

void TestLauncherFilesystemHelper::cleanupTestCase()
{
    QDir(writableBase()).removeRecursively();
}

void TestLauncherFilesystemHelper::applicationBaseDirectory_data()
{
    QTest::addColumn<QString>("executableDirectory");
    QTest::addColumn<QString>("expected");
    QTest::newRow("bundle") << "/Applications/Didorur.app/Contents/MacOS"
                            << "/Applications/Didorur.app";
    // The two folder names are matched without regard to case, while the part that is returned
    // keeps its own spelling.
    QTest::newRow("bundle in lower case") << "/a/Didorur.app/contents/macos"
                                          << "/a/Didorur.app";
    QTest::newRow("bundle in upper case") << "/a/Didorur.app/CONTENTS/MACOS"
                                          << "/a/Didorur.app";
    // The trailing slash must not count as an empty last folder; otherwise the last two parts
    // would not be Contents and MacOS.
    QTest::newRow("bundle with trailing separator") << "/a/D.app/Contents/MacOS/"
                                                    << "/a/D.app";
    QTest::newRow("plain folder") << "/opt/didorur/bin"
                                  << "/opt/didorur/bin";
    // MacOS alone is not enough: its parent must be Contents, or the directory is returned
    // unchanged.
    QTest::newRow("only MacOS") << "/a/MacOS"
                                << "/a/MacOS";
    // Guards against a plain text comparison of the path's end: "MyContents/MacOS" ends in
    // "Contents/MacOS", yet the folder is named MyContents.
    QTest::newRow("folder merely ending in Contents") << "/a/MyContents/MacOS"
                                                      << "/a/MyContents/MacOS";
    // Only the last two folders count, so the same pair further up the path changes nothing.
    QTest::newRow("bundle folders not last") << "/a/D.app/Contents/MacOS/sub"
                                             << "/a/D.app/Contents/MacOS/sub";
}

void TestLauncherFilesystemHelper::applicationBaseDirectory()
{
    QFETCH(QString, executableDirectory);
    QFETCH(QString, expected);
    QCOMPARE(
        TLauncherFilesystemHelper::applicationBaseDirectoryForExecutableDirectory(executableDirectory).absolutePath(),
        expected);
}

void TestLauncherFilesystemHelper::settingsFileChoice_data()
{
    // All paths in this table are relative to a fresh temporary directory. The packages name
    // reveals which settings were read: "from-file" can come only from the replacement file,
    // "packages" from the compiled-in copy.
    QTest::addColumn<QString>("executableInInstallation");
    QTest::addColumn<QString>("replacementInInstallation");
    QTest::addColumn<QString>("expectedBase");
    QTest::addColumn<QString>("expectedPackages");
    QTest::newRow("compiled-in") << "plain/launcher"
                                 << ""
                                 << "plain"
                                 << "packages";
    QTest::newRow("replacement beside executable") << "side/launcher"
                                                   << "side/launchersettings.ini"
                                                   << "side"
                                                   << "from-file";
    // Settings and base directory are looked up in different places for a bundle: the file is read
    // from Contents/MacOS beside the executable, while the base is the bundle folder two levels
    // up.
    QTest::newRow("bundle reads beside executable") << "D.app/Contents/MacOS/launcher"
                                                    << "D.app/Contents/MacOS/launchersettings.ini"
                                                    << "D.app"
                                                    << "from-file";
    // Counterpart of the row above: a file in the base directory itself is ignored, so the
    // compiled-in name is expected.
    QTest::newRow("file in bundle folder is not read") << "E.app/Contents/MacOS/launcher"
                                                       << "E.app/launchersettings.ini"
                                                       << "E.app"
                                                       << "packages";
}

void TestLauncherFilesystemHelper::settingsFileChoice()
{
    QFETCH(QString, executableInInstallation);
    QFETCH(QString, replacementInInstallation);
    QFETCH(QString, expectedBase);
    QFETCH(QString, expectedPackages);
    QTemporaryDir dir;
    const QString executable = dir.filePath(executableInInstallation);
    writeFile(executable, "x");
    if (!replacementInInstallation.isEmpty())
        writeFile(dir.filePath(replacementInInstallation), "[DIRECTORIES]\npackages=from-file\n");
    // Built only after the files are in place, so the outcome does not depend on whether the
    // settings are read at construction or at first use.
    const TLauncherFilesystemHelper helper(executable);
    QCOMPARE(helper.launcherSettings()->packageSubdirectoryName(), expectedPackages);
    QCOMPARE(helper.getApplicationBaseDirectory().absolutePath(),
             QFileInfo(dir.filePath(expectedBase)).absoluteFilePath());
    QCOMPARE(helper.getLauncherExecutablePath(), QFileInfo(executable).absoluteFilePath());
}

void TestLauncherFilesystemHelper::runningExecutable()
{
    const TLauncherFilesystemHelper helper;
    QCOMPARE(helper.getLauncherExecutablePath(), QCoreApplication::applicationFilePath());
    // Holds while the test binary lies in an ordinary folder; run from Contents/MacOS, the base
    // would be the bundle folder instead.
    QCOMPARE(helper.getApplicationBaseDirectory().absolutePath(), QCoreApplication::applicationDirPath());
    // No replacement beside the test executable: the compiled-in copy is read.
    QCOMPARE(helper.launcherSettings()->chunkTransportTimeOut(), std::chrono::milliseconds(120000));
}

void TestLauncherFilesystemHelper::writableFolders()
{
    const TLauncherFilesystemHelper helper(m_executable);
    QCOMPARE(helper.getWritableBaseDirectory().absolutePath(), writableBase());
    QCOMPARE(helper.getMainConfigurationPath(), writableBase() + "/launchermetadata.json");
    // init() has removed the whole base, so the folder's absence here proves that the following
    // call creates it.
    QVERIFY(!QFileInfo::exists(writableBase() + "/packages"));
    const QDir packages = helper.getOrCreatePackagesDirectory();
    QVERIFY(packages.exists());
    QCOMPARE(packages.absolutePath(), writableBase() + "/packages");
    // Surplus parent steps stop at the given directory. "Client.app/.." leads back to packages,
    // and the second ".." would leave it; ordinary path cleaning would give the base plus "/x",
    // but the expected result is "/packages/x".
    QCOMPARE(helper.getFullPath(packages, "Client.app/../../x"), writableBase() + "/packages/x");
}

void TestLauncherFilesystemHelper::hostilePackagesSettingStaysInsideWritableBase()
{
    QTemporaryDir dir;
    const QString executable = dir.filePath("launcher");
    writeFile(executable, "x");
    // The packages name comes from an editable file, so it gets the same treatment as other
    // relative paths: both ".." steps are dropped at the writable base and "escaped" remains as a
    // direct subfolder.
    writeFile(dir.filePath("launchersettings.ini"), "[DIRECTORIES]\npackages=../../escaped\n");
    const TLauncherFilesystemHelper helper(executable);
    QCOMPARE(helper.getOrCreatePackagesDirectory().absolutePath(), writableBase() + "/escaped");
}

void TestLauncherFilesystemHelper::writeCreatesFolder()
{
    QTemporaryDir dir;
    const TLauncherFilesystemHelper helper(m_executable);
    const QString path = dir.filePath("new/deeper/file.bin");
    helper.writeBinaryFileWithPath(path, "content");
    QCOMPARE(readFile(path), QByteArray("content"));
    // Through the base class too: the launcher's helper is handed out as a shared::TFileSystemHelper.
    const shared::TFileSystemHelper& base = helper;
    // Calling through the base reference matters: a function in the launcher's helper that merely
    // hid the base one, without overriding it, would be bypassed here, and the folder "other" does
    // not exist yet.
    base.writeBinaryFileWithPath(dir.filePath("other/file.bin"), "x");
    QCOMPARE(readFile(dir.filePath("other/file.bin")), QByteArray("x"));
    QCOMPARE(helper.loadBinaryFileIfExisting(path), QByteArray("content"));
    // A missing file is a normal case and yields an empty array. The caller cannot tell it from an
    // empty file by this result.
    QCOMPARE(helper.loadBinaryFileIfExisting(dir.filePath("missing")), QByteArray());
}

void TestLauncherFilesystemHelper::removeFileOrDirectory()
{
    QTemporaryDir dir;
    const TLauncherFilesystemHelper helper(m_executable);
    writeFile(dir.filePath("tree/a/b/c.txt"), "c");
    writeFile(dir.filePath("file.txt"), "f");
    helper.removeFileOrDirectory(dir.filePath("tree"));
    QVERIFY(!QFileInfo::exists(dir.filePath("tree")));
    helper.removeFileOrDirectory(dir.filePath("file.txt"));
    QVERIFY(!QFileInfo::exists(dir.filePath("file.txt")));
    // Nothing is checked afterwards; the point is that a missing path raises no exception, which
    // would fail the test.
    helper.removeFileOrDirectory(dir.filePath("missing"));
    QVERIFY(QFile::link(dir.filePath("nowhere"), dir.filePath("dangling")));
    helper.removeFileOrDirectory(dir.filePath("dangling"));
    // QFileInfo::exists() follows links and reports false for a dangling one even while it is
    // still there, so the check asks for the link itself. For the same reason a helper that tested
    // existence first would leave it behind.
    QVERIFY(!QFileInfo(dir.filePath("dangling")).isSymLink());
}

void TestLauncherFilesystemHelper::removingLinkToFolderKeepsTheFolder()
{
    // Regression: a link to a folder was removed "recursively" through the link, emptying its target.
    QTemporaryDir dir;
    const TLauncherFilesystemHelper helper(m_executable);
    writeFile(dir.filePath("precious/data.txt"), "keep");
    QVERIFY(QFile::link(dir.filePath("precious"), dir.filePath("link")));
    helper.removeFileOrDirectory(dir.filePath("link"));
    QVERIFY(!QFileInfo(dir.filePath("link")).isSymLink());
    // The target's content is checked as well as the link's absence, since emptying the folder
    // could still leave the folder itself standing.
    QCOMPARE(readFile(dir.filePath("precious/data.txt")), QByteArray("keep"));
}

void TestLauncherFilesystemHelper::moveFileOrDirectory()
{
    QTemporaryDir dir;
    const TLauncherFilesystemHelper helper(m_executable);
    writeFile(dir.filePath("from/new.txt"), "new");
    // The target holds a file that the source lacks. Its absence after the move shows that the
    // target directory is replaced as a whole, not merged with the source.
    writeFile(dir.filePath("to/old.txt"), "old");
    helper.moveFileOrDirectory(dir.filePath("from"), dir.filePath("to"));
    QVERIFY(!QFileInfo::exists(dir.filePath("from")));
    QCOMPARE(readFile(dir.filePath("to/new.txt")), QByteArray("new"));
    QVERIFY(!QFileInfo::exists(dir.filePath("to/old.txt")));

    writeFile(dir.filePath("a.txt"), "a");
    writeFile(dir.filePath("b.txt"), "b");
    // A plain QFile::rename refuses to overwrite an existing file, so this case needs the helper
    // to deal with the old target itself.
    helper.moveFileOrDirectory(dir.filePath("a.txt"), dir.filePath("b.txt"));
    QCOMPARE(readFile(dir.filePath("b.txt")), QByteArray("a"));

    // Nothing at the source: the target stays.
    helper.moveFileOrDirectory(dir.filePath("missing"), dir.filePath("b.txt"));
    QCOMPARE(readFile(dir.filePath("b.txt")), QByteArray("a"));
}

void TestLauncherFilesystemHelper::backupFiles()
{
    QTemporaryDir dir;
    const TLauncherFilesystemHelper helper(m_executable);
    QCOMPARE(helper.getFileBackupPath("/x/launcher"), QString("/x/launcher.old"));
    // Each name probes one limit of the clean-up. "a.old" and "b.bin.old" go; "a.OLD" differs in
    // case, "old.txt" and "a.old.txt" do not end in the suffix, "sub/c.old" lies in a subfolder
    // and ".hidden.old" is hidden, so these stay.
    for (const char* name : {"a.old", "b.bin.old", "a.OLD", "old.txt", "a.old.txt", "sub/c.old", ".hidden.old"})
        writeFile(dir.filePath(name), "x");
    helper.deleteBackupFilesInDirectory(dir.path());
    QDir folder(dir.path());
    // Without the Hidden filter ".hidden.old" would be missing from the list whether or not it was
    // deleted. Sorting by name is case-sensitive, which puts "a.OLD" before "a.old.txt".
    const QStringList remaining = folder.entryList(QDir::Files | QDir::Hidden, QDir::Name);
    QCOMPARE(remaining, (QStringList{".hidden.old", "a.OLD", "a.old.txt", "old.txt"}));
    QVERIFY(QFileInfo::exists(dir.filePath("sub/c.old")));
    // A directory that does not exist must be accepted without an exception.
    helper.deleteBackupFilesInDirectory(dir.filePath("missing"));
}

void TestLauncherFilesystemHelper::setExecutableBits()
{
    QTemporaryDir dir;
    const TLauncherFilesystemHelper helper(m_executable);
    const QString path = dir.filePath("client");
    writeFile(path, "x");
    // Starts from octal 0640. Adding the three execute bits gives 0751, which the checks below
    // spell out flag by flag.
    const auto readWrite = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup;
    QVERIFY(QFile::setPermissions(path, readWrite));
    helper.setExecutableBits(path);
    const auto permissions = QFile::permissions(path);
    QVERIFY(permissions.testFlag(QFileDevice::ExeOwner));
    QVERIFY(permissions.testFlag(QFileDevice::ExeGroup));
    QVERIFY(permissions.testFlag(QFileDevice::ExeOther));
    QVERIFY(permissions.testFlag(QFileDevice::ReadOwner));
    QVERIFY(permissions.testFlag(QFileDevice::WriteOwner));
    QVERIFY(permissions.testFlag(QFileDevice::ReadGroup));
    // These two negative checks rule out a helper that sets a fixed mode such as 0755, which would
    // let others read the file; existing bits must be kept and nothing but execute added.
    QVERIFY(!permissions.testFlag(QFileDevice::ReadOther));
    QVERIFY(!permissions.testFlag(QFileDevice::WriteGroup));
}

void TestLauncherFilesystemHelper::symbolicLink_data()
{
    QTest::addColumn<QString>("existing"); // what lies at the link's place before
    QTest::addColumn<bool>("expectLinkToExecutable");
    QTest::newRow("nothing") << "nothing" << true;
    QTest::newRow("regular file is replaced") << "file" << true;
    // A link whose target is gone is treated as stale and replaced, whereas a link to a launcher
    // that still exists, as in the next row, is left alone.
    QTest::newRow("dangling link is replaced") << "dangling" << true;
    QTest::newRow("link to another copy stays") << "other-link" << false;
}

void TestLauncherFilesystemHelper::symbolicLink()
{
    QFETCH(QString, existing);
    QFETCH(bool, expectLinkToExecutable);
    QTemporaryDir other;
    const TLauncherFilesystemHelper helper(m_executable);
    // Needed because init() removed the folder and QFile::link does not create parent folders.
    QVERIFY(QDir().mkpath(writableBase()));
    const QString link = writableBase() + "/DidorurLauncher";
    const QString otherCopy = other.filePath("OlderLauncher");
    // The other copy must really exist, or the "other-link" case would turn into a dangling link
    // and be replaced.
    writeFile(otherCopy, "old");
    if (existing == "file")
        writeFile(link, "stale copy");
    else if (existing == "dangling")
        QVERIFY(QFile::link(other.filePath("gone"), link));
    else if (existing == "other-link")
        QVERIFY(QFile::link(otherCopy, link));

    helper.createSymbolicLinkToLauncherExecutable();
    const QFileInfo info(link);
    // Tells a link from a regular file, so the "file" row fails if the stale copy is left in
    // place.
    QVERIFY(info.isSymLink());
    QCOMPARE(info.symLinkTarget(), expectLinkToExecutable ? QFileInfo(m_executable).absoluteFilePath() : otherCopy);
}

void TestLauncherFilesystemHelper::loadAccountGroupSettings_data()
{
    // Selects what lies at the settings path: nothing, a file with the given content, or a folder
    // in the file's place.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QJsonObject>("expected");
    QTest::addColumn<QString>("warning");
    // A missing file is not an error: it logs no warning and yields this fixed object, which has
    // no "Key" entry. The table of accountGroupKey() feeds the same object on to the next step.
    QTest::newRow("missing file") << "missing" << QByteArray() << QJsonObject{{"blub", "bla"}} << "";
    QTest::newRow("object") << "file" << QByteArray(R"({"Key":"group-a"})") << QJsonObject{{"Key", "group-a"}} << "";
    // The text breaks off after the colon. Bad content gives an empty object and a warning, unlike
    // an unopenable file, which gives an object with an "error" entry.
    QTest::newRow("malformed") << "file" << QByteArray(R"({"Key":)") << QJsonObject{} << "^JSON parse error: ";
    QTest::newRow("array") << "file" << QByteArray(R"(["Key"])") << QJsonObject{}
                           << "^JSON file does not contain a valid JSON object\\.$";
    // A folder at the file's path exists but cannot be opened as a file, which provokes the open
    // error without relying on permissions.
    QTest::newRow("unopenable") << "folder" << QByteArray() << QJsonObject{{"error", "<path>"}}
                                << "^Failed to open file: ";
}

void TestLauncherFilesystemHelper::loadAccountGroupSettings()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, content);
    QFETCH(QJsonObject, expected);
    QFETCH(QString, warning);
    TLauncherFilesystemHelper helper(m_executable);
    const QString path = writableBase() + "/accountgroup.json";
    if (kind == "file")
        writeFile(path, content);
    else if (kind == "folder")
        QVERIFY(QDir().mkpath(path));
    // The table holds a placeholder for the path; the real one is filled in here, since the error
    // object carries the full path of the file that failed to open.
    if (expected.value("error") == "<path>")
        expected["error"] = path;
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
    // Existence says nothing about usability: the "folder" row expects true here although loading
    // then fails.
    QCOMPARE(helper.accountGroupSettingsExist(), kind != "missing");
    QCOMPARE(helper.loadAccountGroupSettings(), expected);
}

void TestLauncherFilesystemHelper::accountGroupKey_data()
{
    QTest::addColumn<QJsonObject>("settings");
    QTest::addColumn<QString>("expectedKey");
    QTest::addColumn<QString>("warning");
    QTest::newRow("string key") << QJsonObject{{"Key", "group-a"}} << "group-a"
                                << "";
    // An empty string is a valid value and passes without a warning; an empty result alone
    // therefore does not show that something went wrong.
    QTest::newRow("empty string key") << QJsonObject{{"Key", ""}} << ""
                                      << "";
    // Emptiness is reported as its own case, ahead of the missing key that would also apply.
    QTest::newRow("empty object") << QJsonObject{} << ""
                                  << "AccountGroupSetting Error: Empty";
    // The number is not converted to "7"; only a JSON string is accepted.
    QTest::newRow("number key") << QJsonObject{{"Key", 7}} << ""
                                << "AccountGroupSetting Error: KeyNoString";
    // A null value counts as present but of the wrong type, hence KeyNoString and not
    // KeyNotExists.
    QTest::newRow("null key") << QJsonObject{{"Key", QJsonValue()}} << ""
                              << "AccountGroupSetting Error: KeyNoString";
    QTest::newRow("missing file") << QJsonObject{{"blub", "bla"}} << ""
                                  << "AccountGroupSetting Error: KeyNotExists";
    QTest::newRow("unopenable file") << QJsonObject{{"error", "/x"}} << ""
                                     << "AccountGroupSetting Error: KeyNotExists";
    // JSON object lookup is case-sensitive, so "key" does not stand in for "Key".
    QTest::newRow("key in other case") << QJsonObject{{"key", "a"}} << ""
                                       << "AccountGroupSetting Error: KeyNotExists";
}

void TestLauncherFilesystemHelper::accountGroupKey()
{
    QFETCH(QJsonObject, settings);
    QFETCH(QString, expectedKey);
    QFETCH(QString, warning);
    // Must be registered before the call. The plain-text overload compares the complete message,
    // and the test also fails if the announced warning never appears.
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
    QCOMPARE(vessa::launcher::accountGroupKeyFromSettings(settings), expectedKey);
}

void TestLauncherFilesystemHelper::copyAccountGroupSettings()
{
    QTemporaryDir installations;
    const TLauncherFilesystemHelper helper(m_executable);
    writeFile(writableBase() + "/accountgroup.json", R"({"Key":"new"})");
    const QString settingsFolder = "DidorurOnlineClient_Data/Data/Settings";

    // Target folder missing: nothing is created.
    const QDir bare(installations.filePath("Bare.app"));
    QVERIFY(QDir().mkpath(bare.path()));
    helper.copyAccountGroupSettingsToTarget(bare);
    // Checks the topmost folder of the settings path, so even a partly created path would be
    // noticed.
    QVERIFY(!QFileInfo::exists(bare.filePath("DidorurOnlineClient_Data")));

    const QDir ready(installations.filePath("Ready.app"));
    QVERIFY(QDir().mkpath(ready.filePath(settingsFolder)));
    helper.copyAccountGroupSettingsToTarget(ready);
    QCOMPARE(readFile(ready.filePath(settingsFolder + "/accountgroup.json")), QByteArray(R"({"Key":"new"})"));

    // An existing target is not overwritten.
    const QDir existing(installations.filePath("Existing.app"));
    // writeFile also creates the settings folder, so the only thing that can stop the copy here is
    // the file already present.
    writeFile(existing.filePath(settingsFolder + "/accountgroup.json"), "old");
    helper.copyAccountGroupSettingsToTarget(existing);
    QCOMPARE(readFile(existing.filePath(settingsFolder + "/accountgroup.json")), QByteArray("old"));
}

// Provides a QCoreApplication without a GUI, so the test needs no display. The moc output is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestLauncherFilesystemHelper)
#include "tst_launcherfilesystemhelper.moc"
