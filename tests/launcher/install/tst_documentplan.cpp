// SPDX-License-Identifier: GPL-3.0-or-later
// Updates planned from the documents, against the scripted server on 127.0.0.1: files the
// launcher installed and nobody touched since are not read at all (a file-system helper counts
// every byte the scan, the writer and the verification read); a file changed behind the
// launcher's back is read as without a record and repaired. The record names each file as the
// run found it before reading it, or as it was after the run's last write to it.

#include "installrunfixture.h"
#include "launcher/install/filerecord.h"

#include <map>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>

using namespace vessa::launcher;
using namespace scantest;
using installtest::content;
using installtest::readFile;
using installtest::writeFile;

namespace {

// Counts the bytes read from each file through the helper, by file name.
class TCountingHelper : public TLauncherFilesystemHelper
{
public:
    using TLauncherFilesystemHelper::TLauncherFilesystemHelper;

    qint64 readFromFile(QFileDevice& file, char* data, qint64 maxSize) const override
    {
        const qint64 read = TLauncherFilesystemHelper::readFromFile(file, data, maxSize);
        const QString name = QFileInfo(file.fileName()).fileName();
        bool change = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_read[name] += std::max<qint64>(0, read);
            change = read > 0 && name == m_changeAfterRead;
            if (change)
                m_changeAfterRead.clear();
        }
        // As a player's program would, while the launcher holds what it has just read.
        if (change)
            flipByte(file.fileName());
        return read;
    }

    // The next read from the file of that name is followed by a change to one of its bytes.
    void changeAfterNextRead(const QString& name)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_changeAfterRead = name;
    }
    bool changePending() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return !m_changeAfterRead.isEmpty();
    }

    static bool flipByte(const QString& path, qint64 offset = 100)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadWrite) || !file.seek(offset))
            return false;
        char byte = 0;
        if (!file.getChar(&byte) || !file.seek(offset))
            return false;
        return file.putChar(static_cast<char>(byte ^ 0x5A));
    }

    qint64 bytesRead(const QString& name) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_read.find(name);
        return found == m_read.end() ? 0 : found->second;
    }
    void resetCounts()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_read.clear();
    }

private:
    mutable std::mutex m_mutex;
    mutable std::map<QString, qint64> m_read;
    mutable QString m_changeAfterRead;
};

enum class ETouch
{
    SizeChanged,  // bytes appended
    TimeChanged,  // a byte changed in place, the modification time differs
    ReplacedFile, // another file of the same size and time took its place
    // a byte changed while the player's verification read the file, after the block it read
    ChangedWhileVerified,
};

struct timespec modificationTime(const QString& path)
{
    struct stat status
    {};
    ::stat(QFile::encodeName(path).constData(), &status);
    return status.st_mtim;
}

bool setModificationTime(const QString& path, const struct timespec& time)
{
    const struct timespec times[2] = {time, time};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

// Sets the file's modification time `seconds` back: a later write to it shows, however soon.
bool moveModificationTimeBack(const QString& path, int seconds = 10)
{
    struct timespec time = modificationTime(path);
    time.tv_sec -= seconds;
    return setModificationTime(path, time);
}

// Every recorded file as it is on disk now, and the record holding exactly `files`.
bool recordMatchesDisk(const TFileRecord& record, const QDir& installation, const QStringList& files)
{
    bool matches = record.size() == files.size();
    for (const QString& file : files) {
        const auto found = record.entries().constFind(file);
        const std::optional<TFileIdentity> identity = fileIdentity(installation.filePath(file));
        if (found == record.entries().constEnd() || !identity || found->identity != *identity) {
            qWarning() << file << "is not recorded as it is on disk";
            matches = false;
        }
    }
    return matches;
}

} // namespace

Q_DECLARE_METATYPE(ETouch)

class TestDocumentPlan : public QObject, private installtest::TInstallRunFixture<TCountingHelper>
{
    Q_OBJECT

private:
    // Version 1: a large file of four pieces, a small file of one, another file of two.
    const TDocFile m_big1{QStringLiteral("big.bin"),
                          {content(1, 64 * 1024), content(2, 64 * 1024), content(3, 64 * 1024), content(4, 64 * 1024)}};
    const TDocFile m_small1{QStringLiteral("small.txt"), {content(5, 3000)}};
    const TDocFile m_other{QStringLiteral("data/other.bin"), {content(6, 20000), content(7, 20000)}};
    // Version 2: the third piece of the large file changed in place, the small file changed.
    const TDocFile m_big2{QStringLiteral("big.bin"),
                          {content(1, 64 * 1024), content(2, 64 * 1024), content(8, 64 * 1024), content(4, 64 * 1024)}};
    const TDocFile m_small2{QStringLiteral("small.txt"), {content(9, 3000)}};

    // One run of the manager, to its end.
    static bool runToEnd(TInstallationManager& manager, const std::shared_ptr<TPackage>& pPackage,
                         bool verifyOnly = false)
    {
        return runOnce(manager, pPackage, verifyOnly).ended
               && pPackage->localPackageStatus() == EPackageStatus::UpToDate;
    }

    // The installed files of which the last run read anything.
    QStringList installedFilesRead() const
    {
        QStringList read;
        for (const QString& name :
             {QStringLiteral("big.bin"), QStringLiteral("small.txt"), QStringLiteral("other.bin")})
            if (m_pHelper->bytesRead(name) != 0)
                read << name;
        return read;
    }

private slots:
    void initTestCase()
    {
        // Without the fast scan: what spares the reads is the record alone.
        TOptions options;
        options.fastScan = false;
        QVERIFY(setUpRuns(installSettings(options)));
        TInstallationManager::setFunnelEventSender([](const QString&, const QString&) {});
    }

    void cleanupTestCase()
    {
        TInstallationManager::setFunnelEventSender(nullptr);
        tearDownRuns();
    }

    void init()
    {
        QVERIFY(startAfresh());
        m_pHelper->resetCounts();
    }

    void updateReadsNothingOfUnchangedFiles()
    {
        const auto pConfiguration = configuration();
        const auto pPackage = pConfiguration->packages().front();
        TInstallationManager manager(pConfiguration, m_pNetwork, m_pHelper);
        const QDir installation = manager.getPackageDirectory(pPackage);
        serve(pPackage, {m_big1, m_small1, m_other}, QStringLiteral("1"));
        QVERIFY(runToEnd(manager, pPackage));
        QCOMPARE(TFileRecord::read(TFileRecord::path(*m_pHelper, installation)).size(), 3);

        serve(pPackage, {m_big2, m_small2, m_other}, QStringLiteral("2"));
        m_pServer->resetLog();
        m_pHelper->resetCounts();
        QVERIFY(runToEnd(manager, pPackage));

        // Not a byte of the installed files was read: the changed piece went in place, the
        // changed small file was known to differ.
        QCOMPARE(installedFilesRead(), QStringList());
        QCOMPARE(chunkRequests(), 2);
        QCOMPARE(m_pServer->requestCount(route(m_big2.chunks.at(2))), 1);
        QCOMPARE(m_pServer->requestCount(route(m_small2.chunks.at(0))), 1);
        QCOMPARE(readFile(installation.filePath(m_big2.path)), whole(m_big2));
        QCOMPARE(readFile(installation.filePath(m_small2.path)), whole(m_small2));
        QCOMPARE(readFile(installation.filePath(m_other.path)), whole(m_other));

        // The player's verification reads every file and finds the update sound.
        m_pHelper->resetCounts();
        QVERIFY(runToEnd(manager, pPackage, true));
        QCOMPARE(m_pHelper->bytesRead(QStringLiteral("big.bin")), qint64(whole(m_big2).size()));
        // The next update of an unchanged build reads nothing either.
        m_pHelper->resetCounts();
        m_pServer->resetLog();
        serve(pPackage, {m_big2, m_small2, m_other}, QStringLiteral("3"));
        QVERIFY(runToEnd(manager, pPackage));
        QCOMPARE(m_pHelper->bytesRead(QStringLiteral("big.bin")), qint64(0));
        QCOMPARE(chunkRequests(), 0);
    }

    void touchedFileIsScannedAndRepaired_data()
    {
        QTest::addColumn<ETouch>("touch");
        // The player's verification ran between the installation and the touch.
        QTest::addColumn<bool>("verifiedFirst");
        QTest::newRow("size changed") << ETouch::SizeChanged << false;
        QTest::newRow("time changed") << ETouch::TimeChanged << false;
        QTest::newRow("another file of the same size and time") << ETouch::ReplacedFile << false;
        QTest::newRow("size changed after a verification") << ETouch::SizeChanged << true;
        QTest::newRow("time changed after a verification") << ETouch::TimeChanged << true;
        QTest::newRow("another file after a verification") << ETouch::ReplacedFile << true;
        // The identity taken once the file was read would pass the changed file for the one hashed.
        QTest::newRow("verification recorded the file as it was after its read")
            << ETouch::ChangedWhileVerified << false;
    }

    void touchedFileIsScannedAndRepaired()
    {
        QFETCH(ETouch, touch);
        QFETCH(bool, verifiedFirst);
        const auto pConfiguration = configuration();
        const auto pPackage = pConfiguration->packages().front();
        TInstallationManager manager(pConfiguration, m_pNetwork, m_pHelper);
        const QDir installation = manager.getPackageDirectory(pPackage);
        serve(pPackage, {m_big1, m_small1, m_other}, QStringLiteral("1"));
        QVERIFY(runToEnd(manager, pPackage));
        if (verifiedFirst)
            QVERIFY(runToEnd(manager, pPackage, true));

        const QString big = installation.filePath(m_big1.path);
        const struct timespec installedTime = modificationTime(big);
        QByteArray damaged = whole(m_big1);
        damaged[100] = static_cast<char>(damaged[100] ^ 0x5A);
        switch (touch) {
        case ETouch::SizeChanged: {
            QFile file(big);
            QVERIFY(file.open(QIODevice::Append));
            QCOMPARE(file.write(QByteArray(100, 'x')), qint64(100));
            file.close();
            // Even at the recorded time.
            QVERIFY(setModificationTime(big, installedTime));
            break;
        }
        case ETouch::TimeChanged: {
            QFile file(big);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.seek(100));
            QCOMPARE(file.write(damaged.mid(100, 1)), qint64(1));
            file.close();
            struct timespec earlier = installedTime;
            earlier.tv_sec -= 10;
            QVERIFY(setModificationTime(big, earlier));
            break;
        }
        case ETouch::ReplacedFile: {
            const QString replacement = installation.filePath(QStringLiteral("replacement"));
            QVERIFY(writeFile(replacement, damaged));
            QVERIFY(::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(big).constData()) == 0);
            QVERIFY(setModificationTime(big, installedTime));
            break;
        }
        case ETouch::ChangedWhileVerified:
            // Earlier than any write: the change shows in the time however soon it follows.
            QVERIFY(moveModificationTimeBack(big));
            m_pHelper->changeAfterNextRead(m_big1.path);
            // The bytes hashed were the installed ones.
            QVERIFY(runToEnd(manager, pPackage, true));
            QVERIFY(!m_pHelper->changePending());
            QVERIFY(readFile(big) != whole(m_big1));
            break;
        }

        serve(pPackage, {m_big2, m_small1, m_other}, QStringLiteral("2"));
        m_pServer->resetLog();
        m_pHelper->resetCounts();
        QVERIFY(runToEnd(manager, pPackage));

        QVERIFY(m_pHelper->bytesRead(QStringLiteral("big.bin")) >= qint64(whole(m_big1).size()));
        QCOMPARE(m_pHelper->bytesRead(QStringLiteral("other.bin")), qint64(0));
        QCOMPARE(m_pHelper->bytesRead(QStringLiteral("small.txt")), qint64(0));
        QCOMPARE(m_pServer->requestCount(route(m_big2.chunks.at(2))), 1);
        QCOMPARE(m_pServer->requestCount(route(m_small1.chunks.at(0))), 0);
        QCOMPARE(readFile(big), whole(m_big2));
        QCOMPARE(readFile(installation.filePath(m_other.path)), whole(m_other));
    }

    void recordNamesFilesAsTheRunLeftThem_data()
    {
        QTest::addColumn<bool>("verifyAfterDownload");
        // A file the update wrote after its scan, recorded with what the scan found, would be
        // read again by the next update (or, worse, trusted after a change in the same second).
        QTest::newRow("update wrote a file after its scan") << false;
        QTest::newRow("update wrote a file after its scan, verified after the download") << true;
    }

    void recordNamesFilesAsTheRunLeftThem()
    {
        QFETCH(bool, verifyAfterDownload);
        const auto pConfiguration = configuration();
        const auto pPackage = pConfiguration->packages().front();
        TInstallationManager manager(pConfiguration, m_pNetwork, m_pHelper);
        manager.setForceVerificationAfterDownload(verifyAfterDownload);
        const QDir installation = manager.getPackageDirectory(pPackage);
        const QString recordPath = TFileRecord::path(*m_pHelper, installation);
        const QStringList files{m_big1.path, m_small1.path, m_other.path};
        serve(pPackage, {m_big1, m_small1, m_other}, QStringLiteral("1"));
        QVERIFY(runToEnd(manager, pPackage));
        QVERIFY(recordMatchesDisk(TFileRecord::read(recordPath), installation, files));

        // Times from before any write of this test: a write shows in the time however soon.
        for (const QString& file : files)
            QVERIFY(moveModificationTimeBack(installation.filePath(file)));
        QVERIFY(runToEnd(manager, pPackage, true));
        QVERIFY(recordMatchesDisk(TFileRecord::read(recordPath), installation, files));
        // Another verification finds what the record holds, and leaves it alone.
        const std::optional<TFileIdentity> recordIdentity = fileIdentity(recordPath);
        QVERIFY(recordIdentity);
        QVERIFY(runToEnd(manager, pPackage, true));
        QCOMPARE(fileIdentity(recordPath), recordIdentity);

        // big.bin gets its new piece in place, small.txt is written anew; other.bin stays.
        serve(pPackage, {m_big2, m_small2, m_other}, QStringLiteral("2"));
        QVERIFY(runToEnd(manager, pPackage));
        QVERIFY(recordMatchesDisk(TFileRecord::read(recordPath), installation, files));

        // The next update plans every file from the record (and reads none to verify it).
        manager.setForceVerificationAfterDownload(false);
        serve(pPackage, {m_big2, m_small2, m_other}, QStringLiteral("3"));
        m_pServer->resetLog();
        m_pHelper->resetCounts();
        QVERIFY(runToEnd(manager, pPackage));
        QCOMPARE(installedFilesRead(), QStringList());
        QCOMPARE(chunkRequests(), 0);
        QCOMPARE(readFile(installation.filePath(m_big2.path)), whole(m_big2));
    }

    void manyWrittenFilesAreRecordedAsWritten()
    {
        // Enough files written by one run that the launcher looks at them on more than one thread.
        QList<TDocFile> files;
        QStringList paths;
        for (int i = 0; i < 300; ++i) {
            files.append(TDocFile{QStringLiteral("many/%1/f%2.dat").arg(i % 10).arg(i), {content(1000 + i, 64 + i)}});
            paths.append(files.back().path);
        }
        const auto pConfiguration = configuration();
        const auto pPackage = pConfiguration->packages().front();
        TInstallationManager manager(pConfiguration, m_pNetwork, m_pHelper);
        const QDir installation = manager.getPackageDirectory(pPackage);
        serve(pPackage, files, QStringLiteral("1"));
        QVERIFY(runToEnd(manager, pPackage));
        QVERIFY(recordMatchesDisk(TFileRecord::read(TFileRecord::path(*m_pHelper, installation)), installation, paths));
    }

    void damageFoundByVerifyIsRepaired()
    {
        // A byte flipped in place by a disk fault: size, time and inode stay as recorded.
        const auto pConfiguration = configuration();
        const auto pPackage = pConfiguration->packages().front();
        TInstallationManager manager(pConfiguration, m_pNetwork, m_pHelper);
        const QDir installation = manager.getPackageDirectory(pPackage);
        serve(pPackage, {m_big1, m_small1, m_other}, QStringLiteral("1"));
        QVERIFY(runToEnd(manager, pPackage));
        const QString big = installation.filePath(m_big1.path);
        const struct timespec installedTime = modificationTime(big);
        {
            QFile file(big);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.seek(70000));
            QCOMPARE(file.write("\x42", 1), qint64(1));
        }
        QVERIFY(setModificationTime(big, installedTime));

        QVERIFY(!runToEnd(manager, pPackage, true));
        QCOMPARE(manager.installationsInProgress().size(), std::size_t(0));
        m_pServer->resetLog();
        QVERIFY(runToEnd(manager, pPackage));
        QCOMPARE(readFile(big), whole(m_big1));
        QVERIFY(chunkRequests() > 0);
        QCOMPARE(m_pServer->requestCount(route(m_small1.chunks.at(0))), 0);
    }
};

QTEST_GUILESS_MAIN(TestDocumentPlan)
#include "tst_documentplan.moc"
