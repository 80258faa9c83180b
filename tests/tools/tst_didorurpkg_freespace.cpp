// SPDX-License-Identifier: GPL-3.0-or-later
// `didorur-pkg install` on a small tmpfs, against the scripted server on 127.0.0.1: an update that
// cannot fit is refused before any chunk is fetched and the installation before it still verifies;
// an update that changes little fits although the whole package would not. Mounting needs root:
// without it the test skips itself.
#include "commandline.h"

#include "filetestsupport.h"
#include "support/testhttpserver.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <random>

using pkgtest::randomBytes;
using pkgtest::readFile;
using pkgtest::writeFile;
using testsupport::TTestHttpServer;

namespace {

struct TToolResult
{
    int exitCode = -1;
    QString out;
    QString err;
};

} // namespace

class TstDidorurPkgFreeSpace : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void cleanupTestCase();
    void updateThatCannotFitIsRefusedBeforeAnyChunk();

private:
    void unmount();
    // Packs `source` as `version` into the served folder "/v<version>/".
    void pack(const QString& source, int version);
    TToolResult runTool(const QStringList& arguments);
    QString documentUrl(int version) const;
    // Paths the tool asked the server for below "/v<version>/chunks/".
    QStringList chunkRequests(int version) const;

    std::unique_ptr<QTemporaryDir> m_pWork;
    std::unique_ptr<TTestHttpServer> m_pServer;
    QString m_mountPoint;
    bool m_mounted = false;
};

void TstDidorurPkgFreeSpace::init()
{
    m_pWork = std::make_unique<QTemporaryDir>();
    QVERIFY(m_pWork->isValid());
    m_mountPoint = m_pWork->filePath("disk");
    QVERIFY(QDir().mkpath(m_mountPoint));
    QVERIFY(QDir().mkpath(m_pWork->filePath("tmp")));
    m_pServer = std::make_unique<TTestHttpServer>();
    // Its own thread: the test blocks in QProcess while the tool downloads.
    QVERIFY(m_pServer->listenInOwnThread());

    // Last: nothing in here may fail once the disk is mounted.
    QProcess mount;
    mount.start("mount", {"-t", "tmpfs", "-o", "size=2m,mode=0700", "tmpfs", m_mountPoint});
    if (!mount.waitForFinished(30000) || mount.exitStatus() != QProcess::NormalExit || mount.exitCode() != 0) {
        const QString why = QString::fromLocal8Bit(mount.readAllStandardError()).trimmed();
        QSKIP(qPrintable("mounting a tmpfs is not permitted here: " + (why.isEmpty() ? mount.errorString() : why)));
    }
    m_mounted = true;
}

void TstDidorurPkgFreeSpace::cleanup()
{
    m_pServer.reset();
    unmount();
    m_pWork.reset();
}

void TstDidorurPkgFreeSpace::cleanupTestCase()
{
    unmount();
}

void TstDidorurPkgFreeSpace::unmount()
{
    if (m_mounted) {
        QProcess umount;
        umount.start("umount", {m_mountPoint});
        if (!umount.waitForFinished(30000) || umount.exitCode() != 0) {
            // Something still holds it: detach it now, the kernel frees it when the holder goes.
            QProcess lazy;
            lazy.start("umount", {"-l", m_mountPoint});
            lazy.waitForFinished(30000);
        }
        m_mounted = false;
    }
}

void TstDidorurPkgFreeSpace::pack(const QString& source, int version)
{
    const QString output = m_pWork->filePath(QStringLiteral("pub/v%1").arg(version));
    std::FILE* pSink = std::fopen("/dev/null", "w");
    QVERIFY(pSink != nullptr);
    const int status = didorurpkg::runCommandLine(
        {"pack", "--output", output, "--version", QString::number(version), "--codec", "raw", source}, pSink, pSink);
    std::fclose(pSink);
    QCOMPARE(status, didorurpkg::EXIT_OK);
    m_pServer->serveDirectory(QStringLiteral("/v%1/").arg(version), output);
}

QString TstDidorurPkgFreeSpace::documentUrl(int version) const
{
    return m_pServer->url(QStringLiteral("/v%1/package.json").arg(version)).toString();
}

QStringList TstDidorurPkgFreeSpace::chunkRequests(int version) const
{
    QStringList paths;
    for (const auto& request : m_pServer->requests()) {
        if (request.path.startsWith(QStringLiteral("/v%1/chunks/").arg(version)))
            paths << request.path;
    }
    return paths;
}

TToolResult TstDidorurPkgFreeSpace::runTool(const QStringList& arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Put-aside chunks stay off the small disk.
    environment.insert("TMPDIR", m_pWork->filePath("tmp"));
    process.setProcessEnvironment(environment);
    // No settings file: the tool then keeps the IPv4 probe off.
    process.start(DIDORUR_PKG_EXECUTABLE, arguments);
    TToolResult result;
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished(10000);
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

void TstDidorurPkgFreeSpace::updateThatCannotFitIsRefusedBeforeAnyChunk()
{
    // Version 1 takes 1.2 MiB of the 2 MiB disk.
    const QString source = m_pWork->filePath("source");
    const QByteArray big = randomBytes(1200 * 1024, 11);
    writeFile(source + "/data/big.bin", big);
    writeFile(source + "/readme.txt", "version one\n");
    pack(source, 1);
    const QString target = m_mountPoint + "/Game";
    TToolResult result = runTool({"install", documentUrl(1), target});
    QVERIFY2(result.exitCode == 0, qPrintable(result.err));

    // Version 2 changes the small file and adds 1 MiB: more than the disk has left.
    writeFile(source + "/readme.txt", "version two\n");
    writeFile(source + "/data/extra.bin", randomBytes(1024 * 1024, 12));
    pack(source, 2);
    result = runTool({"install", documentUrl(2), target});
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.err.contains("MiB free"), qPrintable(result.err));
    QVERIFY2(result.err.contains("enough free disk space"), qPrintable(result.err));
    QCOMPARE(chunkRequests(2), QStringList());
    QCOMPARE(readFile(target + "/readme.txt"), QByteArray("version one\n"));
    QVERIFY(!QFileInfo::exists(target + "/data/extra.bin"));

    result = runTool({"verify", target});
    QVERIFY2(result.exitCode == 0, qPrintable(result.err));
    QVERIFY(result.out.contains("Game verified."));

    // Version 3 only changes the small file: 1.2 MiB as a whole, more than is free, but the
    // update writes a few bytes in place.
    QFile::remove(source + "/data/extra.bin");
    writeFile(source + "/readme.txt", "version three\n");
    pack(source, 3);
    result = runTool({"install", "--verify", documentUrl(3), target});
    QVERIFY2(result.exitCode == 0, qPrintable(result.err));
    QCOMPARE(readFile(target + "/readme.txt"), QByteArray("version three\n"));
    QCOMPARE(readFile(target + "/data/big.bin"), big);
    QVERIFY2(!chunkRequests(3).isEmpty(), "the changed file was fetched");
}

QTEST_GUILESS_MAIN(TstDidorurPkgFreeSpace)
#include "tst_didorurpkg_freespace.moc"
