// SPDX-License-Identifier: GPL-3.0-or-later
// What a run leaves on the disk for a power loss: every written file and folder entry is synced
// before the full marker is written, the full marker comes before the partial one goes, and a
// marker switch that fails stops the run instead of passing in silence. A recording file-system
// helper sees the calls in order.

#include "installrunfixture.h"
#include "launcher/install/filerecord.h"

#include <mutex>
#include <stdexcept>

using namespace vessa::launcher;
using namespace scantest;
using installtest::content;
using installtest::readFile;
using installtest::writeFile;

namespace {

// Records the file operations that matter for durability, relative to `root`, and fails the one
// named in `failing` ("rename package.json", "sync file sub/b.bin"). A failing in-place write
// ("write into a.bin") stops in the middle of its bytes, as a power cut would.
class TRecordingHelper : public TLauncherFilesystemHelper
{
public:
    using TLauncherFilesystemHelper::TLauncherFilesystemHelper;

    void writeBinaryFileWithPath(const QString& path, const QByteArray& data) const override
    {
        record(QStringLiteral("write ") + relative(path));
        TLauncherFilesystemHelper::writeBinaryFileWithPath(path, data);
    }
    void deleteFileWithPath(const QString& path) const override
    {
        record(QStringLiteral("delete ") + relative(path));
        TLauncherFilesystemHelper::deleteFileWithPath(path);
    }
    void renameFile(const QString& from, const QString& to) const override
    {
        record(QStringLiteral("rename ") + relative(from) + QStringLiteral(" to ") + relative(to));
        TLauncherFilesystemHelper::renameFile(from, to);
    }
    void syncFile(const QString& path) const override
    {
        record(QStringLiteral("sync file ") + relative(path));
        TLauncherFilesystemHelper::syncFile(path);
    }
    void syncFolder(const QString& path) const override
    {
        record(QStringLiteral("sync folder ") + relative(path));
        TLauncherFilesystemHelper::syncFolder(path);
    }
    qint64 writeToFile(QFileDevice& file, const char* data, qint64 size) const override
    {
        try {
            record(QStringLiteral("write into ") + relative(file.fileName()));
        } catch (const std::runtime_error&) {
            TLauncherFilesystemHelper::writeToFile(file, data, size / 2);
            throw;
        }
        return TLauncherFilesystemHelper::writeToFile(file, data, size);
    }

    QStringList events() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    void reset(const QString& root, const QString& failing = QString())
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_root = QDir(root);
        m_failing = failing;
        m_events.clear();
    }

private:
    QString relative(const QString& path) const
    {
        const QString name = m_root.relativeFilePath(QFileInfo(path).absoluteFilePath());
        return name.isEmpty() ? QStringLiteral(".") : name;
    }
    void record(const QString& event) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Only what happens inside the package's folder: settings and backups are not ours here.
        if (event.contains(QStringLiteral("..")))
            return;
        m_events << event;
        if (!m_failing.isEmpty() && event.startsWith(m_failing))
            throw std::runtime_error(("injected failure: " + event).toStdString());
    }

    mutable std::mutex m_mutex;
    QDir m_root;
    QString m_failing;
    mutable QStringList m_events;
};

int indexOf(const QStringList& events, const QString& event)
{
    return static_cast<int>(events.indexOf(event));
}

// Where the full marker appeared: written, or the partial marker holding the same documents
// renamed to it.
int fullMarkerIndex(const QStringList& events)
{
    const int written = indexOf(events, QStringLiteral("write package.json"));
    return written >= 0 ? written : indexOf(events, QStringLiteral("rename partial-package.json to package.json"));
}

} // namespace

class TestDurability : public QObject, private installtest::TInstallRunFixture<TRecordingHelper>
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(setUpRuns());
        TInstallationManager::setFunnelEventSender([](const QString&, const QString&) {});
    }

    void cleanupTestCase()
    {
        TInstallationManager::setFunnelEventSender(nullptr);
        tearDownRuns();
    }

    void init() { QVERIFY(startAfresh()); }

    void markersFollowSyncedData_data()
    {
        QTest::addColumn<bool>("update");
        QTest::newRow("fresh installation") << false;
        QTest::newRow("update in place of a complete installation") << true;
    }

    void markersFollowSyncedData()
    {
        QFETCH(bool, update);
        const QByteArray a = content(1, 3000);
        const TDocFile oldTop{QStringLiteral("a.bin"), {a, content(2, 3000)}};
        const TDocFile newTop{QStringLiteral("a.bin"), {a, content(3, 3000)}};
        const TDocFile newDeep{QStringLiteral("sub/dir/b.bin"), {content(4, 2000), content(5, 2000)}};
        const auto pConfiguration = configuration();
        const auto pPackage = pConfiguration->packages().front();
        serve(pPackage, {newTop, newDeep}, QStringLiteral("2"));
        if (update) {
            QVERIFY(writeFile(packageDir().filePath(QStringLiteral("package.json")),
                              makeDocument({oldTop}, QStringLiteral("1"))));
            QVERIFY(writeFile(packageDir().filePath(QStringLiteral("a.bin")), whole(oldTop)));
        }
        TInstallationManager manager(pConfiguration, m_pNetwork, m_pHelper);
        m_pHelper->reset(packageDir().absolutePath());

        const installtest::TRunEnd end = runOnce(manager, pPackage);
        QVERIFY(end.ended);
        QVERIFY(end.diskFailures.isEmpty());
        QCOMPARE(end.finished, 1);
        QCOMPARE(pPackage->localPackageStatus(), EPackageStatus::UpToDate);
        QCOMPARE(readFile(packageDir().filePath(QStringLiteral("a.bin"))), whole(newTop));
        QCOMPARE(readFile(packageDir().filePath(QStringLiteral("sub/dir/b.bin"))), whole(newDeep));

        const QStringList events = m_pHelper->events();
        const int fullMarker = fullMarkerIndex(events);
        QVERIFY2(fullMarker >= 0, qPrintable(events.join(QLatin1Char('\n'))));
        // The partial marker holds the server's documents by now: it becomes the full one.
        QCOMPARE(events.at(fullMarker), QStringLiteral("rename partial-package.json to package.json"));
        QVERIFY2(!events.contains(QStringLiteral("write package.json")), qPrintable(events.join(QLatin1Char('\n'))));
        const int markerSynced = static_cast<int>(events.lastIndexOf(QStringLiteral("sync folder .")));
        QVERIFY2(markerSynced > fullMarker, qPrintable(events.join(QLatin1Char('\n'))));
        // Everything the run wrote is synced, data and entries, before the full marker.
        for (const QString& synced : {QStringLiteral("sync file a.bin"), QStringLiteral("sync file sub/dir/b.bin"),
                                      QStringLiteral("sync folder sub/dir"), QStringLiteral("sync folder sub"),
                                      QStringLiteral("sync folder .")}) {
            const int at = indexOf(events, synced);
            QVERIFY2(at >= 0 && at < fullMarker,
                     qPrintable(synced + QStringLiteral("\n") + events.join(QLatin1Char('\n'))));
        }
        // Data before the entries that point at it.
        QVERIFY(indexOf(events, QStringLiteral("sync file sub/dir/b.bin"))
                < indexOf(events, QStringLiteral("sync folder sub/dir")));

        if (update) {
            // The old full marker became the partial one, durably, before any file was edited.
            const int switched = indexOf(events, QStringLiteral("rename package.json to partial-package.json"));
            QCOMPARE(switched, 0);
            QCOMPARE(events.value(1), QStringLiteral("sync folder ."));
        }
        QVERIFY(!QFileInfo::exists(packageDir().filePath(QStringLiteral("partial-package.json"))));
    }

    void failedDurabilityStepFailsTheRun_data()
    {
        QTest::addColumn<QString>("failing");
        QTest::addColumn<bool>("filesEdited");
        // The old marker must not stay over files that are edited in place: no run starts.
        QTest::newRow("renaming the full marker") << QStringLiteral("rename package.json") << false;
        // A written file that may not be on the disk is never vouched for.
        QTest::newRow("syncing a written file") << QStringLiteral("sync file a.bin") << true;
        QTest::newRow("syncing a folder entry") << QStringLiteral("sync folder sub") << true;
    }

    void failedDurabilityStepFailsTheRun()
    {
        QFETCH(QString, failing);
        QFETCH(bool, filesEdited);
        const QByteArray a = content(1, 3000);
        const TDocFile oldTop{QStringLiteral("a.bin"), {a, content(2, 3000)}};
        const TDocFile newTop{QStringLiteral("a.bin"), {a, content(3, 3000)}};
        const TDocFile newDeep{QStringLiteral("sub/b.bin"), {content(4, 2000)}};
        const auto pConfiguration = configuration();
        const auto pPackage = pConfiguration->packages().front();
        serve(pPackage, {newTop, newDeep}, QStringLiteral("2"));
        const QByteArray installed = makeDocument({oldTop}, QStringLiteral("1"));
        QVERIFY(writeFile(packageDir().filePath(QStringLiteral("package.json")), installed));
        QVERIFY(writeFile(packageDir().filePath(QStringLiteral("a.bin")), whole(oldTop)));
        TInstallationManager manager(pConfiguration, m_pNetwork, m_pHelper);
        QSignalSpy started(&manager, &TInstallationManager::installationOrUpdateStarted);
        m_pHelper->reset(packageDir().absolutePath(), failing);

        const installtest::TRunEnd end = runOnce(manager, pPackage);
        QVERIFY(end.ended);
        if (!filesEdited) {
            QCOMPARE(end.diskFailures.count(), 1);
            QVERIFY2(end.diskFailures.front().contains(QStringLiteral("injected failure")),
                     qPrintable(end.diskFailures.front()));
            QCOMPARE(started.count(), 0);
            QCOMPARE(chunkRequests(), 0);
            QCOMPARE(readFile(packageDir().filePath(QStringLiteral("a.bin"))), whole(oldTop));
            QCOMPARE(readFile(packageDir().filePath(QStringLiteral("package.json"))), installed);
            return;
        }

        QCOMPARE(end.finished, 1);
        QCOMPARE(end.reason, EPackageDownloaderError::SavingFailed);
        QVERIFY(pPackage->localPackageStatus() != EPackageStatus::UpToDate);
        QVERIFY(!QFileInfo::exists(packageDir().filePath(QStringLiteral("package.json"))));
        QCOMPARE(readFile(packageDir().filePath(QStringLiteral("partial-package.json"))), installed);
        QCOMPARE(fullMarkerIndex(m_pHelper->events()), -1);
    }

    void powerCutDuringInPlaceWrite()
    {
        // An update planned from the record writes the changed piece into the installed file.
        const QByteArray a = content(1, 3000);
        const TDocFile oldTop{QStringLiteral("a.bin"), {a, content(2, 3000)}};
        const TDocFile newTop{QStringLiteral("a.bin"), {a, content(3, 3000)}};
        const TDocFile kept{QStringLiteral("c.bin"), {content(4, 3000)}};
        const auto pConfiguration = configuration();
        const auto pPackage = pConfiguration->packages().front();
        TInstallationManager manager(pConfiguration, m_pNetwork, m_pHelper);
        m_pHelper->reset(packageDir().absolutePath());
        serve(pPackage, {oldTop, kept}, QStringLiteral("1"));
        QVERIFY(runOnce(manager, pPackage).ended);
        QCOMPARE(pPackage->localPackageStatus(), EPackageStatus::UpToDate);
        const QString recordPath = TFileRecord::path(*m_pHelper, packageDir());
        QVERIFY(TFileRecord::read(recordPath).entries().contains(QStringLiteral("a.bin")));

        const QByteArray installed = readFile(packageDir().filePath(QStringLiteral("package.json")));
        serve(pPackage, {newTop, kept}, QStringLiteral("2"));
        m_pHelper->reset(packageDir().absolutePath(), QStringLiteral("write into a.bin"));
        m_pServer->resetLog();
        const installtest::TRunEnd cut = runOnce(manager, pPackage);
        QVERIFY(cut.ended);
        QCOMPARE(cut.reason, EPackageDownloaderError::SavingFailed);
        QVERIFY(cut.diskFailures.isEmpty());
        QCOMPARE(chunkRequests(), 1);
        // The partial marker stays over the half-written file; nothing vouches for it.
        QVERIFY(!QFileInfo::exists(packageDir().filePath(QStringLiteral("package.json"))));
        QCOMPARE(readFile(packageDir().filePath(QStringLiteral("partial-package.json"))), installed);
        QVERIFY(readFile(packageDir().filePath(QStringLiteral("a.bin"))) != whole(oldTop));
        const TFileRecord pruned = TFileRecord::read(recordPath);
        QVERIFY(!pruned.entries().contains(QStringLiteral("a.bin")));
        QVERIFY(pruned.entries().contains(QStringLiteral("c.bin")));
        // The file left the record, durably, before its first byte was written.
        QStringList events = m_pHelper->events();
        const int cutAt = indexOf(events, QStringLiteral("write into a.bin"));
        QVERIFY2(cutAt > 0, qPrintable(events.join(QLatin1Char('\n'))));
        for (const QString& before :
             {QStringLiteral("write package.json.files"), QStringLiteral("sync file package.json.files"),
              QStringLiteral("sync folder .")}) {
            const int at = indexOf(events, before);
            QVERIFY2(at >= 0 && at < cutAt, qPrintable(before + QStringLiteral("\n") + events.join(QLatin1Char('\n'))));
        }

        // The next run completes: in place again, then the file's sync, then the marker.
        m_pHelper->reset(packageDir().absolutePath());
        const installtest::TRunEnd completed = runOnce(manager, pPackage);
        QVERIFY(completed.ended);
        QCOMPARE(completed.reason, EPackageDownloaderError::NoError);
        QCOMPARE(pPackage->localPackageStatus(), EPackageStatus::UpToDate);
        QCOMPARE(readFile(packageDir().filePath(QStringLiteral("a.bin"))), whole(newTop));
        QCOMPARE(readFile(packageDir().filePath(QStringLiteral("c.bin"))), whole(kept));
        events = m_pHelper->events();
        const int written = static_cast<int>(events.lastIndexOf(QStringLiteral("write into a.bin")));
        const int synced = indexOf(events, QStringLiteral("sync file a.bin"));
        const int marker = fullMarkerIndex(events);
        QVERIFY2(written >= 0 && written < synced && synced < marker, qPrintable(events.join(QLatin1Char('\n'))));
        QVERIFY(TFileRecord::read(recordPath).entries().contains(QStringLiteral("a.bin")));
    }
};

QTEST_GUILESS_MAIN(TestDurability)
#include "tst_durability.moc"
