// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/filesystemhelper.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <stdexcept>
#include <sys/resource.h>
#include <unistd.h>

using shared::TFileSystemHelper;

namespace {

// Runs the action and turns its outcome into one string, so a test can check in a single
// comparison both that an error was thrown and what it says. Only std::runtime_error and types
// derived from it are caught; another exception type passes through to the caller.
QString errorText(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::runtime_error& error) {
        // The message is read as UTF-8, which the path with "ä" in throwRuntimeErrorText depends
        // on.
        return QString::fromUtf8(error.what());
    }
    // A marker no expected message equals or begins with, so an action that unexpectedly succeeds
    // fails the comparison.
    return QStringLiteral("<no exception>");
}

// Creates or overwrites a test file with plain QFile, independent of the helper under test. The
// check macros return from this function only: a failure is recorded for the running test, but the
// calling test carries on. The QFile destructor closes the file, so the bytes are written out by
// the time this returns.
void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(file.write(content), qint64(content.size()));
}

// Reads a file back without the helper under test. The marker for a file that cannot be opened
// keeps it apart from an empty one: tests that expect QByteArray() here would otherwise also pass
// if the file had vanished.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArrayLiteral("<unreadable>");
    return file.readAll();
}

// Limits the size of files this process may write, as a nearly full disk would.
class FileSizeLimit
{
public:
    // Lowers the limit for the whole process, not just for one file, so an instance should live
    // only around the write being tested. Check active() before relying on it.
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_previous);
        // The default action of SIGXFSZ ends the process. With the signal ignored, a write past
        // the limit fails with an error code instead, which is what the helper has to handle. This
        // comes before setrlimit so that the limit is never in force with the default action.
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        // Starting from the previous values keeps the hard limit as it was. Only the soft limit is
        // lowered, and a process may raise that again without privileges, which the destructor
        // needs.
        rlimit limit = m_previous;
        limit.rlim_cur = bytes;
        m_active = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    // Undoes the constructor in reverse: the limit goes first, then the signal handling, so the
    // old handler is not back while the low limit still applies.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_previousHandler);
    }
    // A copy would restore the process-wide settings a second time, possibly while another
    // instance still needs them.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    // False when setrlimit refused the new limit. A test must check this, since a large write
    // would then simply succeed.
    bool active() const { return m_active; }

private:
    rlimit m_previous{};
    void (*m_previousHandler)(int) = nullptr;
    bool m_active = false;
};

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot named like a test with
// "_data" added is no test of its own: it fills the table first, and the test then runs once per
// row. Tests that create files do so in a QTemporaryDir of their own, so they do not depend on
// each other's files.
class TestFileSystemHelper : public QObject
{
    Q_OBJECT

private slots:
    void combinePath_data();
    void combinePath();
    void cleanedFullPathStaysInsideBase_data();
    void cleanedFullPathStaysInsideBase();
    void cleanedFullPathOfFilesystemRoot();

    void loadIfExisting_data();
    void loadIfExisting();
    void fileHoldsExactlyWhatLoadingWouldGive_data();
    void fileHoldsExactlyWhatLoadingWouldGive();
    void loadThrowsForMissingFile();

    void writeReplacesContentAndLeavesNoTemporaryFile();
    void replacingKeepsPermissionsAndLinks();
    void writeIntoMissingDirectoryThrows();
    void failedWriteKeepsPreviousContent();
    void writeIntoReadOnlyFolderKeepsPreviousContent();

    void deleteFile();
    void copyNeverOverwrites();
    void getOrCreateDirectory();
    void getOrCreateSubdirectory();
    void listOfFiles();
    void listOfMissingDirectoryIsEmpty();
    void fileAndDirectoryExistence();

    void readJsonFile_data();
    void readJsonFile();
    void imageRoundTrip();
    void iniFile();
    void throwRuntimeErrorText();

    void readInt_data();
    void readInt();
    void readDouble();
    void readOtherJsonTypes();
    void readDateTime_data();
    void readDateTime();
    void parseDateTime_data();
    void parseDateTime();

private:
    // One instance serves all tests and rows; nothing resets it in between.
    TFileSystemHelper m_helper;
};

// The expected values are those of a plain join with "/": nothing is cleaned, dropped or resolved.
// Compare getCleanedFullPathRelativeTo below, which does clean.
void TestFileSystemHelper::combinePath_data()
{
    QTest::addColumn<QStringList>("parts");
    QTest::addColumn<QString>("expected");
    QTest::newRow("absolute three parts") << QStringList{"/a", "b", "c.txt"} << "/a/b/c.txt";
    QTest::newRow("relative two parts") << QStringList{"a", "b"} << "a/b";
    QTest::newRow("root and child") << QStringList{"/root", "x"} << "/root/x";
    // The separator after the empty part makes the result absolute: "" and "x" give "/x", not "x".
    QTest::newRow("empty first part") << QStringList{"", "x"} << "/x";
    QTest::newRow("empty list") << QStringList{} << "";
    QTest::newRow("empty last part is not cleaned") << QStringList{"a", ""} << "a/";
    QTest::newRow("dot-dot is kept") << QStringList{"a", "..", "b"} << "a/../b";
    QTest::newRow("single part") << QStringList{"only"} << "only";
}

void TestFileSystemHelper::combinePath()
{
    QFETCH(QStringList, parts);
    QFETCH(QString, expected);
    QCOMPARE(m_helper.combinePath(parts), expected);
}

// The rows show two outcomes. A path that stays below the base after cleaning is kept with its
// folders. One that would leave it is reduced to its last name, placed directly in the base, or to
// the base itself when no usable name remains.
void TestFileSystemHelper::cleanedFullPathStaysInsideBase_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("relative");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain file") << "/x/y"
                                << "w"
                                << "/x/y/w";
    QTest::newRow("nested file") << "/x/y"
                                 << "a/b/c.txt"
                                 << "/x/y/a/b/c.txt";
    // Going up is fine as long as the cleaned path stays inside: /x/y/z/../w is /x/y/w.
    QTest::newRow("down and up") << "/x/y"
                                 << "z/../w"
                                 << "/x/y/w";
    QTest::newRow("trailing separator") << "/x/y"
                                        << "d/"
                                        << "/x/y/d";
    QTest::newRow("base with redundant parts") << "/x/./y//"
                                               << "w"
                                               << "/x/y/w";
    QTest::newRow("empty relative is the base") << "/x/y"
                                                << ""
                                                << "/x/y";
    QTest::newRow("dot is the base") << "/x/y"
                                     << "."
                                     << "/x/y";
    // The leading slash does not restart the path at the root. QDir::filePath would return such an
    // absolute path unchanged, so it cannot be used alone here.
    QTest::newRow("absolute relative is taken below the base") << "/x/y"
                                                               << "/etc/passwd"
                                                               << "/x/y/etc/passwd";
    // Hostile rows: none may leave /x/y.
    QTest::newRow("two levels up") << "/x/y"
                                   << "../../w"
                                   << "/x/y/w";
    // The folder is lost as well: the path resolves to /etc/passwd, outside the base, and only
    // "passwd" is kept. The result is /x/y/passwd, unlike the absolute row above, which keeps
    // "etc".
    QTest::newRow("deep traversal") << "/x/y"
                                    << "../../../../../../etc/passwd"
                                    << "/x/y/passwd";
    // /x/y/../y2/w resolves to /x/y2/w, which begins with the characters "/x/y" but lies in
    // another folder. A prefix comparison without the separator would let it through.
    QTest::newRow("sibling sharing the base's name prefix") << "/x/y"
                                                            << "../y2/w"
                                                            << "/x/y/w";
    QTest::newRow("traversal ending in separator") << "/x/y"
                                                   << "../../etc/"
                                                   << "/x/y/etc";
    // The climb is hidden behind a folder name: a/../../b resolves to /x/b, so only "b" is kept
    // below the base.
    QTest::newRow("inner traversal") << "/x/y"
                                     << "a/../../b"
                                     << "/x/y/b";
    // This resolves to /x. The expected result is the base itself, not /x/y/x, so the name of the
    // parent folder is not taken for a file name.
    QTest::newRow("parent of the base") << "/x/y"
                                        << ".."
                                        << "/x/y";
    QTest::newRow("parent with trailing separator") << "/x/y"
                                                    << "../"
                                                    << "/x/y";
    QTest::newRow("traversal ending in parent") << "/x/y"
                                                << "a/../.."
                                                << "/x/y";
    QTest::newRow("traversal ending in dot") << "/x/y"
                                             << "../."
                                             << "/x/y";
    // Leaves the base and comes back: the path resolves to /x/y exactly, which counts as inside.
    QTest::newRow("back to the base by name") << "/x/y"
                                              << "../y"
                                              << "/x/y";
    // Only "/" separates folders on this platform, so the whole string is one name and its dots
    // have no special meaning.
    QTest::newRow("backslashes are a file name here") << "/x/y"
                                                      << "..\\..\\w"
                                                      << "/x/y/..\\..\\w";
}

// Checks the exact result and then, on its own, the rule that the result is the base or lies below
// it. The second check guards new rows whose expected value was itself written wrongly.
void TestFileSystemHelper::cleanedFullPathStaysInsideBase()
{
    QFETCH(QString, base);
    QFETCH(QString, relative);
    QFETCH(QString, expected);
    const QString result = m_helper.getCleanedFullPathRelativeTo(QDir(base), relative);
    QCOMPARE(result, expected);
    // The base is cleaned before it is compared, because a row may give it as "/x/./y//" while
    // results start with "/x/y".
    const QString root = QDir::cleanPath(base);
    QVERIFY2(result == root || result.startsWith(root + '/'), qPrintable(result));
}

// Kept apart from the table because the base already ends in a separator: the containment check
// there would look for the prefix "//", which "/a/b" does not have.
void TestFileSystemHelper::cleanedFullPathOfFilesystemRoot()
{
    QCOMPARE(m_helper.getCleanedFullPathRelativeTo(QDir("/"), "a/b"), QString("/a/b"));
}

// The missing file and the empty file both yield an empty array, so a caller of this method cannot
// tell them apart.
void TestFileSystemHelper::loadIfExisting_data()
{
    QTest::addColumn<bool>("create");
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("missing file") << false << QByteArray();
    QTest::newRow("empty file") << true << QByteArray();
    // The length is given because the literal starts with a zero byte: without it QByteArray would
    // stop there and the row would be empty. The line ending at the end would reveal any text
    // conversion while loading.
    QTest::newRow("binary content") << true << QByteArray("\0\x01\xff\r\n", 5);
}

void TestFileSystemHelper::loadIfExisting()
{
    QFETCH(bool, create);
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    const QString path = dir.filePath("file.bin");
    if (create)
        writeFile(path, content);
    QCOMPARE(m_helper.loadBinaryFileWithPathIfExisting(path), content);
    // A folder cannot be opened as a file either: treated as missing.
    QCOMPARE(m_helper.loadBinaryFileWithPathIfExisting(dir.path()), QByteArray());
}

// The comparison of a stored document with one in memory agrees with loading the file and
// comparing, whatever stands at the path, without reading the file into memory whole.
void TestFileSystemHelper::fileHoldsExactlyWhatLoadingWouldGive_data()
{
    QTest::addColumn<int>("kind"); // 0: no file, 1: a file, 2: a folder
    QTest::addColumn<QByteArray>("onDisk");
    QTest::addColumn<QByteArray>("expected");
    // 2 * 1048576 + 7 = 2097159 bytes. The length is odd, so a reader working in blocks of a power
    // of two ends on a partly filled one, and the differing byte below is the very last of it.
    const QByteArray twoBlocks = QByteArray(2 * 1024 * 1024 + 7, 'a');
    QByteArray lastBlockDiffers = twoBlocks;
    lastBlockDiffers[lastBlockDiffers.size() - 1] = 'b';
    QTest::newRow("same bytes") << 1 << QByteArray("{\"files\": []}") << QByteArray("{\"files\": []}");
    QTest::newRow("one byte differs") << 1 << QByteArray("{\"files\": []}") << QByteArray("{\"files\": [}");
    // Here and in the next row one side is the beginning of the other, so comparing only the
    // common length would wrongly report equality.
    QTest::newRow("file longer") << 1 << QByteArray("abcd") << QByteArray("abc");
    QTest::newRow("file shorter") << 1 << QByteArray("abc") << QByteArray("abcd");
    QTest::newRow("over two blocks, the same") << 1 << twoBlocks << twoBlocks;
    QTest::newRow("over two blocks, the last byte differs") << 1 << twoBlocks << lastBlockDiffers;
    QTest::newRow("empty file, nothing expected") << 1 << QByteArray() << QByteArray();
    // Loading a missing file gives an empty array, which equals the empty expectation, so the
    // answer has to be true although there is no file. The folder row below follows the same
    // logic.
    QTest::newRow("no file, nothing expected") << 0 << QByteArray() << QByteArray();
    QTest::newRow("no file, bytes expected") << 0 << QByteArray() << QByteArray("abc");
    QTest::newRow("a folder, nothing expected") << 2 << QByteArray() << QByteArray();
    QTest::newRow("a folder, bytes expected") << 2 << QByteArray() << QByteArray("abc");
}

void TestFileSystemHelper::fileHoldsExactlyWhatLoadingWouldGive()
{
    QFETCH(int, kind);
    QFETCH(QByteArray, onDisk);
    QFETCH(QByteArray, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath("package.json");
    if (kind == 1)
        writeFile(path, onDisk);
    else if (kind == 2)
        QVERIFY(QDir().mkpath(path));
    // The table holds no expected answer; loading and comparing provides it. Both methods must
    // therefore change together if the treatment of missing files ever changes.
    QCOMPARE(m_helper.fileHoldsExactly(path, expected), m_helper.loadBinaryFileWithPathIfExisting(path) == expected);
}

// The counterpart of loadBinaryFileWithPathIfExisting: a missing file is an error here.
void TestFileSystemHelper::loadThrowsForMissingFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("missing.bin");
    const QString text = errorText([&] { m_helper.loadBinaryFileWithPath(path); });
    // Only the start of the message, with the path, is fixed; the reason after the colon is left
    // open.
    QVERIFY2(text.startsWith(QStringLiteral("I/O error on file '%1': ").arg(path)), qPrintable(text));
    writeFile(path, "abc");
    QCOMPARE(m_helper.loadBinaryFileWithPath(path), QByteArray("abc"));
}

// Writes 5 bytes over 4096, then none at all. Bytes left over from the longer content would show
// in the first comparison, and an empty write must leave an empty file rather than remove it.
void TestFileSystemHelper::writeReplacesContentAndLeavesNoTemporaryFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("target.bin");
    writeFile(path, QByteArray(4096, 'x'));
    m_helper.writeBinaryFileWithPath(path, "short");
    QCOMPARE(readFile(path), QByteArray("short"));
    m_helper.writeBinaryFileWithPath(path, QByteArray());
    QCOMPARE(readFile(path), QByteArray());
    // QDir::Hidden matters: a leftover temporary file whose name starts with a dot would otherwise
    // go unnoticed.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"target.bin"});
}

void TestFileSystemHelper::replacingKeepsPermissionsAndLinks()
{
    QTemporaryDir dir;
    const QString executable = dir.filePath("client");
    writeFile(executable, "old");
    // This is mode 0750. The execute bits are the telling part, since a newly created file
    // normally has none: a helper that swaps in a new file has to carry them over.
    const auto permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                             | QFileDevice::ReadGroup | QFileDevice::ExeGroup;
    QVERIFY(QFile::setPermissions(executable, permissions));
    m_helper.writeBinaryFileWithPath(executable, "new");
    QCOMPARE(readFile(executable), QByteArray("new"));
    // QFile::permissions also reports the User flags, which describe the access of the current
    // user and were not part of the value set above. They are masked out before comparing.
    QCOMPARE(QFile::permissions(executable) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser),
             permissions);

    // Writing through a link updates the file it points to; the link stays a link.
    const QString link = dir.filePath("link");
    QVERIFY(QFile::link(executable, link));
    m_helper.writeBinaryFileWithPath(link, "through link");
    // Replacing the link's own path with a new file would give the right content when read through
    // the link, so the link itself and the file behind it are both checked.
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(readFile(executable), QByteArray("through link"));
}

// The helper must report the error and not create the parent folder on its own.
void TestFileSystemHelper::writeIntoMissingDirectoryThrows()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("missing/target.bin");
    QCOMPARE(errorText([&] { m_helper.writeBinaryFileWithPath(path, "data"); }),
             QStringLiteral("I/O error on file '%1': Could not open file.").arg(path));
    QVERIFY(!QFileInfo::exists(dir.filePath("missing")));
}

void TestFileSystemHelper::failedWriteKeepsPreviousContent()
{
    // Regression: the write used to truncate the target first, so a full disk left a torn file.
    QTemporaryDir dir;
    const QString path = dir.filePath("target.bin");
    const QByteArray previous("previous content that must survive");
    writeFile(path, previous);
    // 1048576 bytes against a limit of 65536: the write can begin but not finish, which is the
    // case of interest. The short previous content is far below the limit.
    const QByteArray large(1 << 20, 'n');
    // Declared outside the block so that the message outlives the limit; the checks below then run
    // with the normal limit restored.
    QString text;
    {
        FileSizeLimit limit(64 * 1024);
        // Without this, a limit that could not be set would show up later as a confusing "<no
        // exception>".
        QVERIFY(limit.active());
        text = errorText([&] { m_helper.writeBinaryFileWithPath(path, large); });
    }
    QVERIFY2(text.startsWith(QStringLiteral("I/O error on file '%1': ").arg(path)), qPrintable(text));
    QCOMPARE(readFile(path), previous);
    // The partly written temporary file has to be gone as well, not just the target intact.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"target.bin"});
}

// The target file itself stays writable; only its folder forbids new entries. An error is expected
// all the same, so the helper must not fall back to overwriting the target in place.
void TestFileSystemHelper::writeIntoReadOnlyFolderKeepsPreviousContent()
{
    if (::geteuid() == 0)
        QSKIP("folder permissions do not bind root");
    QTemporaryDir dir;
    const QString path = dir.filePath("target.bin");
    writeFile(path, "previous");
    // Read and execute without write: the entries can still be listed and opened, but none can be
    // created, renamed or removed.
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const QString text = errorText([&] { m_helper.writeBinaryFileWithPath(path, "new"); });
    // Restored before the comparisons, because a failing QCOMPARE leaves the function at once and
    // QTemporaryDir could then not delete the file inside.
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QCOMPARE(text, QStringLiteral("I/O error on file '%1': Could not open file.").arg(path));
    QCOMPARE(readFile(path), QByteArray("previous"));
}

void TestFileSystemHelper::deleteFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("gone.txt");
    writeFile(path, "x");
    m_helper.deleteFileWithPath(path);
    QVERIFY(!QFileInfo::exists(path));
    // Deleting is not idempotent: the second call finds no file and throws.
    QCOMPARE(errorText([&] { m_helper.deleteFileWithPath(path); }), QStringLiteral("Failed to delete file ") + path);
}

// An existing target wins, and the caller is not told: the second call leaves "kept" in place and
// throws nothing. Code that needs the new content has to delete the target first.
void TestFileSystemHelper::copyNeverOverwrites()
{
    QTemporaryDir dir;
    const QString source = dir.filePath("source.txt");
    const QString target = dir.filePath("target.txt");
    writeFile(source, "source");
    m_helper.copyFileWithPath(source, target);
    QCOMPARE(readFile(target), QByteArray("source"));
    writeFile(target, "kept");
    m_helper.copyFileWithPath(source, target);
    QCOMPARE(readFile(target), QByteArray("kept"));
    // A failing copy passes silently.
    m_helper.copyFileWithPath(dir.filePath("missing"), dir.filePath("nowhere/x"));
    QVERIFY(!QFileInfo::exists(dir.filePath("nowhere")));
}

// Creates all missing levels of the path at once. A second call for the same path returns the
// existing folder instead of failing.
void TestFileSystemHelper::getOrCreateDirectory()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("a/b/c");
    const QDir created = m_helper.getOrCreateDirectory(path);
    QVERIFY(created.exists());
    QCOMPARE(QDir::cleanPath(created.absolutePath()), QDir::cleanPath(path));
    QVERIFY(m_helper.getOrCreateDirectory(path).exists());

    // A regular file in the way: no folder can be made below it.
    writeFile(dir.filePath("file"), "x");
    const QString blocked = dir.filePath("file/sub");
    QCOMPARE(errorText([&] { m_helper.getOrCreateDirectory(blocked); }),
             QStringLiteral("Failed to create folder: '%1'.").arg(QDir::toNativeSeparators(blocked)));
}

// Unlike getOrCreateDirectory, the given parent has to exist already. The two messages tell the
// cases apart: a missing parent, and a parent that exists but in which the folder cannot be made,
// here because "file" is a regular file.
void TestFileSystemHelper::getOrCreateSubdirectory()
{
    QTemporaryDir dir;
    const QDir sub = m_helper.getOrCreateSubdirectoryInGivenDirectory(QDir(dir.path()), "sub");
    QVERIFY(sub.exists());
    QCOMPARE(sub.dirName(), QString("sub"));
    QCOMPARE(errorText([&] { m_helper.getOrCreateSubdirectoryInGivenDirectory(QDir(dir.filePath("missing")), "s"); }),
             QString("Directory doesn't exist"));
    writeFile(dir.filePath("file"), "x");
    QCOMPARE(errorText([&] { m_helper.getOrCreateSubdirectoryInGivenDirectory(QDir(dir.path()), "file/s"); }),
             QString("Failed to create subdirectory."));
}

void TestFileSystemHelper::listOfFiles()
{
    QTemporaryDir dir;
    writeFile(dir.filePath("c.dat"), "ccc");
    writeFile(dir.filePath("a.dat"), "a");
    writeFile(dir.filePath("B.dat"), "bb");
    writeFile(dir.filePath(".hidden"), "h");
    QVERIFY(QDir(dir.path()).mkdir("subfolder"));
    writeFile(dir.filePath("subfolder/inner.dat"), "i");
    QVERIFY(QFile::link(dir.filePath("c.dat"), dir.filePath("d-link.dat")));
    // A link whose target does not exist; it must not appear in the list.
    QVERIFY(QFile::link(dir.filePath("nothing"), dir.filePath("e-dangling.dat")));

    const shared::TLocalFileInfoVector files = m_helper.getListOfFilesForDirectory(dir.path());
    QStringList names;
    for (const auto& file : files)
        names << file.getLocalFilename();
    // The order ignores case: by character code "B.dat" would come before "a.dat". Hidden files,
    // folders and the contents of subfolders are left out, while a link to an existing file is
    // listed under its own name. The index checks below rely on this order.
    QCOMPARE(names, (QStringList{"a.dat", "B.dat", "c.dat", "d-link.dat"}));
    QCOMPARE(files.at(1).getCompleteFilepath(), QFileInfo(dir.filePath("B.dat")).absoluteFilePath());
    QCOMPARE(files.at(1).getSize(), std::uint64_t(2));
    // The size of a link is that of its target, the 3 bytes of c.dat.
    QCOMPARE(files.at(3).getSize(), std::uint64_t(3));

    QStringList visited;
    m_helper.forEachFileInGivenDirectoryInvokeFunction(
        dir.path(), [&](const shared::TLocalFileInfo& info) { visited << info.getLocalFilename(); });
    // The callback variant has to visit the same files in the same order as the list.
    QCOMPARE(visited, names);
}

void TestFileSystemHelper::listOfMissingDirectoryIsEmpty()
{
    QTemporaryDir dir;
    QVERIFY(m_helper.getListOfFilesForDirectory(dir.filePath("missing")).empty());
}

void TestFileSystemHelper::fileAndDirectoryExistence()
{
    QTemporaryDir dir;
    writeFile(dir.filePath("f"), "x");
    QVERIFY(m_helper.fileExists(dir.filePath("f")));
    // fileExists is true for a folder too; use directoryExists to tell the two apart.
    QVERIFY(m_helper.fileExists(dir.path()));
    QVERIFY(!m_helper.fileExists(dir.filePath("missing")));
    QVERIFY(m_helper.directoryExists(dir.path()));
    QVERIFY(!m_helper.directoryExists(dir.filePath("f")));
    QVERIFY(!m_helper.directoryExists(dir.filePath("missing")));
}

void TestFileSystemHelper::readJsonFile_data()
{
    QTest::addColumn<bool>("create");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("parseError");
    QTest::addColumn<QByteArray>("expected");
    // A missing file is not a parse error: the flag is false and the document is null. A malformed
    // file gives a null document as well, so only the flag separates the two.
    QTest::newRow("missing file") << false << QByteArray() << false << QByteArray();
    QTest::newRow("object") << true << QByteArray(R"({"a":1})") << false << QByteArray(R"({"a":1})");
    QTest::newRow("array") << true << QByteArray("[1,2]") << false << QByteArray("[1,2]");
    QTest::newRow("malformed") << true << QByteArray(R"({"a":)") << true << QByteArray();
}

void TestFileSystemHelper::readJsonFile()
{
    QFETCH(bool, create);
    QFETCH(QByteArray, content);
    QFETCH(bool, parseError);
    QFETCH(QByteArray, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath("doc.json");
    if (create)
        writeFile(path, content);
    // Has to be registered before the call that logs the warning. Qt Test also fails the test if
    // the announced message never arrives, so this checks the logging too.
    if (parseError)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Json parse error in file .*doc\\.json.*at offset"));
    // Starts as the opposite of the expected value, so the helper must set the flag in both cases;
    // leaving it untouched fails the test.
    bool flag = !parseError;
    const QJsonDocument document = m_helper.readJsonFileAsQJsonDocument(path, flag);
    QCOMPARE(flag, parseError);
    // A null document is mapped to an empty array to match the table. The compact form makes the
    // comparison independent of white space.
    QCOMPARE(document.isNull() ? QByteArray() : document.toJson(QJsonDocument::Compact), expected);
}

void TestFileSystemHelper::imageRoundTrip()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("picture.png");
    // Width and height differ so that swapping them would be noticed. PNG is lossless, which is
    // why the colour can be compared exactly below.
    QImage image(3, 2, QImage::Format_ARGB32);
    image.fill(QColor(10, 20, 30));
    m_helper.writeQImageToFile(image, path, "PNG");
    const auto loaded = m_helper.readImageFileAsQImageIfPossible(path);
    QVERIFY(loaded);
    QCOMPARE(loaded->size(), QSize(3, 2));
    QCOMPARE(loaded->pixelColor(1, 1), QColor(10, 20, 30));
    writeFile(dir.filePath("broken.png"), "not a picture");
    // Content that is no picture and a missing file both give an empty result rather than an
    // exception.
    QVERIFY(!m_helper.readImageFileAsQImageIfPossible(dir.filePath("broken.png"), "PNG"));
    QVERIFY(!m_helper.readImageFileAsQImageIfPossible(dir.filePath("missing.png")));
}

void TestFileSystemHelper::iniFile()
{
    QTemporaryDir dir;
    writeFile(dir.filePath("x.ini"), "[G]\nk=v\n");
    const auto settings = m_helper.readIniFileAsQSettings(dir.filePath("x.ini"));
    QCOMPARE(settings->value("G/k").toString(), QString("v"));
}

// Covers the free functions that build the I/O messages. The path appears in the text just as it
// was given to QFile, relative and with its non-ASCII letter.
void TestFileSystemHelper::throwRuntimeErrorText()
{
    QFile file(QStringLiteral("relative/näme.bin"));
    QCOMPARE(errorText([&] { shared::throwRuntimeError(file, QStringLiteral("boom")); }),
             QStringLiteral("I/O error on file 'relative/näme.bin': boom"));
    // No error status: returns.
    shared::throwRuntimeErrorOnErrorStatus(file);
    // Fails on purpose, since no such file is expected in the working directory; that puts the
    // QFile into an error state, so the same call that returned quietly before must now throw.
    QVERIFY(!file.open(QIODevice::ReadOnly));
    QVERIFY(errorText([&] {
                shared::throwRuntimeErrorOnErrorStatus(file);
            }).startsWith(QStringLiteral("I/O error on file 'relative/näme.bin': ")));
}

// A number is taken from the object, anything else gives the default, and the outcome is then
// limited to the range.
void TestFileSystemHelper::readInt_data()
{
    QTest::addColumn<QJsonObject>("object");
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("defaultValue");
    QTest::addColumn<int>("expected");
    QTest::newRow("in range") << QJsonObject{{"k", 30}} << 0 << 50 << 10 << 30;
    QTest::newRow("above maximum") << QJsonObject{{"k", 70}} << 0 << 50 << 10 << 50;
    QTest::newRow("below minimum") << QJsonObject{{"k", -3}} << 0 << 50 << 10 << 0;
    QTest::newRow("absent") << QJsonObject{} << 0 << 50 << 10 << 10;
    // Strings are not converted: the result is the default 10, not 50, which 70 limited to the
    // range would give.
    QTest::newRow("number as string") << QJsonObject{{"k", "70"}} << 0 << 50 << 10 << 10;
    // The default is limited too: 10 lies below the minimum of 20, so 20 is returned.
    QTest::newRow("absent, default clamped") << QJsonObject{} << 20 << 50 << 10 << 20;
    // A number with a fraction is neither rounded nor replaced by the default of 10: it becomes 0.
    // The minimum of -5 ensures that this 0 does not come from limiting the range.
    QTest::newRow("fraction converts to zero") << QJsonObject{{"k", 2.5}} << -5 << 50 << 10 << 0;
    QTest::newRow("null") << QJsonObject{{"k", QJsonValue()}} << 0 << 50 << 10 << 10;
}

void TestFileSystemHelper::readInt()
{
    QFETCH(QJsonObject, object);
    QFETCH(int, minimum);
    QFETCH(int, maximum);
    QFETCH(int, defaultValue);
    QFETCH(int, expected);
    QCOMPARE(shared::readIntFromJsonObjectIfExisting(object, "k", minimum, maximum, defaultValue), expected);
}

void TestFileSystemHelper::readDouble()
{
    const QJsonObject object{{"d", 2.5}, {"big", 1e9}, {"s", "1.0"}};
    QCOMPARE(shared::readDoubleFromJsonObjectIfExisting(object, "d", 0, 10, 1), 2.5);
    QCOMPARE(shared::readDoubleFromJsonObjectIfExisting(object, "big", 0, 10, 1), 10.0);
    QCOMPARE(shared::readDoubleFromJsonObjectIfExisting(object, "s", 0, 10, 1), 1.0);
    // The key is absent and the default 1 is below the minimum 3, so the limit decides here as it
    // does for integers.
    QCOMPARE(shared::readDoubleFromJsonObjectIfExisting(object, "x", 3, 10, 1), 3.0);
}

// A value of another type counts as absent and is not converted: the number 1 is neither true nor
// "1", and an array is not accepted as an object, nor the reverse.
void TestFileSystemHelper::readOtherJsonTypes()
{
    const QJsonObject inner{{"x", 1}};
    const QJsonArray array{1, "two", inner};
    const QJsonObject object{{"b", true}, {"s", "text"}, {"o", inner}, {"a", array}, {"n", 1}};
    QCOMPARE(shared::readBoolFromJsonObjectIfExisting(object, "b", false), true);
    QCOMPARE(shared::readBoolFromJsonObjectIfExisting(object, "n", false), false);
    QCOMPARE(shared::readBoolFromJsonObjectIfExisting(object, "missing", true), true);
    QCOMPARE(shared::readStringFromJsonObjectIfExisting(object, "s"), QString("text"));
    QCOMPARE(shared::readStringFromJsonObjectIfExisting(object, "n"), QString());
    QCOMPARE(shared::readJsonObjectFromJsonObjectIfExisting(object, "o"), inner);
    QCOMPARE(shared::readJsonObjectFromJsonObjectIfExisting(object, "a"), QJsonObject());
    QCOMPARE(shared::readJsonArrayFromJsonObjectIfExisting(object, "a"), array);
    QCOMPARE(shared::readJsonArrayFromJsonObjectIfExisting(object, "o"), QJsonArray());
}

// The value is a number of seconds since 1970 in UTC. Absent, negative and non-numeric values all
// end up at 0, so a caller cannot tell them from a real time of 0.
void TestFileSystemHelper::readDateTime_data()
{
    QTest::addColumn<QJsonObject>("object");
    QTest::addColumn<qint64>("expectedSeconds");
    QTest::newRow("seconds") << QJsonObject{{"t", 1700000000}} << qint64(1700000000);
    QTest::newRow("absent") << QJsonObject{} << qint64(0);
    QTest::newRow("negative") << QJsonObject{{"t", -100}} << qint64(0);
    QTest::newRow("string") << QJsonObject{{"t", "1700000000"}} << qint64(0);
}

void TestFileSystemHelper::readDateTime()
{
    QFETCH(QJsonObject, object);
    QFETCH(qint64, expectedSeconds);
    const QDateTime result = shared::readDateTimeFromJsonObjectIfExisting(object, "t");
    QCOMPARE(result.toSecsSinceEpoch(), expectedSeconds);
    // Checked separately because toSecsSinceEpoch gives the same number whatever time zone the
    // object carries.
    QCOMPARE(result.timeSpec(), Qt::UTC);
}

void TestFileSystemHelper::parseDateTime_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QDateTime>("expected");
    const QDateTime fallback(QDate(2000, 1, 1), QTime(0, 0), Qt::UTC);
    QTest::newRow("utc") << QJsonValue("2024-03-05T10:20:30Z")
                         << QDateTime(QDate(2024, 3, 5), QTime(10, 20, 30), Qt::UTC);
    // 12:20:30 at two hours ahead of UTC is 10:20:30 UTC. QDateTime compares moments, so the row
    // holds whichever time zone the result is expressed in.
    QTest::newRow("offset") << QJsonValue("2024-03-05T12:20:30+02:00")
                            << QDateTime(QDate(2024, 3, 5), QTime(10, 20, 30), Qt::UTC);
    // Without a zone suffix the text is read as local time. The expected value is built the same
    // way, so the row works in whatever zone the machine uses.
    QTest::newRow("local") << QJsonValue("2024-03-05T10:20:30")
                           << QDateTime(QDate(2024, 3, 5), QTime(10, 20, 30), Qt::LocalTime);
    QTest::newRow("garbage") << QJsonValue("yesterday") << fallback;
    // A number is not taken as seconds here, unlike in readDateTimeFromJsonObjectIfExisting.
    QTest::newRow("not a string") << QJsonValue(12) << fallback;
}

void TestFileSystemHelper::parseDateTime()
{
    QFETCH(QJsonValue, value);
    QFETCH(QDateTime, expected);
    // Has to equal the fallback in the data function, since the last two rows expect that value
    // back.
    const QDateTime fallback(QDate(2000, 1, 1), QTime(0, 0), Qt::UTC);
    QCOMPARE(shared::ParseDateTimeWithDefault(value, fallback), expected);
    // An invalid default is handed back as it is, so a caller can pass INVALID_DATETIME and use
    // isValid() to detect unusable input.
    QVERIFY(!shared::ParseDateTimeWithDefault(QJsonValue("x"), shared::INVALID_DATETIME).isValid());
}

// Provides main() with a QCoreApplication, so no display is needed; QImage works without a GUI
// application. The .moc file is included below because the class with Q_OBJECT is defined in this
// .cpp and not in a header.
QTEST_GUILESS_MAIN(TestFileSystemHelper)
#include "tst_filesystemhelper.moc"
